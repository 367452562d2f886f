// Folder sizes asked for from several threads while the folders grow: every answer sees each
// change made before its question arrived, whether a note or a look tells of it, and the sizes
// end as the folders are.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "services/wexdaemon/arrival_clock.h"
#include "services/wexdaemon/folder_ops.h"
#include "services/wexdaemon/folder_sizes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kFolders = 8;
constexpr int kSteps = 150;
constexpr int kAskers = 4;

TEST(FolderSizesConcurrency, EveryAnswerSeesTheChangesMadeBeforeItsQuestion) {
    testsupport::TempDir dir;
    std::vector<std::string> folders;
    std::vector<KUID> assets;
    for (int f = 0; f < kFolders; ++f) {
        folders.push_back(dir.Write("kuid 9 " + std::to_string(f + 1) + "/config.txt", "k"));
        folders.back() = std::filesystem::path(folders.back()).parent_path().string();
        assets.emplace_back(9, f + 1);
    }
    // Half the folders watched, half looked at (and changed too recently to be kept).
    wexd::FolderSizes sizes(wexd::FolderSizes::kSettleTime, kFolders / 2);
    // What each folder held at least once its latest change was made.
    std::vector<std::atomic<uint32_t>> made(kFolders);
    for (int f = 0; f < kFolders; ++f)
        made[f] = wexd::FolderFileBytes(folders[f]);

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < kAskers; ++t)
        askers.emplace_back([&] {
            while (!done.load()) {
                uint32_t least[kFolders];
                for (int f = 0; f < kFolders; ++f)
                    least[f] = made[f].load();
                const uint64_t arrival = wexd::TickArrival();
                for (int f = 0; f < kFolders; ++f)
                    if (sizes.Bytes(assets[f], folders[f], arrival) < least[f]) ++wrong;
            }
        });
    // Each step adds a file of one byte, made and then written: a walk may find it empty.
    for (int step = 0; step < kSteps; ++step)
        for (int f = 0; f < kFolders; ++f) {
            std::ofstream(folders[f] + "/n" + std::to_string(step)) << "x";
            made[f] = made[f] + 1;
        }
    done = true;
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sizes.Watched(), static_cast<size_t>(kFolders / 2));
    const uint64_t arrival = wexd::TickArrival();
    for (int f = 0; f < kFolders; ++f)
        EXPECT_EQ(sizes.Bytes(assets[f], folders[f], arrival), wexd::FolderFileBytes(folders[f]));
}

}  // namespace
