/*
 * Moves the bytes of one accepted socket. Reads loop until the asked count is reached or the
 * peer's end. Every send path takes the write lock, sends any queued replies first and appends its
 * own record behind them, so both leave through one SendAll. A failed send closes the link; once
 * closed, the queue is dropped and every later send answers false.
 */
#include "services/wexdaemon/link_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wexd {

LinkConnection::LinkConnection(int fd, uint64_t id) : fd_(fd), id_(id) {}

LinkConnection::~LinkConnection() {
    if (fd_ != -1) ::close(fd_);
}

namespace {

void AppendRecord(std::vector<uint8_t>& out, uint32_t tag, uint32_t word, const void* bytes,
                  uint32_t length) {
    AppendRecordHeader(out, tag, word, length);
    if (length != 0) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        out.insert(out.end(), p, p + length);
    }
}

}  // namespace

// Gives back fewer than n bytes only when the peer ended the stream or recv failed with something
// other than EINTR. The caller learns of the end from the short count.
size_t LinkConnection::Read(void* dest, size_t n) {
    auto* p = static_cast<uint8_t*>(dest);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::recv(fd_, p + done, n - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

bool LinkConnection::SendAll(const void* bytes, size_t n) {
    auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        // With MSG_NOSIGNAL, a send to a peer that has gone fails with an error instead of raising
        // SIGPIPE.
        ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool LinkConnection::SendQueuedLocked(const void* then, size_t thenBytes) {
    if (IsClosed()) {
        queued_.clear();
        return false;
    }
    bool sent = true;
    if (!queued_.empty()) {
        // One send for the queue and the record behind it.
        if (thenBytes != 0) {
            const auto* p = static_cast<const uint8_t*>(then);
            queued_.insert(queued_.end(), p, p + thenBytes);
        }
        sent = SendAll(queued_.data(), queued_.size());
        queued_.clear();
    } else if (thenBytes != 0) {
        sent = SendAll(then, thenBytes);
    }
    // Any send failure closes the link, so every later send sees IsClosed and fails at once.
    if (!sent) Close();
    return sent;
}

bool LinkConnection::SendQueued() {
    std::lock_guard<std::mutex> lock(writeLock_);
    return SendQueuedLocked();
}

bool LinkConnection::SendBytes(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(writeLock_);
    return SendQueuedLocked(bytes.data(), bytes.size());
}

bool LinkConnection::SendRecord(uint32_t tag, uint32_t word, const void* bytes, uint32_t length) {
    // Header and payload go out as one buffer: the client reads a record's header on one
    // thread and its body on another, and small records then leave in one segment.
    std::vector<uint8_t> record;
    AppendRecord(record, tag, word, bytes, length);
    return SendBytes(record);
}

bool LinkConnection::SendReply(uint32_t transactionId, const void* bytes, uint32_t length) {
    return SendRecord(kReplyTag, transactionId, bytes, length);
}

bool LinkConnection::QueueReply(uint32_t transactionId, const void* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(writeLock_);
    if (IsClosed()) return false;
    AppendRecord(queued_, kReplyTag, transactionId, bytes, length);
    // The reply waits while the queue is under kQueueBytes (16384). A reply that takes the queue
    // to 16384 bytes or more sends the whole queue now.
    return queued_.size() < kQueueBytes || SendQueuedLocked();
}

bool LinkConnection::SendNote(uint32_t type, const void* bytes, uint32_t length) {
    return SendRecord(kNoteTag, type, bytes, length);
}

void LinkConnection::Close() {
    // The exchange lets only the first Close shut the socket down. The descriptor itself stays
    // open until the destructor closes it.
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace wexd
