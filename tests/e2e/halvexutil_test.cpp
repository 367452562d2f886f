// HalvexUtil end to end: the staged program against the staged daemon in a fresh install tree,
// compared by what it prints on standard output and standard error and by its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>

#include "cli/help_text.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;
using namespace std::chrono_literals;

constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string OneError(const std::string& line) {
    return "- " + line + "\nOK (1 Errors, 0 Warnings)\n";
}

class HalvexUtil : public testing::Test {
protected:
    e2e::RunResult Run(const std::vector<std::string>& args, const e2e::RunOptions& o = {}) {
        return tree.Run("HalvexUtil", args, o);
    }
    // The run succeeded as far as the process goes: nothing on standard error, no signal.
    static void ExpectQuiet(const e2e::RunResult& r) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.signal, 0);
    }
    // Runs the command line and expects exactly this output and exit code.
    void ExpectRun(const std::vector<std::string>& args, int exitCode, const std::string& out) {
        e2e::RunResult r = Run(args);
        ExpectQuiet(r);
        EXPECT_EQ(r.out, out) << args[0];
        EXPECT_EQ(r.exitCode, PosixExitCode(exitCode)) << args[0];
    }
    e2e::InstallTree tree;
};

TEST_F(HalvexUtil, WithoutACommandOrWithHelpItPrintsTheHelpText) {
    const std::string help = std::string(GetHelpText()) + "\n";
    e2e::RunResult none = Run({});
    EXPECT_EQ(none.out, help);
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(none.exitCode, PosixExitCode(-1));
    for (const char* word : {"help", "HELP", "Help"}) {
        e2e::RunResult r = Run({word});
        EXPECT_EQ(r.out, help) << word;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_EQ(r.exitCode, 0) << word;
    }
    // A word after it is named, as every command names what it does not read; the program's
    // own options and empty words are none.
    struct Case {
        std::vector<std::string> args;
        std::string warning;
    };
    const Case cases[] = {
        {{"help", "anything"}, "\"anything\""},
        {{"Help", "-kivlog", "two words", "", "norender", "x"}, "\"two words\", \"x\""},
        {{"help", "-KIVLOG", "", "-nostartwexdaemon"}, ""},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = Run(c.args);
        EXPECT_EQ(r.out, c.warning.empty() ? help
                                           : help +
                                                 "! <NULL> : The command help reads no "
                                                 "arguments; ignored: " +
                                                 c.warning + ".\n")
            << c.args.back();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
    }
    // Neither needs the daemon, nor starts one.
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData"));
}

TEST_F(HalvexUtil, AMissingValidatorFolderDoesNotStopTheProgram) {
    fs::remove_all(tree.Bin() + "/DUVData");
    ExpectRun({"version"}, 0, std::string("Build 49922\n") + kClean);
}

TEST_F(HalvexUtil, PersonalDetailsAreWrittenBackWhenTheirTextChanges) {
    const std::string details = tree.Bin() + "/DUVData/personalDetails.txt";
    ExpectRun({"version"}, 0, std::string("Build 49922\n") + kClean);
    // The text form: a byte-order mark, then each value at column 40 (an empty text is not
    // written).
    auto file = [](const std::string& author, int inputBox) {
        auto line = [](std::string key, const std::string& value) {
            key.resize(40, ' ');
            return key + value + "\r\n";
        };
        return "\xEF\xBB\xBF\r\n" + line("author", author) + line("organisation", "") +
               line("email", "") + line("website", "") + line("license", "") +
               line("isinputboxon", std::to_string(inputBox));
    };
    // A fresh tree: every detail empty, the input box on, in the file's own order.
    EXPECT_EQ(tree.ReadFile(details), file("", 1));
    // A run that changes nothing leaves the file as it is: not even written again.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(details, old);
    ExpectRun({"version"}, 0, std::string("Build 49922\n") + kClean);
    EXPECT_EQ(fs::last_write_time(details), old);
    // A file naming only the author keeps it and turns the input box off.
    tree.WriteFile(details, "author \"x\"\n");
    ExpectRun({"version"}, 0, std::string("Build 49922\n") + kClean);
    EXPECT_EQ(tree.ReadFile(details), file("\"x\"", 0));
}

// A daemon program that cannot be run is named with the system's reason at its first launch,
// before the start-up's failure: no hello is waited out, and no launch made again.
TEST_F(HalvexUtil, ADaemonProgramThatCannotBeRunIsNamedAtOnce) {
    const std::string daemon = tree.Program("wexdaemon");
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [&] { fs::remove(daemon); }, "No such file or directory"},
        {"not executable",
         [&] {
             tree.WriteFile(daemon, "#!/bin/sh\n");
             fs::permissions(daemon, fs::perms::owner_read | fs::perms::owner_write);
         },
         "Permission denied"},
    };
    // The waits between hellos outlast the run's limit: a run that waited one out fails.
    const e2e::RunOptions longWaits =
        e2e::RunOptions().Env("HALVEX_TEST_LINK_RETRY_MS=60000").Within(30s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string line = "cannot launch " + daemon + ": " + c.reason;
        e2e::RunResult r = Run({"version"}, longWaits);
        EXPECT_EQ(r.err,
                  "- The asset-database daemon could not start: " + line + "\n- Init failed\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
        // With the engine log on standard output the launch says it once.
        r = Run({"-kivlog", "version"}, longWaits);
        EXPECT_EQ(r.err,
                  "- The asset-database daemon could not start: " + line + "\n- Init failed\n");
        EXPECT_EQ(Count(r.out, "cannot launch"), 1u) << r.out;
        EXPECT_NE(r.out.find("StartDaemon> " + line + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("unable to connect"), std::string::npos) << r.out;
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    }
}

TEST_F(HalvexUtil, ACleanRunLoadsEveryPieceOfTheProgramsOwnData) {
    // The engine log of a plain command names nothing of the program's own that failed to
    // load (the validator's dummy materials, its templates, the interface text).
    e2e::RunResult r = Run({"version", "-kivlog"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* fault : {"Unable to load", "failed", "not found"})
        EXPECT_EQ(r.out.find(fault), std::string::npos) << fault << " in:\n" << r.out;
}

TEST_F(HalvexUtil, TheProgramsOwnWords) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        // The first run starts the daemon.
        {{"version"}, 0, "Build 49922\n"},
        // Own options stand anywhere and are no arguments of the command.
        {{"VERSION", "norender", "-nowexclient", "-nostartwexdaemon"}, 0, "Build 49922\n"},
        {{"installedversion"}, 360, ""},
        {{"installedversionhi"}, 1, ""},
        {{"installedversionlo"}, 104, ""},
        {{"installedbuildnumber"}, 49922, ""},
        {{"installedbuildnumberhi"}, 195, ""},
        {{"installedbuildnumberlo"}, 2, ""},
        {{"echo", "Mixed Case", "words"}, 0, "Mixed Case words \n"},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = Run(c.args);
        ExpectQuiet(r);
        EXPECT_EQ(r.out, c.out + kClean) << c.args[0];
        EXPECT_EQ(r.exitCode, PosixExitCode(c.exitCode)) << c.args[0];
    }
    EXPECT_EQ(tree.RunningProcessesOf("wexdaemon").size(), 1u);
}

TEST_F(HalvexUtil, AWordThatMatchesNothingIsAnError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"versions"}, {"registeraccount", "ann"}, {"norender"}}) {
        e2e::RunResult r = Run(args);
        ExpectQuiet(r);
        EXPECT_EQ(r.out,
                  OneError("<NULL> : Invalid argument, please check the help for the list of "
                           "valid argument\n"))
            << args[0];
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    }
}

TEST_F(HalvexUtil, TheEngineLogGoesToStandardOutputOnlyWhenAskedFor) {
    // A bad value of the test's retry setting is logged at start-up: a line that shows where
    // the engine log goes.
    e2e::RunOptions odd = e2e::RunOptions().Env("HALVEX_TEST_LINK_RETRY_MS=soon");
    e2e::RunResult quiet = Run({"version"}, odd);
    ExpectQuiet(quiet);
    EXPECT_EQ(quiet.out, std::string("Build 49922\n") + kClean);
    e2e::RunResult logged = Run({"version", "-KivLog"}, odd);
    ExpectQuiet(logged);
    EXPECT_NE(logged.out.find("InitEngine> ignoring HALVEX_TEST_LINK_RETRY_MS='soon'\n"),
              std::string::npos)
        << logged.out;
    EXPECT_NE(logged.out.find(std::string("Build 49922\n") + kClean), std::string::npos);
}

TEST_F(HalvexUtil, MissingArgumentsAreReported) {
    struct Case {
        const char* word;
        const char* message;
    };
    const Case cases[] = {
        {"installcdp", "Missing input filepath parameter."},
        {"edit", "Missing AssetID parameter."},
        {"compresstexture", "Missing AssetID parameter."},
        {"printconfig", "Missing AssetID parameter."},
        {"listbuilds", "Missing path parameter."},
        {"commit", "Missing AssetID parameter."},
        {"revert", "Missing AssetID parameter."},
        {"delete", "Missing AssetID parameter."},
        {"compile", "Invalid file path."},
        {"installfromvdx", "Missing AssetID parameter."},
        {"vdxparse", "Missing CDP filepath."},
        {"vdxparsefolder", "No folder path set"},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = Run({c.word});
        ExpectQuiet(r);
        EXPECT_EQ(r.out, OneError(std::string("<NULL> : ") + c.message)) << c.word;
        EXPECT_EQ(r.exitCode, PosixExitCode(-1)) << c.word;
    }
    e2e::RunResult r = Run({"repairdatabase", "everything"});
    EXPECT_EQ(r.out, OneError("<NULL> : Unknown parameter."));
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

TEST_F(HalvexUtil, ABatchFileRunsEveryLineAndFailsWhenOneFails) {
    // Taken from the folder the user runs the program in; blanks and quotes as the tokenizer
    // has them.
    tree.WriteFile("work/My Commands.txt",
                   "version\r\n"
                   "\r\n"
                   "\"echo\" \"two  blanks\" Case\r\n"
                   "versions\r\n"
                   "echo  x\r\n"
                   "edit\r\n"
                   "installedversion\r\n");
    e2e::RunResult r = Run({"@My Commands.txt"});
    ExpectQuiet(r);
    EXPECT_EQ(r.out,
              std::string("Build 49922\n") + kClean + "\n" +  //
                  "two  blanks Case \n" + kClean + "\n" +
                  OneError("<NULL> : Invalid argument, please check the help for the list of "
                           "valid argument\n") +
                  "\n" +                     //
                  " x \n" + kClean + "\n" +  // two blanks pass an empty argument
                  OneError("<NULL> : Missing AssetID parameter.") + "\n" +  //
                  kClean + "\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));

    tree.WriteFile("work/good.txt", "version\n\"echo\" \"a\"\n");
    r = Run({"@good.txt"});
    ExpectQuiet(r);
    EXPECT_EQ(r.exitCode, 0);
}

// Words after the batch file's name are named once the batch has run, its exit code as it was.
TEST_F(HalvexUtil, ABatchFileNamesTheWordsAfterItsName) {
    tree.WriteFile("work/cmds.txt", "version\n");
    const std::string ran = std::string("Build 49922\n") + kClean + "\n";
    ExpectRun({"@cmds.txt", "-kivlog", "", "norender"}, 0, ran);
    ExpectRun({"@cmds.txt", "extra", "-kivlog", "More Words"}, 0,
              ran +
                  "! <NULL> : The command @cmds.txt reads no arguments; ignored: \"extra\", "
                  "\"More Words\".\n");
    tree.WriteFile("work/bad.txt", "versions\n");
    e2e::RunResult r = Run({"@bad.txt", "extra"});
    ExpectQuiet(r);
    EXPECT_TRUE(
        r.out.ends_with("\n! <NULL> : The command @bad.txt reads no arguments; ignored: "
                        "\"extra\".\n"))
        << r.out;
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

TEST_F(HalvexUtil, AMissingBatchFileIsNamedAsTyped) {
    e2e::RunResult r = Run({"@Missing File.txt"});
    EXPECT_EQ(r.err,
              "The file \"Missing File.txt\" does not exist, please specify a valid filename\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

// An installed asset the daemon adopts when it starts: its folder in the data root's "local".
class WithAnAsset : public HalvexUtil {
protected:
    void SetUp() override { WriteConfig(Installed(), "Box"); }
    std::string Installed() const { return tree.Root() + "/UserData/local/kuid 12 34"; }
    std::string Editing() const { return tree.Root() + "/UserData/editing/kuid 12 34"; }
    void WriteConfig(const std::string& folder, const std::string& name) const {
        tree.WriteFile(folder + "/config.txt",
                       "kuid <kuid:12:34>\r\nusername \"" + name + "\"\r\nkind \"scenery\"\r\n");
    }
    // The whole output of printconfig for the asset under that name.
    static std::string Dump(const std::string& name) {
        std::string padding(36, ' ');
        return "+ Start of <kuid:12:34> dump\n"
               "\xEF\xBB\xBF\r\n"
               "kuid" +
               padding +
               "<kuid:12:34>\r\n"
               "username" +
               padding.substr(4) + "\"" + name +
               "\"\r\n"
               "kind" +
               padding +
               "\"scenery\"\r\n"
               "+ End of <kuid:12:34> dump\n" +
               kClean;
    }
};

TEST_F(WithAnAsset, IsEditedCommittedRevertedAndDeleted) {
    ExpectRun({"printconfig", "<KUID:12:34>"}, 0, Dump("Box"));
    ExpectRun({"edit", "<kuid:12:34>"}, 0, "+ <kuid:12:34> : " + Editing() + "\n" + kClean);

    // The user edits the copy after the command has ended; commit installs it.
    EXPECT_TRUE(fs::exists(Editing()));
    WriteConfig(Editing(), "Crate");
    ExpectRun({"commit", "<kuid:12:34>"}, 0, kClean);
    EXPECT_FALSE(fs::exists(Editing()));
    ExpectRun({"printconfig", "<kuid:12:34>"}, 0, Dump("Crate"));

    // An edit outlives a daemon restart; revert throws it away.
    ExpectRun({"edit", "<kuid:12:34>"}, 0, "+ <kuid:12:34> : " + Editing() + "\n" + kClean);
    WriteConfig(Editing(), "Junk");
    ExpectRun({"closewexdaemon"}, 0, kClean);
    ExpectRun({"revert", "<kuid:12:34>"}, 0, kClean);
    EXPECT_FALSE(fs::exists(Editing()));
    ExpectRun({"printconfig", "<kuid:12:34>"}, 0, Dump("Crate"));

    ExpectRun({"delete", "<kuid:12:34>"}, 0, kClean);
    EXPECT_FALSE(fs::exists(Installed()));
    ExpectRun({"printconfig", "<kuid:12:34>"}, -1, OneError("<kuid:12:34> : Asset is not local."));
    // Nothing to open, so nothing to commit or revert.
    ExpectRun({"commit", "<kuid:12:34>"}, -1, OneError("<kuid:12:34> : Unknown AssetID."));
    ExpectRun({"revert", "<kuid:12:34>"}, -1, OneError("<kuid:12:34> : Unknown AssetID."));
    e2e::RunResult r = Run({"delete", "<kuid:12:34>"});
    ExpectQuiet(r);
    EXPECT_TRUE(r.out.starts_with("- <kuid:12:34> : unable to delete")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nOK (1 Errors, 0 Warnings)\n")) << r.out;
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

TEST_F(WithAnAsset, BadArgumentsAreReported) {
    ExpectRun({"edit", "Foo"}, -1, OneError("<NULL> : \"Foo\" is not an asset identifier."));
    ExpectRun({"edit", "<kuid:99:1>"}, -1, OneError("<kuid:99:1> : Unknown AssetID."));
    ExpectRun({"commit", "kuid"}, -1, OneError("<NULL> : \"kuid\" is not an asset identifier."));
    ExpectRun({"printconfig", "<kuid2:12:34:1>"}, -1,
              OneError("<kuid2:12:34:1> : Asset is not local."));
    ExpectRun({"listbuilds", tree.WorkDir() + "/no such folder/builds.txt"}, -1,
              OneError("<NULL> : Failed to open output file."));
    // A missing archive is no archive: said, with the path it was looked for at, and the
    // command fails.
    e2e::RunResult r = Run({"installcdp", "Missing.cdp"});
    ExpectQuiet(r);
    EXPECT_EQ(r.out, OneError("<NULL> : The archive " + tree.WorkDir() +
                              "/Missing.cdp could not be read: there is no such file."));
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    // The asset is untouched by all of it.
    ExpectRun({"printconfig", "<kuid:12:34>"}, 0, Dump("Box"));
}

// A config the daemon cannot read is said to be so, with the reason, where the asset is there:
// not taken for an asset that is not local.
TEST_F(WithAnAsset, PrintConfigOfAConfigThatIsNoRegularFileSaysSo) {
    ExpectRun({"printconfig", "<kuid:12:34>"}, 0, Dump("Box"));
    const std::string config = Installed() + "/config.txt";
    ASSERT_TRUE(fs::remove(config));
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    ExpectRun(
        {"printconfig", "<kuid:12:34>"}, -1,
        OneError("<kuid:12:34> : unreadable config " + config + ": it is not a regular file"));
    ASSERT_TRUE(fs::remove(config));
    ExpectRun({"printconfig", "<kuid:12:34>"}, -1,
              OneError("<kuid:12:34> : no config.txt or config.chump in " + Installed()));
}

// A batch line whose text would not reach its command whole is named on standard error and not
// run; the batch goes on and fails. A carriage return before the line feed ends a line.
TEST_F(WithAnAsset, ABatchLineWithAnOpenQuoteACarriageReturnOrAZeroByteIsNotRun) {
    using namespace std::string_literals;
    tree.WriteFile("work/cmds.txt",
                   "delete \"<kuid:12:34>\" \"<kuid:12:35>\n"
                   "echo two\recho three\n"
                   "echo four\0echo five\n"
                   "echo six\r\n"s);
    e2e::RunResult r = Run({"@cmds.txt"});
    EXPECT_EQ(r.out, "six \n" + std::string(kClean) + "\n");
    auto line = [](int n, const std::string& what) {
        return "- Line " + std::to_string(n) + " of \"cmds.txt\" holds " + what +
               "; it was not run.\n";
    };
    EXPECT_EQ(r.err, line(1, "a quote that is never closed") +
                         line(2, "a carriage return that ends no line") + line(3, "a zero byte"));
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_TRUE(fs::exists(Installed() + "/config.txt"));
    ExpectRun({"printconfig", "<kuid:12:34>"}, 0, Dump("Box"));
}

// The commands that read a list of words read neither the program's own options, wherever they
// stand after the command's first argument, nor the empty words a batch line's trailing blank or
// two blanks in a row make: each line runs as it does without them.
TEST_F(WithAnAsset, ListsOfWordsLeaveOutOwnOptionsAndEmptyWords) {
    tree.WriteFile("work/Plain.gs", "class Plain\n{\n};\n");
    const std::string archive = tree.WorkDir() + "/box.cdp";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {{"createcdp", archive, "<kuid:12:34>"}, 0, kClean},
        {{"compile", "Plain.gs"}, 0, kClean},
        {{"echo", "a", "B"}, 0, std::string("a B \n") + kClean},
        {{"searchbycategory"},
         0,
         "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:12:34>\n" +
             std::string(kClean)},
        {{"registeraccount", "Ann"},
         -1,
         OneError("<NULL> : Invalid argument, please check the help for the list of valid "
                  "argument\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ExpectRun(c.args, c.exitCode, c.out);
        // The options after the words, and among them.
        std::vector<std::string> options = c.args;
        options.insert(options.end(), {"-kivlog", "NoRender", "-nostartwexdaemon"});
        ExpectRun(options, c.exitCode, c.out);
        if (c.args.size() > 2) {
            options = c.args;
            options.insert(options.begin() + 2, "-KIVLOG");
            ExpectRun(options, c.exitCode, c.out);
        }
    }
    EXPECT_EQ(tree.ReadFile(archive).substr(0, 4), "ACS$");

    // A batch line's trailing blank, and two blanks between names.
    tree.WriteFile("work/plain.txt", "createcdp \"" + archive +
                                         "\" \"<kuid:12:34>\"\n"
                                         "compile \"Plain.gs\"\n"
                                         "searchbycategory\n");
    tree.WriteFile("work/blanks.txt", "createcdp \"" + archive +
                                          "\"  \"<kuid:12:34>\" \n"
                                          "compile \"Plain.gs\" \n"
                                          "searchbycategory \n");
    e2e::RunResult plain = Run({"@plain.txt"});
    ExpectQuiet(plain);
    EXPECT_EQ(plain.exitCode, 0);
    e2e::RunResult blanks = Run({"@blanks.txt"});
    ExpectQuiet(blanks);
    EXPECT_EQ(blanks.out, plain.out);
    EXPECT_EQ(blanks.exitCode, 0);
}

TEST_F(HalvexUtil, DatabaseCommands) {
    e2e::RunResult r = Run({"generatekuid"});
    ExpectQuiet(r);
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("<KUID2:[0-9]+:[0-9]+:[0-9]+>\nOK \\(0 Errors, 0 Warnings\\)\n")))
        << r.out;
    EXPECT_EQ(r.exitCode, 0);

    ExpectRun({"registeraccount", "Ann", "Pass Word"}, 0, kClean);

    // A relative output file is taken from the program's folder, where the process works.
    ExpectRun({"listbuilds", "Builds.txt"}, 0, kClean);
    EXPECT_EQ(tree.ReadFile(tree.Bin() + "/Builds.txt"), "49922\r\n");

    r = Run({"repairdatabase"});
    ExpectQuiet(r);
    EXPECT_TRUE(r.out.starts_with("Repairing asset database (this may take some time)\n; "))
        << r.out;
    EXPECT_TRUE(r.out.ends_with(kClean)) << r.out;
    EXPECT_EQ(r.exitCode, 0);
    r = Run({"repairdatabase", "PATCHER"});
    ExpectQuiet(r);
    EXPECT_TRUE(r.out.starts_with("; ")) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(HalvexUtil, CloseWexDaemonEndsThisInstallsDaemon) {
    e2e::RunResult r = Run({"version"});
    ASSERT_EQ(tree.RunningProcessesOf("wexdaemon").size(), 1u);
    // Another install's daemon is left alone.
    e2e::InstallTree other;
    ASSERT_EQ(other.Run("HalvexUtil", {"version"}).exitCode, 0);
    ASSERT_EQ(other.RunningProcessesOf("wexdaemon").size(), 1u);

    r = Run({"closewexdaemon"});
    ExpectQuiet(r);
    EXPECT_EQ(r.out, kClean);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
    EXPECT_EQ(other.RunningProcessesOf("wexdaemon").size(), 1u);
}

}  // namespace
