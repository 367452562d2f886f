#include "assetdb/daemon_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/daemon_start_failure.h"
#include "assetdb/data_folders.h"
#include "assetdb/shared_state.h"
#include "assetdb/spec_registry.h"
#include "foundation/logging.h"
#include "foundation/statics.h"
#include "foundation/stop_request.h"
#include "foundation/tbuffer.h"
#include "foundation/tstream.h"
#include "online/tcp_transport.h"
#include "platform/kiv/base/thread.h"
#include "platform/system/peer_user.h"
#include "platform/system/process.h"

namespace {

constexpr const char* kDaemonHost = "127.0.0.1";

struct Link {
    // A link still up at exit: its reader is stopped before anything it uses goes.
    ~Link() {
        if (reader == nullptr) return;
        stopReader.store(true, std::memory_order_release);
        receiveGate.Set();
        if (transport != nullptr) transport->Close();
        reader->Wait();
    }

    // Every write to the link, the hello and the link's teardown happen under it; it also
    // guards the options and the stream pointer's changes.
    Kiv::CriticalSection sendLock;
    WEXClientOptions options;
    std::unique_ptr<TCPTransport> transport;
    std::unique_ptr<Kiv::Thread> reader;
    Kiv::WEvent receiveGate{true, false};
    Kiv::WEvent openEvent{true, false};

    std::atomic<bool> opened{false};
    std::atomic<bool> linkUp{false};
    std::atomic<bool> daemonStarted{false};
    std::atomic<uint32_t> launches{0};
    // Why the last launch of the daemon failed (the program could not be run at all); empty when
    // it did not. Under the refusal lock.
    std::string launchFailure;
    // What the daemon this process launched last says of its start.
    DaemonStartChannel startChannel;
    // The open looks for a daemon.
    std::atomic<bool> looking{false};
    // The open's last hello waited for a daemon that stopped (see AwaitStoppingDaemon).
    std::atomic<bool> stopWaited{false};
    std::atomic<bool> stopReader{false};
    std::atomic<uint32_t> linkNumber{0};
    // The one link this process may use (see WEXClientBindToLink); 0 while any may be made.
    std::atomic<uint32_t> boundLink{0};

    Kiv::CriticalSection helloLock;
    uint32_t helloWords[2] = {0, 0};

    Kiv::CriticalSection configLock;
    WEXLinkTiming timing;
    WEXLinkHooks hooks;
};

Link& TheLink() {
    static ProcessStatic<Link> link("daemon link");
    return link.Get();
}

[[maybe_unused]] const bool kBuilt = (TheLink(), true);

thread_local bool tIsReaderThread = false;

// Why the last handshake would not trust what it found; empty when none was refused.
std::mutex gRefusalLock;
std::string gRefusal;

void NoteRefusal(const std::string& why) {
    if (why.empty()) return;
    LogOutputf("WEXClientHandshake> %s", why.c_str());
    std::lock_guard<std::mutex> hold(gRefusalLock);
    gRefusal = why;
}

// Why the daemon could not start (or be launched at all), when that ended the open's tries.
std::string gStartFailure;
// What the open's last hello met when it reached no daemon; under the refusal lock.
std::string gMiss;

void NoteMiss(std::string what) {
    std::lock_guard<std::mutex> hold(gRefusalLock);
    gMiss = std::move(what);
}

std::string StartFailure() {
    std::lock_guard<std::mutex> hold(gRefusalLock);
    return gStartFailure;
}

void NoteStartFailure(std::string why) {
    std::lock_guard<std::mutex> hold(gRefusalLock);
    gStartFailure = std::move(why);
}

// The daemon this open launched said why it could not start: any daemon started again would
// fail the same way, so the open ends, saying why. One still starting is waited for (up to
// `wait`) rather than taken for gone: a second launch would put its channel in the place of the
// first's, and the first's reason would be lost on a machine slow to start it.
// How long a launched daemon may take to serve or to say why it cannot: it lets go of its
// channel as soon as it knows, in well under this on any machine.
constexpr std::chrono::milliseconds kStartVerdictWait{10000};
// Stopping daemons an open waits for before it counts its tries on regardless: one closed again
// and again never holds it for long.
constexpr int kMostStopsWaited = 3;

bool FoundStartFailure(Link& l, std::chrono::milliseconds wait) {
    if (!l.looking.load(std::memory_order_acquire)) return false;
    std::string why = l.startChannel.Wait(wait);
    if (why.empty()) return false;
    LogOutputf("WEXClientHandshake> the daemon could not start: %s", why.c_str());
    NoteStartFailure(std::move(why));
    return true;
}

WEXLinkTiming Timing() {
    Link& l = TheLink();
    std::lock_guard<Kiv::CriticalSection> lock(l.configLock);
    return l.timing;
}

WEXLinkHooks Hooks() {
    Link& l = TheLink();
    std::lock_guard<Kiv::CriticalSection> lock(l.configLock);
    return l.hooks;
}

void Sleep(uint32_t ms) {
    WEXLinkTiming t = Timing();
    if (t.sleep != nullptr)
        t.sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// How often an open looks whether a stopping daemon has gone.
constexpr uint32_t kStoppingLookMs = 50;

std::string DescribeWait(uint32_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

// With the block attached, during an open: a daemon that owns the database but publishes no
// port is stopping, and still holds the database; a daemon launched now would find it held and
// leave. The open waits for it to go (up to the timing's stopWaitMs) and then takes `port` as
// the block names it. False, the reason noted as the start failure, when it is still there.
bool AwaitStoppingDaemon(Link& l, uint32_t& port) {
    const uint32_t stopping = GetStoppingDaemon();
    if (stopping == kNoProcess) return true;
    LogOutputf("WEXClientHandshake> the daemon (process %u) is stopping; waiting for it to end",
               stopping);
    const uint32_t limit = Timing().stopWaitMs;
    for (uint32_t waited = 0; GetStoppingDaemon() == stopping; waited += kStoppingLookMs) {
        if (waited >= limit) {
            NoteStartFailure("the daemon before it (process " + std::to_string(stopping) +
                             ") was still stopping after " + DescribeWait(limit));
            return false;
        }
        Sleep(kStoppingLookMs);
    }
    l.stopWaited.store(true, std::memory_order_release);
    port = GetDaemonPort();
    return true;
}

bool SendWord(TCPTransport& t, uint32_t word) {
    return DaemonSocketSendExact(t, &word, 4);
}

// The hello on a fresh stream, under the send lock. Its words and the path go out in one
// write: word by word, each became a packet of its own, and the daemon could wake for each.
bool SayHello(Link& l, TCPTransport& t) {
    const std::string path = GetDatabaseFilePath().str();
    const uint32_t said[] = {kHelloClientTag, kClientVersion, kClientBuild, l.options.clientFlag,
                             static_cast<uint32_t>(path.size())};
    std::string hello(sizeof said, '\0');
    std::memcpy(hello.data(), said, sizeof said);
    hello += path;
    if (!DaemonSocketSendExact(t, hello.data(), hello.size())) return false;
    uint32_t tag = 0;
    uint32_t words[2];
    if (!DaemonSocketReceiveExact(t, &tag, 4) || tag != kHelloDaemonTag ||
        !DaemonSocketReceiveExact(t, words, sizeof words))
        return false;
    std::lock_guard<Kiv::CriticalSection> lock(l.helloLock);
    l.helloWords[0] = words[0];
    l.helloWords[1] = words[1];
    return true;
}

// The daemon this process was bound to has gone: the work done for it is wanted no more.
void NoteBoundLinkGone(Link& l) {
    if (l.boundLink.load(std::memory_order_acquire) != 0) StopRequest::Raise(kStopBoundLinkGone);
}

void StartReader(Link& l) {
    const WEXLinkHooks hooks = Hooks();
    std::function<void()> body;
    if (hooks.makeReader != nullptr)
        body = hooks.makeReader();
    else if (hooks.readerBody != nullptr)
        body = hooks.readerBody;
    if (!body) return;
    l.stopReader.store(false, std::memory_order_release);
    l.reader = std::make_unique<Kiv::Thread>();
    l.reader->Start([body = std::move(body)] {
        tIsReaderThread = true;
        body();
        return 0u;
    });
}

constexpr size_t kFrameHeader = 12;

// The frame's bytes: room for its three words, then the payload from its position to its end,
// read whole before anything of the frame goes out.
bool TakePayload(TStream& payload, std::vector<uint8_t>& frame) {
    uint32_t size = payload.GetSize();
    uint32_t position = payload.Tell();
    if (position > size) return false;
    frame.resize(kFrameHeader + (size - position));
    return size == position ||
           payload.ReadBytes(frame.data() + kFrameHeader, size - position) == size - position;
}

}  // namespace

void WEXClientOptions::SetStartDaemon(bool flag) {
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    l.options.mayStartDaemon = flag ? 1 : 0;
}

void SetWEXLinkTiming(const WEXLinkTiming& timing) {
    Link& l = TheLink();
    std::lock_guard<Kiv::CriticalSection> lock(l.configLock);
    l.timing = timing;
}

void SetWEXLinkHooks(const WEXLinkHooks& hooks) {
    Link& l = TheLink();
    std::lock_guard<Kiv::CriticalSection> lock(l.configLock);
    l.hooks = hooks;
}

namespace {
std::atomic<bool> daemonLaunchBarred{false};
}  // namespace

void WEXClientBindToLink() {
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    const uint32_t current = l.linkNumber.load(std::memory_order_acquire);
    // Bound before any link was made: to a daemon that is gone already.
    l.boundLink.store(current != 0 ? current : UINT32_MAX, std::memory_order_release);
    if (current == 0 || !l.linkUp.load(std::memory_order_acquire)) NoteBoundLinkGone(l);
}

bool WEXClientBoundLinkGone() {
    Link& l = TheLink();
    const uint32_t bound = l.boundLink.load(std::memory_order_acquire);
    return bound != 0 && (!l.linkUp.load(std::memory_order_acquire) ||
                          l.linkNumber.load(std::memory_order_acquire) != bound);
}

void WEXClientSetDaemonLaunchBarred(bool barred) {
    daemonLaunchBarred.store(barred, std::memory_order_release);
}

bool StartDaemon() {
    if (daemonLaunchBarred.load(std::memory_order_acquire)) return true;
    Link& l = TheLink();
    const Kiv::File::Path daemon = GetDaemonExecutablePath();
    Sys::LaunchRequest request;
    request.file = daemon.str();
    request.directory = std::string(daemon.GetFolder());
    // Without its channel the daemon still starts; only its reason for not starting is lost.
    int channel[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) == 0) {
        request.arguments = {std::string(kStartChannelOption) +
                             std::to_string(kStartChannelDescriptor)};
        request.handedOn = channel[1];
    }
    const uint32_t pid = Sys::LaunchDetached(request);
    const int launchError = errno;
    if (channel[1] >= 0) ::close(channel[1]);
    l.launches.fetch_add(1, std::memory_order_relaxed);
    l.daemonStarted.store(true, std::memory_order_release);
    if (pid == 0) {
        if (channel[0] >= 0) ::close(channel[0]);
        l.startChannel.Open(-1);
        std::string why = "cannot launch " + daemon.str() + ": " + std::strerror(launchError);
        LogOutputf("StartDaemon> %s", why.c_str());
        std::lock_guard<std::mutex> hold(gRefusalLock);
        l.launchFailure = std::move(why);
        return false;
    }
    l.startChannel.Open(channel[0]);
    std::lock_guard<std::mutex> hold(gRefusalLock);
    l.launchFailure.clear();
    return true;
}

bool WEXClientHandshake() {
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    if (l.transport != nullptr) {
        if (l.linkUp.load(std::memory_order_acquire)) return true;
        // The reader found the link dead; what is left of it goes, so that this send can
        // reach a daemon that is back instead of failing on the dead stream first.
        WEXClientDisconnect(true);
    }
    // Bound to a daemon that has gone: whatever listens now is another daemon.
    if (l.boundLink.load(std::memory_order_acquire) != 0) return false;

    if (!AttachSharedState(GetDatabaseFilePath().view())) {
        const std::string refusal = GetSharedStateRefusal();
        NoteRefusal(refusal);
        if (refusal.empty())
            NoteMiss("the shared-state block of " + GetDatabaseFilePath().str() +
                     " could not be joined");
        return false;
    }
    uint32_t port = GetDaemonPort();
    const bool awaited =
        port != 0 || !l.looking.load(std::memory_order_acquire) || AwaitStoppingDaemon(l, port);
    DetachSharedState();
    if (!awaited) return false;
    if (port == 0) {
        // With no daemon to be found, a program that cannot be run ends the tries: the system's
        // reason holds for every launch after this one.
        if (!FoundStartFailure(l, kStartVerdictWait) && !StartDaemon()) {
            std::lock_guard<std::mutex> hold(gRefusalLock);
            gStartFailure = l.launchFailure;
        }
        NoteMiss("no daemon published its port (wexdaemon.log in UserData may say why)");
        return false;
    }
    if (port > 0xFFFF) return false;  // no daemon could listen there

    l.transport = std::make_unique<TCPTransport>(kDaemonHost, static_cast<uint16_t>(port));
    // The port came from a block any process of this user wrote: before the database's path
    // and the requests go out, the listener must be a process of this user too.
    uint32_t peerUser = 0;
    if (l.transport->GetSocket() >= 0 &&
        (!Sys::FindPeerUser(l.transport->GetSocket(), peerUser) || peerUser != ::geteuid())) {
        NoteRefusal("the listener on " + std::string(kDaemonHost) + ":" + std::to_string(port) +
                    " is not a process of this user (it belongs to user " +
                    std::to_string(peerUser) + "); nothing was sent to it");
        WEXClientDisconnect(true);
        return false;
    }
    if (!SayHello(l, *l.transport)) {
        WEXClientDisconnect(true);
        NoteMiss("the daemon at " + std::string(kDaemonHost) + ":" + std::to_string(port) +
                 " did not answer the hello");
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(gRefusalLock);
        gRefusal.clear();
        gMiss.clear();
    }
    l.linkNumber.fetch_add(1, std::memory_order_acq_rel);
    l.linkUp.store(true, std::memory_order_release);
    l.receiveGate.Set();
    StartReader(l);
    return true;
}

std::string WEXClientLinkRefusal() {
    std::lock_guard<std::mutex> hold(gRefusalLock);
    return gRefusal;
}

std::string WEXClientOpenMiss() {
    std::lock_guard<std::mutex> hold(gRefusalLock);
    return gMiss;
}

uint32_t WEXClientDaemonLaunches() {
    return TheLink().launches.load(std::memory_order_relaxed);
}

std::string WEXClientStartFailure() {
    if (std::string failure = StartFailure(); !failure.empty()) return failure;
    // The daemon this command launched publishes its port before it loads its store: it may
    // have taken the link and then found that it cannot serve (an index it cannot open, say).
    // It says why before it closes its links, so its word is there once the link has dropped.
    return TheLink().startChannel.Wait(std::chrono::milliseconds(1000));
}

namespace {

// The wait between the open's attempts. Where it really waits, it ends early once the daemon
// this process launched has said why it could not start, so that the user hears it at once; a
// daemon that let go of its channel without a word (it serves, or it found another owning the
// database) is no reason to hurry the next attempt, and the wait is served whole.
void WaitBetweenAttempts(Link& l) {
    const WEXLinkTiming t = Timing();
    if (t.sleep != nullptr || t.retryDelayMs == 0) return Sleep(t.retryDelayMs);
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(t.retryDelayMs);
    if (!l.startChannel.Wait(limit).empty()) return;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited < limit) std::this_thread::sleep_for(limit - waited);
}

}  // namespace

bool WEXOpenDatabase(const WEXClientOptions& options) {
    Link& l = TheLink();
    if (l.opened.load(std::memory_order_acquire)) return true;
    {
        Kiv::SingleLock lock(&l.sendLock, true);
        l.options = options;
    }
    l.daemonStarted.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(gRefusalLock);
        gStartFailure.clear();
        gMiss.clear();
    }
    // What a daemon launched before this open says is no news of the daemon it looks for.
    l.startChannel.Open(-1);
    l.stopWaited.store(false, std::memory_order_release);
    l.looking.store(true, std::memory_order_release);

    bool up = false;
    int stopsWaited = 0;
    for (int attempt = 1; attempt <= kLinkAttempts && !up && StartFailure().empty(); ++attempt) {
        if (attempt == 2 && !l.daemonStarted.load(std::memory_order_acquire)) StartDaemon();
        if (attempt >= 2) WaitBetweenAttempts(l);
        up = WEXClientHandshake();
        // A daemon that stopped as the open looked was waited for, and the next one launched
        // (or found) after it: the tries begin again from there, for a few such daemons.
        if (l.stopWaited.exchange(false, std::memory_order_acq_rel) &&
            ++stopsWaited <= kMostStopsWaited)
            attempt = 1;
    }
    l.looking.store(false, std::memory_order_release);
    if (!up) {
        if (StartFailure().empty()) LogOutputf("WEXOpenDatabase> unable to connect to WEXDaemon");
        Kiv::SingleLock lock(&l.sendLock, true);
        l.options.SetDefaults();
        return false;
    }
    l.opened.store(true, std::memory_order_release);
    CreateSpecRegistry();
    l.openEvent.Set();
    return true;
}

void WEXCloseDatabase() {
    Link& l = TheLink();
    if (!l.opened.exchange(false, std::memory_order_acq_rel)) return;
    WEXClientDisconnect(false);
    l.boundLink.store(0, std::memory_order_release);
    {
        Kiv::SingleLock lock(&l.sendLock, true);
        l.options.SetDefaults();
    }
    if (void (*discard)() = Hooks().discardNotifications) discard();
    DestroySpecRegistry();
    l.openEvent.Reset();
}

namespace {

// Sends whole frames, the caller holding the send lock, with the retry policy: hellos until a
// link is up (the daemon started before the second attempt when it may be), the waits between
// attempts. `again`: bytes cut short by a failed send go again whole on the next link.
bool SendLocked(Link& l, const std::vector<uint8_t>& bytes, bool again, uint32_t* sentOnLink) {
    NoteStartFailure({});
    for (int attempt = 1; attempt <= kLinkAttempts; ++attempt) {
        // A bound link that is down never comes back: no attempt can succeed.
        if (attempt >= 2 && l.boundLink.load(std::memory_order_acquire) != 0) return false;
        if (attempt == 2) {
            if (l.options.mayStartDaemon == 0) return false;
            StartDaemon();
        }
        if (attempt >= 2) Sleep(Timing().retryDelayMs);
        if (!WEXClientHandshake() || l.transport == nullptr) {
            // No daemon, and its program cannot be run: no later attempt would run it either.
            if (!StartFailure().empty()) return false;
            continue;
        }
        if (!WEXClientSendExact(bytes.data(), bytes.size())) {
            if (again) continue;
            return false;
        }
        if (sentOnLink != nullptr) *sentOnLink = l.linkNumber.load(std::memory_order_acquire);
        return true;
    }
    return false;
}

}  // namespace

bool WEXClientSendFrame(uint32_t messageId, uint32_t secondWord, TStream& payload,
                        uint32_t* sentOnLink) {
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    if (!l.opened.load(std::memory_order_acquire)) return false;
    // Read before the frame's words go out: a payload that cannot be read whole would leave a
    // frame on the link whose length announces bytes that never come.
    std::vector<uint8_t> frame;
    if (!TakePayload(payload, frame)) return false;
    const uint32_t words[3] = {messageId, secondWord,
                               static_cast<uint32_t>(frame.size() - kFrameHeader)};
    std::memcpy(frame.data(), words, kFrameHeader);

    // A send that failed tore the link down before the whole frame was out, so the daemon never
    // saw it complete (it drops a frame its link cut short): it goes again whole.
    return SendLocked(l, frame, true, sentOnLink);
}

bool WEXClientSendFrames(uint32_t messageId, const std::vector<uint32_t>& secondWords,
                         const uint8_t* payloads, const std::vector<uint32_t>& ends,
                         uint32_t* sentOnLink) {
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    if (!l.opened.load(std::memory_order_acquire) || secondWords.size() != ends.size())
        return false;
    std::vector<uint8_t> frames;
    frames.reserve(kFrameHeader * ends.size() + (ends.empty() ? 0 : ends.back()));
    uint32_t start = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        if (ends[i] < start) return false;
        const uint32_t words[3] = {messageId, secondWords[i], ends[i] - start};
        const auto* w = reinterpret_cast<const uint8_t*>(words);
        frames.insert(frames.end(), w, w + kFrameHeader);
        frames.insert(frames.end(), payloads + start, payloads + ends[i]);
        start = ends[i];
    }
    // Cut short, the daemon may have run the frames that reached it whole: none goes again.
    return SendLocked(l, frames, false, sentOnLink);
}

bool WEXClientTransact(uint32_t messageId, TStream& payload, TStream* reply,
                       WEXClientEventHandler* eventHandler, ResultsLog* resultsLog, bool keepLog) {
    auto transact = Hooks().transact;
    if (transact == nullptr) {
        LogOutputf("WEXClientTransact> replies cannot be waited for in this build (message %u)",
                   messageId);
        return false;
    }
    return transact(messageId, payload, reply, eventHandler, resultsLog, keepLog);
}

bool WEXClientPost(uint32_t messageId, TStream& payload) {
    return WEXClientSendFrame(messageId, 0, payload);
}

void WEXClientDisconnect(bool quiet) {
    if (tIsReaderThread) return;
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    if (l.transport != nullptr) {
        if (!quiet) SendWord(*l.transport, kGoodbyeWord);
        l.transport->Close();
    }
    if (l.reader != nullptr) {
        l.stopReader.store(true, std::memory_order_release);
        l.receiveGate.Set();
        l.reader->Wait();
        l.reader.reset();
        l.stopReader.store(false, std::memory_order_release);
    }
    l.transport.reset();
    l.linkUp.store(false, std::memory_order_release);
    NoteBoundLinkGone(l);
}

bool WEXClientSendExact(const void* bytes, size_t n) {
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    if (l.transport == nullptr) return false;
    if (DaemonSocketSendExact(*l.transport, bytes, n)) return true;
    WEXClientDisconnect(true);
    return false;
}

bool WEXClientReceiveExact(void* bytes, size_t n, bool dropOnFailure) {
    // No send lock: the reader thread receives without it. The stream lives until the reader
    // has been joined, and a requester receives only while it holds the send lock.
    TCPTransport* t = TheLink().transport.get();
    if (t == nullptr) return false;
    if (DaemonSocketReceiveExact(*t, bytes, n)) return true;
    if (dropOnFailure) WEXClientDisconnect(true);
    return false;
}

size_t WEXClientReceiveSome(void* bytes, size_t n) {
    TCPTransport* t = TheLink().transport.get();
    if (t == nullptr || n == 0 || t->GetErrorCode() != NetTransport::kErrorNone ||
        t->GetSocket() < 0)
        return 0;
    int got = t->Read(bytes, std::min(n, kNetChunkMax));
    if (got <= 0) {
        t->RaiseError(NetTransport::kErrorIO);
        return 0;
    }
    return static_cast<size_t>(got);
}

Kiv::CriticalSection& WEXClientSendLock() {
    return TheLink().sendLock;
}

uint32_t WEXClientLinkNumber() {
    return TheLink().linkNumber.load(std::memory_order_acquire);
}

bool WEXClientReaderShouldStop() {
    return TheLink().stopReader.load(std::memory_order_acquire);
}

Kiv::WEvent& WEXClientReceiveGate() {
    return TheLink().receiveGate;
}

int WEXClientLinkSocket() {
    TCPTransport* t = TheLink().transport.get();
    return t == nullptr ? -1 : t->GetSocket();
}

bool WEXClientLinkReadable() {
    // A stream already shut down counts: a receive on it fails at once, which is how its
    // reader learns that the link has ended.
    TCPTransport* t = TheLink().transport.get();
    return t == nullptr || t->GetSocket() < 0 || t->GetErrorCode() != NetTransport::kErrorNone ||
           t->HasData();
}

void WEXClientLinkDropped() {
    Link& l = TheLink();
    if (TCPTransport* t = l.transport.get()) t->Close();
    l.linkUp.store(false, std::memory_order_release);
    NoteBoundLinkGone(l);
    l.receiveGate.Set();
}

bool WEXClientIsOpen() {
    return TheLink().opened.load(std::memory_order_acquire);
}
bool WEXClientIsLinkUp() {
    return TheLink().linkUp.load(std::memory_order_acquire);
}
bool WEXClientDaemonStarted() {
    return TheLink().daemonStarted.load(std::memory_order_acquire);
}

WEXClientOptions WEXClientGetOptions() {
    Link& l = TheLink();
    Kiv::SingleLock lock(&l.sendLock, true);
    return l.options;
}

void WEXClientHelloWords(uint32_t& first, uint32_t& second) {
    Link& l = TheLink();
    std::lock_guard<Kiv::CriticalSection> lock(l.helloLock);
    first = l.helloWords[0];
    second = l.helloWords[1];
}

Kiv::WEvent& WEXDatabaseOpenEvent() {
    return TheLink().openEvent;
}

namespace WEXClient {

bool CloseDaemon() {
    WEXClientOptions::SetStartDaemon(false);
    TBuffer request;
    TBuffer reply;
    WEXClientTransact(kMessageCloseDaemon, request, &reply, nullptr, nullptr, false);
    WEXLinkTiming t = Timing();
    uint32_t waited = 0;
    while (WEXClientIsLinkUp()) {
        if (waited >= t.closeLimitMs) {
            LogOutputf("WEXClient::CloseDaemon> the daemon still holds the link after %u ms",
                       waited);
            return false;
        }
        uint32_t step = t.closePollMs > 0 ? t.closePollMs : 1;
        Sleep(step);
        waited += step;
    }
    return true;
}

}  // namespace WEXClient
