// Folder installs through the real daemon (the staged bin/wexdaemon, driven by the program's
// own client as `installfrompath` drives it):
//   - BM_InstallTree2000: one `installfrompath` call (InstallFromFolderTree) over a folder of
//     2,000 small asset folders ("config.txt" each) into an empty store, beside
//     BM_InstallFloor2000, the floor of such an install done by hand in the same run: each
//     folder copied, renamed into place and recorded by one synced SQLite insert (WAL,
//     synchronous=FULL), which is what an install confirmed only once it is on disk cannot do
//     without. The call's installs are timed one by one (the reply of each): the mean of the
//     first 500 and of the last 500 ("first_500_ms", "last_500_ms", "last_per_first") must
//     stay level, and so must the daemon's CPU time per install over the same installs
//     ("first_500_cpu_ms", "last_500_cpu_ms", "last_per_first_cpu"), which the shared disk's
//     changing sync time does not blur. The run also reports the daemon's resident memory at its
//     end ("daemon_MiB") and after a restart on the same store once the store is loaded
//     ("fresh_MiB"; the daemon takes links before it loads), their ratio ("daemon_per_fresh"),
//     the daemon's CPU time per install ("daemon_cpu_ms") and what one small synced write costs
//     on this disk ("sync_floor_ms").
//   - BM_InstallFirst1000 into an empty store beside BM_InstallLast1000 into a store that
//     holds 9,000 already: an install must cost the same at any store size.
//   - BM_InstallLargestConfig: a fresh daemon, after one small install, installs a folder
//     whose "config.txt" is as large as an asset's config may be (kMaxAssetConfigBytes, one
//     distinct name a line), twice. It reports the daemon's resident memory before
//     ("before_MiB"), its peak ("peak_MiB", and "peak_per_config", the peak beyond the memory
//     before over the config's size), and its memory after each install ("after_first_MiB",
//     "after_MiB", and "after_per_before"). The daemon must give back what the config took: the
//     benchmark fails when it stays more than kLargestConfigKeeps above where it started.
//   - BM_ReinstallNewNames3000: a fresh daemon installs one asset, then installs it again 3,000
//     times in three rounds of 1,000, each version's config of 100 tag names, a name and a
//     description of its own (as an author who renames the parts of a config while working on
//     it), one install after another with no pause. It reports the idle daemon's resident
//     memory after the first install ("before_MiB") and after each round ("after_1000_MiB",
//     "after_2000_MiB", "after_3000_MiB"), each once the daemon has said it gave back its idle
//     memory (and "after_per_before", the last over before), the interned names it kept then
//     ("names_before", "names_after"), and the most it held while the rounds ran ("peak_MiB").
//     The daemon's memory must follow its assets, not the commands it served: the benchmark
//     fails when the idle daemon stays more than kReinstallKeepsMiB above where it started, or
//     grows by more than kReinstallFlatMiB from the first round to the last.
// Each benchmark brings the store to the state it needs itself, so they run in any order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "assetdb/client_transaction.h"
#include "assetdb/daemon_link.h"
#include "assetdb/notifications.h"
#include "assetdb/reader_thread.h"
#include "assetdb/request_ids.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_edit.h"
#include "assetdb/wex_client_install.h"
#include "bench/ratio.h"
#include "cli/folder_install.h"
#include "configdata/config_file.h"
#include "foundation/data_root.h"
#include "validation/results_log.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAssets = 10000;
constexpr int kSlice = 1000;
constexpr int32_t kUserId = 424242;
// The tree of one call: its own user id, so that its assets never meet the 10,000.
constexpr int kTree = 2000;
constexpr int kTreeSlice = 500;
constexpr int32_t kTreeUserId = 424243;

// The largest config's install may leave the daemon this much above its memory before: a heap
// per worker thread that read it keeps a little of what it was given back.
constexpr double kLargestConfigKeeps = 3.0 * kMaxAssetConfigBytes / (1 << 20);

// The rounds of reinstalls, the versions of the asset in each, and the tag names of a version.
constexpr int kRounds = 3;
constexpr int kRoundVersions = 1000;
constexpr int kNamesPerVersion = 100;
// What the idle daemon may hold above its memory before the reinstalls (the names of 1,000
// versions, never swept, took it 11 MiB above; what a sweep while the installs run leaves in the
// heap's pages is 1.5-3.5 MiB), and how much it may grow from the first round to the last (from
// round to round it wanders by up to 1.5 MiB, with no trend).
constexpr double kReinstallKeepsMiB = 4.0;
constexpr double kReinstallFlatMiB = 2.0;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A memory figure of a process's status ("VmRSS", "VmHWM") in MiB; 0 when it cannot be read.
double StatusMiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// Resident memory of a process in MiB; 0 when it cannot be read.
double ResidentMiB(pid_t pid) {
    return StatusMiB(pid, "VmRSS");
}

// CPU time a process has used (user and system), in seconds; 0 when it cannot be read.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14) ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// What one small synced write costs here: the floor of a change confirmed only once it is on
// disk.
double SyncFloorMs(const std::string& folder) {
    std::string path = folder + "/sync-floor.bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd == -1) return 0;
    constexpr int kWrites = 200;
    std::string record(200, 'r');
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kWrites; ++i)
        if (::write(fd, record.data(), record.size()) < 0 || ::fdatasync(fd) != 0) break;
    double ms = Seconds(Clock::now() - start) * 1000.0 / kWrites;
    ::close(fd);
    ::unlink(path.c_str());
    return ms;
}

// What a timed call records of its installs: when each reply came, and the daemon's CPU time
// after the first 500 and before the last 500 (a figure the shared disk's changing sync time
// does not blur). Requests are made by the benchmark's one thread.
struct CallRecord {
    pid_t daemon = -1;
    std::vector<Clock::time_point> replies;
    std::vector<double> cpuMarks;
};
CallRecord* gCall = nullptr;  // set while a timed call runs

bool TimedTransact(uint32_t messageId, TStream& payload, TStream* reply,
                   WEXClientEventHandler* eventHandler, ResultsLog* resultsLog, bool keepLog) {
    bool ok =
        WEXClientTransactAndWait(messageId, payload, reply, eventHandler, resultsLog, keepLog);
    if (gCall != nullptr && messageId == kWEXRequestInstallFromPath) {
        gCall->replies.push_back(Clock::now());
        const size_t n = gCall->replies.size();
        if (n == size_t{kTreeSlice} || n == size_t{kTree - kTreeSlice})
            gCall->cpuMarks.push_back(CpuSeconds(gCall->daemon));
    }
    return ok;
}

// The source folders, the install's data root and the daemon serving it, and the client's
// link to it; which sources the store holds is tracked so that each benchmark can bring it
// to the state it needs.
class Bench {
public:
    Bench() {
        char tmpl[] = "/tmp/halvex-bench-install-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        top_ = tmpl;
        for (int i = 0; i < kAssets; ++i)
            WriteAsset(Source(i), kUserId, i);
        for (int i = 0; i < kTree; ++i)
            WriteAsset(TreeSource(i), kTreeUserId, i);
        WEXLinkTiming timing;
        timing.retryDelayMs = 20;
        SetWEXLinkTiming(timing);
        WEXInstallClientLink();
        // The same link, its requests timed where a benchmark asks.
        WEXLinkHooks hooks;
        hooks.readerBody = WEXClientReaderThread;
        hooks.transact = TimedTransact;
        hooks.discardNotifications = DiscardNotifications;
        SetWEXLinkHooks(hooks);
        held_.assign(kAssets, false);
        ok_ = fs::exists(std::string(HALVEX_STAGE_DIR) + "/bin/wexdaemon");
    }
    ~Bench() {
        Stop();
        SetWEXLinkHooks({});
        SetFolderRoots("", "");
        std::error_code ec;
        if (!top_.empty()) fs::remove_all(top_, ec);
    }

    bool Ok() const { return ok_; }
    const std::string& Top() const { return top_; }
    std::string Source(int i) const { return top_ + "/src/asset" + std::to_string(i); }
    std::string TreeRoot() const { return top_ + "/tree"; }
    std::string TreeSource(int i) const { return TreeRoot() + "/asset" + std::to_string(i); }
    std::string InstallRoot() const { return top_ + "/run" + std::to_string(run_); }
    std::string Root() const { return InstallRoot() + "/UserData"; }
    pid_t DaemonPid() const { return pid_; }

    // An empty store with its daemon running and the client linked to it. Each is a new
    // install tree: the stores of earlier runs are removed only at the end, since removing
    // 10,000 folders leaves the file system busy (and slow to create files) for a while,
    // which would be charged to the next run.
    bool Fresh() {
        Stop();
        ++run_;
        held_.assign(kAssets, false);
        othersHeld_ = false;
        return Start();
    }
    // Assets that are not sources (the tree's, say) are in the store, until the next fresh one.
    void MarkOthersHeld() { othersHeld_ = true; }
    // The daemon started again on the same store, with the store loaded: the daemon takes
    // links before it has loaded its store, and answers requests only after.
    bool Restart() {
        if (!Stop() || !Start()) return false;
        Kiv::String path;
        return WEXClient::ResolveAssetPath(KUID(kUserId, 1), false, path);
    }

    bool Install(int i) {
        bool ok = InstallFolder(Source(i), KUID(kUserId, i + 1));
        if (ok) held_[i] = true;
        return ok;
    }
    // Installs a folder that is none of the sources, which must be the asset `kuid`.
    bool InstallFolder(const std::string& folder, const KUID& kuid) {
        KUID installed;
        ResultsLog log;
        return WEXClient::InstallFromPath(folder, 0, false, installed, &log, nullptr) &&
               installed == kuid;
    }

    // The store holds exactly the sources below n.
    bool HoldExactly(int n) {
        if (othersHeld_ && !Fresh()) return false;
        if (pid_ <= 0 && !Start()) return false;
        for (int i = 0; i < kAssets; ++i) {
            if (i < n && !held_[i] && !Install(i)) return false;
            if (i >= n && held_[i]) {
                ResultsLog log;
                if (!WEXClient::DeleteAsset(KUID(kUserId, i + 1), false, &log)) return false;
                held_[i] = false;
            }
        }
        return true;
    }

private:
    static void WriteAsset(const std::string& folder, int32_t user, int i) {
        fs::create_directories(folder);
        std::ofstream(folder + "/config.txt")
            << "kuid <kuid:" << user << ":" << (i + 1) << ">\n"
            << "username \"Asset " << i << "\"\nkind \"scenery\"\n"
            << "category-class \"BS\"\n";
    }

    bool Start() {
        fs::create_directories(Root());
        SetFolderRoots(InstallRoot(), Root());
        std::string program = std::string(HALVEX_STAGE_DIR) + "/bin/wexdaemon";
        std::vector<std::string> args = {program, "-userdata=" + Root()};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            return false;
        }
        WEXClientOptions options;
        options.mayStartDaemon = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (WEXOpenDatabase(options)) return true;
            ::usleep(50000);
        }
        return false;
    }
    bool Stop() {
        if (pid_ <= 0) return true;
        bool closed = WEXClient::CloseDaemon();
        WEXCloseDatabase();
        if (!closed) ::kill(pid_, SIGTERM);
        int status = 0;
        bool ended =
            ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ended;
    }

    std::string top_;
    int run_ = 0;
    pid_t pid_ = -1;
    std::vector<bool> held_;
    bool othersHeld_ = false;
    bool ok_ = false;
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Times installs [from, to); false (with the benchmark failed) on any failure.
bool TimeInstalls(benchmark::State& state, Bench& b, int from, int to, double& seconds) {
    Clock::time_point start = Clock::now();
    for (int i = from; i < to; ++i) {
        if (!b.Install(i)) {
            state.SkipWithError(("the install of " + b.Source(i) + " failed").c_str());
            return false;
        }
    }
    seconds = Seconds(Clock::now() - start);
    return true;
}

void BM_InstallFirst1000(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state) {
        if (!b.Ok() || !b.Fresh()) {
            state.SkipWithError("no daemon");
            break;
        }
        double seconds = 0;
        if (!TimeInstalls(state, b, 0, kSlice, seconds)) break;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_InstallFirst1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InstallLast1000(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state) {
        if (!b.Ok() || !b.HoldExactly(kAssets - kSlice)) {
            state.SkipWithError("the store could not be brought to 9,000 assets");
            break;
        }
        double seconds = 0;
        if (!TimeInstalls(state, b, kAssets - kSlice, kAssets, seconds)) break;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_InstallLast1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
HALVEX_BENCH_COMPARE("BM_InstallLast1000/iterations:1/manual_time",
                     "BM_InstallFirst1000/iterations:1/manual_time");

// The mean time of the installs in [from, to) of one call, each from the reply before it (the
// first from the call's start), in milliseconds.
double MeanInstallMs(const std::vector<Clock::time_point>& replies, Clock::time_point start,
                     int from, int to) {
    Clock::time_point begin = from == 0 ? start : replies[from - 1];
    return Seconds(replies[to - 1] - begin) * 1000.0 / (to - from);
}

void BM_InstallTree2000(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state) {
        if (!b.Ok() || !b.Fresh()) {
            state.SkipWithError("no daemon");
            break;
        }
        CallRecord call;
        call.daemon = b.DaemonPid();
        call.replies.reserve(kTree);
        ResultsLog log;
        const double cpuBefore = CpuSeconds(call.daemon);
        gCall = &call;
        const Clock::time_point start = Clock::now();
        const FolderInstallCount count = InstallFromFolderTree(b.TreeRoot(), log);
        const double seconds = Seconds(Clock::now() - start);
        gCall = nullptr;
        const double cpuAfter = CpuSeconds(call.daemon);
        b.MarkOthersHeld();
        const std::vector<Clock::time_point>& replies = call.replies;
        if (count.handedOver != kTree || count.failed != 0 || log.GetErrorCount() != 0 ||
            replies.size() != size_t{kTree} || call.cpuMarks.size() != 2) {
            state.SkipWithError(("the call installed " +
                                 std::to_string(count.handedOver - count.failed) + " of " +
                                 std::to_string(kTree) + " folders")
                                    .c_str());
            break;
        }
        state.SetIterationTime(seconds);
        const double first = MeanInstallMs(replies, start, 0, kTreeSlice);
        const double last = MeanInstallMs(replies, start, kTree - kTreeSlice, kTree);
        state.counters["install_ms"] = seconds * 1000.0 / kTree;
        state.counters["first_500_ms"] = first;
        state.counters["last_500_ms"] = last;
        state.counters["last_per_first"] = last / first;
        const double firstCpu = (call.cpuMarks[0] - cpuBefore) * 1000.0 / kTreeSlice;
        const double lastCpu = (cpuAfter - call.cpuMarks[1]) * 1000.0 / kTreeSlice;
        state.counters["first_500_cpu_ms"] = firstCpu;
        state.counters["last_500_cpu_ms"] = lastCpu;
        if (firstCpu > 0) state.counters["last_per_first_cpu"] = lastCpu / firstCpu;
        state.counters["daemon_MiB"] = ResidentMiB(b.DaemonPid());
        state.counters["daemon_cpu_ms"] = (cpuAfter - cpuBefore) * 1000.0 / kTree;
        if (!b.Restart()) {
            state.SkipWithError("the daemon did not start again on the store");
            break;
        }
        state.counters["fresh_MiB"] = ResidentMiB(b.DaemonPid());
        if (state.counters["fresh_MiB"] > 0)
            state.counters["daemon_per_fresh"] =
                state.counters["daemon_MiB"] / state.counters["fresh_MiB"];
        state.counters["sync_floor_ms"] = SyncFloorMs(b.Top());
    }
}
BENCHMARK(BM_InstallTree2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The daemon's memory after a piece of work against its memory before it; false, with the
// benchmark failed, when it stayed more than `keeps` MiB above.
bool HeldTo(benchmark::State& state, double before, double after, double keeps, const char* work) {
    if (before > 0 && after - before <= keeps) return true;
    state.SkipWithError(("the daemon stayed at " + std::to_string(after) + " MiB after " + work +
                         ", from " + std::to_string(before) + " MiB before")
                            .c_str());
    return false;
}

// A folder whose config.txt is `bytes` long: the asset's kuid and name, then one tag a line,
// each of its own name, as a generated config that lists many parts might be.
bool WriteLargestConfig(const std::string& folder, const KUID& kuid, uint64_t bytes) {
    fs::create_directories(folder);
    std::string text = "kuid " + std::string(kuid.ToString().c_str()) +
                       "\nusername \"Largest config\"\nkind \"scenery\"\n";
    text.reserve(bytes);
    char line[32];
    for (int n = 0;; ++n) {
        const int length = std::snprintf(line, sizeof line, "part%07d %d\n", n, n % 100);
        if (text.size() + length > bytes) break;
        text.append(line, length);
    }
    // The last line is padded to the size asked for.
    text.insert(text.size() - 1, bytes - text.size(), ' ');
    std::ofstream(folder + "/config.txt", std::ios::binary) << text;
    return fs::file_size(folder + "/config.txt") == bytes;
}

void BM_InstallLargestConfig(benchmark::State& state) {
    Bench& b = TheBench();
    const std::string folder = b.Top() + "/largest";
    const KUID largest(kUserId, kAssets + 1);
    for (auto _ : state) {
        if (!b.Ok() || !WriteLargestConfig(folder, largest, kMaxAssetConfigBytes) || !b.Fresh() ||
            !b.Install(0)) {
            state.SkipWithError("no daemon, or the largest config could not be written");
            break;
        }
        const pid_t daemon = b.DaemonPid();
        const double before = ResidentMiB(daemon);
        const Clock::time_point start = Clock::now();
        b.MarkOthersHeld();
        const bool first = b.InstallFolder(folder, largest);
        const double afterFirst = ResidentMiB(daemon);
        const bool second = first && b.InstallFolder(folder, largest);
        const double seconds = Seconds(Clock::now() - start);
        if (!second) {
            state.SkipWithError("the largest config accepted was not installed");
            break;
        }
        state.SetIterationTime(seconds);
        const double peak = StatusMiB(daemon, "VmHWM");
        const double after = ResidentMiB(daemon);
        const double config = double(kMaxAssetConfigBytes) / (1 << 20);
        state.counters["install_ms"] = seconds * 1000.0 / 2;
        state.counters["config_MiB"] = config;
        state.counters["before_MiB"] = before;
        state.counters["peak_MiB"] = peak;
        state.counters["peak_per_config"] = (peak - before) / config;
        state.counters["after_first_MiB"] = afterFirst;
        state.counters["after_MiB"] = after;
        if (before > 0) state.counters["after_per_before"] = after / before;
        if (!HeldTo(state, before, after, kLargestConfigKeeps, "the largest config")) break;
    }
}
BENCHMARK(BM_InstallLargestConfig)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A version of the reinstalled asset: its tag names, name and description are its own.
void WriteVersion(const std::string& folder, const KUID& kuid, int version) {
    fs::create_directories(folder);
    std::ofstream out(folder + "/config.txt");
    out << "kuid " << kuid.ToString().c_str() << "\nkind \"scenery\"\nusername \"Reworked "
        << version << "\"\ndescription \"The version " << version << " of a reworked asset\"\n";
    for (int i = 0; i < kNamesPerVersion; ++i)
        out << "part-" << version << "-" << i << " " << i << "\n";
}

constexpr const char* kGaveBack = "gave back the free memory (idle): ";

// Waits, up to half a minute, until the daemon logs (in `log`, after byte `from`) that it gave
// back its idle memory; the interned names it kept then, -1 when it did not say so in time.
long WaitForIdleGiveBack(const std::string& log, size_t from) {
    for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end; ::usleep(20000)) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = text.rfind(kGaveBack);
        if (at == std::string::npos || at < from) continue;
        const size_t swept = text.find("swept, ", at);
        if (swept != std::string::npos) return std::stol(text.substr(swept + 7));
    }
    return -1;
}

size_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<size_t>(size);
}

void BM_ReinstallNewNames3000(benchmark::State& state) {
    Bench& b = TheBench();
    const KUID kuid(kUserId, kAssets + 2);
    const std::string versions = b.Top() + "/versions";
    for (int v = 0; v <= kRounds * kRoundVersions; ++v)
        WriteVersion(versions + "/v" + std::to_string(v), kuid, v);
    for (auto _ : state) {
        if (!b.Ok() || !b.Fresh()) {
            state.SkipWithError("no daemon");
            break;
        }
        const std::string log = b.Root() + "/wexdaemon.log";
        size_t from = FileSize(log);
        if (!b.InstallFolder(versions + "/v0", kuid)) {
            state.SkipWithError("the asset's first version was not installed");
            break;
        }
        b.MarkOthersHeld();
        const pid_t daemon = b.DaemonPid();
        long names = WaitForIdleGiveBack(log, from);
        const long namesBefore = names;
        const double before = ResidentMiB(daemon);
        std::vector<double> after;
        double seconds = 0;
        for (int round = 0; names >= 0 && round < kRounds; ++round) {
            const Clock::time_point start = Clock::now();
            for (int v = round * kRoundVersions + 1;
                 names >= 0 && v <= (round + 1) * kRoundVersions; ++v) {
                from = FileSize(log);
                if (!b.InstallFolder(versions + "/v" + std::to_string(v), kuid)) names = -1;
            }
            seconds += Seconds(Clock::now() - start);
            if (names >= 0) names = WaitForIdleGiveBack(log, from);
            after.push_back(ResidentMiB(daemon));
        }
        if (names < 0) {
            state.SkipWithError(
                "a version was not installed, or the daemon never said it gave back its idle "
                "memory");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["install_ms"] = seconds * 1000.0 / (kRounds * kRoundVersions);
        state.counters["before_MiB"] = before;
        for (int round = 0; round < kRounds; ++round)
            state.counters["after_" + std::to_string((round + 1) * kRoundVersions) + "_MiB"] =
                after[round];
        if (before > 0) state.counters["after_per_before"] = after.back() / before;
        state.counters["peak_MiB"] = StatusMiB(daemon, "VmHWM");
        state.counters["names_before"] = double(namesBefore);
        state.counters["names_after"] = double(names);
        if (!HeldTo(state, before, after.front(), kReinstallKeepsMiB, "the first round")) break;
        if (!HeldTo(state, after.front(), after.back(), kReinstallFlatMiB, "the last round")) break;
    }
}
BENCHMARK(BM_ReinstallNewNames3000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One SQLite statement run to its end; false (with the benchmark failed) otherwise.
bool Exec(benchmark::State& state, sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    state.SkipWithError((std::string("sqlite: ") + sql + ": " + (message ? message : "?")).c_str());
    sqlite3_free(message);
    return false;
}

// The floor: what an install confirmed on disk cannot do without, for the same 2,000 folders.
// Each is copied into a staging folder, renamed into the store's folder of assets, and recorded
// by one insert, its own transaction, synced before the next folder starts.
void BM_InstallFloor2000(benchmark::State& state) {
    Bench& b = TheBench();
    static int runs = 0;
    for (auto _ : state) {
        const std::string store = b.Top() + "/floor" + std::to_string(++runs);
        std::error_code ec;
        fs::create_directories(store + "/staging", ec);
        if (!ec) fs::create_directories(store + "/local", ec);
        sqlite3* db = nullptr;
        if (ec || sqlite3_open((store + "/index.db").c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            state.SkipWithError("the floor's store could not be made");
            break;
        }
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
        if (!Exec(state, db, "PRAGMA journal_mode=WAL") ||
            !Exec(state, db, "PRAGMA synchronous=FULL") ||
            !Exec(state, db, "CREATE TABLE assets(kuid TEXT PRIMARY KEY, folder TEXT NOT NULL)"))
            break;
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO assets(kuid, folder) VALUES(?1, ?2)", -1, &insert,
                               nullptr) != SQLITE_OK) {
            state.SkipWithError("sqlite: the insert does not prepare");
            break;
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalizer(insert, sqlite3_finalize);
        std::string failure;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kTree && failure.empty(); ++i) {
            const std::string name = "asset" + std::to_string(i);
            const std::string staged = store + "/staging/" + std::to_string(i);
            const std::string placed = store + "/local/" + name;
            const std::string kuid =
                "<kuid:" + std::to_string(kTreeUserId) + ":" + std::to_string(i + 1) + ">";
            fs::copy(b.TreeSource(i), staged, fs::copy_options::recursive, ec);
            if (!ec) fs::rename(staged, placed, ec);
            if (ec) {
                failure = name + ": " + ec.message();
                break;
            }
            sqlite3_bind_text(insert, 1, kuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, placed.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) failure = name + ": " + sqlite3_errmsg(db);
            sqlite3_reset(insert);
        }
        const double seconds = Seconds(Clock::now() - start);
        if (!failure.empty()) {
            state.SkipWithError(("the floor's install of " + failure).c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["install_ms"] = seconds * 1000.0 / kTree;
    }
}
BENCHMARK(BM_InstallFloor2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
HALVEX_BENCH_COMPARE("BM_InstallTree2000/iterations:1/manual_time",
                     "BM_InstallFloor2000/iterations:1/manual_time");

}  // namespace
