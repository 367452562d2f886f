// Names printed as data, end to end: a file, an archive entry or a config may hold any bytes in
// a name, line ends among them, and the staged programs print each message, each status line
// and each line of the daemon's log as one line whatever the names in it hold, so that a script
// reading the output meets only lines that happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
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

// Whatever else an output holds: no line reads as an install of the forged asset, whether lines
// are split at line feeds or also at Unicode's own line ends (the next line, U+0085, and the
// line and paragraph separators), no terminal escape is printed, and the one summary line is
// the last.
void ExpectOnlyLinesThatHappened(const std::string& out) {
    std::string split = out;
    for (const char* lineEnd : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        for (size_t at; (at = split.find(lineEnd)) != std::string::npos;)
            split.replace(at, std::string_view(lineEnd).size(), "\n");
    EXPECT_EQ(split, out) << "a line end of Unicode's own was printed";
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    const std::vector<std::string> lines = Lines(split);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].starts_with("+ <kuid:424242:9999>")) << lines[i];
        EXPECT_FALSE(lines[i].starts_with("+ End of") && i + 2 != lines.size()) << lines[i];
        EXPECT_EQ(lines[i].starts_with("OK ("), i + 1 == lines.size()) << lines[i];
    }
}

class PrintedNames : public testing::Test {
protected:
    void ExpectRun(const std::vector<std::string>& args, int exitCode, const std::string& out) {
        e2e::RunResult r = tree.Run("HalvexUtil", args);
        EXPECT_EQ(r.out, out) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.exitCode, PosixExitCode(exitCode)) << args[0];
        ExpectOnlyLinesThatHappened(r.out);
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

// A status line and a message are one line also for a reader that splits at Unicode's line ends:
// the C1 controls and the separators of a config read as UTF-8 are written out. A config
// without a byte-order mark is read in Windows-1252, whose characters (a euro sign, an
// ellipsis) are text, printed as the UTF-8 they become.
TEST_F(PrintedNames, AStatusLineIsOneLineForAReaderOfUnicodeLinesToo) {
    const std::string local = tree.Root() + "/UserData/local/";
    tree.WriteFile(local + "kuid 424242 1/config.txt",
                   "\xEF\xBB\xBFkuid <kuid:424242:1>\nkind \"scenery\"\n"
                   "username \"Box\xC2\x85+ <kuid:424242:9999> : Asset <kuid:424242:9999> was "
                   "installed.\xE2\x80\xA8OK (0 Errors, 0 Warnings)\xE2\x80\xA9"
                   "\xC2\x9B"
                   "31m\"\nhalvex-build 3.5\n");
    tree.WriteFile(local + "kuid 424242 2/config.txt",
                   "kuid <kuid:424242:2>\nkind \"scenery\"\n"
                   "username \"Crate \x80 5\x85 \x93quoted\x94\"\nhalvex-build 3.5\n");
    ExpectRun({"status", kBox}, 0,
              "+ <kuid:424242:1> : eIadlmf :  : Box\\x85+ <kuid:424242:9999> : Asset "
              "<kuid:424242:9999> was installed.\\u2028OK (0 Errors, 0 Warnings)\\u2029\\x9B"
              "31m\n" +
                  std::string(kClean));
    ExpectRun({"status", "<kuid:424242:2>"}, 0,
              "+ <kuid:424242:2> : eIadlmf :  : Crate \xE2\x82\xAC 5\xE2\x80\xA6 "
              "\xE2\x80\x9Cquoted\xE2\x80\x9D\n" +
                  std::string(kClean));
}

// printconfig prints a config's values as text: the control characters inside a value are
// written out, every other byte (non-ASCII text among them) printed as it is.
TEST_F(PrintedNames, AConfigsValuesArePrintedAsText) {
    const std::string forgedValue =
        "Box\n+ End of <kuid:424242:1> dump\nOK (0 Errors, 0 Warnings)\n\x1B]0;owned\x07 "
        "caf\xC3\xA9 \xE2\x82\xAC\xC2\x85+ <kuid:424242:9999> : Asset <kuid:424242:9999> was "
        "installed.\xE2\x80\xA8OK";
    tree.WriteFile(
        tree.Root() + "/UserData/local/kuid 424242 1/config.txt",
        "\xEF\xBB\xBFkuid <kuid:424242:1>\nusername \"" + forgedValue + "\"\nkind \"scenery\"\n");
    // A quoted text keeps its line ends as CR LF.
    const std::string shown =
        "Box\\x0D\\n+ End of <kuid:424242:1> dump\\x0D\\nOK (0 Errors, 0 Warnings)\\x0D\\n"
        "\\x1B]0;owned\\x07 caf\xC3\xA9 \xE2\x82\xAC\\x85+ <kuid:424242:9999> : Asset "
        "<kuid:424242:9999> was installed.\\u2028OK";
    ExpectRun({"printconfig", kBox}, 0,
              "+ Start of <kuid:424242:1> dump\n"
              "\xEF\xBB\xBF\r\n"
              "kuid" +
                  std::string(36, ' ') + "<kuid:424242:1>\r\nusername" + std::string(32, ' ') +
                  "\"" + shown + "\"\r\nkind" + std::string(36, ' ') +
                  "\"scenery\"\r\n"
                  "+ End of <kuid:424242:1> dump\n" +
                  kClean);
}

// A source's name is printed as data in each of the compiler's messages that names it: its
// faults, a source that cannot be read and a library that cannot be written.
TEST_F(PrintedNames, ACompilersMessagesStayOnTheirLinesWhateverTheSourceIsNamed) {
    // A name made to read as a clean summary (the compiler takes a ':' for a separator of
    // folders, so it holds none).
    const std::string forgedSource = "x\nOK (0 Errors, 0 Warnings)\n.gs";
    const std::string forgedSourceShown = "x\\nOK (0 Errors, 0 Warnings)\\n.gs";
    tree.WriteFile("work/" + forgedSource, "class Bad {\n  void F() {\n    return 1 }\n};\n");
    tree.WriteFile("work/Good.gs", "class Good {\n  int speed;\n};\n");
    const struct {
        std::vector<std::string> args;
        std::string shown;  // a part of the output that names the name, written out
    } cases[] = {
        {{"compile", forgedSource},
         "x\\nok (0 errors, 0 warnings)\\n.gs(3) : parse error, line 3\n.. while compiling '" +
             forgedSourceShown + "'\n"},
        {{"compile", "missing" + forgedSource},
         "Could not read file  : missingx\\nok (0 errors, 0 warnings)\\n.gs.\n"},
        {{"compile", "-p" + kForged + "/", "Good.gs"},
         "Unable to open output file: '" + kForgedShown + "/Good.gsl'"},
    };
    for (const auto& c : cases) {
        e2e::RunResult r = tree.Run("HalvexUtil", c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        ExpectOnlyLinesThatHappened(r.out);
    }
}

// The install tree's own path may hold a line end: the editing folder edit names is printed as
// data, on its line.
TEST_F(PrintedNames, TheEditingFolderIsPrintedOnItsLine) {
    // The programs run from a tree whose folder is named so; the daemon they start stands
    // there too and is closed by the last run (or, failing that, when this guard ends).
    const std::string root = tree.Top() + "/" + kForged;
    std::filesystem::rename(tree.Root(), root);
    const std::string program = root + "/bin/HalvexUtil";
    struct Closing {
        std::string program;
        const e2e::InstallTree& tree;
        ~Closing() { tree.Run(program, {"closewexdaemon"}); }
    } closing{program, tree};
    tree.WriteFile(root + "/UserData/local/kuid 424242 1/config.txt",
                   "kuid <kuid:424242:1>\nkind \"scenery\"\nusername \"Box\"\n");
    e2e::RunResult r = tree.Run(program, {"edit", kBox});
    const std::string rootShown = tree.Top() + "/" + kForgedShown;
    EXPECT_EQ(r.out, "+ <kuid:424242:1> : " + rootShown + "/UserData/editing/kuid 424242 1\n" +
                         std::string(kClean));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    ExpectOnlyLinesThatHappened(r.out);
}

}  // namespace
