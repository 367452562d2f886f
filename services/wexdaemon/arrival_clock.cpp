#include "services/wexdaemon/arrival_clock.h"

#include <atomic>

namespace wexd {

namespace {

std::atomic<uint64_t> gArrivals{kArrivalUnknown};
std::atomic<uint64_t> gOwnChanges{0};

}  // namespace

uint64_t TickArrival() {
    // The receive happened before the tick, and a look that reads the tick after it began
    // after the receive.
    return gArrivals.fetch_add(1, std::memory_order_acq_rel) + 1;
}

uint64_t ArrivalsSoFar() {
    return gArrivals.load(std::memory_order_acquire);
}

void CountOwnChange() {
    gOwnChanges.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t OwnChangesSoFar() {
    return gOwnChanges.load(std::memory_order_acquire);
}

}  // namespace wexd
