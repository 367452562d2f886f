// The daemon's command host: a copy of the program run as "wexcommandhost" that carries out the
// work the daemon cannot do itself (validating, converting textures, installing archived
// assets). A link becomes the host by posting 140; one host at a time. With none registered,
// a call starts one (bin/HalvexUtil wexcommandhost norender -kivlog, in bin/, its output and log
// appended to "commandhost.log" in the data root, or discarded, and the daemon's log says why,
// when that is no regular file of the daemon's own) and waits for its 140, but only where the
// daemon's data root is the install's own UserData: the host finds its database from where it
// lies.
//
// Each host the daemon starts gets a token of its own (kHostTokenEnvironment) and registers with
// it: a registration with any other token (a host of a daemon that ended, which found this one)
// is refused and its link closed, and a host run by hand, with none, is taken as before.
//
// Calls go out one at a time, in the order they came, each as a note of type 1 on the host's
// link; the next 141 on that link is its answer. A call fails when the host cannot be had,
// the time limit passes, the link drops, the answer is empty or the daemon stops; the daemon then
// ends a host it started, reverts the edits the host's link opened during the call, and the next
// call gets a fresh host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/process.h"
#include "services/wexdaemon/request_table.h"

namespace wexd {

// The note that carries a call to the host.
constexpr uint32_t kNoteCommandHostCall = 1;
// The note that asks the host to stop the call in hand: whoever asked for it has gone.
constexpr uint32_t kNoteStopCall = 5;
// A notice to a requester about its request (u32 transaction id, then a text), said at once.
constexpr uint32_t kNoteNotice = 6;

// The file an archive install hands its entries to the host in: "archive-<word>.crak" in the
// data root's cache folder, removed once the host has answered.
std::string ArchiveHandOverPath(const std::string& dataRoot, uint32_t word);
// Makes sure the folder of the hand-over files is a real folder of the data root (made, its
// user's alone, when missing): one that is a symbolic link or anything else is never used, so
// nothing of the user's archive is written, nor anything removed, outside the data root. False
// with the reason.
bool HaveArchiveHandOverFolder(const std::string& dataRoot, std::string& why);
// At the daemon's start: removes the hand-over files that an earlier daemon left (one cut off
// during a call), except those a command host still holds (crak_file.h). Returns how many went.
size_t RemoveLeftArchiveHandOvers(const std::string& dataRoot);

class CommandHostManager {
public:
    struct Options {
        // The program started as the host; empty: no host is ever started here.
        std::string program;
        std::string logFile;
        std::chrono::milliseconds registerWait{std::chrono::seconds(30)};
        std::chrono::milliseconds callLimit{std::chrono::minutes(10)};
        // How long a host told to stop a call may take to answer before it is ended.
        std::chrono::milliseconds stopGrace{std::chrono::seconds(10)};
        // How long a call waits for its turn before its requester is told why it waits.
        std::chrono::milliseconds busyNotice{std::chrono::seconds(1)};
        // Throws away the editing copy of a handle (a failed call's edits).
        std::function<void(uint64_t handle)> revert;
    };

    explicit CommandHostManager(Options options);
    ~CommandHostManager();
    CommandHostManager(const CommandHostManager&) = delete;
    CommandHostManager& operator=(const CommandHostManager&) = delete;

    // Post 140 on a link, with the token the host was started with (empty: run by hand).
    void Register(const std::shared_ptr<NoteSink>& link, std::string_view token = {});
    // Post 141 on a link: the answer to the call in progress when it came on the host's link.
    void Answer(uint64_t linkId, const void* bytes, uint32_t length);
    // A handle the link opened or created (its edits are reverted should the call fail).
    void NoteHandle(uint64_t linkId, uint64_t handle);
    // The host's link, 0 when none is registered.
    uint64_t HostLink();
    // The process of a host this daemon started and still counts on; 0 when none.
    Sys::ProcessId LaunchedHost();

    // Whom a call serves. Should the call wait for its turn longer than busyNotice, the request
    // (its transaction on the link) is told what the host is busy with. Once the link has closed
    // while the host works on the call, `gone` (when given) runs, once, on the waiting thread, and
    // the host is told to stop the call: it answers at its next stop point, and a host that has
    // not answered within stopGrace is ended (the call fails, its edits undone), so that the next
    // call is served at once. A call whose requester has gone before it goes out (while it
    // waits its turn, or while a host is started for it) is not made.
    // A call whose work must be whole whoever waits for it (a commit's texture conversion: the
    // commit goes on) names its requester only to have it told why it waits: `stopsWhenGone`
    // false.
    struct Requester {
        std::shared_ptr<NoteSink> link;
        std::function<void()> gone;
        uint32_t transactionId = 0;
        bool stopsWhenGone = true;
    };

    // The daemon is stopping: it serves no more requests, the host's own included, so a host
    // could never finish a call. The call in hand ends at once as failed (its edits reverted, a
    // started host ended), and so does every call waiting for its turn or made from here on.
    void Stop();
    // Stop has been called: a call that fails from here on failed for the stop.
    bool IsStopping();

    // One call: its payload (u32 command id and the rest). True with the answer's bytes; false
    // with a sentence saying why (a failed call has done what failure undoes).
    bool Call(const std::vector<uint8_t>& payload, std::vector<uint8_t>& answer, std::string& why,
              const Requester* requester = nullptr);

private:
    // Holds the calls' order: a ticket each, served in turn.
    class Turn;

    // Waits for the ticket's turn (or the daemon's stop), telling the requester once why it
    // waits when that takes long.
    void WaitForTurnLocked(std::unique_lock<std::mutex>& lock, uint64_t ticket,
                           const Requester* requester);
    // A live host's link; starts one when none is registered. False with why.
    bool HaveHostLocked(std::unique_lock<std::mutex>& lock, std::string& why);
    // Drops the host after a failed call: ends a started one and reverts the call's edits.
    void FailLocked(std::unique_lock<std::mutex>& lock);
    bool HostGoneLocked() const;
    // No started host is counted on any more: its token is taken by none.
    void ForgetLaunchedLocked();

    Options options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<NoteSink> host_;
    Sys::ProcessId launched_ = 0;
    // The token of the host launched_ names; empty when none.
    std::string launchedToken_;
    bool waiting_ = false;
    bool answered_ = false;
    bool stopping_ = false;
    std::vector<uint8_t> answer_;
    std::set<uint64_t> callHandles_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    // What the call being served is, and since when, for those waiting behind it.
    const char* inHand_ = "";
    std::chrono::steady_clock::time_point inHandSince_;
};

}  // namespace wexd
