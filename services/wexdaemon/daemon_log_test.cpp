#include "services/wexdaemon/daemon_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kiv/base/log.h"

namespace {

// A path holding line ends (a file of an asset's folder may be named so) is logged within its
// one line: the log's reader never meets a line the daemon did not write.
TEST(DaemonLog, EachCallIsOneLineWhateverItsTextHolds) {
    std::vector<std::string> lines;
    const int id = Kiv::Log::AddListener([&](std::string_view line) { lines.emplace_back(line); });
    wexd::DaemonLog("request 48: %s: The entry %s was left out", "<kuid:12:1>",
                    "/u/local/box/x\nWEXDaemon> link 9 closed (goodbye)\n.txt");
    wexd::DaemonLog("tab\there, nul-free \x1B[2J and a plain %d", 7);
    Kiv::Log::RemoveListener(id);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "WEXDaemon> request 48: <kuid:12:1>: The entry "
                         "/u/local/box/x\\nWEXDaemon> link 9 closed (goodbye)\\n.txt was left out",
                         "WEXDaemon> tab\\x09here, nul-free \\x1B[2J and a plain 7"}));
}

}  // namespace
