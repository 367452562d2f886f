#include "services/wexdaemon/folder_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

int64_t ModifiedNs(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// The file a copy keeps is the top folder's entry of that name, kept only when it is a file no
// larger than the limit; whatever is kept, every file is copied whole.
TEST(FolderOps, ACopyKeepsTheNamedFileUpToItsLimit) {
    // Larger than one read of the copy, so that the limit falls between two of them.
    const std::string big(100000, 'b');
    struct Case {
        const char* what;
        std::string top;  // the top folder's config.txt; none when empty
        bool topIsLink;   // config.txt is a link to a file elsewhere
        size_t limit;
        bool kept;
    };
    const Case cases[] = {
        {"a small file", "kuid <kuid:1:2>\n", false, SIZE_MAX, true},
        {"a file of exactly the limit", "12345", false, 5, true},
        {"a file one byte over the limit", "123456", false, 5, false},
        {"a file over the limit in its second read", big, false, 70000, false},
        {"a large file within the limit", big, false, big.size(), true},
        {"an empty file", "", false, 0, true},
        {"a link", "", true, SIZE_MAX, false},
        {"no such file at the top", "-", false, SIZE_MAX, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string from = dir / ("from" + std::to_string(++n));
        const std::string to = dir / ("to" + std::to_string(n));
        // The same name one folder down is never the one kept.
        dir.Write("from" + std::to_string(n) + "/sub/config.txt", "below");
        const std::string elsewhere = dir.Write("elsewhere.txt", "elsewhere");
        if (c.topIsLink)
            std::filesystem::create_symlink(elsewhere, from + "/config.txt");
        else if (c.top != "-")
            dir.Write("from" + std::to_string(n) + "/config.txt", c.top);

        wexd::KeptFile keep;
        keep.name = "config.txt";
        keep.limit = c.limit;
        keep.bytes = "left from before";
        std::vector<std::string> skipped;
        std::string error;
        ASSERT_TRUE(wexd::CopyTree(from, to, skipped, error, &keep)) << error;
        EXPECT_EQ(keep.kept, c.kept);
        EXPECT_EQ(dir.Read("to" + std::to_string(n) + "/sub/config.txt"), "below");
        if (c.topIsLink) {
            EXPECT_EQ(skipped, std::vector<std::string>{from + "/config.txt"});
            EXPECT_FALSE(std::filesystem::exists(to + "/config.txt"));
        } else if (c.top != "-") {
            EXPECT_EQ(dir.Read("to" + std::to_string(n) + "/config.txt"), c.top);
        }
        if (c.kept) {
            EXPECT_EQ(keep.bytes, c.top);
            EXPECT_EQ(keep.stamp, ModifiedNs(to + "/config.txt"));
        } else {
            EXPECT_EQ(keep.bytes, "");
        }
    }
}

// Far deeper than the 128 levels where the walks once stopped, every walk of a tree goes to its
// bottom: a copy is whole, two trees that differ only at the bottom differ, the bottom file is
// counted and made private, and the tree is removed whole.
TEST(FolderOps, EveryWalkGoesToTheBottomOfADeepTree) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "/d";
    const std::string from = dir / "from";
    const std::string to = dir / "to";
    dir.Write("from" + nested + "/bottom.txt", "bottom");
    fs::permissions(from + nested + "/bottom.txt", fs::perms(0644));
    fs::permissions(from + nested, fs::perms(0755));

    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(wexd::CopyTree(from, to, skipped, error)) << error;
    EXPECT_EQ(dir.Read("to" + nested + "/bottom.txt"), "bottom");
    EXPECT_TRUE(wexd::SameTree(from, to));
    dir.Write("to" + nested + "/bottom.txt", "bottoM");
    EXPECT_FALSE(wexd::SameTree(from, to));
    dir.Write("to" + nested + "/bottom.txt", "bottom");
    dir.Write("to" + nested + "/more.txt", "");
    EXPECT_FALSE(wexd::SameTree(from, to));
    EXPECT_FALSE(wexd::SameTree(to, from));
    EXPECT_EQ(wexd::FolderFileBytes(from), 6u);

    size_t changed = 0;
    ASSERT_TRUE(wexd::MakeTreePrivate(from, false, changed, error)) << error;
    EXPECT_EQ(fs::status(from + nested + "/bottom.txt").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(from + nested).permissions(), fs::perms(0700));
    size_t met = 0;
    EXPECT_TRUE(
        wexd::WalkFolder(from, wexd::kWholeTree, [&met](const wexd::WalkedEntry&) { ++met; }));
    EXPECT_EQ(met, 301u);

    std::string why;
    EXPECT_TRUE(wexd::RemoveTree(from, &why)) << why;
    EXPECT_FALSE(fs::exists(from));
}

}  // namespace
