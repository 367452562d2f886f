#include "services/wexdaemon/folder_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"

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

// The name whose mode a walk is about to set, and the file put under that name between the look
// at its mode and the change (a hard link of a file outside the tree).
std::string gRenamedOver;
std::string gBroughtIn;

void BringInOutsideFile(int folder, const char* name) {
    if (gRenamedOver.empty() || gRenamedOver != name) return;
    gRenamedOver.clear();
    if (::renameat(AT_FDCWD, gBroughtIn.c_str(), folder, name) != 0)
        ADD_FAILURE() << "cannot rename " << gBroughtIn << " over " << name;
}

// A mode is looked at and set through one descriptor of the entry: a file renamed into the
// entry's name between the two (a hard link of a file outside the tree) is not the one changed,
// and keeps its mode, in every walk that makes a tree its user's alone.
TEST(FolderOps, AFileRenamedInBetweenTheLookAndTheChangeKeepsItsMode) {
    namespace fs = std::filesystem;
    struct Case {
        const char* walk;
        std::function<bool(const std::string& tree)> run;
        const char* name;  // the entry whose mode is set, as the walk names it
    };
    const Case cases[] = {
        {"a commit's preparation of its copy",
         [](const std::string& tree) {
             std::vector<wexd::LeftOutEntry> leftOut;
             std::string error;
             return wexd::PrepareCopyForStore(tree, leftOut, error);
         },
         "open.txt"},
        {"the start's walk of the data root",
         [](const std::string& tree) {
             size_t changed = 0;
             std::string error;
             return wexd::MakeTreePrivate(tree, false, changed, error);
         },
         "open.txt"},
        {"one file made private",
         [](const std::string& tree) { return wexd::MakePrivate(tree + "/open.txt"); }, nullptr},
    };
    wexd::SetPrivateModeHook(BringInOutsideFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.walk);
        testsupport::TempDir dir;
        const std::string tree = dir.Write("tree/open.txt", "mine");
        fs::permissions(tree, fs::perms(0644));
        const std::string outside = dir.Write("outside.txt", "outside");
        fs::permissions(outside, fs::perms(0644));
        gBroughtIn = dir / "elsewhere.txt";
        ASSERT_EQ(::link(outside.c_str(), gBroughtIn.c_str()), 0);
        gRenamedOver = c.name != nullptr ? c.name : tree;

        EXPECT_TRUE(c.run(dir / "tree"));
        EXPECT_EQ(gRenamedOver, "") << "the mode was never set";
        EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644));
        EXPECT_EQ(dir.Read("outside.txt"), "outside");
    }
    wexd::SetPrivateModeHook(nullptr);
}

// Every walk of the store stays on the file system where it began, also when nobody looked for
// mount points first (one made meanwhile): a copy, a compare, a removal and each walk that makes
// a tree private meets a folder or a file mounted from elsewhere, changes nothing there, and
// fails naming it. Mounting needs the superuser; elsewhere the test skips and says why.
TEST(FolderOps, NoWalkGoesOntoAnotherFileSystem) {
    namespace fs = std::filesystem;
    enum class Mounted { kBoundFolder, kBoundFile, kTmpfs };
    struct Walk {
        const char* what;
        // Runs the walk over `tree`; false with the reason (when it gives one) when it fails.
        std::function<bool(const std::string& tree, const std::string& twin, std::string& why)> run;
        bool givesReason = true;
    };
    const Walk walks[] = {
        {"a copy",
         [](const std::string& tree, const std::string&, std::string& why) {
             std::vector<std::string> skipped;
             return wexd::CopyTree(tree, tree + "-copy", skipped, why);
         }},
        {"a commit's preparation",
         [](const std::string& tree, const std::string&, std::string& why) {
             std::vector<wexd::LeftOutEntry> leftOut;
             return wexd::PrepareCopyForStore(tree, leftOut, why);
         }},
        {"the start's walk",
         [](const std::string& tree, const std::string&, std::string& why) {
             size_t changed = 0;
             return wexd::MakeTreePrivate(tree, false, changed, why);
         }},
        {"a removal", [](const std::string& tree, const std::string&,
                         std::string& why) { return wexd::RemoveTree(tree, &why); }},
        {"a compare with a twin that holds the same files of its own",
         [](const std::string& tree, const std::string& twin, std::string&) {
             return wexd::SameTree(tree, twin);
         },
         false},
    };
    for (const Mounted mounted : {Mounted::kBoundFolder, Mounted::kBoundFile, Mounted::kTmpfs}) {
        for (const Walk& walk : walks) {
            SCOPED_TRACE(std::string(walk.what) + ", mount " +
                         std::to_string(static_cast<int>(mounted)));
            testsupport::TempDir dir;
            const std::string tree = dir.Write("tree/mine.txt", "mine");
            fs::permissions(tree, fs::perms(0644));
            // The mounted files, and the twin's own copies of them.
            for (const char* folder : {"outside", "twin/mnt"}) {
                const std::string in = dir.Write(std::string(folder) + "/in.txt", "outside");
                fs::permissions(in, fs::perms(0644));
            }
            dir.Write("twin/mine.txt", "mine");
            dir.Write("twin/mounted.txt", "outside");
            const bool file = mounted == Mounted::kBoundFile;
            const std::string target = dir / (file ? "tree/mounted.txt" : "tree/mnt");
            if (file) {
                dir.Write("tree/mounted.txt", "");
                fs::remove(dir / "twin/mnt/in.txt");
                fs::remove(dir / "twin/mnt");
            } else {
                fs::create_directory(target);
                fs::remove(dir / "twin/mounted.txt");
            }
            testsupport::TestMount mount(mounted == Mounted::kTmpfs
                                             ? testsupport::TestMount::Kind::kTmpfs
                                             : testsupport::TestMount::Kind::kBind,
                                         file ? dir / "outside/in.txt" : dir / "outside", target);
            SKIP_UNLESS_MOUNTED(mount);
            if (mounted == Mounted::kTmpfs) {
                std::ofstream(target + "/in.txt") << "outside";
                fs::permissions(target + "/in.txt", fs::perms(0644));
            }
            const auto before = testsupport::TreeState(target);

            std::string why;
            EXPECT_FALSE(walk.run(dir / "tree", dir / "twin", why));
            if (walk.givesReason) {
                EXPECT_NE(why.find(target), std::string::npos) << why;
            }
            EXPECT_EQ(testsupport::TreeState(target), before);
        }
    }
}

}  // namespace
