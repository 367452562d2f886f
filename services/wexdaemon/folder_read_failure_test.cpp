// A folder that fails part-way through its listing (a disk's read error) is never taken for a
// folder that held only what was read: a copy made of it fails instead of passing for whole, two
// trees are not called the same, its config is not chosen from part of it, an install of it
// installs nothing, and a store whose asset folder cannot be listed whole at its start drops no
// asset for not having seen its folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/config_source.h"
#include "services/wexdaemon/folder_ops.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/failing_readdir.h"
#include "tests/support/temp_dir.h"

namespace {

using storetest::MakeAssetFolder;
using testsupport::FailingListing;
using testsupport::ListingOrder;

// A folder of `files` small files named f0, f1, ...
std::string FolderOfFiles(const testsupport::TempDir& dir, const std::string& name, int files) {
    for (int i = 0; i < files; ++i)
        dir.Write(name + "/f" + std::to_string(i), "bytes of " + std::to_string(i));
    return dir / name;
}

TEST(FolderReadFailure, ACopyOfAFolderThatFailsPartWayFailsAndSaysWhy) {
    testsupport::TempDir dir;
    const std::string from = FolderOfFiles(dir, "from", 6);
    FailingListing failing(from, 4);
    ASSERT_TRUE(failing.Armed());
    std::vector<std::string> skipped;
    std::string error;
    EXPECT_FALSE(wexd::CopyTree(from, dir / "to", skipped, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
}

// Compared with itself, a folder that fails at the same entry each time gives two equal
// listings: only knowing that neither was whole tells that nothing was compared past them.
TEST(FolderReadFailure, TreesAreNotTheSameWhenEitherCannotBeReadWhole) {
    testsupport::TempDir dir;
    const std::string a = FolderOfFiles(dir, "a", 5);
    const std::string b = FolderOfFiles(dir, "b", 5);
    ASSERT_TRUE(wexd::SameTree(a, b));
    ASSERT_TRUE(wexd::SameTree(a, a));
    FailingListing failing(a, 4);
    ASSERT_TRUE(failing.Armed());
    EXPECT_FALSE(wexd::SameTree(a, b));
    EXPECT_FALSE(wexd::SameTree(a, a));
}

// The text config wins over the binary one. Where the listing gives the binary one first and
// then fails, what was read names only the binary one: the config is not known, rather than
// the one that would lose.
TEST(FolderReadFailure, AConfigFolderThatFailsPartWayNamesNoConfig) {
    testsupport::TempDir dir;
    const std::string folder = dir / "asset";
    MakeAssetFolder(folder, KUID(7, 9), "Asset");  // its config in the binary form
    // A spelling of the text form that the listing gives after the binary one (an exact
    // "config.txt" would be found by its name, without a listing).
    size_t failAfter = 0;
    std::string text;
    for (const char* spelling : {"Config.txt", "cOnfig.txt", "coNfig.txt", "conFig.txt",
                                 "confIg.txt", "config.Txt", "config.tXt", "CONFIG.TXT"}) {
        dir.Write("asset/" + std::string(spelling), "kind \"scenery\"\n");
        std::vector<std::string> order = ListingOrder(folder);
        auto chump = std::find(order.begin(), order.end(), "config.chump");
        if (std::find(chump, order.end(), spelling) != order.end()) {
            failAfter = static_cast<size_t>(chump - order.begin()) + 1;
            text = spelling;
            break;
        }
        ASSERT_EQ(::unlink((folder + "/" + spelling).c_str()), 0);
    }
    ASSERT_NE(failAfter, 0u) << "every spelling was listed before the binary form";
    ASSERT_EQ(wexd::AssetConfigFile(folder), folder + "/" + text);

    FailingListing failing(folder, static_cast<int>(failAfter));
    ASSERT_TRUE(failing.Armed());
    EXPECT_EQ(wexd::AssetConfigFile(folder), "");
}

// A walk that makes a tree private and cannot read part of it says which part and why, for the
// start's walk of the data root and for a commit's of its editing copy alike.
TEST(FolderReadFailure, AWalkThatCannotReadAFolderSaysWhichAndWhy) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    const std::string sub = FolderOfFiles(dir, "root/sub", 3);
    FailingListing failing(sub, 3);
    ASSERT_TRUE(failing.Armed());
    const std::string why =
        "cannot walk the whole of " + root + ": cannot read " + sub + ": Input/output error";
    size_t changed = 0;
    std::string error;
    EXPECT_FALSE(wexd::MakeTreePrivate(root, false, changed, error));
    EXPECT_EQ(error, why);
    std::vector<wexd::LeftOutEntry> leftOut;
    error.clear();
    EXPECT_FALSE(wexd::PrepareCopyForStore(root, leftOut, error));
    EXPECT_EQ(error, why);
}

class FolderReadFailureStore : public ::testing::Test {
protected:
    FolderReadFailureStore() { paths_.root = dir_ / "UserData"; }

    std::unique_ptr<wexd::AssetStore> OpenStore() {
        auto store = std::make_unique<wexd::AssetStore>(paths_);
        std::string error;
        EXPECT_TRUE(store->Open(error)) << error;
        return store;
    }
    std::string Source(const KUID& kuid) {
        std::string folder = dir_ / ("src/" + std::to_string(kuid.contentId));
        MakeAssetFolder(folder, kuid, "Asset", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
        return folder;
    }

    testsupport::TempDir dir_;
    wexd::DataPaths paths_;
};

TEST_F(FolderReadFailureStore, AnInstallOfAFolderThatFailsPartWayInstallsNothing) {
    auto store = OpenStore();
    const KUID kuid(7, 1);
    const std::string source = Source(kuid);
    FailingListing failing(source, 4);
    ASSERT_TRUE(failing.Armed());
    KUID installed;
    wexd::StoreResult result = store->InstallFolder(source, installed);
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.message, "");
    EXPECT_FALSE(store->Find(kuid).has_value());
    EXPECT_FALSE(std::filesystem::exists(paths_.Local() + "/kuid 7 1"));
}

TEST_F(FolderReadFailureStore, AStartThatCannotListTheAssetFoldersWholeDropsNoAsset) {
    const std::vector<KUID> assets = {KUID(7, 1), KUID(7, 2), KUID(7, 3), KUID(7, 4)};
    {
        auto store = OpenStore();
        for (const KUID& kuid : assets) {
            KUID installed;
            ASSERT_TRUE(store->InstallFolder(Source(kuid), installed).Ok());
        }
        store->Close();
    }
    // "." and ".." and one asset folder are read; then the listing fails.
    FailingListing failing(paths_.Local(), 3);
    ASSERT_TRUE(failing.Armed());
    auto store = OpenStore();
    EXPECT_EQ(store->Report().dropped, 0u);
    EXPECT_EQ(store->List(), assets);
    for (const KUID& kuid : assets) {
        std::optional<wexd::AssetRecord> record = store->Find(kuid);
        EXPECT_TRUE(record && record->installed) << kuid.ToString().str();
    }
}

}  // namespace
