/*
 * Tests the general file helpers, each in a fresh temporary folder. The helpers cover finding
 * entries without following links, copying files and trees, replacing writes through a twin file,
 * writing new files, deferred flushes, temporary names, and entry tests that do not follow links.
 * After most calls, the tests compare a sorted Listing of the folder with what should remain. A
 * helper therefore fails its test by leaving a twin or partial file behind, as well as by
 * returning the wrong result.
 */
#include "foundation/file_utils.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Names relative to the folder, from a recursive walk that does not descend through folder links.
// The list is sorted so that it compares directly with the expected vectors.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes of every value, past the copy chunk, so that chunk seams and NULs are exercised.
std::string BinaryBody() {
    // Because 7 is odd, i*7%256 visits every byte value once in each run of 256. For example, i=37
    // gives 259%256=3, and i=0 gives a NUL.
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += static_cast<char>(i * 7 % 256);
    return body;
}

class FileUtils : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

// FindInFolder looks at one level and FindFileRecursive at the whole tree. Neither may go through
// the link to outside, and both must reach 300 folders down.
TEST_F(FileUtils, FindsEntriesAndFilesWithoutFollowingLinks) {
    dir.Write("tree/readme.txt");
    dir.Write("tree/sub/deep/Config.txt");
    fs::create_directories(dir / "tree/empty");
    dir.Write("outside/secret.key");
    fs::create_directory_symlink(dir / "outside", dir / "tree/link");
    // Far deeper than a walk by paths would go.
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "/d";
    dir.Write("deep" + nested + "/texture.txt");

    struct Case {
        const char* pattern;
        const char* folder;
        bool inFolder;
        bool recursive;
    };
    // The two flags are the expected results of FindInFolder and FindFileRecursive, in that order.
    // An empty pattern finds any entry, and a missing folder finds nothing.
    const Case cases[] = {
        {"*.txt", "tree", true, true},
        {"", "tree", true, true},
        {"config.txt", "tree", false, true},   // found in a sub-folder, ignoring case
        {"sub", "tree", true, false},          // a folder is an entry, not a file
        {"secret.key", "tree", false, false},  // only behind the link
        {"", "tree/empty", false, false},      // "." and ".." do not count
        {"*", "missing", false, false},
        {"*texture.txt", "deep", false, true},  // 300 folders down
    };
    for (const Case& c : cases) {
        std::string folder = dir / c.folder;
        EXPECT_EQ(FindInFolder(c.pattern, folder), c.inFolder) << c.pattern << " in " << c.folder;
        EXPECT_EQ(FindFileRecursive(c.pattern, folder), c.recursive)
            << c.pattern << " under " << c.folder;
    }
}

TEST_F(FileUtils, CopyFileReplacesTheTargetWhole) {
    std::string body = BinaryBody();
    dir.Write("in/source.bin", body);
    dir.Write("out/target.bin", "old contents");
    // The target starts shorter than the 200000-byte source, so a partial copy would show as a
    // short or mixed file.
    ASSERT_TRUE(CopyFileContents(dir / "in/source.bin", dir / "out/target.bin"));
    EXPECT_EQ(dir.Read("out/target.bin"), body);
    EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"target.bin"});  // no twin left
}

// A missing source and a folder as the source must both fail, leave the old target's bytes, and
// leave no twin beside it.
TEST_F(FileUtils, FailedCopyKeepsTheOldTargetAndLeavesNoTwin) {
    dir.Write("out/target.bin", "old contents");
    fs::create_directories(dir / "a folder");
    for (const char* source : {"missing.bin", "a folder"}) {
        EXPECT_FALSE(CopyFileContents(dir / source, dir / "out/target.bin")) << source;
        EXPECT_EQ(dir.Read("out/target.bin"), "old contents");
        EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"target.bin"});
    }
    dir.Write("source.bin", "x");
    // With no folder to put it in, the copy fails.
    EXPECT_FALSE(CopyFileContents(dir / "source.bin", dir / "no/such/folder/target.bin"));
}

// A replacing write keeps the old file either when the writer returns false or when the stream
// records an error, and it leaves no twin behind.
TEST_F(FileUtils, ReplacingWriteKeepsTheOldFileUnlessEveryWriteSucceeded) {
    std::string target = dir.Write("config.txt", "old");
    EXPECT_FALSE(WriteFileReplacing(target, [](TStream& out) {
        out.WriteString("half");
        return false;  // the writer gave up
    }));
    EXPECT_FALSE(WriteFileReplacing(target, [](TStream& out) {
        out.SetError(TStream::kErrorDevice);  // a write failed on the way
        return true;
    }));
    EXPECT_EQ(dir.Read("config.txt"), "old");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"config.txt"});

    // The writer reports success only if all three bytes were written.
    EXPECT_TRUE(WriteFileReplacing(target, [](TStream& out) { return out.Write("new", 3) == 3; }));
    EXPECT_EQ(dir.Read("config.txt"), "new");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"config.txt"});
}

// A file no entry of the folder names (ignoring case) is written straight under its name; one
// that is there is left alone for the caller to replace through a twin; a failed write leaves
// nothing behind.
TEST_F(FileUtils, ANewFileIsWrittenUnderItsNameAndAnOldOneIsLeftForTheTwin) {
    // Builds a writer that returns true only when the stream took every byte of the text.
    auto writes = [](const std::string& text) {
        return [text](TStream& out) {
            return out.Write(text.data(), static_cast<uint32_t>(text.size())) == text.size();
        };
    };
    dir.Write("Old.txt", "old");
    // Rows run in order over the same folder, so each after listing includes what earlier rows
    // left. That is why new.txt appears from the second row on.
    const struct {
        const char* name;
        bool writerFails;
        NewFileResult result;
        std::vector<std::string> after;
    } cases[] = {
        {"new.txt", false, NewFileResult::kWritten, {"Old.txt", "new.txt"}},
        {"Old.txt", false, NewFileResult::kExists, {"Old.txt", "new.txt"}},
        {"OLD.TXT", false, NewFileResult::kExists, {"Old.txt", "new.txt"}},
        {"gone.txt", true, NewFileResult::kFailed, {"Old.txt", "new.txt"}},
    };
    for (const auto& c : cases) {
        auto write = c.writerFails ? std::function<bool(TStream&)>([](TStream&) { return false; })
                                   : std::function<bool(TStream&)>(writes("made"));
        // The kFailed row must also leave no gone.txt.
        EXPECT_EQ(WriteNewFile(dir / c.name, write), c.result) << c.name;
        EXPECT_EQ(Listing(dir.path()), c.after) << c.name;
    }
    EXPECT_EQ(dir.Read("new.txt"), "made");
    EXPECT_EQ(dir.Read("Old.txt"), "old");
}

// An operation of many parts, each deferring its flush in a scope of its own, flushes once when
// the whole is written; a flush that fails is reported by the outermost scope alone, with the
// system's reason; a folder written to and renamed before the flush is still flushed.
TEST_F(FileUtils, DeferredFlushesJoinTheOutermostScope) {
    // Each write goes through WriteFileReplacing, so its flush is what the enclosing scope defers.
    auto write = [](const std::string& target) {
        return WriteFileReplacing(target, [](TStream& out) { return out.Write("x", 1) == 1; });
    };
    fs::create_directories(dir / "a");
    // The test runs twice: once with flushes succeeding, and once with every flush failing with
    // EIO.
    for (int failing : {0, EIO}) {
        SCOPED_TRACE(failing);
        DeferredFileSync::FailFlushesForTests(failing);
        DeferredFileSync whole;
        {
            // The inner scope joins the outer one, so its Finish succeeds even on the failing run.
            DeferredFileSync part;
            ASSERT_TRUE(write(dir / "a/one.txt"));
            EXPECT_TRUE(part.Finish()) << "a joined scope leaves the flush to the outermost";
        }
        // The outer scope stays active after the inner one ends.
        EXPECT_TRUE(DeferredFileSync::Active());
        ASSERT_TRUE(write(dir / "a/two.txt"));
        // The folder is renamed before the outer Finish, so the deferred flush must still reach it
        // under its new name.
        fs::rename(dir / "a", dir / "b");
        std::string why;
        EXPECT_EQ(whole.Finish(&why), failing == 0);
        EXPECT_EQ(why, failing == 0 ? "" : std::strerror(EIO));
        // The folder is renamed back so that the next round writes into "a" again.
        fs::rename(dir / "b", dir / "a");
    }
    // Failure injection is turned off so that later tests flush for real; once both scopes have
    // ended, none is left active.
    DeferredFileSync::FailFlushesForTests(0);
    EXPECT_FALSE(DeferredFileSync::Active());
    EXPECT_EQ(dir.Read("a/two.txt"), "x");
}

// The reason is the system's message for whichever step failed, and it replaces "stale". A missing
// parent and a file used as a folder fail when the twin is made.
TEST_F(FileUtils, AFailedReplacingWriteGivesTheSystemsReasonForTheStepThatFailed) {
    dir.Write("plain.txt", "a file, not a folder");
    fs::create_directories(dir / "a folder");
    auto writeSome = [](TStream& out) { return out.Write("new", 3) == 3; };
    struct Case {
        std::string target;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "no/such/folder/target.txt", "No such file or directory"},  // making the twin
        {dir / "plain.txt/target.txt", "Not a directory"},
        {dir / "a folder", "Is a directory"},  // renaming the twin over the target
    };
    for (const Case& c : cases) {
        std::string why = "stale";
        EXPECT_FALSE(WriteFileReplacing(c.target, writeSome, &why)) << c.target;
        EXPECT_EQ(why, c.reason) << c.target;
    }
    // A writer that gives up has no reason from the system.
    std::string why = "stale";
    EXPECT_FALSE(WriteFileReplacing(
        dir / "given-up.txt", [](TStream&) { return false; }, &why));
    EXPECT_EQ(why, "");
    // The failed writes leave no twin and no given-up.txt.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a folder", "plain.txt"}));
}

TEST_F(FileUtils, AWriteTheSystemRefusesGivesItsReason) {
    // A file-size limit makes the system refuse the write itself, as a full disk would; it is
    // set in a child process, so the test's own files are not limited.
    const std::string target = dir / "big.bin";
    // The block runs in a child process. It ignores SIGXFSZ, so that exceeding the 4096-byte limit
    // makes the write fail with EFBIG instead of killing the child. It then exits with 0 only if
    // the write failed, the reason is EFBIG's message, and no target exists.
    EXPECT_EXIT(
        {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string why;
            const std::string body(64 * 1024, 'x');
            bool written = WriteFileReplacing(
                target,
                [&](TStream& out) {
                    return out.Write(body.data(), static_cast<uint32_t>(body.size())) ==
                           body.size();
                },
                &why);
            std::fprintf(stderr, "[%s]", why.c_str());
            std::exit(!written && why == std::strerror(EFBIG) && !fs::exists(target) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "\\[File too large\\]");
}

// By default, a linked file is copied as a real file holding the target's bytes, while a linked
// folder is left out.
TEST_F(FileUtils, CopyFolderCopiesTheTreeButNotLinkedFoldersNorLinkedFilesWhenTold) {
    dir.Write("src/a.txt", "a");
    dir.Write("src/sub/b.bin", BinaryBody());
    fs::create_directories(dir / "src/sub/empty");
    dir.Write("elsewhere/c.txt", "c");
    fs::create_directory_symlink(dir / "elsewhere", dir / "src/linked-folder");
    fs::create_symlink(dir / "elsewhere/c.txt", dir / "src/linked-file.txt");

    ASSERT_TRUE(CopyFolderRecursive(dir / "src", dir / "dst/copy"));
    EXPECT_EQ(
        Listing(dir / "dst/copy"),
        (std::vector<std::string>{"a.txt", "linked-file.txt", "sub", "sub/b.bin", "sub/empty"}));
    EXPECT_EQ(dir.Read("dst/copy/sub/b.bin"), BinaryBody());
    EXPECT_EQ(dir.Read("dst/copy/linked-file.txt"), "c");
    EXPECT_FALSE(fs::is_symlink(dir / "dst/copy/linked-file.txt"));

    // Told to, it leaves the linked file out too: only the tree's own files come along.
    fs::create_symlink(dir / "elsewhere/c.txt", dir / "src/sub/deeper-link.txt");
    // With kSkip, linked files are left out as well, including one deeper in the tree.
    ASSERT_TRUE(CopyFolderRecursive(dir / "src", dir / "dst/own", FileLinks::kSkip));
    EXPECT_EQ(Listing(dir / "dst/own"),
              (std::vector<std::string>{"a.txt", "sub", "sub/b.bin", "sub/empty"}));
}

// Copying into itself or into a sub-folder of itself must fail. So must copying a missing source,
// and the source must be left as it was.
TEST_F(FileUtils, CopyFolderRefusesToCopyIntoItself) {
    dir.Write("src/a.txt", "a");
    EXPECT_FALSE(CopyFolderRecursive(dir / "src", dir / "src/inner"));
    EXPECT_FALSE(CopyFolderRecursive(dir / "src", dir / "src"));
    EXPECT_FALSE(CopyFolderRecursive(dir / "missing", dir / "dst"));
    EXPECT_EQ(Listing(dir / "src"), std::vector<std::string>{"a.txt"});
}

TEST_F(FileUtils, TemporaryNamesAreFreshAndWellFormed) {
    // "temp-", eight lower-case letters or digits, then one or more digits, then ".tmp".
    const std::regex shape("temp-[0-9a-z]{8}[0-9]+\\.tmp");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        Kiv::File::Path path = FormTemporaryFilePath(dir.path());
        ASSERT_FALSE(path.IsEmpty());
        EXPECT_EQ(path.GetFolder(), dir.path());
        EXPECT_TRUE(std::regex_match(std::string(path.GetFileName()), shape)) << path.str();
        EXPECT_TRUE(IsTemporaryFileName(path.GetFileName())) << path.str();
        EXPECT_FALSE(EntryExists(path.view()));
        EXPECT_TRUE(seen.insert(path.str()).second) << "repeated " << path.str();
        // Taking each name on disk means a later call repeating it would be caught twice over: by
        // EntryExists and by the set.
        dir.Write(std::string(path.GetFileName()));  // taken now
    }
}

TEST(TemporaryFileName, OnlyTheFormThatIsMadeIsRecognised) {
    for (const char* name : {"temp-abcdefgh1.tmp", "temp-0123456z42.tmp"})
        EXPECT_TRUE(IsTemporaryFileName(name)) << name;
    // Each rejected name breaks the form in one way: the digit run missing or short, upper case,
    // extra text before or after, a wrong extension, a slash, or another name entirely.
    for (const char* name : {"temp-abcdefgh.tmp", "temp-abcdefg1.tmp", "temp-ABCDEFGH1.tmp",
                             "temp-abcdefgh1x.tmp", "temp-abcdefgh1.tmp.txt", "xtemp-abcdefgh1.tmp",
                             "temp-abcdefgh1.TMP", "temp-abc/efgh1.tmp", "config.tmp", ""})
        EXPECT_FALSE(IsTemporaryFileName(name)) << name;
}

// A dangling link exists as an entry and is a link, yet IsPresent, which follows it, finds
// nothing. A real folder is not a link.
TEST_F(FileUtils, EntryTestsDoNotFollowLinks) {
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(EntryExists(dir / "dangling"));
    EXPECT_TRUE(IsSymbolicLink(dir / "dangling"));
    EXPECT_FALSE(Kiv::File::IsPresent(dir / "dangling"));
    EXPECT_FALSE(EntryExists(dir / "nowhere"));
    EXPECT_FALSE(IsSymbolicLink(dir.path()));
}

}  // namespace
