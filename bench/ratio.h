// Side-by-side benchmarks: a program registers pairs (ours, a peer or ceiling) and, after the
// usual Google Benchmark table, prints how much slower or faster ours ran than the peer: the
// median time of ours over the median time of the peer, over the repetitions of the same run;
// and beside it the same of CPU time, where the benchmark's one thread does all the work it
// times (on a loaded machine the elapsed time of one side may hold waits for a processor that
// the other side's did not).
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Registers a pair by benchmark name (as Google Benchmark prints it, arguments included). With
// a limit above 0, a ratio above it fails the program: the ratio of CPU time where the report
// has one, else of elapsed time. Returns true so it can initialise a static.
bool CompareTo(const std::string& ours, const std::string& peer, double atMost = 0);

// The size given on the command line as --size=N (the number of assets of a store or an
// archive, say), for a benchmark that runs at a default size in minutes and at a larger one
// when asked; `fallback` without it. The program refuses a size that is not a positive number.
int64_t SizeArgument(int64_t fallback);

}  // namespace bench

#define HALVEX_BENCH_CONCAT_(a, b) a##b
#define HALVEX_BENCH_CONCAT(a, b) HALVEX_BENCH_CONCAT_(a, b)
#define HALVEX_BENCH_COMPARE(ours, peer)                                                   \
    [[maybe_unused]] static const bool HALVEX_BENCH_CONCAT(halvex_bench_pair_, __LINE__) = \
        ::bench::CompareTo(ours, peer)
// A pair whose ratio must not be above `limit`.
#define HALVEX_BENCH_COMPARE_AT_MOST(ours, peer, limit)                                    \
    [[maybe_unused]] static const bool HALVEX_BENCH_CONCAT(halvex_bench_pair_, __LINE__) = \
        ::bench::CompareTo(ours, peer, limit)
