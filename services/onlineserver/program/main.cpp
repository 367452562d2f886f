// onlineserver: the stand-in online-access server on 127.0.0.1.
//
//   onlineserver [--port N] [--account USER:TICKET]... [--minute BYTES] [--hour BYTES] [--log]
//
// Port 0 (the default) lets the system pick one. The first line on standard output names the
// port it listens on: "onlineserver listening on 127.0.0.1 port N". Runs until SIGINT or
// SIGTERM; --log writes what happens to standard error.
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system/process.h"
#include "services/onlineserver/online_server.h"

namespace {

// Only OnStop writes this and only the main loop reads it; a volatile sig_atomic_t is the type a
// signal handler may set.
volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int) {
    stopRequested = 1;
}

// Accepts only a whole decimal string. It fails on an empty string, on trailing characters, on
// overflow (strtoul sets errno) or on a value above max, so "80x" or "70000" as a port is refused.
bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out <= max;
}

// Returns 2 so that main can hand it straight back as the exit status for bad arguments.
int Usage(const char* problem) {
    std::fprintf(stderr, "onlineserver: %s\n", problem);
    std::fprintf(stderr,
                 "usage: onlineserver [--port N] [--account USER:TICKET]... [--minute BYTES] "
                 "[--hour BYTES] [--log]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Sys::OpenClosedStandardDescriptors();
    onlineserver::ServerOptions options;
    std::vector<std::pair<std::string, std::string>> accounts;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        unsigned long n = 0;
        // An option that needs a value matches only when another argument follows, so a trailing
        // "--port" falls through to the unknown-argument error.
        bool hasValue = i + 1 < argc;
        if (arg == "--log") {
            options.log = [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
            };
        } else if (arg == "--port" && hasValue) {
            if (!ParseNumber(argv[++i], 65535, n)) return Usage("bad port");
            options.port = static_cast<uint16_t>(n);
        } else if ((arg == "--minute" || arg == "--hour") && hasValue) {
            if (!ParseNumber(argv[++i], 0xFFFFFFFFul, n)) return Usage("bad byte limit");
            (arg == "--minute" ? options.bytesPerMinute : options.bytesPerHour) =
                static_cast<uint32_t>(n);
        } else if (arg == "--account" && hasValue) {
            std::string account = argv[++i];
            size_t colon = account.find(':');
            // Splits at the first colon, so "bob:a:b" gives user "bob" and ticket "a:b". An empty
            // user is refused, but an empty ticket is not.
            if (colon == std::string::npos || colon == 0) return Usage("an account is USER:TICKET");
            accounts.emplace_back(account.substr(0, colon), account.substr(colon + 1));
        } else {
            return Usage(("unknown or incomplete argument: " + arg).c_str());
        }
    }

    onlineserver::OnlineServer server(options);
    for (const auto& [user, ticket] : accounts)
        server.AddAccount(user, ticket);
    if (!server.Open()) {
        std::fprintf(stderr, "onlineserver: cannot listen on 127.0.0.1 port %u: %s\n",
                     static_cast<unsigned>(options.port), std::strerror(errno));
        return 1;
    }
    // Prints Port() rather than the requested port, so with port 0 the system's choice is what
    // gets reported. The flush makes the line visible at once to a reader on a pipe.
    std::printf("onlineserver listening on 127.0.0.1 port %u\n",
                static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    // No SA_RESTART flag is set, so a signal during poll cuts the wait short and the loop sees the
    // flag at once.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    auto start = std::chrono::steady_clock::now();
    auto clock = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (!stopRequested) {
        // Waits at most 10 ms for a datagram, so Poll also runs when nothing arrives and the
        // server's timers keep moving. Poll is called whatever poll returns.
        pollfd wait{server.Handle(), POLLIN, 0};
        ::poll(&wait, 1, 10);
        server.Poll(clock());
    }
    return 0;
}
