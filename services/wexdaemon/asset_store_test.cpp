#include "services/wexdaemon/asset_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>

#include "assetdb/asset_info.h"
#include "configdata/soup_file.h"
#include "services/wexdaemon/crash_point.h"
#include "services/wexdaemon/record_queries.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/another_user.h"
#include "tests/support/child_process.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

using storetest::Entries;
using storetest::FolderFiles;
using storetest::MakeAssetFolder;
using wexd::AssetStore;
using wexd::StoreStatus;

const KUID kAsset(5, 6);
const char* kFolder = "kuid 5 6";

std::string Text(const KUID& kuid) {
    return kuid.ToString().str();
}

// The status bits of an asset as the asset-information request works them out.
uint32_t StatusOf(AssetStore& store, const KUID& kuid) {
    uint32_t bits = 0;
    store.VisitAsset(kuid, {}, [&](const wexd::RecordMap& records) {
        auto it = records.find(kuid);
        if (it != records.end()) bits = wexd::StatusBits(records, it->second);
    });
    return bits;
}

// The crash point InstallCutOff's child dies at.
const char* gCutAt = nullptr;

// Installs the folder in a child process that ends (SIGKILL) when the change reaches the point.
testsupport::ChildResult InstallCutOff(const wexd::DataPaths& paths, const std::string& source,
                                       const char* point) {
    gCutAt = point;
    return testsupport::RunInChild([&] {
        wexd::AssetStore store(paths);
        std::string error;
        if (!store.Open(error)) ::_exit(3);
        wexd::SetCrashHook([](const char* reached) {
            if (std::strcmp(reached, gCutAt) == 0) ::raise(SIGKILL);
        });
        KUID installed;
        store.InstallFolder(source, installed);
        ::_exit(0);
    });
}

class AssetStoreTest : public ::testing::Test {
protected:
    AssetStoreTest() { paths_.root = dir_ / "UserData"; }

    std::unique_ptr<AssetStore> OpenStore() { return storetest::OpenStore(paths_); }
    // A source folder of the asset with one file telling its version.
    std::string Source(const std::string& name, const std::string& version,
                       const KUID& kuid = kAsset) {
        std::string folder = dir_ / ("src/" + name);
        MakeAssetFolder(folder, kuid, "Asset " + version,
                        {{"version.txt", version}, {"mesh/" + version + ".im", version}});
        return folder;
    }
    // The asset installed (from Source "v1") and opened for edit: the store, the handle and the
    // editing copy.
    std::unique_ptr<AssetStore> OpenInstalledForEdit(uint64_t& handle, std::string& copy) {
        auto store = OpenStore();
        KUID installed;
        EXPECT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
        EXPECT_TRUE(store->OpenForEdit(kAsset, handle, copy).Ok());
        return store;
    }
    std::string Local(const std::string& name = kFolder) { return paths_.Local() + "/" + name; }
    // Every backed-up folder of the asset, by its files.
    std::vector<std::map<std::string, std::string>> Backups() {
        std::vector<std::map<std::string, std::string>> out;
        for (const std::string& day : Entries(paths_.Backups()))
            for (const std::string& name : Entries(paths_.Backups() + "/" + day))
                out.push_back(FolderFiles(paths_.Backups() + "/" + day + "/" + name));
        return out;
    }
    wexd::IndexContents Index() {
        wexd::IndexContents index;
        std::string why;
        EXPECT_EQ(wexd::ReadIndexFile(paths_.Database(), index, why), wexd::IndexLoad::kLoaded)
            << why;
        return index;
    }

    testsupport::TempDir dir_;
    wexd::DataPaths paths_;
};

TEST_F(AssetStoreTest, InstallReplacesWholeFolderAndKeepsTheOldOneInBackups) {
    auto store = OpenStore();
    std::string v1 = Source("v1", "one");
    std::string v2 = Source("v2", "two");
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(v1, installed).Ok());
    EXPECT_EQ(installed, kAsset);
    EXPECT_EQ(FolderFiles(Local()), FolderFiles(v1));
    ASSERT_TRUE(store->Find(kAsset));
    EXPECT_EQ(store->Find(kAsset)->config.name, "Asset one");

    int64_t firstInstalled = store->Find(kAsset)->installedAt;
    EXPECT_GT(firstInstalled, 0);
    ASSERT_TRUE(store->InstallFolder(v2, installed).Ok());
    // A reinstall keeps when the asset first came and notes the change.
    EXPECT_EQ(store->Find(kAsset)->installedAt, firstInstalled);
    EXPECT_GE(store->Find(kAsset)->modifiedAt, firstInstalled);
    // Wholly the new folder: the old version's mesh file is not left behind in it.
    EXPECT_EQ(FolderFiles(Local()), FolderFiles(v2));
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(Backups()[0], FolderFiles(v1));
    EXPECT_EQ(Entries(paths_.Local() + "/.wexstage"), std::vector<std::string>{});
    // The index on disk already knows.
    EXPECT_EQ(Index().records.at(kAsset).config.name, "Asset two");
}

TEST_F(AssetStoreTest, TheTextConfigWinsOverTheBinaryOne) {
    auto store = OpenStore();
    // A folder whose binary config is stale: its text config names it.
    std::string folder = dir_ / "src/both";
    MakeAssetFolder(folder, KUID(9, 9), "Stale binary");
    std::ofstream(folder + "/config.txt") << "kuid <kuid:5:6>\nusername \"From text\"\n";
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(folder, installed).Ok());
    EXPECT_EQ(installed, kAsset);
    EXPECT_EQ(store->Find(kAsset)->config.name, "From text");
}

TEST_F(AssetStoreTest, InstallRefusesFoldersWithoutAUsableConfig) {
    auto store = OpenStore();
    std::string noConfig = dir_ / "src/none";
    std::filesystem::create_directories(noConfig);
    std::string noKuid = dir_ / "src/nokuid";
    MakeAssetFolder(noKuid, KUID::kNull, "Nameless");
    std::string badText = dir_ / "src/text";
    std::filesystem::create_directories(badText);
    std::ofstream(badText + "/config.txt") << "username \"no kuid here\"\n";
    struct Case {
        std::string folder;
        const char* message;
    };
    const Case cases[] = {{noConfig, "no config.txt or config.chump"},
                          {noKuid, "names no usable kuid"},
                          {badText, "names no usable kuid"},
                          {dir_ / "src/missing", "no config"}};
    for (const Case& c : cases) {
        KUID installed(1, 1);
        wexd::StoreResult r = store->InstallFolder(c.folder, installed);
        EXPECT_EQ(r.status, StoreStatus::kBadAsset) << c.folder;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
        EXPECT_TRUE(installed.IsNull());
    }
    EXPECT_EQ(Entries(paths_.Local()), std::vector<std::string>{".wexstage"});
    EXPECT_EQ(Entries(paths_.Local() + "/.wexstage"), std::vector<std::string>{});
}

// Where RewriteConfigAt rewrites a config: at the crash point gRewriteAt, in the folder
// gRewriteIn, or in the one folder of the staging area when gRewriteIn is empty.
const char* gRewriteAt = nullptr;
std::string gRewriteIn;
std::string gStaging;

// Gives the config a new user name, as an edit made after the change read it would: the text
// form when the folder has one, else the binary one; its time moves on by a second, as on a file
// system whose times are coarse.
void RewriteConfigAt(const char* reached) {
    if (std::strcmp(reached, gRewriteAt) != 0) return;
    std::string folder = gRewriteIn;
    if (folder.empty())
        for (const std::string& name : Entries(gStaging))
            if (std::filesystem::is_directory(gStaging + "/" + name))
                folder = gStaging + "/" + name;
    const std::string text = folder + "/config.txt";
    const bool isText = std::filesystem::exists(text);
    const std::string file = isText ? text : folder + "/config.chump";
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0) << file;
    if (isText) {
        std::ofstream(text) << "kuid <kuid:" << kAsset.userId << ":" << kAsset.contentId
                            << ">\nusername \"Changed\"\n";
    } else {
        MakeAssetFolder(folder, kAsset, "Changed");
    }
    timespec later[2] = {before.st_atim, before.st_mtim};
    later[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
}

// What the index learns of a change is what the folder put in place holds, though its config
// was read before it was placed: a config changed in between is read again.
TEST_F(AssetStoreTest, WhatTheIndexLearnsIsWhatThePlacedFolderHolds) {
    struct Case {
        const char* what;
        const char* point;
        bool installFirst;  // the asset is installed before the change
        bool edit;          // the change is a commit of an edit, else an install
        bool created;       // the commit is a created asset's first, as archived
    };
    const Case cases[] = {
        {"install of a new asset", "install.copied", false, false, false},
        {"install over an installed one", "change.intent", true, false, false},
        {"commit of an edit", "change.intent", true, true, false},
        {"first commit of a created asset", "commit.placed", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(paths_.root);
        KUID installed;
        std::string folder;
        uint64_t handle = 0;
        {
            auto store = OpenStore();
            if (c.installFirst) {
                ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
            }
            if (c.created) {
                ASSERT_TRUE(store->CreateAsset(kAsset, "New", handle, folder).Ok());
            } else if (c.edit) {
                ASSERT_TRUE(store->OpenForEdit(kAsset, handle, folder).Ok());
            }
            gRewriteAt = c.point;
            gStaging = paths_.Local() + "/.wexstage";
            gRewriteIn = c.created ? Local() : folder;
            wexd::SetCrashHook(RewriteConfigAt);
            wexd::StoreResult result;
            if (!c.edit) {
                result = store->InstallFolder(Source("v2", "two"), installed);
            } else {
                if (!c.created) MakeAssetFolder(folder, kAsset, "Edited");
                wexd::CommitInfo info;
                info.asArchived = c.created;
                result = store->Commit(handle, &info);
            }
            wexd::SetCrashHook(nullptr);
            ASSERT_TRUE(result.Ok()) << result.message;
            EXPECT_EQ(store->Find(kAsset)->config.name, "Changed");
            EXPECT_EQ(Index().records.at(kAsset).config.name, "Changed");
        }
        // The time recorded is the placed config's: a start finds nothing to read again.
        auto store = OpenStore();
        EXPECT_EQ(store->Report().refreshed, 0u);
        EXPECT_EQ(store->Find(kAsset)->config.name, "Changed");
    }
}

// The config an install reads is the one its copy holds, found as the folder names it.
TEST_F(AssetStoreTest, TheInstalledConfigIsTheOneTheCopyHolds) {
    const std::string elsewhere = dir_ / "elsewhere.txt";
    std::ofstream(elsewhere) << "kuid <kuid:5:6>\nusername \"Through a link\"\n";
    struct Case {
        const char* what;
        const char* textName;  // the text config's name; none when empty
        bool textIsLink;
        bool binary;       // a config.chump naming the asset "Binary" too
        const char* name;  // the name installed; the install is refused when empty
    };
    const Case cases[] = {
        {"a text config named in capitals", "CONFIG.TXT", false, false, "Text"},
        {"a text config beside a binary one", "config.txt", false, true, "Text"},
        {"a linked text config beside a binary one", "config.txt", true, true, "Binary"},
        {"only a linked text config", "config.txt", true, false, ""},
    };
    auto store = OpenStore();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ / ("src/case" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        if (c.binary) MakeAssetFolder(folder, kAsset, "Binary");
        const std::string text = folder + "/" + c.textName;
        if (c.textIsLink)
            std::filesystem::create_symlink(elsewhere, text);
        else
            std::ofstream(text) << "kuid <kuid:5:6>\nusername \"Text\"\n";
        const std::optional<wexd::AssetRecord> before = store->Find(kAsset);
        KUID installed;
        wexd::StoreResult result = store->InstallFolder(folder, installed);
        if (*c.name == '\0') {
            EXPECT_EQ(result.status, StoreStatus::kBadAsset);
            EXPECT_NE(result.message.find("no config.txt or config.chump in " + folder),
                      std::string::npos)
                << result.message;
            // A refused install leaves the asset an earlier case installed as it was.
            EXPECT_EQ(installed, KUID::kNull);
            EXPECT_TRUE(store->Find(kAsset) == before);
        } else {
            ASSERT_TRUE(result.Ok()) << result.message;
            EXPECT_EQ(store->Find(kAsset)->config.name, c.name);
            EXPECT_FALSE(store->Find(kAsset)->config.faulty);
        }
        EXPECT_EQ(Entries(paths_.Local() + "/.wexstage"), std::vector<std::string>{});
    }
}

// A config larger than an install keeps while copying is read from the copy: the same asset.
TEST_F(AssetStoreTest, AConfigTooLargeToKeepIsReadFromTheCopy) {
    const std::string folder = dir_ / "src/large";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/config.txt") << "kuid <kuid:5:6>\nusername \"Large\"\ndescription \""
                                          << std::string(size_t{3} << 19, 'd') << "\"\n";
    auto store = OpenStore();
    KUID installed;
    wexd::StoreResult result = store->InstallFolder(folder, installed);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(installed, kAsset);
    EXPECT_EQ(store->Find(kAsset)->config.name, "Large");
    EXPECT_FALSE(store->Find(kAsset)->config.faulty);

    // What is said of it names the user's folder, not the copy.
    const std::string bad = dir_ / "src/large-bad";
    std::filesystem::create_directories(bad);
    std::ofstream(bad + "/config.chump") << std::string(size_t{3} << 19, '\x5a');
    result = store->InstallFolder(bad, installed);
    EXPECT_EQ(result.status, StoreStatus::kBadAsset);
    EXPECT_EQ(result.message, "unreadable config " + bad +
                                  "/config.chump: it is not a soup file: it does not begin with "
                                  "\"ACS$\"");
    const std::string open = dir_ / "src/large-open";
    std::filesystem::create_directories(open);
    std::ofstream(open + "/config.txt") << "kuid <kuid:5:7>\nusername \"Open\"\ndescription \""
                                        << std::string(size_t{3} << 19, 'd') << "\n";
    std::vector<std::string> warnings;
    ASSERT_TRUE(store->InstallFolder(open, installed, &warnings).Ok());
    ASSERT_FALSE(warnings.empty());
    for (const std::string& warning : warnings) {
        EXPECT_NE(warning.find(open + "/config.txt"), std::string::npos) << warning;
        EXPECT_EQ(warning.find(".wexstage"), std::string::npos) << warning;
    }
    EXPECT_EQ(Entries(paths_.Local() + "/.wexstage"), std::vector<std::string>{});
}

TEST_F(AssetStoreTest, EditingSharesOneCopyUntilCommitOrRevert) {
    auto store = OpenStore();
    std::string v1 = Source("v1", "one");
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(v1, installed).Ok());

    uint64_t first = 0;
    uint64_t second = 0;
    std::string folderA;
    std::string folderB;
    ASSERT_TRUE(store->OpenForEdit(kAsset, first, folderA).Ok());
    ASSERT_TRUE(store->OpenForEdit(kAsset, second, folderB).Ok());
    EXPECT_NE(first, second);
    EXPECT_EQ(folderA, folderB);
    EXPECT_EQ(FolderFiles(folderA), FolderFiles(v1));
    EXPECT_TRUE(Index().records.at(kAsset).openForEdit);
    EXPECT_EQ(store->DeleteAsset(kAsset).status, StoreStatus::kOpenForEdit);

    std::ofstream(folderA + "/version.txt") << "edited";
    std::filesystem::remove(folderA + "/mesh/one.im");
    auto edited = FolderFiles(folderA);
    ASSERT_TRUE(store->CloseHandle(first).Ok());
    EXPECT_EQ(store->Commit(first).status, StoreStatus::kNotFound);
    ASSERT_TRUE(store->Commit(second).Ok());
    EXPECT_EQ(FolderFiles(Local()), edited);
    EXPECT_FALSE(std::filesystem::exists(folderA));
    EXPECT_FALSE(store->Find(kAsset)->openForEdit);
    EXPECT_EQ(store->Commit(second).status, StoreStatus::kNotFound);
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(Backups()[0], FolderFiles(v1));

    // Revert throws the copy away and leaves the installed folder as it was.
    uint64_t third = 0;
    ASSERT_TRUE(store->OpenForEdit(kAsset, third, folderA).Ok());
    std::ofstream(folderA + "/version.txt") << "discarded";
    ASSERT_TRUE(store->Revert(third).Ok());
    EXPECT_EQ(FolderFiles(Local()), edited);
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{});
    EXPECT_FALSE(Index().records.at(kAsset).openForEdit);
    EXPECT_EQ(store->Revert(third).status, StoreStatus::kNotFound);
}

TEST_F(AssetStoreTest, AnEditOutlivesItsHandlesButAnUnchangedCopyDoesNotStopADelete) {
    auto store = OpenStore();
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    uint64_t a = 0;
    uint64_t b = 0;
    std::string folder;
    ASSERT_TRUE(store->OpenForEdit(kAsset, a, folder).Ok());
    ASSERT_TRUE(store->OpenForEdit(kAsset, b, folder).Ok());
    ASSERT_TRUE(store->CloseHandle(a).Ok());
    ASSERT_TRUE(store->CloseHandle(b).Ok());
    // The user edits after the command that opened the asset has ended.
    EXPECT_TRUE(store->Find(kAsset)->openForEdit);
    EXPECT_TRUE(Index().records.at(kAsset).openForEdit);
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{"kuid 5 6"});

    // While a handle holds it, even an unchanged copy keeps the asset.
    ASSERT_TRUE(store->OpenForEdit(kAsset, a, folder).Ok());
    EXPECT_EQ(store->DeleteAsset(kAsset).status, StoreStatus::kOpenForEdit);
    ASSERT_TRUE(store->CloseHandle(a).Ok());
    // Nobody holds it and nobody changed it: the delete takes the copy with it.
    ASSERT_TRUE(store->DeleteAsset(kAsset).Ok());
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{});

    // A changed copy outlives its last handle and keeps the asset from being deleted.
    ASSERT_TRUE(store->InstallFolder(Source("v2", "two"), installed).Ok());
    ASSERT_TRUE(store->OpenForEdit(kAsset, a, folder).Ok());
    std::ofstream(folder + "/notes.txt") << "work in progress";
    ASSERT_TRUE(store->CloseHandle(a).Ok());
    EXPECT_TRUE(store->Find(kAsset)->openForEdit);
    EXPECT_EQ(store->DeleteAsset(kAsset).status, StoreStatus::kOpenForEdit);
    EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
}

// Handles come from blocks whose end is on disk before the first of them is handed out: a run
// cut off after handing out a block and a half, with nothing else written, leaves the next run
// only numbers it never handed out, and hands them out with no write per handle.
TEST_F(AssetStoreTest, ACutOffRunsHandlesAreNeverHandedOutAgain) {
    {
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    }
    const uint64_t handed = AssetStore::kHandleBlock * 3 / 2;
    testsupport::ChildResult child = testsupport::RunInChild([&] {
        auto store = std::make_unique<AssetStore>(paths_);
        std::string error;
        if (!store->Open(error)) ::_exit(3);
        uint64_t handle = 0;
        std::string folder;
        for (uint64_t i = 0; i < handed; ++i)
            if (!store->OpenToRead(kAsset, handle, folder).Ok()) ::_exit(4);
        std::printf("%llu", static_cast<unsigned long long>(handle));
        std::fflush(stdout);
        ::raise(SIGKILL);
    });
    ASSERT_TRUE(child.KilledBy(SIGKILL)) << child.status;
    const uint64_t last = std::stoull(child.out);
    EXPECT_GE(last, handed);

    auto store = OpenStore();
    uint64_t handle = 0;
    std::string folder;
    ASSERT_TRUE(store->OpenToRead(kAsset, handle, folder).Ok());
    EXPECT_GT(handle, last);
    // Within a block nothing is written: the index holds the block's end, not the handle after.
    const uint64_t mark = Index().counters.nextHandle;
    uint64_t next = 0;
    ASSERT_TRUE(store->OpenToRead(kAsset, next, folder).Ok());
    EXPECT_EQ(next, handle + 1);
    EXPECT_EQ(Index().counters.nextHandle, mark);
    EXPECT_GT(mark, next);
}

// A handle to read changes nothing: no copy is made, no edit begun or ended, and what it reads
// is the asset as it stands, an edit under way included.
TEST_F(AssetStoreTest, AHandleToReadLeavesTheAssetAsItWas) {
    auto store = OpenStore();
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    const std::vector<std::string> none;

    // Two readers at once of an asset nobody edits: its installed folder.
    uint64_t first = 0;
    uint64_t second = 0;
    std::string folder;
    ASSERT_TRUE(store->OpenToRead(kAsset, first, folder).Ok());
    EXPECT_EQ(folder, Local());
    ASSERT_TRUE(store->OpenToRead(kAsset, second, folder).Ok());
    EXPECT_EQ(folder, Local());
    EXPECT_NE(first, second);
    EXPECT_EQ(store->HandleFolder(first), Local());
    EXPECT_EQ(Entries(paths_.Editing()), none);
    EXPECT_FALSE(store->Find(kAsset)->openForEdit);
    // The handle's number is on disk at once, so a restart never hands it out again.
    EXPECT_GT(Index().counters.nextHandle, second);

    // An edit begun while they read is the editor's: the readers keep their folder, and their
    // closing leaves the edit open.
    uint64_t editor = 0;
    std::string copy;
    ASSERT_TRUE(store->OpenForEdit(kAsset, editor, copy).Ok());
    std::ofstream(copy + "/version.txt") << "edited";
    EXPECT_EQ(store->HandleFolder(second), Local());
    ASSERT_TRUE(store->CloseHandle(first).Ok());
    ASSERT_TRUE(store->CloseHandle(second).Ok());
    EXPECT_TRUE(store->Find(kAsset)->openForEdit);

    // A reader of an asset open for edit reads the edit, and can neither commit nor revert it.
    uint64_t reader = 0;
    ASSERT_TRUE(store->OpenToRead(kAsset, reader, folder).Ok());
    EXPECT_EQ(folder, copy);
    for (auto change : {+[](AssetStore&s, uint64_t h) { return s.Commit(h); },
                        +[](AssetStore&s, uint64_t h) { return s.Revert(h); }}) {
        wexd::StoreResult refused = change(*store, reader);
        EXPECT_EQ(refused.status, StoreStatus::kNotOpen);
        EXPECT_NE(refused.message.find("opened to read"), std::string::npos) << refused.message;
    }
    ASSERT_TRUE(store->CloseHandle(reader).Ok());
    EXPECT_TRUE(store->Find(kAsset)->openForEdit);
    EXPECT_EQ(FolderFiles(copy).at("version.txt"), "edited");

    // The edit ends through its own handle; a reader's handle is not ended with it.
    ASSERT_TRUE(store->OpenToRead(kAsset, reader, folder).Ok());
    ASSERT_TRUE(store->Commit(editor).Ok());
    EXPECT_EQ(store->HandleAsset(reader), std::optional<KUID>(kAsset));
    ASSERT_TRUE(store->CloseHandle(reader).Ok());
    EXPECT_FALSE(store->Find(kAsset)->openForEdit);

    // Nothing to read: an asset the store does not hold, an asset whose folder went.
    EXPECT_EQ(store->OpenToRead(KUID(9, 9), reader, folder).status, StoreStatus::kNotFound);
    std::filesystem::remove_all(Local());
    wexd::StoreResult gone = store->OpenToRead(kAsset, reader, folder);
    EXPECT_EQ(gone.status, StoreStatus::kFailed);
    EXPECT_NE(gone.message.find(Local()), std::string::npos) << gone.message;
    EXPECT_EQ(reader, ~uint64_t{0});
    EXPECT_EQ(folder, "");
}

// A file where the editing folder should be: the copy cannot be made, the failure names it and the
// system's reason, and the asset is as it was (and can still be read).
TEST_F(AssetStoreTest, AnEditingCopyThatCannotBeMadeSaysWhereAndWhy) {
    auto store = OpenStore();
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    std::filesystem::remove_all(paths_.Editing());
    std::ofstream(paths_.Editing()) << "not a folder";

    uint64_t handle = 0;
    std::string folder;
    wexd::StoreResult result = store->OpenForEdit(kAsset, handle, folder);
    EXPECT_EQ(result.status, StoreStatus::kFailed);
    for (const std::string& part : {"cannot make the editing copy " + store->EditingFolder(kAsset),
                                    std::string(": ") + std::strerror(ENOTDIR)})
        EXPECT_NE(result.message.find(part), std::string::npos) << result.message;
    EXPECT_EQ(handle, ~uint64_t{0});
    EXPECT_FALSE(store->Find(kAsset)->openForEdit);
    EXPECT_FALSE(Index().records.at(kAsset).openForEdit);
    ASSERT_TRUE(store->OpenToRead(kAsset, handle, folder).Ok());
    EXPECT_EQ(folder, Local());
}

// An opening for an install hands out an empty editing folder, its user's alone, whether or not
// the asset was open for edit; an editing copy it had is moved whole into the day's backups first
// (beside one kept there before), and the answer says so. A commit then installs what the
// install put in the folder.
TEST_F(AssetStoreTest, AnOpeningForAnInstallKeepsTheEditAndStartsAnEmptyFolder) {
    auto store = OpenStore();
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    const std::string day = paths_.Backups() + "/" + wexd::TodaysBackupFolderName();
    const std::string copy = store->EditingFolder(kAsset);
    struct Case {
        const char* name;
        bool edited;  // open for edit first, with an edit of the user's
        std::string keptIn;
    };
    const Case cases[] = {
        {"not open", false, ""},
        {"open with an edit", true, day + "/" + kFolder},
        {"open with an edit again", true, day + "/" + kFolder + " (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> edit;
        if (c.edited) {
            uint64_t user = 0;
            std::string folder;
            ASSERT_TRUE(store->OpenForEdit(kAsset, user, folder).Ok());
            std::ofstream(folder + "/version.txt") << "the user's";
            std::filesystem::create_directories(folder + "/added");
            std::ofstream(folder + "/added/notes.txt") << "the user's own";
            edit = FolderFiles(folder);
        }
        uint64_t handle = 0;
        std::string folder;
        wexd::InstallOpening opening;
        ASSERT_TRUE(store->OpenForInstall(kAsset, handle, folder, opening).Ok());
        EXPECT_NE(handle, ~uint64_t{0});
        EXPECT_EQ(folder, copy);
        EXPECT_EQ(opening.wasOpen, c.edited);
        EXPECT_EQ(opening.keptIn, c.keptIn);
        EXPECT_EQ(opening.notKept, "");
        EXPECT_EQ(Entries(folder), std::vector<std::string>{});
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        if (c.edited) {
            EXPECT_EQ(FolderFiles(c.keptIn), edit);
        }
        EXPECT_TRUE(store->Find(kAsset)->openForEdit);
        EXPECT_TRUE(Index().records.at(kAsset).openForEdit);
        ASSERT_TRUE(store->Revert(handle).Ok());
    }
    // What the install puts in the folder is what its commit installs.
    uint64_t handle = 0;
    std::string folder;
    wexd::InstallOpening opening;
    ASSERT_TRUE(store->OpenForInstall(kAsset, handle, folder, opening).Ok());
    MakeAssetFolder(folder, kAsset, "Asset two", {{"version.txt", "two"}});
    const auto installing = FolderFiles(folder);
    ASSERT_TRUE(store->Commit(handle).Ok());
    EXPECT_EQ(FolderFiles(Local()), installing);
    EXPECT_EQ(store->Find(kAsset)->config.name, "Asset two");
}

// An edit that cannot be kept in the backups (the day's folder a link out of the user's data, or
// the backups folder one) is left as it was, and so is the asset: no handle, the reason naming the
// link, nothing moved out; a commit, which would move the installed folder there, is refused too.
TEST_F(AssetStoreTest, AnEditThatCannotBeKeptIsLeftAsItWas) {
    const std::string day = paths_.Backups() + "/" + wexd::TodaysBackupFolderName();
    const std::string outside = dir_ / "outside";
    for (const std::string& link : {day, paths_.Backups()}) {
        SCOPED_TRACE(link);
        std::filesystem::remove_all(dir_ / "UserData");
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
        uint64_t user = 0;
        std::string copy;
        ASSERT_TRUE(store->OpenForEdit(kAsset, user, copy).Ok());
        std::ofstream(copy + "/version.txt") << "the user's";
        const auto edit = FolderFiles(copy);
        std::filesystem::create_directories(outside);
        std::filesystem::remove_all(paths_.Backups());
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::filesystem::create_directory_symlink(outside, link);

        uint64_t handle = 0;
        std::string folder;
        wexd::InstallOpening opening;
        wexd::StoreResult result = store->OpenForInstall(kAsset, handle, folder, opening);
        EXPECT_EQ(result.status, StoreStatus::kFailed);
        EXPECT_EQ(handle, ~uint64_t{0});
        EXPECT_TRUE(opening.wasOpen);
        EXPECT_EQ(opening.keptIn, "");
        EXPECT_EQ(opening.notKept,
                  link + " is a symbolic link, and the backups are kept only in real folders");
        EXPECT_EQ(result.message, opening.notKept);
        EXPECT_EQ(FolderFiles(copy), edit);
        EXPECT_EQ(Entries(outside), std::vector<std::string>{});
        EXPECT_TRUE(store->Find(kAsset)->openForEdit);
        // Nor does a commit go ahead while the folder it replaces could not be kept: it is
        // refused for the same reason, and then, the backups a real folder again, the user's own
        // handle commits the edit.
        const auto installed1 = FolderFiles(Local());
        wexd::StoreResult commit = store->Commit(user);
        EXPECT_EQ(commit.status, StoreStatus::kFailed);
        EXPECT_EQ(commit.message, opening.notKept);
        EXPECT_EQ(FolderFiles(Local()), installed1);
        EXPECT_EQ(FolderFiles(copy), edit);
        EXPECT_EQ(Entries(outside), std::vector<std::string>{});
        std::filesystem::remove(link);
        ASSERT_TRUE(store->Commit(user).Ok());
        EXPECT_EQ(FolderFiles(Local()), edit);
        EXPECT_EQ(Entries(outside), std::vector<std::string>{});
        store->Close();
    }
}

TEST_F(AssetStoreTest, CommitNeedsAConfigNamingTheAssetAndMarksItModified) {
    auto store = OpenStore();
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    EXPECT_FALSE(store->Find(kAsset)->statusA & wexd::kStatusALocallyModified);
    uint64_t handle = 0;
    std::string folder;
    ASSERT_TRUE(store->OpenForEdit(kAsset, handle, folder).Ok());
    auto before = FolderFiles(Local());

    // The copy's config names another asset, then none can be read: refused, nothing moved.
    MakeAssetFolder(folder, KUID(5, 7), "Someone else");
    wexd::StoreResult refused = store->Commit(handle);
    EXPECT_EQ(refused.status, StoreStatus::kBadAsset);
    EXPECT_NE(refused.message.find("<kuid:5:7>"), std::string::npos) << refused.message;
    std::filesystem::remove(folder + "/config.chump");
    EXPECT_EQ(store->Commit(handle).status, StoreStatus::kBadAsset);
    EXPECT_EQ(FolderFiles(Local()), before);
    EXPECT_TRUE(store->Find(kAsset)->openForEdit);

    MakeAssetFolder(folder, kAsset, "Edited");
    wexd::CommitInfo info;
    ASSERT_TRUE(store->Commit(handle, &info).Ok());
    EXPECT_FALSE(info.firstCommit);
    EXPECT_EQ(store->Find(kAsset)->config.name, "Edited");
    EXPECT_TRUE(store->Find(kAsset)->statusA & wexd::kStatusALocallyModified);
    // A new install brings the asset as it came.
    ASSERT_TRUE(store->InstallFolder(Source("v2", "two"), installed).Ok());
    EXPECT_FALSE(store->Find(kAsset)->statusA & wexd::kStatusALocallyModified);
}

TEST_F(AssetStoreTest, ACreatedAssetIsOnlyAnEditingCopyUntilItsFirstCommit) {
    KUID fresh(7, 70);
    uint64_t handle = 0;
    std::string folder;
    {
        auto store = OpenStore();
        ASSERT_TRUE(store->CreateAsset(fresh, "Fresh", handle, folder).Ok());
        EXPECT_EQ(folder, paths_.Editing() + "/kuid 7 70");
        EXPECT_EQ(store->Find(fresh)->config.name, "Fresh");
        EXPECT_EQ(store->CreateAsset(fresh, "Again", handle, folder).status, StoreStatus::kExists);
        EXPECT_EQ(store->DeleteAsset(fresh).status, StoreStatus::kOpenForEdit);
    }
    // A restart keeps it, open for edit and not installed.
    auto store = OpenStore();
    ASSERT_TRUE(store->Find(fresh));
    EXPECT_TRUE(store->Find(fresh)->openForEdit);
    EXPECT_FALSE(std::filesystem::exists(Local("kuid 7 70")));
    ASSERT_TRUE(store->OpenForEdit(fresh, handle, folder).Ok());
    // Its config is the text form, which its author edits.
    EXPECT_TRUE(std::filesystem::exists(folder + "/config.txt"));
    std::ofstream(folder + "/extra.txt") << "made while new";
    wexd::CommitInfo info;
    ASSERT_TRUE(store->Commit(handle, &info).Ok());
    EXPECT_TRUE(info.firstCommit);
    EXPECT_EQ(FolderFiles(Local("kuid 7 70")).count("extra.txt"), 1u);
    EXPECT_EQ(Backups().size(), 0u);

    // Reverting a new asset that was never committed leaves nothing of it.
    KUID other(7, 71);
    ASSERT_TRUE(store->CreateAsset(other, "Other", handle, folder).Ok());
    ASSERT_TRUE(store->Revert(handle).Ok());
    EXPECT_FALSE(store->Find(other));
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{});
    EXPECT_EQ(Index().records.count(other), 0u);
}

TEST_F(AssetStoreTest, DeleteMovesTheFolderToTheBackups) {
    auto store = OpenStore();
    std::string v1 = Source("v1", "one");
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(v1, installed).Ok());
    ASSERT_TRUE(store->DeleteAsset(kAsset).Ok());
    EXPECT_FALSE(std::filesystem::exists(Local()));
    EXPECT_FALSE(store->Find(kAsset));
    EXPECT_EQ(Index().records.count(kAsset), 0u);
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(Backups()[0], FolderFiles(v1));
    EXPECT_EQ(store->DeleteAsset(kAsset).status, StoreStatus::kNotFound);
}

// A delete whose backups cannot take the folder (the day's folder a link out of the user's data)
// leaves the asset installed and says why.
TEST_F(AssetStoreTest, ADeleteTheBackupsCannotTakeIsRefusedWithItsReason) {
    auto store = OpenStore();
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    const auto before = FolderFiles(Local());
    const std::string day = paths_.Backups() + "/" + wexd::TodaysBackupFolderName();
    const std::string outside = dir_ / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::remove_all(paths_.Backups());
    std::filesystem::create_directories(paths_.Backups());
    std::filesystem::create_directory_symlink(outside, day);

    wexd::StoreResult result = store->DeleteAsset(kAsset);
    EXPECT_EQ(result.status, StoreStatus::kFailed);
    EXPECT_EQ(result.message, "cannot move " + Local() + " to the backups: " + day +
                                  " is a symbolic link, and the backups are kept only in real "
                                  "folders");
    EXPECT_EQ(FolderFiles(Local()), before);
    EXPECT_TRUE(store->Find(kAsset));
    EXPECT_EQ(Entries(outside), std::vector<std::string>{});
}

TEST_F(AssetStoreTest, DaemonOnlyDataAndCountersSurviveARestart) {
    std::string v1 = Source("v1", "one");
    uint64_t handle = 0;
    KUID generated;
    {
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(v1, installed).Ok());
        // A batched change waits; a plain one is written by Flush; both by Close.
        ASSERT_TRUE(store->SetFavorite(kAsset, true, true).Ok());
        EXPECT_TRUE(store->BatchDue());
        EXPECT_FALSE(Index().records.at(kAsset).favorite);
        store->FlushBatched(true);
        EXPECT_TRUE(Index().records.at(kAsset).favorite);
        ASSERT_TRUE(store->SetKeywords(kAsset, "red brick", false).Ok());
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(Index().records.at(kAsset).keywords, "red brick");
        EXPECT_EQ(store->SetFavorite(KUID(9, 9), true, false).status, StoreStatus::kNotFound);
        std::string folder;
        ASSERT_TRUE(store->OpenForEdit(kAsset, handle, folder).Ok());
        std::ofstream(folder + "/version.txt") << "being edited";
        // Content id 6 of user 5 is installed, so the counter passes over it.
        for (int i = 0; i < 6; ++i)
            generated = store->GenerateKUID(5);
        EXPECT_EQ(generated, KUID(5, 7));
        store->Close();
    }
    auto store = OpenStore();
    wexd::AssetRecord record = *store->Find(kAsset);
    EXPECT_TRUE(record.favorite);
    EXPECT_EQ(record.keywords, "red brick");
    EXPECT_TRUE(record.openForEdit);
    EXPECT_EQ(store->GenerateKUID(5), KUID(5, 8));
    // Handles of an earlier run are gone; numbers are not handed out twice.
    EXPECT_FALSE(store->HandleAsset(handle));
    uint64_t next = 0;
    std::string folder;
    ASSERT_TRUE(store->OpenForEdit(kAsset, next, folder).Ok());
    EXPECT_GT(next, handle);
}

// A KUID is handed out only once the counter past it is on disk: one handed out while the index
// could not be written (a full disk, stood in for by a file-size limit) would be handed out
// again by the next start, to a second asset.
TEST_F(AssetStoreTest, AKUIDLeavesOnlyOnceItsCounterIsStored) {
    std::vector<KUID> handedOut;
    {
        auto store = OpenStore();
        handedOut.push_back(store->GenerateKUID(5));
        testsupport::FileSizeLimit limit(0);
        ASSERT_TRUE(limit.Set());
        std::string why;
        const KUID refused = store->GenerateKUID(5, &why);
        if (!refused.IsNull()) handedOut.push_back(refused);
        EXPECT_TRUE(refused.IsNull()) << refused.ToString().c_str();
        EXPECT_NE(why.find("the index " + paths_.Database() + " cannot be written: "),
                  std::string::npos)
            << why;
        EXPECT_GT(why.size(), why.find(" cannot be written: ") + 20) << why;
        // Stopped before room comes back.
        store->Close();
    }
    auto store = OpenStore();
    handedOut.push_back(store->GenerateKUID(5));
    EXPECT_EQ(handedOut.front(), KUID(5, 1));
    EXPECT_EQ(handedOut.back(), KUID(5, 2));
    std::sort(handedOut.begin(), handedOut.end());
    EXPECT_EQ(std::adjacent_find(handedOut.begin(), handedOut.end()), handedOut.end())
        << "a KUID was handed out twice";
}

TEST_F(AssetStoreTest, StartUpAdoptsDropsAndCleans) {
    KUID kept(1, 1);
    KUID gone(2, 2);
    KUID stray(3, 3);
    {
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(Source("kept", "k", kept), installed).Ok());
        ASSERT_TRUE(store->InstallFolder(Source("gone", "g", gone), installed).Ok());
        store->Close();
    }
    // Behind the daemon's back: one folder vanishes, one appears, half-made temporaries and an
    // editing copy are left, and a file that is no asset sits in local/.
    std::filesystem::remove_all(Local("kuid 2 2"));
    MakeAssetFolder(Local("kuid 3 3"), stray, "Stray");
    std::filesystem::create_directories(paths_.Local() + "/.wexstage/77-1-1/mesh");
    std::filesystem::create_directories(paths_.Editing() + "/.wextmp-9-1");
    std::filesystem::copy(Local("kuid 1 1"), paths_.Editing() + "/kuid 1 1",
                          std::filesystem::copy_options::recursive);
    std::ofstream(paths_.Editing() + "/kuid 1 1/version.txt") << "edited";
    std::ofstream(Local("readme.txt")) << "not an asset";

    auto store = OpenStore();
    const wexd::ReconcileReport& report = store->Report();
    EXPECT_EQ(report.adopted, 1u);
    EXPECT_EQ(report.dropped, 1u);
    EXPECT_EQ(report.removed, 2u);
    EXPECT_EQ(store->List(), (std::vector<KUID>{kept, stray}));
    EXPECT_EQ(store->Find(stray)->config.name, "Stray");
    EXPECT_TRUE(store->Find(kept)->openForEdit);
    EXPECT_EQ(Entries(paths_.Local() + "/.wexstage"), std::vector<std::string>{});
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{"kuid 1 1"});
    EXPECT_TRUE(std::filesystem::exists(Local("readme.txt")));
    EXPECT_EQ(Index().records.size(), 2u);

    // The editing copy vanishing closes the asset at the next start; a copy found beside an
    // installed folder opens it (the user may be editing it across a restart).
    store.reset();
    std::filesystem::remove_all(paths_.Editing() + "/kuid 1 1");
    std::filesystem::copy(Local("kuid 3 3"), paths_.Editing() + "/kuid 3 3",
                          std::filesystem::copy_options::recursive);
    store = OpenStore();
    EXPECT_FALSE(store->Find(kept)->openForEdit);
    EXPECT_TRUE(store->Find(stray)->openForEdit);
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{"kuid 3 3"});
    EXPECT_EQ(store->Report().adopted + store->Report().dropped, 0u);
}

// A store answers questions about single assets while it is still reconciling: each asset's
// folder, and the folders of every version of what it needs, are looked at before its record
// is used; what the answers learnt is written with the next write and kept when the rest of
// the index is read afterwards.
TEST_F(AssetStoreTest, QuestionsWhileReconcilingSeeTheFoldersAsTheyAreNow) {
    const KUID gone(2, 2), changed(3, 3), added(4, 4), user(5, 5), needed(6, 6, 1), kept(7, 7);
    {
        auto store = OpenStore();
        KUID installed;
        for (const KUID& kuid : {gone, changed, kept})
            ASSERT_TRUE(store->InstallFolder(Source(Text(kuid), "old", kuid), installed).Ok());
        const std::string folder = dir_ / "src/user";
        MakeAssetFolder(folder, user, "User");
        std::ofstream(folder + "/config.txt")
            << "kuid <kuid:5:5>\nusername \"User\"\nkuid-table\n{\n  0 <kuid2:6:6:1>\n}\n";
        ASSERT_TRUE(store->InstallFolder(folder, installed).Ok());
        EXPECT_TRUE(StatusOf(*store, user) & kWEXStatusMissingDependencies);
    }
    // Behind the daemon's back: a folder goes, one changes its config, two appear (one of them
    // the version the user needs).
    std::filesystem::remove_all(Local("kuid 2 2"));
    MakeAssetFolder(Local("kuid 3 3"), changed, "Changed");
    struct timespec later[2] = {{std::time(nullptr) + 100, 0}, {std::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Local("kuid 3 3") + "/config.chump").c_str(), later, 0), 0);
    MakeAssetFolder(Local("kuid 4 4"), added, "Added");
    MakeAssetFolder(Local("kuid2 6 6 1"), needed, "Needed");

    // The store's own thread waits until the questions are asked.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    AssetStore::SetReconcileGateForTests([released] { released.wait(); });
    auto store = OpenStore();
    EXPECT_FALSE(store->Reconciled());
    EXPECT_FALSE(store->Find(gone));
    EXPECT_EQ(store->ContentFolder(gone), "");
    ASSERT_TRUE(store->Find(changed));
    EXPECT_EQ(store->Find(changed)->config.name, "Changed");
    ASSERT_TRUE(store->Find(added));
    EXPECT_EQ(store->Find(added)->config.name, "Added");
    EXPECT_EQ(store->ContentFolder(added), Local("kuid 4 4"));
    EXPECT_FALSE(StatusOf(*store, user) & kWEXStatusMissingDependencies);
    EXPECT_FALSE(store->Reconciled());

    // The rest of the index is read now, while what the answers learnt is not yet written:
    // the records read must not undo it.
    release.set_value();
    store->WaitUntilReconciled();
    AssetStore::SetReconcileGateForTests(nullptr);
    EXPECT_EQ(store->List(), (std::vector<KUID>{changed, added, user, needed, kept}));
    EXPECT_EQ(store->Find(changed)->config.name, "Changed");
    EXPECT_EQ(store->Report().adopted, 2u);
    EXPECT_EQ(store->Report().dropped, 1u);
    EXPECT_EQ(store->Report().refreshed, 1u);
    EXPECT_EQ(Index().records.size(), 5u);
    EXPECT_EQ(Index().records.at(changed).config.name, "Changed");
}

// What an answer learnt while the store reconciles is written with the next write of the index.
TEST_F(AssetStoreTest, WhatAQuestionLearntWhileReconcilingIsWritten) {
    {
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    }
    std::filesystem::remove_all(Local());
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Added");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    AssetStore::SetReconcileGateForTests([released] { released.wait(); });
    auto store = OpenStore();
    EXPECT_FALSE(store->Find(kAsset));
    EXPECT_TRUE(store->Find(KUID(4, 4)));
    ASSERT_TRUE(store->Flush());
    wexd::IndexContents written = Index();
    EXPECT_EQ(written.records.count(kAsset), 0u);
    EXPECT_EQ(written.records.at(KUID(4, 4)).config.name, "Added");
    release.set_value();
    store->WaitUntilReconciled();
    AssetStore::SetReconcileGateForTests(nullptr);
    EXPECT_EQ(store->List(), std::vector<KUID>{KUID(4, 4)});
}

// A change asked for while the store reconciles waits for it, then finds every folder known.
TEST_F(AssetStoreTest, AChangeWaitsUntilTheStoreIsReconciled) {
    {
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    }
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Added");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    AssetStore::SetReconcileGateForTests([released] { released.wait(); });
    auto store = OpenStore();
    std::future<StoreStatus> deleted =
        std::async(std::launch::async, [&] { return store->DeleteAsset(KUID(4, 4)).status; });
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(deleted.get(), StoreStatus::kOk);
    AssetStore::SetReconcileGateForTests(nullptr);
    EXPECT_TRUE(store->Reconciled());
    EXPECT_EQ(store->List(), std::vector<KUID>{kAsset});
}

TEST_F(AssetStoreTest, StartUpRemovesTheTemporaryFilesACutOffRunLeft) {
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Four");
    std::filesystem::create_directories(paths_.Settings());
    auto make = [](const std::string& path, bool old) {
        std::ofstream(path) << "";
        if (old)
            std::filesystem::last_write_time(
                path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
    };
    // Removed: old twins in the data root, any twin in settings/.
    make(paths_.root + "/temp-abcdefgh1.tmp", true);
    make(paths_.Settings() + "/temp-abcdefgh2.tmp", false);
    // Kept: a fresh one in the data root (a client's probe may be in use), names of another
    // form, a folder of that name, and anything inside an asset.
    const std::vector<std::string> kept = {
        paths_.root + "/temp-abcdefgh3.tmp", paths_.root + "/temp-mine.tmp",
        paths_.Settings() + "/internet.txt", paths_.root + "/notes.tmp",
        Local("kuid 4 4") + "/temp-abcdefgh4.tmp"};
    make(kept[0], false);
    for (size_t i = 1; i < kept.size(); ++i)
        make(kept[i], true);
    std::filesystem::create_directories(paths_.root + "/temp-abcdefgh5.tmp");

    auto store = OpenStore();
    EXPECT_EQ(store->Report().removed, 2u);
    EXPECT_FALSE(std::filesystem::exists(paths_.root + "/temp-abcdefgh1.tmp"));
    EXPECT_FALSE(std::filesystem::exists(paths_.Settings() + "/temp-abcdefgh2.tmp"));
    for (const std::string& path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_directory(paths_.root + "/temp-abcdefgh5.tmp"));
}

// Requests are served once the store is open, while it still reconciles: a settings group
// written then writes its twin in settings/, where any twin counts as stale. Those are removed
// before the store is open, never by the reconciling that goes on beside the requests (which took
// the twin of a group written at once, and the write failed).
TEST_F(AssetStoreTest, SettingsTwinsAreGoneBeforeTheStoreServesAndNeverAfter) {
    {
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(Source("v1", "one"), installed).Ok());
    }
    std::filesystem::create_directories(paths_.Settings());
    const std::string left = paths_.Settings() + "/temp-abcdefgh1.tmp";
    std::ofstream(left) << "left by a cut-off run";
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::string written = paths_.Settings() + "/temp-abcdefgh2.tmp";
    AssetStore::SetReconcileGateForTests([released] { released.wait(); });
    auto store = OpenStore();
    EXPECT_FALSE(store->Reconciled());
    EXPECT_FALSE(std::filesystem::exists(left)) << "left for the reconciling";
    // A group's twin being written as the reconciling goes on.
    std::ofstream(written) << "a group being written";
    release.set_value();
    store->WaitUntilReconciled();
    AssetStore::SetReconcileGateForTests(nullptr);
    EXPECT_TRUE(std::filesystem::exists(written)) << "a twin in use was taken";
}

// Stale twins go wherever twins are written below the data root, and only there: what merely
// looks like one inside an installed or backed-up asset, a link or a folder of that name, a
// name of another form, and a fresh twin a client or the host may still be writing are kept.
TEST_F(AssetStoreTest, StaleTwinsGoWhereverTwinsAreWritten) {
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Four");
    const std::string copy = paths_.Editing() + "/kuid 3 3";
    MakeAssetFolder(copy, KUID(3, 3), "Three");
    const std::string backedUp = paths_.Backups() + "/24-01-02/kuid 2 2";
    MakeAssetFolder(backedUp, KUID(2, 2), "Two");
    const std::string cache = paths_.root + "/cache";
    struct Planted {
        std::string path;
        bool old;
        bool removed;
    };
    const Planted planted[] = {
        {paths_.Settings() + "/temp-abcdefgh1.tmp", false, true},
        {paths_.root + "/temp-abcdefgh2.tmp", true, true},
        {paths_.Local() + "/temp-abcdefgh3.tmp", true, true},
        {paths_.Backups() + "/temp-abcdefgh4.tmp", true, true},
        {paths_.root + "/original/temp-abcdefgh5.tmp", true, true},
        {paths_.Editing() + "/temp-abcdefgh6.tmp", true, true},
        {copy + "/temp-abcdefgh7.tmp", true, true},
        {copy + "/art/deep/temp-abcdefgh8.tmp", true, true},
        {cache + "/temp-abcdefgh9.tmp", true, true},
        {cache + "/libraries/<kuid:3:3>/temp-abcdefgh10.tmp", true, true},
        {cache + "/vendrix/temp-abcdefgh11.tmp", true, true},
        {paths_.ListingOutput() + "/temp-abcdefgh21.tmp", true, true},
        {paths_.ListingOutput() + "/VDX/track/temp-abcdefgh22.tmp", true, true},
        // Kept.
        {cache + "/temp-abcdefgh12.tmp", false, false},
        {copy + "/temp-abcdefgh13.tmp", false, false},
        {paths_.Local() + "/temp-abcdefgh14.tmp", false, false},
        {Local("kuid 4 4") + "/temp-abcdefgh15.tmp", true, false},
        {Local("kuid 4 4") + "/mesh/temp-abcdefgh16.tmp", true, false},
        {backedUp + "/temp-abcdefgh17.tmp", true, false},
        {cache + "/temp-mine.tmp", true, false},
        {copy + "/temp-abcdefgh18.tmp.txt", true, false},
        {paths_.Editing() + "/notes.tmp", true, false},
    };
    for (const Planted& p : planted) {
        std::filesystem::create_directories(std::filesystem::path(p.path).parent_path());
        std::ofstream(p.path) << "twin";
        if (p.old)
            std::filesystem::last_write_time(
                p.path, std::filesystem::last_write_time(p.path) - std::chrono::hours(1));
    }
    // A link and a folder of the twin form, as old as the stale twins.
    const std::string link = cache + "/temp-abcdefgh19.tmp";
    std::filesystem::create_symlink(Local("kuid 4 4") + "/config.chump", link);
    const std::string folder = copy + "/temp-abcdefgh20.tmp";
    std::filesystem::create_directories(folder);
    const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    for (const std::string& entry : {link, folder})
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0) << entry;

    auto store = OpenStore();
    size_t removed = 0;
    for (const Planted& p : planted) {
        EXPECT_EQ(std::filesystem::exists(p.path), !p.removed) << p.path;
        removed += p.removed;
    }
    EXPECT_EQ(store->Report().removed, removed);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_regular_file(Local("kuid 4 4") + "/config.chump"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Mode bits (with the kind of entry) of every entry below a folder, by relative path, the
// folder itself as ".".
std::map<std::string, std::filesystem::perms> ModesBelow(const std::string& folder) {
    std::map<std::string, std::filesystem::perms> out;
    out["."] = std::filesystem::symlink_status(folder).permissions();
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_symlink()) continue;
        out[std::filesystem::relative(e.path(), folder).string()] =
            std::filesystem::symlink_status(e.path()).permissions();
    }
    return out;
}

// Every folder 0700 and every file 0600; failures name the entry.
void ExpectPrivate(const std::string& root) {
    namespace fs = std::filesystem;
    for (const auto& [path, perms] : ModesBelow(root)) {
        const bool folder = fs::is_directory(fs::symlink_status(root + "/" + path));
        EXPECT_EQ(perms,
                  folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)
            << path << " is " << std::oct << static_cast<unsigned>(perms);
    }
}

// The asset files, unsaved edits, backups and index the store makes are the user's alone,
// whatever the umask of the process.
TEST_F(AssetStoreTest, WhatTheStoreMakesIsTheUsersAloneWhateverTheUmask) {
    for (mode_t mask : {mode_t{022}, mode_t{0}}) {
        const mode_t previous = ::umask(mask);
        wexd::DataPaths paths;
        paths.root = dir_ / ("UserData-" + std::to_string(mask));
        std::string v1 = Source("one-" + std::to_string(mask), "one");
        std::string v2 = Source("two-" + std::to_string(mask), "two");
        {
            AssetStore store(paths);
            std::string error;
            ASSERT_TRUE(store.Open(error)) << error;
            KUID installed;
            ASSERT_TRUE(store.InstallFolder(v1, installed).Ok());
            ASSERT_TRUE(store.InstallFolder(v2, installed).Ok());  // v1 to the backups
            uint64_t handle = 0;
            std::string editing;
            ASSERT_TRUE(store.OpenForEdit(kAsset, handle, editing).Ok());
            ASSERT_TRUE(store.CreateAsset(KUID(5, 7), "New", handle, editing).Ok());
            store.Close();
        }
        // A reinstall cut off once its change record is written leaves the record and the
        // staged copy behind.
        testsupport::ChildResult child = InstallCutOff(paths, v1, "change.intent");
        ASSERT_TRUE(child.KilledBy(SIGKILL)) << child.out;
        ::umask(previous);
        const std::map<std::string, std::filesystem::perms> modes = ModesBelow(paths.root);
        size_t intents = 0;
        for (const auto& [path, perms] : modes)
            intents += path.starts_with("local/.wexstage/") && path.ends_with(".intent");
        EXPECT_EQ(intents, 1u);
        for (const std::string& made :
             {std::string("assets.wbi"), std::string("local/kuid 5 6/version.txt"),
              std::string("local/kuid 5 6/mesh"), std::string("local/kuid 5 6/mesh/two.im"),
              "backups/" + wexd::TodaysBackupFolderName() + "/kuid 5 6/mesh/one.im",
              std::string("editing/kuid 5 6/version.txt"), std::string("editing/kuid 5 7"),
              std::string("editing/kuid 5 7/config.txt")})
            EXPECT_TRUE(modes.count(made)) << made << " was not made";
        ExpectPrivate(paths.root);
    }
}

// Files and folders the user added to an editing copy (made under umask 000, so 0666 and 0777)
// are the user's alone once committed, whichever way the commit puts the copy in place, and so is
// an install of a source folder left open; links are left out, never followed.
TEST_F(AssetStoreTest, ACommitAndAnInstallMakeWhatTheUserMadeTheUsersAlone) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool created;              // a new asset (only an editing copy) rather than one installed
        bool asArchived;           // the commit is of the asset as an archive brought it
        bool exchangeUnsupported;  // the installed folder is moved aside, then the copy in
    };
    const Case cases[] = {
        {"over the installed folder, exchanged", false, false, false},
        {"over the installed folder, moved aside", false, false, true},
        {"over the installed folder, as archived", false, true, false},
        {"a new asset's first commit", true, false, false},
        {"a new asset's first commit as archived, in one rename", true, true, false},
    };
    const mode_t previous = ::umask(0);
    // What a link inside the copy leads to is nobody's business of the commit.
    const std::string outside = dir_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/file.txt") << "outside";
    fs::permissions(outside + "/file.txt", fs::perms(0666));
    // A source folder as open as the user left it: installing copies it into private modes.
    const std::string open = Source("open", "one");
    fs::create_directories(open + "/wide/open");
    std::ofstream(open + "/wide/open/file.txt") << "wide";
    for (const auto& e : fs::recursive_directory_iterator(open))
        fs::permissions(e.path(), fs::perms(e.is_directory() ? 0777 : 0666));
    fs::permissions(open, fs::perms(0777));
    int version = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KUID kuid(5, 10 + version++);
        const std::string installed = Local(wexd::AssetFolderName(kuid));
        const std::string source = open + "-" + std::to_string(kuid.contentId);
        auto store = OpenStore();
        uint64_t handle = 0;
        std::string copy;
        if (c.created) {
            ASSERT_TRUE(store->CreateAsset(kuid, "New", handle, copy).Ok());
        } else {
            MakeAssetFolder(source, kuid, "Open");
            KUID got;
            ASSERT_TRUE(store->InstallFolder(source, got).Ok());
            ASSERT_TRUE(store->OpenForEdit(kuid, handle, copy).Ok());
        }
        std::ofstream(copy + "/added.txt") << "added";
        fs::create_directories(copy + "/sub/deeper");
        std::ofstream(copy + "/sub/deeper/added.im") << "deep";
        fs::create_symlink(outside + "/file.txt", copy + "/sub/link.txt");
        fs::create_directory_symlink(outside, copy + "/sub/folder-link");
        fs::permissions(copy, fs::perms(0777));
        ASSERT_EQ(fs::status(copy + "/added.txt").permissions(), fs::perms(0666));
        ASSERT_EQ(fs::status(copy + "/sub/deeper").permissions(), fs::perms(0777));

        wexd::SetExchangeUnsupported(c.exchangeUnsupported);
        wexd::CommitInfo info;
        info.asArchived = c.asArchived;
        const wexd::StoreResult result = store->Commit(handle, &info);
        wexd::SetExchangeUnsupported(false);
        ASSERT_TRUE(result.Ok()) << result.message;
        ASSERT_TRUE(fs::is_regular_file(installed + "/sub/deeper/added.im"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(installed + "/sub/link.txt")));
        EXPECT_EQ(info.warnings.size(), 2u);
        ExpectPrivate(installed);
        // A restart keeps them so, and finds nothing to close.
        store.reset();
        OpenStore();
        ExpectPrivate(installed);
    }
    KUID got;
    ASSERT_TRUE(OpenStore()->InstallFolder(open, got).Ok());
    ::umask(previous);
    ASSERT_TRUE(fs::is_regular_file(Local() + "/wide/open/file.txt"));
    ExpectPrivate(Local());
    ExpectPrivate(paths_.root);
    EXPECT_EQ(ModesBelow(outside), (std::map<std::string, fs::perms>{
                                       {".", fs::perms(0777)}, {"file.txt", fs::perms(0666)}}));
}

// A commit makes the copy private before any of it is put in place: a copy that is a link is
// not committed, and nothing changes.
TEST_F(AssetStoreTest, ACopyThatIsALinkIsNotCommitted) {
    namespace fs = std::filesystem;
    uint64_t handle = 0;
    std::string copy;
    auto store = OpenInstalledForEdit(handle, copy);
    // The copy swapped for a link to a folder of the same files.
    const std::string elsewhere = dir_ / "elsewhere";
    fs::rename(copy, elsewhere);
    fs::create_directory_symlink(elsewhere, copy);
    wexd::StoreResult result = store->Commit(handle);
    EXPECT_EQ(result.status, StoreStatus::kFailed);
    EXPECT_NE(result.message.find(copy + " is a symbolic link"), std::string::npos)
        << result.message;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(Local())));
    EXPECT_TRUE(fs::is_symlink(copy));
}

// A file hard-linked into an editing copy from outside shares its inode with the file outside:
// made private in place and renamed into the store, it would close the outside file to others
// and put it in the installed asset, where writes to it outside would change the asset with no
// commit. A commit gives the store a copy of its own; the outside file keeps its inode, mode and
// bytes, and what is written to it later reaches only it.
TEST_F(AssetStoreTest, AHardLinkedFileInAnEditingCopyIsCommittedAsACopyOfItsOwn) {
    namespace fs = std::filesystem;
    uint64_t handle = 0;
    std::string copy;
    auto store = OpenInstalledForEdit(handle, copy);
    const std::string notes = dir_ / "notes.txt";
    std::ofstream(notes) << "notes";
    fs::permissions(notes, fs::perms(0644));
    struct stat outside {};
    ASSERT_EQ(::stat(notes.c_str(), &outside), 0);
    fs::create_directories(copy + "/sub");
    ASSERT_EQ(::link(notes.c_str(), (copy + "/hard.txt").c_str()), 0);
    ASSERT_EQ(::link(notes.c_str(), (copy + "/sub/hard.txt").c_str()), 0);

    const wexd::StoreResult result = store->Commit(handle);
    ASSERT_TRUE(result.Ok()) << result.message;
    struct stat after {};
    ASSERT_EQ(::stat(notes.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, outside.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(after.st_nlink, 1u);
    for (const std::string& name : {std::string("hard.txt"), std::string("sub/hard.txt")}) {
        SCOPED_TRACE(name);
        struct stat installed {};
        ASSERT_EQ(::stat((Local() + "/" + name).c_str(), &installed), 0);
        EXPECT_NE(installed.st_ino, outside.st_ino);
        EXPECT_EQ(installed.st_mode & 07777, 0600u);
        EXPECT_EQ(installed.st_nlink, 1u);
    }
    std::ofstream(notes, std::ios::app) << " written later";
    EXPECT_EQ(FolderFiles(Local())["hard.txt"], "notes");
    EXPECT_EQ(FolderFiles(Local())["sub/hard.txt"], "notes");
}

// No walk of the store changes the mode of a file with other links: one planted in local/ or in
// the backups keeps its mode at the start's walk, which says so in the daemon's log; the root
// is closed all the same, and the file is no reason to walk again.
TEST_F(AssetStoreTest, TheStartsWalkLeavesAFileWithOtherLinksAsItIs) {
    namespace fs = std::filesystem;
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Four");
    MakeAssetFolder(paths_.Backups() + "/24-01-02/kuid 4 4", KUID(4, 4), "Four");
    std::ofstream(paths_.root + "/open.txt") << "open";
    fs::permissions(paths_.root + "/open.txt", fs::perms(0644));
    const std::string outside = dir_ / "outside.txt";
    std::ofstream(outside) << "outside";
    fs::permissions(outside, fs::perms(0644));
    const std::vector<std::string> planted = {Local("kuid 4 4") + "/planted.txt",
                                              paths_.Backups() + "/24-01-02/kuid 4 4/planted.txt",
                                              paths_.root + "/planted.txt"};
    for (const std::string& path : planted)
        ASSERT_EQ(::link(outside.c_str(), path.c_str()), 0) << path;
    fs::permissions(paths_.root, fs::perms(0755));

    {
        testsupport::LogLines log;
        OpenStore();
        EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
        EXPECT_EQ(fs::status(paths_.root).permissions(), fs::perms(0700));
        EXPECT_EQ(fs::status(paths_.root + "/open.txt").permissions(), fs::perms(0600));
        for (const std::string& path : planted) {
            const std::string line = "left the mode of " + path +
                                     " as it is: the file has 4 links, and the others are not "
                                     "the store's to change";
            EXPECT_NE(std::find_if(
                          log.lines.begin(), log.lines.end(),
                          [&](const std::string& l) { return l.find(line) != std::string::npos; }),
                      log.lines.end())
                << line;
        }
    }
    // The tree is private but for the files it may not change: the next start walks nothing.
    testsupport::LogLines log;
    OpenStore();
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.find("left the mode of"), std::string::npos) << line;
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
}

// Links (to "/" and to "../..") and a fifo in an editing copy are left out of what a commit
// installs, as an install leaves them out of its copy, each named in a warning; nothing they
// lead to is touched.
TEST_F(AssetStoreTest, LinksAndSpecialFilesAreLeftOutOfACommitWithAWarningEach) {
    namespace fs = std::filesystem;
    uint64_t handle = 0;
    std::string copy;
    auto store = OpenInstalledForEdit(handle, copy);
    fs::create_directory_symlink("/", copy + "/root");
    fs::create_directory_symlink("../..", copy + "/mesh/up");
    ASSERT_EQ(::mkfifo((copy + "/mesh/pipe").c_str(), 0644), 0);
    std::ofstream(copy + "/added.txt") << "added";

    wexd::CommitInfo info;
    const wexd::StoreResult result = store->Commit(handle, &info);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(info.warnings,
              (std::vector<std::string>{"The entry " + copy +
                                            "/mesh/pipe was left out: only files and folders are "
                                            "installed.",
                                        "The symbolic link " + copy +
                                            "/mesh/up was left out: only files and folders "
                                            "are installed.",
                                        "The symbolic link " + copy +
                                            "/root was left out: only files and folders are "
                                            "installed."}));
    std::map<std::string, std::string> expected = FolderFiles(Source("v1", "one"));
    expected["added.txt"] = "added";
    EXPECT_EQ(FolderFiles(Local()), expected);
    for (const char* name : {"/root", "/mesh/up", "/mesh/pipe"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(Local() + name))) << name;
    EXPECT_TRUE(fs::is_directory(dir_.path()));
}

// A folder tree far deeper than 128 levels is committed, reverted and opened for edit like any
// other; at the start, a temporary folder of such a tree is removed and the tree made private
// whole, the data root closed, so that the next start does not walk it again.
TEST_F(AssetStoreTest, AFolderTreeOfAnyDepthIsCommittedRevertedAndRemoved) {
    namespace fs = std::filesystem;
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "/d";
    uint64_t handle = 0;
    std::string copy;
    auto store = OpenInstalledForEdit(handle, copy);
    fs::create_directories(copy + nested);
    std::ofstream(copy + nested + "/bottom.txt") << "bottom";
    fs::permissions(copy + nested + "/bottom.txt", fs::perms(0666));
    wexd::StoreResult result = store->Commit(handle);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(FolderFiles(Local())["d" + nested.substr(2) + "/bottom.txt"], "bottom");
    EXPECT_EQ(fs::status(Local() + nested + "/bottom.txt").permissions(), fs::perms(0600));

    // Its editing copy is made whole, and an unchanged one is the installed folder.
    ASSERT_TRUE(store->OpenForEdit(kAsset, handle, copy).Ok());
    EXPECT_EQ(FolderFiles(copy), FolderFiles(Local()));
    ASSERT_TRUE(store->Commit(handle).Ok());
    EXPECT_FALSE(store->Find(kAsset)->openForEdit);
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{});

    // Reverted, the copy is gone whole: nothing is left in editing/.
    ASSERT_TRUE(store->OpenForEdit(kAsset, handle, copy).Ok());
    std::ofstream(copy + nested + "/bottom.txt") << " changed";
    result = store->Revert(handle);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{});
    store.reset();

    // A revert cut off after its copy was moved aside, under an older tree's modes.
    const std::string cutOff = paths_.Editing() + "/.wextmp-1-1";
    fs::create_directories(cutOff + nested);
    std::ofstream(cutOff + nested + "/bottom.txt") << "bottom";
    fs::permissions(Local() + nested + "/bottom.txt", fs::perms(0644));
    fs::permissions(paths_.root, fs::perms(0755));
    testsupport::LogLines log;
    store = OpenStore();
    EXPECT_FALSE(fs::exists(cutOff));
    EXPECT_EQ(store->Report().removed, 1u);
    EXPECT_NE(std::find_if(log.lines.begin(), log.lines.end(),
                           [](const std::string& l) {
                               return l.find("removed the temporary folder editing/.wextmp-1-1") !=
                                      std::string::npos;
                           }),
              log.lines.end());
    EXPECT_EQ(fs::status(paths_.root).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(Local() + nested + "/bottom.txt").permissions(), fs::perms(0600));
}

// What the store cannot change (entries another user owns in an editing copy) is named with the
// system's reason, and nothing it could not do is reported done: a commit that cannot make the
// copy its user's alone is refused, and a revert that cannot remove the copy whole fails and
// leaves what is left of it open for edit where the user left it.
TEST_F(AssetStoreTest, WhatTheStoreCannotChangeIsNamedWithItsReason) {
    namespace fs = std::filesystem;
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    fs::permissions(dir_.path(), fs::perms(0755));
    const std::string source = Source("v1", "one");
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "src"))
        fs::permissions(e.path(), fs::perms(e.is_directory() ? 0755 : 0644));
    fs::permissions(dir_ / "src", fs::perms(0755));
    fs::create_directories(paths_.root);
    ASSERT_TRUE(testsupport::GiveToAnotherUser(paths_.root));
    std::string copy;
    testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
        auto store = OpenStore();
        KUID got;
        uint64_t handle = 0;
        if (!store->InstallFolder(source, got).Ok() ||
            !store->OpenForEdit(kAsset, handle, copy).Ok())
            ::_exit(3);
    });
    ASSERT_EQ(child.ExitCode(), 0) << child.out << child.err;
    copy = paths_.Editing() + "/" + kFolder;
    // A folder of the superuser's, with a file in it, which the other user can neither make
    // private nor empty.
    fs::create_directories(copy + "/sealed");
    std::ofstream(copy + "/sealed/theirs.txt") << "theirs";
    fs::permissions(copy + "/sealed", fs::perms(0755));

    child = testsupport::RunAsAnotherUser([&] {
        auto store = OpenStore();
        uint64_t handle = 0;
        std::string folder;
        store->OpenForEdit(kAsset, handle, folder);
        const wexd::StoreResult commit = store->Commit(handle);
        const wexd::StoreResult revert = store->Revert(handle);
        std::printf("%s\n%s\n%d", commit.message.c_str(), revert.message.c_str(),
                    store->Find(kAsset)->openForEdit);
    });
    EXPECT_EQ(child.out, "cannot make the editing copy " + copy +
                             " its user's alone: cannot make private " + copy +
                             "/sealed: Operation not permitted\n"
                             "cannot remove the editing copy " +
                             copy + ": cannot remove " + copy +
                             "/sealed/theirs.txt: Permission denied; what is left of it is still "
                             "open for edit there\n1")
        << child.err;
    EXPECT_EQ(FolderFiles(copy)["sealed/theirs.txt"], "theirs");
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{kFolder});
    EXPECT_EQ(FolderFiles(Local()), FolderFiles(source));

    // A cut-off revert's temporary folder that the start cannot remove is not said removed.
    const std::string cutOff = paths_.Editing() + "/.wextmp-1-1";
    ASSERT_EQ(::rename(copy.c_str(), cutOff.c_str()), 0);
    child = testsupport::RunAsAnotherUser([&] {
        testsupport::LogLines log;
        auto store = OpenStore();
        std::printf("%zu", store->Report().removed);
        for (const std::string& line : log.lines)
            if (line.find("temporary folder") != std::string::npos)
                std::printf("\n%s", line.substr(line.find("> ") + 2).c_str());
    });
    EXPECT_EQ(child.out,
              "0\ncannot remove the temporary folder editing/.wextmp-1-1: cannot "
              "remove " +
                  cutOff + "/sealed/theirs.txt: Permission denied")
        << child.err;
    EXPECT_TRUE(fs::exists(cutOff + "/sealed/theirs.txt"));
}

// A tree that an older program left open to other users is made the user's alone at start,
// never through a link, and only once: a root that is private already is not walked again.
TEST_F(AssetStoreTest, AnOpenTreeIsMadePrivateAtStartOnce) {
    namespace fs = std::filesystem;
    const mode_t previous = ::umask(022);
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Four", {{"mesh/deep/er/a.im", "a"}});
    MakeAssetFolder(paths_.Editing() + "/kuid 4 4", KUID(4, 4), "Four");
    MakeAssetFolder(paths_.Backups() + "/24-01-02/kuid 4 4", KUID(4, 4), "Four");
    std::ofstream(paths_.root + "/commandhost.log") << "host";
    fs::create_directories(paths_.root + "/cache/libraries/<kuid:4:4>");
    std::ofstream(paths_.root + "/cache/libraries/<kuid:4:4>/0123.gsl") << "gsl";
    fs::create_directories(paths_.Settings());
    std::ofstream(paths_.Settings() + "/internet.txt") << "password";
    fs::permissions(paths_.Settings() + "/internet.txt", fs::perms(0444));
    fs::create_directories(paths_.root + "/sessions/shut");
    fs::permissions(paths_.root + "/sessions/shut", fs::perms(0500));
    // Links out of the tree, to a file and to a folder: what they lead to is not the store's.
    const std::string outside = dir_ / "outside";
    fs::create_directories(outside + "/folder");
    std::ofstream(outside + "/folder/f.txt") << "f";
    std::ofstream(outside + "/file.txt") << "f";
    fs::create_symlink(outside + "/file.txt", Local("kuid 4 4") + "/link.txt");
    fs::create_symlink(outside + "/folder", paths_.root + "/cache/link");
    ::umask(previous);
    ASSERT_EQ(fs::status(paths_.root).permissions(), fs::perms(0755));
    ASSERT_EQ(fs::status(Local("kuid 4 4") + "/mesh/deep/er/a.im").permissions(), fs::perms(0644));

    OpenStore();
    ExpectPrivate(paths_.root);
    EXPECT_EQ(ModesBelow(outside),
              (std::map<std::string, fs::perms>{{".", fs::perms(0755)},
                                                {"file.txt", fs::perms(0644)},
                                                {"folder", fs::perms(0755)},
                                                {"folder/f.txt", fs::perms(0644)}}));

    // The root's mode records that the tree is private: the next start walks nothing, until
    // the root is open again.
    const std::string added = Local("kuid 4 4") + "/added.txt";
    std::ofstream(added) << "added";
    fs::permissions(added, fs::perms(0644));
    OpenStore();
    EXPECT_EQ(fs::status(added).permissions(), fs::perms(0644));
    fs::permissions(paths_.root, fs::perms(0755));
    OpenStore();
    EXPECT_EQ(fs::status(added).permissions(), fs::perms(0600));
    ExpectPrivate(paths_.root);

    // A daemon of an older build started by hand made its root 0700 but the folders and files
    // in it open: a folder or file directly in the root that is open makes the start walk too.
    for (const std::string& top : {paths_.Local(), paths_.root + "/commandhost.log"}) {
        SCOPED_TRACE(top);
        fs::permissions(top, fs::perms(fs::is_directory(top) ? 0755 : 0644));
        fs::permissions(added, fs::perms(0644));
        ASSERT_EQ(fs::status(paths_.root).permissions(), fs::perms(0700));
        OpenStore();
        EXPECT_EQ(fs::status(added).permissions(), fs::perms(0600));
        ExpectPrivate(paths_.root);
    }
}

// An older build committed what the user added to an editing copy with the modes it was made
// with, deep below a private top where the modes at the top do not tell: the first start of a
// build that keeps commits private walks the tree once, and records that it did.
TEST_F(AssetStoreTest, ATreeOpenOnlyDeepDownIsWalkedOnceAtTheFirstStart) {
    namespace fs = std::filesystem;
    const mode_t previous = ::umask(077);
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Four", {{"sub/added.txt", "added"}});
    ::umask(previous);
    const std::string sub = Local("kuid 4 4") + "/sub";
    auto open = [&] {
        fs::permissions(sub, fs::perms(0777));
        fs::permissions(sub + "/added.txt", fs::perms(0666));
    };
    open();
    OpenStore();
    ExpectPrivate(paths_.root);
    // Walked once: what is opened since is not looked for at every start.
    open();
    OpenStore();
    EXPECT_EQ(fs::status(sub + "/added.txt").permissions(), fs::perms(0666));
    // Without the record of that walk, the next start walks again.
    ASSERT_TRUE(fs::remove(paths_.Settings() + "/private-tree"));
    OpenStore();
    ExpectPrivate(paths_.root);
}

TEST_F(AssetStoreTest, ARecoveryThatCannotFinishKeepsItsRecordAndTheOldFolder) {
    std::string v1 = Source("v1", "one");
    std::string v2 = Source("v2", "two");
    {
        auto store = OpenStore();
        KUID installed;
        ASSERT_TRUE(store->InstallFolder(v1, installed).Ok());
    }
    // A reinstall cut off right after the exchange: the old folder waits in the staging area
    // for the move to the backups.
    testsupport::ChildResult child = InstallCutOff(paths_, v2, "change.exchanged");
    ASSERT_TRUE(child.KilledBy(SIGKILL)) << child.out;

    // Today's backups folder cannot be made (a file stands in its place), so the start-up
    // cannot finish the change: it must keep the record, and with it the old folder.
    std::string blocker = paths_.Backups() + "/" + wexd::TodaysBackupFolderName();
    std::ofstream(blocker) << "in the way";
    {
        auto store = OpenStore();
        EXPECT_EQ(FolderFiles(Local()), FolderFiles(v2));
        EXPECT_EQ(store->Find(kAsset)->config.name, "Asset two");
        std::vector<std::string> staged = Entries(paths_.Local() + "/.wexstage");
        ASSERT_EQ(staged.size(), 2u) << "the old folder and its change record";
        EXPECT_EQ(FolderFiles(paths_.Local() + "/.wexstage/" + staged[0]), FolderFiles(v1));
    }
    std::filesystem::remove(blocker);
    auto store = OpenStore();
    EXPECT_EQ(store->Report().recovered, 1u);
    EXPECT_EQ(Backups(), (std::vector<std::map<std::string, std::string>>{FolderFiles(v1)}));
    EXPECT_EQ(Entries(paths_.Local() + "/.wexstage"), std::vector<std::string>{});
}

TEST_F(AssetStoreTest, ACorruptIndexIsMovedAsideAndRebuilt) {
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Four");
    std::filesystem::create_directories(paths_.root);
    // An empty file holds nothing to keep: it is a new index, made in place.
    for (const auto& [junk, rebuilt] : {std::pair<std::string, bool>{"ACS$ but not a soup", true},
                                        std::pair<std::string, bool>{"", false}}) {
        std::ofstream(paths_.Database(), std::ios::binary) << junk;
        auto store = OpenStore();
        EXPECT_EQ(store->Report().indexRebuilt, rebuilt) << junk;
        EXPECT_EQ(store->Count(), 1u);
        EXPECT_EQ(Index().records.size(), 1u);
    }
    size_t aside = 0;
    for (const std::string& name : Entries(paths_.root))
        if (name.starts_with("assets.wbi.corrupt-")) ++aside;
    EXPECT_EQ(aside, 1u);
}

TEST_F(AssetStoreTest, AnIndexOfTheOlderFormIsConvertedOnce) {
    MakeAssetFolder(Local("kuid 4 4"), KUID(4, 4), "Four");
    wexd::IndexContents old;
    wexd::AssetRecord four;
    four.kuid = KUID(4, 4);
    four.installed = true;
    four.favorite = true;
    four.keywords = "kept";
    old.records[four.kuid] = four;
    old.counters.nextContentId = 77;
    std::filesystem::create_directories(paths_.root);
    ASSERT_TRUE(WriteTagTreeBinaryFile(wexd::IndexToSoup(old), paths_.Database()));
    {
        auto store = OpenStore();
        EXPECT_FALSE(store->Report().indexRebuilt);
        // What only the daemon knew came along.
        EXPECT_TRUE(store->Find(KUID(4, 4))->favorite);
        EXPECT_EQ(store->Find(KUID(4, 4))->keywords, "kept");
        EXPECT_EQ(store->Counters().nextContentId, 77);
        EXPECT_EQ(wexd::ClassifyIndexFile(paths_.Database()), wexd::IndexFileKind::kDatabase);
        EXPECT_EQ(Index().records.at(KUID(4, 4)).keywords, "kept");
    }
    EXPECT_FALSE(std::filesystem::exists(paths_.DatabaseTwin()));
    auto store = OpenStore();
    EXPECT_EQ(store->Find(KUID(4, 4))->keywords, "kept");
    EXPECT_EQ(store->Report().adopted + store->Report().refreshed, 0u);
}

TEST_F(AssetStoreTest, ADamagedDatabaseIsMovedAsideWithItsJournalAndRebuilt) {
    for (int i = 0; i < 300; ++i)
        MakeAssetFolder(Local("kuid 4 " + std::to_string(i + 1)), KUID(4, i + 1), "Asset");
    {
        auto store = OpenStore();
        ASSERT_EQ(store->Count(), 300u);
        ASSERT_TRUE(store->SetKeywords(KUID(4, 1), "lost with the index", false).Ok());
        ASSERT_TRUE(store->Flush());
    }
    // Pages with rows are scribbled over, as a failing disk would.
    {
        std::fstream f(paths_.Database(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 * 2);
        std::string junk(8192, '\x5a');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    std::ofstream(paths_.Database() + "-wal") << "a journal of the damaged file";
    auto store = OpenStore();
    EXPECT_TRUE(store->Report().indexRebuilt);
    EXPECT_EQ(store->Count(), 300u);
    EXPECT_EQ(store->Find(KUID(4, 1))->keywords, "");
    EXPECT_EQ(Index().records.size(), 300u);
    size_t aside = 0;
    for (const std::string& name : Entries(paths_.root))
        if (name.starts_with("assets.wbi.corrupt-")) ++aside;
    EXPECT_GE(aside, 1u);
    // The old journal is never read into the new index.
    std::ifstream journal(paths_.Database() + "-wal", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("a journal of the damaged file"), std::string::npos);
    // The folders are untouched.
    EXPECT_EQ(Entries(paths_.Local()).size(), 301u);
}

}  // namespace
