// Installing an archive over an asset the user has open for edit, end to end: the editing copy,
// edits and all, is kept in the backups before the archive's files replace it, the log names
// where, and the edit can still be committed or reverted afterwards; installcdp, run through the
// daemon's command host, and vdxparse, which installs in its own process and undoes a failed
// run, alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/cdp_pack.h"
#include "archive/cdp_write.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "tests/e2e/archive_entries.h"
#include "tests/e2e/utility_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::kClean;
using e2e::PosixExitCode;

const std::string kShed = "<kuid:424242:101>";
constexpr const char* kShedConfig =
    "kuid <kuid:424242:101>\nkind \"scenery\"\nusername \"Shed\"\nhalvex-build 3.5\n";
constexpr const char* kKeptWarning =
    " : It was open for edit: the editing copy's old contents were kept in ";

class ArchiveInstallOverEdit : public e2e::UtilityTest {
protected:
    std::string UserData() const { return tree.Root() + "/UserData"; }
    std::string Editing() const { return UserData() + "/editing/kuid 424242 101"; }
    std::string Installed() const { return UserData() + "/local/kuid 424242 101"; }

    // The shed installed, packed into shed.cdp, then opened for edit, given a file of the
    // user's own and a changed config.
    void InstallPackAndEdit() {
        tree.WriteFile("work/src/shed/config.txt", kShedConfig);
        tree.WriteFile("work/src/shed/shed.im", std::string(2000, 's'));
        ExpectRun({"installfrompath", tree.WorkDir() + "/src"}, 0, kClean);
        ExpectRun({"createcdp", tree.WorkDir() + "/shed.cdp", kShed}, 0, kClean);
        ExpectRun({"edit", kShed}, 0, "+ " + kShed + " : " + Editing() + "\n" + kClean);
        tree.WriteFile(Editing() + "/notes/mine.txt", "the user's own file");
        tree.WriteFile(Editing() + "/config.txt",
                       "kuid <kuid:424242:101>\nkind \"scenery\"\nusername \"Edited\"\n"
                       "halvex-build 3.5\n");
        edit_ = tree.FilesBelow(Editing());
        ASSERT_EQ(edit_.count("notes/mine.txt"), 1u);
    }

    // The folder the warning of `out` names, which must hold the edit as the user left it, in
    // a dated folder of the backups.
    std::string ExpectEditKept(const std::string& out) {
        const std::string mark = "! " + kShed + kKeptWarning;
        const size_t at = out.find(mark);
        EXPECT_NE(at, std::string::npos) << out;
        if (at == std::string::npos) return {};
        const size_t start = at + mark.size();
        const std::string kept = out.substr(start, out.find(".\n", start) - start);
        EXPECT_EQ(fs::path(kept).parent_path().parent_path(), fs::path(UserData() + "/backups"))
            << kept;
        EXPECT_EQ(fs::path(kept).filename(), "kuid 424242 101");
        EXPECT_EQ(tree.FilesBelow(kept), edit_) << kept;
        return kept;
    }

    std::string Status() { return Run({"status", kShed}).out; }

    std::map<std::string, std::string> edit_;
};

// The user's steps: edit, change, installcdp. Installed as before, exit 0, with a warning
// naming where the edit went; the copy left open for edit holds the archive's files, and its
// commit installs them.
TEST_F(ArchiveInstallOverEdit, InstallCdpKeepsTheEditInTheBackups) {
    InstallPackAndEdit();
    e2e::RunResult r = Run({"installcdp", tree.WorkDir() + "/shed.cdp"});
    const std::string kept = ExpectEditKept(r.out);
    EXPECT_EQ(r.out, "! " + kShed + kKeptWarning + kept + ".\n+ " + kShed + " : Asset " + kShed +
                         " was installed.\nOK (0 Errors, 1 Warnings)\n");
    EXPECT_EQ(r.exitCode, 0);

    // Still open for edit, its copy as the archive has it.
    EXPECT_TRUE(Status().starts_with("+ " + kShed + " : EI")) << Status();
    auto copy = tree.FilesBelow(Editing());
    EXPECT_EQ(copy.count("notes/mine.txt"), 0u);
    EXPECT_EQ(copy["shed.im"], std::string(2000, 's'));
    EXPECT_EQ(copy["config.txt"].find("Edited"), std::string::npos);

    // The daemon's log names it too, for a user told no more than that the command host failed.
    EXPECT_NE(tree.ReadFile(UserData() + "/wexdaemon.log").find("was kept in " + kept + "\n"),
              std::string::npos);

    // The daemon finds the copy made afresh under the same name: the commit goes through.
    ExpectRun({"commit", kShed}, 0, kClean);
    EXPECT_TRUE(Status().starts_with("+ " + kShed + " : eI")) << Status();
    EXPECT_FALSE(fs::exists(Installed() + "/notes"));
    EXPECT_EQ(tree.FilesBelow(kept), edit_);
}

// Today's backups folder is a link to a folder outside UserData: the edit is never moved through
// it. The install is refused with the reason, and the edit stays where it was, open for edit,
// ready to be committed once the backups are real folders; nothing reaches the folder the link
// leads to.
TEST_F(ArchiveInstallOverEdit, AnEditIsNeverKeptThroughALink) {
    InstallPackAndEdit();
    const std::string outside = tree.WorkDir() + "/outside";
    const std::string day = UserData() + "/backups/" + TodaysBackupFolderName();
    fs::create_directories(outside);
    fs::create_directories(UserData() + "/backups");
    fs::create_directory_symlink(outside, day);
    ExpectRun({"installcdp", tree.WorkDir() + "/shed.cdp"}, -1,
              e2e::OneError(kShed + " : It is open for edit, and its editing copy in " + Editing() +
                            " could not be kept in the backups (" + day +
                            " is a symbolic link, and the backups are kept only in real folders), "
                            "so it was left as it was."));
    EXPECT_EQ(tree.FilesBelow(Editing()), edit_);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(Status().starts_with("+ " + kShed + " : EI")) << Status();
    // Nor is the installed folder a commit replaces moved there: the commit waits for a real
    // folder, and then goes through.
    ExpectRun({"commit", kShed}, -1,
              e2e::OneError(kShed + " : unable to commit: " + day +
                            " is a symbolic link, and the backups are kept only in real folders"));
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove(day);
    ExpectRun({"commit", kShed}, 0, kClean);
    EXPECT_EQ(tree.FilesBelow(Installed()), edit_);
}

// vdxparse installs in its own process; when another asset of its archive fails, its undo
// reverts the reinstalled copy, and the edit kept in the backups stays there.
TEST_F(ArchiveInstallOverEdit, VdxParseThatFailsLeavesTheKeptEditInTheBackups) {
    InstallPackAndEdit();
    CdpArchive archive;
    TDBTagRef shed = CdpNewAssetEntry();
    TDBContainerTag::SetKUID(shed, Kiv::PString("kuid"), KUID(424242, 101));
    TDBContainerTag::SetString(shed, Kiv::PString("kind"), Kiv::PString("scenery"));
    TDBContainerTag::SetString(shed, Kiv::PString("username"), Kiv::PString("Shed"));
    TDBTagRef files;
    ASSERT_TRUE(CdpPackFolder(tree.WorkDir() + "/src/shed", files).IsEmpty());
    TDBContainerTag::SetContainer(shed, Kiv::PString("files"), files);
    ASSERT_TRUE(CdpAddAsset(archive, shed).IsEmpty());
    // Then one that cannot be extracted.
    ASSERT_TRUE(CdpAddAsset(archive, e2e::CutShortEntry(KUID(424242, 131))).IsEmpty());
    ASSERT_TRUE(CdpWrite(archive, tree.WorkDir() + "/broken.cdp").IsEmpty());

    e2e::RunResult r = Run({"vdxparse", tree.WorkDir() + "/broken.cdp"});
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_NE(r.out.find("- <NULL> : Aborted processing\n"), std::string::npos) << r.out;
    const std::string kept = ExpectEditKept(r.out);
    // Undone: the reinstalled copy is thrown away, the installed asset is as it was, and the
    // edit is where the warning said.
    EXPECT_TRUE(Status().starts_with("+ " + kShed + " : eI")) << Status();
    EXPECT_FALSE(fs::exists(Editing()));
    EXPECT_EQ(tree.ReadFile(Installed() + "/config.txt"), kShedConfig);
    EXPECT_EQ(tree.FilesBelow(kept), edit_);
}

}  // namespace
