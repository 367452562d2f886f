/*
 * Runs the daemon's link thread. A loopback TCP listener and an eventfd share one epoll set with
 * every accepted link, each keyed by the link's number. Each turn accepts new sockets and refuses
 * those whose peer is another user. It reads each ready link without blocking and hands the whole
 * records from its inbox to the dispatcher. Other threads reach the link thread only through the
 * Mailbox: posts of resumed or finished links, with the eventfd waking epoll_wait. Links are
 * marked done under mutex_ and erased at the end of a turn, so OpenLinks and IdleFor can answer
 * from other threads.
 */
#include "services/wexdaemon/link_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/peer_user.h"
#include "services/wexdaemon/arrival_clock.h"
#include "services/wexdaemon/daemon_log.h"

namespace wexd {

namespace {

// Poll keys besides the links' own numbers (which start at 1).
constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kWakeKey = UINT64_MAX;
// What one turn of the link thread reads of one link before it looks at the others.
constexpr size_t kReadPiece = 64 * 1024;
// One turn reads at most 16 pieces of 64 KiB, 1 MiB in all, from one link, and then moves on to
// the other ready links.
constexpr size_t kReadTurn = 16 * kReadPiece;

}  // namespace

// Takes a pointer to one of the Mailbox lists, so resumed and finished posts share one locked
// path. Once Stop has set closed, a post is dropped, because the eventfd it would write has been
// closed.
void LinkServer::Mailbox::Post(std::vector<uint64_t> Mailbox::*list, uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return;
    (this->*list).push_back(id);
    const uint64_t one = 1;
    // A full counter still wakes the link thread, which is all that is asked.
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
}

LinkServer::LinkServer(RequestDispatcher& dispatcher, HelloCheck check)
    : dispatcher_(dispatcher), check_(std::move(check)), mail_(std::make_shared<Mailbox>()) {
    // A failure here is not reported yet: Listen finds wake at -1 and reports it then.
    mail_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The callback holds the Mailbox by shared_ptr rather than this. A resume that comes late
    // still posts into a live Mailbox, which drops it once closed.
    std::shared_ptr<Mailbox> mail = mail_;
    dispatcher_.SetResume([mail](uint64_t id) { mail->Post(&Mailbox::resumed, id); });
}

LinkServer::~LinkServer() {
    // Stop joins the link thread before the dispatcher loses its resume callback.
    Stop();
    dispatcher_.SetResume({});
}

bool LinkServer::Listen(std::string& error) {
    if (mail_->wake == -1) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    poll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (poll_ == -1) {
        error = std::string("epoll: ") + std::strerror(errno);
        return false;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ == -1) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port. getsockname then writes the chosen one back into
    // address, which is why length is passed.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.u64 = kListenerKey;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeKey;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::epoll_ctl(poll_, EPOLL_CTL_ADD, listener_, &listen) != 0 ||
        ::epoll_ctl(poll_, EPOLL_CTL_ADD, mail_->wake, &wake) != 0) {
        error = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
        ::close(listener_);
        // Only the listener is closed here; poll_ and the eventfd are left for Stop to close.
        listener_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    return true;
}

void LinkServer::Start() {
    // Does nothing before a successful Listen, or when the thread already runs.
    if (listener_ == -1 || thread_.joinable()) return;
    thread_ = std::thread([this] { Loop(); });
}

void LinkServer::Stop() {
    // The flag is set before the eventfd write, so the woken loop sees it when it checks and
    // leaves.
    stopping_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(mail_->wake, &one, sizeof one);
        thread_.join();
    }
    if (listener_ != -1) ::close(listener_);
    listener_ = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Links are closed only after the join, so no turn of the link thread is still reading
        // them.
        for (auto& [id, link] : links_)
            link->connection->Close();
        if (!links_.empty()) idleSince_ = std::chrono::steady_clock::now();
        links_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mail_->mutex);
        // closed keeps a second Stop from closing the eventfd twice, and keeps later Posts from
        // writing into it.
        if (!mail_->closed && mail_->wake != -1) ::close(mail_->wake);
        mail_->closed = true;
    }
    if (poll_ != -1) ::close(poll_);
    poll_ = -1;
}

size_t LinkServer::OpenLinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t open = 0;
    for (const auto& [id, link] : links_)
        if (!link->done) ++open;
    return open;
}

std::chrono::steady_clock::duration LinkServer::IdleFor() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, link] : links_)
        if (!link->done && !(exempt_ && exempt_(id))) return {};
    return std::chrono::steady_clock::now() - idleSince_;
}

void LinkServer::SetIdleExemption(std::function<bool(uint64_t linkId)> exempt) {
    std::lock_guard<std::mutex> lock(mutex_);
    exempt_ = std::move(exempt);
}

void LinkServer::Loop() {
    epoll_event events[64];
    while (!stopping_.load(std::memory_order_acquire)) {
        // The timeout is -1 (no limit) unless accepting is paused. In that case the wait ends when
        // the pause does, so ResumeAccepting runs even in a turn with no events.
        const int n = ::epoll_wait(poll_, events, 64, AcceptPauseLeftMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            DaemonLog("the link thread cannot wait for its links: %s", std::strerror(errno));
            break;
        }
        ResumeAccepting();
        for (int i = 0; i < n && !stopping_.load(std::memory_order_acquire); ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kListenerKey) {
                AcceptAll();
            } else if (key == kWakeKey) {
                uint64_t count = 0;
                // Reading empties the eventfd's counter so it stops showing ready. The posted ids
                // themselves are taken in TakeMail.
                [[maybe_unused]] ssize_t r = ::read(mail_->wake, &count, sizeof count);
            } else if (auto it = links_.find(key); it != links_.end() && it->second->watched) {
                ReadLink(key, *it->second);
            }
        }
        TakeMail();
        // Links closed in this turn go now that no event of the turn can name them.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = links_.begin(); it != links_.end();)
            it = it->second->done ? links_.erase(it) : std::next(it);
    }
}

void LinkServer::AcceptAll() {
    for (;;) {
        // Without SOCK_NONBLOCK the link socket stays blocking. This thread reads it with
        // MSG_DONTWAIT, while LinkConnection's sends may block.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1) {
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK) return;
            if (e == EINTR || e == ECONNABORTED) continue;
            // These errors mean the listener itself is unusable. It leaves the poll set for good,
            // with no pause and no retry.
            if (e == EBADF || e == EINVAL || e == ENOTSOCK) {
                DaemonLog("the listening socket failed: %s", std::strerror(e));
                ::epoll_ctl(poll_, EPOLL_CTL_DEL, listener_, nullptr);
                return;
            }
            // Out of descriptors or memory for a moment: links that close free them. The
            // listener stays ready meanwhile, so it leaves the poll set for a while; the thread
            // goes on reading the links it has.
            DaemonLog("accept failed: %s; trying again", std::strerror(e));
            if (::epoll_ctl(poll_, EPOLL_CTL_DEL, listener_, nullptr) == 0) {
                acceptPaused_ = true;
                acceptAgainAt_ = std::chrono::steady_clock::now() + kAcceptPause;
            } else {
                // Left in the poll set, the ready listener would wake the thread at once, over
                // and over: the pause is waited out here instead.
                std::this_thread::sleep_for(kAcceptPause);
            }
            return;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const uint64_t id = nextId_++;
        auto link = std::make_unique<Link>();
        link->connection = std::make_shared<LinkConnection>(fd, id);
        // Nothing of the link is read before its peer is known to be this user's.
        uint32_t uid = 0;
        // A refused Link is dropped at continue, and with it the only holder of its connection,
        // whose destructor closes the descriptor.
        if (!Sys::FindPeerUser(fd, uid) || uid != ::geteuid()) {
            DaemonLog("link %llu refused: the peer is not this user's process",
                      static_cast<unsigned long long>(id));
            link->connection->Close();
            std::lock_guard<std::mutex> lock(mutex_);
            idleSince_ = std::chrono::steady_clock::now();
            continue;
        }
        // The reference is taken before the move empties the unique_ptr. The map keeps the Link at
        // the same address.
        Link& added = *link;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            links_.emplace(id, std::move(link));
        }
        Watch(id, added, true);
    }
}

int LinkServer::AcceptPauseLeftMs() const {
    if (!acceptPaused_) return -1;
    const auto left = acceptAgainAt_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Rounded up, so the wait never ends just before the pause does.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void LinkServer::ResumeAccepting() {
    if (!acceptPaused_ || std::chrono::steady_clock::now() < acceptAgainAt_) return;
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.u64 = kListenerKey;
    if (::epoll_ctl(poll_, EPOLL_CTL_ADD, listener_, &listen) == 0) {
        acceptPaused_ = false;
        return;
    }
    DaemonLog("the listening socket cannot be watched again: %s; trying again",
              std::strerror(errno));
    // acceptPaused_ stays true, and the pause is pushed out by another kAcceptPause.
    acceptAgainAt_ = std::chrono::steady_clock::now() + kAcceptPause;
}

void LinkServer::Watch(uint64_t id, Link& link, bool on) {
    // Returns early when the link is already in the wanted state. Only a failed add ends the link:
    // a greeted one through the dispatcher, one not yet greeted at once.
    if (link.watched == on) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    const int fd = link.connection->Socket();
    if (::epoll_ctl(poll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &event) != 0 && on) {
        DaemonLog("link %llu closed: it cannot be watched (%s)",
                  static_cast<unsigned long long>(id), std::strerror(errno));
        link.watched = false;
        if (link.greeted) {
            EndLink(id, link);
        } else {
            CloseNow(link);
        }
        return;
    }
    link.watched = on;
}

void LinkServer::ReadLink(uint64_t id, Link& link) {
    const unsigned long long number = id;
    uint8_t piece[kReadPiece];
    size_t taken = 0;
    bool ended = false;
    while (taken < kReadTurn) {
        const ssize_t r = ::recv(link.connection->Socket(), piece, sizeof piece, MSG_DONTWAIT);
        if (r > 0) {
            taken += static_cast<size_t>(r);
            link.arrival = TickArrival();
            link.inbox.Append(piece, static_cast<size_t>(r));
            // Reading stops when the records ended the link or a frame paused it. Unread bytes
            // stay in the socket until the link is watched again.
            if (!TakeRecords(id, link) || link.paused) return;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // recv returns 0 at the peer's end; any other error also ends the link.
        ended = true;  // the end of the link, or a failure that ends it
        break;
    }
    // A link with more to read is read on in the next turn.
    if (!ended) return;
    // A link that was never greeted has had no frame dispatched, so it closes at once without the
    // dispatcher.
    if (!link.greeted) {
        DaemonLog("link %llu refused: %s", number, link.inbox.EndReason());
        CloseNow(link);
        return;
    }
    if (link.inbox.EndsInsideARecord()) {
        DaemonLog("link %llu closed: %s", number, link.inbox.EndReason());
    } else if (!link.connection->IsClosed()) {
        DaemonLog("link %llu closed (%s)", number, link.inbox.EndReason());
    }
    EndLink(id, link);
}

bool LinkServer::TakeRecords(uint64_t id, Link& link) {
    const unsigned long long number = id;
    for (;;) {
        ClientHello hello;
        Frame frame;
        switch (link.inbox.Next(hello, frame)) {
            case LinkInbox::Event::kNeedMore:
                return true;
            case LinkInbox::Event::kHello: {
                std::string why;
                // With no check set, every hello is accepted.
                if (check_ && !check_(hello, why)) {
                    DaemonLog("link %llu refused: %s", number, why.c_str());
                    CloseNow(link);
                    return false;
                }
                // The daemon's hello goes out before any frame of this link is dispatched.
                if (!link.connection->SendBytes(EncodeDaemonHello())) {
                    CloseNow(link);
                    return false;
                }
                link.greeted = true;
                DaemonLog("link %llu open (client flag %u)", number, hello.clientFlag);
                continue;
            }
            case LinkInbox::Event::kFrame:
                // Whole by the latest receive, if not before.
                frame.arrival = link.arrival;
                // A false Dispatch pauses the link: its socket leaves the poll set, and frames
                // still in the inbox wait for the resume post. Returning true lets ReadLink see
                // paused and stop reading.
                if (!dispatcher_.Dispatch(link.connection, std::move(frame))) {
                    link.paused = true;
                    Watch(id, link, false);
                    return true;
                }
                continue;
            case LinkInbox::Event::kGoodbye:
                if (!link.connection->IsClosed())
                    DaemonLog("link %llu closed (%s)", number,
                              DescribeFrameStatus(FrameStatus::kGoodbye));
                EndLink(id, link);
                return false;
            case LinkInbox::Event::kRefused:
                if (!link.greeted) {
                    DaemonLog("link %llu refused: %s", number, link.inbox.Refusal());
                    CloseNow(link);
                } else {
                    DaemonLog("link %llu closed: %s", number, link.inbox.Refusal());
                    EndLink(id, link);
                }
                return false;
        }
    }
}

void LinkServer::EndLink(uint64_t id, Link& link) {
    // ending keeps a link from being ended twice, as when a failed Watch and a read in the same
    // turn both try.
    if (link.ending || link.done) return;
    link.ending = true;
    Watch(id, link, false);
    std::shared_ptr<Mailbox> mail = mail_;
    std::shared_ptr<LinkConnection> connection = link.connection;
    // The callback flushes the queue, closes the link and posts finished. The link becomes done
    // only when TakeMail takes that post, so until then OpenLinks still counts it.
    dispatcher_.EndLink(connection, [mail, connection, id] {
        // What was answered goes out before the link closes (a client may still read it).
        connection->SendQueued();
        connection->Close();
        mail->Post(&Mailbox::finished, id);
    });
}

// Marks the link done directly rather than through the mailbox.
void LinkServer::CloseNow(Link& link) {
    link.ending = true;
    if (link.watched) ::epoll_ctl(poll_, EPOLL_CTL_DEL, link.connection->Socket(), nullptr);
    link.watched = false;
    link.connection->Close();
    std::lock_guard<std::mutex> lock(mutex_);
    link.done = true;
    idleSince_ = std::chrono::steady_clock::now();
}

void LinkServer::TakeMail() {
    std::vector<uint64_t> resumed;
    std::vector<uint64_t> finished;
    {
        std::lock_guard<std::mutex> lock(mail_->mutex);
        resumed.swap(mail_->resumed);
        finished.swap(mail_->finished);
    }
    for (uint64_t id : resumed) {
        auto it = links_.find(id);
        if (it == links_.end()) continue;
        Link& link = *it->second;
        // A resume for a link that is not paused, or that has begun ending, is ignored.
        if (!link.paused || link.ending) continue;
        link.paused = false;
        // What was read before the pause goes first; the socket is watched again only when the
        // link was not paused anew.
        if (TakeRecords(id, link) && !link.paused) Watch(id, link, true);
    }
    for (uint64_t id : finished) {
        auto it = links_.find(id);
        if (it == links_.end()) continue;
        // done is written under mutex_ because OpenLinks and IdleFor read it from other threads.
        // The erase waits for the end of the turn in Loop.
        std::lock_guard<std::mutex> lock(mutex_);
        it->second->done = true;
        idleSince_ = std::chrono::steady_clock::now();
    }
}

}  // namespace wexd
