/*
 * Tests the DataManager against a data folder built per test by the Validator fixture: StartOn
 * receives files by their path relative to the data folder, dir reaches the folder on disk, and
 * Manager() returns the singleton. The tests cover template merging and its one-time result,
 * list-file parsing limits, and the personal details' round trip and write-only-on-change. They
 * also cover the tag and name registries, kept meshes with their attachment names, the vertex-type
 * registration's logging and reference release, and Instance before Startup.
 */
#include "validation/data_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "foundation/main_thread.h"

#include "configdata/tdb_container_tag.h"
#include "platform/kiv/base/log.h"
#include "platform/kiv/display/materials.h"
#include "validation/validation_test_support.h"

namespace {

using namespace std::string_literals;
using DUVLib::DataManager;

// Builds the PString keys the manager's lookups take.
Kiv::PString P(const char* s) {
    return Kiv::PString(s);
}

class DataManagerTest : public duvtest::Validator {};

// inheritance.txt defines traincar and base, kind.txt defines traincar twice around a plain value,
// and container.txt defines traincar last. Each redefinition removes the old entry and appends the
// new one, which gives base, plain, traincar.
TEST_F(DataManagerTest, TemplatesOfTheSameNameReplaceEachOtherWholeByFile) {
    // The empty list file gives LoadLists a lists folder, so the result depends on the templates
    // alone.
    StartOn({{"inheritance.txt", "traincar { from-inheritance \"1\" }\nbase { a \"1\" }\n"},
             {"kind.txt", "traincar { from-kind \"1\" }\nplain 5\ntraincar { again \"1\" }\n"},
             {"container.txt", "traincar { from-container \"1\" }\n"},
             {"lists/empty.txt", ""}});
    ASSERT_TRUE(Manager().LoadTemplates());
    const TDBTagRef t = Manager().GetTemplates();
    ASSERT_EQ(TDBContainerTag::CountChildren(t), 3u);
    // Later definitions move to the end; "container.txt" wins, with none of the other keys.
    EXPECT_EQ(TDBContainerTag::GetChildName(t, 0).str(), "base");
    EXPECT_EQ(TDBContainerTag::GetChildName(t, 1).str(), "plain");
    EXPECT_EQ(TDBContainerTag::GetChildName(t, 2).str(), "traincar");
    const TDBTagRef traincar = TDBContainerTag::GetContainer(t, P("traincar"));
    // Only container.txt's single key survives; the keys from inheritance.txt and kind.txt are
    // gone.
    EXPECT_EQ(TDBContainerTag::CountChildren(traincar), 1u);
    EXPECT_TRUE(TDBContainerTag::HasTag(traincar, P("from-container")));
    // A plain value at the top level reads as an empty definition.
    const TDBTagRef plain = TDBContainerTag::GetContainer(t, P("plain"));
    ASSERT_FALSE(plain.IsEmpty());
    EXPECT_EQ(TDBContainerTag::CountChildren(plain), 0u);
}

// Only a list file exists, so the template tree stays empty and the load fails before LoadLists
// runs.
TEST_F(DataManagerTest, WithoutTemplateFilesTheLoadFailsOnceAndKeepsAnsweringSo) {
    StartOn({{"lists/a.txt", "x\n"}});
    EXPECT_FALSE(Manager().LoadTemplates());
    // Not repeated: files that appear later are not read, and the answer stays the first one.
    dir.Write("DUVData/kind.txt", "k { top-level 1 }\n");
    EXPECT_FALSE(Manager().LoadTemplates());
    EXPECT_TRUE(Manager().GetTemplates().IsEmpty());
    // The list is absent because the failed load returned before LoadLists.
    EXPECT_EQ(Manager().GetList(P("a.txt")), nullptr);  // lists are not read either
}

TEST_F(DataManagerTest, ListFilesGiveOneEntryPerLine) {
    // A 300-byte line with a space at index 10: the key is bytes 0 to 9, and the value is bytes 11
    // to 254, 244 bytes in all.
    std::string longLine(300, 'k');
    longLine[10] = ' ';
    StartOn({{"kind.txt", "k { top-level 1 }\n"},
             {"lists/words.txt", "alpha 1\nlone\nthree word value\n\nkey value\r\n"},
             {"lists/odd.txt", longLine + "\nnext\nnul\0hidden\n\xE9t\xE9 hot\nlast"s},
             {"lists/empty.txt", ""}});
    ASSERT_TRUE(Manager().LoadTemplates());
    const DUVLib::List* words = Manager().GetList(P("words.txt"));
    ASSERT_NE(words, nullptr);
    // Five entries, the empty line among them.
    ASSERT_EQ(words->size(), 5u);
    EXPECT_EQ((*words)[0].key.str(), "alpha");
    EXPECT_EQ((*words)[0].value.str(), "1");
    EXPECT_EQ((*words)[1].key.str(), "lone");
    EXPECT_TRUE((*words)[1].value.IsNull());
    EXPECT_EQ((*words)[2].key.str(), "three");
    EXPECT_EQ((*words)[2].value.str(), "word value");
    EXPECT_EQ((*words)[3].key.str(), "");
    EXPECT_TRUE((*words)[3].value.IsNull());
    // The CR before the line end is trimmed from the value.
    EXPECT_EQ((*words)[4].value.str(), "value");  // no CR

    const DUVLib::List* odd = Manager().GetList(P("odd.txt"));
    ASSERT_NE(odd, nullptr);
    // Still five entries: the dropped tail of the long line does not become a sixth.
    ASSERT_EQ(odd->size(), 5u);
    // The line buffer keeps 255 bytes; the rest of the line is dropped, not a line of its own.
    EXPECT_EQ((*odd)[0].key.str(), std::string(10, 'k'));
    EXPECT_EQ((*odd)[0].value.str(), std::string(255 - 11, 'k'));
    EXPECT_EQ((*odd)[1].key.str(), "next");
    EXPECT_EQ((*odd)[2].key.str(), "nul");  // a NUL ends the text
    EXPECT_EQ((*odd)[3].key.str(), "\xE9t\xE9");
    // A final line without a line end is still read.
    EXPECT_EQ((*odd)[4].key.str(), "last");  // no final line end

    const DUVLib::List* empty = Manager().GetList(P("empty.txt"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
}

// b is a folder among the list entries, so LoadLists returns false on reaching it.
TEST_F(DataManagerTest, AListEntryThatCannotBeOpenedFailsTheLoadAndKeepsEarlierLists) {
    StartOn({{"kind.txt", "k { top-level 1 }\n"},
             {"lists/a.txt", "one\n"},
             {"lists/b/inner.txt", "x\n"},
             {"lists/c.txt", "three\n"}});
    EXPECT_FALSE(Manager().LoadTemplates());
    EXPECT_NE(Manager().GetList(P("a.txt")), nullptr);
    // c.txt is absent because the failure ended the reading of lists.
    EXPECT_EQ(Manager().GetList(P("c.txt")), nullptr);
    // The templates stay loaded even though the load as a whole failed.
    EXPECT_FALSE(Manager().GetTemplates().IsEmpty());
}

TEST_F(DataManagerTest, PersonalDetailsRoundTrip) {
    StartOn({{"kind.txt", ""}});
    const DUVLib::PersonalDetails& none = Manager().GetPersonalDetails();
    EXPECT_EQ(none.author, "");
    // With no details file the struct's default, input box on, is kept.
    EXPECT_TRUE(none.inputBoxOn);
    Manager().EditPersonalDetails().author = "Ann";
    Manager().EditPersonalDetails().website = "w";
    // Shutdown saves the edited details to the data folder.
    DataManager::Shutdown();

    TDBTagRef tree;
    ASSERT_TRUE(ReadConfigFile("", dir / "DUVData/personalDetails.txt", tree));
    // All six tags are written, in the order SavePersonalDetails sets them.
    ASSERT_EQ(TDBContainerTag::CountChildren(tree), 6u);
    const char* order[] = {"author", "organisation", "email", "website", "license", "isinputboxon"};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(TDBContainerTag::GetChildName(tree, i).str(), order[i]);
    EXPECT_EQ(TDBContainerTag::GetString(tree, P("author")).str(), "Ann");
    // inputBoxOn, still true, is saved as 1.
    EXPECT_EQ(TDBContainerTag::GetInt(tree, P("isinputboxon"), -1), 1);

    // A fresh start reads the saved file back.
    DataManager::Startup(dir / "DUVData/");
    EXPECT_EQ(Manager().GetPersonalDetails().website, "w");
    EXPECT_TRUE(Manager().GetPersonalDetails().inputBoxOn);
}

// A folder takes the details file's place, so ReadConfigFile fails, the details are marked
// unreadable, and the save at Shutdown returns without writing.
TEST_F(DataManagerTest, AnUnreadableDetailsFileIsNotOverwritten) {
    // A folder in the file's place cannot be read as a file; nothing is written over it.
    std::filesystem::create_directories(dir / "DUVData/personalDetails.txt");
    dir.Write("DUVData/personalDetails.txt/keep", "mine");
    StartOn({});
    // This first Instance call is what triggers the read.
    Manager();
    DataManager::Shutdown();
    EXPECT_EQ(dir.Read("DUVData/personalDetails.txt/keep"), "mine");
}

// Startup followed at once by Shutdown: Shutdown reads the file before saving, so "kept" is
// written back instead of an empty author.
TEST_F(DataManagerTest, DetailsNeverReadAreReadBeforeTheyAreSaved) {
    dir.Write("DUVData/personalDetails.txt", "author \"kept\"\nisinputboxon 1\n");
    DataManager::Startup(dir / "DUVData/");
    DataManager::Shutdown();  // Instance was never called
    TDBTagRef tree;
    ASSERT_TRUE(ReadConfigFile("", dir / "DUVData/personalDetails.txt", tree));
    EXPECT_EQ(TDBContainerTag::GetString(tree, P("author")).str(), "kept");
}

// The file is written only when its text would change: details saved as they were read leave
// the very file (its inode and its time) in place, while a file of the same values in another
// layout, or with a detail changed, is replaced by the written form.
TEST_F(DataManagerTest, DetailsAreWrittenOnlyWhenTheirTextChanges) {
    namespace fs = std::filesystem;
    // A first run writes the file in its serialized form; that text becomes the baseline for the
    // cases.
    StartOn({{"kind.txt", ""}});
    Manager().EditPersonalDetails().author = "Ann";
    DataManager::Shutdown();
    const fs::path file = dir / "DUVData/personalDetails.txt";
    const std::string written = dir.Read("DUVData/personalDetails.txt");
    ASSERT_NE(written.find("Ann"), std::string::npos);

    struct Case {
        std::string before;  // the file's text before the run; empty: as written above
        std::string author;  // set during the run; empty: left as read
        bool replaced;
    };
    // Unchanged details leave the file alone. A changed author rewrites it. The same values in a
    // different layout are rewritten, because the texts differ.
    const Case cases[] = {
        {"", "", false},
        {"", "Bob", true},
        {"author \"Ann\"\nisinputboxon 1\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + "|" + c.author);
        dir.Write("DUVData/personalDetails.txt", c.before.empty() ? written : c.before);
        // Backdating the file by an hour makes an unchanged time show that nothing was written.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(file, old);
        struct stat before {};
        // A new inode after the run shows that the file was replaced, not rewritten in place.
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        DataManager::Startup(dir / "DUVData/");
        if (!c.author.empty()) Manager().EditPersonalDetails().author = c.author;
        DataManager::Shutdown();

        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
        EXPECT_EQ(fs::last_write_time(file) != old, c.replaced);
        const std::string now = dir.Read("DUVData/personalDetails.txt");
        if (c.author.empty())
            EXPECT_EQ(now, written);
        else
            EXPECT_NE(now.find(c.author), std::string::npos) << now;
    }
}

// The registries compare the pointers without dereferencing them, so plain addresses such as 0x10
// are used.
TEST_F(DataManagerTest, RegistriesAndTheirForgetting) {
    StartOn({});
    auto* t = reinterpret_cast<DUVLib::Tag*>(0x10);
    Manager().AddUniqueTag(t);
    Manager().AddUniqueTag(t);
    Manager().AddTag(t);
    Manager().AddTag(t);
    Manager().AddToGroupRegistry(P("queues"), t);
    EXPECT_EQ(Manager().GetUniqueTags().Size(), 1u);
    // AddUniqueTag ignored the repeat, while AddTag kept both copies.
    EXPECT_EQ(Manager().GetTags().Size(), 2u);
    Manager().ForgetTag(t);
    EXPECT_TRUE(Manager().GetUniqueTags().IsEmpty());
    EXPECT_TRUE(Manager().GetTags().IsEmpty());
    EXPECT_TRUE(Manager().GetGroup(P("queues"))->IsEmpty());
    // The build defaults to 3.6 when none is set.
    EXPECT_FLOAT_EQ(Manager().GetBuild(), 3.6f);

    // A registry of a large check forgets its tags in any order and keeps the rest in order.
    std::vector<DUVLib::Tag*> kept;
    // 1000 tags, each in the group and in tags_. Those with i divisible by 3 go into tags_ twice,
    // and those with i % 4 == 1 are forgotten later.
    for (uintptr_t i = 1; i <= 1000; ++i) {
        auto* tag = reinterpret_cast<DUVLib::Tag*>(i * 16);
        Manager().AddToGroupRegistry(P("mesh-table"), tag);
        Manager().AddTag(tag);
        if (i % 3 == 0) Manager().AddTag(tag);
        if (i % 4 != 1) kept.push_back(tag);
    }
    // Forgets i = 997, 993, ... 1, the 250 values with i % 4 == 1, from last to first.
    for (int i = 997; i >= 1; i -= 4)
        Manager().ForgetTag(reinterpret_cast<DUVLib::Tag*>(uintptr_t(i) * 16));
    std::vector<DUVLib::Tag*> left;
    Manager().GetGroup(P("mesh-table"))->ForEach([&](DUVLib::Tag* tag) { left.push_back(tag); });
    EXPECT_EQ(left, kept);
    // 1333 entries were added (1000 plus 333 second copies). Forgetting removed 250 tags and 83
    // second copies, which leaves 750 kept tags plus 250 second copies.
    EXPECT_EQ(Manager().GetTags().Size(), kept.size() + 250);
    for (DUVLib::Tag* tag : kept)
        Manager().ForgetTag(tag);
    EXPECT_TRUE(Manager().GetGroup(P("mesh-table"))->IsEmpty());
    EXPECT_TRUE(Manager().GetTags().IsEmpty());
}

// The name registry answers by name at once, and a container that goes takes its name with it
// (a name two containers share stays until both have gone).
TEST_F(DataManagerTest, TheNameRegistryAnswersByTheNamesOfTheContainersStillThere) {
    // A "part" template, with an empty subpossibilities block, for the containers made below.
    StartOn({{"kind.txt", "part\n{\n  subpossibilities\n  {\n  }\n}\n"}, {"lists/empty.txt", ""}});
    ASSERT_TRUE(Manager().LoadTemplates());
    DUVLib::Container root;
    std::vector<std::unique_ptr<DUVLib::Container>> made;
    auto make = [&](const std::string& name) {
        made.emplace_back(root.CreateSubContainer(P(name.c_str()), &root, P("part"), 0, {}));
        EXPECT_NE(made.back(), nullptr);
        Manager().AddToNameRegistry(P("mesh-table"), made.back().get());
    };
    for (int i = 0; i < 300; ++i)
        make("m" + std::to_string(i));
    make("twin");
    make("twin");
    EXPECT_TRUE(Manager().IsRegisteredName(P("m7"), P("mesh-table")));
    EXPECT_FALSE(Manager().IsRegisteredName(P("m7"), P("queues")));
    // No container named m300 was ever made.
    EXPECT_FALSE(Manager().IsRegisteredName(P("m300"), P("mesh-table")));

    // The test expects destroying a container to remove it from the registry. Destroying the
    // even-numbered ones leaves 150 plus the two twins, 152.
    for (int i = 0; i < 300; i += 2)
        made[i].reset();
    EXPECT_FALSE(Manager().IsRegisteredName(P("m6"), P("mesh-table")));
    EXPECT_TRUE(Manager().IsRegisteredName(P("m7"), P("mesh-table")));
    EXPECT_EQ(Manager().GetNamed(P("mesh-table"))->Size(), 152u);
    made[300].reset();
    // The other twin still carries the name.
    EXPECT_TRUE(Manager().IsRegisteredName(P("twin"), P("mesh-table")));
    made[301].reset();
    EXPECT_FALSE(Manager().IsRegisteredName(P("twin"), P("mesh-table")));

    // Clearing drops every container and name under the key before the containers themselves are
    // destroyed.
    Manager().ClearNameRegistry(P("mesh-table"));
    EXPECT_FALSE(Manager().IsRegisteredName(P("m7"), P("mesh-table")));
    made.clear();
}

// A mesh with a single attachment point named "a.front".
class AttachmentMesh : public MeshData {
public:
    AttachmentMesh() { points_.push_back({{}, {}, Kiv::PString("a.front")}); }
};

TEST_F(DataManagerTest, MeshesAreKeptPerContainerAndForgottenWithIt) {
    StartOn({});
    auto* owner = reinterpret_cast<DUVLib::Container*>(0x20);
    Manager().KeepMesh(owner, std::make_unique<AttachmentMesh>());
    EXPECT_NE(Manager().GetCurrentMesh(), nullptr);
    // A kept mesh's attachment points match under any key.
    EXPECT_TRUE(Manager().IsRegisteredName(P("a.front"), P("any key")));
    EXPECT_FALSE(Manager().IsRegisteredName(P("a.back"), P("any key")));
    Manager().ForgetContainer(owner);
    EXPECT_EQ(Manager().GetCurrentMesh(), nullptr);
    EXPECT_FALSE(Manager().IsRegisteredName(P("a.front"), P("any key")));

    // A point two kept meshes have stays a name until neither is kept; a mesh that replaces
    // another under its container takes the other's points away.
    auto* other = reinterpret_cast<DUVLib::Container*>(0x30);
    Manager().KeepMesh(owner, std::make_unique<AttachmentMesh>());
    Manager().KeepMesh(other, std::make_unique<AttachmentMesh>());
    Manager().ForgetContainer(owner);
    EXPECT_TRUE(Manager().IsRegisteredName(P("a.front"), P("any key")));
    // A plain MeshData replacing the last mesh with "a.front" takes the name away.
    Manager().KeepMesh(other, std::make_unique<MeshData>());
    EXPECT_FALSE(Manager().IsRegisteredName(P("a.front"), P("any key")));
    Manager().KeepMesh(owner, std::make_unique<AttachmentMesh>());
    // Purging drops the kept meshes and with them the count of "a.front".
    Manager().PurgeUnusedResources();
    EXPECT_FALSE(Manager().IsRegisteredName(P("a.front"), P("any key")));
}

// In this build LoadMesh returns null. It warns once and sets meshFailure only when a container is
// given and messages are not suppressed.
TEST_F(DataManagerTest, WithoutMeshResourceTypesACheckIsToldOnce) {
    StartOn({});
    RecordMainThreadId();
    // A check that asks (a container is given) hears it once; nothing else is made of it.
    auto* owner = reinterpret_cast<DUVLib::Container*>(0x20);
    EXPECT_EQ(Manager().LoadMesh("a/b.im", owner), nullptr);
    EXPECT_EQ(Manager().LoadMesh("a/c.im", owner), nullptr);
    EXPECT_TRUE(Manager().meshFailure);
    EXPECT_EQ(duvtest::Rows(),
              std::vector<std::string>{"W - mesh checks are not available in this build"});
    DUVLib::ErrorHandler::Instance()->Clear();
    // Without a container no message is written.
    EXPECT_EQ(Manager().LoadMesh("a/b.im", nullptr), nullptr);
    EXPECT_TRUE(duvtest::Rows().empty());
    Manager().meshMessagesSuppressed = true;
    EXPECT_EQ(Manager().LoadMesh("a/b.im", owner), nullptr);
    EXPECT_TRUE(duvtest::Rows().empty());
}

TEST_F(DataManagerTest, VertexTypesComeOnlyFromTheMaterialsPlugInsRegistered) {
    StartOn({});
    Kiv::MaterialLoader::UnregisterAll();
    // Three types are registered. notex and gloss load and give the two vertex types, and tbumptex
    // loads but is not among the four indices. The other eleven fail to load and are logged.
    Kiv::MaterialLoader::RegisterType("m.notex", {true, false});
    Kiv::MaterialLoader::RegisterType("m.gloss", {true, true});
    Kiv::MaterialLoader::RegisterType("m.tbumptex", {false, false});
    std::vector<std::string> lines;
    const int id = Kiv::Log::AddListener([&](std::string_view l) { lines.emplace_back(l); });
    // Baseline for checking that everything made during registration is released by unregistering.
    const int64_t liveBefore = Kiv::ReferenceCount::LiveCount();
    DataManager::RegisterHalvexBumpVertexType();
    // The registered flag turns this call into a no-op, so nothing is logged twice.
    DataManager::RegisterHalvexBumpVertexType();  // once only
    Kiv::Log::RemoveListener(id);

    std::vector<std::string> want = {
        "DataManager::RegisterHalvexBumpVertexType> no material plug-in provides "
        "'HalvexAlphaBlendCache'",
        "DataManager::RegisterHalvexBumpVertexType> no material plug-in provides "
        "'AlphaBlendCacheUnsorted'"};
    for (const char* missing :
         {"tbumpcoltex", "tbumpglosscol", "tbumpenv", "tgroundonetex", "tgroundonetexvs",
          "tonetexnoalpha", "tbumpgloss", "tglossrust", "onetex", "nofogtex", "reflect"})
        want.push_back(
            std::string("DataManager::RegisterHalvexBumpVertexType> Unable to load 'm.") + missing +
            "'");
    EXPECT_EQ(lines, want);
    ASSERT_EQ(DataManager::VertexTypeCount(), 2u);
    EXPECT_STREQ(DataManager::VertexTypeMaterial(0), "m.notex");
    EXPECT_STREQ(DataManager::VertexTypeMaterial(1), "m.gloss");
    // One cache is registered, because neither plug-in cache exists here.
    ASSERT_EQ(Kiv::RenderingCacheManager::Instance().GetCaches().size(), 1u);

    DataManager::UnregisterHalvexBumpVertexTypes();
    // A second unregister finds nothing registered and returns.
    DataManager::UnregisterHalvexBumpVertexTypes();
    EXPECT_EQ(DataManager::VertexTypeCount(), 0u);
    EXPECT_TRUE(Kiv::RenderingCacheManager::Instance().GetCaches().empty());
    EXPECT_EQ(Kiv::ReferenceCount::LiveCount(), liveBefore);  // everything made was released
    Kiv::MaterialLoader::UnregisterAll();
}

// Instance with no manager must end the process with exit code 1 and the given message.
TEST(ManagerDeathTest, InstanceBeforeStartupEndsTheProcess) {
    // The threadsafe style re-executes the test binary for the child, so the child starts with no
    // manager.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DataManager::Instance(), testing::ExitedWithCode(1),
                "DataManager::Instance> datamanger not initialised");
}

}  // namespace
