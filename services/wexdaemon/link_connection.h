// One client's link to the daemon: the accepted socket, read by the daemon's link thread and
// written by whichever thread answers, one whole record at a time under the link's write
// lock. The replies of requests run in a link's turn are queued and sent together when the turn
// has nothing more to run: a client with many requests in flight costs a system call per batch
// of them, not one per request. Closing shuts the socket down (a reader blocked in it wakes up);
// the descriptor itself is released only when the last holder lets go, so a job still answering on
// a closed link never writes into a reused descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "services/wexdaemon/request_table.h"
#include "services/wexdaemon/wire_format.h"

namespace wexd {

class LinkConnection final : public NoteSink, public LinkByteSource {
public:
    LinkConnection(int fd, uint64_t id);
    ~LinkConnection() override;
    LinkConnection(const LinkConnection&) = delete;
    LinkConnection& operator=(const LinkConnection&) = delete;

    uint64_t Id() const { return id_; }
    int Socket() const { return fd_; }

    // LinkByteSource: blocking reads from the socket.
    size_t Read(void* dest, size_t n) override;

    // Whole records, each under the write lock, after any queued reply; false when the link is
    // closed or the send failed (the link is then closed).
    bool SendBytes(const std::vector<uint8_t>& bytes);
    bool SendReply(uint32_t transactionId, const void* bytes, uint32_t length);
    // A reply queued behind the others: sent with the next SendQueued, before any other record,
    // or once the queue holds kQueueBytes.
    bool QueueReply(uint32_t transactionId, const void* bytes, uint32_t length);
    // Sends the queued replies; false when the send failed (the link is then closed).
    bool SendQueued();
    bool SendNote(uint32_t type, const void* bytes, uint32_t length) override;
    uint64_t LinkId() const override { return id_; }
    bool IsGone() const override { return IsClosed(); }

    // Shuts the connection down; later sends fail and a blocked read returns.
    void Close() override;
    bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

private:
    static constexpr size_t kQueueBytes = 16 * 1024;

    bool SendRecord(uint32_t tag, uint32_t word, const void* bytes, uint32_t length);
    bool SendAll(const void* bytes, size_t n);
    // Caller holds the write lock: sends the queue with `then` after it.
    bool SendQueuedLocked(const void* then = nullptr, size_t thenBytes = 0);

    int fd_;
    uint64_t id_;
    std::mutex writeLock_;
    std::atomic<bool> closed_{false};
    std::vector<uint8_t> queued_;  // under the write lock
};

}  // namespace wexd
