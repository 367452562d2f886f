// The command host's memory between calls: a host stays for the daemon's life, so what a call
// leaves allocated is held, idle, for as long. After "validate" of an asset of many meshes the
// host, idle again, holds at most what it held before the call and 64 MiB (in the sanitizers'
// build, less their shadow: tests/support/resident_memory.h).
#include <gtest/gtest.h>

#include <chrono>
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
// Enough for the call to leave well over the ceiling behind, in the sanitizers' build too.
constexpr int kMeshes = 3000;
constexpr long kCeilingKiB = 64 * 1024;

// An asset whose mesh table names `meshes` meshes, all of one textured quad.
std::string MeshTableConfig(const char* kuid, int meshes) {
    std::string t = std::string("kuid ") + kuid +
                    "\nkind \"scenery\"\nusername \"Yard\"\nhalvex-build 3.5\nmesh-table\n{\n"
                    "  default\n  {\n    mesh \"body.im\"\n    auto-create 1\n  }\n"
                    "  shadow\n  {\n    mesh \"body.im\"\n    auto-create 0\n  }\n";
    for (int i = 1; i < meshes; ++i)
        t += "  part" + std::to_string(i) + "\n  {\n    mesh \"body.im\"\n    auto-create 1\n  }\n";
    return t + "}\n";
}

class CommandHostMemory : public e2e::UtilityTest {};

TEST_F(CommandHostMemory, AnIdleHostGivesBackWhatAValidationLeft) {
    meshtesting::IdxmFile quad;
    quad.subMeshes.push_back(meshtesting::QuadSubMesh());
    const std::vector<uint8_t> mesh = meshtesting::WriteIdxm(quad);
    for (const auto& [folder, kuid, meshes] :
         {std::tuple{"small", kSmall, 1}, std::tuple{"large", kLarge, kMeshes}}) {
        tree.WriteFile(std::string("work/a/") + folder + "/config.txt",
                       MeshTableConfig(kuid, meshes));
        tree.WriteFile(std::string("work/a/") + folder + "/body.im",
                       std::string(mesh.begin(), mesh.end()));
    }
    ExpectRun({"installfrompath", "a"}, 0, e2e::kClean);

    // The host is started by the first call, and is idle once that call is answered.
    ExpectRun({"validate", kSmall}, 0, e2e::kClean);
    const uint32_t host = tree.RunningProcessWith("HalvexUtil", "wexcommandhost");
    ASSERT_NE(host, 0u);
    const long before = testsupport::ResidentKiB(static_cast<pid_t>(host));
    ASSERT_GT(before, 0);

    ExpectRun({"validate", kLarge}, 0, e2e::kClean);
    ASSERT_EQ(tree.RunningProcessWith("HalvexUtil", "wexcommandhost"), host)
        << "the host was ended";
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
