#include "platform/kiv/base/free_memory.h"

#include <malloc.h>

#include "platform/kiv/base/pstring.h"

#if defined(__SANITIZE_ADDRESS__)
#define HALVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEX_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef HALVEX_ADDRESS_SANITIZER
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// g++ ships no header for it; its runtime has it all the same.
extern "C" void __sanitizer_purge_allocator();
#endif
#endif

namespace Kiv {

size_t GiveBackFreeMemory() {
    const size_t swept = PStringCache::CollectGarbage();
    PStringCache::ShrinkToFit();
    ::malloc_trim(0);
#ifdef HALVEX_ADDRESS_SANITIZER
    // The sanitizer's allocator serves every block in its build: it keeps freed blocks in
    // quarantine and its free pages cached, and gives neither back unless asked.
    __sanitizer_purge_allocator();
#endif
    return swept;
}

IdleGiveBack::IdleGiveBack(Clock::duration idle, size_t busyGrowth)
    : idle_(idle), busyGrowth_(busyGrowth), namesKept_(PStringCache::Size()) {}

std::optional<size_t> IdleGiveBack::Pass(bool worked, Clock::time_point now) {
    if (worked) {
        due_ = now + idle_;
        // A busy process only sweeps: the work that goes on takes the room the names freed
        // (what it gave back to the system, and the table's room, it would take again at once).
        const size_t names = busyGrowth_ != kNever ? PStringCache::Size() : 0;
        if (names <= namesKept_ || names - namesKept_ < busyGrowth_) return std::nullopt;
        const size_t swept = PStringCache::CollectGarbage();
        namesKept_ = PStringCache::Size();
        return swept;
    }
    if (!due_ || now < *due_) return std::nullopt;
    due_.reset();
    const size_t swept = GiveBackFreeMemory();
    namesKept_ = PStringCache::Size();
    return swept;
}

}  // namespace Kiv
