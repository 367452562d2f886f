// "createcdp" end to end: its checks and messages, and where a relative output file lands (the
// program's own folder, where the program works), run by the staged HalvexUtil against the
// staged daemon in a fresh install tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;

class CreateCdp : public testing::Test {
protected:
    void ExpectRun(const std::vector<std::string>& args, int exitCode, const std::string& out) {
        e2e::RunResult r = tree.Run("HalvexUtil", args);
        EXPECT_EQ(r.out, out) << args.back();
        EXPECT_EQ(r.err, "") << args.back();
        EXPECT_EQ(r.exitCode, PosixExitCode(exitCode)) << args.back();
    }

    static constexpr const char* kBox = "<kuid:12:1>";
    // An installed asset to pack.
    void InstallBox() {
        tree.WriteFile("work/src/box/config.txt",
                       "kuid <kuid:12:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
        tree.WriteFile("work/src/box/box.im", std::string(2000, 'm'));
        ExpectRun({"installfrompath", tree.WorkDir() + "/src"}, 0, "OK (0 Errors, 0 Warnings)\n");
    }
    e2e::InstallTree tree;
};

TEST_F(CreateCdp, RefusesBadArgumentsAndAssetsThatAreNotInstalled) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"createcdp"}, "<NULL> : Missing output path parameter."},
        {{"createcdp", "out.txt", "<kuid:12:1>"},
         "<NULL> : The output filename must have a .cdp extension."},
        {{"createcdp", "out.cdp", "<kuid:12:1>", "twelve"},
         "<NULL> : Invalid AssetID. \"twelve\" is not an asset identifier."},
        {{"CreateCDP", "out.cdp", "<kuid:77:1>"}, "<kuid:77:1> : Asset is not local."},
        {{"createcdp", "out.cdp"},
         "<NULL> : No asset identifier was given: name the assets to pack after the output "
         "file."},
    };
    for (const Case& c : cases)
        ExpectRun(c.args, -1, "- " + c.message + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_FALSE(fs::exists(tree.Bin() + "/out.cdp"));
}

// Files an install of the archive would skip are packed and said: the first five by name, the
// rest in one line with their count, as the install itself tells of them.
TEST_F(CreateCdp, FilesAnInstallWouldSkipAreNamedFiveAndTheRestCounted) {
    InstallBox();
    for (int i = 0; i < 995; ++i)
        tree.WriteFile(tree.Root() + "/UserData/local/kuid 12 1/s" + std::to_string(i) + ".bin",
                       "x");
    std::string named;
    for (const char* name : {"s0.bin", "s1.bin", "s10.bin", "s100.bin", "s101.bin"})
        named += std::string("! <kuid:12:1> : Packed the file '") + name +
                 "', which installing the archive skips: files of its type are not installed.\n";
    const std::string output = tree.WorkDir() + "/box.cdp";
    ExpectRun({"createcdp", output, kBox}, 0,
              named +
                  "! <kuid:12:1> : 990 more entries of its files were packed, which installing "
                  "the archive skips; only the first 5 are named.\n"
                  "OK (0 Errors, 6 Warnings)\n");
    // The archive holds them all; the install names as many and counts the rest alike.
    ExpectRun({"delete", kBox}, 0, "OK (0 Errors, 0 Warnings)\n");
    e2e::RunResult r = tree.Run("HalvexUtil", {"installcdp", output});
    EXPECT_NE(r.out.find("! <kuid:12:1> : 990 more entries of its files were skipped; only the "
                         "first 5 are named.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(CreateCdp, ARelativeOutputLandsInTheProgramsFolder) {
    InstallBox();
    ExpectRun({"createcdp", "Box.cdp", kBox}, 0, "OK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(tree.ReadFile(tree.Bin() + "/Box.cdp").substr(0, 4), "ACS$");
}

// A slip that names no asset must not cost the archive already there.
TEST_F(CreateCdp, NoAssetNamedKeepsTheArchiveThere) {
    InstallBox();
    const std::string output = tree.WorkDir() + "/box.cdp";
    ExpectRun({"createcdp", output, kBox}, 0, "OK (0 Errors, 0 Warnings)\n");
    const std::string before = tree.ReadFile(output);
    ExpectRun({"createcdp", output}, -1,
              "- <NULL> : No asset identifier was given: name the assets to pack after the "
              "output file.\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(tree.ReadFile(output), before);
}

TEST_F(CreateCdp, AFailedWriteNamesTheFileAndTheSystemsReason) {
    // A folder that is a file: the write fails as on a full disk, in the system's own words.
    tree.WriteFile("work/plain.txt", "a file");
    const std::string output = tree.WorkDir() + "/plain.txt/out.cdp";
    const std::string message = "Unable to write archive file " + output + ": Not a directory";
    InstallBox();
    e2e::RunResult r = tree.Run("HalvexUtil", {"createcdp", output, kBox});
    EXPECT_EQ(r.out, "- <NULL> : " + message + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

// A path holding a line end is named on its one line, on standard error as in the summary.
TEST_F(CreateCdp, AFailedWriteNamesAPathWithALineEndOnItsLine) {
    InstallBox();
    const std::string folder = tree.WorkDir() + "/no\nsuch";
    const std::string message =
        "Unable to write archive file " + tree.WorkDir() + "/no\\nsuch/out.cdp: ";
    e2e::RunResult r = tree.Run("HalvexUtil", {"createcdp", folder + "/out.cdp", kBox});
    EXPECT_TRUE(r.out.starts_with("- <NULL> : " + message)) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nOK (1 Errors, 0 Warnings)\n")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_TRUE(r.err.starts_with(message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

// An asset whose config nests 999 containers is installed, but in an archive it would lie two
// levels deeper than a soup may nest: the archive write says so, naming where, and writes
// nothing.
TEST_F(CreateCdp, AConfigNestedTooDeepForAnArchiveSaysWhy) {
    std::string config = "kuid <kuid:12:9>\nkind \"scenery\"\nusername \"Deep\"\n";
    for (int i = 0; i < 999; ++i)
        config += "a {\n";
    config += "leaf 1\n";
    for (int i = 0; i < 999; ++i)
        config += "}\n";
    tree.WriteFile("work/src/deep/config.txt", config);
    ExpectRun({"installfrompath", tree.WorkDir() + "/src"}, 0, "OK (0 Errors, 0 Warnings)\n");
    const std::string output = tree.WorkDir() + "/deep.cdp";
    const std::string message = "Unable to write archive file " + output +
                                ": containers nested deeper than 1000 levels in "
                                "\"assets/<kuid:12:9>\"";
    e2e::RunResult r = tree.Run("HalvexUtil", {"createcdp", output, "<kuid:12:9>"});
    EXPECT_EQ(r.out, "- <NULL> : " + message + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_FALSE(fs::exists(output));
}

// An installed asset packed onto a file system that takes no more (made for this run alone): the
// file and the system's reason are named and counted as an error.
TEST_F(CreateCdp, AFullFileSystemIsNamedWithItsReason) {
    InstallBox();
    const std::string full = tree.WorkDir() + "/full";
    fs::create_directory(full);
    const std::string output = full + "/box.cdp";
    const std::string message =
        "Unable to write archive file " + output + ": No space left on device";
    e2e::RunResult r = tree.Run(HALVEX_E2E_FULL_DISK,
                                {full, tree.Program("HalvexUtil"), "createcdp", output, kBox});
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.out, "- <NULL> : " + message + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    // The full file system went with the run; the folder under it was never written.
    EXPECT_TRUE(fs::is_empty(full));
}

}  // namespace
