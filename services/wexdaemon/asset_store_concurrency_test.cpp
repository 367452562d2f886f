// Questions from several threads while the store reconciles on its own thread: each answer
// agrees with the folders as they are, whatever part of the index has been read by then, and
// the store ends as the folders say.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/record_queries.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kAssets = 1500;

std::string FolderOf(const wexd::DataPaths& paths, int i) {
    return paths.Local() + "/kuid 7 " + std::to_string(i + 1);
}

TEST(AssetStoreConcurrency, QuestionsWhileReconcilingAgreeWithTheFolders) {
    testsupport::TempDir dir;
    wexd::DataPaths paths;
    paths.root = dir / "UserData";
    std::filesystem::create_directories(paths.Local());
    // Assets 0 to 999 are indexed; then 0, 10, 20, ... go behind the daemon's back, and
    // 1000 to 1499 come.
    for (int i = 0; i < 1000; ++i)
        storetest::MakeAssetFolder(FolderOf(paths, i), KUID(7, i + 1), "A" + std::to_string(i));
    {
        wexd::AssetStore store(paths);
        std::string error;
        ASSERT_TRUE(store.Open(error)) << error;
        store.WaitUntilReconciled();
    }
    for (int i = 0; i < 1000; i += 10)
        std::filesystem::remove_all(FolderOf(paths, i));
    for (int i = 1000; i < kAssets; ++i)
        storetest::MakeAssetFolder(FolderOf(paths, i), KUID(7, i + 1), "A" + std::to_string(i));
    auto present = [](int i) { return i >= 1000 || i % 10 != 0; };

    // The store's thread starts reading once the askers are under way, so that they ask both
    // before and while it reads.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    wexd::AssetStore::SetReconcileGateForTests([released] { released.wait(); });
    std::atomic<int> asked{0};
    wexd::AssetStore store(paths);
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    std::atomic<int> wrong{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&, t] {
            for (int n = 0; n < 600; ++n) {
                const int i = (n * 7 + t * 389) % kAssets;
                const KUID kuid(7, i + 1);
                std::optional<wexd::AssetRecord> record = store.Find(kuid);
                bool visited = false;
                store.VisitAsset(kuid, {}, [&](const wexd::RecordMap& records) {
                    visited = records.count(kuid) != 0;
                });
                if (record.has_value() != present(i) || visited != present(i) ||
                    (record && record->config.name != "A" + std::to_string(i)))
                    ++wrong;
                if (n % 50 == 0) store.Flush();
                if (++asked == 200) release.set_value();
            }
        });
    for (std::thread& asker : askers)
        asker.join();
    wexd::AssetStore::SetReconcileGateForTests(nullptr);
    EXPECT_EQ(wrong.load(), 0);
    store.WaitUntilReconciled();
    std::vector<KUID> expected;
    for (int i = 0; i < kAssets; ++i)
        if (present(i)) expected.push_back(KUID(7, i + 1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(store.List(), expected);
}

}  // namespace
