// Who is at the other end of a loopback TCP connection, for either end: the daemon asks it of
// each client it accepts, a client of the daemon it reached. A TCP socket carries no peer
// credentials of its own (SO_PEERCRED answers only for local-domain sockets), so the user is
// asked of the kernel's socket diagnostics: the peer's socket is the TCP socket whose local
// address is our peer's and whose remote address is ours, looked up by exactly those ends.
// A kernel without them is read from its table of every TCP socket instead.
#pragma once

#include <cstdint>
#include <string_view>

namespace Sys {

// The user id owning the peer's socket; false when it cannot be told.
bool FindPeerUser(int socket, uint32_t& uid);

// The owner of the TCP entry with that local and remote end (addresses and ports as the
// kernel's table of every TCP socket prints them, e.g. "0100007F:972F") in a table of
// /proc/net/tcp's form.
bool FindSocketUserInTable(std::string_view table, std::string_view localEnd,
                           std::string_view remoteEnd, uint32_t& uid);

}  // namespace Sys
