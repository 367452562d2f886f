/*
 * Fills DaemonOptions from the command-line arguments by matching each one against a fixed set of
 * "-name=" prefixes and parsing the rest as its value. Arguments are handled in order, and a
 * repeated option overwrites the earlier value. Options not given keep whatever `out` already
 * held. The first unknown argument or bad value stops the parse, sets `error` and returns false;
 * fields set before that point stay set.
 */
#include "services/wexdaemon/daemon_options.h"

#include <charconv>
#include <string_view>

#include "assetdb/daemon_start_failure.h"

namespace wexd {

namespace {

// Each prefix includes its '=', so a bare "-userdata" matches none of them and is rejected as an
// unknown argument.
constexpr std::string_view kUserData = "-userdata=";
constexpr std::string_view kIdleTimeout = "-idletimeout=";
constexpr std::string_view kCrashAt = "-crashat=";
constexpr std::string_view kHostTimeout = "-hosttimeout=";
constexpr std::string_view kVendrixDelay = "-vendrixdelay=";
constexpr std::string_view kStopPause = "-stoppause=";
// A minute: tests drive a wait with far less.
constexpr uint32_t kMaxVendrixDelayMs = 60000;
constexpr uint32_t kMaxStopPauseMs = 60000;
// A day; anything longer is surely a typing slip.
constexpr uint32_t kMaxIdleTimeoutSeconds = 86400;

// A whole number of milliseconds, up to the most.
bool ParseMilliseconds(std::string_view text, uint32_t most, uint32_t& ms) {
    // from_chars into an unsigned type rejects a leading sign. The end check rejects trailing
    // text, so "250ms" fails; with most 60000, "60001" parses but fails the bound.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && ms <= most;
}

}  // namespace

bool ParseDaemonOptions(const std::vector<std::string>& arguments, DaemonOptions& out,
                        std::string& error) {
    for (const std::string& argument : arguments) {
        std::string_view a = argument;
        if (a.starts_with(kUserData)) {
            out.userData = std::string(a.substr(kUserData.size()));
            if (out.userData.empty()) {
                error = "the option -userdata= needs a folder";
                return false;
            }
        } else if (a.starts_with(kIdleTimeout)) {
            std::string_view v = a.substr(kIdleTimeout.size());
            uint32_t seconds = 0;
            // Zero passes here, meaning no idle time-out, while the host time limit below rejects
            // zero.
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
            if (v.empty() || ec != std::errc() || end != v.data() + v.size() ||
                seconds > kMaxIdleTimeoutSeconds) {
                error = "bad idle time-out \"" + argument + "\" (seconds, 0 to 86400)";
                return false;
            }
            out.idleTimeoutSeconds = seconds;
        } else if (a.starts_with(kHostTimeout)) {
            std::string_view v = a.substr(kHostTimeout.size());
            uint32_t seconds = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
            // The host limit shares the idle time-out's one-day bound but must be at least one
            // second.
            if (v.empty() || ec != std::errc() || end != v.data() + v.size() || seconds == 0 ||
                seconds > kMaxIdleTimeoutSeconds) {
                error = "bad command-host time limit \"" + argument + "\" (seconds, 1 to 86400)";
                return false;
            }
            out.hostTimeoutSeconds = seconds;
        } else if (a.starts_with(kVendrixDelay)) {
            uint32_t ms = 0;
            if (!ParseMilliseconds(a.substr(kVendrixDelay.size()), kMaxVendrixDelayMs, ms)) {
                error = "bad content-service delay \"" + argument + "\" (milliseconds, 0 to 60000)";
                return false;
            }
            out.vendrixDelay = std::chrono::milliseconds(ms);
        } else if (a.starts_with(kStopPause)) {
            uint32_t ms = 0;
            if (!ParseMilliseconds(a.substr(kStopPause.size()), kMaxStopPauseMs, ms)) {
                error = "bad stop pause \"" + argument + "\" (milliseconds, 0 to 60000)";
                return false;
            }
            out.stopPause = std::chrono::milliseconds(ms);
        } else if (a.starts_with(kStartChannelOption)) {
            // kStartChannelOption comes from assetdb/daemon_start_failure.h, so the launching
            // client and this parser use the same spelling.
            std::string_view v = a.substr(kStartChannelOption.size());
            int fd = -1;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), fd);
            // Standard input, output and error are never the channel.
            if (v.empty() || ec != std::errc() || end != v.data() + v.size() || fd < 3) {
                error = "bad start channel \"" + argument + "\" (a descriptor, 3 or more)";
                return false;
            }
            out.startChannel = fd;
        } else if (a.starts_with(kCrashAt)) {
            // Only emptiness is checked here; the text is not checked against the known crash
            // points.
            out.crashAt = std::string(a.substr(kCrashAt.size()));
            if (out.crashAt.empty()) {
                error = "the option -crashat= needs a point";
                return false;
            }
        } else {
            // An argument with no leading dash, such as a stray folder name, also ends up here.
            error = "unknown argument \"" + argument + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace wexd
