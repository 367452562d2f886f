#include "assetdb/daemon_start_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "foundation/control_characters.h"
#include "foundation/file_utils.h"
#include "platform/system/entry_open.h"

namespace {

constexpr std::string_view kFileName = "wexdaemon.failed";
// A reason is a line naming a path; anything longer is no file of the daemon's.
constexpr size_t kMaxFileBytes = 16384;

std::string PathIn(std::string_view dataRoot) {
    return std::string(dataRoot) + "/" + std::string(kFileName);
}

}  // namespace

int64_t DaemonStartFailureClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool RecordDaemonStartFailure(std::string_view dataRoot, std::string_view reason) {
    return WriteFileAtomically(PathIn(dataRoot), std::to_string(DaemonStartFailureClock()) + "\n" +
                                                     std::string(reason) + "\n");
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
    return EscapeControlCharacters(
        std::string_view(bytes).substr(first + 1, bytes.size() - first - 2));
}
