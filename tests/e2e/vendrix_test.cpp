// The content service end to end: archives made by the program itself are put in a folder the
// daemon's stand-in service serves, and the staged programs fetch and install from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cdp_pack.h"
#include "archive/cdp_write.h"
#include "configdata/tdb_container_tag.h"
#include "tests/e2e/harness.h"

// The process environment, passed as it is to the daemon spawned by hand below.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;

// The output of a command that succeeds with no findings.
constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";
// The shed needs the roof, and the roof needs the tile.
const std::string kShed = "<kuid:424242:101>", kRoof = "<kuid:424242:102>",
                  kTile = "<kuid:424242:103>";

// Counts occurrences that may overlap, because the search resumes one character after each match.
// For example, Count("aaa", "aa") is 2. It is used to count daemon log requests, SQL statements
// and newlines.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Every test gets its own install tree. Run checks, for each call, that HalvexUtil wrote nothing
// to stderr and was not killed by a signal.
class Vendrix : public testing::Test {
protected:
    e2e::RunResult Run(const std::vector<std::string>& args, const e2e::RunOptions& options = {}) {
        e2e::RunResult r = tree.Run("HalvexUtil", args, options);
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.signal, 0) << args[0];
        return r;
    }
    std::string Service() const { return tree.WorkDir() + "/service"; }
    // Printed alongside failed expectations, and used to count the requests the daemon sent to the
    // content service.
    std::string DaemonLog() const { return tree.ReadFile(tree.Root() + "/UserData/wexdaemon.log"); }
    // The content service reads its folder from this settings file. Until it is written, queries
    // to the service fail, as the first test shows.
    void SetService(const std::string& folder) {
        tree.WriteFile(tree.Root() + "/UserData/settings/vendrix.txt",
                       "folder \"" + folder + "\"\n");
    }
    // A shed that needs a roof that needs a tile, each archived alone in the service's folder;
    // the tile stays installed here, the other two are taken out again.
    void FillService() {
        // Only the shed has category-class "BD", which is what the category search below looks
        // for.
        tree.WriteFile("work/src/shed/config.txt",
                       "kuid " + kShed +
                           "\nkind \"scenery\"\nusername \"Shed\"\ncategory-class \"BD\"\n"
                           "halvex-build 3.5\nmesh-asset " +
                           kRoof + "\n");
        tree.WriteFile("work/src/shed/shed.im", std::string(2000, 's'));
        tree.WriteFile("work/src/roof/config.txt",
                       "kuid " + kRoof +
                           "\nkind \"mesh\"\nusername \"Roof\"\nhalvex-build 3.5\n"
                           "texture-asset " +
                           kTile + "\n");
        tree.WriteFile("work/src/tile/config.txt",
                       "kuid " + kTile + "\nkind \"mesh\"\nusername \"Tile\"\nhalvex-build 3.5\n");
        // All three must be installed locally before createcdp can archive them.
        ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).exitCode, 0);
        fs::create_directories(Service());
        // Each asset goes into its own archive, named after the asset, and each createcdp run must
        // report no findings.
        for (const auto& [name, kuid] :
             {std::pair{"shed", kShed}, std::pair{"roof", kRoof}, std::pair{"tile", kTile}}) {
            e2e::RunResult r = Run({"createcdp", Service() + "/" + name + ".cdp", kuid});
            ASSERT_EQ(r.out, kClean) << name;
        }
        // The tile stays installed, so installfromvdx has to fetch only the shed and the roof.
        for (const std::string& kuid : {kShed, kRoof})
            ASSERT_EQ(Run({"delete", kuid}).exitCode, 0) << kuid;
    }
    e2e::InstallTree tree;
};

TEST_F(Vendrix, InstallFromVdxFetchesTheAssetAndWhatItLacks) {
    FillService();
    // No service set: the query fails and nothing is installed.
    e2e::RunResult r = Run({"installfromvdx", kShed});
    // The command reports the failure against <NULL> and exits with the code that -1 maps to.
    EXPECT_EQ(r.out,
              "- <NULL> : Failed to query VDX for " + kShed + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));

    SetService(Service());
    r = Run({"installfromvdx", kShed});
    // The shed is listed before the roof it needs. The tile is not listed because it is already
    // installed.
    EXPECT_EQ(r.out, "+ " + kShed + " : Asset " + kShed + " was installed.\n+ " + kRoof +
                         " : Asset " + kRoof + " was installed.\n" + kClean)
        << DaemonLog();
    EXPECT_EQ(r.exitCode, 0);
    // Installed, and offered by the service.
    EXPECT_EQ(Run({"status", kShed}).out.substr(0, kShed.size() + 12), "+ " + kShed + " : eIaDlmf");
    // What was fetched is gone again.
    EXPECT_TRUE(fs::is_empty(tree.Root() + "/UserData/cache/vendrix"));

    // Everything is here now: no request goes to the service.
    size_t requests = Count(DaemonLog(), "content service: request");
    // Everything is installed now, so a second run prints only the clean summary. The unchanged
    // request count in the daemon log shows that the service was not asked.
    r = Run({"installfromvdx", kShed});
    EXPECT_EQ(r.out, kClean);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Count(DaemonLog(), "content service: request"), requests);

    // An asset the service lacks: its page says "none", nothing is installed.
    r = Run({"installfromvdx", "<kuid:424242:999>"});
    // The missing asset is an error and the run exits with the code that -1 maps to.
    EXPECT_EQ(r.out,
              "- <kuid:424242:999> : Asset <kuid:424242:999> was not installed.\n"
              "OK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

TEST_F(Vendrix, TheDownloadWaitsForADaemonThatFetchesSlowly) {
    FillService();
    SetService(Service());
    // The test stops the daemon first, so that the copy it starts itself, with the delay option,
    // is the one HalvexUtil connects to.
    ASSERT_EQ(Run({"closewexdaemon"}).exitCode, 0);
    // The daemon started by hand, each fetch taking 300 ms; the program finds it running.
    std::string program = tree.Program("wexdaemon");
    std::vector<std::string> args{program, "-vendrixdelay=300"};
    // Points into args, so args must outlive the spawn call. The array ends with nullptr, as
    // posix_spawn requires.
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams of the daemon go to /dev/null, so its output does not mix with
    // the test's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Even with 300 ms per fetch, the output and exit code match the undelayed run in the first
    // test.
    e2e::RunResult r = Run({"installfromvdx", kShed});
    EXPECT_EQ(r.out, "+ " + kShed + " : Asset " + kShed + " was installed.\n+ " + kRoof +
                         " : Asset " + kRoof + " was installed.\n" + kClean)
        << DaemonLog();
    EXPECT_EQ(r.exitCode, 0);
    // Closes the daemon through the utility, then reaps the spawned process so that it does not
    // stay behind after the test.
    ASSERT_EQ(Run({"closewexdaemon"}).exitCode, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST_F(Vendrix, SearchByCategoryWithAllSourcesFindsWhatTheServiceLists) {
    FillService();
    SetService(Service());
    // With -a the search also covers the service, which lists the shed, the only archived asset
    // with category-class BD.
    e2e::RunResult r = Run({"searchbycategory", "-a", "BD"});
    EXPECT_EQ(r.out,
              "+ 1 : assets matching the specified criteria\n+ #0 : " + kShed + "\n" + kClean);
    EXPECT_EQ(r.exitCode, 0);
    // Locally no asset matches: the shed was deleted, and the tile has no category-class.
    r = Run({"searchbycategory", "BD"});
    EXPECT_EQ(r.out, "+ 0 : assets matching the specified criteria\n" + std::string(kClean));
}

TEST_F(Vendrix, VdxParseInstallsListsAndArchivesEachAssetOfAnArchive) {
    FillService();
    SetService(Service());
    // Two assets, the first needing the roof, which only the service holds now.
    const std::string kBarn = "<kuid:424242:104>", kFence = "<kuid:424242:105>";
    // The "\\n" in the C++ source writes a backslash followed by n into the description.
    tree.WriteFile("work/two/barn/config.txt",
                   "kuid " + kBarn +
                       "\nkind \"scenery\"\nusername \"Barn\"\ndescription \"Red\\nbarn\"\n"
                       "category-class \"BD\"\ncategory-region \"UK\"\nhalvex-build 3.5\n"
                       "mesh-asset " +
                       kRoof + "\n");
    tree.WriteFile("work/two/barn/thumbnail.jpg", "JPEG");
    tree.WriteFile("work/two/fence/config.txt",
                   "kuid " + kFence + "\nkind \"scenery\"\nusername \"Fence\"\nhalvex-build 3.5\n");
    ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/two"}).exitCode, 0);
    fs::create_directories(tree.WorkDir() + "/out");
    // Both assets go into a single archive, then are deleted, so vdxparse has to install them
    // again.
    ASSERT_EQ(Run({"createcdp", tree.WorkDir() + "/out/two.cdp", kBarn, kFence}).out, kClean);
    for (const std::string& kuid : {kBarn, kFence})
        ASSERT_EQ(Run({"delete", kuid}).exitCode, 0);

    e2e::RunResult r = Run({"vdxparse", tree.WorkDir() + "/out/two.cdp"});
    EXPECT_EQ(r.exitCode, 0) << r.out << DaemonLog();
    // Status lines first, then the log's lines, the listing lines among them.
    EXPECT_EQ(r.out.rfind("+ " + kBarn + " : eI", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("; " + kBarn + " : Name: Barn\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; " + kBarn + " : Dependencies: " + kRoof + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("; " + kFence + " : alias-kuid: <NULL>\n"), std::string::npos);
    // The roof came from the service.
    EXPECT_EQ(Run({"status", kRoof}).exitCode, 0);
    // Each asset is archived alone beside the input archive, as "kuid 424242 N.cdp". The barn's
    // thumbnail.jpg is copied out unchanged as the matching .jpg.
    EXPECT_TRUE(fs::exists(tree.WorkDir() + "/out/kuid 424242 104.cdp"));
    EXPECT_EQ(tree.ReadFile(tree.WorkDir() + "/out/kuid 424242 104.jpg"), "JPEG");
    EXPECT_TRUE(fs::exists(tree.WorkDir() + "/out/kuid 424242 105.cdp"));

    // The one-asset archive installs the asset as it was.
    const auto before = tree.FilesBelow(tree.Root() + "/UserData/local/kuid 424242 104");
    ASSERT_EQ(Run({"delete", kBarn}).exitCode, 0);
    r = Run({"installcdp", tree.WorkDir() + "/out/kuid 424242 104.cdp"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Reinstalling the one-asset archive produces exactly the same file list the barn had before
    // it was deleted.
    EXPECT_EQ(tree.FilesBelow(tree.Root() + "/UserData/local/kuid 424242 104"), before);

    // An archive that cannot be read: that alone.
    tree.WriteFile("work/out/bad.cdp", "not an archive");
    // The only output is one error naming the file, and the exit code is the one that -1 maps to.
    r = Run({"vdxparse", tree.WorkDir() + "/out/bad.cdp"});
    EXPECT_EQ(r.out, "- <NULL> : Archive '" + tree.WorkDir() +
                         "/out/bad.cdp' could not be read.\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

TEST_F(Vendrix, VdxParseUndoesItsInstallsWhenOneFails) {
    // A good asset, then one whose packed file is cut short: it cannot be extracted.
    CdpArchive archive;
    // Two entries: 130 is packed from a real folder, and 131 carries a raw two-byte file under the
    // name piece.im, so extracting it fails.
    for (int content : {130, 131}) {
        TDBTagRef entry = CdpNewAssetEntry();
        TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), KUID(424242, content));
        TDBContainerTag::SetString(entry, Kiv::PString("kind"), Kiv::PString("scenery"));
        TDBContainerTag::SetString(entry, Kiv::PString("username"), Kiv::PString("Piece"));
        TDBTagRef files;
        if (content == 131) {
            const uint8_t cut[2] = {0xFF, 0xFF};
            files = MakeCounted<TDBContainerTag>();
            files->AddChild(Kiv::PString("piece.im"),
                            TDBContainerTag::MakeTag(kTagRaw, MakeRawData(cut, sizeof cut)));
        } else {
            tree.WriteFile("work/piece/piece.im", "mesh");
            ASSERT_TRUE(CdpPackFolder(tree.WorkDir() + "/piece", files).IsEmpty());
        }
        TDBContainerTag::SetContainer(entry, Kiv::PString("files"), files);
        // Each archive call must return an empty result, otherwise the test stops before writing
        // the archive.
        ASSERT_TRUE(CdpAddAsset(archive, entry).IsEmpty());
    }
    ASSERT_TRUE(CdpWrite(archive, tree.WorkDir() + "/broken.cdp").IsEmpty());

    // Asset 130 is installed first. The failure on 131 aborts the run, and the abort line is
    // followed by the summary.
    e2e::RunResult r = Run({"vdxparse", tree.WorkDir() + "/broken.cdp"});
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    const std::string last = "- <NULL> : Aborted processing\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_NE(r.out.find("+ <kuid:424242:130> : Asset <kuid:424242:130> was installed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(last + "OK ("), std::string::npos) << r.out;
    // The database as it was: the asset this run made is gone again.
    EXPECT_EQ(Run({"status", "<kuid:424242:130>"}).exitCode, PosixExitCode(-1));
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData/local/kuid 424242 130"));
}

TEST_F(Vendrix, VdxParseFolderFilesTheExamplesAndWritesTheirSQL) {
    const std::string examples = std::string(HALVEX_SOURCE_DIR) + "/examples/assets";
    // The signal box is on the service already.
    fs::create_directories(Service());
    // The signal box is put on the service and then removed locally. vdxparsefolder should find it
    // on the service instead of filing it as a new asset.
    ASSERT_EQ(Run({"installfrompath", examples + "/scenery"}).exitCode, 0);
    ASSERT_EQ(Run({"createcdp", Service() + "/box.cdp", "<kuid:424242:101>"}).out, kClean);
    ASSERT_EQ(Run({"delete", "<kuid:424242:101>"}).exitCode, 0);
    SetService(Service());

    e2e::RunResult r = Run({"vdxparsefolder", examples});
    EXPECT_EQ(r.exitCode, 0) << r.out << DaemonLog();
    const std::string out = tree.Root() + "/UserData/Halvex Asset Parse";
    // The asset found on the service is filed under VDX/, and the others under
    // HALVEX2010-Builtin/, each in a folder named for its category.
    for (const char* file : {"VDX/buildingsstructures/kuid 424242 101.cdp",
                             "HALVEX2010-Builtin/track/kuid 424242 103.cdp",
                             "HALVEX2010-Builtin/miscellaneous/kuid 424242 102.cdp"})
        EXPECT_TRUE(fs::exists(out + "/" + file)) << file;
    std::string assets = tree.ReadFile(out + "/SQL_Asset_0.txt");
    // Five UPDATE statements, and none for 101, the signal box the service already holds.
    EXPECT_EQ(Count(assets, "UPDATE Asset SET "), 5u) << assets;
    EXPECT_EQ(Count(assets, "WHERE KUID='424242:101'"), 0u);
    EXPECT_NE(assets.find("UPDATE Asset SET AssetTypeID=19,ProductID=198,"), std::string::npos)
        << assets;
    // One line each, in the order the folders were listed.
    std::vector<std::string> lines;
    // Each KUID line ends in "\r" because the file is written with CRLF line endings. Sorting
    // makes the comparison independent of the order in which lines were written.
    std::istringstream kuids(tree.ReadFile(out + "/kuids.txt"));
    for (std::string line; std::getline(kuids, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"424242:102\r", "424242:103\r", "424242:104\r",
                                               "424242:105\r", "424242:106\r"}));
    // Nothing stays installed; each went to the backups.
    EXPECT_EQ(Run({"searchbycategory"}).out,
              "+ 0 : assets matching the specified criteria\n" + std::string(kClean));
    EXPECT_TRUE(fs::exists(tree.Root() + "/UserData/backups"));

    // A rerun: the SQL rewritten, the KUIDs appended.
    r = Run({"vdxparsefolder", examples});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(tree.ReadFile(out + "/SQL_Asset_0.txt"), assets);
    EXPECT_EQ(Count(tree.ReadFile(out + "/kuids.txt"), "\n"), 10u);
}

TEST_F(Vendrix, VdxParseFolderReportsAFolderItCannotInstallAndGoesOn) {
    // a-bad has no kuid and cannot be installed. It is listed first, so the run must keep going
    // past it.
    tree.WriteFile("work/tree/a-bad/config.txt", "kind \"scenery\"\nusername \"No KUID\"\n");
    tree.WriteFile("work/tree/b-good/config.txt",
                   "kuid <kuid:424242:120>\nkind \"scenery\"\nusername \"Good\"\n"
                   "halvex-build 3.5\ncategory-class \"BD\"\n");
    // A link to a folder is not walked, and said.
    fs::create_directories(tree.WorkDir() + "/elsewhere");
    fs::create_directory_symlink(tree.WorkDir() + "/elsewhere", tree.WorkDir() + "/tree/c-link");
    // One error for a-bad, followed by the daemon's reason as a warning, then a warning for the
    // link. The overall exit code is the one that -1 maps to.
    e2e::RunResult r = Run({"vdxparsefolder", tree.WorkDir() + "/tree"});
    // The daemon's reason follows the failure.
    EXPECT_EQ(r.out, "- <NULL> : Failed to install asset from: " + tree.WorkDir() +
                         "/tree/a-bad\n! <NULL> : unable to install " + tree.WorkDir() +
                         "/tree/a-bad: the config in " + tree.WorkDir() +
                         "/tree/a-bad names no usable kuid\n! <NULL> : The symbolic link " +
                         tree.WorkDir() + "/tree/c-link was not followed.\n" +
                         "OK (1 Errors, 2 Warnings)\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    // Despite the failure, b-good is still archived.
    EXPECT_TRUE(fs::exists(tree.Root() + "/UserData/Halvex Asset Parse/HALVEX2010-Builtin/"
                                         "buildingsstructures/kuid 424242 120.cdp"));
}

TEST_F(Vendrix, VdxParseFolderLeavesTheUsersOwnAssetsAsTheyWere) {
    // The user's copy of the examples; two of its assets installed, one of them edited and
    // committed.
    const std::string examples = tree.WorkDir() + "/examples";
    // The test works on a copy of the examples, so editing and committing does not touch the
    // source tree.
    fs::copy(std::string(HALVEX_SOURCE_DIR) + "/examples/assets", examples,
             fs::copy_options::recursive);
    for (const char* folder : {"/scenery", "/track"})
        ASSERT_EQ(Run({"installfrompath", examples + folder}).exitCode, 0) << folder;
    const std::string box = "<kuid:424242:101>";
    ASSERT_EQ(Run({"edit", box}).exitCode, 0);
    const std::string editing = tree.Root() + "/UserData/editing/kuid 424242 101/config.txt";
    std::string config = tree.ReadFile(editing);
    const std::string name = "Demo Signal Box";
    ASSERT_NE(config.find(name), std::string::npos);
    config.replace(config.find(name), name.size(), "My Own Signal Box");
    tree.WriteFile(editing, config);
    ASSERT_EQ(Run({"commit", box}).exitCode, 0);
    const std::string local = tree.Root() + "/UserData/local/";
    // Snapshots of the committed asset's files and its status line, compared again after the run.
    const auto files = tree.FilesBelow(local + "kuid 424242 101");
    const std::string status = Run({"status", box}).out;
    ASSERT_NE(status.find("My Own Signal Box"), std::string::npos) << status;

    // Unlike the earlier test, no service is set here.
    e2e::RunResult r = Run({"vdxparsefolder", examples});
    EXPECT_EQ(r.exitCode, 0) << r.out << DaemonLog();
    // Each asset that was there is named as left; nothing else is said.
    for (const auto& [kuid, folder] :
         {std::pair{box, std::string("/scenery/signal-box")},
          std::pair{std::string("<kuid:424242:103>"), std::string("/track/light-rail")}})
        EXPECT_NE(r.out.find("! " + kuid +
                             " : Left as it was: the asset was installed already, so it is listed "
                             "as installed and " +
                             examples + folder + " is not installed over it.\n"),
                  std::string::npos)
            << r.out;
    // The two assets that were already installed give the only two warnings, with no errors.
    EXPECT_TRUE(r.out.ends_with("OK (0 Errors, 2 Warnings)\n")) << r.out;
    // Still installed, its committed edit and all; what the run installed itself is gone.
    ASSERT_TRUE(fs::exists(local + "kuid 424242 101"));
    EXPECT_EQ(tree.FilesBelow(local + "kuid 424242 101"), files);
    EXPECT_EQ(Run({"status", box}).out, status);
    // Only the two assets the user installed remain installed; the ones installed by the run are
    // gone.
    EXPECT_EQ(Run({"searchbycategory"}).out,
              "+ 2 : assets matching the specified criteria\n+ #0 : " + box +
                  "\n+ #1 : <kuid:424242:103>\n" + kClean);
    // Listed all the same, the user's asset as it is installed.
    const std::string out = tree.Root() + "/UserData/Halvex Asset Parse";
    EXPECT_TRUE(fs::exists(out + "/HALVEX2010-Builtin/track/kuid 424242 103.cdp"));
    // Six UPDATE statements here, against five in the test where the signal box was on the
    // service. The user's installed assets are listed as well.
    EXPECT_EQ(Count(tree.ReadFile(out + "/SQL_Asset_0.txt"), "UPDATE Asset SET "), 6u);
}

TEST_F(Vendrix, VdxParseFolderOfNoFolderSaysSo) {
    tree.WriteFile("work/plain.txt", "a file");
    struct Case {
        std::string argument;
        std::string folder;  // as the message names it
    };
    // Each case gives the argument and the path that the message must name.
    const Case cases[] = {
        {tree.WorkDir() + "/missing", tree.WorkDir() + "/missing"},
        {tree.WorkDir() + "/plain.txt", tree.WorkDir() + "/plain.txt"},
        // A relative folder is taken from the program's folder.
        {"missing/", tree.Bin() + "/missing"},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = Run({"vdxparsefolder", c.argument});
        EXPECT_EQ(r.out,
                  "- <NULL> : There is no folder " + c.folder + ".\nOK (1 Errors, 0 Warnings)\n");
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    }
    // A rejected folder writes no KUID list.
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData/Halvex Asset Parse/kuids.txt"));
}

TEST_F(Vendrix, VdxDeleteAllTakesOutEveryInstalledAsset) {
    const std::string examples = std::string(HALVEX_SOURCE_DIR) + "/examples/assets";
    // Installs the whole examples tree, so vdxdeleteall has several assets to remove.
    ASSERT_EQ(Run({"installfrompath", examples}).exitCode, 0);
    e2e::RunResult r = Run({"vdxdeleteall"});
    EXPECT_EQ(r.out, kClean);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Run({"searchbycategory"}).out,
              "+ 0 : assets matching the specified criteria\n" + std::string(kClean));
    // The folders of the four KUIDs checked here (101 to 104) must all be gone from
    // UserData/local.
    for (int id : {101, 102, 103, 104})
        EXPECT_FALSE(fs::exists(tree.Root() + "/UserData/local/kuid 424242 " + std::to_string(id)));
}

}  // namespace
