// A mount point in an asset's folders (a folder bind-mounted from elsewhere, a tmpfs, a single
// file bind-mounted, or the folder itself mounted there): a commit, a revert, an edit and a
// delete each refuse, naming the mount point, before anything changes. What is mounted keeps its
// files, modes and links, the asset's folders keep theirs, and the asset stays as it was; so too
// on a kernel that gives no mount id with an entry's facts, where a folder bound from the same
// file system has the device of everything else. The cases mount, so they need the superuser
// (as CI runs); elsewhere they skip and say why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "platform/system/folder_tree.h"
#include "platform/system/mount_id.h"
#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TestMount;
using testsupport::TreeState;
using wexd::StoreStatus;

const KUID kAsset(5, 6);

enum class Mounted { kBoundFolder, kTmpfs, kBoundFile, kTheFolderItself };
enum class Step { kCommit, kRevert, kEdit, kDelete };

const char* Name(Mounted m) {
    switch (m) {
        case Mounted::kBoundFolder:
            return "a folder bind-mounted";
        case Mounted::kTmpfs:
            return "a tmpfs";
        case Mounted::kBoundFile:
            return "a file bind-mounted";
        case Mounted::kTheFolderItself:
            return "the folder itself bind-mounted";
    }
    return "";
}

const char* Name(Step s) {
    switch (s) {
        case Step::kCommit:
            return "commit";
        case Step::kRevert:
            return "revert";
        case Step::kEdit:
            return "edit";
        case Step::kDelete:
            return "delete";
    }
    return "";
}

const char* Name(Sys::HiddenMountIds hidden) {
    return hidden == Sys::HiddenMountIds::kNone ? "" : " without the kernel's mount id";
}

void PrintTo(Mounted m, std::ostream* out) {
    *out << Name(m);
}
void PrintTo(Step s, std::ostream* out) {
    *out << Name(s);
}

// What a user keeps outside the data root: files of two levels and a link.
void MakeOutside(const std::string& folder) {
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/inside.txt") << "outside";
    std::ofstream(folder + "/sub/deep.txt") << "deep";
    fs::create_symlink("inside.txt", folder + "/link");
    for (const char* name : {"", "/sub"})
        fs::permissions(folder + name, fs::perms(0755));
    for (const char* name : {"/inside.txt", "/sub/deep.txt"})
        fs::permissions(folder + name, fs::perms(0644));
}

class MountPointTest
    : public ::testing::TestWithParam<std::tuple<Mounted, Step, Sys::HiddenMountIds>> {
protected:
    MountPointTest() {
        paths_.root = dir_ / "UserData";
        Sys::HideMountIds(std::get<2>(GetParam()));
    }
    ~MountPointTest() override { Sys::HideMountIds(Sys::HiddenMountIds::kNone); }

    testsupport::TempDir dir_;
    wexd::DataPaths paths_;
};

TEST_P(MountPointTest, AChangeThatMeetsAMountPointIsRefusedBeforeAnythingChanges) {
    const Mounted mounted = std::get<0>(GetParam());
    const Step step = std::get<1>(GetParam());
    auto store = std::make_unique<wexd::AssetStore>(paths_);
    std::string error;
    ASSERT_TRUE(store->Open(error)) << error;
    const std::string source = dir_ / "src/asset";
    storetest::MakeAssetFolder(source, kAsset, "Asset", {{"mesh/body.im", "body"}});
    KUID installed;
    ASSERT_TRUE(store->InstallFolder(source, installed).Ok());
    const std::string local = store->InstalledFolder(kAsset);
    const std::string copy = paths_.Editing() + "/kuid 5 6";

    // A commit and a revert meet the mount in the editing copy, an edit and a delete in the
    // installed folder; the copy also holds what a commit would otherwise make the store's own.
    const bool inCopy = step == Step::kCommit || step == Step::kRevert;
    uint64_t handle = 0;
    if (inCopy) {
        std::string opened;
        ASSERT_TRUE(store->OpenForEdit(kAsset, handle, opened).Ok());
        ASSERT_EQ(opened, copy);
        std::ofstream(copy + "/added.txt") << "added";
        fs::permissions(copy + "/added.txt", fs::perms(0644));
        fs::create_symlink("added.txt", copy + "/added-link");
    }
    const std::string side = inCopy ? copy : local;

    const std::string outside = dir_ / "outside";
    std::string target;
    std::unique_ptr<TestMount> mount;
    switch (mounted) {
        case Mounted::kBoundFolder:
            MakeOutside(outside);
            target = side + "/mnt";
            fs::create_directory(target);
            mount = std::make_unique<TestMount>(TestMount::Kind::kBind, outside, target);
            break;
        case Mounted::kTmpfs:
            target = side + "/mnt";
            fs::create_directory(target);
            mount = std::make_unique<TestMount>(TestMount::Kind::kTmpfs, "", target);
            if (mount->Made()) MakeOutside(target);
            break;
        case Mounted::kBoundFile:
            fs::create_directory(outside);
            std::ofstream(outside + "/file.txt") << "outside";
            fs::permissions(outside + "/file.txt", fs::perms(0644));
            target = side + "/mounted.txt";
            std::ofstream(target).close();
            mount =
                std::make_unique<TestMount>(TestMount::Kind::kBind, outside + "/file.txt", target);
            break;
        case Mounted::kTheFolderItself:
            MakeOutside(outside);
            target = side;
            mount = std::make_unique<TestMount>(TestMount::Kind::kBind, outside, target);
            break;
    }
    SKIP_UNLESS_MOUNTED(*mount);
    const auto sideBefore = TreeState(side);
    const auto outsideBefore = TreeState(outside);
    const bool openBefore = store->Find(kAsset)->openForEdit;

    wexd::StoreResult result;
    std::string refusal;
    switch (step) {
        case Step::kCommit:
            result = store->Commit(handle);
            break;
        case Step::kRevert:
            result = store->Revert(handle);
            break;
        case Step::kEdit: {
            std::string opened;
            result = store->OpenForEdit(kAsset, handle, opened);
            refusal = "cannot make the editing copy " + copy + ": ";
            break;
        }
        case Step::kDelete:
            result = store->DeleteAsset(kAsset);
            break;
    }
    EXPECT_EQ(result.status, StoreStatus::kFailed);
    EXPECT_EQ(result.message, refusal + Sys::MountPointReason(target));
    EXPECT_EQ(TreeState(side), sideBefore);
    EXPECT_EQ(TreeState(outside), outsideBefore);
    ASSERT_TRUE(store->Find(kAsset));
    EXPECT_EQ(store->Find(kAsset)->openForEdit, openBefore);
    // Nothing was made or moved beside: no copy begun, nothing in the backups.
    EXPECT_EQ(storetest::Entries(paths_.Editing()),
              inCopy ? std::vector<std::string>{"kuid 5 6"} : std::vector<std::string>{});
    EXPECT_EQ(storetest::Entries(paths_.Backups()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryMountAndStep, MountPointTest,
    ::testing::Combine(::testing::Values(Mounted::kBoundFolder, Mounted::kTmpfs,
                                         Mounted::kBoundFile, Mounted::kTheFolderItself),
                       ::testing::Values(Step::kCommit, Step::kRevert, Step::kEdit, Step::kDelete),
                       ::testing::Values(Sys::HiddenMountIds::kNone, Sys::HiddenMountIds::kStatx)),
    [](const ::testing::TestParamInfo<std::tuple<Mounted, Step, Sys::HiddenMountIds>>& info) {
        std::string name = std::string(Name(std::get<0>(info.param))) + " " +
                           Name(std::get<1>(info.param)) + Name(std::get<2>(info.param));
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Where nothing tells a mount id, the daemon cannot tell its folders from mount points: its
// start ends saying that of the folder it looked at, never calling a plain folder a mount point
// (two untold mounts are never the same one).
TEST(MountIdsUntold, TheDaemonsStartSaysItCannotTellTheMount) {
    testsupport::TempDir dir;
    wexd::DataPaths paths;
    paths.root = dir / "UserData";
    struct Hidden {
        Hidden() { Sys::HideMountIds(Sys::HiddenMountIds::kAll); }
        ~Hidden() { Sys::HideMountIds(Sys::HiddenMountIds::kNone); }
    };
    const std::string why =
        "cannot tell the mount of " + paths.root + ": " + std::strerror(ENOTSUP);
    {
        Hidden hidden;
        std::string error;
        EXPECT_FALSE(wexd::MakeDataFolders(paths, error));
        EXPECT_EQ(error, why);
        EXPECT_FALSE(wexd::UseDataFolder(paths.root, paths.Editing(), error));
        EXPECT_EQ(error, why);
        EXPECT_EQ(errno, ENOTSUP);
        wexd::AssetStore store(paths);
        EXPECT_FALSE(store.Open(error));
        EXPECT_EQ(error, why);
    }
    std::string error;
    EXPECT_TRUE(wexd::MakeDataFolders(paths, error)) << error;
}

}  // namespace
