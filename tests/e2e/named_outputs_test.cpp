// Files written under the names given, end to end: a name is looked up ignoring letter case to
// read it, as on the platform the files come from, but every file a command writes is the one
// named, as written. A file beside it whose name differs only in case is never replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;

constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";
constexpr const char* kNeighbour = "the neighbour's own bytes\r\n";

class NamedOutputs : public testing::Test {
protected:
    e2e::InstallTree tree;
};

TEST_F(NamedOutputs, AWriterNeverReplacesAFileWhoseNameDiffersInCase) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424242:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    e2e::RunResult installed = tree.Run("HalvexUtil", {"installfrompath", "src"});
    ASSERT_EQ(installed.out, kClean);
    tree.WriteFile("work/Loco.gs", "class Loco {\n  int speed;\n};\n");

    const std::string work = tree.WorkDir();
    const std::string bin = tree.Bin();
    struct Case {
        std::vector<std::string> args;
        std::string written;    // the file the command names
        std::string neighbour;  // a file beside it, its name in another case
    };
    const Case cases[] = {
        {{"createcdp", work + "/mypack.CDP", "<kuid:424242:1>"},
         work + "/mypack.CDP",
         work + "/MyPack.cdp"},
        // A relative archive lands in the program's folder.
        {{"createcdp", "out.CDP", "<kuid:424242:1>"}, bin + "/out.CDP", bin + "/out.cdp"},
        {{"compile", "Loco.gs"}, work + "/Loco.gsl", work + "/loco.gsl"},
        {{"compile", "-pLib/", "Loco.gs"}, work + "/Lib/Loco.gsl", work + "/Lib/LOCO.GSL"},
        {{"encrypt", "Loco.gs"}, work + "/Loco.gse", work + "/loco.GSE"},
        {{"listbuilds", work + "/Builds.txt"}, work + "/Builds.txt", work + "/builds.txt"},
        {{"backupkeywords"}, bin + "/KeywordsBackup.dat", bin + "/keywordsbackup.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.written);
        tree.WriteFile(c.neighbour, kNeighbour);
        e2e::RunResult r = tree.Run("HalvexUtil", c.args);
        EXPECT_EQ(r.out, kClean);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, PosixExitCode(0));
        // The neighbour is as it was, to the byte; the file named stands beside it.
        EXPECT_EQ(tree.ReadFile(c.neighbour), kNeighbour);
        EXPECT_TRUE(fs::is_regular_file(c.written));
        if (fs::is_regular_file(c.written)) {
            EXPECT_NE(tree.ReadFile(c.written), kNeighbour);
        }
        // Written again, the file named is replaced and the neighbour still kept.
        r = tree.Run("HalvexUtil", c.args);
        EXPECT_EQ(r.exitCode, PosixExitCode(0)) << r.out;
        EXPECT_EQ(tree.ReadFile(c.neighbour), kNeighbour);
        fs::remove(c.written);
        fs::remove(c.neighbour);
    }
}

// Reading still ignores letter case: a source, an archive and a batch file are found under any
// spelling of their names.
TEST_F(NamedOutputs, ReadingFindsANameInAnyCase) {
    tree.WriteFile("work/Scripts/Loco.gs", "class Loco {\n  int speed;\n};\n");
    e2e::RunResult r = tree.Run("HalvexUtil", {"compile", "scripts/LOCO.gs"});
    EXPECT_EQ(r.out, kClean);
    EXPECT_EQ(r.exitCode, PosixExitCode(0));
    // The library is named after the source as it was typed, in the folder found.
    EXPECT_TRUE(fs::is_regular_file(tree.WorkDir() + "/Scripts/LOCO.gsl"));

    tree.WriteFile("work/Cmds.txt", "version\n");
    r = tree.Run("HalvexUtil", {"@cmds.TXT"});
    EXPECT_EQ(r.out, std::string("Build 49922\n") + kClean + "\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(0));
}

}  // namespace
