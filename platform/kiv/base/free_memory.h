// Giving the heap's free memory back to the system. A process that lives long (the daemon, the
// command host) and has just let go of a large piece of work would otherwise hold that memory,
// idle, for the rest of its life: the allocator keeps freed pages for reuse and, while a block
// still in use lies above them, never returns them by itself.
#pragma once

namespace Kiv {

// Sweeps the interned names that nothing references, then returns to the system every page
// wholly free in each of the process's heaps (under the address sanitizer, also the freed
// blocks its allocator holds back to catch late uses). What is still in use stays where it is.
void GiveBackFreeMemory();

}  // namespace Kiv
