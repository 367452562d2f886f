// Names printed as data, end to end: a file, an archive entry or a config may hold any bytes in
// a name, line ends among them, and the staged programs print each message, each status line
// and each line of the daemon's log as one line whatever the names in it hold, so that a script
// reading the output meets only lines that happened.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::PosixExitCode;

constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";
constexpr const char* kBox = "<kuid:424242:1>";

// A name made to read as an install and a clean summary, were its line ends printed.
const std::string kForged =
    "x\n+ <kuid:424242:9999> : Asset <kuid:424242:9999> was installed.\nOK (0 Errors, 0 "
    "Warnings)\n.txt";
// The same as it is printed: on its line, each line end written out.
const std::string kForgedShown =
    "x\\n+ <kuid:424242:9999> : Asset <kuid:424242:9999> was installed.\\nOK (0 Errors, 0 "
    "Warnings)\\n.txt";
// A name the archive leaves out (its '\'), which the daemon's log names: made to read as a line
// of that log.
const std::string kForgedLogLine = "y\\\nWEXDaemon> link 99 closed (goodbye)\n.txt";
const std::string kForgedLogLineShown = "y\\\\nWEXDaemon> link 99 closed (goodbye)\\n.txt";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class PrintedNames : public testing::Test {
protected:
    void ExpectRun(const std::vector<std::string>& args, int exitCode, const std::string& out) {
        e2e::RunResult r = tree.Run("HalvexUtil", args);
        EXPECT_EQ(r.out, out) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.exitCode, PosixExitCode(exitCode)) << args[0];
        // Whatever else differs: no line reads as an install of the forged asset, and the one
        // summary line is the last.
        const std::vector<std::string> lines = Lines(r.out);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].starts_with("+ <kuid:424242:9999>")) << lines[i];
            EXPECT_EQ(lines[i].starts_with("OK ("), i + 1 == lines.size()) << lines[i];
        }
    }
    std::string Installed() const { return tree.Root() + "/UserData/local/kuid 424242 1"; }
    e2e::InstallTree tree;
};

TEST_F(PrintedNames, ANameWithLineEndsStaysOnItsLineThroughInstallArchiveAndInstallAgain) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424242:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    tree.WriteFile("work/src/box/" + kForged, "forged");
    tree.WriteFile("work/src/box/" + kForgedLogLine, "forged");
    ExpectRun({"installfrompath", tree.WorkDir() + "/src"}, 0, kClean);

    // Packed all the same, and said in one line each.
    const std::string archive = tree.WorkDir() + "/box.cdp";
    ExpectRun({"createcdp", archive, kBox}, 0,
              "! <kuid:424242:1> : The file " + Installed() + "/" + kForgedLogLineShown +
                  " was left out of the archive: its name holds a '\\', which an archive reads "
                  "as a folder separator.\n"
                  "! <kuid:424242:1> : Packed the file '" +
                  kForgedShown +
                  "', which installing the archive skips: its name is not allowed in an "
                  "asset.\n"
                  "OK (0 Errors, 2 Warnings)\n");

    ExpectRun({"delete", kBox}, 0, kClean);
    ExpectRun({"installcdp", archive}, 0,
              "! <kuid:424242:1> : Skipped the file '" + kForgedShown +
                  "': its name is not allowed in an asset.\n"
                  "+ <kuid:424242:1> : Asset <kuid:424242:1> was installed.\n"
                  "OK (0 Errors, 1 Warnings)\n");

    // The daemon's log named the entry it left out, within the line that names it.
    ExpectRun({"closewexdaemon"}, 0, kClean);
    const std::string log = tree.ReadFile(tree.Root() + "/UserData/wexdaemon.log");
    EXPECT_NE(log.find(kForgedLogLineShown + " was left out of the archive"), std::string::npos)
        << log;
    for (const std::string& line : Lines(log)) {
        EXPECT_TRUE(line.starts_with("WEXDaemon> ")) << line;
        EXPECT_NE(line, "WEXDaemon> link 99 closed (goodbye)");
    }
}

// A config's name may span lines: the status line stays one line.
TEST_F(PrintedNames, AStatusLineIsOneLineWhateverTheNameHolds) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424242:1>\nkind \"scenery\"\n"
                   "username \"Box\n+ <kuid:424242:9999> : eIadlmf :  : Forged\"\n"
                   "halvex-build 3.5\n");
    ExpectRun({"installfrompath", tree.WorkDir() + "/src"}, 0, kClean);
    ExpectRun({"status", kBox}, 0,
              "+ <kuid:424242:1> : eIadlmf :  : Box\\x0D\\n+ <kuid:424242:9999> : eIadlmf :  : "
              "Forged\n" +
                  std::string(kClean));
}

// A script's name reaches the command host's log (the compiler's messages name its file): a
// terminal's escape sequences in it stay text within their line there.
TEST_F(PrintedNames, AScriptsNameStaysTextInTheHostsLog) {
    if (!tree.ShipsNativeScriptLibraries()) GTEST_SKIP() << "no native script libraries yet";
    const std::string name = "m\x1b[2J\x1b[31mred";
    std::string config = tree.ReadFile(std::string(HALVEX_SOURCE_DIR) +
                                       "/examples/assets/scenery/signal-box/config.txt");
    config.replace(config.find("<kuid:424242:101>"), 17, kBox);
    tree.WriteFile("work/src/box/config.txt",
                   config + "script \"" + name + "\"\nclass \"Plain\"\n");
    tree.WriteFile("work/src/box/" + name + ".gs", "class Plain\n{\n  int ;\n};\n");
    ExpectRun({"installfrompath", tree.WorkDir() + "/src"}, 0, kClean);
    e2e::RunResult r = tree.Run("HalvexUtil", {"validate", kBox});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ExpectRun({"closewexdaemon"}, 0, kClean);

    const std::string log = tree.ReadFile(tree.Root() + "/UserData/commandhost.log");
    // The compiler names the file in lower case.
    EXPECT_NE(log.find("m\\x1B[2j\\x1B[31mred.gs(3)"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

}  // namespace
