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
#include <string>

#include "tests/support/bounded_child.h"
#include "tests/support/temp_dir.h"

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
        {"a hard link to a file outside",
         [&](const std::string& at) { fs::create_hard_link(outside, at); }, Sys::EntryOpen::kLink,
         Sys::EntryOpen::kFailed},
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

}  // namespace
