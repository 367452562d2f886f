// The validator on an asset whose mesh table names 4,000, 16,000 or 64,000 meshes, validated as
// the command host validates it (the configuration read and checked, then exported with its
// value checks and rules, and the asset's textures checked), against the shipped templates,
// with every mesh loaded. A run validates 64,000 meshes whatever the size (sixteen validations
// of 4,000, four of 16,000, one of 64,000), so that the sizes compare per mesh: a mesh must cost
// the same in a table of any size, and the program fails when one of the largest table costs
// more than 1.3 times one of the smallest.
//   - BM_ValidateMeshTable/N: the configuration as "config.txt";
//   - BM_ValidateMeshTableChump/N: the same as "config.chump", read through the binary view;
//   - BM_ValidateOldMeshTable/N: written for build 2.8 with a name effect in every mesh, so
//     upgraded in memory before it is checked;
//   - BM_ValidateMeshTableFindings/N: every night mesh names a mesh the table lacks, so half
//     the meshes have a finding;
//   - BM_ValidateMeshTableThroughHost/64000: the asset of 64,000 meshes installed in a copy of
//     the staged tree and validated by whole runs of "validate" through the staged daemon and its
//     command host, beside BM_ValidateMeshTable/64000. The host is started, and has validated
//     the asset once, before the first run is timed; the runs follow one another within the
//     second, so the host still holds the pages the run before freed;
//   - BM_ValidateMeshTableThroughIdleHost/64000: the same, each run after the host has been idle
//     long enough to give the pages of the run before back to the system, so that it takes and
//     touches them afresh (as the first validation of a user's day);
//   - BM_ValidateMeshTableThroughFreshHost/64000: the same, each run after the daemon was closed,
//     so that it pays the daemon's and the host's start beside a host's first validation.
// The meshes are pairs of a day mesh and its night mesh, all of one small textured mesh file.
// The memory a validation frees is kept for the next (each size is validated once before it is
// timed): what a large validation costs a fresh process beyond that is the system's first touch
// of each page it takes, the same for every mesh.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "bench/staged_tree.h"
#include "configdata/config_file.h"
#include "configdata/tdb_tag_ref.h"
#include "foundation/main_thread.h"
#include "mesh/mesh_resources.h"
#include "mesh/testing/idxm_writer.h"
#include "platform/kiv/base/bitmap.h"
#include "platform/kiv/base/options.h"
#include "platform/kiv/base/path.h"
#include "platform/kiv/display/render_kernel.h"
#include "platform/kiv/geom/mesh_file_support.h"
#include "platform/kiv/res/resource_database.h"
#include "platform/kiv/res/texture_file.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"
#include "validation/results_log.h"
#include "validation/validate_asset.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace {

namespace fs = std::filesystem;

constexpr int kMeshesPerRun = 64000;

enum class Variant { kText, kChump, kOld, kFindings };

// The configuration: a default mesh, its shadow, and pairs of a day mesh and its night mesh.
std::string MeshTableConfig(int meshes, Variant variant) {
    const bool old = variant == Variant::kOld;
    std::string t = std::string("kuid <kuid:424242:900>\nkind \"scenery\"\nusername \"Yard\"\n") +
                    "halvex-build " + (old ? "2.8" : "3.5") +
                    "\ncategory-class \"BD\"\ncategory-region \"UK\"\ncategory-era \"1950s\"\n"
                    "mesh-table\n{\n  default\n  {\n    mesh \"body.im\"\n    auto-create 1\n  }\n"
                    "  shadow\n  {\n    mesh \"body.im\"\n    auto-create 0\n  }\n";
    // An old configuration names its name effects by the upgrade.
    const std::string effects =
        old ? "    effects\n    {\n      sign\n      {\n        kind \"name\"\n"
              "        att \"a.name0\"\n      }\n    }\n"
            : "";
    for (int i = 0; i + 2 < meshes; ++i) {
        const std::string day = "part" + std::to_string(i / 2);
        if (i % 2 == 0) {
            t +=
                "  " + day + "\n  {\n    mesh \"body.im\"\n    auto-create 1\n" + effects + "  }\n";
        } else {
            const std::string base = variant == Variant::kFindings ? "none" + day : day;
            t += "  " + day + "-night\n  {\n    mesh \"body.im\"\n    night-mesh-base \"" + base +
                 "\"\n  }\n";
        }
    }
    return t + "}\n";
}

void WriteFile(const std::string& path, const void* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, text.data(), text.size());
}

// The mesh every entry names: a textured quad, with its texture, the texture's description and
// its image.
void WriteMeshFiles(const std::string& folder) {
    meshtesting::IdxmFile quad;
    quad.subMeshes.push_back(meshtesting::QuadSubMesh());
    const std::vector<uint8_t> mesh = meshtesting::WriteIdxm(quad);
    WriteFile(folder + "/body.im", mesh.data(), mesh.size());
    Kiv::Bitmap pixel(1, 1, Kiv::TextureLevelBitmapFormat(Kiv::kTextureFormatARGB8888));
    Kiv::MeshOutput texture;
    if (!Kiv::WriteTextureFile(texture, Kiv::kTextureFormatARGB8888, {{&pixel}})) std::abort();
    WriteFile(folder + "/body.texture", texture.Bytes().data(), texture.Bytes().size());
    WriteFile(folder + "/body.texture.txt", "Primary=body.bmp\r\nTile=st\r\n");
    const uint8_t grey[4 * 4 * 3] = {};
    if (!stbi_write_bmp((folder + "/body.bmp").c_str(), 4, 4, 3, grey)) std::abort();
}

Kiv::ResourceDatabase* Acquire(const Kiv::PString& name, std::string_view folder) {
    return new Kiv::ResourceDatabase(name, folder);
}
void Release(Kiv::ResourceDatabase* database) {
    delete database;
}

// The program's engine, once: a null render kernel and the mesh resources, and memory that a
// validation frees kept for the next.
void StartEngine() {
    static Kiv::RenderKernel* kernel = [] {
        ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        auto* k = new Kiv::RenderKernel(nullptr, 1.0f);
        k->Init(Kiv::Options("-NullRender"));
        k->GetMaterialManager().RegisterType("m.onetex");
        RegisterMeshResourceTypes();
        RecordMainThreadId();
        return k;
    }();
    (void)kernel;
}

// The validator started on a copy of the shipped templates (a run writes its personal details
// back), with an asset folder of the size and variant asked for; stopped when it goes.
class Validator {
public:
    Validator(int meshes, Variant variant) {
        StartEngine();
        char pattern[] = "/tmp/halvex-validation-scale-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        std::error_code ec;
        fs::copy(HALVEX_SOURCE_DIR "/data/DUVData", folder_ + "/DUVData",
                 fs::copy_options::recursive, ec);
        fs::create_directories(folder_ + "/asset", ec);
        if (ec) return;
        WriteMeshFiles(folder_ + "/asset");
        WriteFile(folder_ + "/asset/config.txt", MeshTableConfig(meshes, variant));
        config_ = folder_ + "/asset/config.txt";
        if (variant == Variant::kChump) {
            TDBTagRef tree;
            if (!ReadConfigFile("", config_, tree)) return;
            config_ = folder_ + "/asset/config.chump";
            if (!WriteConfigFile(tree, "", config_) || !fs::remove(folder_ + "/asset/config.txt"))
                return;
        }
        services_ = DUVLib::GetAssetFolderServices();
        DUVLib::AssetFolderServices services = services_;
        services.acquire = Acquire;
        services.release = Release;
        DUVLib::SetAssetFolderServices(services);
        DUVLib::ErrorHandler::Startup();
        ok_ = DUVLib::DataManager::Startup(folder_ + "/DUVData/") &&
              DUVLib::DataManager::Instance().LoadTemplates();
    }
    ~Validator() {
        DUVLib::DataManager::Shutdown();
        DUVLib::ErrorHandler::Shutdown();
        DUVLib::SetAssetFolderServices(services_);
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    bool Ok() const { return ok_; }

    // What the command host's validation job does with the asset, but for its scripts (it has
    // none); the number of findings, or -1 when the check did not run to its end.
    int Validate() {
        DUVLib::DataManager& manager = DUVLib::DataManager::Instance();
        ResultsLog log;
        bool passed;
        {
            DUVLib::Container root;
            passed =
                DUVLib::ValidateAssetConfig(Kiv::PString(""), Kiv::File::Path(config_), log, &root);
            if (passed) passed = DUVLib::CheckAssetTextures(root, log);
        }
        manager.PurgeUnusedResources();
        manager.meshFailure = false;
        manager.meshMessagesSuppressed = false;
        int findings = 0;
        log.ForEachEntry([&](const ResultsLogEntry&) { ++findings; });
        return passed || findings != 0 ? findings : -1;
    }

private:
    std::string folder_;
    std::string config_;
    DUVLib::AssetFolderServices services_;
    bool ok_ = false;
};

void ValidateMeshTable(benchmark::State& state, Variant variant) {
    const int meshes = static_cast<int>(state.range(0));
    Validator validator(meshes, variant);
    if (!validator.Ok()) return state.SkipWithError("the validator did not start");
    // Half the meshes are night meshes: in the variant with findings each names a mesh the
    // table lacks.
    const int expected = variant == Variant::kFindings ? (meshes - 2) / 2 : 0;
    const int found = validator.Validate();
    if (found != expected)
        return state.SkipWithError(("the asset gave " + std::to_string(found) + " findings, not " +
                                    std::to_string(expected))
                                       .c_str());
    for (auto _ : state)
        for (int done = 0; done < kMeshesPerRun; done += meshes)
            if (validator.Validate() != expected)
                return state.SkipWithError("a validation differed from the first");
    state.SetItemsProcessed(int64_t(state.iterations()) * kMeshesPerRun);
}

void BM_ValidateMeshTable(benchmark::State& state) {
    ValidateMeshTable(state, Variant::kText);
}
BENCHMARK(BM_ValidateMeshTable)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
HALVEX_BENCH_COMPARE_AT_MOST("BM_ValidateMeshTable/64000", "BM_ValidateMeshTable/4000", 1.3);
HALVEX_BENCH_COMPARE("BM_ValidateMeshTable/16000", "BM_ValidateMeshTable/4000");

void BM_ValidateMeshTableChump(benchmark::State& state) {
    ValidateMeshTable(state, Variant::kChump);
}
BENCHMARK(BM_ValidateMeshTableChump)->Arg(4000)->Arg(64000)->Unit(benchmark::kMillisecond);
HALVEX_BENCH_COMPARE_AT_MOST("BM_ValidateMeshTableChump/64000", "BM_ValidateMeshTableChump/4000",
                             1.3);

void BM_ValidateOldMeshTable(benchmark::State& state) {
    ValidateMeshTable(state, Variant::kOld);
}
BENCHMARK(BM_ValidateOldMeshTable)->Arg(4000)->Arg(64000)->Unit(benchmark::kMillisecond);
HALVEX_BENCH_COMPARE_AT_MOST("BM_ValidateOldMeshTable/64000", "BM_ValidateOldMeshTable/4000", 1.3);

void BM_ValidateMeshTableFindings(benchmark::State& state) {
    ValidateMeshTable(state, Variant::kFindings);
}
BENCHMARK(BM_ValidateMeshTableFindings)->Arg(4000)->Arg(64000)->Unit(benchmark::kMillisecond);
HALVEX_BENCH_COMPARE_AT_MOST("BM_ValidateMeshTableFindings/64000",
                             "BM_ValidateMeshTableFindings/4000", 1.3);

// The asset installed in a copy of the staged tree, its daemon and command host started by a
// first validation; closed and removed when the program ends.
class HostedAsset {
public:
    explicit HostedAsset(int meshes) : tree_("halvex-validation-scale-host") {
        if (!tree_.Ok()) return;
        const std::string folder = tree_.Work() + "/asset";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return;
        WriteMeshFiles(folder);
        WriteFile(folder + "/config.txt", MeshTableConfig(meshes, Variant::kText));
        ok_ = tree_.Utility({"installfrompath", folder}) == 0 && ValidatesClean();
    }
    bool Ok() const { return ok_; }
    // Closes the daemon, and with it the command host; true when it said so.
    bool CloseDaemon() const { return tree_.Utility({"closewexdaemon"}) == 0; }
    // One run of "validate" of the asset; true when it ended with nothing found.
    bool ValidatesClean() const {
        const std::string out = tree_.Work() + "/validate.out";
        std::error_code ignored;
        fs::remove(out, ignored);
        if (bench::RunWithOutput(tree_.Install() + "/bin/HalvexUtil",
                                 {"validate", "<kuid:424242:900>"}, tree_.Work(), out,
                                 "/dev/null") != 0)
            return false;
        std::ostringstream text;
        text << std::ifstream(out).rdbuf();
        return text.str().ends_with("OK (0 Errors, 0 Warnings)\n");
    }

private:
    bench::StagedTree tree_;
    bool ok_ = false;
};

// The one hosted asset of the benchmarks below: it is installed and validated once.
HostedAsset& TheHostedAsset(int meshes) {
    static HostedAsset asset(meshes);
    return asset;
}

// What comes before each timed run of "validate" through the host.
enum class HostBefore { kNothing, kIdle, kClose };

void ValidateThroughHost(benchmark::State& state, HostBefore before) {
    using namespace std::chrono_literals;
    const HostedAsset& asset = TheHostedAsset(static_cast<int>(state.range(0)));
    if (!asset.Ok()) return state.SkipWithError("the staged programs did not validate the asset");
    for (auto _ : state) {
        if (before != HostBefore::kNothing) {
            state.PauseTiming();
            // The host gives back what a call freed once it has been idle a second after it.
            if (before == HostBefore::kIdle) std::this_thread::sleep_for(2500ms);
            const bool closed = before != HostBefore::kClose || asset.CloseDaemon();
            state.ResumeTiming();
            if (!closed) return state.SkipWithError("the daemon did not close");
        }
        if (!asset.ValidatesClean()) return state.SkipWithError("a validation found something");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ValidateMeshTableThroughHost(benchmark::State& state) {
    ValidateThroughHost(state, HostBefore::kNothing);
}
BENCHMARK(BM_ValidateMeshTableThroughHost)
    ->Arg(kMeshesPerRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Through the host a validation pays a client's start, two round trips and the call's hand-over
// beside seconds of work; the host keeps a call's pages while calls follow one another, so it
// holds to the validation in the process.
HALVEX_BENCH_COMPARE_AT_MOST("BM_ValidateMeshTableThroughHost/64000/real_time",
                             "BM_ValidateMeshTable/64000", 1.2);

void BM_ValidateMeshTableThroughIdleHost(benchmark::State& state) {
    ValidateThroughHost(state, HostBefore::kIdle);
}
BENCHMARK(BM_ValidateMeshTableThroughIdleHost)
    ->Arg(kMeshesPerRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Each run takes its pages from the system and touches them afresh: reported, not held to a limit.
HALVEX_BENCH_COMPARE("BM_ValidateMeshTableThroughIdleHost/64000/real_time",
                     "BM_ValidateMeshTableThroughHost/64000/real_time");

void BM_ValidateMeshTableThroughFreshHost(benchmark::State& state) {
    ValidateThroughHost(state, HostBefore::kClose);
}
BENCHMARK(BM_ValidateMeshTableThroughFreshHost)
    ->Arg(kMeshesPerRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
HALVEX_BENCH_COMPARE("BM_ValidateMeshTableThroughFreshHost/64000/real_time",
                     "BM_ValidateMeshTableThroughHost/64000/real_time");

}  // namespace
