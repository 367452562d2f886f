/*
 * Carries a launched daemon's reason for not starting to the client over one end of a socket.
 * TellDaemonStartFailure, on the daemon side, sends the whole reason and carries on after
 * interrupted or partial sends. DaemonStartChannel, on the client side, keeps one descriptor and
 * its gathered bytes under a mutex. Open swaps in a new launch's end and clears the old state;
 * Wait reads until the peer closes its end, and hands text back only once that close has been
 * seen.
 */
#include "assetdb/daemon_start_failure.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/control_characters.h"

namespace {

// A reason is a line naming a path; anything past this is no reason of the daemon's.
constexpr size_t kMaxReasonBytes = 16384;

}  // namespace

bool TellDaemonStartFailure(int channel, std::string_view reason) {
    while (!reason.empty()) {
        // MSG_NOSIGNAL turns a client that has gone into an EPIPE failure instead of a signal.
        const ssize_t n = ::send(channel, reason.data(), reason.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        reason.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

DaemonStartChannel::~DaemonStartChannel() {
    CloseLocked();
}

void DaemonStartChannel::CloseLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DaemonStartChannel::Open(int fd) {
    std::lock_guard<std::mutex> hold(lock_);
    CloseLocked();
    fd_ = fd;
    heard_.clear();
    ended_ = false;
}

std::string DaemonStartChannel::Wait(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fd_ >= 0 && !ended_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        // A deadline already passed gives a zero timeout, so poll checks once without blocking.
        const int r = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (r < 0 && errno == EINTR) continue;
        // A timeout leaves ended_ false, so the caller gets an empty string.
        if (r <= 0) break;
        char bytes[4096];
        const ssize_t n = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            ended_ = true;
            CloseLocked();
            break;
        }
        // Clipped so heard_ never passes the cap; with 16000 bytes held and 4096 read, only 384
        // are kept.
        heard_.append(bytes, std::min(static_cast<size_t>(n), kMaxReasonBytes - heard_.size()));
        // A daemon that never stops talking holds no one past the wait.
        if (heard_.size() == kMaxReasonBytes && std::chrono::steady_clock::now() >= deadline) break;
    }
    if (!ended_) return {};
    std::string_view reason = heard_;
    // Trailing line ends are cut before escaping, so "disk full\n" becomes "disk full" rather than
    // ending in a visible "\n".
    while (!reason.empty() && reason.back() == '\n')
        reason.remove_suffix(1);
    return EscapeControlCharacters(reason);
}
