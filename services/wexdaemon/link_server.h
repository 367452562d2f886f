// The daemon's listening side: a TCP socket on 127.0.0.1 at a port the system picks, and one
// link thread that accepts every link and reads every link, whatever their number (the
// requests run on the dispatcher's fixed set of workers). A link starts with the client's hello,
// which must come from a process of the same user and name this daemon's own database, else the
// link is closed; then its frames go to the request dispatcher in their order until the client
// says goodbye, the link ends, or a frame is refused (over the length limit or cut short), which
// closes that link only, once the frames before it have run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/wexdaemon/link_connection.h"
#include "services/wexdaemon/link_inbox.h"
#include "services/wexdaemon/request_dispatcher.h"
#include "services/wexdaemon/wire_format.h"

namespace wexd {

class LinkServer {
public:
    // Decides whether a client may stay: true to accept; else `why` says what was wrong.
    using HelloCheck = std::function<bool(const ClientHello& hello, std::string& why)>;

    LinkServer(RequestDispatcher& dispatcher, HelloCheck check);
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    // Binds and listens; false (with a reason) when the socket cannot be had.
    bool Listen(std::string& error);
    uint16_t Port() const { return port_; }
    // Starts accepting links.
    void Start();
    // Stops accepting and reading, closes every link and waits for the link thread.
    void Stop();

    // Links open now.
    size_t OpenLinks();
    // How long no link has been open (zero while one is); links the exemption names do not
    // count.
    std::chrono::steady_clock::duration IdleFor();
    void SetIdleExemption(std::function<bool(uint64_t linkId)> exempt);

private:
    struct Link {
        std::shared_ptr<LinkConnection> connection;
        LinkInbox inbox;
        bool greeted = false;
        bool watched = false;  // in the link thread's poll set
        bool paused = false;   // the dispatcher holds as many of its frames as it may
        bool ending = false;   // nothing more is read; its frames are running out
        bool done = false;     // closed
        uint64_t arrival = 0;  // the tick of the latest receive that brought its bytes
    };
    // What the workers hand back to the link thread: links to read again, links whose frames
    // have run out. Shared with the callbacks, which may outlive the server.
    struct Mailbox {
        std::mutex mutex;
        int wake = -1;  // an eventfd the link thread polls
        bool closed = false;
        std::vector<uint64_t> resumed;
        std::vector<uint64_t> finished;
        void Post(std::vector<uint64_t> Mailbox::*list, uint64_t id);
    };

    void Loop();
    void AcceptAll();
    // While accepting is paused (the system had no descriptor or memory for a new link), how
    // long the link thread may wait for its links before it tries again; -1 when not paused.
    int AcceptPauseLeftMs() const;
    // Puts the listener back in the poll set once the pause is over.
    void ResumeAccepting();
    void ReadLink(uint64_t id, Link& link);
    // Takes the inbox's whole records; false once the link is ending.
    bool TakeRecords(uint64_t id, Link& link);
    void Watch(uint64_t id, Link& link, bool on);
    // No more is read; the link closes once its frames have run out.
    void EndLink(uint64_t id, Link& link);
    // Closes a link none of whose frames run.
    void CloseNow(Link& link);
    void TakeMail();

    RequestDispatcher& dispatcher_;
    HelloCheck check_;
    int listener_ = -1;
    int poll_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Accepting paused after a failure for want of descriptors or memory (link thread only).
    static constexpr std::chrono::milliseconds kAcceptPause{100};
    bool acceptPaused_ = false;
    std::chrono::steady_clock::time_point acceptAgainAt_;
    std::shared_ptr<Mailbox> mail_;
    // The links, read and changed by the link thread; the others only read them under mutex_.
    std::mutex mutex_;
    std::unordered_map<uint64_t, std::unique_ptr<Link>> links_;
    uint64_t nextId_ = 1;
    std::chrono::steady_clock::time_point idleSince_ = std::chrono::steady_clock::now();
    std::function<bool(uint64_t)> exempt_;
};

}  // namespace wexd
