// A file of a folder the daemon reads, put out of the way and replaced by a fifo at the very
// moment it is opened (after its folder was listed): every step that reads such entries (an
// install's copy, an edit's copy, a commit's copy of a hard-linked file and its read of the
// config, the compare of an unchanged copy, an export's packing) goes on without waiting on the
// fifo, and leaves it out as it leaves out a fifo listed there (a config, which cannot be left
// out, is refused). A step that waited would never end: each case runs in a
// bounded child, which fails the test instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "archive/cdp_keys.h"
#include "configdata/tdb_container_tag.h"
#include "platform/system/entry_open.h"
#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/folder_ops.h"
#include "services/wexdaemon/handlers.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/bounded_child.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using storetest::FolderFiles;
using wexd::AssetStore;
using wexd::StoreStatus;

const KUID kAsset(5, 6);

// The name whose next open (after the first gPassed of it) finds a fifo in its place; empty:
// none.
std::string gSwapped;
int gPassed = 0;

void PutFifoInPlace(int folder, const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (gSwapped.empty() || gSwapped != (slash != nullptr ? slash + 1 : name)) return;
    if (gPassed-- > 0) return;
    gSwapped.clear();
    if (::unlinkat(folder, name, 0) != 0 || ::mkfifoat(folder, name, 0644) != 0)
        ADD_FAILURE() << "cannot put a fifo in the place of " << name;
}

bool Logged(const testsupport::LogLines& log, const std::string& text) {
    return std::any_of(log.lines.begin(), log.lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string LeftOut(const std::string& path) {
    return wexd::LeftOutLine(path, false);
}

struct SwapCase {
    const char* step;
    // Runs the step with `swapped` (a file name) made a fifo as it is opened, and checks what
    // came of it.
    std::function<void(const std::string& root)> run;
};

// The store under a test's folder, with the asset installed from a source folder of two files
// (and, when asked, opened for edit).
struct Installed {
    Installed(const std::string& root, bool edit) {
        wexd::DataPaths paths;
        paths.root = root + "/UserData";
        store = std::make_unique<AssetStore>(paths);
        std::string error;
        EXPECT_TRUE(store->Open(error)) << error;
        KUID installed;
        EXPECT_TRUE(store->InstallFolder(Source(root), installed).Ok());
        local = store->InstalledFolder(kAsset);
        if (edit) {
            EXPECT_TRUE(store->OpenForEdit(kAsset, handle, copy).Ok());
        }
    }
    static std::string Source(const std::string& root) {
        const std::string folder = root + "/src/asset";
        storetest::MakeAssetFolder(folder, kAsset, "Asset",
                                   {{"version.txt", "one"}, {"mesh/body.im", "body"}});
        return folder;
    }

    std::unique_ptr<AssetStore> store;
    std::string local;
    std::string copy;
    uint64_t handle = 0;
};

TEST(SwappedEntry, AFifoPutInAFilesPlaceAsItIsOpenedIsLeftOutAndNeverWaitedOn) {
    const SwapCase cases[] = {
        {"an install's copy",
         [](const std::string& root) {
             wexd::DataPaths paths;
             paths.root = root + "/UserData";
             AssetStore store(paths);
             std::string error;
             ASSERT_TRUE(store.Open(error)) << error;
             const std::string source = Installed::Source(root);
             gSwapped = "version.txt";
             KUID installed;
             std::vector<std::string> warnings;
             const wexd::StoreResult result = store.InstallFolder(source, installed, &warnings);
             ASSERT_TRUE(result.Ok()) << result.message;
             EXPECT_EQ(warnings, std::vector<std::string>{LeftOut(source + "/version.txt")});
             EXPECT_EQ(FolderFiles(store.InstalledFolder(kAsset)).count("version.txt"), 0u);
             EXPECT_EQ(FolderFiles(store.InstalledFolder(kAsset)).at("mesh/body.im"), "body");
         }},
        {"an edit's copy",
         [](const std::string& root) {
             Installed asset(root, false);
             testsupport::LogLines log;
             gSwapped = "version.txt";
             uint64_t handle = 0;
             std::string copy;
             const wexd::StoreResult result = asset.store->OpenForEdit(kAsset, handle, copy);
             ASSERT_TRUE(result.Ok()) << result.message;
             EXPECT_TRUE(Logged(log, LeftOut(asset.local + "/version.txt")));
             EXPECT_EQ(FolderFiles(copy).count("version.txt"), 0u);
             EXPECT_EQ(FolderFiles(copy).at("mesh/body.im"), "body");
         }},
        {"a commit's copy of a hard-linked file",
         [](const std::string& root) {
             Installed asset(root, true);
             const std::string outside = root + "/notes.txt";
             std::ofstream(outside) << "notes";
             ASSERT_EQ(::link(outside.c_str(), (asset.copy + "/hard.txt").c_str()), 0);
             gSwapped = "hard.txt";
             wexd::CommitInfo info;
             const wexd::StoreResult result = asset.store->Commit(asset.handle, &info);
             ASSERT_TRUE(result.Ok()) << result.message;
             EXPECT_EQ(info.warnings, std::vector<std::string>{LeftOut(asset.copy + "/hard.txt")});
             EXPECT_FALSE(fs::exists(fs::symlink_status(asset.local + "/hard.txt")));
             EXPECT_EQ(FolderFiles(asset.local).at("version.txt"), "one");
             std::ifstream in(outside);
             EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "notes");
         }},
        {"a commit's read of the config",
         [](const std::string& root) {
             Installed asset(root, true);
             // The commit's walk of the copy opens it first, to see that it can be read.
             gSwapped = "config.chump";
             gPassed = 1;
             const wexd::StoreResult result = asset.store->Commit(asset.handle);
             EXPECT_EQ(result.status, StoreStatus::kBadAsset);
             EXPECT_EQ(result.message, "unreadable config " + asset.copy +
                                           "/config.chump: it is not a regular file");
             EXPECT_TRUE(asset.store->Find(kAsset)->openForEdit);
             EXPECT_EQ(FolderFiles(asset.local).at("version.txt"), "one");
         }},
        {"the compare of an unchanged copy",
         [](const std::string& root) {
             Installed asset(root, true);
             ASSERT_TRUE(asset.store->CloseHandle(asset.handle).Ok());
             // Unchanged, the copy would go with the delete; with a fifo it differs.
             gSwapped = "version.txt";
             const wexd::StoreResult result = asset.store->DeleteAsset(kAsset);
             EXPECT_EQ(result.status, StoreStatus::kOpenForEdit) << result.message;
             EXPECT_TRUE(asset.store->Find(kAsset));
             EXPECT_EQ(FolderFiles(asset.local).at("mesh/body.im"), "body");
         }},
        {"an export's packing (createcdp)",
         [](const std::string& root) {
             Installed asset(root, false);
             const std::string& local = asset.local;
             gSwapped = "body.im";
             TDBTagRef entry;
             std::vector<std::string> warnings;
             ASSERT_EQ(wexd::ExportInstalledFolder(local, kAsset, entry, &warnings), "");
             EXPECT_EQ(warnings, std::vector<std::string>{
                                     "The entry " + local +
                                     "/mesh/body.im was left out of the archive: only files and "
                                     "folders are packed."});
             const TDBTagRef files = TDBContainerTag::GetContainer(entry, GetCdpKeys().files);
             ASSERT_TRUE(files);
             EXPECT_TRUE(files->FindChild(Kiv::PString("version.txt")));
             const TDBTagRef mesh = TDBContainerTag::GetContainer(files, Kiv::PString("mesh"));
             ASSERT_TRUE(mesh);
             EXPECT_EQ(mesh->GetChildCount(), 0u);
         }},
    };
    testsupport::ChildBounds bounds;
    bounds.moreBytes = 1ull << 30;
    bounds.cpuSeconds = 60;
    bounds.elapsedSeconds = 30;
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.step);
        testsupport::TempDir dir;
        const auto swapped = [&] {
            Sys::SetEntryOpenHook(PutFifoInPlace);
            c.run(dir.path());
            EXPECT_EQ(gSwapped, "") << "the file was never opened";
        };
        EXPECT_TRUE(testsupport::RunBounded(swapped, bounds));
    }
}

}  // namespace
