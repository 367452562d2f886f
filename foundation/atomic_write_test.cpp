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
            const std::set<std::string> before = dir.Names(c.name);
            ASSERT_TRUE(WriteFileAtomically(file, "written\n")) << std::strerror(errno);
            EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
            EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
            EXPECT_EQ(dir.Read(std::string(c.name) + "/note"), "written\n");
            std::set<std::string> after = before;
            after.insert("note");
            EXPECT_EQ(dir.Names(c.name), after);
        }
    };
    testsupport::ChildBounds bounds;
    bounds.elapsedSeconds = 20;
    EXPECT_TRUE(testsupport::RunBounded(write, bounds));
    EXPECT_EQ(dir.Read("outside/file.txt"), "outside");
}

// The twins of the files named go, whatever they are, by this build's names and older builds',
// and nothing else: a file of the user's whose name merely ends as a twin's does ("notes.partial")
// or that is the twin of a file not named stays; no link is followed, no folder emptied.
TEST(RemoveLeftTwins, RemovesTheTwinsOfTheFilesNamedAndNothingElse) {
    testsupport::TempDir dir;
    const std::string outside = dir.Write("outside/file.partial-1-abcdefgh", "outside");
    dir.Write("own/note", "note");
    dir.Write("own/note.partial", "old");
    dir.Write("own/note.partial-12-abcdefgh", "cut off");
    ASSERT_EQ(::mkfifo((dir / "own/note.partial-3-00000000").c_str(), 0600), 0);
    fs::create_symlink(outside, dir / "own/log.partial-4-11111111");
    fs::create_directory_symlink(dir / "outside", dir / "own/log.partial-5-22222222");
    dir.Write("own/log.partial", "old");
    const std::set<std::string> users = {"notes.partial",           "mygroup.txt.partial",
                                         "kept.partial.txt",        "other.partial-1-abcdefgh",
                                         "note.partial-1-ABCDEFGH", "xnote.partial"};
    for (const std::string& name : users)
        dir.Write("own/" + name, "the user's");
    EXPECT_EQ(RemoveLeftTwins(dir / "own", {"note", "log"}), 6u);
    std::set<std::string> left = users;
    left.insert("note");
    EXPECT_EQ(dir.Names("own"), left);
    for (const std::string& name : users)
        EXPECT_EQ(dir.Read("own/" + name), "the user's") << name;
    EXPECT_EQ(dir.Read("outside/file.partial-1-abcdefgh"), "outside");
    // A link in the folder's place is not gone through.
    fs::create_directory_symlink(dir / "outside", dir / "linked");
    EXPECT_EQ(RemoveLeftTwins(dir / "linked", {"file"}), 0u);
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
