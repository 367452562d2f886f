#include "platform/system/entry_open.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

}  // namespace
