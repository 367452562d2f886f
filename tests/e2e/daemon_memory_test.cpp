// The daemon's memory follows its assets, not the commands it served: the names a command made it
// intern (each tag name of a config it read, an asset's name and texts) are swept once the daemon
// has been idle a while, and it logs how many names it kept ("gave back the free memory (idle):
// <n> unused names swept, <n> kept"). One asset installed again and again, each time with tag
// names, a name and a description of its own, leaves the idle daemon holding about as many
// interned names as after its first install; without the sweep it held every one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/utility_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kGaveBack = "gave back the free memory (idle): ";
constexpr int kVersions = 100;
constexpr int kNamesPerVersion = 100;
// What the idle daemon may hold beyond its count after the first install: the names that the
// later commands' code interns once for good (its vocabularies), and a first count taken before
// the install's own requests when the client was slow to send them. The versions bring 100 times
// as many.
constexpr long kSlack = 1000;

// The config of one version of the asset: its tags are named after the version.
std::string VersionConfig(int version) {
    std::string t = "kuid <kuid:424242:700>\nkind \"scenery\"\nusername \"Churn " +
                    std::to_string(version) + "\"\ndescription \"The version " +
                    std::to_string(version) + " of an asset installed again and again\"\n";
    for (int i = 0; i < kNamesPerVersion; ++i)
        t += "note-" + std::to_string(version) + "-" + std::to_string(i) + " " + std::to_string(i) +
             "\n";
    return t;
}

// The number of interned names kept at each give-back the log tells of from byte `from` on.
std::vector<long> KeptCounts(const std::string& log, size_t from) {
    std::vector<long> counts;
    for (size_t at = log.find(kGaveBack, from); at != std::string::npos;
         at = log.find(kGaveBack, at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? end : end - at);
        const size_t swept = line.find("swept, ");
        if (swept != std::string::npos) counts.push_back(std::stol(line.substr(swept + 7)));
    }
    return counts;
}

class DaemonMemory : public e2e::UtilityTest {
protected:
    std::string Log() const { return tree.ReadFile(tree.Root() + "/UserData/wexdaemon.log"); }

    // Waits, up to half a minute, for a give-back logged from byte `from` on whose count is at
    // most `ceiling` (any, by default); the count of the last give-back seen (-1 when none came).
    long WaitForKept(size_t from, long ceiling = std::numeric_limits<long>::max()) const {
        long last = -1;
        for (auto end = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
            const std::vector<long> counts = KeptCounts(Log(), from);
            if (counts.empty()) continue;
            last = counts.back();
            if (last <= ceiling) break;
        }
        return last;
    }
};

TEST_F(DaemonMemory, AnIdleDaemonKeepsNoNameOfTheCommandsItServed) {
    std::string batch;
    for (int v = 0; v <= kVersions; ++v) {
        tree.WriteFile("work/v" + std::to_string(v) + "/churn/config.txt", VersionConfig(v));
        if (v != 0) batch += "installfrompath v" + std::to_string(v) + "\n";
    }
    tree.WriteFile("work/cmds.txt", batch);

    ASSERT_EQ(Run({"installfrompath", "v0"}).exitCode, 0);
    const long first = WaitForKept(0);
    ASSERT_GT(first, 0) << "the daemon never said it gave back its idle memory:\n" << Log();

    const size_t before = Log().size();
    ASSERT_EQ(Run({"@cmds.txt"}).exitCode, 0);
    const long after = WaitForKept(before, first + kSlack);
    EXPECT_GT(after, 0) << "the daemon never said it gave back its idle memory:\n" << Log();
    EXPECT_LE(after, first + kSlack)
        << "interned names kept by the idle daemon after the first install: " << first << "; after "
        << kVersions << " more, of " << kNamesPerVersion << " new tag names each: " << after;
}

}  // namespace
