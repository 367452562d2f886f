/*
 * Builds a fresh install tree per test in a temporary folder, points the folder roots at it, and
 * records every log line. Each test then drives the location calls and checks two things: what
 * they return, and what is left on disk. Many tests are case tables, so that one loop covers
 * inputs that are accepted and inputs that are refused. Refusals are checked by reading back files
 * placed inside and outside the tree. Backup tests depend on the current date through
 * TodaysBackupFolderName, so they build their expected paths from the same call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/data_root.h"
#include "foundation/file_utils.h"
#include "platform/kiv/base/log.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// An install tree in a temporary folder, with its roots set for the test.
class Locations : public ::testing::Test {
protected:
    // The data root is a sub-folder of the install root, so both kinds of location resolve inside
    // the temporary tree.
    void SetUp() override {
        root = dir / "install/UserData";
        fs::create_directories(root);
        // The install root comes first and the data root second; GetDataFolder("base") resolving
        // under install shows the order.
        SetFolderRoots(dir / "install", root);
        // The listener captures this, so it must be removed before the fixture goes away, and
        // TearDown does that first.
        logId = Kiv::Log::AddListener([this](std::string_view line) { log.emplace_back(line); });
    }
    // Clearing the roots leaves no location resolvable between tests, so a test that skips SetUp's
    // roots cannot reach another test's tree.
    void TearDown() override {
        Kiv::Log::RemoveListener(logId);
        SetFolderRoots("", "");
    }

    testsupport::TempDir dir;
    std::string root;
    // Every line logged during the test, in order; the thinning test compares it exactly.
    std::vector<std::string> log;
    int logId = 0;
};

// Known names resolve under the data root or the install root with their case folded ("Editing"
// gives editing). A trailing backslash stays part of the folder name, while a backslash between
// parts, "..", "." or an empty name gives an empty path.
TEST_F(Locations, LocationNamesMapToDataOrInstallFolders) {
    struct Case {
        const char* location;
        std::string folder;
    };
    const std::string install = dir / "install";
    const Case cases[] = {
        {"local", root + "/local"},
        {"Editing", root + "/editing"},
        {"backups", root + "/backups"},
        {"settings", root + "/settings"},
        {"base", install + "/base"},
        {"builtin\\", install + "/builtin\\"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"local/../..", ""},
        {"a\\b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDataFolder(c.location).str(), c.folder) << c.location;

    // Once the roots are cleared, the same name no longer resolves and no temporary path is
    // formed, so both calls report emptiness instead of a path.
    SetFolderRoots("", "");
    EXPECT_TRUE(GetDataFolder("local").IsEmpty());
    EXPECT_TRUE(CreateTemporaryFilePath().IsEmpty());
}

// A relative path is joined to the location folder without normalising, so "a/../b" is kept
// because it stays inside. Climbing out, an absolute path elsewhere, "." and "" all give an empty
// path. An absolute path already inside is returned unchanged.
TEST_F(Locations, PathsWithALocationStayInsideIt) {
    const std::string local = root + "/local";
    struct Case {
        std::string path;
        std::string resolved;
    };
    const Case cases[] = {
        {"asset/config.txt", local + "/asset/config.txt"},
        {"asset\\sub", local + "/asset\\sub"},
        {local + "/inside", local + "/inside"},
        {"a/../b", local + "/a/../b"},
        {"../editing/x", ""},
        {"a/../../x", ""},
        {root + "/editing/x", ""},
        {"/etc/passwd", ""},
        {".", ""},
        {"", ""},
    };
    // The streamed path names the failing case, since the table has no other label.
    for (const Case& c : cases)
        EXPECT_EQ(ResolveInLocation("local", c.path).str(), c.resolved) << c.path;
}

// With a location, paths are relative to it. With an empty location, MakeLocationDirectory demands
// an absolute path, and PathExists takes the path as given.
TEST_F(Locations, MakeRenameAndTestInsideALocation) {
    EXPECT_TRUE(MakeLocationDirectory("local", "kuid 1 2/sub"));
    EXPECT_TRUE(fs::is_directory(root + "/local/kuid 1 2/sub"));
    EXPECT_TRUE(PathExists("local", "kuid 1 2/sub"));
    EXPECT_TRUE(PathExists("", root + "/local/kuid 1 2"));
    dir.Write("install/UserData/editing/x");
    EXPECT_TRUE(PathExists("editing", "x"));
    EXPECT_FALSE(PathExists("local", "../editing/x"));  // not in the location asked for

    // Each refusal is also checked on disk: nothing appears beside the tree, and nothing appears
    // under the working directory for the relative folder.
    EXPECT_FALSE(MakeLocationDirectory("local", "../../escaped"));
    EXPECT_FALSE(MakeLocationDirectory("", "relative/folder"));  // nowhere to put it
    EXPECT_TRUE(MakeLocationDirectory("", dir / "absolute/folder"));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists("relative"));

    dir.Write("install/UserData/local/kuid 1 2/config.txt", "mine");
    // A rename moves the folder together with its contents, checked by reading the file back under
    // the new name.
    EXPECT_TRUE(RenameLocationPath("local", "kuid 1 2", "kuid 1 3"));
    EXPECT_EQ(dir.Read("install/UserData/local/kuid 1 3/config.txt"), "mine");
    // A target that climbs out is refused before anything moves, so the source stays in place.
    EXPECT_FALSE(RenameLocationPath("local", "kuid 1 3", "../../moved"));
    EXPECT_TRUE(fs::exists(root + "/local/kuid 1 3"));
}

// RenameLocationPath checks EntryExists on the target before renaming, so both files keep their
// own contents.
TEST_F(Locations, RenameNeverReplacesAnEntry) {
    dir.Write("install/UserData/local/a.txt", "a");
    dir.Write("install/UserData/local/b.txt", "b");
    EXPECT_FALSE(RenameLocationPath("local", "a.txt", "b.txt"));
    EXPECT_EQ(dir.Read("install/UserData/local/a.txt"), "a");
    EXPECT_EQ(dir.Read("install/UserData/local/b.txt"), "b");

    // The old "trash" folder becomes "backups" when there is none.
    dir.Write("install/UserData/trash/old.bak", "kept");
    // With an empty location, both absolute paths are used as given.
    EXPECT_TRUE(RenameLocationPath("", root + "/trash", root + "/backups"));
    EXPECT_EQ(dir.Read("install/UserData/backups/old.bak"), "kept");
}

// Deleting covers a single file, a folder with sub-folders, and a very deep tree; deleting the
// same name again must fail.
TEST_F(Locations, DeleteRemovesAFileOrAWholeFolder) {
    dir.Write("install/UserData/editing/asset/config.txt");
    dir.Write("install/UserData/editing/asset/mesh/body.im");
    dir.Write("install/UserData/editing/loose.txt");
    // An editing copy of folders nested hundreds deep goes whole too.
    std::string nested;
    // Three hundred "/d" parts add a 600-character chain of nested folders below "deep", which the
    // delete must remove whole.
    for (int i = 0; i < 300; ++i)
        nested += "/d";
    dir.Write("install/UserData/editing/deep" + nested + "/body.im");
    EXPECT_TRUE(DeleteLocationPath("editing", "loose.txt"));
    EXPECT_TRUE(DeleteLocationPath("editing", "asset"));
    EXPECT_TRUE(DeleteLocationPath("editing", "deep"));
    EXPECT_TRUE(fs::is_empty(root + "/editing"));
    EXPECT_FALSE(DeleteLocationPath("editing", "asset"));  // nothing left to delete

    dir.Write("install/UserData/cache/x.tmp");
    dir.Write("install/UserData/sessions/s.dat");
    // With no location, an absolute path under the data root may be deleted, folder and all.
    EXPECT_TRUE(DeleteLocationPath("", root + "/cache"));
    std::string backslashed = root + "\\sessions\\s.dat";  // as read from a file
    EXPECT_TRUE(DeleteLocationPath("", backslashed));
    EXPECT_FALSE(fs::exists(root + "/cache"));
    EXPECT_FALSE(fs::exists(root + "/sessions/s.dat"));
}

// None of these may delete anything: an empty path or "." (the location itself), climbing out, the
// filesystem root, the data root, the install tree beside it, or a folder outside everything.
TEST_F(Locations, DeleteRefusesPathsOutsideItsLocation) {
    dir.Write("install/UserData/local/keep.txt", "keep");
    dir.Write("install/Base/product.txt", "product");
    dir.Write("victim/precious.txt", "precious");
    struct Case {
        const char* location;
        std::string path;
    };
    const Case cases[] = {
        {"local", ""},
        {"local", "."},
        {"local", ".."},
        {"local", "../.."},
        {"local", "/"},
        {"local", dir / "victim"},
        {"local", "../../../victim"},
        {"", ""},
        {"", "."},
        {"", "/"},
        {"", root},  // the data root itself
        {"", dir / "install/Base"},
        {"", dir / "victim"},
    };
    // The files read back afterwards confirm that nothing in any of the three places was touched.
    for (const Case& c : cases)
        EXPECT_FALSE(DeleteLocationPath(c.location, c.path)) << c.location << ": " << c.path;
    EXPECT_EQ(dir.Read("install/UserData/local/keep.txt"), "keep");
    EXPECT_EQ(dir.Read("install/Base/product.txt"), "product");
    EXPECT_EQ(dir.Read("victim/precious.txt"), "precious");
    EXPECT_FALSE(log.empty());  // each refusal says why
}

// Links inside a location point at a folder outside the tree. Deletion may remove the links, but
// must never reach what they point to.
TEST_F(Locations, DeleteRemovesLinksNeverTheirTargets) {
    dir.Write("victim/precious.txt", "precious");
    fs::create_directories(root + "/local/asset");
    fs::create_directory_symlink(dir / "victim", root + "/local/asset/link-to-folder");
    fs::create_symlink(dir / "victim/precious.txt", root + "/local/link-to-file");
    fs::create_directory_symlink(dir / "victim", root + "/local/way-out");

    // Through a link that leads out of the location: refused.
    EXPECT_FALSE(DeleteLocationPath("local", "way-out/precious.txt"));
    // The link itself, and a folder holding one: only the links go.
    EXPECT_TRUE(DeleteLocationPath("local", "link-to-file"));
    // way-out is a link to a folder, so deleting it removes only the link, even though it was
    // refused as a path to go through.
    EXPECT_TRUE(DeleteLocationPath("local", "way-out"));
    // asset holds a directory link; the folder goes, and the walk does not descend into victim.
    EXPECT_TRUE(DeleteLocationPath("local", "asset"));
    EXPECT_TRUE(fs::is_empty(root + "/local"));
    EXPECT_EQ(dir.Read("victim/precious.txt"), "precious");
}

// Without a location, the temporary path lies directly in the data root; with one, it lies in that
// location's folder.
TEST_F(Locations, TemporaryPathsLieInTheDataRootOrTheLocation) {
    Kiv::File::Path inRoot = CreateTemporaryFilePath();
    EXPECT_EQ(inRoot.GetFolder(), root);
    fs::create_directories(root + "/editing");
    Kiv::File::Path inEditing = CreateTemporaryFilePath("editing");
    EXPECT_EQ(inEditing.GetFolder(), root + "/editing");
    // ".." is not a location name, so GetDataFolder gives an empty path, and
    // CreateTemporaryFilePath logs and returns it.
    EXPECT_TRUE(CreateTemporaryFilePath("..").IsEmpty());
}

// There are twelve dated folders, and the expected listing keeps ten of them. Sorting by name puts
// 24-01-15 and 24-02-15 first, so exactly those two are deleted. Entries that are not dated
// folders must survive whatever their count.
TEST_F(Locations, ThinningKeepsTheNewestDatedBackups) {
    std::vector<std::string> dated;
    for (int month = 1; month <= 12; ++month) {
        char name[16];
        std::snprintf(name, sizeof name, "24-%02d-15", month);
        dated.push_back(name);
        dir.Write("install/UserData/backups/" + dated.back() + "/asset/config.txt");
    }
    dir.Write("install/UserData/backups/notes/readme.txt");
    // Only eight-character names with dashes at the third and sixth places count; this one has
    // seven characters.
    dir.Write("install/UserData/backups/23-1-01/x");     // not a dated name
    dir.Write("install/UserData/backups/23-01-01.txt");  // a file, not a folder
    dir.Write("victim/precious.txt", "precious");
    // This link has a dated name and would sort oldest of all. It is skipped because it is a link,
    // so it is neither counted nor deleted.
    fs::create_directory_symlink(dir / "victim", root + "/backups/22-01-01");

    ThinBackupsFolder();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root + "/backups"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected(dated.begin() + 2, dated.end());
    expected.insert(expected.end(), {"22-01-01", "23-01-01.txt", "23-1-01", "notes"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(dir.Read("victim/precious.txt"), "precious");
    // One log line per deletion, oldest first, confirms the order in which the folders were
    // removed.
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "ThinBackupsFolder> Deleting backup folder '" + root + "/backups/24-01-15'",
                  "ThinBackupsFolder> Deleting backup folder '" + root + "/backups/24-02-15'"}));
}

// A backup goes whole into the day's folder under its name, or beside one of that name with a
// number; it never replaces one, and one that cannot be moved stays where it was.
TEST_F(Locations, BackupsGoIntoTheDaysFolderAndNeverOverAnother) {
    // The day's folder name comes from the same call MoveToBackupsFolder uses, so the expected
    // paths match whatever the date is.
    const std::string backups = root + "/backups";
    const std::string day = backups + "/" + TodaysBackupFolderName();
    std::vector<std::string> placed;
    // Each round writes a fresh asset with a different body, so each move carries a distinct
    // folder.
    for (const char* body : {"first", "second", "third"}) {
        dir.Write("install/UserData/editing/asset/config.txt", body);
        std::string where;
        // The first move takes "asset". Later moves find the name taken (EEXIST or ENOTEMPTY from
        // the no-replace rename) and get " (2)", then " (3)".
        ASSERT_TRUE(MoveToBackupsFolder(root, root + "/editing/asset", "asset", &where));
        EXPECT_FALSE(fs::exists(root + "/editing/asset"));
        placed.push_back(where);
    }
    EXPECT_EQ(placed,
              (std::vector<std::string>{day + "/asset", day + "/asset (2)", day + "/asset (3)"}));
    // The first backup still holds "first", which shows the later moves went beside it and not
    // over it.
    EXPECT_EQ(
        dir.Read("install/UserData/backups/" + TodaysBackupFolderName() + "/asset/config.txt"),
        "first");
}

// The backups folder and the day's folder are used only as real folders: a link in either place,
// to a folder outside the user's data or to a file, and a file in the day's place, move nothing,
// and the reason names the path. The entry stays where it was and nothing reaches the outside.
TEST_F(Locations, BackupsGoOnlyIntoRealFolders) {
    const std::string backups = root + "/backups";
    const std::string day = backups + "/" + TodaysBackupFolderName();
    const std::string outside = dir / "outside";
    struct Case {
        const char* name;
        std::function<void()> make;
        int error;
        std::string why;
    };
    // Each case pairs a setup with the errno and the reason expected. A link in either place gives
    // ELOOP, and a file in the day's place gives ENOTDIR.
    const Case cases[] = {
        {"the backups a link to a folder outside",
         [&] { fs::create_directory_symlink(outside, backups); }, ELOOP,
         backups + " is a symbolic link, and the backups are kept only in real folders"},
        {"the day a link to a folder outside",
         [&] {
             fs::create_directories(backups);
             fs::create_directory_symlink(outside, day);
         },
         ELOOP, day + " is a symbolic link, and the backups are kept only in real folders"},
        {"the day a link to a file",
         [&] {
             fs::create_directories(backups);
             fs::create_symlink(outside + "/file", day);
         },
         ELOOP, day + " is a symbolic link, and the backups are kept only in real folders"},
        {"a file in the day's place",
         [&] { dir.Write("install/UserData/backups/" + TodaysBackupFolderName(), "in the way"); },
         ENOTDIR, "cannot use " + day + ", a file, as a folder: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with no backups folder and an outside folder holding only "file", so a
        // count of one at the end shows nothing landed outside.
        fs::remove_all(backups);
        fs::remove_all(outside);
        fs::create_directories(outside);
        dir.Write("outside/file", "a file");
        c.make();
        dir.Write("install/UserData/editing/asset/config.txt", "kept");
        // errno is cleared so that the check sees the value MoveToBackupsFolder restores after it
        // fills in the reason.
        errno = 0;
        std::string why;
        // No place is asked for; only the reason is captured.
        EXPECT_FALSE(MoveToBackupsFolder(root, root + "/editing/asset", "asset", nullptr, &why));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(dir.Read("install/UserData/editing/asset/config.txt"), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
}

}  // namespace
