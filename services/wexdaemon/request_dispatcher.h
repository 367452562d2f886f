// Runs each frame that a link brings in, on a fixed set of worker threads whatever the number of
// links: holds it until the daemon is ready (the index loaded and reconciled), finds its
// handler, runs it and sends exactly one reply for every request: an id nobody handles, and a
// handler that failed, get an empty one. A post gets none.
//
// Order. A link's frames run in turn, one at a time and in the order they came, on the turn
// workers: each starts only once the one before it has ended. A request that runs long starts
// in its turn too, but is then handed to a long worker (at once, when nothing of its link waits
// or runs before it), so the link's later frames go on meanwhile. Long requests wait in line for
// a long worker when all are busy; they never hold up a link's turn, and the turn workers never
// wait on them.
//
// The command host's link is the exception that keeps the long workers from waiting on each
// other: long requests of other links may wait on a command-host call, which the host carries
// out with requests of its own (a commit of an archive it installs). Those would never start if
// they queued behind the requests waiting on them, so the long requests of a link the
// `longInTurn` hook names run in the link's turn instead.
//
// Each link has at most kMaxFramesInFlight frames (and kMaxBytesInFlight payload bytes) waiting
// or running; Dispatch then answers false and the link loop reads no more of that link until the
// resume callback names it again, so a client cannot fill the daemon's memory with frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/wexdaemon/link_connection.h"
#include "services/wexdaemon/request_table.h"

namespace wexd {

// The dispatcher's workers: those that run each link's frames in turn, and those that run the
// long requests.
struct WorkerPools {
    size_t turnWorkers = 4;
    size_t longWorkers = 8;
};

class RequestDispatcher {
public:
    static constexpr size_t kMaxFramesInFlight = 1024;
    static constexpr size_t kMaxBytesInFlight = kMaxFrameBytes;

    struct Hooks {
        // Runs after a handler and before its reply (the daemon writes its index there).
        std::function<void()> beforeReply;
        // Asked for by a request that stops the daemon, once its reply is sent.
        std::function<void()> stop;
        // Names a link whose long requests run in its turn (the command host's).
        std::function<bool(uint64_t linkId)> longInTurn;
    };

    RequestDispatcher(const RequestTable& table, Hooks hooks, WorkerPools pools = {});
    ~RequestDispatcher();
    RequestDispatcher(const RequestDispatcher&) = delete;
    RequestDispatcher& operator=(const RequestDispatcher&) = delete;

    // Lets held requests run.
    void SetReady();
    // From now on no handler runs: held, waiting and later requests are dropped unanswered
    // (their links are being closed). Waits for the workers to finish what they run.
    void Shutdown();

    // Called by the link loop for each whole frame of a link, in the link's order. False when
    // the link now has as many frames in flight as it may: read no more of it until resumed.
    bool Dispatch(const std::shared_ptr<LinkConnection>& link, Frame&& frame);
    // Runs `then` once every frame dispatched for the link has run, or for a long one has been
    // handed to its worker; nothing more is dispatched for the link. When none is left in its
    // turn (and after Shutdown) `then` runs at once, on the caller's thread.
    void EndLink(const std::shared_ptr<LinkConnection>& link, std::function<void()> then);
    // Called (on a worker) with a link that Dispatch paused once it may be read again.
    void SetResume(std::function<void(uint64_t linkId)> resume);

    // Long requests waiting for a worker or running (for tests).
    size_t RunningJobs();
    // The most frames any one link has had in flight at once (for tests).
    size_t MostFramesInFlight();
    // The worker threads the dispatcher runs, fixed at construction.
    size_t Workers() const { return workers_.size(); }
    // Whether any request began since the last call, whatever it answered (or one runs now):
    // what the daemon's idle work waits for. Called by one thread (the daemon's main loop).
    bool WorkedSince();

private:
    // One entry of a link's turn: a frame, or the link's end.
    struct Entry {
        std::shared_ptr<const Frame> frame;
        std::function<void()> end;
        bool runsLong = false;
        // Runs in the turn and is answered there: neither the link's end nor a long request.
        bool Plain() const { return !end && !runsLong; }
    };
    // Plain entries a turn worker takes from its turn at once, so that a link with many
    // requests waiting costs one look at the turns a run rather than one a request.
    static constexpr size_t kRunLength = 64;
    struct Turn {
        std::shared_ptr<LinkConnection> link;
        std::deque<Entry> entries;
        bool queued = false;  // in the ready queue or being run by a turn worker
        size_t framesInFlight = 0;
        size_t bytesInFlight = 0;
        bool paused = false;
    };
    struct LongJob {
        std::shared_ptr<Turn> turn;
        std::shared_ptr<const Frame> frame;
    };

    void TurnWorker();
    void LongWorker();
    // Waits for the gate; false when shut down.
    bool WaitUntilReady();
    // Runs one entry taken from the turn; true when it was a frame that has ended there.
    bool RunEntry(const std::shared_ptr<Turn>& turn, Entry& entry);
    // `queueReply`: the reply waits in the link's queue (LinkConnection::QueueReply) for the
    // turn to run dry, so that the replies of a pipelining client leave together.
    void Execute(const std::shared_ptr<LinkConnection>& link, const Frame& frame, bool queueReply);
    // Frames of the turn have ended: counts them out and resumes the link when it was paused.
    void FrameEnded(const std::shared_ptr<Turn>& turn, const Frame& frame);
    // The same with the lock held: the resume to call once it is let go, when there is one.
    std::function<void(uint64_t)> FramesEndedLocked(Turn& turn, size_t frames, size_t bytes);

    const RequestTable& table_;
    Hooks hooks_;
    std::mutex mutex_;
    std::condition_variable gate_;
    std::condition_variable turnWork_;
    std::condition_variable longWork_;
    bool ready_ = false;
    bool shutDown_ = false;
    // ready_ && !shutDown_, read by the workers without the lock at every pass of the gate.
    std::atomic<bool> open_{false};
    std::unordered_map<uint64_t, std::shared_ptr<Turn>> turns_;
    std::deque<std::shared_ptr<Turn>> readyTurns_;
    std::deque<LongJob> longJobs_;
    size_t longRunning_ = 0;
    size_t mostInFlight_ = 0;
    std::function<void(uint64_t)> resume_;
    std::vector<std::thread> workers_;
    // Requests begun and ended (posts among them), and how many had begun at the last look.
    std::atomic<uint64_t> begun_{0};
    std::atomic<uint64_t> ended_{0};
    uint64_t begunSeen_ = 0;
};

}  // namespace wexd
