// Folder sizes asked for from several threads while the folders grow: every answer sees each
// change made before its question arrived, whether a note or a look tells of it, and the sizes
// end as the folders are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The ways sizes are kept while several threads ask for them.
const struct Way {
    const char* name;
    std::chrono::nanoseconds settle;
    size_t watches;
    // Each question's folder is looked at ahead of it, and every change moves the folder's
    // time stamps to a second of its own, so that a look keeps the size at once.
    bool lookAhead;
} kWays[] = {
    // Half the folders watched, half looked at (and changed too recently to be kept).
    {"watched and looked at", wexd::FolderSizes::kSettleTime, kFolders / 2, false},
    {"looked at ahead", std::chrono::nanoseconds(0), 0, true},
};

TEST(FolderSizesConcurrency, EveryAnswerSeesTheChangesMadeBeforeItsQuestion) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        testsupport::TempDir dir;
        std::vector<std::string> folders;
        std::vector<KUID> assets;
        for (int f = 0; f < kFolders; ++f) {
            folders.push_back(dir.Write("kuid 9 " + std::to_string(f + 1) + "/config.txt", "k"));
            folders.back() = std::filesystem::path(folders.back()).parent_path().string();
            assets.emplace_back(9, f + 1);
        }
        wexd::FolderSizes sizes(way.settle, way.watches);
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
                    for (int f = 0; f < kFolders && way.lookAhead; ++f)
                        sizes.LookAhead(assets[f], folders[f]);
                    if (way.lookAhead) sizes.WaitForLooksAhead();
                    for (int f = 0; f < kFolders; ++f)
                        if (sizes.Bytes(assets[f], folders[f], arrival) < least[f]) ++wrong;
                }
            });
        // Each step adds a file of one byte, made and then written: a walk may find it empty.
        for (int step = 0; step < kSteps; ++step)
            for (int f = 0; f < kFolders; ++f) {
                std::ofstream(folders[f] + "/n" + std::to_string(step)) << "x";
                if (way.lookAhead) {
                    const struct timespec times[2] = {{0, UTIME_OMIT},
                                                      {1000000 + step * kFolders + f, 0}};
                    // Not ASSERT: the askers must still be stopped and joined.
                    EXPECT_EQ(::utimensat(AT_FDCWD, folders[f].c_str(), times, 0), 0);
                }
                made[f] = made[f] + 1;
            }
        done = true;
        for (std::thread& t : askers)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(sizes.Watched(), way.watches);
        const uint64_t arrival = wexd::TickArrival();
        for (int f = 0; f < kFolders; ++f)
            EXPECT_EQ(sizes.Bytes(assets[f], folders[f], arrival),
                      wexd::FolderFileBytes(folders[f]));
    }
}

}  // namespace
