/*
 * Keeps this process's attachment to the shared block. AttachSharedState turns the database path
 * into names, opens the named mutex (owned from creation when this call makes it), maps the block,
 * and then either initialises it or joins it by raising the count. Every public call works on the
 * one per-process ClientState under its critical section. Block writes that other processes might
 * race on are checked without the named mutex, then checked again while holding it. IPCIdle does
 * the holder's tidying, and DetachSharedState undoes an attach, removing the block when the mutex
 * reports no other user.
 */
#include "assetdb/shared_state.h"

#include <atomic>
#include <bit>
#include <memory>
#include <mutex>

#include "foundation/logging.h"
#include "foundation/statics.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/path.h"
#include "platform/kiv/base/shared_memory.h"
#include "platform/kiv/base/sync.h"
#include "platform/kiv/base/text.h"
#include "platform/kiv/base/thread.h"
#include "platform/system/named_mutex.h"
#include "platform/system/process.h"
#include "platform/system/shared_memory.h"

namespace {

// Matched in lower case, and it must end the path after exactly one separator character.
constexpr std::string_view kDatabaseFileName = "assets.wbi";
constexpr std::string_view kNamePrefix = "09731AC6-B611-4e2a-B181-578073F64F24";
constexpr std::string_view kMappingSuffix = "-ipc2";

// Block words are stored little-endian. Swapping is its own inverse, so this one function converts
// in both directions.
uint32_t FromLittleEndian(uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
}

// This process's side of the block.
struct ClientState {
    Kiv::CriticalSection lock;
    Sys::NamedMutex mutex;
    std::unique_ptr<Kiv::SharedMemory> memory;
    std::string mappingName;
    uint8_t* bytes = nullptr;
    // This process's id, compared against the holder, owner and requester words of the block.
    uint32_t ownId = 0;
    // Set only when this process took the holder's place; only a holder gives back a count on
    // detach.
    bool holder = false;
    std::string refusal;  // why the last attach was refused, guarded by lock
};

// One instance per process, shared by every thread.
ClientState& State() {
    static ProcessStatic<ClientState> state("shared-state client");
    return state.Get();
}

// Builds the state during static initialisation instead of on the first call.
[[maybe_unused]] const bool kBuilt = (State(), true);

bool IsAlive(uint32_t processId) {
    return Sys::IsProcessAlive(processId);
}

// The caller holds s.lock. Ownership is given up before the named mutex is taken; the holder's
// place and one count are given up under it. With count 2, a detaching holder leaves 1, and a
// count of 0 stays 0.
void DetachLocked(ClientState& s) {
    if (!s.mutex.IsOpen()) return;
    if (s.bytes != nullptr) {
        WEXSharedState block(s.bytes);
        if (block.Owner() == s.ownId) block.SetWord(WEXSharedState::kOwnerOffset, kNoProcess);
    }
    s.mutex.Lock();
    if (s.bytes != nullptr && s.holder) {
        WEXSharedState block(s.bytes);
        block.SetWord(WEXSharedState::kHolderOffset, kNoProcess);
        if (block.Version() >= 1 && block.Count() > 0) block.SetCount(block.Count() - 1);
    }
    // The last process to leave takes the block with it, as the system would have.
    bool last = s.mutex.IsOnlyUser();
    s.memory.reset();
    s.bytes = nullptr;
    if (last) Sys::SharedMemory::Remove(s.mappingName);
    s.mutex.Close();  // releases the mutex too
    s.holder = false;
}

// The dead-id test runs first without the mutex, and the word is read again under it. An id that
// another process changed in between is then left alone instead of being cleared.
void ClearIfDead(ClientState& s, size_t offset, const char* what) {
    WEXSharedState block(s.bytes);
    uint32_t id = block.Word(offset);
    if (id == kNoProcess || id == s.ownId || IsAlive(id)) return;
    std::lock_guard<Sys::NamedMutex> hold(s.mutex);
    if (block.Word(offset) != id) return;
    LogOutputf("IPCIdle> clearing dead database %s (%s processID was %d)", what, what,
               static_cast<int>(id));
    block.SetWord(offset, kNoProcess);
}

}  // namespace

// An acquire load of the whole word, so a concurrent release store is seen entirely or not at all.
uint32_t WEXSharedState::Word(size_t offset) const {
    auto* word = reinterpret_cast<uint32_t*>(bytes_ + offset);
    return FromLittleEndian(std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire));
}

void WEXSharedState::SetWord(size_t offset, uint32_t value) {
    auto* word = reinterpret_cast<uint32_t*>(bytes_ + offset);
    std::atomic_ref<uint32_t>(*word).store(FromLittleEndian(value), std::memory_order_release);
}

// A single byte, so it has no byte order to convert.
uint8_t WEXSharedState::Count() const {
    return std::atomic_ref<uint8_t>(bytes_[kCountOffset]).load(std::memory_order_acquire);
}

void WEXSharedState::SetCount(uint8_t value) {
    std::atomic_ref<uint8_t>(bytes_[kCountOffset]).store(value, std::memory_order_release);
}

void WEXSharedState::Initialise(uint32_t holder) {
    SetWord(kHolderOffset, holder);
    SetWord(kOwnerOffset, kNoProcess);
    SetWord(kRequesterOffset, kNoProcess);
    SetWord(kReservedOffset, 0);
    SetWord(kVersionOffset, kSharedStateVersion);
    SetCount(1);
    SetWord(kClosingOffset, 0);
    std::atomic_ref<uint8_t>(bytes_[kReserved2Offset]).store(0, std::memory_order_release);
    SetWord(kPortOffset, 0);
}

// Example: "/x/UserData/Assets.WBI" lowers to end in "assets.wbi", giving folderLength = size −
// 11. The folder "/x/UserData" is checked in its own case, and the name is the prefix plus the
// lowered folder. find returns the first match, so "…/assets.wbi/assets.wbi" is refused, and a
// bare "assets.wbi" (10 characters) is too short.
SharedStateNames SharedStateNamesFor(std::string_view databasePath) {
    std::string lower = Kiv::ToLowerAscii(databasePath);
    if (lower.size() < kDatabaseFileName.size() + 1 ||
        lower.find(kDatabaseFileName) != lower.size() - kDatabaseFileName.size())
        return {};
    // The separator and the file name go; the folder, in the caller's letter case, must exist.
    size_t folderLength = databasePath.size() - kDatabaseFileName.size() - 1;
    if (!Kiv::File::IsPresent(databasePath.substr(0, folderLength))) return {};
    Kiv::File::Path name(kNamePrefix);
    name.AddPath(std::string_view(lower).substr(0, folderLength));
    name.ReplaceBackSlashes();
    SharedStateNames names;
    names.mutex = name.str();
    names.mapping = names.mutex + std::string(kMappingSuffix);
    return names;
}

bool AttachSharedState(std::string_view databasePath) {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    if (s.mutex.IsOpen()) return true;
    SharedStateNames names = SharedStateNamesFor(databasePath);
    if (names.mutex.empty()) return false;
    s.ownId = Sys::GetCurrentProcessId();
    s.refusal.clear();
    // The true argument makes a new mutex start owned, so nobody joins before Initialise has run;
    // it is unlocked at the Unlock below.
    Sys::NamedMutex::OpenResult opened = s.mutex.Create(names.mutex, true);
    if (opened == Sys::NamedMutex::OpenResult::kFailed) {
        s.refusal = s.mutex.GetError();
        LogOutputf("AttachSharedState> %s", s.refusal.c_str());
        return false;
    }
    bool created = opened == Sys::NamedMutex::OpenResult::kCreated;

    s.mappingName = names.mapping;
    s.memory = std::make_unique<Kiv::SharedMemory>(names.mapping, kSharedStateSize);
    // Both steps must succeed. On failure the mapping and the mutex are dropped, and the refusal
    // text is kept for GetSharedStateRefusal.
    if (!s.memory->Create() || s.memory->Attach() == nullptr) {
        s.refusal = s.memory->GetError();
        if (!s.refusal.empty()) LogOutputf("AttachSharedState> %s", s.refusal.c_str());
        s.memory.reset();
        s.mutex.Close();  // releases it too when this process owned it from creation
        return false;
    }
    s.bytes = static_cast<uint8_t*>(s.memory->Attach());
    WEXSharedState block(s.bytes);
    if (created) {
        block.Initialise(s.ownId);
        s.holder = true;
        s.mutex.Unlock();
    } else {
        // Not yet the holder, so DetachLocked releases the mutex without touching the count.
        if (block.Closing() != 0) {
            DetachLocked(s);
            return false;
        }
        // A mapping reading zero for both version and holder has never been set up, so this
        // process sets it up as the holder.
        if (block.Version() == 0 && block.Holder() == 0) block.Initialise(s.ownId);
        // For version ≥ 1 the count stops at 0xFF instead of wrapping; a version-0 block has its
        // count pinned at 0xFF.
        if (block.Version() >= 1) {
            if (block.Count() < 0xFF) block.SetCount(block.Count() + 1);
        } else {
            block.SetCount(0xFF);
        }
    }
    // A process that is not yet holder can only claim the vacant place on the first call; the
    // second call then does the holder's tidying.
    IPCIdle();
    IPCIdle();
    return true;
}

std::string GetSharedStateRefusal() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    return s.refusal;
}

void DetachSharedState() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    DetachLocked(s);
}

void IPCIdle() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    if (!s.mutex.IsOpen() || s.bytes == nullptr) return;
    WEXSharedState block(s.bytes);
    // A non-holder only checks whether the holder is gone and, if so, takes the place; it tidies
    // nothing in the same pass.
    if (!s.holder) {
        auto vacant = [&] {
            uint32_t holder = block.Holder();
            return holder == kNoProcess || !IsAlive(holder);
        };
        if (!vacant()) return;
        std::lock_guard<Sys::NamedMutex> hold(s.mutex);
        if (vacant()) {
            block.SetWord(WEXSharedState::kHolderOffset, s.ownId);
            s.holder = true;
        }
        return;
    }
    ClearIfDead(s, WEXSharedState::kOwnerOffset, "owner");
    ClearIfDead(s, WEXSharedState::kRequesterOffset, "requester");
    // When this process is both owner and requester, the requester word is cleared and ownership
    // is kept.
    auto ownsBoth = [&] { return block.Owner() == s.ownId && block.Requester() == s.ownId; };
    if (ownsBoth()) {
        std::lock_guard<Sys::NamedMutex> hold(s.mutex);
        if (ownsBoth()) block.SetWord(WEXSharedState::kRequesterOffset, kNoProcess);
    }
}

bool IsDatabaseOwner() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    return s.bytes != nullptr && WEXSharedState(s.bytes).Owner() == s.ownId;
}

void GiveUpDatabaseOwnership() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    if (s.bytes == nullptr) return;
    WEXSharedState block(s.bytes);
    if (block.Owner() == s.ownId) block.SetWord(WEXSharedState::kOwnerOffset, kNoProcess);
}

uint32_t GetDaemonPort() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    if (s.bytes == nullptr) return 0;
    WEXSharedState block(s.bytes);
    // An owner is told there is no port, even when the port word is set.
    if (block.Owner() == s.ownId) return 0;
    // Any process of the user may have written the word: one no daemon could listen on is none.
    uint32_t port = block.Port();
    return port <= 0xFFFF ? port : 0;
}

uint32_t GetStoppingDaemon() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    if (s.bytes == nullptr) return kNoProcess;
    WEXSharedState block(s.bytes);
    const uint32_t owner = block.Owner();
    // A port of 0 together with a live owner from another process marks a daemon that is stopping.
    if (owner == kNoProcess || owner == s.ownId || block.Port() != 0 || !IsAlive(owner))
        return kNoProcess;
    return owner;
}

bool IsSharedStateAttached() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    return s.bytes != nullptr;
}

bool IsSharedStateHolder() {
    ClientState& s = State();
    std::lock_guard<Kiv::CriticalSection> lock(s.lock);
    return s.holder;
}
