// An index the store cannot open is left as it is, and the store's start ends naming the file and
// the reason: the file may be sound, and a rebuild from the folders would lose what only the
// index holds (keywords, favourites, the counters). Only a file that holds no index, or a damaged
// one, is moved aside. The index's own files are used only as regular files: never through a
// link (which is left as it is, and the file it leads to untouched), never waited on as a fifo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/index_database.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/another_user.h"
#include "tests/support/bounded_child.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"

namespace {

namespace fs = std::filesystem;
using storetest::Entries;

const KUID kFour(4, 4);
constexpr const char* kKeywords = "known only to the index";
// What the seam makes a read of a record fail with: the index's own words for a failing disk.
constexpr const char* kReadFault = "disk I/O error (Input/output error)";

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
    void TearDown() override {
        wexd::AssetStore::SetReconcileGateForTests(nullptr);
        wexd::AssetStore::SetRecordReadFailureForTests(nullptr);
    }

    std::string Database() const { return paths_.Database(); }
    std::string Elsewhere() const { return dir_ / "elsewhere"; }

    // The keywords of kFour in the index file at `path`, read beside any store that has it open.
    static std::string KeywordsIn(const std::string& path) {
        wexd::IndexContents index;
        std::string why;
        if (wexd::ReadIndexFile(path, index, why) != wexd::IndexLoad::kLoaded)
            return "(" + why + ")";
        auto it = index.records.find(kFour);
        return it == index.records.end() ? "(no record)" : it->second.keywords;
    }

    // Every read of kFour's record fails, as the index failing to give it.
    static void FailReadsOfFour() {
        wexd::AssetStore::SetRecordReadFailureForTests([](const KUID& kuid) {
            return kuid == kFour ? std::string(kReadFault) : std::string();
        });
    }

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

// A record the index could not give while the store reconciles: the question about its asset
// waits for the store's thread, which reads the whole index, and is answered from the record,
// never from the asset's folder alone; nothing is written over the record meanwhile.
TEST_F(IndexOpenFailure, ARecordAQuestionCannotReadIsNeverTakenAfreshFromItsFolder) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    wexd::AssetStore::SetReconcileGateForTests([released] { released.wait(); });
    FailReadsOfFour();
    auto store = storetest::OpenStore(paths_);
    std::future<std::optional<wexd::AssetRecord>> found =
        std::async(std::launch::async, [&] { return store->Find(kFour); });
    std::future<std::string> folder =
        std::async(std::launch::async, [&] { return store->ContentFolder(kFour); });
    EXPECT_EQ(found.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(folder.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ(KeywordsIn(Database()), kKeywords);
    release.set_value();
    const std::optional<wexd::AssetRecord> record = found.get();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->keywords, kKeywords);
    EXPECT_EQ(folder.get(), paths_.Local() + "/kuid 4 4");
    EXPECT_EQ(store->Report().adopted, 0u);
    store->Close();
    EXPECT_EQ(KeywordsIn(Database()), kKeywords);
}

// The store's thread cannot read the records (a link at the journal stops its connection), and
// the store's own connection cannot give one of them either, however often asked: reconciling
// gives up with the reason (the daemon then ends) rather than take the asset afresh from its
// folder, and the record stays as it is in the file for the next start.
TEST_F(IndexOpenFailure, ARecordReconcilingCannotReadEndsTheStoreAndIsKept) {
    const std::string journal = Database() + "-journal";
    const std::string outside = Elsewhere() + "/journal";
    wexd::AssetStore::SetReconcileGateForTests(
        [journal, outside] { fs::create_symlink(outside, journal); });
    FailReadsOfFour();
    std::promise<std::string> told;
    std::future<std::string> said = told.get_future();
    auto store = std::make_unique<wexd::AssetStore>(paths_);
    store->SetUnreadableIndexHook([&told](const std::string& why) { told.set_value(why); });
    std::string error;
    ASSERT_TRUE(store->Open(error)) << error;
    // Either the store gives up, or (wrongly) it finishes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (said.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           !store->Reconciled() && std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(said.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
        << "the store was reconciled without the record";
    EXPECT_EQ(said.get(), "cannot read the record of " + kFour.ToString().str() +
                              " from the index " + Database() + ": " + kReadFault);
    EXPECT_FALSE(store->Reconciled());
    EXPECT_TRUE(store->Unreadable());
    store->Close();
    EXPECT_FALSE(store->Reconciled());
    store.reset();
    fs::remove(journal);
    EXPECT_EQ(KeywordsIn(Database()), kKeywords);
    wexd::AssetStore::SetReconcileGateForTests(nullptr);
    wexd::AssetStore::SetRecordReadFailureForTests(nullptr);
    store = storetest::OpenStore(paths_);
    ASSERT_TRUE(store->Find(kFour));
    EXPECT_EQ(store->Find(kFour)->keywords, kKeywords);
}

// A data root that is a link is followed once, at the start: the store's thread reads the index
// the start opened, and every write goes there, though the link leads elsewhere by then.
TEST_F(IndexOpenFailure, TheIndexIsReadWhereTheDataRootLedAtTheStart) {
    const std::string first = dir_ / "first";
    const std::string second = dir_ / "second";
    fs::rename(paths_.root, first);
    fs::copy(first, second, fs::copy_options::recursive);
    {
        wexd::DataPaths there;
        there.root = second;
        auto store = storetest::OpenStore(there);
        ASSERT_TRUE(store->SetKeywords(kFour, "the other folder's", false).Ok());
        store->Close();
    }
    fs::create_directory_symlink(first, paths_.root);
    const std::string link = paths_.root;
    wexd::AssetStore::SetReconcileGateForTests([link, second] {
        fs::remove(link);
        fs::create_directory_symlink(second, link);
    });
    auto store = storetest::OpenStore(paths_);
    store->WaitUntilReconciled();
    ASSERT_EQ(fs::read_symlink(link), second) << "the store's thread did not run";
    ASSERT_TRUE(store->Find(kFour));
    EXPECT_EQ(store->Find(kFour)->keywords, kKeywords);
    ASSERT_TRUE(store->SetKeywords(kFour, "changed", false).Ok());
    store->Close();
    EXPECT_EQ(KeywordsIn(first + "/assets.wbi"), "changed");
    EXPECT_EQ(KeywordsIn(second + "/assets.wbi"), "the other folder's");
}

// An index that holds nothing (a first start cut off before it wrote a page, on a disk with no
// room) is a new one: never moved aside. A journal beside it can hold nothing of it, a log of
// another index's changes included: none is read into the new index.
TEST_F(IndexOpenFailure, AnEmptyIndexIsANewOne) {
    const std::string other = Elsewhere() + "/other.wbi";
    std::string why;
    std::string wal;
    {
        wexd::IndexDatabase db;
        ASSERT_TRUE(db.Open(other, why)) << why;
        wexd::IndexContents contents;
        wexd::AssetRecord record;
        record.kuid = KUID(7, 7);
        record.keywords = "another index's";
        contents.records.emplace(record.kuid, record);
        ASSERT_TRUE(db.SaveAll(contents, why)) << why;
        wal = Bytes(other + "-wal");
        ASSERT_FALSE(wal.empty());
    }
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> beside;
    };
    const Case cases[] = {
        {"alone", {}},
        {"beside another index's log", {{"-wal", wal}}},
        {"beside a journal", {{"-journal", std::string(4096, 'j')}}},
        {"beside both", {{"-wal", wal}, {"-journal", std::string(4096, 'j')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(Database(), std::ios::binary | std::ios::trunc).close();
        ASSERT_EQ(fs::file_size(Database()), 0u);
        for (const auto& [suffix, bytes] : c.beside)
            std::ofstream(Database() + suffix, std::ios::binary) << bytes;
        auto store = storetest::OpenStore(paths_);
        EXPECT_TRUE(store->Report().indexMissing);
        EXPECT_FALSE(store->Report().indexRebuilt);
        EXPECT_EQ(MovedAside(), 0u);
        EXPECT_EQ(store->List(), std::vector<KUID>{kFour});
        store->Close();
        wexd::IndexContents read;
        ASSERT_EQ(wexd::ReadIndexFile(Database(), read, why), wexd::IndexLoad::kLoaded) << why;
        EXPECT_EQ(read.records.size(), 1u);
        EXPECT_EQ(KeywordsIn(Database()), "");
    }
}

// A first start on a full disk (a file-size limit stands in for it) cannot make the index: it
// leaves the file empty, never one that says what it is and holds no tables, so the next start,
// with room, makes the index anew and moves nothing aside.
TEST_F(IndexOpenFailure, AFirstStartThatCannotMakeTheIndexLeavesItNew) {
    fs::remove(Database());
    ExpectOpenRefused("cannot open the index " + Database() + ": disk I/O error (File too large)",
                      [] {
                          static testsupport::FileSizeLimit limit(4096);
                          ASSERT_TRUE(limit.Set());
                      });
    EXPECT_EQ(fs::file_size(Database()), 0u);
    auto store = storetest::OpenStore(paths_);
    EXPECT_FALSE(store->Report().indexRebuilt);
    EXPECT_EQ(MovedAside(), 0u);
    EXPECT_EQ(store->List(), std::vector<KUID>{kFour});
}

// With no inode left, SQLite cannot make the index's shared-memory file: the start ends with the
// system's reason for that, not the "No such file or directory" of SQLite's second try, which
// opens the file only to read.
TEST_F(IndexOpenFailure, AnIndexOnADiskWithNoInodeLeftSaysSo) {
    const std::string disk = dir_ / "disk";
    fs::create_directories(disk);
    testsupport::TestMount mount(testsupport::TestMount::Kind::kTmpfs, "", disk, "nr_inodes=64");
    SKIP_UNLESS_MOUNTED(mount);
    wexd::DataPaths there;
    there.root = disk + "/UserData";
    storetest::MakeAssetFolder(there.Local() + "/kuid 4 4", kFour, "Four");
    storetest::OpenStore(there)->Close();
    for (int n = 0;; ++n) {
        const int fd = ::open((disk + "/" + std::to_string(n)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd == -1) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        ::close(fd);
    }
    wexd::AssetStore store(there);
    std::string why;
    EXPECT_FALSE(store.Open(why));
    EXPECT_EQ(why, "cannot open the index " + there.Database() +
                       ": unable to open database file (No space left on device)");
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
