/*
 * Resolves host names to IPv4 addresses on one background thread shared by the whole process and
 * started lazily. ResolveHost answers localhost and dotted addresses itself and hands other names
 * to Resolver::Resolve. Resolve queues a shared Lookup record and waits on the same condition
 * variable the thread uses. Run takes one lookup at a time, drops the lock while the system query
 * runs, then marks the record done. Stop joins the thread, fails whatever is still queued, and
 * leaves the resolver ready for the next Resolve to start a new thread.
 */
#include "online/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Shared by the waiting caller and the resolver thread; every field is read and written under the
// resolver's mutex, and done is set only after ok and address are final.
struct Lookup {
    std::string host;
    bool done = false;
    bool ok = false;
    in_addr address{};
};

// An exact ASCII case-insensitive match, so LOCALHOST matches but localhost. or localhost:80 does
// not.
bool IsLocalhost(std::string_view name) {
    constexpr std::string_view kLocal = "localhost";
    if (name.size() != kLocal.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kLocal[i]) return false;
    }
    return true;
}

// The lookup itself, on the resolver thread.
bool LookUp(const std::string& host, in_addr& out) {
    if (IsLocalhost(host)) {
        out.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    bool ok = false;
    // Takes the first IPv4 entry whose address is large enough to be a sockaddr_in; the list is
    // freed whether or not one is found.
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            out = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return ok;
}

class Resolver {
public:
    ~Resolver() { Stop(); }

    bool Resolve(std::string_view host, in_addr& out, uint32_t timeoutMs) {
        auto lookup = std::make_shared<Lookup>();
        lookup->host.assign(host);
        std::unique_lock<std::mutex> lock(mutex_);
        // A caller arriving while the thread is being stopped is served by the next one.
        wake_.wait(lock, [&] { return !stopping_; });
        // thread_ is not joinable on first use or after Stop has moved it out, so the next caller
        // starts a fresh thread.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        queue_.push_back(lookup);
        // notify_all is used because callers and the thread wait on the same condition variable.
        wake_.notify_all();
        // An abandoned lookup still runs; the shared record outlives this caller.
        if (!wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return lookup->done; }))
            return false;
        // Also false when Stop failed the lookup, since Stop sets done without setting ok.
        if (lookup->ok) out = lookup->address;
        return lookup->ok;
    }

    // The thread is moved out and joined without holding the lock, so Run can take the lock to see
    // stopping_. Callers arriving meanwhile wait in Resolve until stopping_ is cleared.
    void Stop() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            thread = std::move(thread_);
            wake_.notify_all();
        }
        if (thread.joinable()) thread.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& lookup : queue_)
            lookup->done = true;
        queue_.clear();
        stopping_ = false;
        wake_.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Stopping is checked before the queue, so lookups still queued when Stop is called
            // are left for Stop to fail rather than being run.
            if (stopping_) return;
            std::shared_ptr<Lookup> lookup = queue_.front();
            queue_.pop_front();
            lock.unlock();
            in_addr address{};
            bool ok = LookUp(lookup->host, address);
            lock.lock();
            lookup->ok = ok;
            lookup->address = address;
            lookup->done = true;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Lookup>> queue_;
    std::thread thread_;
    bool stopping_ = false;
};

Resolver& TheResolver() {
    static Resolver resolver;
    return resolver;
}

}  // namespace

bool ResolveHost(std::string_view hostName, uint16_t port, sockaddr_in& address,
                 uint32_t timeoutMs) {
    // An embedded NUL is refused because the name is passed on as a C string, which would end at
    // it.
    if (hostName.empty() || hostName.find('\0') != std::string_view::npos) return false;
    in_addr found{};
    // "localhost" and an address written out (the daemon's "127.0.0.1") need no query: they
    // are answered here, as the resolver would answer them, without starting its thread and
    // waiting for it, which every command's link would otherwise pay.
    const std::string host(hostName);
    if (IsLocalhost(hostName)) {
        found.s_addr = htonl(INADDR_LOOPBACK);
    } else if (::inet_pton(AF_INET, host.c_str(), &found) != 1 &&
               !TheResolver().Resolve(hostName, found, timeoutMs)) {
        return false;
    }
    // The whole structure is zeroed first so the padding bytes after the address are zero.
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = found;
    return true;
}

void StopResolverThread() {
    TheResolver().Stop();
}
