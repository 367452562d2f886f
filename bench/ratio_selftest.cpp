// A benchmark program for the ratio report's own test: one pair of benchmarks that both run,
// and one pair whose peer has a name no benchmark has, as a misspelt pair would.
#include <benchmark/benchmark.h>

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

}  // namespace
