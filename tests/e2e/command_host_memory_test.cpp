// The command host's memory between calls: a host stays for the daemon's life, so what a call
// leaves allocated is held, idle, for as long. "validate" of an asset of many large meshes takes
// the host well over 64 MiB beyond what it held before the call; idle again, it holds at most
// 64 MiB more (in the sanitizers' build, less their shadow: tests/support/resident_memory.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mesh/testing/idxm_writer.h"
#include "tests/e2e/utility_fixture.h"
#include "tests/support/resident_memory.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSmall = "<kuid:424242:500>";
constexpr const char* kLarge = "<kuid:424242:501>";
// Meshes of a file each (a validation loads a file once however many entries name it), each a
// grid of 64 x 64 quads: enough for the call to take the host well over the ceiling in every
// build.
constexpr int kMeshes = 300;
constexpr uint32_t kGrid = 64;
constexpr long kCeilingKiB = 64 * 1024;

// An asset whose mesh table names `meshes` meshes, "m<i>.im" each.
std::string MeshTableConfig(const char* kuid, int meshes) {
    std::string t = std::string("kuid ") + kuid +
                    "\nkind \"scenery\"\nusername \"Yard\"\nhalvex-build 3.5\nmesh-table\n{\n"
                    "  default\n  {\n    mesh \"m0.im\"\n    auto-create 1\n  }\n"
                    "  shadow\n  {\n    mesh \"m0.im\"\n    auto-create 0\n  }\n";
    for (int i = 1; i < meshes; ++i)
        t += "  part" + std::to_string(i) + "\n  {\n    mesh \"m" + std::to_string(i) +
             ".im\"\n    auto-create 1\n  }\n";
    return t + "}\n";
}

// The most the process has held resident in its life (VmHWM), in KiB; -1 when unknown.
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

class CommandHostMemory : public e2e::UtilityTest {};

TEST_F(CommandHostMemory, AnIdleHostGivesBackWhatAValidationLeft) {
    const std::vector<uint8_t> grid = meshtesting::WriteIdxm(meshtesting::GridMesh(kGrid));
    const std::string mesh(grid.begin(), grid.end());
    for (const auto& [folder, kuid, meshes] :
         {std::tuple{"small", kSmall, 1}, std::tuple{"large", kLarge, kMeshes}}) {
        const std::string asset = std::string("work/a/") + folder;
        tree.WriteFile(asset + "/config.txt", MeshTableConfig(kuid, meshes));
        for (int i = 0; i < meshes; ++i)
            tree.WriteFile(asset + "/m" + std::to_string(i) + ".im", mesh);
    }
    ExpectRun({"installfrompath", "a"}, 0, e2e::kClean);

    // The host is started by the first call, and is idle once that call is answered.
    ExpectRun({"validate", kSmall}, 0, e2e::kClean);
    const uint32_t host = tree.RunningProcessWith("HalvexUtil", "wexcommandhost");
    ASSERT_NE(host, 0u);
    const long before = testsupport::ResidentKiB(static_cast<pid_t>(host));
    ASSERT_GT(before, 0);
    const long peakBefore = PeakKiB(static_cast<pid_t>(host));

    ExpectRun({"validate", kLarge}, 0, e2e::kClean);
    ASSERT_EQ(tree.RunningProcessWith("HalvexUtil", "wexcommandhost"), host)
        << "the host was ended";
    // The call itself went over the ceiling: what the host holds after it is what it gave back.
    const long peak = PeakKiB(static_cast<pid_t>(host));
    ASSERT_GT(peak, std::max(peakBefore, before + kCeilingKiB))
        << "the call's peak: " << peak / 1024 << " MiB; idle before it: " << before / 1024
        << " MiB";
    // The answer has come, but the host may still be letting the call's memory go.
    long after = testsupport::ResidentKiB(static_cast<pid_t>(host));
    for (auto end = std::chrono::steady_clock::now() + 30s;
         after > before + kCeilingKiB && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
        after = testsupport::ResidentKiB(static_cast<pid_t>(host));
    EXPECT_LE(after, before + kCeilingKiB) << "idle before the call: " << before / 1024
                                           << " MiB; after it: " << after / 1024 << " MiB";
}

}  // namespace
