// A benchmark program for the ratio report's own test: one pair of benchmarks that both run,
// one pair whose peer has a name no benchmark has, as a misspelt pair would, and two pairs with
// a limit, one far above it and one far below.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/ratio.h"

namespace {

void BM_Present(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Present)->Iterations(10);

void BM_AlsoPresent(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_AlsoPresent)->Iterations(10);

HALVEX_BENCH_COMPARE("BM_Present/iterations:10", "BM_AlsoPresent/iterations:10");
HALVEX_BENCH_COMPARE("BM_Present/iterations:10", "BM_Absent/iterations:10");

// Two milliseconds of work an iteration, in CPU time as in elapsed time.
void BM_Busy(benchmark::State& state) {
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < end)
            benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Busy)->Iterations(3);

HALVEX_BENCH_COMPARE_AT_MOST("BM_Busy/iterations:3", "BM_AlsoPresent/iterations:10", 2);
HALVEX_BENCH_COMPARE_AT_MOST("BM_AlsoPresent/iterations:10", "BM_Busy/iterations:3", 1);

}  // namespace
