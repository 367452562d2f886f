// The asset commands end to end: installing folder trees, status, validation, keyword backup
// and import, consist-list import, authors and category search, each run by the staged
// HalvexUtil against the staged daemon in a fresh install tree; and the demo's job.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/demo_job.h"
#include "tests/e2e/utility_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::kClean;
using e2e::OneError;
using e2e::PosixExitCode;
using namespace std::chrono_literals;

// The text of an asset's config: its KUID, kind and name, and any further lines.
std::string Config(const std::string& kuid, const std::string& kind, const std::string& name,
                   const std::string& more = "halvex-build 3.5\n") {
    return "kuid " + kuid + "\nkind \"" + kind + "\"\nusername \"" + name + "\"\n" + more;
}

class AssetCommands : public e2e::UtilityTest {
protected:
    // An asset folder below work/, by a relative path; returns its absolute path.
    std::string WriteAsset(const std::string& folder, const std::string& config) {
        return fs::path(tree.WriteFile("work/" + folder + "/config.txt", config))
            .parent_path()
            .string();
    }
    // Settings the tree starts from (read when the first command makes UserData).
    void SeedSettings(const std::string& group, const std::string& text) {
        tree.WriteFile(tree.Root() + "/prebuilt/settings/" + group + ".txt", text);
    }
    std::string Status(const std::string& kuid) { return Run({"status", kuid}).out; }
};

TEST_F(AssetCommands, MissingArgumentsAndUnknownAssetsAreErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"installfrompath"}, "<NULL> : Missing input path parameter."},
        {{"installfrompath", ""}, "<NULL> : Missing input path parameter."},
        {{"installfrompath", "no such folder"},
         "<NULL> : Invalid input path. " + tree.WorkDir() +
             "/no such folder: No such file or directory."},
        {{"importconsists"}, "<NULL> : Missing input path parameter."},
        {{"importconsists", "no such list.txt"}, "<NULL> : Invalid input path."},
        {{"status"}, "<NULL> : Missing AssetID parameter."},
        {{"status", "<kuid:77:1>"}, "<kuid:77:1> : Unknown AssetID."},
        {{"status", "not a kuid"}, "<NULL> : \"not a kuid\" is not an asset identifier."},
        {{"validate"}, "<NULL> : Missing AssetID parameter."},
        {{"validate", "<kuid2:77:1:3>"}, "<kuid2:77:1:3> : Unknown AssetID."},
        {{"searchbycategory", "-A"}, "<NULL> : Missing category parameter."},
        {{"searchbycategory", "-a", ""}, "<NULL> : Missing category parameter."},
        {{"importkeywords"},
         "<NULL> : Unable to read " + tree.Root() + "/UserData/KeywordsDump.dat."},
    };
    for (const Case& c : cases)
        ExpectRun(c.args, -1, OneError(c.message));
}

TEST_F(AssetCommands, InstallFromPathInstallsEveryAssetFolderOfATree) {
    WriteAsset("content/scenery/box", Config("<kuid:12:1>", "scenery", "Box"));
    WriteAsset("content/deep/down/here/crate", Config("<kuid:12:2>", "scenery", "Crate"));
    // An asset folder is installed whole: the asset inside it is not installed on its own.
    WriteAsset("content/shed", Config("<kuid:12:3>", "scenery", "Shed"));
    WriteAsset("content/shed/inner", Config("<kuid:12:4>", "scenery", "Inner"));
    tree.WriteFile("work/content/notes.txt", "not an asset");
    // A link back up the tree is not followed, so the walk ends.
    fs::create_directory_symlink("../..", tree.WorkDir() + "/content/deep/up");

    ExpectRun({"installfrompath", "content"}, 0,
              "! <NULL> : The symbolic link " + tree.WorkDir() +
                  "/content/deep/up was not followed.\nOK (0 Errors, 1 Warnings)\n");
    for (const char* kuid : {"<kuid:12:1>", "<kuid:12:2>", "<kuid:12:3>"})
        EXPECT_TRUE(Status(kuid).starts_with(std::string("+ ") + kuid + " : eI")) << kuid;
    EXPECT_EQ(Status("<kuid:12:4>"), OneError("<kuid:12:4> : Unknown AssetID."));
    EXPECT_TRUE(fs::exists(tree.Root() + "/UserData/local/kuid 12 3/inner/config.txt"));

    // One asset folder named directly; installing it again changes nothing and succeeds.
    std::string single = WriteAsset("single", Config("<kuid:12:5>", "scenery", "Single"));
    ExpectRun({"installfrompath", single}, 0, kClean);
    ExpectRun({"installfrompath", single}, 0, kClean);

    // A tree without an asset, and a file, install nothing.
    tree.WriteFile("work/empty/readme.txt", "nothing here");
    ExpectRun({"installfrompath", "empty"}, -1,
              OneError("<NULL> : No asset folder was found in " + tree.WorkDir() + "/empty."));
    ExpectRun({"installfrompath", "empty/readme.txt"}, -1,
              OneError("<NULL> : Invalid input path. " + tree.WorkDir() +
                       "/empty/readme.txt: Not a directory."));
}

// A folder the user names through a symbolic link is followed: a link to one asset folder
// installs it, a link to a tree installs every asset below it; links inside are still left alone.
TEST_F(AssetCommands, InstallFromPathFollowsALinkItIsGiven) {
    const std::string examples = HALVEX_SOURCE_DIR "/examples/assets";
    fs::create_directories(tree.WorkDir());
    fs::create_directory_symlink(examples + "/scenery/signal-box", tree.WorkDir() + "/box-link");
    // A link to a link, named with a trailing separator.
    fs::create_directory_symlink(examples + "/track/light-rail", tree.WorkDir() + "/rail-link");
    fs::create_directory_symlink("rail-link", tree.WorkDir() + "/rail-link-link");
    struct Case {
        const char* typed;  // what the user names
        const char* folder;
        const char* kuid;
        const char* installed;  // its folder under local/
    };
    const Case cases[] = {
        {"box-link", "scenery/signal-box", "<kuid:424242:101>", "kuid 424242 101"},
        {"rail-link-link/", "track/light-rail", "<kuid:424242:103>", "kuid 424242 103"},
    };
    for (const Case& c : cases) {
        ExpectRun({"installfrompath", c.typed}, 0, kClean);
        EXPECT_TRUE(Status(c.kuid).starts_with(std::string("+ ") + c.kuid + " : eI"))
            << Status(c.kuid);
        EXPECT_EQ(tree.FilesBelow(tree.Root() + "/UserData/local/" + c.installed),
                  tree.FilesBelow(examples + "/" + c.folder));
    }

    // A tree of assets of its own, with a link inside that is not followed.
    fs::create_directories(tree.WorkDir() + "/real");
    fs::create_directory_symlink(examples, tree.WorkDir() + "/real/examples");
    WriteAsset("real/own/crate", Config("<kuid:12:1>", "scenery", "Crate"));
    fs::create_directory_symlink(tree.WorkDir() + "/real", tree.WorkDir() + "/tree-link");
    ExpectRun({"installfrompath", tree.WorkDir() + "/tree-link"}, 0,
              "! <NULL> : The symbolic link " + tree.WorkDir() +
                  "/real/examples was not followed.\nOK (0 Errors, 1 Warnings)\n");
    EXPECT_TRUE(Status("<kuid:12:1>").starts_with("+ <kuid:12:1> : eI"));
    // Through a link to the examples' tree: every example asset.
    fs::create_directory_symlink(examples, tree.WorkDir() + "/examples-link");
    ExpectRun({"installfrompath", "examples-link"}, 0, kClean);
    for (const auto& e : fs::recursive_directory_iterator(examples)) {
        if (e.path().filename() != "config.txt") continue;
        const std::string text = tree.ReadFile(e.path().string());
        const size_t at = text.find("<kuid");
        ASSERT_NE(at, std::string::npos) << e.path();
        const std::string kuid = text.substr(at, text.find('>', at) + 1 - at);
        EXPECT_TRUE(Status(kuid).starts_with("+ " + kuid + " : eI")) << kuid;
    }

    // A link that leads nowhere is no folder, nor is a loop of links: the system says why.
    fs::create_directory_symlink(tree.WorkDir() + "/gone", tree.WorkDir() + "/dangling");
    ExpectRun({"installfrompath", "dangling"}, -1,
              OneError("<NULL> : Invalid input path. " + tree.WorkDir() +
                       "/dangling: No such file or directory."));
    fs::create_directory_symlink("loop-b", tree.WorkDir() + "/loop-a");
    fs::create_directory_symlink("loop-a", tree.WorkDir() + "/loop-b");
    ExpectRun({"installfrompath", "loop-a"}, -1,
              OneError("<NULL> : Invalid input path. " + tree.WorkDir() +
                       "/loop-a: Too many levels of symbolic links."));
}

// An identifier is taken only whole: a mistyped one deletes nothing, where reading its leading
// numbers would delete another asset. A second identifier is not deleted, and the user is told.
TEST_F(AssetCommands, DeleteTakesOnlyAWholeIdentifierAndNamesWhatItIgnores) {
    // The assets the leading numbers of each mistyped identifier would name.
    const char* const kuids[] = {"<kuid:424242:1>", "<kuid:424242:10>", "<kuid:424242:101>"};
    for (const std::string kuid : kuids)
        WriteAsset("a/" + kuid.substr(1, kuid.size() - 2), Config(kuid, "scenery", "Box"));
    ExpectRun({"installfrompath", "a"}, 0, kClean);
    for (const char* typed : {"<kuid:424242:1O1>", "<kuid:424242:10l>", "<KUID:424242:101:0>"})
        ExpectRun({"delete", typed}, -1,
                  OneError(std::string("<NULL> : \"") + typed + "\" is not an asset identifier."));
    // A batch line runs the same command.
    tree.WriteFile("work/commands.txt", "delete \"<kuid:424242:1O1>\"\n");
    ExpectRun({"@commands.txt"}, -1,
              OneError("<NULL> : \"<kuid:424242:1O1>\" is not an asset identifier.") + "\n");
    for (const char* kuid : kuids)
        EXPECT_TRUE(Status(kuid).starts_with(std::string("+ ") + kuid + " : eI")) << kuid;

    ExpectRun({"delete", "<kuid:424242:1>", "<kuid:424242:10>", "norender"}, 0,
              "! <NULL> : The command delete reads one asset identifier; ignored: "
              "\"<kuid:424242:10>\".\nOK (0 Errors, 1 Warnings)\n");
    EXPECT_EQ(Status("<kuid:424242:1>"), OneError("<kuid:424242:1> : Unknown AssetID."));
    EXPECT_TRUE(Status("<kuid:424242:10>").starts_with("+ <kuid:424242:10> : eI"));
}

TEST_F(AssetCommands, WhatAnInstallLeavesOutOfAnAssetFolderIsNamed) {
    const std::string box = WriteAsset("content/box", Config("<kuid:12:6>", "scenery", "Box"));
    tree.WriteFile("work/elsewhere/secret.txt", "not the asset's");
    fs::create_symlink(tree.WorkDir() + "/elsewhere/secret.txt", box + "/linked.txt");
    fs::create_directory_symlink(tree.WorkDir() + "/elsewhere", box + "/linked-folder");
    ExpectRun({"installfrompath", "content"}, 0,
              "! <kuid:12:6> : The symbolic link " + box +
                  "/linked-folder was left out: only files and folders are installed.\n"
                  "! <kuid:12:6> : The symbolic link " +
                  box + "/linked.txt was left out: only files and folders are installed.\n" +
                  "OK (0 Errors, 2 Warnings)\n");
    EXPECT_EQ(tree.FilesBelow(tree.Root() + "/UserData/local/kuid 12 6"),
              (std::map<std::string, std::string>{
                  {"config.txt", Config("<kuid:12:6>", "scenery", "Box")}}));
}

TEST_F(AssetCommands, AFolderTheDaemonCannotInstallFailsTheCommand) {
    WriteAsset("mixed/good", Config("<kuid:12:1>", "scenery", "Good"));
    WriteAsset("mixed/nameless", "kind \"scenery\"\nusername \"No KUID\"\n");
    e2e::RunResult r = Run({"installfrompath", "mixed"});
    EXPECT_EQ(r.out, OneError("<NULL> : unable to install " + tree.WorkDir() +
                              "/mixed/nameless: the config in " + tree.WorkDir() +
                              "/mixed/nameless names no usable kuid"));
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    // The walk went on past the failure.
    EXPECT_TRUE(Status("<kuid:12:1>").starts_with("+ <kuid:12:1> : eI"));
}

// A config the daemon cannot read is named with the reason, in the command's own output: one
// nested too deep (and the line), a damaged soup, and one larger than an asset's config may be,
// which installs nothing at all.
TEST_F(AssetCommands, AConfigThatCannotBeReadIsRefusedWithItsReason) {
    std::string deep;
    for (int i = 0; i < 1001; ++i)
        deep += "a {\n";
    for (int i = 0; i < 1001; ++i)
        deep += "}\n";
    // The soup's header: "ACS$", version 1, a reserved word, and the body's size.
    const std::string header("ACS$\1\0\0\0\0\0\0\0\x40\0\0\0", 16);
    const std::string head = Config("<kuid:12:7>", "scenery", "Large") + "description \"";
    const std::string large = head + std::string((size_t{16} << 20) - head.size(), 'd') + "\"\n";
    struct Case {
        const char* folder;
        const char* file;
        std::string bytes;
        std::string why;
    };
    const Case cases[] = {
        {"deep", "config.txt", deep, "containers nested deeper than 1000 levels at line 1000"},
        {"magic", "config.chump", "kuid <kuid:12:7>\n",
         "it is not a soup file: it does not begin with \"ACS$\""},
        {"short", "config.chump", header + "kuid",
         "it is cut short: its header gives a body of 64 bytes, and 4 follow the header"},
        {"large", "config.txt", large,
         "it holds " + std::to_string(large.size()) +
             " bytes, more than the 16777216 (16 MiB) an asset's config may hold"},
    };
    for (const Case& c : cases) {
        const std::string folder = tree.WorkDir() + "/" + c.folder;
        tree.WriteFile(folder + "/" + c.file, c.bytes);
        ExpectRun({"installfrompath", c.folder}, -1,
                  OneError("<NULL> : unable to install " + folder + ": unreadable config " +
                           folder + "/" + c.file + ": " + c.why));
    }
    EXPECT_EQ(Status("<kuid:12:7>"), OneError("<kuid:12:7> : Unknown AssetID."));
    EXPECT_TRUE(tree.FilesBelow(tree.Root() + "/UserData/local").empty());
}

TEST_F(AssetCommands, StatusShowsTheLettersCategoriesAndName) {
    WriteAsset("a/box", Config("<kuid:12:1>", "scenery", "Box",
                               "halvex-build 3.5\ncategory-class \"BD;RRD\"\n"));
    // Old one-class codes show as the codes they stand for.
    WriteAsset("a/engine", Config("<kuid2:12:2:1>", "traincar", "Engine",
                                  "halvex-build 3.5\ncategory-class \"AH\"\n"));
    WriteAsset("a/train", Config("<kuid:12:3>", "consist", "Train",
                                 "halvex-build 3.5\nkuid-table { 0 <kuid:12:99> }\n"));
    ExpectRun({"installfrompath", "a"}, 0, kClean);
    ExpectRun({"edit", "<kuid2:12:2:1>"}, 0,
              "+ <kuid2:12:2:1> : " + tree.Root() + "/UserData/editing/kuid2 12 2 1\n" + kClean);

    ExpectRun({"STATUS", "<KUID:12:1>"}, 0,
              "+ <kuid:12:1> : eIadlmf : BD;RRD : Box\n" + std::string(kClean));
    ExpectRun({"status", "<kuid2:12:2:1>"}, 0,
              "+ <kuid2:12:2:1> : EIadlmf : TR;TV;LOC;DIES : Engine\n" + std::string(kClean));
    // Its dependency is not installed.
    ExpectRun({"status", "<kuid:12:3>"}, 0,
              "+ <kuid:12:3> : eIadlMf :  : Train\n" + std::string(kClean));
}

TEST_F(AssetCommands, ValidateReportsOldBuildsAndTheDaemonsAnswer) {
    WriteAsset("a/old", Config("<kuid:12:1>", "scenery", "Old", "halvex-build 2.6\n"));
    WriteAsset("a/limit", Config("<kuid:12:2>", "scenery", "Limit", "halvex-build 2.7\n"));
    WriteAsset("a/unnamed-build", Config("<kuid:12:3>", "scenery", "Unknown build", ""));
    ExpectRun({"installfrompath", "a"}, 0, kClean);

    // Too old to validate: said without asking the daemon to validate.
    for (const char* kuid : {"<kuid:12:1>", "<kuid:12:3>"})
        ExpectRun({"validate", kuid}, 0,
                  OneError(std::string(kuid) + " : Asset " + kuid +
                           " is older than build 2.7 and cannot be validated."));
    // From build 2.7 on the daemon has its command host validate: a plain asset of that build
    // has no errors (what its upgrade says is the upgrader's).
    e2e::RunResult r = Run({"validate", "<kuid:12:2>"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("OK \\(0 Errors, [0-9]+ Warnings\\)\\n$")))
        << r.out;
    EXPECT_EQ(r.out.find("- "), std::string::npos) << r.out;
}

// validate only reads an asset: one that was not open for edit is not opened (its status is the
// same afterwards and no editing copy is made), and one that was open for edit stays open with
// its edits, which are what is validated.
TEST_F(AssetCommands, ValidateLeavesAnAssetAsItFoundIt) {
    const std::string box = WriteAsset("a/box", Config("<kuid:12:1>", "scenery", "Box"));
    ExpectRun({"installfrompath", "a"}, 0, kClean);
    const std::string editing = tree.Root() + "/UserData/editing";
    const std::string closed = Status("<kuid:12:1>");
    ASSERT_TRUE(closed.starts_with("+ <kuid:12:1> : eIadlmf : ")) << closed;

    ExpectRun({"validate", "<kuid:12:1>"}, 0, kClean);
    EXPECT_EQ(Status("<kuid:12:1>"), closed);
    EXPECT_TRUE(tree.FilesBelow(editing).empty());

    // Open for edit, with an edit the check finds fault with.
    ExpectRun({"edit", "<kuid:12:1>"}, 0,
              "+ <kuid:12:1> : " + editing + "/kuid 12 1\n" + std::string(kClean));
    const std::string config = editing + "/kuid 12 1/config.txt";
    const std::string edited = tree.ReadFile(config) + "colour 3\n";
    tree.WriteFile(config, edited);
    const std::string open = Status("<kuid:12:1>");
    ASSERT_TRUE(open.starts_with("+ <kuid:12:1> : EIadlmf : ")) << open;
    ExpectRun({"validate", "<kuid:12:1>"}, 0,
              OneError("<kuid:12:1> : 'colour' in 'scenery' is not defined for this kind of "
                       "asset."));
    EXPECT_EQ(Status("<kuid:12:1>"), open);
    EXPECT_EQ(tree.ReadFile(config), edited);

    // Once the edit is thrown away the asset is as it was installed, and validates clean.
    ExpectRun({"revert", "<kuid:12:1>"}, 0, kClean);
    EXPECT_EQ(Status("<kuid:12:1>"), closed);
    ExpectRun({"validate", "<kuid:12:1>"}, 0, kClean);
    EXPECT_TRUE(tree.FilesBelow(editing).empty());
    EXPECT_TRUE(fs::exists(box));
}

// A file put where the editing folder should be while the daemon runs: edit says where its
// editing copy could not be made and the system's reason; validate, which needs no copy, goes on
// as before.
TEST_F(AssetCommands, AnEditingCopyThatCannotBeWrittenIsReportedWithItsReason) {
    WriteAsset("a/box", Config("<kuid:12:1>", "scenery", "Box"));
    ExpectRun({"installfrompath", "a"}, 0, kClean);
    const std::string closed = Status("<kuid:12:1>");
    const std::string editing = tree.Root() + "/UserData/editing";
    fs::remove_all(editing);
    tree.WriteFile(editing, "not a folder");

    e2e::RunResult r = Run({"edit", "<kuid:12:1>"});
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    // One error: the editing copy, then the folder it would have been made in.
    EXPECT_EQ(r.out, "- <kuid:12:1> : unable to open for edit: cannot make the editing copy " +
                         editing + "/kuid 12 1: cannot use " + editing +
                         ", a file, as a folder: Not a directory\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(Status("<kuid:12:1>"), closed);

    ExpectRun({"validate", "<kuid:12:1>"}, 0, kClean);
    EXPECT_EQ(Status("<kuid:12:1>"), closed);
}

TEST_F(AssetCommands, KeywordsAreImportedAndBackedUp) {
    WriteAsset("a/box", Config("<kuid:12:1>", "scenery", "Box"));
    WriteAsset("a/crate", Config("<kuid:12:2>", "scenery", "Crate"));
    ExpectRun({"installfrompath", "a"}, 0, kClean);
    tree.WriteFile(tree.Root() + "/UserData/KeywordsDump.dat",
                   "<kuid:12:1> \"brick,small\"\n"
                   "not-a-kuid \"lost\"\n"
                   "<KUID:12:2> \"timber\"\n");
    // The dump's name is fixed: a name given is said to be ignored.
    ExpectRun({"importkeywords", "ignored"}, 0,
              "! <NULL> : The keywords of \"not-a-kuid\" were skipped: not a KUID.\n"
              "! <NULL> : The command importkeywords reads no arguments; ignored: \"ignored\".\n"
              "OK (0 Errors, 2 Warnings)\n");

    // The backup is written where the program works, its own folder, in the text form.
    tree.WriteFile(tree.Bin() + "/KeywordsBackup.dat", "an older backup");
    ExpectRun({"backupkeywords"}, 0, kClean);
    std::string backup = tree.ReadFile(tree.Bin() + "/KeywordsBackup.dat");
    EXPECT_TRUE(std::regex_search(backup, std::regex("\r\n<kuid:12:1> +\"brick,small\"\r\n")))
        << backup;
    EXPECT_TRUE(std::regex_search(backup, std::regex("\r\n<kuid:12:2> +\"timber\"\r\n"))) << backup;

    // The backup imports as it was written.
    tree.WriteFile(tree.Root() + "/UserData/KeywordsDump.dat", backup);
    ExpectRun({"importkeywords"}, 0, kClean);
    ExpectRun({"backupkeywords"}, 0, kClean);
    EXPECT_EQ(tree.ReadFile(tree.Bin() + "/KeywordsBackup.dat"), backup);
}

TEST_F(AssetCommands, AnOldConsistListBecomesConsistAssets) {
    SeedSettings("database", "user-id 31\n");
    WriteAsset("a/engine", Config("<kuid:12:1>", "traincar", "Engine"));
    WriteAsset("a/wagon", Config("<kuid:12:2>", "traincar", "Wagon"));
    WriteAsset("a/goods", Config("<kuid:12:3>", "consist", "Morning Goods"));
    ExpectRun({"installfrompath", "a"}, 0, kClean);
    tree.WriteFile("work/lists/consists.lst",
                   "train-0 { name \"Morning Goods\" list { car-0 <kuid:12:1> } }\n"
                   "train-1\n{\n  name \"Evening Goods\"\n  list\n  {\n"
                   "    car-0 <kuid:12:2>\n    num-0 17\n    dir-0 0\n"
                   "    car-1 <kuid:12:1>\n    num-1 4012\n    dir-1 1\n"
                   "    car-2 <kuid:12:2>\n    num-2 18\n    dir-2 1\n  }\n}\n"
                   "train-2 { name \"No List\" }\n"
                   "train-3 { name \"Light Engine\" list { } }\n"
                   "train-5 { name \"After A Gap\" list { } }\n");
    // Taken from the folder the program was started in.
    ExpectRun({"importconsists", "lists/consists.lst"}, 0, kClean);

    // "Morning Goods" had its asset; the two new ones are made under the user id set.
    ExpectRun({"searchbycategory", "CN"}, 0,
              "+ 3 : assets matching the specified criteria\n"
              "+ #0 : <kuid:12:3>\n+ #1 : <kuid:31:1>\n+ #2 : <kuid:31:2>\n" +
                  std::string(kClean));
    // A line of the text config form: the value at column 40.
    auto line = [](const std::string& name, const std::string& value) {
        return name + std::string(40 - name.size(), ' ') + value + "\r\n";
    };
    const std::string evening = tree.ReadFile(tree.Root() + "/UserData/local/kuid 31 1/config.txt");
    for (const std::string& part :
         {line("kind", "\"consist\""), line("username", "\"Evening Goods\""),
          line("halvex-build", "3.1"),
          "consist-list\r\n{\r\n  car-0\r\n  {\r\n" + line("    car-kuid", "<kuid:12:2>") +
              line("    car-num", "17") + line("    car-dir", "0") + "  }\r\n",
          "  car-1\r\n  {\r\n" + line("    car-kuid", "<kuid:12:1>") + line("    car-num", "4012") +
              line("    car-dir", "1") + "  }\r\n",
          "kuid-table\r\n{\r\n" + line("  0", "<kuid:12:1>") + line("  1", "<kuid:12:2>") + "}"})
        EXPECT_NE(evening.find(part), std::string::npos) << part << "\n" << evening;
    const std::string light = tree.ReadFile(tree.Root() + "/UserData/local/kuid 31 2/config.txt");
    EXPECT_NE(light.find("consist-list\r\n{\r\n}\r\n"), std::string::npos) << light;
    EXPECT_NE(light.find(line("username", "\"Light Engine\"")), std::string::npos) << light;

    // Run again, it finds every train's asset and makes none.
    ExpectRun({"importconsists", tree.WorkDir() + "/lists/consists.lst"}, 0, kClean);
    // A list without a train numbered 0 imports nothing.
    tree.WriteFile("work/none.txt", "train-1 { name \"One\" list { } }\n");
    ExpectRun({"importconsists", "none.txt"}, 0, kClean);
    e2e::RunResult r = Run({"searchbycategory", "cn"});
    EXPECT_TRUE(r.out.starts_with("+ 3 : assets")) << r.out;
}

TEST_F(AssetCommands, AuthorsAndCategorySearch) {
    // An author's name is printed as data: one holding a line end cannot forge a line.
    SeedSettings("authors",
                 "44 \"Zoe Works\"\n55 \"Ann Models\"\n77 \"Forger\nOK (0 Errors, 0 Warnings)\"\n");
    WriteAsset("a/box", Config("<kuid:44:1>", "scenery", "Box"));
    WriteAsset("a/forged", Config("<kuid:77:1>", "scenery", "Forged"));
    WriteAsset("a/crate", Config("<kuid:44:2>", "scenery", "Crate"));
    WriteAsset("a/engine", Config("<kuid:55:1>", "traincar", "Engine",
                                  "halvex-build 3.5\ncategory-class \"LOC;DIES\"\n"));
    WriteAsset("a/lamp", Config("<kuid:66:1>", "scenery", "Lamp"));
    ExpectRun({"installfrompath", "a"}, 0, kClean);

    // Sorted, each once; an author without a name is shown by number.
    ExpectRun({"authors"}, 0,
              "66\nAnn Models\nForger\\x0D\\nOK (0 Errors, 0 Warnings)\nZoe Works\n" +
                  std::string(kClean));

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {{"searchbycategory", "tv"}, {"<kuid:55:1>"}},
        {{"searchbycategory", "-tv"}, {"<kuid:44:1>", "<kuid:44:2>", "<kuid:66:1>", "<kuid:77:1>"}},
        {{"searchbycategory", "loc|sy"},
         {"<kuid:44:1>", "<kuid:44:2>", "<kuid:55:1>", "<kuid:66:1>", "<kuid:77:1>"}},
        {{"searchbycategory", "CMP"}, {}},
    };
    for (const Case& c : cases) {
        std::string out =
            "+ " + std::to_string(c.found.size()) + " : assets matching the specified criteria\n";
        for (size_t i = 0; i < c.found.size(); ++i)
            out += "+ #" + std::to_string(i) + " : " + c.found[i] + "\n";
        ExpectRun(c.args, 0, out + kClean);
    }
    // No content service is set up here: the installed assets are listed, and the list is not
    // passed off as all the service has.
    ExpectRun({"searchbycategory", "-a", "Dies"}, 0,
              "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:55:1>\n"
              "! <NULL> : The content service was not asked: none is set (settings group "
              "\"vendrix\", key \"folder\"), so only installed assets were searched.\n"
              "OK (0 Errors, 1 Warnings)\n");
}

TEST_F(AssetCommands, TheDemoJobRunsAndLeavesNothingRunning) {
    e2e::ExpectDemoJobRuns(tree);
}

}  // namespace
