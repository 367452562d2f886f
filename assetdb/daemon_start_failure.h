// Why the asset-database daemon could not start, told to the command that launched it. The
// client hands the daemon it launches one end of a socket pair as its descriptor 3, named by
// "-startchannel=3". A daemon that ends before it serves (a folder of the data root it cannot
// use, a full disk, another owner's lock file) says why there, in one write, and lets go of it;
// a daemon that serves, or that leaves quietly because another one owns the database, lets go of
// it without a word.
//
// Only the daemon this command launched holds the other end: what the client believes comes
// from no file another process may have left (nor another launch, nor a clock set back since),
// and needs no room on any disk. The reason is handed out with its control characters escaped
// (a line end as "\n", others as "\xNN"), so that it reads as one line.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

// The daemon's option naming its channel, and the descriptor the client hands it as.
inline constexpr std::string_view kStartChannelOption = "-startchannel=";
inline constexpr int kStartChannelDescriptor = 3;

// The daemon's side: says why it cannot start, in one write. False (errno set) when nobody
// hears it (the client has gone); never a SIGPIPE.
bool TellDaemonStartFailure(int channel, std::string_view reason);

// The client's end of the channel of its last launch.
class DaemonStartChannel {
public:
    DaemonStartChannel() = default;
    ~DaemonStartChannel();
    DaemonStartChannel(const DaemonStartChannel&) = delete;
    DaemonStartChannel& operator=(const DaemonStartChannel&) = delete;

    // Takes the end of a new launch's channel (-1: none); the previous launch's goes.
    void Open(int fd);
    // Waits up to `limit` (0: not at all) until the daemon has let go of its end; the reason it
    // gave by then, empty when none (it serves, it left quietly, or it has not let go yet).
    std::string Wait(std::chrono::milliseconds limit);

private:
    void CloseLocked();

    std::mutex lock_;
    int fd_ = -1;
    std::string heard_;
    bool ended_ = false;
};
