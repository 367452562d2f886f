#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "bench/ratio_format.h"

namespace bench {
namespace {

struct Pair {
    std::string ours;
    std::string peer;
    double atMost;  // 0: no limit
};

std::vector<Pair>& Pairs() {
    static std::vector<Pair> pairs;
    return pairs;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Keeps the console table and remembers every repetition's time per iteration, in seconds
// whatever unit the table shows it in, so that each ratio is of medians from this run. A run
// that failed is remembered too: the program then reports it and exits non-zero.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With aggregatesOnly the console shows what --benchmark_report_aggregates_only would
    // have, while the ratios are still taken from every repetition and every failure is seen.
    // With everyPair (no filter chose the benchmarks) each pair must have been measured: one
    // that was not names a benchmark that does not exist, and the program fails.
    RatioReporter(bool aggregatesOnly, bool everyPair)
        : aggregatesOnly_(aggregatesOnly), everyPair_(everyPair) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(aggregatesOnly_ ? Shown(runs) : runs);
        for (const Run& r : runs) {
            std::string name = BaseName(r.benchmark_name());
            if (r.error_occurred) {
                errors_.emplace_back(name, r.error_message);
                continue;
            }
            // CPU time speaks for the work only where this process's one thread does all of
            // it in the time measured: not where the benchmark asked for elapsed time (its
            // work waits on other processes or threads) or measures its time itself, nor for
            // one of several threads.
            if (!r.run_name.time_type.empty() || !r.run_name.threads.empty())
                wallOnly_.insert(name);
            if (r.run_type == Run::RT_Iteration) {
                if (r.iterations > 0) {
                    const double n = static_cast<double>(r.iterations);
                    times_[name].push_back(r.real_accumulated_time / n);
                    cpuTimes_[name].push_back(r.cpu_accumulated_time / n);
                }
            } else if (r.aggregate_name == "median" &&
                       r.aggregate_unit == benchmark::StatisticUnit::kTime) {
                // With --benchmark_report_aggregates_only the repetitions never reach a
                // reporter: the library's own median of them stands in. Its name carries
                // the "_median" suffix, which BaseName strips.
                const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
                medians_[name] = {r.GetAdjustedRealTime() / unit, r.GetAdjustedCPUTime() / unit,
                                  static_cast<size_t>(r.repetitions)};
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!Pairs().empty()) {
            std::printf("\n%-48s %-40s %s\n", "ours", "beside",
                        "time ratio (median ours / median beside); the same of CPU time");
            for (auto& [ours, peer, atMost] : Pairs()) {
                Figure a = MedianOf(ours);
                Figure b = MedianOf(peer);
                if (a.repetitions == 0 || b.repetitions == 0 || b.seconds <= 0) {
                    // Left out by a filter, or failed (reported below): no figure at all.
                    std::printf("%-48s %-40s %s\n", ours.c_str(), peer.c_str(), "not measured");
                    for (const std::string& side : {ours, peer})
                        if (everyPair_ && MedianOf(side).repetitions == 0 && !FailedRun(side))
                            unknown_.insert(side);
                    continue;
                }
                std::string cpu;
                double held = a.seconds / b.seconds;
                if (!wallOnly_.count(ours) && !wallOnly_.count(peer) && b.cpuSeconds > 0) {
                    held = a.cpuSeconds / b.cpuSeconds;
                    cpu = "; CPU " + FormatRatio(held);
                }
                std::printf("%-48s %-40s %s (%zu and %zu repetitions)%s\n", ours.c_str(),
                            peer.c_str(), FormatRatio(a.seconds / b.seconds).c_str(), a.repetitions,
                            b.repetitions, cpu.c_str());
                if (atMost > 0 && !(held <= atMost))
                    overLimit_.push_back(ours + " took " + FormatRatio(held) + " times " + peer +
                                         ", more than the " + FormatRatio(atMost) + " it may");
            }
        }
        for (auto& [name, message] : errors_)
            std::fprintf(stderr, "error: %s failed: %s\n", name.c_str(), message.c_str());
        for (const std::string& name : unknown_)
            std::fprintf(stderr, "error: %s is compared but no benchmark of that name ran\n",
                         name.c_str());
        for (const std::string& line : overLimit_)
            std::fprintf(stderr, "error: %s\n", line.c_str());
        std::fflush(stdout);
    }
    bool Failed() const { return !errors_.empty() || !unknown_.empty() || !overLimit_.empty(); }

private:
    // The aggregates and any failed run; a repetition only of a benchmark that has no
    // aggregates (a single repetition).
    static std::vector<Run> Shown(const std::vector<Run>& runs) {
        std::vector<Run> shown;
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate || r.error_occurred || r.repetitions <= 1)
                shown.push_back(r);
        return shown;
    }

    struct Figure {
        double seconds = 0;
        double cpuSeconds = 0;
        size_t repetitions = 0;
    };

    // The median time per iteration of a benchmark over this run's repetitions (elapsed, and
    // CPU time on its own), from the repetitions themselves when they were reported, else from
    // the library's median.
    Figure MedianOf(const std::string& name) const {
        auto times = times_.find(name);
        if (times != times_.end() && !times->second.empty())
            return {Median(times->second), Median(cpuTimes_.at(name)), times->second.size()};
        auto median = medians_.find(name);
        return median != medians_.end() ? median->second : Figure{};
    }

    bool FailedRun(const std::string& name) const {
        return std::any_of(errors_.begin(), errors_.end(),
                           [&](const auto& error) { return error.first == name; });
    }

    // The name without a repetition count that the benchmark itself asked for, nor the
    // suffix of an aggregate.
    static std::string BaseName(const std::string& name) {
        static const std::regex repeats("/repeats:[0-9]+|_median$");
        return std::regex_replace(name, repeats, "");
    }

    std::map<std::string, std::vector<double>> times_, cpuTimes_;
    std::map<std::string, Figure> medians_;
    std::set<std::string> wallOnly_;
    bool aggregatesOnly_;
    bool everyPair_;
    std::vector<std::pair<std::string, std::string>> errors_;
    std::set<std::string> unknown_;
    std::vector<std::string> overLimit_;
};

}  // namespace

bool CompareTo(const std::string& ours, const std::string& peer, double atMost) {
    Pairs().push_back({ours, peer, atMost});
    return true;
}

namespace {
int64_t gSize = 0;  // 0: not given
}  // namespace

int64_t SizeArgument(int64_t fallback) {
    return gSize > 0 ? gSize : fallback;
}

}  // namespace bench

namespace {

// Takes --benchmark_report_aggregates_only and --benchmark_display_aggregates_only (and their
// environment twins) out of the library's hands: under them the library hands a reporter only
// the aggregates, so a failed repetition would go unseen. The reporter applies them itself.
bool TakeAggregatesOnly(int& argc, char** argv) {
    auto truthy = [](std::string value) {
        for (char& c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return !(value == "false" || value == "f" || value == "no" || value == "n" ||
                 value == "0" || value == "off");
    };
    bool only = false;
    for (const char* variable :
         {"BENCHMARK_REPORT_AGGREGATES_ONLY", "BENCHMARK_DISPLAY_AGGREGATES_ONLY"}) {
        if (const char* value = std::getenv(variable)) {
            only = only || truthy(value);
            ::unsetenv(variable);
        }
    }
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool taken = false;
        for (const std::string flag :
             {"--benchmark_report_aggregates_only", "--benchmark_display_aggregates_only"}) {
            if (arg == flag) {
                only = taken = true;
            } else if (arg.rfind(flag + "=", 0) == 0) {
                only = only || truthy(arg.substr(flag.size() + 1));
                taken = true;
            }
        }
        if (!taken) argv[kept++] = argv[i];
    }
    argc = kept;
    return only;
}

// Takes --size=N out of the arguments; false (with a message) for a size that is not a positive
// number.
bool TakeSize(int& argc, char** argv) {
    const std::string flag = "--size=";
    int kept = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind(flag, 0) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        char* end = nullptr;
        long long size = std::strtoll(arg.c_str() + flag.size(), &end, 10);
        if (end == arg.c_str() + flag.size() || *end != '\0' || size <= 0) {
            std::fprintf(stderr, "%s: not a positive number of items\n", arg.c_str());
            ok = false;
        } else {
            bench::gSize = size;
        }
    }
    argc = kept;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (!TakeSize(argc, argv)) return 1;
    const bool aggregatesOnly = TakeAggregatesOnly(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string filter = benchmark::GetBenchmarkFilter();
    bench::RatioReporter reporter(aggregatesOnly,
                                  filter.empty() || filter == "." || filter == "all");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
