// An archive install's hold on the editing copy it fills: an opening for edit asked for meanwhile
// is refused with the reason, the hold ends when the install commits, reverts or lets go, and an
// install whose requester went without a word holds nothing; a start after a cut-off run takes
// out what an unfinished install opened, and nothing else, into the backups; and a copy that
// cannot be made says where and why.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/file_utils.h"
#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using storetest::Entries;
using storetest::FolderFiles;
using wexd::StoreStatus;
using Files = std::map<std::string, std::string>;

constexpr uint64_t kNoHandle = ~uint64_t{0};
constexpr const char* kEditRefused =
    "an archive install is filling its editing copy; open it for edit once the install has ended";

class StoreInstallTest : public ::testing::Test {
protected:
    StoreInstallTest() { paths_.root = dir_ / "UserData"; }

    std::unique_ptr<wexd::AssetStore> OpenStore() { return storetest::OpenStore(paths_); }
    // Installs the asset from a folder whose files say the version.
    void Install(wexd::AssetStore& store, const KUID& kuid, const std::string& version) {
        const std::string folder = dir_ / ("src/" + kuid.ToDisplayString().str() + version);
        storetest::MakeAssetFolder(folder, kuid, version, {{"version.txt", version}});
        KUID installed;
        ASSERT_TRUE(store.InstallFolder(folder, installed).Ok());
    }
    // Opens the asset for an install (creating it when it is new) and fills the folder as an
    // archive would; the handle.
    uint64_t Fill(wexd::AssetStore& store, const KUID& kuid, bool isNew,
                  const wexd::InstallHolder& holder = {}) {
        uint64_t handle = kNoHandle;
        std::string folder;
        wexd::InstallOpening opening;
        wexd::StoreResult opened =
            isNew ? store.CreateAsset(kuid, "new", handle, folder, &holder)
                  : store.OpenForInstall(kuid, handle, folder, opening, holder);
        EXPECT_TRUE(opened.Ok()) << opened.message;
        // The archive's config in place of a new asset's first one, as an install writes it.
        std::filesystem::remove(folder + "/config.txt");
        storetest::MakeAssetFolder(folder, kuid, "archived", {{"version.txt", "archived"}});
        return handle;
    }
    std::string Local(const KUID& kuid) {
        return paths_.Local() + "/" + kuid.ToDisplayString().str();
    }

    testsupport::TempDir dir_;
    wexd::DataPaths paths_;
};

// While the install holds the copy, an opening for edit and another install's are refused, saying
// why, and the copy is as the install left it. Each way the hold ends lets the edit go ahead on
// what is then the asset: the install's copy it let go of, the installed folder it reverted to or
// committed, or (its requester gone) the asset as it was, the install's copy taken out.
TEST_F(StoreInstallTest, AnEditWaitsUntilTheInstallFillingTheCopyHasEnded) {
    enum class End { kLetGo, kRevert, kCommit, kGone };
    struct Case {
        const char* what;
        bool isNew;
        End end;
        // The version the edit's copy then holds; null: there is no asset to edit.
        const char* after;
    };
    const Case cases[] = {
        {"the install lets go of an installed asset's copy", false, End::kLetGo, "archived"},
        {"the install reverts an installed asset", false, End::kRevert, "one"},
        {"the install commits an installed asset", false, End::kCommit, "archived"},
        {"the install's requester has gone", false, End::kGone, "one"},
        {"the install commits a new asset", true, End::kCommit, "archived"},
        {"the install reverts a new asset", true, End::kRevert, nullptr},
        {"the requester of a new asset's install has gone", true, End::kGone, nullptr},
    };
    auto store = OpenStore();
    int32_t next = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KUID kuid(5, next++);
        if (!c.isNew) Install(*store, kuid, "one");
        bool gone = false;
        wexd::InstallHolder holder;
        holder.gone = [&gone] { return gone; };
        const uint64_t install = Fill(*store, kuid, c.isNew, holder);
        const std::string copy = store->EditingFolder(kuid);
        const Files filled = FolderFiles(copy);

        uint64_t handle = 0;
        std::string folder;
        wexd::StoreResult refused = store->OpenForEdit(kuid, handle, folder);
        EXPECT_EQ(refused.status, StoreStatus::kOpenForEdit);
        EXPECT_EQ(refused.message, kEditRefused);
        EXPECT_EQ(handle, kNoHandle);
        wexd::InstallOpening opening;
        EXPECT_EQ(store->OpenForInstall(kuid, handle, folder, opening).status,
                  StoreStatus::kOpenForEdit);
        EXPECT_EQ(store->CreateAsset(kuid, "again", handle, folder).status,
                  StoreStatus::kOpenForEdit);
        EXPECT_EQ(FolderFiles(copy), filled);

        switch (c.end) {
            case End::kLetGo:
                ASSERT_TRUE(store->CloseHandle(install).Ok());
                break;
            case End::kRevert:
                ASSERT_TRUE(store->Revert(install).Ok());
                break;
            case End::kCommit: {
                wexd::CommitInfo info;
                info.asArchived = true;
                ASSERT_TRUE(store->Commit(install, &info).Ok());
                break;
            }
            case End::kGone:
                gone = true;
                break;
        }
        wexd::StoreResult edit = store->OpenForEdit(kuid, handle, folder);
        if (c.after == nullptr) {
            EXPECT_EQ(edit.status, StoreStatus::kNotFound);
            EXPECT_FALSE(store->Find(kuid));
            EXPECT_FALSE(std::filesystem::exists(copy));
        } else {
            ASSERT_TRUE(edit.Ok()) << edit.message;
            EXPECT_EQ(FolderFiles(folder)["version.txt"], c.after);
            ASSERT_TRUE(store->Revert(handle).Ok());
        }
        // No mark is left behind by any of them.
        EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{});
    }
}

// A daemon cut off while installs held their copies (closed here without a word from them, as a
// kill leaves the marks on disk) takes out, at its next start, what the installs made, into the
// backups: a new asset is gone, an installed one is as it was and no longer open for edit. A copy
// an install handed over, and the user's own edit, are adopted as edits are; a mark left behind for
// a copy that has since been made again is no reason to take that copy out.
TEST_F(StoreInstallTest, AStartTakesOutWhatAnUnfinishedInstallMadeAndNothingElse) {
    const KUID reinstalled(5, 20), created(5, 21), handedOver(5, 22), edited(5, 23);
    Files userEdit;
    {
        auto store = OpenStore();
        for (const KUID& kuid : {reinstalled, handedOver, edited})
            Install(*store, kuid, "one");
        Fill(*store, reinstalled, false);
        Fill(*store, created, true);
        ASSERT_TRUE(store->CloseHandle(Fill(*store, handedOver, false)).Ok());
        // The user's edit, beside a mark of the same asset left by an earlier install.
        uint64_t handle = 0;
        std::string folder;
        ASSERT_TRUE(store->OpenForEdit(edited, handle, folder).Ok());
        std::ofstream(folder + "/mine.txt") << "the user's own";
        userEdit = FolderFiles(folder);
        std::ofstream(paths_.Editing() + "/.wexinstall-1-2-kuid 5 23");
        store->Close();
    }
    auto store = OpenStore();
    const wexd::ReconcileReport& report = store->Report();
    std::vector<std::string> findings;
    for (const wexd::StoreFinding& finding : report.findings)
        findings.push_back(finding.kuid.ToString().str() + " " + finding.text);
    const std::string day = paths_.Backups() + "/" + TodaysBackupFolderName();
    for (const std::string& line :
         {"<kuid:5:20> took out editing/kuid 5 20: an archive install opened it and never "
          "finished; it is kept in " +
              day + "/kuid 5 20",
          "<kuid:5:21> took out editing/kuid 5 21: an archive install opened it and never "
          "finished; it is kept in " +
              day + "/kuid 5 21"})
        EXPECT_NE(std::find(findings.begin(), findings.end(), line), findings.end())
            << line << "\n"
            << ::testing::PrintToString(findings);

    ASSERT_TRUE(store->Find(reinstalled));
    EXPECT_TRUE(store->Find(reinstalled)->installed);
    EXPECT_FALSE(store->Find(reinstalled)->openForEdit);
    EXPECT_EQ(FolderFiles(Local(reinstalled)).at("version.txt"), "one");
    EXPECT_FALSE(store->Find(created));
    EXPECT_FALSE(std::filesystem::exists(Local(created)));
    ASSERT_TRUE(store->Find(handedOver));
    EXPECT_TRUE(store->Find(handedOver)->openForEdit);
    EXPECT_EQ(FolderFiles(store->EditingFolder(handedOver)).at("version.txt"), "archived");
    ASSERT_TRUE(store->Find(edited));
    EXPECT_TRUE(store->Find(edited)->openForEdit);
    EXPECT_EQ(FolderFiles(store->EditingFolder(edited)), userEdit);
    EXPECT_EQ(Entries(paths_.Editing()), (std::vector<std::string>{"kuid 5 22", "kuid 5 23"}));
}

// The mark of `folder`, the copy of the asset whose folder name is given, as an install made it;
// `made` the time of making it names ("" for a mark of the previous version, which names none).
std::string MarkOf(const std::string& folder, const std::string& made) {
    struct stat st {};
    EXPECT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    return ".wexinstall-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-" +
           (made.empty() ? "" : made + "-") + std::filesystem::path(folder).filename().string();
}

// When the folder was made, as a mark names it, `shift` seconds off; empty where the file
// system keeps no such time.
std::string MadeOf(const std::string& folder, int64_t shift = 0) {
    struct statx st {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_BTIME) == 0)
        return {};
    return std::to_string(st.stx_btime.tv_sec + shift) + "." + std::to_string(st.stx_btime.tv_nsec);
}

// A mark names a copy the user may have worked in since: one whose removal failed as the
// install handed its copy over, or one put there by hand beside an edit or a new asset that no
// install made. The next start keeps such a copy, and what the user put in it, whole in the
// backups, and says where; the asset is then no longer open for edit.
TEST_F(StoreInstallTest, AStartKeepsWhatItTakesOutInTheBackups) {
    enum class Marked { kHandOverFailed, kPlantedOld, kPlantedNew, kPlantedOnANewAsset };
    struct Case {
        const char* what;
        KUID kuid;
        Marked how;
    };
    const Case cases[] = {
        {"the hand-over could not remove its mark", KUID(5, 40), Marked::kHandOverFailed},
        {"a mark of the previous version put beside an edit", KUID(5, 41), Marked::kPlantedOld},
        {"a mark naming the time of making put beside an edit", KUID(5, 42), Marked::kPlantedNew},
        {"a mark put beside a new asset", KUID(5, 43), Marked::kPlantedOnANewAsset},
    };
    std::map<KUID, Files> edits;
    {
        auto store = OpenStore();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            uint64_t handle = 0;
            std::string copy;
            std::string mark;
            if (c.how == Marked::kHandOverFailed) {
                Install(*store, c.kuid, "one");
                const uint64_t install = Fill(*store, c.kuid, false);
                copy = store->EditingFolder(c.kuid);
                mark = MarkOf(copy, MadeOf(copy));
                ASSERT_TRUE(std::filesystem::exists(paths_.Editing() + "/" + mark));
                ASSERT_TRUE(store->CloseHandle(install).Ok());
            } else if (c.how == Marked::kPlantedOnANewAsset) {
                ASSERT_TRUE(store->CreateAsset(c.kuid, "new", handle, copy).Ok());
                mark = MarkOf(copy, "");
            } else {
                Install(*store, c.kuid, "one");
                ASSERT_TRUE(store->OpenForEdit(c.kuid, handle, copy).Ok());
                mark = MarkOf(copy, c.how == Marked::kPlantedNew ? MadeOf(copy) : "");
            }
            std::ofstream(paths_.Editing() + "/" + mark);
            std::ofstream(copy + "/mine.txt") << "the user's own";
            edits[c.kuid] = FolderFiles(copy);
        }
        store->Close();
    }
    auto store = OpenStore();
    const std::string day = paths_.Backups() + "/" + TodaysBackupFolderName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.kuid.ToDisplayString().str();
        const std::string kept = day + "/" + name;
        EXPECT_EQ(FolderFiles(kept), edits[c.kuid]);
        EXPECT_FALSE(std::filesystem::exists(store->EditingFolder(c.kuid)));
        const std::string said = "took out editing/" + name +
                                 ": an archive install opened it and never finished; it is kept "
                                 "in " +
                                 kept;
        EXPECT_TRUE(std::any_of(
            store->Report().findings.begin(), store->Report().findings.end(),
            [&](const wexd::StoreFinding& f) { return f.kuid == c.kuid && f.text == said; }))
            << said;
        if (c.how == Marked::kPlantedOnANewAsset) {
            EXPECT_FALSE(store->Find(c.kuid));
        } else {
            ASSERT_TRUE(store->Find(c.kuid));
            EXPECT_FALSE(store->Find(c.kuid)->openForEdit);
            EXPECT_EQ(FolderFiles(Local(c.kuid)).at("version.txt"), "one");
        }
    }
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{});
}

// A mark left for an earlier folder names the device and inode that a folder made since may be
// given again; the time of making it also names tells that folder from the marked one, so the
// user's edit there is left open for edit as it is, and the mark goes.
TEST_F(StoreInstallTest, AMarkLeftForAnEarlierFolderLeavesALaterOneAlone) {
    const KUID kuid(5, 50);
    Files edit;
    {
        auto store = OpenStore();
        Install(*store, kuid, "one");
        uint64_t handle = 0;
        std::string copy;
        ASSERT_TRUE(store->OpenForEdit(kuid, handle, copy).Ok());
        const std::string made = MadeOf(copy, -1);
        if (made.empty()) GTEST_SKIP() << "the file system keeps no time a folder was made";
        std::ofstream(paths_.Editing() + "/" + MarkOf(copy, made));
        std::ofstream(copy + "/mine.txt") << "the user's own";
        edit = FolderFiles(copy);
        store->Close();
    }
    auto store = OpenStore();
    ASSERT_TRUE(store->Find(kuid));
    EXPECT_TRUE(store->Find(kuid)->openForEdit);
    EXPECT_EQ(FolderFiles(store->EditingFolder(kuid)), edit);
    EXPECT_EQ(Entries(paths_.Editing()), std::vector<std::string>{"kuid 5 50"});
    EXPECT_EQ(Entries(paths_.Backups() + "/" + TodaysBackupFolderName()),
              std::vector<std::string>{});
}

// The new asset's copy cannot be made (the editing folder a file by now): the reason names the
// folder and the system's reason, and says the system's error; the asset is not made.
TEST_F(StoreInstallTest, ACopyThatCannotBeMadeSaysWhereAndWhy) {
    auto store = OpenStore();
    Install(*store, KUID(5, 30), "one");
    std::filesystem::remove_all(paths_.Editing());
    std::ofstream(paths_.Editing()) << "not a folder";
    const wexd::InstallHolder holder;
    uint64_t handle = 0;
    std::string folder;
    wexd::InstallOpening opening;
    struct Case {
        const char* what;
        KUID kuid;
        wexd::StoreResult result;
    };
    const Case cases[] = {
        {"a new asset", KUID(5, 31), store->CreateAsset(KUID(5, 31), "new", handle, folder)},
        {"a new asset for an install", KUID(5, 32),
         store->CreateAsset(KUID(5, 32), "new", handle, folder, &holder)},
        {"an installed asset for an install", KUID(5, 30),
         store->OpenForInstall(KUID(5, 30), handle, folder, opening)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.status, StoreStatus::kFailed);
        EXPECT_EQ(c.result.message, "cannot use " + paths_.Editing() +
                                        ", a file, as a folder: " + std::strerror(ENOTDIR));
        EXPECT_EQ(c.result.systemError, ENOTDIR);
        EXPECT_FALSE(wexd::IsDiskFull(c.result.systemError));
    }
    EXPECT_FALSE(store->Find(KUID(5, 31)));
    EXPECT_FALSE(store->Find(KUID(5, 32)));
    EXPECT_FALSE(store->Find(KUID(5, 30))->openForEdit);
    EXPECT_TRUE(wexd::IsDiskFull(ENOSPC));
    EXPECT_TRUE(wexd::IsDiskFull(EDQUOT));
}

}  // namespace
