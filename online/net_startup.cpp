/*
 * Keeps a process-wide reference count under one mutex. The last balancing NetShutdown frees the
 * stored TLS context through the slot's own release function, then stops the resolver thread.
 */
#include "online/net_startup.h"

#include <mutex>

#include "online/host_resolver.h"

namespace {

struct NetState {
    std::mutex mutex;
    int references = 0;
    net_detail::TlsSlot tls;
};

NetState& State() {
    static NetState state;
    return state;
}

}  // namespace

bool NetStartup() {
    NetState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.references;
    return true;
}

void NetShutdown() {
    NetState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.references == 0 || --state.references > 0) return;
    if (state.tls.release != nullptr) state.tls.release(state.tls.context);
    state.tls = {};
    // The lock is dropped first so that the resolver thread's join does not run under the layer's
    // lock.
    lock.unlock();
    StopResolverThread();
}

namespace net_detail {

bool WithStartedLayer(void (*use)(TlsSlot& slot, void* argument), void* argument) {
    NetState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.references == 0) return false;
    use(state.tls, argument);
    return true;
}

}  // namespace net_detail
