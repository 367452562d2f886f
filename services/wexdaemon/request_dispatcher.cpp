#include "services/wexdaemon/request_dispatcher.h"

#include <algorithm>
#include <exception>

#include "services/wexdaemon/daemon_log.h"

namespace wexd {

RequestDispatcher::RequestDispatcher(const RequestTable& table, Hooks hooks, WorkerPools pools)
    : table_(table), hooks_(std::move(hooks)) {
    const size_t turnWorkers = pools.turnWorkers != 0 ? pools.turnWorkers : 1;
    const size_t longWorkers = pools.longWorkers != 0 ? pools.longWorkers : 1;
    workers_.reserve(turnWorkers + longWorkers);
    for (size_t i = 0; i < turnWorkers; ++i)
        workers_.emplace_back([this] { TurnWorker(); });
    for (size_t i = 0; i < longWorkers; ++i)
        workers_.emplace_back([this] { LongWorker(); });
}

RequestDispatcher::~RequestDispatcher() {
    Shutdown();
}

void RequestDispatcher::SetReady() {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
    open_.store(!shutDown_, std::memory_order_release);
    gate_.notify_all();
}

void RequestDispatcher::Shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        open_.store(false, std::memory_order_release);
        readyTurns_.clear();
        longJobs_.clear();
        turns_.clear();
        workers.swap(workers_);
        gate_.notify_all();
        turnWork_.notify_all();
        longWork_.notify_all();
    }
    for (std::thread& worker : workers)
        worker.join();
}

void RequestDispatcher::SetResume(std::function<void(uint64_t linkId)> resume) {
    std::lock_guard<std::mutex> lock(mutex_);
    resume_ = std::move(resume);
}

bool RequestDispatcher::WaitUntilReady() {
    if (open_.load(std::memory_order_acquire)) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    gate_.wait(lock, [this] { return ready_ || shutDown_; });
    return !shutDown_;
}

size_t RequestDispatcher::RunningJobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return longJobs_.size() + longRunning_;
}

bool RequestDispatcher::WorkedSince() {
    // Ended is read first: a request that begins and ends between the two reads is seen begun.
    const uint64_t ended = ended_.load(std::memory_order_acquire);
    const uint64_t begun = begun_.load(std::memory_order_acquire);
    const bool worked = begun != begunSeen_ || ended != begun;
    begunSeen_ = begun;
    return worked;
}

size_t RequestDispatcher::MostFramesInFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostInFlight_;
}

bool RequestDispatcher::Dispatch(const std::shared_ptr<LinkConnection>& link, Frame&& frame) {
    const RequestEntry* entry = table_.Find(frame.messageId);
    // Begun while the request waits for its turn; never before the daemon is ready, as the
    // request itself.
    if (entry != nullptr && entry->ahead && !frame.IsPost() &&
        open_.load(std::memory_order_acquire))
        entry->ahead(frame.payload.data(), frame.payload.size());
    auto shared = std::make_shared<const Frame>(std::move(frame));
    // Asked before the lock: the hook takes the command host's own.
    const bool runsLong = entry != nullptr && (entry->flags & kRequestRunsLong) != 0;
    const bool handOver = runsLong && !(hooks_.longInTurn && hooks_.longInTurn(link->Id()));
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return true;  // dropped: the link is being closed
    std::shared_ptr<Turn>& turn = turns_[link->Id()];
    if (!turn) {
        turn = std::make_shared<Turn>();
        turn->link = link;
    }
    turn->framesInFlight++;
    turn->bytesInFlight += shared->payload.size();
    mostInFlight_ = std::max(mostInFlight_, turn->framesInFlight);
    if (handOver && !turn->queued) {
        // Its turn has come already (nothing of the link waits or runs before it): it goes to
        // the long workers at once rather than by way of a turn worker.
        longJobs_.push_back({turn, shared});
        longWork_.notify_one();
    } else {
        turn->entries.push_back({shared, {}, runsLong});
        if (!turn->queued) {
            turn->queued = true;
            readyTurns_.push_back(turn);
            turnWork_.notify_one();
        }
    }
    if (turn->framesInFlight >= kMaxFramesInFlight || turn->bytesInFlight >= kMaxBytesInFlight) {
        turn->paused = true;
        return false;
    }
    return true;
}

void RequestDispatcher::EndLink(const std::shared_ptr<LinkConnection>& link,
                                std::function<void()> then) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = turns_.find(link->Id());
        // A link none of whose frames waits or runs in its turn ends at once, on the caller's
        // thread (its long requests may run on).
        const bool idle = it == turns_.end() || !it->second->queued;
        if (!shutDown_ && !idle) {
            std::shared_ptr<Turn>& turn = it->second;
            turn->entries.push_back({nullptr, std::move(then)});
            return;
        }
        if (it != turns_.end()) turns_.erase(it);
    }
    then();
}

std::function<void(uint64_t)> RequestDispatcher::FramesEndedLocked(Turn& turn, size_t frames,
                                                                   size_t bytes) {
    turn.framesInFlight -= frames;
    turn.bytesInFlight -= bytes;
    // Resumed at half the limits, so that a busy link is not paused and resumed at every frame.
    if (turn.paused && turn.framesInFlight <= kMaxFramesInFlight / 2 &&
        turn.bytesInFlight <= kMaxBytesInFlight / 2) {
        turn.paused = false;
        return resume_;
    }
    return {};
}

void RequestDispatcher::FrameEnded(const std::shared_ptr<Turn>& turn, const Frame& frame) {
    std::function<void(uint64_t)> resume;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resume = FramesEndedLocked(*turn, 1, frame.payload.size());
    }
    if (resume) resume(turn->link->Id());
}

bool RequestDispatcher::RunEntry(const std::shared_ptr<Turn>& turn, Entry& entry) {
    if (entry.end) {
        // What was answered goes out before the link closes (a client may still read it).
        turn->link->SendQueued();
        entry.end();
        return false;
    }
    if (!entry.runsLong) {
        Execute(turn->link, *entry.frame, true);
        return true;
    }
    // A long request may wait on what its client does once it has the replies before it: they
    // go out first.
    turn->link->SendQueued();
    if (hooks_.longInTurn && hooks_.longInTurn(turn->link->Id())) {
        Execute(turn->link, *entry.frame, false);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shutDown_) {
        longJobs_.push_back({turn, entry.frame});
        longWork_.notify_one();
    }
    return false;
}

void RequestDispatcher::TurnWorker() {
    std::vector<Entry> run;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        turnWork_.wait(lock, [this] { return shutDown_ || !readyTurns_.empty(); });
        if (shutDown_) return;
        std::shared_ptr<Turn> turn = std::move(readyTurns_.front());
        readyTurns_.pop_front();
        // The turn's next entries, in their order: plain ones a run at a time, any other alone.
        run.clear();
        do {
            run.push_back(std::move(turn->entries.front()));
            turn->entries.pop_front();
        } while (run.size() < kRunLength && run.front().Plain() && !turn->entries.empty() &&
                 turn->entries.front().Plain());
        lock.unlock();

        const uint64_t linkId = turn->link->Id();
        const bool ending = static_cast<bool>(run.front().end);
        size_t ended = 0;
        size_t endedBytes = 0;
        for (Entry& entry : run) {
            if (!RunEntry(turn, entry)) continue;
            ++ended;
            endedBytes += entry.frame->payload.size();
        }
        run.clear();

        lock.lock();
        if (std::function<void(uint64_t)> resume = FramesEndedLocked(*turn, ended, endedBytes)) {
            lock.unlock();
            resume(linkId);
            lock.lock();
        }
        // A turn that ran dry sends what it answered; one with more to run keeps it for the
        // batch (its next entry runs soon: the link is back in line below).
        if ((turn->entries.empty() || shutDown_) && !ending) {
            lock.unlock();
            turn->link->SendQueued();
            lock.lock();
        }
        if (ending) {
            auto it = turns_.find(linkId);
            if (it != turns_.end() && it->second == turn) turns_.erase(it);
        }
        // A link with more to run goes to the back of the line: links take turns.
        if (!turn->entries.empty() && !shutDown_) {
            readyTurns_.push_back(turn);
        } else {
            turn->queued = false;
        }
    }
}

void RequestDispatcher::LongWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        longWork_.wait(lock, [this] { return shutDown_ || !longJobs_.empty(); });
        if (shutDown_) return;
        LongJob job = std::move(longJobs_.front());
        longJobs_.pop_front();
        ++longRunning_;
        lock.unlock();
        Execute(job.turn->link, *job.frame, false);
        FrameEnded(job.turn, *job.frame);
        lock.lock();
        --longRunning_;
    }
}

void RequestDispatcher::Execute(const std::shared_ptr<LinkConnection>& link, const Frame& frame,
                                bool queueReply) {
    if (!WaitUntilReady()) return;
    begun_.fetch_add(1, std::memory_order_acq_rel);
    struct Ended {
        std::atomic<uint64_t>& count;
        ~Ended() { count.fetch_add(1, std::memory_order_acq_rel); }
    } ended{ended_};
    RequestContext context(frame.messageId, frame.transactionId, frame.payload.data(),
                           static_cast<uint32_t>(frame.payload.size()), link.get());
    context.SetLink(link);
    context.SetArrival(frame.arrival);
    const RequestEntry* entry = table_.Find(frame.messageId);
    if (entry == nullptr) {
        DaemonLog("link %llu: unknown %s id %u (%zu bytes), %s",
                  static_cast<unsigned long long>(link->Id()), frame.IsPost() ? "post" : "request",
                  frame.messageId, frame.payload.size(),
                  frame.IsPost() ? "ignored" : "answered empty");
    } else {
        try {
            entry->handler(context);
        } catch (const std::exception& e) {
            DaemonLog("%s failed: %s; answered empty", entry->name.c_str(), e.what());
            context.Reply().Reset();
        } catch (...) {
            DaemonLog("%s failed; answered empty", entry->name.c_str());
            context.Reply().Reset();
        }
    }
    if (hooks_.beforeReply) hooks_.beforeReply();
    if (!frame.IsPost() && !context.LeftUnanswered()) {
        TBuffer& reply = context.Reply();
        // A request that stops the daemon is answered at once, before the daemon stops.
        const bool queue = queueReply && !context.StopsAfterReply();
        if (!(queue ? link->QueueReply(frame.transactionId, reply.GetData(), reply.GetDataLength())
                    : link->SendReply(frame.transactionId, reply.GetData(), reply.GetDataLength())))
            DaemonLog("link %llu: the reply to %u could not be sent",
                      static_cast<unsigned long long>(link->Id()), frame.messageId);
    }
    if (context.StopsAfterReply() && hooks_.stop) hooks_.stop();
}

}  // namespace wexd
