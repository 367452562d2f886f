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

}  // namespace
