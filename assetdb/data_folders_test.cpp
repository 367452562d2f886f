// Start-up's folder work on a temporary install tree: the roots found from the program's
// path, UserData made and checked writable (a failure ends the process: run in a child), the
// sub-folders, the old "trash" folder, the seeded settings, the substitutions and the held
// resource databases; then the getters and the location split.
#include "assetdb/data_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assetdb/resource_db_registry.h"
#include "foundation/data_root.h"
#include "platform/kiv/base/file.h"
#include "tests/support/another_user.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test restores a clean state: the databases are released and purged, and the roots are
// emptied so later tests see no data folders.
class DataFolders : public ::testing::Test {
protected:
    void TearDown() override {
        ReleaseDataFolders();
        PurgeResourceDatabases();
        SetFolderRoots("", "");
    }

    testsupport::TempDir dir;
    // The install root sits in a fresh temporary folder, and the data root is its "UserData".
    const std::string install = dir / "Product";
    const std::string data = install + "/UserData";
};

TEST_F(DataFolders, StartUpPreparesUserDataBesideTheProgramsFolder) {
    dir.Write("Product/prebuilt/settings/defaults.txt", "seed");
    dir.Write("Product/UserData/trash/old/file.txt", "kept");

    // The program path's two PrevDir steps drop "HalvexUtil" and "bin", which leaves the install
    // root.
    SetUpDataFolders(install + "/bin/HalvexUtil");
    EXPECT_EQ(GetInstallRoot().str(), install);
    EXPECT_EQ(GetDataRoot().str(), data);
    for (const char* sub : {"cache", "backups", "bookmarks", "sessions", "water", "local",
                            "original", "editing", "settings"})
        EXPECT_TRUE(fs::is_directory(data + "/" + sub)) << sub;
    // "trash" became "backups" because no "backups" existed, and its contents moved with it.
    EXPECT_FALSE(fs::exists(data + "/trash"));
    EXPECT_EQ(dir.Read("Product/UserData/backups/old/file.txt"), "kept");
    EXPECT_EQ(dir.Read("Product/UserData/settings/defaults.txt"), "seed");
    // Nothing of the write check is left behind.
    for (const auto& e : fs::directory_iterator(data))
        EXPECT_TRUE(e.is_directory()) << e.path();

    // Both separator styles resolve through the substitutions to the roots' own text.
    EXPECT_EQ(Kiv::File::ResolveSubst("scripts/a.gs"), install + "/scripts/a.gs");
    EXPECT_EQ(Kiv::File::ResolveSubst("libraries\\b.gsl"), data + "/libraries/b.gsl");

    // The seven databases are held for the run; a second preparation holds no more.
    EXPECT_EQ(ResourceDatabaseCount(), 7u);
    // Asking again for "local" returns the database already held for the run, which is why its
    // folder is the data root's "local".
    Kiv::ResourceDatabase* local = AcquireResourceDatabase(Kiv::PString("local"), "");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->GetFolder().str(), data + "/local");
    ReleaseResourceDatabase(local);
    PrepareUserDataFolders();
    // After this test's own release, a use count of 1 is the run's hold alone, so the second
    // preparation acquired nothing.
    EXPECT_EQ(ResourceDatabaseUseCount(local), 1u);

    ReleaseDataFolders();
    // Releasing the data folders drops that last hold, and the substitution is gone too.
    EXPECT_EQ(ResourceDatabaseUseCount(local), 0u);
    EXPECT_EQ(Kiv::File::ResolveSubst("scripts/a.gs"), "scripts/a.gs");
}

// The seeding and renaming steps only act on an empty settings folder and a missing backups
// folder.
TEST_F(DataFolders, SettingsAreSeededOnceAndBackupsWinOverTrash) {
    dir.Write("Product/prebuilt/settings/defaults.txt", "seed");
    dir.Write("Product/UserData/settings/mine.txt", "mine");
    dir.Write("Product/UserData/trash/t.txt");
    dir.Write("Product/UserData/backups/b.txt");
    FindInstallAndUserData(install);
    PrepareUserDataFolders();
    // The settings folder already holds a file, so nothing is copied into it.
    EXPECT_FALSE(fs::exists(data + "/settings/defaults.txt"));
    // An existing "backups" keeps "trash" where it is, and its files are not merged in.
    EXPECT_TRUE(fs::exists(data + "/trash/t.txt"));
    EXPECT_FALSE(fs::exists(data + "/backups/t.txt"));

    fs::remove(data + "/settings/mine.txt");
    // The settings folder is empty now, so this preparation seeds it from the prebuilt copy.
    PrepareUserDataFolders();
    EXPECT_EQ(dir.Read("Product/UserData/settings/defaults.txt"), "seed");
}

// The first settings go only into a real folder: a link in the settings folder's place, to an
// empty folder elsewhere, gets nothing.
TEST_F(DataFolders, SettingsAreNeverSeededThroughALink) {
    dir.Write("Product/prebuilt/settings/defaults.txt", "seed");
    fs::create_directories(dir / "outside");
    fs::create_directories(data);
    // A symbolic link stands where the settings folder goes and points to an empty folder outside
    // the tree.
    fs::create_directory_symlink(dir / "outside", data + "/settings");
    FindInstallAndUserData(install);
    PrepareUserDataFolders();
    // The link is left in place and nothing is copied through it.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(fs::is_symlink(data + "/settings"));
}

// Each form is tidied to the same install root: repeated or trailing separators, "." and "bin/.."
// all vanish.
TEST_F(DataFolders, InstallPathFormsGiveTheSameRoots) {
    for (const std::string& form :
         {install, install + "/", install + "//", install + "/./", install + "/bin/.."}) {
        FindInstallAndUserData(form);
        EXPECT_EQ(GetInstallRoot().str(), install) << form;
        EXPECT_EQ(GetDataRoot().str(), data) << form;
    }
}

// A UserData that cannot be made says why it could not: what stands in its place, or the link
// that leads nowhere, never only that it is missing.
TEST_F(DataFolders, UnusableInstallPathsEndTheProcess) {
    struct Case {
        std::string path;
        std::string error;
    };
    const std::string cannot = "Error: Unable to acquire write access to UserData folder. ";
    // A plain file named UserData makes the folder's make fail with ENOTDIR.
    dir.Write("Product/UserData", "a plain file where the folder should be");
    const std::string dangling = dir / "Dangling";
    fs::create_directories(dangling);
    // A link to a folder that does not exist, and below it a link that points to itself, give the
    // two symbolic-link reasons expected below.
    fs::create_directory_symlink(dir / "gone", dangling + "/UserData");
    const std::string looping = dir / "Looping";
    fs::create_directories(looping);
    fs::create_symlink(looping + "/UserData", looping + "/UserData");
    const Case cases[] = {
        {"", "Error: Unable to determine application installation path.\n"},
        {install, cannot + install + "/UserData: Not a directory\n"},
        {dangling, cannot + dangling + "/UserData: it is a symbolic link to " + (dir / "gone") +
                       ", which does not exist\n"},
        {looping, cannot + looping + "/UserData: it is a symbolic link to " + looping +
                      "/UserData: Too many levels of symbolic links\n"},
    };
    for (const Case& c : cases) {
        // FatalError ends the process, so each case runs in a child; "returned" is printed only if
        // the call comes back.
        testsupport::ChildResult r = testsupport::RunInChild([&] {
            FindInstallAndUserData(c.path);
            std::printf("returned\n");
        });
        // Exit code 1 and the exact error text on stderr are what FatalError gives for each case.
        EXPECT_EQ(r.ExitCode(), 1) << c.path;
        EXPECT_EQ(r.err, c.error) << c.path;
        EXPECT_EQ(r.out.find("returned"), std::string::npos) << c.path;
    }
}

// An install root its user may not write in (not the superuser, whom nothing is refused): the
// make's own reason, not the write check's "No such file or directory" of a folder never made.
TEST_F(DataFolders, AUserDataThatCannotBeMadeGivesTheReasonOfTheMake) {
    // Another user can only be run as when this test runs as the superuser.
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    // Every folder up to the filesystem root is made searchable by others, so the other user can
    // reach the install folder.
    for (fs::path up = dir.path(); up != up.root_path(); up = up.parent_path())
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(install);
    // Mode 0755 lets the other user enter the install folder but not create UserData in it.
    fs::permissions(install, fs::perms(0755));
    testsupport::ChildResult r = testsupport::RunAsAnotherUser([&] {
        FindInstallAndUserData(install);
        std::printf("returned\n");
    });
    EXPECT_EQ(r.ExitCode(), 1) << r.err;
    EXPECT_EQ(r.err, "Error: Unable to acquire write access to UserData folder. " + data +
                         ": Permission denied\n");
    // UserData was never made, so the reported Permission denied comes from the make and not from
    // the write check.
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(DataFolders, GettersJoinTheirRootAndAreEmptyWithoutIt) {
    struct Case {
        Kiv::File::Path (*get)();
        std::string path;
    };
    const Case cases[] = {
        {GetPrebuiltFolder, "/i/prebuilt"},    {GetLibrariesFolder, "/i/UserData/libraries/"},
        {GetScriptsFolder, "/i/scripts/"},     {GetBuiltinFolder, "/i/builtin"},
        {GetPluginFolder, "/i/bin/plugins"},   {GetDaemonExecutablePath, "/i/bin/wexdaemon"},
        {GetDataRootPath, "/i/UserData"},      {GetDatabaseFilePath, "/i/UserData/assets.wbi"},
        {GetCacheFolder, "/i/UserData/cache"},
    };
    // Fixed roots that do not exist on disk are enough, since these getters only join names.
    SetFolderRoots("/i", "/i/UserData");
    for (const Case& c : cases)
        EXPECT_EQ(c.get().str(), c.path);
    // With both roots empty, every getter gives an empty path.
    SetFolderRoots("", "");
    for (const Case& c : cases)
        EXPECT_TRUE(c.get().IsEmpty()) << c.path;
    // An empty root also means no cache folder is made.
    EXPECT_TRUE(GetLibrariesCacheFolder().IsEmpty());

    // With real roots set, the libraries cache getter makes the folder on disk.
    FindInstallAndUserData(install);
    EXPECT_EQ(GetLibrariesCacheFolder().str(), data + "/cache/libraries");
    // On Linux, /proc/self/exe names the running test executable.
    EXPECT_EQ(GetProgramPath().str(), fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(fs::is_directory(data + "/cache/libraries"));
}

TEST_F(DataFolders, FullPathsSplitIntoLocationAndRest) {
    SetFolderRoots("/i/Product", "/i/Product/UserData");
    struct Case {
        const char* path;
        const char* location;
        const char* rest;
    };
    // The second case shows that case and separators are ignored when matching, while the location
    // and rest keep the path's own text.
    const Case cases[] = {
        {"/i/Product/UserData/local/kuid 1 2/config.txt", "local", "kuid 1 2/config.txt"},
        {"\\i\\product\\userdata\\Editing\\a", "Editing", "a"},
        {"/i/Product/UserData/local", "local", ""},
        {"/i/Product/builtin/x/y", "builtin\\", "x/y"},
        {"/i/Product/Base/z", "base", "z"},
        {"/i/Product/data/z", "data", "z"},
        {"/i/Product/Other/z", "", ""},
        {"/elsewhere/UserData/local/a", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        LocationPath split = SplitLocationPath(c.path);
        EXPECT_EQ(split.location, c.location) << c.path;
        EXPECT_EQ(split.rest, c.rest) << c.path;
    }
    // Both results come back lower-cased with backslashes; a path under the install but outside
    // UserData gives an empty result for the data root.
    EXPECT_EQ(MakeRelativeToInstallRoot("/I/Product/Data/X.txt").str(), "data\\x.txt");
    EXPECT_EQ(MakeRelativeToDataRoot("/i/Product/UserData/Local/A").str(), "local\\a");
    EXPECT_TRUE(MakeRelativeToDataRoot("/i/Product/Data/X.txt").IsEmpty());
}

}  // namespace
