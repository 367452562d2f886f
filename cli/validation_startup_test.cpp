/*
 * Drives the default validation steps against the validator's real singletons. It covers a whole
 * start and stop on a folder that does not exist, and personal details read at start and written
 * back at stop. It also covers the vertex types on a started null-render kernel, which are made
 * only when the first material loads and are dropped unmade when none did.
 */
#include "cli/validation_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "cli/engine_objects.h"
#include "cli/plugin_entry.h"
#include "configdata/config_file.h"
#include "configdata/tdb_container_tag.h"
#include "materials/alpha_blend_cache.h"
#include "platform/kiv/base/options.h"
#include "platform/kiv/display/material_plugin.h"
#include "platform/kiv/display/materials.h"
#include "platform/kiv/display/program_managers.h"
#include "platform/kiv/display/render_kernel.h"
#include "tests/support/temp_dir.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"

namespace {

TEST(ValidationStartup, TheStepsStartAndStopTheRealSingletonsOnAnyFolder) {
    testsupport::TempDir dir;
    const ValidationStartup steps = DefaultValidationStartup();
    steps.startErrorHandler();
    EXPECT_NE(DUVLib::ErrorHandler::Instance(), nullptr);
    // A folder that is not there still starts the manager: validations then find no kinds.
    ASSERT_TRUE(steps.startDataManager(dir / "missing/"));
    EXPECT_EQ(GetValidationDataFolder(), dir / "missing/");
    ASSERT_NE(DUVLib::DataManager::Peek(), nullptr);
    steps.giveEngineRecord(EngineRecord{});
    steps.registerVertexTypes();
    steps.unregisterVertexTypes();
    steps.stopDataManager();
    EXPECT_EQ(DUVLib::DataManager::Peek(), nullptr);
    EXPECT_EQ(GetValidationDataFolder(), "");
    steps.stopErrorHandler();
    EXPECT_EQ(DUVLib::ErrorHandler::Instance(), nullptr);
    // Stopping what never started is harmless.
    steps.stopDataManager();
    steps.stopErrorHandler();
    steps.unregisterVertexTypes();
}

TEST(ValidationStartup, PersonalDetailsAreReadAtStartAndWrittenBackAtStop) {
    testsupport::TempDir dir;
    // The file names only the author. The input-box setting, absent from the file, reads false and
    // is written back as 0 when the manager stops.
    dir.Write("DUVData/personalDetails.txt", "author \"x\"\n");
    const ValidationStartup steps = DefaultValidationStartup();
    steps.startErrorHandler();
    steps.startDataManager(dir / "DUVData/");
    steps.giveEngineRecord(EngineRecord{});
    EXPECT_EQ(DUVLib::DataManager::Instance().GetPersonalDetails().author, "x");
    EXPECT_FALSE(DUVLib::DataManager::Instance().GetPersonalDetails().inputBoxOn);
    steps.stopDataManager();
    steps.stopErrorHandler();

    TDBTagRef tree;
    // The file is read back after both stops, so what it holds is what the stop wrote.
    ASSERT_TRUE(ReadConfigFile("", dir / "DUVData/personalDetails.txt", tree));
    EXPECT_EQ(TDBContainerTag::GetString(tree, Kiv::PString("author")).str(), "x");
    EXPECT_EQ(TDBContainerTag::GetInt(tree, Kiv::PString("isinputboxon"), -1), 0);
}

// The program's programs each display compiled, as request counts of its two managers.
std::pair<uint32_t, uint32_t> ProgramRequests(Kiv::RenderKernel& kernel) {
    Kiv::Display& display = kernel.GetDisplay();
    return {display.GetVertexProgramManager().GetRequestCount(),
            display.GetTextureCombinerManager().GetRequestCount()};
}

// Start-up's validation steps up to the vertex types, on a started kernel with the program's
// material plug-ins, as the program has them.
class VertexTypesAtStartUp : public testing::Test {
protected:
    void SetUp() override {
        // The material plug-ins are registered and loaded before the kernel starts, as in the
        // program. The cache count is taken before the vertex types are registered, so the tests
        // can find the caches that registration adds.
        Kiv::RegisterEngineMaterialPlugins();
        KivGetPlugins();
        ASSERT_TRUE(kernel.Init(Kiv::Options("-NullRender")));
        steps.startDataManager(dir / "DUVData/");
        EngineRecord record;
        record.renderKernel = &kernel;
        steps.giveEngineRecord(record);
        cachesBefore = Kiv::RenderingCacheManager::Instance().GetCaches().size();
        steps.registerVertexTypes();
    }
    void TearDown() override {
        // Every test ends with no vertex types and no material preparation left waiting, whether
        // or not a material was loaded.
        steps.unregisterVertexTypes();
        EXPECT_EQ(DUVLib::DataManager::VertexTypeCount(), 0u);
        EXPECT_FALSE(kernel.IsMaterialPreparationPending());
        steps.stopDataManager();
    }

    testsupport::TempDir dir;
    Kiv::RenderKernel kernel{nullptr, 8.0f};
    const ValidationStartup steps = DefaultValidationStartup();
    size_t cachesBefore = 0;
};

TEST_F(VertexTypesAtStartUp, WaitForTheFirstMaterialAndAreThenMadeAsAtStartUp) {
    // Registering made nothing yet: the types wait, with material preparation pending, until the
    // first material load.
    EXPECT_EQ(DUVLib::DataManager::VertexTypeCount(), 0u);
    EXPECT_EQ(Kiv::RenderingCacheManager::Instance().GetCaches().size(), cachesBefore);
    ASSERT_TRUE(kernel.IsMaterialPreparationPending());

    // A mesh's material: the vertex types come first, with their caches ahead of those the
    // material adds, and their programs compiled before the material's own.
    Kiv::LoadedMaterial* material = Kiv::MaterialLoader::Load("wall.m.tbumptex");
    ASSERT_NE(material, nullptr);
    material->ReleaseReference();
    // Loading one material made four vertex types, the first on m.notex.
    EXPECT_EQ(DUVLib::DataManager::VertexTypeCount(), 4u);
    EXPECT_STREQ(DUVLib::DataManager::VertexTypeMaterial(0), "m.notex");
    std::vector<std::string> caches;
    for (Kiv::RenderingCache* cache : Kiv::RenderingCacheManager::Instance().GetCaches())
        caches.push_back(typeid(*cache).name());
    ASSERT_GE(caches.size(), cachesBefore + 3);
    // The three caches of the vertex types follow directly after those present before
    // registration, in this order.
    const auto ours = caches.begin() + static_cast<std::ptrdiff_t>(cachesBefore);
    EXPECT_EQ(std::vector<std::string>(ours, ours + 3),
              (std::vector<std::string>{typeid(Kiv::HalvexAlphaBlendCache).name(),
                                        typeid(Kiv::AlphaBlendCacheUnsorted).name(),
                                        typeid(Kiv::UnsortedAlphaBlendCache).name()}));
    const std::pair<uint32_t, uint32_t> requests = ProgramRequests(kernel);
    EXPECT_GT(requests.first, 0u);
    EXPECT_GT(requests.second, 0u);
    // Once made, later uses make nothing more.
    kernel.GetMaterialManager();
    EXPECT_EQ(ProgramRequests(kernel), requests);
}

TEST_F(VertexTypesAtStartUp, NeverUsedAreNeitherMadeNorLeftPendingAtShutdown) {
    EXPECT_TRUE(kernel.IsMaterialPreparationPending());
    // Unregistering before any material load clears the pending preparation without compiling a
    // program or adding a cache.
    steps.unregisterVertexTypes();
    EXPECT_FALSE(kernel.IsMaterialPreparationPending());
    EXPECT_EQ(ProgramRequests(kernel), std::make_pair(0u, 0u));
    EXPECT_EQ(Kiv::RenderingCacheManager::Instance().GetCaches().size(), cachesBefore);
}

}  // namespace
