/*
 * Backs script references with one 4 GiB address range reserved without access, made readable and
 * writable in 1 MiB steps as a bump position advances. Freed blocks go to free lists keyed by
 * exact rounded size and are handed out again before the bump position moves. Allocation and
 * freeing run under a mutex. A live bit per 8 bytes, the committed size and a count of frees are
 * also kept in globals, so reference checks can read them without the lock.
 */
#include "script/vm/reference_region.h"

#include <sys/mman.h>

namespace GSRuntime {

std::atomic<uint64_t> g_regionCommitted{0};
uint64_t* g_regionLiveBits = nullptr;
std::atomic<uint64_t> g_regionFrees{0};

std::atomic<ReferenceRegion*> ReferenceRegion::instance_{nullptr};

ReferenceRegion& ReferenceRegion::Create() {
    // A function-local static is built once even under concurrent first calls; instance_ then
    // publishes it for Get's lock-free load.
    static ReferenceRegion* region = new ReferenceRegion();  // lives to the end of the process
    instance_.store(region, std::memory_order_release);
    return *region;
}

ReferenceRegion::ReferenceRegion() {
    void* p = mmap(nullptr, kReservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    // Pages of the bitmap are only backed once a block near them is marked.
    void* bits = mmap(nullptr, kReservedBytes / kAlignment / 8, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    live_bits_ = bits == MAP_FAILED ? nullptr : static_cast<uint64_t*>(bits);
    // Without the bitmap no block could be shown live, so the base is dropped and Alloc then
    // refuses every request.
    if (live_bits_ == nullptr && base_ != nullptr) {
        munmap(base_, kReservedBytes);  // no block could be told live: hand out none
        base_ = nullptr;
    }
    // The first block lands at offset 16, so no block starts at 0.
    used_ = 16;  // offset 0 is the null reference
    g_regionLiveBits = base_ != nullptr ? live_bits_ : nullptr;
}

void ReferenceRegion::MarkLive(uint32_t offset, bool live) {
    uint64_t bit = offset / kAlignment;
    // Written through atomic_ref because IsLiveBlock reads these words without taking the lock.
    std::atomic_ref<uint64_t> word(live_bits_[bit / 64]);
    uint64_t mask = uint64_t{1} << (bit % 64);
    if (live)
        word.fetch_or(mask, std::memory_order_relaxed);
    else
        word.fetch_and(~mask, std::memory_order_relaxed);
}

uint32_t ReferenceRegion::Alloc(uint32_t bytes) {
    // The 0x7FFFFFF0 cap keeps Rounded from wrapping past 32 bits.
    if (base_ == nullptr || bytes == 0 || bytes > 0x7FFFFFF0u) return 0;
    // For example, 13 bytes round to 16, which is class 2.
    uint32_t size = Rounded(bytes);
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t cls = size / kAlignment;
    // Small classes reuse only blocks of exactly this size, covering sizes up to 4088 bytes.
    if (cls < kSmallClasses) {
        if (!small_[cls].empty()) {
            uint32_t off = small_[cls].back();
            small_[cls].pop_back();
            ++live_;
            MarkLive(off, true);
            return off;
        }
    } else {
        auto it = large_.lower_bound(size);
        // Only an exact size match is reused; a larger free block is not split.
        if (it != large_.end() && it->first == size) {
            uint32_t off = it->second;
            large_.erase(it);
            ++live_;
            MarkLive(off, true);
            return off;
        }
    }
    if (used_ + size > kReservedBytes) return 0;
    if (used_ + size > committed_) {
        // For example, used_ 16, size 24 and nothing committed give want 1 MiB, capped at the
        // reservation.
        uint64_t want = (used_ + size + kCommitStep - 1) / kCommitStep * kCommitStep;
        if (want > kReservedBytes) want = kReservedBytes;
        if (mprotect(base_ + committed_, want - committed_, PROT_READ | PROT_WRITE) != 0) return 0;
        std::atomic_ref<uint64_t>(committed_).store(want, std::memory_order_relaxed);
        // This is published only after mprotect succeeds, so IsCommitted never covers pages still
        // without access.
        g_regionCommitted.store(want, std::memory_order_release);
    }
    uint32_t off = static_cast<uint32_t>(used_);
    used_ += size;
    ++live_;
    MarkLive(off, true);
    return off;
}

void ReferenceRegion::Free(uint32_t offset, uint32_t bytes) {
    // Offset 0 is the null reference and was never handed out.
    if (offset == 0) return;
    // The caller must pass the size it asked Alloc for, so the block lands in the same size class.
    uint32_t size = Rounded(bytes);
    std::lock_guard<std::mutex> guard(lock_);
    --live_;
    MarkLive(offset, false);
    // The one writer, under the lock.
    g_regionFrees.store(g_regionFrees.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    uint32_t cls = size / kAlignment;
    // Freed blocks are only kept for reuse; the bump position never moves back.
    if (cls < kSmallClasses)
        small_[cls].push_back(offset);
    else
        large_.emplace(size, offset);
}

long ReferenceRegion::LiveBlocks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return live_;
}

}  // namespace GSRuntime
