// Folder sizes kept between questions: measured again after any change that moves the folder's
// time stamps or puts another folder in its place, never kept for a folder changed just now.
#include "services/wexdaemon/folder_sizes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "services/wexdaemon/folder_ops.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const KUID kAsset(5, 6);

// Moves the folder's time stamps one second back and forward again: a change the next look
// tells apart from the one before, however close in time the two came.
void Touch(const std::string& folder) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    static long tick = 0;
    struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1 + tick++, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

TEST(FolderSizes, AChangedFolderIsMeasuredAgainAndAnUnchangedOneIsNot) {
    testsupport::TempDir dir;
    const std::string folder = dir / "kuid 5 6";
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/config.txt") << "kuid <kuid:5:6>\n";
    std::ofstream(folder + "/sub/mesh.im") << std::string(100, 'm');
    wexd::FolderSizes sizes(std::chrono::nanoseconds(0));

    auto expect = [&](const char* after) {
        EXPECT_EQ(sizes.Bytes(kAsset, folder), wexd::FolderFileBytes(folder)) << after;
    };
    expect("the first look");
    const uint64_t walks = sizes.Walks();
    expect("a look at the unchanged folder");
    EXPECT_EQ(sizes.Walks(), walks) << "an unchanged folder is not walked again";

    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"a file added", [&] { std::ofstream(folder + "/new.txt") << "12345"; }},
        {"a file removed", [&] { fs::remove(folder + "/new.txt"); }},
        {"a file renamed", [&] { fs::rename(folder + "/config.txt", folder + "/config.TXT"); }},
        {"a file saved through a twin",
         [&] {
             std::ofstream(folder + "/twin.tmp") << "kuid <kuid:5:6>\nname \"longer\"\n";
             fs::rename(folder + "/twin.tmp", folder + "/config.TXT");
         }},
        {"another folder put in its place",
         [&] {
             fs::rename(folder, dir / "old");
             fs::create_directories(folder);
             std::ofstream(folder + "/config.txt") << "k";
         }},
        {"the folder gone", [&] { fs::remove_all(folder); }},
    };
    for (const auto& c : changes) {
        c.make();
        if (fs::exists(folder)) Touch(folder);
        const uint64_t before = sizes.Walks();
        expect(c.change);
        EXPECT_GT(sizes.Walks(), before) << c.change;
    }
}

TEST(FolderSizes, AFolderChangedJustNowIsMeasuredEveryTime) {
    testsupport::TempDir dir;
    const std::string folder = dir / "kuid 5 6";
    fs::create_directories(folder);
    std::ofstream(folder + "/config.txt") << "kuid <kuid:5:6>\n";
    wexd::FolderSizes sizes;  // settles after a second
    sizes.Bytes(kAsset, folder);
    const uint64_t walks = sizes.Walks();
    // A change within the same tick of the clock would leave the time stamps as they were.
    EXPECT_EQ(sizes.Bytes(kAsset, folder), wexd::FolderFileBytes(folder));
    EXPECT_EQ(sizes.Walks(), walks + 1);
}

}  // namespace
