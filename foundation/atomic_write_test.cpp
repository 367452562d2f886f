// WriteFileAtomically and its twins: a twin is made new under a name of its own, so whatever was
// put beside the file beforehand (a fifo, a link, a file at a twin's name) is neither waited on
// nor written through, and what a writer cut off leaves is found and removed by its name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "foundation/file_utils.h"
#include "tests/support/bounded_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A fifo or a link at the name an older build gave every twin ("<name>.partial"), or in the
// file's own place: the write neither waits nor writes through the link, replaces what stood in
// the file's place, and leaves no twin of its own.
TEST(WriteFileAtomically, NothingPutBesideTheFileIsWaitedOnOrWrittenThrough) {
    testsupport::TempDir dir;
    const std::string outside = dir.Write("outside/file.txt", "outside");
    struct Case {
        const char* name;
        const char* at;  // where the stand-in is put, relative to the file
        std::function<void(const std::string&)> make;
    };
    const auto fifo = [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    const auto link = [&](const std::string& at) { fs::create_symlink(outside, at); };
    const Case cases[] = {
        {"a fifo at the twin's old name", ".partial", fifo},
        {"a link at the twin's old name", ".partial", link},
        {"a fifo in the file's place", "", fifo},
        {"a link in the file's place", "", link},
    };
    const auto write = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string folder = dir / c.name;
            fs::create_directory(folder);
            const std::string file = folder + "/note";
            c.make(file + c.at);
            const std::set<std::string> before = Names(folder);
            ASSERT_TRUE(WriteFileAtomically(file, "written\n")) << std::strerror(errno);
            EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
            EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
            EXPECT_EQ(dir.Read(std::string(c.name) + "/note"), "written\n");
            std::set<std::string> after = before;
            after.insert("note");
            EXPECT_EQ(Names(folder), after);
        }
    };
    testsupport::ChildBounds bounds;
    bounds.elapsedSeconds = 20;
    EXPECT_TRUE(testsupport::RunBounded(write, bounds));
    EXPECT_EQ(dir.Read("outside/file.txt"), "outside");
}

TEST(AtomicTwinName, TheNamesOfTwinsAndNoOthers) {
    for (const char* name : {"note.partial", "wexdaemon.failed.partial-123-abcdefgh",
                             "1-2-3.intent.partial-9-0a1b2c3z", "x.partial-1-00000000"})
        EXPECT_TRUE(IsAtomicTwinName(name)) << name;
    for (const char* name :
         {".partial", "note", "note.partial-", "note.partial-12", "note.partial-12-abcdefg",
          "note.partial-12-abcdefghi", "note.partial--abcdefgh", "note.partial-1a-abcdefgh",
          "note.partial-12-ABCDEFGH", "note.partial.txt", "notepartial-1-abcdefgh"})
        EXPECT_FALSE(IsAtomicTwinName(name)) << name;
}

// Twins of every kind go, whatever they are, and nothing else: no link is followed, no folder
// emptied.
TEST(RemoveLeftTwins, RemovesWhatHasATwinsNameWithoutFollowingLinks) {
    testsupport::TempDir dir;
    const std::string outside = dir.Write("outside/file.partial-1-abcdefgh", "outside");
    dir.Write("own/note", "note");
    dir.Write("own/note.partial", "old");
    dir.Write("own/note.partial-12-abcdefgh", "cut off");
    ASSERT_EQ(::mkfifo((dir / "own/fifo.partial-3-00000000").c_str(), 0600), 0);
    fs::create_symlink(outside, dir / "own/link.partial-4-11111111");
    fs::create_directory_symlink(dir / "outside", dir / "own/folder.partial-5-22222222");
    dir.Write("own/kept.partial.txt", "kept");
    EXPECT_EQ(RemoveLeftTwins(dir / "own"), 5u);
    EXPECT_EQ(Names(dir / "own"), (std::set<std::string>{"kept.partial.txt", "note"}));
    EXPECT_EQ(dir.Read("outside/file.partial-1-abcdefgh"), "outside");
    // A link in the folder's place is not gone through.
    fs::create_directory_symlink(dir / "outside", dir / "linked");
    EXPECT_EQ(RemoveLeftTwins(dir / "linked"), 0u);
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
