// The order in which requests arrived and the daemon looked at what they ask about. A look at
// something that can change behind the daemon's back (the settings folder's notes) serves
// every request that had arrived whole before the look began: whatever changed before such a
// request was sent is seen by that look. So a client with many requests in flight costs one
// look a receive, not one a request, and a request that arrives after a change still sees it.
#pragma once

#include <cstdint>

namespace wexd {

// A request whose arrival is not known (a handler run alone): every look serves only itself.
inline constexpr uint64_t kArrivalUnknown = 0;

// Called once a receive has brought a link's bytes: the tick that every request those bytes
// completed carries. Never kArrivalUnknown.
uint64_t TickArrival();
// Taken before a look begins: the look serves the requests whose tick is at most this.
uint64_t ArrivalsSoFar();

// The daemon's own changes to what a look watches (an asset's folder replaced or moved away),
// counted once each is made: a request that arrived before such a change, but runs after it
// in its link's turn, is served by a look that begins after the change, not by one that began
// after the request arrived.
void CountOwnChange();
uint64_t OwnChangesSoFar();

}  // namespace wexd
