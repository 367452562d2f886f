#include "assetdb/daemon_start_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/system/entry_open.h"

namespace {

constexpr std::string_view kFileName = "wexdaemon.failed";
constexpr std::string_view kTwinSuffix = ".partial";
// A reason is a line naming a path; anything longer is no file of the daemon's.
constexpr size_t kMaxFileBytes = 16384;

std::string PathIn(std::string_view dataRoot) {
    return std::string(dataRoot) + "/" + std::string(kFileName);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int64_t DaemonStartFailureClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool RecordDaemonStartFailure(std::string_view dataRoot, std::string_view reason) {
    const std::string path = PathIn(dataRoot);
    const std::string twin = path + std::string(kTwinSuffix);
    ::unlink(twin.c_str());
    const int fd = ::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text =
        std::to_string(DaemonStartFailureClock()) + "\n" + std::string(reason) + "\n";
    bool ok = WriteAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(twin.c_str(), path.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(twin.c_str());
    errno = error;
    return false;
}

void ClearDaemonStartFailure(std::string_view dataRoot) {
    ::unlink(PathIn(dataRoot).c_str());
}

std::string ReadDaemonStartFailure(std::string_view dataRoot, int64_t since) {
    const std::string path = PathIn(dataRoot);
    // Never through a link, never waiting on a fifo.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= kMaxFileBytes) {
        bytes.resize(static_cast<size_t>(st.st_size));
        bytes.resize(Sys::ReadUpTo(fd, bytes.data(), bytes.size()));
    }
    ::close(fd);
    // "<moment>\n<reason>\n", nothing else.
    const size_t first = bytes.find('\n');
    if (first == std::string::npos || bytes.size() < first + 3 || bytes.back() != '\n') return {};
    int64_t written = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + first, written);
    if (ec != std::errc() || end != bytes.data() + first || written < since) return {};
    return Escaped(std::string_view(bytes).substr(first + 1, bytes.size() - first - 2));
}
