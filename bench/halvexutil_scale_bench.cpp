// A large store through the staged programs, as its users meet it: a copy of this build's stage
// whose store of 10,000 installed assets (--size=N for N; one "config.txt" each, from 50 authors)
// is written straight into UserData/local/ and adopted by the daemon's first start, all before
// anything is timed.
//   - BM_Authors: "authors" over the whole store, beside BM_SearchByCategory:
//     "searchbycategory" listing the same assets. Both are whole runs of the program against
//     the running daemon, timed after a first run of each ("first_run_ms").
//   - BM_FirstAnswer: the daemon started again on the store, from the moment it takes a link
//     (its answer to the hello) to its answer to the first request (one asset's information,
//     as "status" asks for it), beside BM_FirstAnswerSmall, the same on a store of 100. The
//     time until the whole store can be searched is "search_ready_ms".
//   - BM_InstallCdp2000: "installcdp" of an archive of 2,000 small assets (built once by
//     "createcdp"), beside BM_InstallFromPath2000: "installfrompath" of the same folders. The
//     assets are deleted again, untimed, before each run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "assetdb/asset_info.h"
#include "assetdb/asset_search.h"
#include "assetdb/daemon_link.h"
#include "assetdb/filter_bool.h"
#include "assetdb/filter_group.h"
#include "assetdb/reader_thread.h"
#include "assetdb/wex_client_assets.h"
#include "bench/ratio.h"
#include "bench/staged_tree.h"
#include "foundation/data_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultAssets = 10000;
constexpr int kSmallStore = 100;
constexpr int kAuthors = 50;
constexpr int32_t kFirstUserId = 424200;
constexpr int kArchiveAssets = 2000;
constexpr int32_t kArchiveUserId = 777;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

KUID StoreKuid(int i) {
    return KUID(kFirstUserId + i % kAuthors, i + 1);
}

// The asset folders written as an install leaves them: private, one config each.
bool WriteStore(const std::string& local, int assets) {
    for (int i = 0; i < assets; ++i) {
        const KUID kuid = StoreKuid(i);
        const std::string folder =
            local + "/kuid " + std::to_string(kuid.userId) + " " + std::to_string(kuid.contentId);
        if (::mkdir(folder.c_str(), 0700) != 0) return false;
        std::ofstream(folder + "/config.txt")
            << "kuid " << kuid.ToString().view() << "\nusername \"Asset " << i
            << "\"\nkind \"scenery\"\ncategory-class \"BS\"\n";
    }
    return true;
}

// A staged tree whose store holds `assets` assets, adopted by a first start of the daemon.
class Store {
public:
    Store(const char* name, int assets) : tree_(name), assets_(assets) {
        if (!tree_.Ok() || tree_.Utility({"version"}) != 0 ||
            tree_.Utility({"closewexdaemon"}) != 0)
            return;
        const std::string settings = tree_.UserData() + "/settings";
        std::ofstream authors(settings + "/authors.txt");
        for (int a = 0; a < kAuthors; ++a)
            authors << (kFirstUserId + a) << " \"Author " << a << "\"\n";
        ready_ = authors.good() && WriteStore(tree_.UserData() + "/local", assets) &&
                 tree_.Utility({"status", StoreKuid(0).ToString().str()}) == 0;
    }
    bool Ready() const { return ready_; }
    int Assets() const { return assets_; }
    bench::StagedTree& Tree() { return tree_; }
    // The daemon this process started on the store last, to be reaped once it has closed.
    pid_t& Daemon() { return daemon_; }

private:
    bench::StagedTree tree_;
    pid_t daemon_ = 0;
    int assets_;
    bool ready_ = false;
};

Store& TheStore() {
    static Store store("halvex-bench-scale", static_cast<int>(bench::SizeArgument(kDefaultAssets)));
    return store;
}

Store& TheSmallStore() {
    static Store store("halvex-bench-small", kSmallStore);
    return store;
}

// --- authors beside searchbycategory ----------------------------------------------------------

// The command's runs once the daemon has seen it once: its first run after a start is given as
// "first_run_ms" (authors measures every folder's size then).
void RunCommand(benchmark::State& state, const std::vector<std::string>& args) {
    Store& store = TheStore();
    if (!store.Ready()) return state.SkipWithError("the store could not be made");
    static std::map<std::string, double> first;
    if (first.count(args[0]) == 0) {
        Clock::time_point start = Clock::now();
        if (store.Tree().Utility(args) != 0)
            return state.SkipWithError((args[0] + " failed").c_str());
        first[args[0]] = Seconds(Clock::now() - start) * 1000.0;
    }
    for (auto _ : state)
        if (store.Tree().Utility(args) != 0)
            return state.SkipWithError((args[0] + " failed").c_str());
    state.SetItemsProcessed(state.iterations() * store.Assets());
    state.counters["first_run_ms"] = first[args[0]];
}

void BM_Authors(benchmark::State& state) {
    RunCommand(state, {"authors"});
}
BENCHMARK(BM_Authors)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchByCategory(benchmark::State& state) {
    RunCommand(state, {"searchbycategory", "BD"});
}
BENCHMARK(BM_SearchByCategory)->Unit(benchmark::kMillisecond)->UseRealTime();
HALVEX_BENCH_COMPARE("BM_Authors/real_time", "BM_SearchByCategory/real_time");

// --- the daemon's first answer -----------------------------------------------------------------

// Starts the tree's daemon afresh (closing the one running), links this process to it, and
// times the first answer from the hello's. False when any step fails.
bool TimeFirstAnswer(benchmark::State& state, Store& store) {
    bench::StagedTree& tree = store.Tree();
    pid_t& pid = store.Daemon();
    bool closed = tree.Utility({"closewexdaemon"}) == 0;
    if (closed && pid > 0) ::waitpid(pid, nullptr, 0);
    pid = 0;
    if (!closed) {
        state.SkipWithError("the daemon did not close");
        return false;
    }
    SetFolderRoots(tree.Install(), tree.UserData());
    WEXLinkTiming timing;
    timing.retryDelayMs = 1;
    SetWEXLinkTiming(timing);
    WEXInstallClientLink();
    // Only the daemon started here: a hello that finds none would start another.
    WEXClientSetDaemonLaunchBarred(true);
    std::string program = tree.Install() + "/bin/wexdaemon";
    std::vector<char*> argv = {program.data(), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("the daemon did not start");
        return false;
    }
    WEXClientOptions options;
    options.mayStartDaemon = 0;
    bool linked = false;
    for (int attempt = 0; attempt < 20000 && !linked; ++attempt)
        linked = WEXOpenDatabase(options);
    Clock::time_point hello = Clock::now();
    WEXAssetInfo info;
    bool answered =
        linked &&
        WEXClient::GetAssetInfo(StoreKuid(store.Assets() - 1), info, kWEXInfoEverything) &&
        info.Has(kWEXStatusInstalled);
    Clock::time_point first = Clock::now();
    WEXFilterElementGroup local(std::make_unique<WEXFilterElementBool>(kWEXLocal));
    KUIDBlockList found;
    bool searched = answered && WEXClient::SearchAssets(local, found);
    Clock::time_point ready = Clock::now();
    // The daemon goes on serving the commands of the other benchmarks.
    WEXCloseDatabase();
    if (!answered || !searched || found.Count() != static_cast<uint32_t>(store.Assets())) {
        state.SkipWithError("the restarted daemon did not answer as its store holds");
        return false;
    }
    state.SetIterationTime(Seconds(first - hello));
    state.counters["search_ready_ms"] = Seconds(ready - hello) * 1000.0;
    return true;
}

void BM_FirstAnswer(benchmark::State& state) {
    if (!TheStore().Ready()) return state.SkipWithError("the store could not be made");
    for (auto _ : state)
        if (!TimeFirstAnswer(state, TheStore())) break;
    state.counters["assets"] = TheStore().Assets();
}
BENCHMARK(BM_FirstAnswer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_FirstAnswerSmall(benchmark::State& state) {
    if (!TheSmallStore().Ready()) return state.SkipWithError("the store could not be made");
    for (auto _ : state)
        if (!TimeFirstAnswer(state, TheSmallStore())) break;
    state.counters["assets"] = TheSmallStore().Assets();
}
BENCHMARK(BM_FirstAnswerSmall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
HALVEX_BENCH_COMPARE("BM_FirstAnswer/iterations:5/manual_time",
                     "BM_FirstAnswerSmall/iterations:5/manual_time");

// --- installcdp beside installfrompath --------------------------------------------------------

// The archive's assets as folders, installed once and packed into work/archive.cdp; the batch
// that deletes them again.
bool MakeArchive(bench::StagedTree& tree) {
    static const bool made = [&tree] {
        std::ofstream deletes(tree.Work() + "/archive-deletes.txt");
        std::vector<std::string> create = {"createcdp", tree.Work() + "/archive.cdp"};
        for (int a = 0; a < kArchiveAssets; ++a) {
            const std::string kuid = KUID(kArchiveUserId, a + 1).ToString().str();
            const std::string folder = tree.Work() + "/archive/a" + std::to_string(a);
            fs::create_directories(folder + "/textures");
            std::ofstream(folder + "/config.txt")
                << "kuid " << kuid << "\nkind \"scenery\"\nusername \"A" << a << "\"\n";
            std::ofstream(folder + "/body.im") << std::string(400 + a % 300, 'm');
            std::ofstream(folder + "/textures/body.texture.txt") << "Primary=body.tga\n";
            create.push_back(kuid);
            deletes << "delete " << kuid << "\n";
        }
        return deletes.good() && tree.Utility({"installfrompath", tree.Work() + "/archive"}) == 0 &&
               tree.Utility(create) == 0;
    }();
    return made;
}

void RunInstall(benchmark::State& state, const std::vector<std::string>& args) {
    Store& store = TheStore();
    if (!store.Ready() || !MakeArchive(store.Tree()))
        return state.SkipWithError("the archive could not be made");
    for (auto _ : state) {
        state.PauseTiming();
        bool deleted = store.Tree().Utility({"@archive-deletes.txt"}) == 0;
        state.ResumeTiming();
        if (!deleted) return state.SkipWithError("the delete failed");
        if (store.Tree().Utility(args) != 0)
            return state.SkipWithError((args[0] + " failed").c_str());
    }
    state.SetItemsProcessed(state.iterations() * kArchiveAssets);
}

void BM_InstallCdp2000(benchmark::State& state) {
    RunInstall(state, {"installcdp", "archive.cdp"});
}
BENCHMARK(BM_InstallCdp2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InstallFromPath2000(benchmark::State& state) {
    RunInstall(state, {"installfrompath", "archive"});
}
BENCHMARK(BM_InstallFromPath2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
HALVEX_BENCH_COMPARE("BM_InstallCdp2000/iterations:3/real_time",
                     "BM_InstallFromPath2000/iterations:3/real_time");

}  // namespace
