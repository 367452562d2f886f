// Giving the heap's free memory back to the system. A process that lives long (the daemon, the
// command host) and has just let go of a large piece of work would otherwise hold that memory,
// idle, for the rest of its life: the allocator keeps freed pages for reuse and, while a block
// still in use lies above them, never returns them by itself. So would the names its work
// interned: nothing frees an interned name that no handle holds but a sweep.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Kiv {

// Sweeps the interned names that nothing references, then returns to the system every page
// wholly free in each of the process's heaps (under the address sanitizer, also the freed
// blocks its allocator holds back to catch late uses). What is still in use stays where it is.
// The number of names swept. Safe beside threads that intern and release names meanwhile: a
// name that any handle holds is never swept.
size_t GiveBackFreeMemory();

// When a process that waits between pieces of work gives back what they freed: once it has
// been idle a while after the last of them. A piece that follows sooner (the next of a run of
// commands) finds the pages of the one before still there rather than taking them from the
// system again, and a process left idle holds only what is in use. A process that may never be
// idle that long (a daemon whose clients follow one another without a pause) also sweeps its
// interned names while it works, each time they have grown by a number it names since the last
// sweep, so that the names it keeps never outgrow that much; the room they freed serves the work
// that goes on, and goes back once the process is idle.
class IdleGiveBack {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kNever = SIZE_MAX;

    explicit IdleGiveBack(Clock::duration idle, size_t busyGrowth = kNever);

    // One pass of the process's loop. `worked`: work was done since the pass before, or goes
    // on. Gives back once a pass finds the process idle `idle` after the last pass that
    // worked, and sweeps the names at a pass that worked once they have grown by `busyGrowth`
    // since the last sweep: the number of names swept then, nullopt at every other pass.
    std::optional<size_t> Pass(bool worked, Clock::time_point now = Clock::now());
    // When the next give-back is due; nullopt when no work waits to be given back.
    std::optional<Clock::time_point> Due() const { return due_; }

private:
    Clock::duration idle_;
    size_t busyGrowth_;
    // The names interned after the last sweep.
    size_t namesKept_;
    std::optional<Clock::time_point> due_;
};

}  // namespace Kiv
