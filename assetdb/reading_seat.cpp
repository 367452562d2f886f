#include "assetdb/reading_seat.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "assetdb/client_transaction.h"
#include "assetdb/daemon_link.h"
#include "assetdb/link_records.h"
#include "assetdb/pending_table.h"

using Reading = WEXPendingTable::Reading;

WEXReadingSeat::WEXReadingSeat(uint32_t link, WEXLinkRecordSource& source)
    : link_(link), source_(source) {
    int socket = WEXClientLinkSocket();
    if (socket < 0) return;
    int poller = ::epoll_create1(EPOLL_CLOEXEC);
    int kick = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Edge-triggered: the reader thread wakes once for bytes a requester is already receiving
    // instead of spinning until they are gone; what the requester leaves, it reports by the kick.
    epoll_event onSocket{};
    onSocket.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    onSocket.data.fd = socket;
    epoll_event onKick{};
    onKick.events = EPOLLIN;
    onKick.data.fd = kick;
    if (poller < 0 || kick < 0 || ::epoll_ctl(poller, EPOLL_CTL_ADD, socket, &onSocket) != 0 ||
        ::epoll_ctl(poller, EPOLL_CTL_ADD, kick, &onKick) != 0) {
        if (poller >= 0) ::close(poller);
        if (kick >= 0) ::close(kick);
        return;
    }
    epoll_ = poller;
    kick_ = kick;
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    p.reading = Reading::kFree;
    p.batchReads = false;
    p.keepAfterReader = false;
    p.readerTold = false;
    p.seat = this;
}

WEXReadingSeat::~WEXReadingSeat() {
    if (!Shared()) return;
    {
        WEXPendingTable& p = WEXPending();
        std::unique_lock<std::mutex> hold(p.lock);
        p.readingFree.wait(hold, [&p] { return p.reading != Reading::kRequester; });
        if (p.seat == this) p.seat = nullptr;
        p.reading = Reading::kFree;
        p.keepAfterReader = false;
        p.readerTold = false;
    }
    ::close(epoll_);
    ::close(kick_);
}

bool WEXReadingSeat::TakeForReader() {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    const bool kept = p.reading == Reading::kKept;
    const auto now = std::chrono::steady_clock::now();
    const auto patience = std::chrono::milliseconds(kKeptPatienceMs);
    bool takeKept = false;
    if (!kept && !(p.reading == Reading::kRequester && p.batchReads)) {
        watching_ = false;
        p.readerTold = false;
    } else if (!watching_ || keptCount_ != p.keptCount) {
        // The batch has kept it anew since this thread last looked: it reads on.
        watching_ = true;
        keptCount_ = p.keptCount;
        lookAgain_ = now + patience;
    } else if (now >= lookAgain_) {
        // Kept and not come back for: the batch's `take` or send may wait for what only this
        // thread reads. A batch's requester still reading is looked at again later.
        takeKept = kept;
        lookAgain_ = now + patience;
    }
    if ((kept || p.reading == Reading::kRequester) && !takeKept) return false;
    if (takeKept) ++p.keptTaken;
    watching_ = false;
    p.readerTold = false;
    p.reading = Reading::kReader;
    return true;
}

void WEXReadingSeat::Release() {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    if (!p.keepAfterReader) {
        p.reading = Reading::kFree;
        return;
    }
    // A batch alone on the link asked for it back: kept for it, and this thread, which looks
    // at it next, knows.
    p.keepAfterReader = false;
    p.reading = Reading::kKept;
    ++p.keptCount;
    p.readerTold = true;
    if (p.keepWaiter != nullptr) p.keepWaiter->notify_one();
}

void WEXReadingSeat::Await() {
    epoll_event events[2];
    int timeoutMs = -1;
    if (watching_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            lookAgain_ - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int n;
    do
        n = ::epoll_wait(epoll_, events, 2, timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Not expected with descriptors of our own; a pause keeps the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd != kick_) continue;
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(kick_, &count, sizeof count);
    }
}

void WEXReadingSeat::Kick() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(kick_, &one, sizeof one);
}

void WEXReadingSeat::ReleaseForRequester() {
    WEXPendingTable& p = WEXPending();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        GiveBackLocked(p, false);
    }
    p.readingFree.notify_all();
}

void WEXReadingSeat::GiveBackLocked(WEXPendingTable& p, bool readOn) {
    p.batchReads = false;
    // A record whose tag has not all arrived yet is most likely the next reply.
    uint32_t tag = kReplyRecordTag;
    if (readOn && (!source_.BufferedWord(tag) || tag == kReplyRecordTag)) return KeepLocked(p);
    UnkeepLocked(p);
}

void WEXReadingSeat::KeepLocked(WEXPendingTable& p) {
    p.reading = Reading::kKept;
    ++p.keptCount;
    // Once, so that the reader thread looks at the kept reading again in time.
    if (!p.readerTold) Kick();
    p.readerTold = true;
}

void WEXReadingSeat::UnkeepLocked(WEXPendingTable& p) {
    p.reading = Reading::kFree;
    // The reader thread may have slept through the arrival of what is left (its wake-up came
    // while a requester held the reading, or was lost to the requester's receive). Checked once
    // the reading is free, so that bytes arriving later wake it themselves; under the lock, so
    // that the seat and its kick are still there.
    if (source_.HasBuffered() || WEXClientLinkReadable()) Kick();
}

bool WEXReadingSeat::NextIsReply() {
    uint32_t tag = 0;
    if (!source_.PeekWord(tag)) {
        FailForRequester();
        return false;
    }
    if (tag == kReplyRecordTag) return true;
    ReleaseForRequester();
    return false;
}

void WEXReadingSeat::FailForRequester() {
    // As the reader thread does on a failed read.
    WEXClientLinkDropped();
    FailAllTransactions(link_);
    ReleaseForRequester();
}

void WEXNudgeReaderLocked(WEXPendingTable& p) {
    if (p.reading == Reading::kKept && p.seat != nullptr) p.seat->UnkeepLocked(p);
}
