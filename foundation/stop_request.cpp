#include "foundation/stop_request.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace StopRequest {

namespace {

std::atomic<const char*> gReason{nullptr};
std::atomic<unsigned> gPauseMs{0};

}  // namespace

void Raise(const char* why) {
    const char* none = nullptr;
    gReason.compare_exchange_strong(none, why != nullptr ? why : "", std::memory_order_acq_rel);
}

void Clear() {
    gReason.store(nullptr, std::memory_order_release);
}

bool Raised() {
    return gReason.load(std::memory_order_acquire) != nullptr;
}

const char* Reason() {
    const char* why = gReason.load(std::memory_order_acquire);
    return why != nullptr ? why : "";
}

bool AtStopPoint() {
    if (unsigned ms = gPauseMs.load(std::memory_order_relaxed); ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Raised();
}

void SetStopPointPause(unsigned ms) {
    gPauseMs.store(ms, std::memory_order_relaxed);
}

}  // namespace StopRequest
