#include "platform/system/entry_open.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "tests/support/bounded_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"

namespace {

namespace fs = std::filesystem;

// What each kind of entry opens as: only a regular file is read, a link only when its caller
// follows one, and nothing waits (a fifo with no writer would hold a blocking open forever: the
// cases run in a bounded child, which fails instead).
TEST(OpenEntryToRead, OnlyARegularFileIsOpenedAndNothingWaits) {
    testsupport::TempDir dir;
    dir.Write("file.txt", "bytes");
    fs::create_symlink(dir / "file.txt", dir / "link.txt");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        bool followLink;
        Sys::EntryOpen expected;
    };
    const Case cases[] = {
        {"file.txt", false, Sys::EntryOpen::kOpened}, {"link.txt", false, Sys::EntryOpen::kLink},
        {"link.txt", true, Sys::EntryOpen::kOpened},  {"fifo", false, Sys::EntryOpen::kNotAFile},
        {"fifo", true, Sys::EntryOpen::kNotAFile},    {"folder", false, Sys::EntryOpen::kNotAFile},
        {"socket", false, Sys::EntryOpen::kNotAFile}, {"missing", false, Sys::EntryOpen::kFailed},
    };
    const auto open = [&] {
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_NE(folder, -1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (c.followLink ? ", followed" : ""));
            Sys::EntryOpenOptions how;
            how.followLink = c.followLink;
            int fd = -1;
            struct statx st {};
            const Sys::EntryOpen opened = Sys::OpenEntryToRead(folder, c.name, fd, how, &st);
            const int error = errno;
            EXPECT_EQ(opened, c.expected);
            if (c.expected == Sys::EntryOpen::kFailed) {
                EXPECT_EQ(error, ENOENT);
            }
            if (c.expected != Sys::EntryOpen::kOpened) {
                EXPECT_EQ(fd, -1);
                continue;
            }
            char bytes[16] = {};
            EXPECT_EQ(::read(fd, bytes, sizeof bytes), 5);
            EXPECT_STREQ(bytes, "bytes");
            EXPECT_EQ(st.stx_size, 5u);
            ::close(fd);
        }
        // A path stands for its folder and name alike.
        int fd = -1;
        EXPECT_EQ(Sys::OpenEntryToRead(AT_FDCWD, (dir / "fifo").c_str(), fd),
                  Sys::EntryOpen::kNotAFile);
        ::close(folder);
    };
    EXPECT_TRUE(testsupport::RunBounded(open));
    ::close(listening);
}

// Every kind of entry in the place of a file of the program's own, for each way of opening one:
// only a regular file of its own is opened, nothing waits (a fifo with a reader and one
// without), and nothing is written or made through a link, whether it leads to a file or to
// nothing. A file made is the user's alone; one that was open to others becomes so.
TEST(OpenOwnFileToWrite, OnlyARegularFileIsWrittenAndNothingWaitsOrLeadsOut) {
    testsupport::TempDir dir;
    const std::string outside = dir.Write("outside/file.txt", "outside");
    const std::string nowhere = dir / "outside/made-through-a-link";
    struct Kind {
        const char* name;
        std::function<void(const std::string&)> make;
        Sys::EntryOpen asAppend;  // kAppend and kKeep alike
        Sys::EntryOpen asNew;
    };
    const Kind kinds[] = {
        {"missing", nullptr, Sys::EntryOpen::kOpened, Sys::EntryOpen::kOpened},
        {"a file open to others",
         [](const std::string& at) {
             std::ofstream(at) << "kept";
             fs::permissions(at, fs::perms(0666));
         },
         Sys::EntryOpen::kOpened, Sys::EntryOpen::kFailed},
        {"a link to a file outside",
         [&](const std::string& at) { fs::create_symlink(outside, at); }, Sys::EntryOpen::kLink,
         Sys::EntryOpen::kLink},
        {"a link to nothing", [&](const std::string& at) { fs::create_symlink(nowhere, at); },
         Sys::EntryOpen::kLink, Sys::EntryOpen::kLink},
        {"a fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         Sys::EntryOpen::kNotAFile, Sys::EntryOpen::kNotAFile},
        {"a fifo someone reads",
         [](const std::string& at) {
             ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
             ASSERT_NE(::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), -1);  // kept open
         },
         Sys::EntryOpen::kNotAFile, Sys::EntryOpen::kNotAFile},
        {"a folder", [](const std::string& at) { fs::create_directory(at); },
         Sys::EntryOpen::kNotAFile, Sys::EntryOpen::kNotAFile},
    };
    const std::pair<Sys::OwnFileWrite, const char*> ways[] = {
        {Sys::OwnFileWrite::kAppend, "append"},
        {Sys::OwnFileWrite::kKeep, "keep"},
        {Sys::OwnFileWrite::kNew, "new"},
    };
    const auto open = [&] {
        int n = 0;
        for (const Kind& kind : kinds) {
            for (const auto& [way, wayName] : ways) {
                SCOPED_TRACE(std::string(kind.name) + ", " + wayName);
                const std::string path = dir / ("own-" + std::to_string(n++));
                if (kind.make != nullptr) kind.make(path);
                const Sys::EntryOpen expected =
                    way == Sys::OwnFileWrite::kNew ? kind.asNew : kind.asAppend;
                int fd = -1;
                const Sys::EntryOpen opened =
                    Sys::OpenOwnFileToWrite(AT_FDCWD, path.c_str(), way, fd);
                const int error = errno;
                EXPECT_EQ(opened, expected);
                if (opened != Sys::EntryOpen::kOpened) {
                    EXPECT_EQ(fd, -1);
                    if (opened == Sys::EntryOpen::kFailed) {
                        EXPECT_EQ(error, EEXIST);
                    }
                    EXPECT_NE(
                        Sys::CannotWriteReason(path, opened).find("cannot write " + path + ": "),
                        std::string::npos);
                    continue;
                }
                // Open to write, blocking again and closed on exec; the user's alone.
                EXPECT_EQ(::write(fd, "own", 3), 3);
                const int status = ::fcntl(fd, F_GETFL);
                EXPECT_EQ(status & O_NONBLOCK, 0);
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                ::close(fd);
                EXPECT_EQ(fs::status(path).permissions() & fs::perms(0077), fs::perms::none);
                // Appended to, written from its start, or made new.
                const std::string before = kind.make == nullptr ? "" : "kept";
                const std::string after = way == Sys::OwnFileWrite::kAppend ? before + "own"
                                          : way == Sys::OwnFileWrite::kKeep && !before.empty()
                                              ? "own" + before.substr(3)
                                              : "own";
                EXPECT_EQ(dir.Read(fs::path(path).filename().string()), after);
            }
        }
    };
    testsupport::ChildBounds bounds;
    bounds.elapsedSeconds = 20;
    EXPECT_TRUE(testsupport::RunBounded(open, bounds));
    EXPECT_EQ(dir.Read("outside/file.txt"), "outside");
    EXPECT_FALSE(fs::exists(nowhere));
}

struct stat Facts(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A file of the program's own with another name (as every file of a copy of the data made with
// `cp -al` has) is opened all the same, and nothing reaches the other name: a lock is taken as
// it is, its mode left as it was however open; a log appended to gets an inode of its own, a
// copy of the bytes put in its place through a twin that is gone after. A file mounted at the
// name is never opened to write, nor its mode changed, and is said to be a mount point.
TEST(OpenOwnFileToWrite, AFileWithOtherNamesIsNeverWrittenOrChangedThroughThem) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        Sys::OwnFileWrite how;
        Sys::EntryOpen expected;
        bool ownInode;  // opened: the name now has an inode of its own
    };
    const Case cases[] = {
        {"appended to", Sys::OwnFileWrite::kAppend, Sys::EntryOpen::kOpened, true},
        {"kept (a lock)", Sys::OwnFileWrite::kKeep, Sys::EntryOpen::kOpened, false},
        {"made new", Sys::OwnFileWrite::kNew, Sys::EntryOpen::kFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / c.name;
        const std::string other = dir.Write(std::string(c.name) + "/snapshot/own", "before\n");
        fs::permissions(other, fs::perms(0644));
        const std::string own = folder + "/own";
        fs::create_hard_link(other, own);
        int fd = -1;
        EXPECT_EQ(Sys::OpenOwnFileToWrite(AT_FDCWD, own.c_str(), c.how, fd), c.expected);
        if (c.expected == Sys::EntryOpen::kOpened) {
            ASSERT_NE(fd, -1);
            struct stat opened {};
            ASSERT_EQ(::fstat(fd, &opened), 0);
            EXPECT_EQ(opened.st_ino, Facts(own).st_ino);
            EXPECT_EQ(opened.st_ino != Facts(other).st_ino, c.ownInode);
            if (c.ownInode) {
                EXPECT_EQ(::write(fd, "after\n", 6), 6);
                EXPECT_EQ(dir.Read(std::string(c.name) + "/own"), "before\nafter\n");
                EXPECT_EQ(Facts(own).st_mode & 07777, 0600u);
                EXPECT_EQ(Facts(own).st_nlink, 1u);
            }
            ::close(fd);
        }
        EXPECT_EQ(dir.Read(std::string(c.name) + "/snapshot/own"), "before\n");
        EXPECT_EQ(Facts(other).st_mode & 07777, 0644u);
        EXPECT_EQ(dir.Names(c.name), (std::set<std::string>{"own", "snapshot"}));
    }

    // Mounted at the name: refused for every way of opening, the file left as it was.
    const std::string mounted = dir.Write("elsewhere/file", "mounted\n");
    fs::permissions(mounted, fs::perms(0644));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", mounted");
        const std::string own = dir.Write(std::string("mount/") + c.name, "");
        testsupport::TestMount mount(testsupport::TestMount::Kind::kBind, mounted, own);
        SKIP_UNLESS_MOUNTED(mount);
        int fd = -1;
        const Sys::EntryOpen opened = Sys::OpenOwnFileToWrite(AT_FDCWD, own.c_str(), c.how, fd);
        const int error = errno;
        EXPECT_EQ(fd, -1);
        if (c.how == Sys::OwnFileWrite::kNew) {
            EXPECT_EQ(opened, Sys::EntryOpen::kFailed);
            EXPECT_EQ(error, EEXIST);
        } else {
            EXPECT_EQ(opened, Sys::EntryOpen::kOtherMount);
            EXPECT_EQ(Sys::CannotWriteReason(own, opened),
                      "cannot write " + own +
                          ": it is a mount point (nothing on another file system is written)");
        }
        EXPECT_EQ(dir.Read("elsewhere/file"), "mounted\n");
        EXPECT_EQ(Facts(mounted).st_mode & 07777, 0644u);
    }
    EXPECT_EQ(dir.Names("mount"),
              (std::set<std::string>{"appended to", "kept (a lock)", "made new"}));
}

// What another library writes in place (the daemon's index): a file with other names is given
// an inode of its own with its bytes; anything else is left as it is, a missing file missing.
TEST(SetOwnFileApart, AFileWithOtherNamesGetsAnInodeOfItsOwnAndNothingElseChanges) {
    testsupport::TempDir dir;
    const std::string other = dir.Write("snapshot/index", std::string(100000, 'i'));
    fs::permissions(other, fs::perms(0640));
    const std::string shared = dir / "own/shared";
    fs::create_directories(dir / "own");
    fs::create_hard_link(other, shared);
    const std::string alone = dir.Write("own/alone", "alone");
    fs::permissions(alone, fs::perms(0644));
    fs::create_symlink(other, dir / "own/link");
    ASSERT_EQ(::mkfifo((dir / "own/fifo").c_str(), 0600), 0);
    const ino_t aloneInode = Facts(alone).st_ino;

    const std::pair<const char*, Sys::EntryOpen> cases[] = {
        {"shared", Sys::EntryOpen::kOpened},  {"alone", Sys::EntryOpen::kOpened},
        {"missing", Sys::EntryOpen::kOpened}, {"link", Sys::EntryOpen::kLink},
        {"fifo", Sys::EntryOpen::kNotAFile},
    };
    const auto apart = [&] {
        for (const auto& [name, expected] : cases) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Sys::SetOwnFileApart(AT_FDCWD, (dir / "own/" + name).c_str()), expected);
        }
    };
    EXPECT_TRUE(testsupport::RunBounded(apart));
    EXPECT_NE(Facts(shared).st_ino, Facts(other).st_ino);
    EXPECT_EQ(Facts(shared).st_nlink, 1u);
    EXPECT_EQ(Facts(shared).st_mode & 07777, 0600u);
    EXPECT_EQ(dir.Read("own/shared"), std::string(100000, 'i'));
    EXPECT_EQ(Facts(other).st_nlink, 1u);
    EXPECT_EQ(Facts(other).st_mode & 07777, 0640u);
    EXPECT_EQ(Facts(alone).st_ino, aloneInode);
    EXPECT_EQ(Facts(alone).st_mode & 07777, 0644u);
    EXPECT_EQ(dir.Names("own"), (std::set<std::string>{"alone", "fifo", "link", "shared"}));

    const std::string mounted = dir / "own/mounted";
    std::ofstream(mounted).close();
    testsupport::TestMount mount(testsupport::TestMount::Kind::kBind, other, mounted);
    SKIP_UNLESS_MOUNTED(mount);
    EXPECT_EQ(Sys::SetOwnFileApart(AT_FDCWD, mounted.c_str()), Sys::EntryOpen::kOtherMount);
    EXPECT_EQ(Facts(other).st_mode & 07777, 0640u);
}

// Twins of a file by the name this build gives them and by the one older builds gave, and no
// other name: not another file's, not one that merely ends as a twin's does.
TEST(OwnTwinName, TheNamesOfTheTwinsOfOneFileAndNoOthers) {
    const std::string made = Sys::OwnTwinName("/data/note");
    EXPECT_TRUE(made.starts_with("/data/note.partial-" + std::to_string(::getpid()) + "-")) << made;
    EXPECT_TRUE(Sys::IsOwnTwinName(fs::path(made).filename().string(), "note")) << made;
    EXPECT_NE(Sys::OwnTwinName("note"), Sys::OwnTwinName("note"));
    for (const char* name : {"note.partial", "note.partial-123-abcdefgh", "note.partial-9-0a1b2c3z",
                             "note.partial-1-00000000"})
        EXPECT_TRUE(Sys::IsOwnTwinName(name, "note")) << name;
    for (const char* name :
         {"note", ".partial", "notes.partial", "xnote.partial", "note.partial-", "note.partial-12",
          "note.partial-12-abcdefg", "note.partial-12-abcdefghi", "note.partial--abcdefgh",
          "note.partial-1a-abcdefgh", "note.partial-12-ABCDEFGH", "note.partial.txt",
          "note.partial.partial", "notepartial-1-abcdefgh", "other.partial-1-abcdefgh"})
        EXPECT_FALSE(Sys::IsOwnTwinName(name, "note")) << name;
    EXPECT_FALSE(Sys::IsOwnTwinName(".partial", ""));
}

}  // namespace
