// HalvexUtil as its users meet it: whole processes of the staged program against the staged
// daemon in a temporary copy of the install tree.
//   - BM_HalvexUtilVersion: one "version" run, i.e. the fixed cost of start-up (engine,
//     folders, the link's hello, the language setting) and shutdown, beside the cost of
//     starting any process at all (/bin/true, the ceiling).
//   - BM_HalvexUtilBatch: a batch file of 10,000 cheap commands (echo and version), reported
//     per command, beside /bin/sh running a script of 10,000 builtin echos (the peer: a command
//     loop that does nothing but dispatch and print).
//   - BM_InstallCdp: "installcdp" of an archive of 50 assets (10 files each, 1 MB unpacked in
//     all) through the daemon and the command host it starts, beside BM_InstallFromPath of the
//     same folders unpacked; the assets are deleted, untimed, before each run.
//   - BM_InstallFromVdx: "installfromvdx" of an asset with 30 dependencies, each archive
//     fetched from the daemon's stand-in content service (a folder of 31 one-asset archives),
//     beside BM_InstallCdpOf31: "installcdp" of one archive holding the same 31 assets.
//   - BM_ValidateScripted: "validate" of an asset whose script (21 classes) is cached already,
//     beside BM_ValidatePlain of the same asset without a script.
//   - BM_InstallProcessPerAsset: 1,000 small assets installed by 1,000 runs of "installfrompath",
//     one asset each, one after the other, as a batch script that installs assets one by one
//     does; BM_InstallProcessPerAssetSixteenAtOnce: the same runs from 16 clients at once; both
//     beside BM_InstallAllInOneRun: one "installfrompath" of the folder holding the 1,000. The
//     assets are deleted, untimed, before each run. Counters: the time per asset, and for the
//     runs at once the most threads the daemon had meanwhile (it serves its links with a fixed
//     set of them). BM_InstallProcessFloor is the least a process per asset can cost: for each
//     asset a process started and ended (/bin/true), then the one install request a run makes,
//     sent over this program's own link to the same daemon; the runs are also compared with it.
// The daemon is started before the first measurement and closed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/reader_thread.h"
#include "assetdb/wex_client_install.h"
#include "bench/ratio.h"
#include "bench/staged_tree.h"
#include "foundation/data_root.h"
#include "platform/system/process.h"
#include "validation/results_log.h"

namespace {

namespace fs = std::filesystem;
using bench::RunQuietly;

constexpr int kBatchCommands = 10000;
constexpr int kArchiveAssets = 50;
constexpr int kFilesPerAsset = 10;  // the config and nine more
constexpr size_t kFileBytes = (1u << 20) / (kArchiveAssets * (kFilesPerAsset - 1));
constexpr int kServiceDependencies = 30;
constexpr int kSingleAssets = 1000;
constexpr int kParallelClients = 16;

// A copy of the staged tree (programs hard-linked) with its daemon running, and the batch
// files; the daemon is closed and the copy removed when the program ends.
class Install {
public:
    Install() : tree_("halvex-bench") {
        if (!tree_.Ok()) return;
        top_ = tree_.Top();
        std::ofstream batch(top_ + "/work/batch.txt");
        std::ofstream script(top_ + "/work/script.sh");
        for (int i = 0; i < kBatchCommands; ++i) {
            batch << (i % 2 == 0 ? "echo \"line\" \"" + std::to_string(i) + "\"\n" : "version\n");
            script << "echo line " << i << "\n";
        }
        ready_ = batch.good() && script.good() && Utility({"version"}) == 0 && MakeAssets() &&
                 MakeService() && MakeValidated() && MakeSingles();
    }
    bool Ready() const { return ready_; }
    int Utility(const std::vector<std::string>& args) const { return tree_.Utility(args); }
    std::string Work() const { return top_ + "/work"; }
    // Links this process to the tree's running daemon, as a run of the program links to it.
    bool Link() const {
        SetFolderRoots(tree_.Install(), tree_.UserData());
        WEXInstallClientLink();
        WEXClientSetDaemonLaunchBarred(true);
        WEXClientOptions options;
        options.mayStartDaemon = 0;
        return WEXOpenDatabase(options);
    }
    // The daemon's threads now; 0 when it cannot be found.
    size_t DaemonThreads() const {
        const std::string daemon = fs::weakly_canonical(top_ + "/install/bin/wexdaemon").string();
        for (const Sys::ProcessEntry& p : Sys::ListProcesses()) {
            if (p.executable != daemon) continue;
            std::error_code ec;
            size_t n = 0;
            for (fs::directory_iterator it("/proc/" + std::to_string(p.id) + "/task", ec), end;
                 !ec && it != end; it.increment(ec))
                ++n;
            return n;
        }
        return 0;
    }

private:
    // The archive's assets as folders, installed once and packed into work/assets.cdp; the
    // batch that deletes them again.
    bool MakeAssets() {
        std::ofstream deletes(top_ + "/work/deletes.txt");
        std::vector<std::string> create = {"createcdp", top_ + "/work/assets.cdp"};
        uint32_t seed = 1;
        for (int a = 0; a < kArchiveAssets; ++a) {
            const std::string kuid = "<kuid:777:" + std::to_string(a + 1) + ">";
            const std::string folder = top_ + "/work/assets/a" + std::to_string(a);
            fs::create_directories(folder);
            std::ofstream(folder + "/config.txt")
                << "kuid " << kuid << "\nkind \"scenery\"\nusername \"A" << a << "\"\n";
            for (int f = 1; f < kFilesPerAsset; ++f) {
                std::string bytes(kFileBytes, '\0');
                for (char& c : bytes) {
                    seed = seed * 1103515245u + 12345u;
                    c = static_cast<char>('a' + (seed >> 16) % 8);
                }
                std::ofstream(folder + "/f" + std::to_string(f) + ".txt", std::ios::binary)
                    << bytes;
            }
            create.push_back(kuid);
            deletes << "delete " << kuid << "\n";
        }
        return deletes.good() && Utility({"installfrompath", top_ + "/work/assets"}) == 0 &&
               Utility(create) == 0;
    }

    // An asset needing 30 others, installed once: each archived alone into the service's folder,
    // all 31 together into work/service-all.cdp; the batch that deletes them again.
    bool MakeService() {
        std::ofstream deletes(top_ + "/work/service-deletes.txt");
        std::vector<std::string> all = {"createcdp", top_ + "/work/service-all.cdp"};
        std::string table;
        for (int a = kServiceDependencies; a >= 0; --a) {
            const std::string kuid = "<kuid:778:" + std::to_string(a) + ">";
            const std::string folder = top_ + "/work/service-src/s" + std::to_string(a);
            fs::create_directories(folder);
            std::ofstream(folder + "/config.txt")
                << "kuid " << kuid << "\nkind \"scenery\"\nusername \"S" << a << "\"\n"
                << (a == 0 ? "kuid-table {\n" + table + "}\n" : "");
            std::ofstream(folder + "/mesh.im", std::ios::binary) << std::string(kFileBytes, 'm');
            if (a > 0) table += "  " + std::to_string(a - 1) + " " + kuid + "\n";
            all.push_back(kuid);
            deletes << "delete " << kuid << "\n";
        }
        if (!deletes.good() || Utility({"installfrompath", top_ + "/work/service-src"}) != 0 ||
            Utility(all) != 0)
            return false;
        fs::create_directories(top_ + "/work/service");
        for (int a = 0; a <= kServiceDependencies; ++a) {
            const std::string kuid = "<kuid:778:" + std::to_string(a) + ">";
            if (Utility({"createcdp", top_ + "/work/service/s" + std::to_string(a) + ".cdp",
                         kuid}) != 0)
                return false;
        }
        std::ofstream(top_ + "/install/UserData/settings/vendrix.txt")
            << "folder \"" << top_ << "/work/service\"\n";
        return true;
    }

    // Two assets alike but for a script of 20 classes in one of them, installed and each
    // validated once (so the scripted one's cache is warm).
    bool MakeValidated() {
        const std::string base = "kind \"scenery\"\nusername \"V\"\nhalvex-build 3.6\n";
        fs::create_directories(top_ + "/work/validated/plain");
        fs::create_directories(top_ + "/work/validated/scripted");
        std::ofstream(top_ + "/work/validated/plain/config.txt") << "kuid <kuid:779:1>\n" << base;
        std::ofstream(top_ + "/work/validated/scripted/config.txt")
            << "kuid <kuid:779:2>\n"
            << base << "script \"main\"\nclass \"Main\"\n";
        std::ofstream main(top_ + "/work/validated/scripted/main.gs");
        for (int c = 0; c < 20; ++c)
            main << "class C" << c << "\n{\n  public int a;\n  public int b;\n};\n";
        main << "class Main\n{\n  public int visits;\n};\n";
        main.close();
        return Utility({"installfrompath", top_ + "/work/validated"}) == 0 &&
               Utility({"validate", "<kuid:779:1>"}) == 0 &&
               Utility({"validate", "<kuid:779:2>"}) == 0 &&
               fs::exists(top_ + "/install/UserData/cache/libraries/kuid 779 2");
    }

private:
    // 1,000 asset folders of one small config each, below work/singles, and the batch that
    // deletes them again.
    bool MakeSingles() {
        std::ofstream deletes(top_ + "/work/single-deletes.txt");
        for (int a = 0; a < kSingleAssets; ++a) {
            const std::string folder = top_ + "/work/singles/s" + std::to_string(a);
            fs::create_directories(folder);
            std::ofstream(folder + "/config.txt")
                << "kuid <kuid:780:" << a << ">\nkind \"scenery\"\nusername \"One" << a << "\"\n";
            deletes << "delete <kuid:780:" << a << ">\n";
        }
        return deletes.good();
    }

    bench::StagedTree tree_;
    std::string top_;
    bool ready_ = false;
};

Install& TheInstall() {
    static Install install;
    return install;
}

void BM_HalvexUtilVersion(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state)
        if (TheInstall().Utility({"version"}) != 0) state.SkipWithError("version failed");
}
BENCHMARK(BM_HalvexUtilVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpawnTrue(benchmark::State& state) {
    for (auto _ : state)
        if (RunQuietly("/bin/true", {}) != 0) state.SkipWithError("/bin/true failed");
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void SetPerCommand(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kBatchCommands);
    state.counters["per_command"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatchCommands,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HalvexUtilBatch(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state)
        if (TheInstall().Utility({"@batch.txt"}) != 0) state.SkipWithError("the batch failed");
    SetPerCommand(state);
}
BENCHMARK(BM_HalvexUtilBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ShellScript(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("no work folder");
    for (auto _ : state)
        if (RunQuietly("/bin/sh", {TheInstall().Work() + "/script.sh"}) != 0)
            state.SkipWithError("the script failed");
    SetPerCommand(state);
}
BENCHMARK(BM_ShellScript)->Unit(benchmark::kMillisecond)->UseRealTime();

// Deletes the archive's assets, untimed.
bool DeleteArchiveAssets(benchmark::State& state) {
    state.PauseTiming();
    bool ok = TheInstall().Utility({"@deletes.txt"}) == 0;
    state.ResumeTiming();
    return ok;
}

void BM_InstallCdp(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state) {
        if (!DeleteArchiveAssets(state)) return state.SkipWithError("the delete failed");
        if (TheInstall().Utility({"installcdp", "assets.cdp"}) != 0)
            return state.SkipWithError("installcdp failed");
    }
}
BENCHMARK(BM_InstallCdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InstallFromPath(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state) {
        if (!DeleteArchiveAssets(state)) return state.SkipWithError("the delete failed");
        if (TheInstall().Utility({"installfrompath", "assets"}) != 0)
            return state.SkipWithError("installfrompath failed");
    }
}
BENCHMARK(BM_InstallFromPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Deletes the service's 31 assets, untimed.
bool DeleteServiceAssets(benchmark::State& state) {
    state.PauseTiming();
    bool ok = TheInstall().Utility({"@service-deletes.txt"}) == 0;
    state.ResumeTiming();
    return ok;
}

void BM_InstallFromVdx(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state) {
        if (!DeleteServiceAssets(state)) return state.SkipWithError("the delete failed");
        if (TheInstall().Utility({"installfromvdx", "<kuid:778:0>"}) != 0)
            return state.SkipWithError("installfromvdx failed");
    }
}
BENCHMARK(BM_InstallFromVdx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InstallCdpOf31(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state) {
        if (!DeleteServiceAssets(state)) return state.SkipWithError("the delete failed");
        if (TheInstall().Utility({"installcdp", "service-all.cdp"}) != 0)
            return state.SkipWithError("installcdp failed");
    }
}
BENCHMARK(BM_InstallCdpOf31)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// "validate" of an asset whose scripts are cached already, beside the same asset without them.
void BM_ValidateScripted(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state)
        if (TheInstall().Utility({"validate", "<kuid:779:2>"}) != 0)
            return state.SkipWithError("validate failed");
}
BENCHMARK(BM_ValidateScripted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ValidatePlain(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state)
        if (TheInstall().Utility({"validate", "<kuid:779:1>"}) != 0)
            return state.SkipWithError("validate failed");
}
BENCHMARK(BM_ValidatePlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// Deletes the 1,000 single assets, untimed; installed or not, each delete is tried.
void DeleteSingles(benchmark::State& state) {
    state.PauseTiming();
    TheInstall().Utility({"@single-deletes.txt"});
    state.ResumeTiming();
}

void SetPerAsset(benchmark::State& state) {
    state.counters["per_asset"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSingleAssets,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Installs singles [first, end) one process each, stepping by `step`; false at the first run
// that fails.
bool InstallEach(int first, int end, int step) {
    for (int a = first; a < end; a += step)
        if (TheInstall().Utility({"installfrompath", "singles/s" + std::to_string(a)}) != 0)
            return false;
    return true;
}

void BM_InstallProcessPerAsset(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state) {
        DeleteSingles(state);
        if (!InstallEach(0, kSingleAssets, 1))
            return state.SkipWithError("an installfrompath of one asset failed");
    }
    SetPerAsset(state);
}
BENCHMARK(BM_InstallProcessPerAsset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_InstallProcessPerAssetSixteenAtOnce(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    size_t mostThreads = 0;
    for (auto _ : state) {
        DeleteSingles(state);
        std::atomic<bool> failed{false};
        std::atomic<bool> done{false};
        std::thread watch([&] {
            while (!done.load()) {
                mostThreads = std::max(mostThreads, TheInstall().DaemonThreads());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::vector<std::thread> clients;
        for (int c = 0; c < kParallelClients; ++c)
            clients.emplace_back([&, c] {
                if (!InstallEach(c, kSingleAssets, kParallelClients)) failed = true;
            });
        for (std::thread& t : clients)
            t.join();
        done = true;
        watch.join();
        if (failed) return state.SkipWithError("an installfrompath of one asset failed");
    }
    SetPerAsset(state);
    state.counters["daemon_threads_max"] = static_cast<double>(mostThreads);
}
BENCHMARK(BM_InstallProcessPerAssetSixteenAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_InstallAllInOneRun(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    for (auto _ : state) {
        DeleteSingles(state);
        if (TheInstall().Utility({"installfrompath", "singles"}) != 0)
            return state.SkipWithError("installfrompath of the 1,000 failed");
    }
    SetPerAsset(state);
}
BENCHMARK(BM_InstallAllInOneRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor of a process per asset, measured in the same run: each asset's process started and
// ended (/bin/true), then its install asked for over this program's link, one at a time.
void BM_InstallProcessFloor(benchmark::State& state) {
    if (!TheInstall().Ready()) return state.SkipWithError("the staged programs do not run");
    if (!TheInstall().Link()) return state.SkipWithError("the daemon could not be linked to");
    for (auto _ : state) {
        DeleteSingles(state);
        for (int a = 0; a < kSingleAssets; ++a) {
            KUID installed;
            ResultsLog log;
            if (RunQuietly("/bin/true", {}) != 0 ||
                !WEXClient::InstallFromPath(TheInstall().Work() + "/singles/s" + std::to_string(a),
                                            0, false, installed, &log, nullptr) ||
                installed != KUID(780, a) || log.GetErrorCount() != 0) {
                WEXCloseDatabase();
                return state.SkipWithError("the floor's install of one asset failed");
            }
        }
    }
    WEXCloseDatabase();
    SetPerAsset(state);
}
BENCHMARK(BM_InstallProcessFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

HALVEX_BENCH_COMPARE("BM_HalvexUtilVersion/real_time", "BM_SpawnTrue/real_time");
HALVEX_BENCH_COMPARE("BM_InstallProcessPerAsset/iterations:1/real_time",
                     "BM_InstallAllInOneRun/iterations:1/real_time");
HALVEX_BENCH_COMPARE("BM_InstallProcessPerAsset/iterations:1/real_time",
                     "BM_InstallProcessFloor/iterations:1/real_time");
HALVEX_BENCH_COMPARE("BM_InstallProcessFloor/iterations:1/real_time",
                     "BM_InstallAllInOneRun/iterations:1/real_time");
HALVEX_BENCH_COMPARE("BM_InstallProcessPerAssetSixteenAtOnce/iterations:1/real_time",
                     "BM_InstallAllInOneRun/iterations:1/real_time");
HALVEX_BENCH_COMPARE("BM_ValidateScripted/real_time", "BM_ValidatePlain/real_time");
HALVEX_BENCH_COMPARE("BM_InstallFromVdx/iterations:3/real_time",
                     "BM_InstallCdpOf31/iterations:3/real_time");
HALVEX_BENCH_COMPARE("BM_InstallCdp/iterations:3/real_time",
                     "BM_InstallFromPath/iterations:3/real_time");
HALVEX_BENCH_COMPARE("BM_HalvexUtilBatch/iterations:3/real_time", "BM_ShellScript/real_time");

}  // namespace
