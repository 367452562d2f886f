// Why the asset-database daemon could not start, told to the clients waiting for it. A daemon
// that ends before it serves (a folder of the data root it cannot use, say) leaves the reason in
// "wexdaemon.failed" in the data root, written while it holds the lock that makes it the one
// daemon of its database; a daemon that starts removes it. A client that finds no daemon
// listening looks there: a reason left since it began to look for a daemon ends its tries at
// once, where starting the daemon again would only fail the same way.
//
// The file lies where another user might have been able to write first: it is believed only when
// it is a regular file of this user's that nobody else may write, of a few kilobytes at most, in
// the form written here. Its first line is the moment it was written, on the clock of
// DaemonStartFailureClock, its second the reason; the reason is handed out with its control
// characters escaped (a line end as "\n", others as "\xNN"), so that it reads as one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The daemon's side. False (errno set) when the reason could not be written.
bool RecordDaemonStartFailure(std::string_view dataRoot, std::string_view reason);
void ClearDaemonStartFailure(std::string_view dataRoot);

// The client's side: now, on the clock the reasons are stamped with (nanoseconds).
int64_t DaemonStartFailureClock();
// The reason a daemon left at or after `since`; empty when there is none, or none to believe.
std::string ReadDaemonStartFailure(std::string_view dataRoot, int64_t since);
