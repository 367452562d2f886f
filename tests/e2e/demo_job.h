// The demo's job (scripts/demo-run) on an install tree, end to end: some twenty commands through
// the tree's daemon and its command host, ending with the daemon closed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// What the job prints of its steps.
inline const std::vector<std::string>& DemoJobParts() {
    static const std::vector<std::string> parts = {
        "$ HalvexUtil installfrompath examples/assets\nOK (0 Errors, 0 Warnings)\n"
        "[exit code 0]\n",
        "+ <kuid:424242:102> : eIadlmf : LOC;DIES : Demo Yard Shunter\n",
        "+ <kuid:424242:104> : eIadlmf : CN : Demo Yard Set\n",
        "+ Start of <kuid:424242:104> dump\n",
        // The scripted shunter compiles against the staged script libraries.
        "$ HalvexUtil validate \"<kuid:424242:105>\"\nOK (0 Errors, 0 Warnings)\n"
        "[exit code 0]\n",
        // The two traincars: the shunter and its scripted twin.
        "+ 2 : assets matching the specified criteria\n",
        "$ HalvexUtil authors\nHalvex Demo Workshop\nOK (0 Errors, 0 Warnings)\n",
        "+ <kuid:424242:104> : Asset <kuid:424242:104> was installed.\n"
        "+ <kuid:424242:102> : Asset <kuid:424242:102> was installed.\n"
        "OK (0 Errors, 0 Warnings)\n[exit code 0]\n",
        "$ HalvexUtil installfromvdx \"<kuid:424242:104>\"\n"
        "+ <kuid:424242:104> : Asset <kuid:424242:104> was installed.\n"
        "+ <kuid:424242:102> : Asset <kuid:424242:102> was installed.\n"
        "OK (0 Errors, 0 Warnings)\n[exit code 0]\n",
        "+ <kuid:424242:104> : eIaDlmf : CN : Demo Yard Set\n",
        "- <kuid:424242:999> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n"
        "[exit code 255]\n",
        "$ HalvexUtil closewexdaemon\nOK (0 Errors, 0 Warnings)\n[exit code 0]\n",
    };
    return parts;
}

// Runs the job on the tree: every command ends as the job expects, what it prints holds each of
// the job's parts, and nothing of the tree runs after it.
inline void ExpectDemoJobRuns(const InstallTree& tree) {
    using namespace std::chrono_literals;
    // Some twenty commands of a sanitizer build: the limit only stops a hang, and a machine
    // that runs the whole suite at once takes several times the quiet minute.
    RunResult r =
        RunProgram(HALVEX_SOURCE_DIR "/scripts/demo-run", {tree.Root()}, RunOptions().Within(250s));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const std::string& part : DemoJobParts())
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n---\n" << r.out;
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
    EXPECT_TRUE(tree.RunningProcessesOf("HalvexUtil").empty()) << "the command host ended";
}

}  // namespace e2e
