// An index the store cannot open is left as it is, and the store's start ends naming the file and
// the reason: the file may be sound, and a rebuild from the folders would lose what only the
// index holds (keywords, favourites, the counters). Only a file that holds no index, or a damaged
// one, is moved aside. The index's own files are used only as regular files: never through a
// link (which is left as it is, and the file it leads to untouched), never waited on as a fifo.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/index_database.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/another_user.h"
#include "tests/support/bounded_child.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using storetest::Entries;

const KUID kFour(4, 4);
constexpr const char* kKeywords = "known only to the index";

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class IndexOpenFailure : public testing::Test {
protected:
    IndexOpenFailure() { paths_.root = dir_ / "UserData"; }

    void SetUp() override {
        storetest::MakeAssetFolder(paths_.Local() + "/kuid 4 4", kFour, "Four");
        auto store = storetest::OpenStore(paths_);
        ASSERT_TRUE(store->SetKeywords(kFour, kKeywords, false).Ok());
        ASSERT_TRUE(store->Flush());
        store->Close();
        fs::create_directories(Elsewhere());
    }

    std::string Database() const { return paths_.Database(); }
    std::string Elsewhere() const { return dir_ / "elsewhere"; }

    // How many files the store moved aside as corrupt.
    size_t MovedAside() const {
        size_t n = 0;
        for (const std::string& name : Entries(paths_.root))
            if (name.starts_with("assets.wbi.corrupt-")) ++n;
        return n;
    }

    // The store opened in a bounded child (a fifo waited on fails the test), `within` run there
    // first: it must fail with `error`.
    void ExpectOpenRefused(const std::string& error, const std::function<void()>& within = {}) {
        EXPECT_TRUE(testsupport::RunBounded([&] {
            if (within) within();
            wexd::AssetStore store(paths_);
            std::string why;
            EXPECT_FALSE(store.Open(why));
            EXPECT_EQ(why, error);
        }));
    }

    testsupport::TempDir dir_;
    wexd::DataPaths paths_;
};

TEST_F(IndexOpenFailure, AnIndexThatCannotBeOpenedIsLeftAsItIs) {
    const std::string index = Bytes(Database());
    const std::string outside = Elsewhere() + "/file";
    const std::string cannot = "cannot open the index " + Database() + ": ";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string reason;
        std::function<void()> undo;
    };
    std::vector<Case> cases = {
        {"a link at the index",
         [&] {
             fs::rename(Database(), outside);
             fs::create_symlink(outside, Database());
         },
         "a symbolic link, not a regular file",
         [&] {
             fs::remove(Database());
             fs::rename(outside, Database());
         }},
        {"a folder at the index",
         [&] {
             fs::rename(Database(), outside);
             fs::create_directory(Database());
         },
         "a folder, not a regular file",
         [&] {
             fs::remove(Database());
             fs::rename(outside, Database());
         }},
        {"a fifo at its journal",
         [&] { ASSERT_EQ(::mkfifo((Database() + "-journal").c_str(), 0600), 0); },
         Database() + "-journal is a fifo, not a regular file",
         [&] { fs::remove(Database() + "-journal"); }},
    };
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        cases.push_back({std::string("a link at its ") + suffix,
                         [&, suffix] {
                             std::ofstream(outside) << "the user's own";
                             fs::create_symlink(outside, Database() + suffix);
                         },
                         Database() + suffix + " is a symbolic link, not a regular file",
                         [&, suffix] {
                             EXPECT_EQ(Bytes(outside), "the user's own");
                             fs::remove(Database() + suffix);
                             fs::remove(outside);
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        ExpectOpenRefused(cannot + c.reason);
        EXPECT_EQ(MovedAside(), 0u);
        c.undo();
        EXPECT_TRUE(Bytes(Database()) == index) << "the index was changed";
    }

    // A full disk: the journal's index cannot be written (the system's refusal of a write past
    // a file-size limit stands in for it).
    ExpectOpenRefused(cannot + "disk I/O error (File too large)", [] {
        static testsupport::FileSizeLimit limit(0);
        ASSERT_TRUE(limit.Set());
    });
    EXPECT_EQ(MovedAside(), 0u);
    EXPECT_TRUE(Bytes(Database()) == index) << "the index was changed";

    auto store = storetest::OpenStore(paths_);
    EXPECT_FALSE(store->Report().indexRebuilt);
    ASSERT_TRUE(store->Find(kFour));
    EXPECT_EQ(store->Find(kFour)->keywords, kKeywords);
}

// A user who may not read the index (not the superuser, whom nothing is refused).
TEST_F(IndexOpenFailure, AnIndexItsUserMayNotReadIsLeftAsItIs) {
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    for (fs::path up = dir_.path(); up != up.root_path(); up = up.parent_path())
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
        ASSERT_TRUE(testsupport::GiveToAnotherUser(entry.path()));
    ASSERT_TRUE(testsupport::GiveToAnotherUser(dir_.path()));
    const std::string index = Bytes(Database());
    ASSERT_EQ(::chmod(Database().c_str(), 0), 0);
    testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
        wexd::AssetStore store(paths_);
        std::string why;
        const bool opened = store.Open(why);
        std::printf("%d %s\n", opened, why.c_str());
    });
    EXPECT_EQ(child.ExitCode(), 0) << child.err;
    EXPECT_EQ(child.out, "0 cannot open the index " + Database() + ": Permission denied\n");
    EXPECT_EQ(MovedAside(), 0u);
    ASSERT_EQ(::chmod(Database().c_str(), 0600), 0);
    EXPECT_TRUE(Bytes(Database()) == index) << "the index was changed";
}

// The records are read on the store's own thread through a second connection: one that cannot
// be opened leaves the index as it is, and each asset's record is read as the asset is checked.
TEST_F(IndexOpenFailure, RecordsTheStoresThreadCannotReadAreReadOneByOne) {
    const std::string journal = Database() + "-journal";
    const std::string outside = Elsewhere() + "/journal";
    wexd::AssetStore::SetReconcileGateForTests(
        [journal, outside] { fs::create_symlink(outside, journal); });
    auto store = storetest::OpenStore(paths_);
    store->WaitUntilReconciled();
    wexd::AssetStore::SetReconcileGateForTests(nullptr);
    ASSERT_TRUE(fs::is_symlink(journal)) << "the store's thread did not run";
    fs::remove(journal);
    EXPECT_FALSE(store->Report().indexRebuilt);
    EXPECT_EQ(MovedAside(), 0u);
    ASSERT_TRUE(store->Find(kFour));
    EXPECT_EQ(store->Find(kFour)->keywords, kKeywords);
    store->Close();
    store = storetest::OpenStore(paths_);
    ASSERT_TRUE(store->Find(kFour));
    EXPECT_EQ(store->Find(kFour)->keywords, kKeywords);
}

// What SQLite finds no database is still moved aside, and the index rebuilt from the folders.
TEST_F(IndexOpenFailure, AFileThatIsNoDatabaseIsStillMovedAside) {
    std::ofstream(Database(), std::ios::binary | std::ios::trunc)
        << "SQLite format 3" << '\0' << std::string(4096, '\x7f');
    ASSERT_EQ(wexd::ClassifyIndexFile(Database()), wexd::IndexFileKind::kDatabase);
    auto store = storetest::OpenStore(paths_);
    EXPECT_TRUE(store->Report().indexRebuilt);
    EXPECT_EQ(MovedAside(), 1u);
    ASSERT_TRUE(store->Find(kFour));
    EXPECT_EQ(store->Find(kFour)->keywords, "");
}

}  // namespace
