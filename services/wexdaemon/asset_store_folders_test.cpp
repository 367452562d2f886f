// The store works only in real folders of the data root: a folder replaced while it runs (by a
// link to a folder elsewhere, a mount, a fifo, or one its user may not use) stops every change
// that would work in it, with the reason naming it, and nothing is written, adopted, moved or
// removed anywhere; an editing copy holding a file its user may not read is not committed; and
// the start sweeps no folder of the clients' that is a link.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/crash_point.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/another_user.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using storetest::MakeAssetFolder;
using testsupport::TestMount;
using wexd::AssetStore;
using wexd::StoreResult;
using wexd::StoreStatus;

const KUID kEdited(5, 6);     // installed and open for edit, with the user's own change
const KUID kInstalled(5, 8);  // installed, not open
const KUID kNew(5, 9);        // neither

enum class Swap { kLink, kBindMount, kFifo };

const char* Name(Swap swap) {
    switch (swap) {
        case Swap::kLink:
            return "a link to a folder elsewhere";
        case Swap::kBindMount:
            return "a folder bind-mounted";
        case Swap::kFifo:
            return "a fifo";
    }
    return "";
}

// The steps at which the test swaps, in order, each with its swap; each runs once, from the
// store's own call.
std::vector<std::pair<std::string, std::function<void()>>> gSwaps;

void AtStep(const char* step) {
    if (gSwaps.empty() || gSwaps.front().first != step) return;
    const std::function<void()> swap = std::move(gSwaps.front().second);
    gSwaps.erase(gSwaps.begin());
    swap();
}

// A folder of the data root put out of the store's way at a step: its twin made outside at that
// very moment, with everything the store has put in it so far, so that any step that acted by
// its path would seem to work there; then a link to the twin, the twin bind-mounted, or a fifo
// in its place. Put back as it was by Restore.
struct SwappedFolder {
    std::string path;
    std::string outside;
    std::string aside;
    std::unique_ptr<TestMount> mount;
    std::map<std::string, std::string> before;  // the twin as it was made

    void Put(Swap swap) {
        std::filesystem::copy(path, outside, std::filesystem::copy_options::recursive);
        before = testsupport::TreeSnapshot(outside);
        if (swap == Swap::kBindMount) {
            mount = std::make_unique<TestMount>(TestMount::Kind::kBind, outside, path);
            return;
        }
        std::filesystem::rename(path, aside);
        if (swap == Swap::kLink)
            std::filesystem::create_directory_symlink(outside, path);
        else
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    void Restore() {
        if (mount) {
            mount.reset();
        } else if (std::filesystem::exists(aside)) {
            std::filesystem::remove(path);
            std::filesystem::rename(aside, path);
        }
    }
};

class StoreFolders : public ::testing::Test {
protected:
    StoreFolders() { paths_.root = dir_ / "UserData"; }
    ~StoreFolders() override {
        wexd::SetDataFolderStepHook(nullptr);
        gSwaps.clear();
    }

    std::string Source(const KUID& kuid, const std::string& name) {
        const std::string folder = dir_ / ("src/" + name);
        MakeAssetFolder(folder, kuid, name, {{"notes/" + name + ".txt", name}});
        return folder;
    }
    // A data root of the other user's (see RunAsAnotherUser), and the source of kInstalled,
    // which that user may read.
    std::string SourceOfAnotherUsersStore() {
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directories(paths_.root);
        EXPECT_TRUE(testsupport::GiveToAnotherUser(paths_.root));
        const std::string source = Source(kInstalled, "installed");
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "src"))
            fs::permissions(e.path(), fs::perms(e.is_directory() ? 0755 : 0644));
        fs::permissions(dir_ / "src", fs::perms(0755));
        return source;
    }
    // A store holding kEdited (open for edit, `handle`) and kInstalled.
    std::unique_ptr<AssetStore> Stocked(uint64_t& handle) {
        auto store = std::make_unique<AssetStore>(paths_);
        std::string error;
        EXPECT_TRUE(store->Open(error)) << error;
        KUID got;
        std::string copy;
        EXPECT_TRUE(store->InstallFolder(Source(kEdited, "edited"), got).Ok());
        EXPECT_TRUE(store->InstallFolder(Source(kInstalled, "installed"), got).Ok());
        EXPECT_TRUE(store->OpenForEdit(kEdited, handle, copy).Ok());
        std::ofstream(copy + "/notes/mine.txt") << "the user's";
        return store;
    }

    testsupport::TempDir dir_;
    wexd::DataPaths paths_;
};

TEST_F(StoreFolders, AFolderReplacedByALinkIsNeverUsed) {
    struct Folder {
        const char* name;  // below the data root
        const char* holds;
    };
    const Folder local{"local", "the installed assets are kept"};
    const Folder staging{"local/.wexstage", "changes to installed assets are staged"};
    const Folder editing{"editing", "the editing copies are kept"};
    const Folder backups{"backups", "the backups are kept"};
    using Run = std::function<StoreResult(AssetStore&, uint64_t handle)>;
    struct Operation {
        const char* name;
        Run run;
        std::vector<const Folder*> uses;
    };
    const Operation operations[] = {
        {"install",
         [&](AssetStore& s, uint64_t) {
             KUID got;
             return s.InstallFolder(Source(kNew, "new"), got);
         },
         {&local, &staging, &backups}},
        {"install again",
         [&](AssetStore& s, uint64_t) {
             KUID got;
             return s.InstallFolder(Source(kInstalled, "again"), got);
         },
         {&local, &staging, &backups}},
        {"edit",
         [](AssetStore& s, uint64_t) {
             uint64_t h = 0;
             std::string f;
             return s.OpenForEdit(kInstalled, h, f);
         },
         {&local, &editing}},
        {"open for an install",
         [](AssetStore& s, uint64_t) {
             uint64_t h = 0;
             std::string f;
             wexd::InstallOpening opening;
             return s.OpenForInstall(kInstalled, h, f, opening);
         },
         {&local, &editing}},
        {"read",
         [](AssetStore& s, uint64_t) {
             uint64_t h = 0;
             std::string f;
             return s.OpenToRead(kInstalled, h, f);
         },
         {&local}},
        {"read an edit",
         [](AssetStore& s, uint64_t) {
             uint64_t h = 0;
             std::string f;
             return s.OpenToRead(kEdited, h, f);
         },
         {&editing}},
        {"create",
         [](AssetStore& s, uint64_t) {
             uint64_t h = 0;
             std::string f;
             return s.CreateAsset(kNew, "New", h, f);
         },
         {&local, &editing}},
        {"commit",
         [](AssetStore& s, uint64_t h) { return s.Commit(h); },
         {&local, &staging, &editing, &backups}},
        {"revert", [](AssetStore& s, uint64_t h) { return s.Revert(h); }, {&local, &editing}},
        {"delete",
         [](AssetStore& s, uint64_t) { return s.DeleteAsset(kInstalled); },
         {&local, &editing, &backups}},
        {"repair",
         [](AssetStore& s, uint64_t) {
             const wexd::ReconcileReport report = s.Repair(nullptr);
             if (report.adopted + report.dropped + report.recovered + report.refreshed != 0)
                 return StoreResult{StoreStatus::kOk, "changed the index"};
             for (const wexd::StoreFinding& finding : report.findings)
                 if (finding.level == wexd::FindingLevel::kError)
                     return StoreResult{StoreStatus::kFailed, finding.text};
             return StoreResult{};
         },
         {&local, &staging, &editing, &backups}},
    };
    const std::string outside = dir_ / "outside";
    const std::string aside = dir_ / "aside";
    for (const Operation& operation : operations) {
        for (const Folder* folder : operation.uses) {
            SCOPED_TRACE(std::string(operation.name) + " with " + folder->name + " a link");
            fs::remove_all(paths_.root);
            fs::remove_all(outside);
            fs::remove_all(aside);
            uint64_t handle = 0;
            auto store = Stocked(handle);
            // The folder's twin outside, through which everything would seem to work; the real
            // one out of the store's way.
            const std::string path = paths_.root + "/" + folder->name;
            fs::copy(path, outside, fs::copy_options::recursive);
            fs::rename(path, aside);
            fs::create_directory_symlink(outside, path);
            const auto before = testsupport::TreeSnapshot(outside);
            const auto real = testsupport::TreeSnapshot(aside);

            const StoreResult result = operation.run(*store, handle);
            EXPECT_EQ(result.status, StoreStatus::kFailed);
            const std::string why =
                path + " is a symbolic link, and " + folder->holds + " only in real folders";
            EXPECT_NE(result.message.find(why), std::string::npos) << result.message;
            EXPECT_EQ(testsupport::TreeSnapshot(outside), before);
            EXPECT_EQ(testsupport::TreeSnapshot(aside), real);
            // The store is as it was: the edit still open, nothing new, nothing gone.
            EXPECT_TRUE(store->Find(kEdited)->openForEdit);
            EXPECT_FALSE(store->Find(kInstalled)->openForEdit);
            EXPECT_FALSE(store->Find(kNew));
            store->Close();
        }
    }
}

// A folder replaced while a change runs, at the very moment between the change's first look at
// its folders and the step that writes, moves, changes or removes in them: by a link to a folder
// elsewhere, by a folder bind-mounted there (which needs the superuser, as CI runs; elsewhere
// those cases skip and say why), or by a fifo. The step refuses with the reason naming the
// folder; nothing is made, moved, changed or removed where the link or the mount leads; no asset
// is said to be installed that is not; and no asset is left open for edit that was not, then or
// after the store is opened again. A step that acts in folders it holds since an earlier look
// (one of the editing copies', say) acts in them and nowhere else, and the change is refused at
// its next look; a step taken because an earlier one was refused (a kept edit put back) is
// swapped at too, after the swap that refused it.
TEST_F(StoreFolders, AFolderSwappedBeforeAStepActsIsNeverActedIn) {
    using Run = std::function<StoreResult(AssetStore&, uint64_t handle, KUID & installed)>;
    // A step and the folders swapped there; `then`, when given, is swapped as well at a later
    // step, once the first swap has refused the change.
    struct Step {
        const char* step;
        std::vector<const char*> folders;
        std::pair<const char*, const char*> then{nullptr, nullptr};
    };
    struct Operation {
        const char* name;
        Run run;
        std::vector<Step> steps;
        // It opens kInstalled for edit itself before the step: it may be left so.
        bool opensInstalled = false;
    };
    const char* const local = "local";
    const char* const staging = "local/.wexstage";
    const char* const editing = "editing";
    const char* const backups = "backups";
    const Operation operations[] = {
        {"install",
         [&](AssetStore& s, uint64_t, KUID& got) {
             return s.InstallFolder(Source(kNew, "new"), got);
         },
         {{"install.copy", {local, staging}}, {"install.place", {local, staging}}}},
        {"install again",
         [&](AssetStore& s, uint64_t, KUID& got) {
             return s.InstallFolder(Source(kInstalled, "again"), got);
         },
         {{"install.place", {local, staging}},
          {"change.intent", {local, staging}},
          {"change.place", {local, staging}}}},
        {"commit",
         [](AssetStore& s, uint64_t h, KUID&) { return s.Commit(h); },
         {{"commit.prepare", {editing}},
          {"commit.place", {local, staging, editing}},
          {"edit.discard", {local, editing}},
          {"change.intent", {local, staging, editing}},
          {"change.place", {local, staging, editing}}}},
        {"revert",
         [](AssetStore& s, uint64_t h, KUID&) { return s.Revert(h); },
         {{"revert.remove", {editing}}}},
        {"edit",
         [](AssetStore& s, uint64_t, KUID&) {
             uint64_t h = 0;
             std::string f;
             return s.OpenForEdit(kInstalled, h, f);
         },
         {{"edit.copy", {local, editing}}}},
        {"delete",
         [](AssetStore& s, uint64_t, KUID&) { return s.DeleteAsset(kInstalled); },
         {{"delete.move", {local, backups}}}},
        {"delete an edit never changed",
         [](AssetStore& s, uint64_t, KUID&) {
             uint64_t h = 0;
             std::string f;
             if (StoreResult opened = s.OpenForEdit(kInstalled, h, f); !opened.Ok()) return opened;
             s.CloseHandle(h);
             return s.DeleteAsset(kInstalled);
         },
         {{"edit.discard", {local, editing}}, {"delete.move", {local, backups}}},
         true},
        {"create",
         [](AssetStore& s, uint64_t, KUID&) {
             uint64_t h = 0;
             std::string f;
             return s.CreateAsset(kNew, "New", h, f);
         },
         {{"editing.make", {editing}},
          {"editing.temp", {editing}},
          {"editing.config", {editing}},
          {"editing.place", {editing}}}},
        {"create for an install",
         [](AssetStore& s, uint64_t, KUID&) {
             uint64_t h = 0;
             std::string f;
             const wexd::InstallHolder holder;
             return s.CreateAsset(kNew, "New", h, f, &holder);
         },
         {{"editing.temp", {editing}},
          {"editing.config", {editing}},
          {"editing.mark", {editing}},
          {"editing.place", {editing}}}},
        {"open an edit for an install",
         [](AssetStore& s, uint64_t, KUID&) {
             uint64_t h = 0;
             std::string f;
             wexd::InstallOpening opening;
             return s.OpenForInstall(kEdited, h, f, opening);
         },
         {{"editing.make", {editing}},
          {"editing.temp", {editing}},
          {"editing.mark", {editing}},
          {"editing.place", {editing}},
          {"editing.place", {editing}, {"editing.restore", backups}}}},
    };
    wexd::SetDataFolderStepHook(AtStep);
    for (const Operation& operation : operations) {
        for (const Step& at : operation.steps) {
            for (const char* folder : at.folders) {
                for (const Swap swap : {Swap::kLink, Swap::kBindMount, Swap::kFifo}) {
                    SCOPED_TRACE(std::string(operation.name) + " at " + at.step + " with " +
                                 folder + " " + Name(swap) +
                                 (at.then.first ? std::string(", then ") + at.then.second + " at " +
                                                      at.then.first
                                                : std::string()));
                    fs::remove_all(paths_.root);
                    fs::remove_all(dir_ / "outside");
                    fs::create_directories(dir_ / "outside");
                    uint64_t handle = 0;
                    auto store = Stocked(handle);
                    std::vector<std::unique_ptr<SwappedFolder>> swapped;
                    const auto plan = [&](const char* step, const char* name) {
                        auto& one = swapped.emplace_back(std::make_unique<SwappedFolder>());
                        one->path = paths_.root + "/" + name;
                        const std::string flat = fs::path(name).filename().string();
                        one->outside = dir_ / ("outside/" + flat);
                        one->aside = dir_ / ("aside-" + flat);
                        gSwaps.emplace_back(step, [&one = *one, swap] { one.Put(swap); });
                    };
                    plan(at.step, folder);
                    if (at.then.first != nullptr) plan(at.then.first, at.then.second);
                    const std::string path = swapped.front()->path;

                    KUID installed;
                    const StoreResult result = operation.run(*store, handle, installed);
                    ASSERT_TRUE(gSwaps.empty())
                        << "the step " << gSwaps.front().first << " was never reached";
                    bool skip = false;
                    for (const auto& one : swapped)
                        skip = skip || (one->mount && !one->mount->Made());
                    if (skip) {
                        store->Close();
                        GTEST_SKIP() << swapped.front()->mount->Why();
                    }
                    EXPECT_EQ(result.status, StoreStatus::kFailed);
                    const std::string why = swap == Swap::kLink ? path + " is a symbolic link, and "
                                            : swap == Swap::kBindMount
                                                ? path + " is a mount point, and "
                                                : "cannot use " + path + ", a fifo, as a folder";
                    EXPECT_NE(result.message.find(why), std::string::npos) << result.message;
                    EXPECT_TRUE(installed.IsNull());
                    for (const auto& one : swapped)
                        EXPECT_EQ(testsupport::TreeSnapshot(one->outside), one->before)
                            << one->outside;
                    // The store is as it was: the edit still open, nothing new, nothing gone.
                    EXPECT_TRUE(store->Find(kEdited)->openForEdit);
                    if (!operation.opensInstalled) {
                        EXPECT_FALSE(store->Find(kInstalled)->openForEdit);
                    }
                    EXPECT_TRUE(store->Find(kInstalled));
                    EXPECT_FALSE(store->Find(kNew));
                    store->Close();
                    store.reset();

                    // The folders back in their places, the store opened again finds it so too.
                    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it)
                        (*it)->Restore();
                    AssetStore again(paths_);
                    std::string error;
                    ASSERT_TRUE(again.Open(error)) << error;
                    again.WaitUntilReconciled();
                    EXPECT_TRUE(again.Find(kEdited)->openForEdit);
                    if (!operation.opensInstalled) {
                        EXPECT_FALSE(again.Find(kInstalled)->openForEdit);
                    }
                    EXPECT_TRUE(again.Find(kInstalled));
                    EXPECT_FALSE(again.Find(kNew));
                    EXPECT_EQ(
                        storetest::FolderFiles(paths_.Editing() + "/kuid 5 6")["notes/mine.txt"],
                        "the user's");
                    again.Close();
                    for (const auto& one : swapped)
                        EXPECT_EQ(testsupport::TreeSnapshot(one->outside), one->before)
                            << one->outside;
                }
            }
        }
    }
}

// An archive install whose copy cannot be taken out (its folder swapped as the revert removes it)
// lets go of a copy it left half done: it is never handed over as the user's edit. The next
// opening of the asset takes it out, and so does the next start, into the backups.
TEST_F(StoreFolders, AnInstallsCopyThatCouldNotBeRevertedIsNeverHandedOver) {
    wexd::SetDataFolderStepHook(AtStep);
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "taken out by the next start" : "taken out by the next opening");
        fs::remove_all(paths_.root);
        fs::remove_all(dir_ / "outside");
        fs::create_directories(dir_ / "outside");
        uint64_t edited = 0;
        auto store = Stocked(edited);
        uint64_t handle = 0;
        std::string copy;
        const wexd::InstallHolder holder{[] { return false; }};
        ASSERT_TRUE(store->CreateAsset(kNew, "New", handle, copy, &holder).Ok());
        std::ofstream(copy + "/half.bin") << "half of an archive's file";
        SwappedFolder editing;
        editing.path = paths_.Editing();
        editing.outside = dir_ / "outside/editing";
        editing.aside = dir_ / "aside-editing";
        gSwaps.emplace_back("revert.remove", [&editing] { editing.Put(Swap::kLink); });
        EXPECT_EQ(store->Revert(handle).status, StoreStatus::kFailed);
        editing.Restore();
        ASSERT_TRUE(store->CloseHandle(handle).Ok());
        EXPECT_EQ(store->CloseHandle(handle).status, StoreStatus::kNotFound);
        // Nor is it committed, reverted or shown through the handle its holder closed.
        EXPECT_EQ(store->Commit(handle, nullptr).status, StoreStatus::kNotFound);
        EXPECT_EQ(store->Revert(handle).status, StoreStatus::kNotFound);
        EXPECT_EQ(store->HandleFolder(handle), "");
        if (restart) {
            store->Close();
            store = std::make_unique<AssetStore>(paths_);
            std::string error;
            ASSERT_TRUE(store->Open(error)) << error;
            store->WaitUntilReconciled();
            EXPECT_FALSE(store->Find(kNew));
            bool kept = false;
            for (const auto& e : fs::recursive_directory_iterator(paths_.Backups()))
                kept = kept || e.path().filename() == "half.bin";
            EXPECT_TRUE(kept) << "the copy is kept in the backups";
        } else {
            // An edit of it is no edit of the install's half-done copy.
            uint64_t mine = 0;
            std::string folder;
            EXPECT_EQ(store->OpenForEdit(kNew, mine, folder).status, StoreStatus::kNotFound);
            EXPECT_FALSE(store->Find(kNew));
        }
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_TRUE(store->Find(kEdited)->openForEdit);
        store->Close();
    }
}

// An editing copy that cannot be put in place (a folder of its name there already) is refused
// with the system's reason, never with one that says the failure succeeded.
TEST_F(StoreFolders, AnEditingCopyThatCannotBePlacedSaysWhy) {
    uint64_t handle = 0;
    auto store = Stocked(handle);
    const std::string copy = paths_.Editing() + "/kuid 5 8";
    fs::create_directories(copy + "/deep/er");
    std::ofstream(copy + "/deep/er/file.txt") << "in the way";
    uint64_t h = 0;
    std::string folder;
    const StoreResult result = store->OpenForEdit(kInstalled, h, folder);
    EXPECT_EQ(result.status, StoreStatus::kFailed);
    EXPECT_EQ(result.message,
              "cannot make the editing copy " + copy + ": " + std::strerror(EEXIST));
    EXPECT_FALSE(store->Find(kInstalled)->openForEdit);
}

// A folder replaced once a change is placed in it: the change is not said to be made where it is
// not, and the reason says what happened, never nothing.
TEST_F(StoreFolders, AnInstallWhoseFolderIsReplacedOnceItIsPlacedSaysWhy) {
    uint64_t handle = 0;
    auto store = Stocked(handle);
    const std::string outside = dir_ / "outside";
    fs::copy(paths_.Local(), outside, fs::copy_options::recursive);
    gSwaps.emplace_back("change.backed-up", [&] {
        fs::rename(paths_.Local(), dir_ / "aside");
        fs::create_directory_symlink(outside, paths_.Local());
    });
    wexd::SetCrashHook(AtStep);
    KUID got;
    const StoreResult result = store->InstallFolder(Source(kInstalled, "again"), got);
    wexd::SetCrashHook(nullptr);
    ASSERT_TRUE(gSwaps.empty()) << "the step was never reached";
    EXPECT_EQ(result.status, StoreStatus::kFailed);
    EXPECT_EQ(result.message, paths_.Local() + "/kuid 5 8 is not the folder the install placed " +
                                  "there: " + paths_.Local() + " was replaced while it was placed");
    EXPECT_TRUE(got.IsNull());
    store->Close();
}

// The folders the clients keep in the data root (the install's original files, the listings'
// output) are swept of temporary files a cut-off run left only where they are real folders:
// where a link leads, a file that merely looks like a stale twin stays.
TEST_F(StoreFolders, FoldersOfTheClientsThatAreLinksAreNotSwept) {
    const std::string outside = dir_ / "outside";
    const std::string twin = outside + "/temp-abcdefgh01.tmp";
    for (const char* name : {"original", "Halvex Asset Parse"}) {
        SCOPED_TRACE(name);
        fs::remove_all(paths_.root);
        fs::remove_all(outside);
        fs::create_directories(outside);
        std::ofstream(twin) << "the user's";
        const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0},
                                     {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, twin.c_str(), hourAgo, 0), 0);
        fs::create_directories(paths_.root);
        fs::create_directory_symlink(outside, paths_.root + "/" + name);
        const auto before = testsupport::TreeSnapshot(outside);
        AssetStore store(paths_);
        std::string error;
        ASSERT_TRUE(store.Open(error)) << error;
        store.WaitUntilReconciled();
        EXPECT_EQ(testsupport::TreeSnapshot(outside), before);
        store.Close();
    }
}

// A folder closed to the store's user, who is not the superuser: the refusal gives the system's
// reason, never that there is no folder.
TEST_F(StoreFolders, AFolderItsUserMayNotReadIsPermissionDenied) {
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    const std::string source = SourceOfAnotherUsersStore();
    testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
        AssetStore store(paths_);
        std::string error;
        KUID got;
        if (!store.Open(error) || !store.InstallFolder(source, got).Ok()) ::_exit(3);
        if (::chmod(paths_.Local().c_str(), 0) != 0) ::_exit(4);
        uint64_t handle = 0;
        std::string folder;
        std::printf("%s\n", store.OpenToRead(kInstalled, handle, folder).message.c_str());
        std::printf("%s\n", store.OpenForEdit(kInstalled, handle, folder).message.c_str());
    });
    ASSERT_EQ(child.ExitCode(), 0) << child.err;
    const std::string why = "cannot use the folder " + paths_.Local() + ": Permission denied";
    EXPECT_EQ(child.out, why + "\ncannot make the editing copy " + paths_.Editing() +
                             "/kuid 5 8: " + why + "\n");
}

// A file of the editing copy that its user may not read (another user's, private to them, as a
// copy made as the superuser leaves it) is refused at the commit, named with the system's reason
// as an install refuses it: the installed folder is as it was, the edit still open with the file
// in it, so that the asset never holds a file that its next edit or packing could not read.
TEST_F(StoreFolders, AFileItsUserMayNotReadIsNotCommitted) {
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    const std::string source = SourceOfAnotherUsersStore();
    testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
        AssetStore store(paths_);
        std::string error;
        KUID got;
        uint64_t handle = 0;
        std::string folder;
        if (!store.Open(error) || !store.InstallFolder(source, got).Ok() ||
            !store.OpenForEdit(kInstalled, handle, folder).Ok())
            ::_exit(3);
    });
    ASSERT_EQ(child.ExitCode(), 0) << child.err;
    const std::string copy = paths_.Editing() + "/kuid 5 8";
    const std::string theirs = copy + "/notes/theirs.txt";
    std::ofstream(theirs) << "theirs";
    fs::permissions(theirs, fs::perms(0600));
    std::ofstream(copy + "/notes/mine.txt") << "the user's";
    ASSERT_TRUE(testsupport::GiveToAnotherUser(copy + "/notes/mine.txt"));
    const auto installed = testsupport::TreeSnapshot(paths_.Local());

    child = testsupport::RunAsAnotherUser([&] {
        AssetStore store(paths_);
        std::string error;
        uint64_t handle = 0;
        std::string folder;
        if (!store.Open(error) || !store.OpenForEdit(kInstalled, handle, folder).Ok()) ::_exit(3);
        const StoreResult commit = store.Commit(handle);
        std::printf("%d\n%s\n%d", commit.status == StoreStatus::kFailed, commit.message.c_str(),
                    store.Find(kInstalled)->openForEdit);
    });
    ASSERT_EQ(child.ExitCode(), 0) << child.err;
    EXPECT_EQ(child.out, "1\ncannot make the editing copy " + copy +
                             " its user's alone: cannot read " + theirs + ": Permission denied\n1");
    EXPECT_EQ(testsupport::TreeSnapshot(paths_.Local()), installed);
    auto files = storetest::FolderFiles(copy);
    EXPECT_EQ(files["notes/theirs.txt"], "theirs");
    EXPECT_EQ(files["notes/mine.txt"], "the user's");
}

}  // namespace
