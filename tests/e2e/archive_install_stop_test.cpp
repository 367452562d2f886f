// An archive install cut off part-way, end to end: "installcdp" of an archive of many assets is
// ended (ctrl-C's SIGINT, or SIGKILL) once its first asset is in place, and the daemon's command
// host then stops after the asset in hand instead of installing the rest for nobody. What was
// installed stays installed, each asset whole; the rest are not there; the daemon's next call to
// its host is served. A daemon told to stop meanwhile answers the install at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/cdp_dsid.h"
#include "archive/cdp_pack.h"
#include "archive/cdp_write.h"
#include "configdata/acs_raw_data.h"
#include "configdata/tdb_container_tag.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Enough that the host is still installing when the client is ended.
constexpr int kAssets = 2000;
constexpr int32_t kUserId = 425;

std::string Crate(int i) {
    return "crate " + std::to_string(i) + " " + std::string(200, 'c');
}

std::string Folder(int i) {
    return "kuid " + std::to_string(kUserId) + " " + std::to_string(i);
}

std::string KuidText(int i) {
    return "<kuid:" + std::to_string(kUserId) + ":" + std::to_string(i) + ">";
}

// Assets 1 to kAssets, in order, each a config and one packed file.
void WriteArchive(const std::string& path) {
    CdpArchiveBuilder archive;
    for (int i = 1; i <= kAssets; ++i) {
        TDBTagRef entry = CdpNewAssetEntry();
        TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), KUID(kUserId, i));
        TDBContainerTag::SetString(entry, Kiv::PString("kind"), Kiv::PString("scenery"));
        TDBContainerTag::SetString(entry, Kiv::PString("username"),
                                   Kiv::PString("Crate " + std::to_string(i)));
        // Recent enough to be validated (by the command host).
        TDBContainerTag::SetFloat(entry, Kiv::PString("halvex-build"), 3.5f);
        const std::string bytes = Crate(i);
        TDBTagRef raw = MakeCounted<TDBContainerTag>();
        raw->AddChild(Kiv::PString("crate.im"),
                      TDBContainerTag::MakeTag(
                          kTagRaw, MakeRawData(bytes.data(), static_cast<uint32_t>(bytes.size()))));
        TDBTagRef packed;
        ASSERT_TRUE(CdpPackFiles(raw, packed).IsEmpty());
        TDBContainerTag::SetContainer(entry, Kiv::PString("files"), packed);
        CdpStoreDsid(entry);
        ASSERT_TRUE(archive.Add(entry).IsEmpty()) << i;
    }
    ASSERT_TRUE(CdpWrite(archive.Archive(), path).IsEmpty());
}

class ArchiveInstallCutOff : public testing::Test {
protected:
    void TearDown() override {
        if (client.joinable()) client.join();
    }
    // Starts "installcdp" of the archive on a thread of its own and returns once its first
    // asset is committed into place: the host is at work.
    void StartInstall(std::chrono::seconds limit) {
        const std::string archive = tree.WorkDir() + "/crates.cdp";
        WriteArchive(archive);
        if (HasFatalFailure()) return;
        client = std::thread([this, archive, limit] {
            ended =
                tree.Run("HalvexUtil", {"installcdp", archive}, e2e::RunOptions().Within(limit));
        });
        const std::string first = UserData() + "/local/" + Folder(1) + "/config.chump";
        bool started = false;
        for (int i = 0; i < 12000 && !started; ++i) {
            started = fs::exists(first);
            if (!started) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(started) << Log("wexdaemon.log");
    }
    // How many assets are installed, counted from the first; each of them is whole, and none
    // after them is there.
    int InstalledAssetsAreWhole() {
        int installed = 0;
        while (installed < kAssets && fs::exists(UserData() + "/local/" + Folder(installed + 1)))
            ++installed;
        for (int i = 1; i <= installed; ++i) {
            const std::string folder = UserData() + "/local/" + Folder(i);
            EXPECT_TRUE(fs::is_regular_file(folder + "/config.chump")) << folder;
            EXPECT_EQ(tree.ReadFile(folder + "/config.chump").substr(0, 4), "ACS$") << folder;
            EXPECT_TRUE(fs::is_regular_file(folder + "/crate.im")) << folder;
            EXPECT_EQ(tree.ReadFile(folder + "/crate.im"), Crate(i)) << folder;
        }
        for (int i = installed + 1; i <= kAssets; ++i)
            EXPECT_FALSE(fs::exists(UserData() + "/local/" + Folder(i))) << i;
        return installed;
    }
    std::string UserData() const { return tree.Root() + "/UserData"; }
    std::string Log(const std::string& name) const {
        const std::string path = UserData() + "/" + name;
        return fs::exists(path) ? tree.ReadFile(path) : std::string();
    }
    // The utility process running `command` (the command host is the same program).
    pid_t ProcessRunning(const std::string& command) const {
        return static_cast<pid_t>(tree.RunningProcessWith("HalvexUtil", command));
    }
    std::vector<std::string> HandOverFiles() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(UserData() + "/cache", ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("archive-") && name.ends_with(".crak")) found.push_back(name);
        }
        return found;
    }

    e2e::InstallTree tree;
    std::thread client;
    e2e::RunResult ended;
};

class ArchiveInstallStop : public ArchiveInstallCutOff, public testing::WithParamInterface<int> {};

TEST_P(ArchiveInstallStop, TheHostStopsAfterTheAssetInHandWhenTheClientHasGone) {
    const int signal = GetParam();
    StartInstall(600s);
    if (HasFatalFailure()) return;
    const pid_t pid = ProcessRunning("installcdp");
    ASSERT_NE(pid, 0) << "the client ended before it could be stopped";
    ASSERT_EQ(::kill(pid, signal), 0);
    client.join();
    EXPECT_EQ(ended.signal, signal) << ended.out;

    // The host serves its calls in turn: a validation asked for now is answered once the
    // install's call has ended.
    e2e::RunResult next =
        tree.Run("HalvexUtil", {"validate", KuidText(1)}, e2e::RunOptions().Within(600s));
    EXPECT_EQ(next.signal, 0);
    EXPECT_FALSE(next.timedOut);
    EXPECT_EQ(next.out.find("command host"), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find("cannot be validated"), std::string::npos) << next.out;

    // Installed: assets 1 to n, in the archive's order, each whole; none open for edit.
    const int installed = InstalledAssetsAreWhole();
    ASSERT_GE(installed, 1);
    EXPECT_LT(installed, kAssets) << "the host installed every asset for a client that had gone";
    std::vector<std::string> editing;
    for (const auto& e : fs::directory_iterator(UserData() + "/editing"))
        editing.push_back(e.path().filename().string());
    EXPECT_TRUE(editing.empty()) << editing.front();
    EXPECT_TRUE(HandOverFiles().empty());

    // The daemon's records agree, and it answers at once.
    e2e::RunResult status = tree.Run("HalvexUtil", {"status", KuidText(installed)});
    EXPECT_NE(status.out.find(" : eIadlmf : "), std::string::npos) << status.out;
    if (installed < kAssets) {
        status = tree.Run("HalvexUtil", {"status", KuidText(installed + 1)});
        EXPECT_NE(status.out.find("Unknown AssetID."), std::string::npos) << status.out;
    }
    EXPECT_NE(Log("wexdaemon.log")
                  .find("the command host stopped with " + std::to_string(installed) + " of " +
                        std::to_string(kAssets) + " assets installed"),
              std::string::npos)
        << Log("wexdaemon.log");
}

// The daemon stops no longer serving its host's requests, so the host could never finish: the
// install is answered at once as failed, where it waited out the call's ten minutes.
TEST_F(ArchiveInstallCutOff, ADaemonToldToStopAnswersTheInstallAtOnce) {
    StartInstall(120s);
    if (HasFatalFailure()) return;
    e2e::RunResult close = tree.Run("HalvexUtil", {"closewexdaemon"});
    EXPECT_EQ(close.exitCode, 0) << close.out;
    client.join();
    EXPECT_FALSE(ended.timedOut) << "the install waited out the host's time limit";
    EXPECT_EQ(ended.exitCode, e2e::PosixExitCode(-1)) << ended.out;
    EXPECT_NE(ended.out.find("the command host failed: the daemon is stopping"), std::string::npos)
        << ended.out;
    const int installed = InstalledAssetsAreWhole();
    EXPECT_GE(installed, 1);
    EXPECT_LT(installed, kAssets);
}

// A host belongs to the daemon that started it. The daemon killed during the install and the
// next one started at once (by any command), the old host stops after the asset in hand, removes
// the archive file it was handed and ends: it never joins the new daemon to install on for nobody
// (where it went on installing for seconds, then stayed, idle, until the new daemon closed).
TEST_F(ArchiveInstallCutOff, AKilledDaemonsHostStopsAndEnds) {
    StartInstall(600s);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(e2e::KillDaemonAndSeeItsHostEnd(tree, [&] {
        client.join();
        EXPECT_EQ(ended.exitCode, e2e::PosixExitCode(-1)) << ended.out;
        // The next daemon, at once.
        e2e::RunResult status = tree.Run("HalvexUtil", {"status", KuidText(1)});
        EXPECT_EQ(status.exitCode, 0) << status.out;
    })) << Log("commandhost.log");
    EXPECT_EQ(ProcessRunning("wexcommandhost"), 0) << "the status started a host";
    EXPECT_TRUE(HandOverFiles().empty()) << HandOverFiles().front();
    EXPECT_NE(Log("commandhost.log").find("stopped (the link to the daemon it serves dropped)"),
              std::string::npos)
        << Log("commandhost.log");
    EXPECT_EQ(Log("wexdaemon.log").find("a command-host answer nobody waits for"),
              std::string::npos)
        << Log("wexdaemon.log");

    // Nothing more is installed once the host has ended, and what was installed is whole.
    const int installed = InstalledAssetsAreWhole();
    EXPECT_GE(installed, 1);
    EXPECT_LT(installed, kAssets);
}

INSTANTIATE_TEST_SUITE_P(Signals, ArchiveInstallStop, testing::Values(SIGINT, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "ctrl_c" : "killed");
                         });

}  // namespace
