// The script commands end to end: "encrypt" and "compile" run by the staged program on sources
// in the folder the user runs it from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "script/bytecode/gsl_image.h"
#include "script/bytecode/verifier.h"
#include "script/compiler/gs_source_file.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;

// The summary line every command prints last when it met no error and no warning.
constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";

// The output of a command whose only error belongs to no asset: "<NULL>" stands where a KUID would
// go. For example, OneError("Invalid file path.") gives "- <NULL> : Invalid file path.\nOK (1
// Errors, 0 Warnings)\n".
std::string OneError(const std::string& line) {
    return "- <NULL> : " + line + "\nOK (1 Errors, 0 Warnings)\n";
}

class ScriptCommands : public testing::Test {
protected:
    // Checks standard error, standard output and exit code of one run together, each failure
    // tagged with the last argument. The expected code is passed through PosixExitCode first, so
    // -1 is compared as the run really reports it.
    void ExpectRun(const std::vector<std::string>& args, int exitCode, const std::string& out) {
        e2e::RunResult r = tree.Run("HalvexUtil", args);
        EXPECT_EQ(r.err, "") << args.back();
        EXPECT_EQ(r.out, out) << args.back();
        EXPECT_EQ(r.exitCode, PosixExitCode(exitCode)) << args.back();
    }
    e2e::InstallTree tree;
};

TEST_F(ScriptCommands, EncryptWritesTheScrambledSourceBesideIt) {
    const std::string source = "class Loco {\r\n  int speed;\r\n};\r\n";
    tree.WriteFile("work/scripts/Loco.gs", source);
    ExpectRun({"encrypt", "scripts/Loco.gs"}, 0, kClean);
    const std::string gse = tree.WorkDir() + "/scripts/Loco.gse";
    ASSERT_TRUE(fs::exists(gse));
    // It reads back as the source's text with LF line ends, nothing more.
    GSCompiler::GSSourceFile back;
    // Reading the .gse back through the compiler's own source reader shows that the compiler can
    // load what "encrypt" wrote.
    ASSERT_TRUE(back.Load("", gse));
    EXPECT_EQ(std::string(back.GetData(), back.GetTextLength()),
              "class Loco {\n  int speed;\n};\n");
    EXPECT_EQ(tree.ReadFile("work/scripts/Loco.gs"), source);  // the source is left as it was
}

TEST_F(ScriptCommands, EncryptRefusesWhatIsNoReadableSource) {
    tree.WriteFile("work/notes.txt", "class A { };");
    tree.WriteFile("work/Bin.gse", "not a source");
    // A text file, a file that does not exist, a .gse that holds no source, and a folder name:
    // each is refused with the same single error.
    for (const char* path : {"notes.txt", "missing.gs", "Bin.gse", "scripts"}) {
        ExpectRun({"encrypt", path}, -1, OneError("Invalid file path."));
    }
    // With no path at all the same error comes back.
    ExpectRun({"encrypt"}, -1, OneError("Invalid file path."));
    // A refused source leaves no .gse behind.
    EXPECT_FALSE(fs::exists(tree.WorkDir() + "/notes.gse"));
    EXPECT_FALSE(fs::exists(tree.WorkDir() + "/missing.gse"));
}

TEST_F(ScriptCommands, EncryptThatCannotWriteSaysSoAndKeepsWhatWasThere) {
    tree.WriteFile("work/A.gs", "class A { };");
    fs::create_directories(tree.WorkDir() + "/A.gse");  // a folder stands where the file goes
    ExpectRun({"encrypt", "A.gs"}, -1, OneError("Failed to write output file."));
    EXPECT_TRUE(fs::is_directory(tree.WorkDir() + "/A.gse"));
    // A write that failed may leave no "temp-" file in the folder either.
    for (const auto& entry : fs::directory_iterator(tree.WorkDir()))
        EXPECT_EQ(entry.path().filename().string().find("temp-"), std::string::npos);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

class CompileCommand : public testing::Test {
protected:
    e2e::RunResult Run(const std::vector<std::string>& args) {
        return tree.Run("HalvexUtil", args);
    }
    // A file counts as a library only when it both reads as a library image and passes the
    // verifier. A file that is missing or fails either step gives false, and the error values are
    // dropped.
    bool IsLibrary(const std::string& relative) {
        const std::string bytes = tree.ReadFile(relative);
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        GSBytecode::GslImage parsed;
        GSBytecode::GslReadError error;
        GSBytecode::VerifyError fault;
        return GSBytecode::ReadLibraryImage(image, parsed, error) &&
               GSBytecode::VerifyImage(parsed, fault);
    }
    e2e::InstallTree tree;
};

// A small source that compiles with no message, shared by the compile tests.
constexpr const char* kGood =
    "class Loco {\n  int speed;\n  void Go() { speed = speed + 1; }\n};\n";

TEST_F(CompileCommand, WritesTheLibraryBesideTheSource) {
    tree.WriteFile("work/scripts/Loco.gs", kGood);
    e2e::RunResult r = Run({"compile", "scripts/Loco.gs"});
    EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(0));
    EXPECT_TRUE(IsLibrary("work/scripts/Loco.gsl"));
}

TEST_F(CompileCommand, AFaultySourcePrintsItsMessagesAndWritesNothing) {
    tree.WriteFile("work/Bad.gs", "class Bad {\n  void F() {\n    return 1 }\n};\n");
    e2e::RunResult r = Run({"compile", "Bad.gs"});
    // The compiler's line names the source in lower case with its line number, while the ".. while
    // compiling" line keeps the name as given.
    EXPECT_EQ(r.out,
              "bad.gs(3) : parse error, line 3\n"
              ".. while compiling 'Bad.gs'\n"
              "- <NULL> : The compile failed with 1 error.\n"
              "OK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(-1));
    EXPECT_FALSE(fs::exists(tree.WorkDir() + "/Bad.gsl"));
}

TEST_F(CompileCommand, WithoutASourceItSaysWhatItTakes) {
    e2e::RunResult bare = Run({"compile"});
    EXPECT_EQ(bare.out, "- <NULL> : Invalid file path.\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(bare.exitCode, e2e::PosixExitCode(-1));
    // "-s" with no source prints the usage text, and that still counts as one error.
    e2e::RunResult usage = Run({"compile", "-s"});
    EXPECT_EQ(usage.out.rfind("ORVEL VuruDadeda Compiler V1.02\n\nHalvexUtil returns number of "
                              "compile errors\nHalvexUtil <option> <option>..\n",
                              0),
              0u)
        << usage.out;
    EXPECT_NE(usage.out.find("<-ipathname> additional include path\n"), std::string::npos);
    EXPECT_TRUE(usage.out.ends_with("OK (1 Errors, 0 Warnings)\n")) << usage.out;
    EXPECT_EQ(usage.exitCode, e2e::PosixExitCode(-1));
}

TEST_F(CompileCommand, TheManualComesWithDashD) {
    tree.WriteFile("work/Loco.gs", kGood);
    e2e::RunResult r = Run({"compile", "-d", "Loco.gs"});
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(0));
    // "-d" prints the manual and exits 0. The size bound catches a manual cut short.
    EXPECT_EQ(r.out.rfind("VuruDadeda Language and Compiler Manual\n", 0), 0u);
    EXPECT_GT(r.out.size(), 25000u);
    EXPECT_FALSE(fs::exists(tree.WorkDir() + "/Loco.gsl"));  // nothing was compiled
}

TEST_F(CompileCommand, DashPChoosesTheFolderAndDashBKeepsTheMessages) {
    tree.WriteFile("work/Loco.gs", kGood);
    fs::create_directories(tree.WorkDir() + "/out");
    // Only the folder part of "-p" is used, so "out/ignored.gsl" puts the library at out/Loco.gsl,
    // named after its source, and none is written beside the source.
    e2e::RunResult r = Run({"compile", "-pout/ignored.gsl", "-oother.gsl", "Loco.gs"});
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(0));
    EXPECT_TRUE(IsLibrary("work/out/Loco.gsl"));
    EXPECT_FALSE(fs::exists(tree.WorkDir() + "/Loco.gsl"));

    tree.WriteFile("work/build.log", "before\n");
    tree.WriteFile("work/Bad.gs", "class Bad {");
    // "-s" keeps the compiler's messages off the output and "-b" appends them to build.log after
    // its old text. The summary line still goes to the output.
    e2e::RunResult bad = Run({"compile", "-s", "-bbuild.log", "Bad.gs"});
    EXPECT_EQ(bad.out, "- <NULL> : The compile failed with 1 error.\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(tree.ReadFile("work/build.log"),
              "before\nbad.gs(1) : parse error, line 1\n.. while compiling 'Bad.gs'\n");
}

// A library that cannot be written is named with the system's reason, by the compiler and in
// the summary, which claims no compile error: the source compiled.
TEST_F(CompileCommand, AnOutputFolderThatCannotBeWrittenIsReported) {
    tree.WriteFile("work/Loco.gs", kGood);
    // "-pmissing/" names a folder that does not exist, so the output file cannot be opened.
    e2e::RunResult r = Run({"compile", "-pmissing/", "Loco.gs"});
    const std::string message =
        "Unable to open output file: 'missing/Loco.gsl': No such file or directory.";
    // The message appears twice: first as the compiler's own line followed by a blank line, then
    // as the summary's one error.
    EXPECT_EQ(r.out, message + "\n\n- <NULL> : " + message + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(-1));
}

// The output folder on a file system that takes no more (made for this run alone).
TEST_F(CompileCommand, AFullDiskIsNamedWithItsReason) {
    tree.WriteFile("work/Loco.gs", kGood);
    const std::string full = tree.WorkDir() + "/full";
    fs::create_directory(full);
    // The full-disk helper is given the folder to fill and the command line to run in it. An exit
    // code of 77 means it could not set the file system up, and the test is skipped with its
    // reason.
    e2e::RunResult r = tree.Run(
        HALVEX_E2E_FULL_DISK, {full, tree.Program("HalvexUtil"), "compile", "-pfull/", "Loco.gs"});
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    const std::string message =
        "Unable to write output file: 'full/Loco.gsl': No space left on device.";
    EXPECT_EQ(r.out, message + "\n\n- <NULL> : " + message + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(-1));
    // The failed write leaves nothing in the full folder, not even part of a library.
    EXPECT_TRUE(fs::is_empty(full));
}

}  // namespace
