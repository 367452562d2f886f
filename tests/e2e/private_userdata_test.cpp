// UserData is its user's alone, end to end: whatever the umask the programs start with, every
// folder that the program, the daemon and the command host make or find below it ends 0700 and
// every file 0600 (installed assets, an editing copy the host filled, a backup, the archive file
// the daemon hands the host, the host's log, the index, the daemon's log and lock, the listing
// commands' output), and a tree an older program left open is closed when the daemon starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBox = "<kuid:12:1>";

class PrivateUserData : public testing::TestWithParam<mode_t> {
protected:
    void SetUp() override { previous = ::umask(GetParam()); }
    void TearDown() override {
        if (crashing.joinable()) crashing.join();
        ::umask(previous);
    }
    e2e::RunResult Run(const std::vector<std::string>& args) {
        e2e::RunResult r = tree.Run("HalvexUtil", args, e2e::RunOptions().Within(120s));
        EXPECT_EQ(r.err, "") << args[0];
        return r;
    }
    std::string UserData() const { return tree.Root() + "/UserData"; }
    std::string DaemonLog() const {
        const std::string log = UserData() + "/wexdaemon.log";
        return fs::exists(log) ? tree.ReadFile(log) : std::string();
    }

    e2e::InstallTree tree;
    mode_t previous = 0;
    std::thread crashing;
    e2e::RunResult crashed;
};

TEST_P(PrivateUserData, EverythingBelowUserDataIsTheUsersAlone) {
    // What an older program left: an open root with an open folder and file in it.
    fs::create_directories(UserData() + "/sessions/old");
    tree.WriteFile(UserData() + "/sessions/old/notes.txt", "old");
    for (const auto& [path, mode] : {std::pair{UserData(), 0755},
                                     {UserData() + "/sessions", 0755},
                                     {UserData() + "/sessions/old", 0755},
                                     {UserData() + "/sessions/old/notes.txt", 0644}})
        fs::permissions(path, fs::perms(mode));
    // Settings the program seeds the user's from.
    tree.WriteFile(tree.Root() + "/prebuilt/settings/personal.txt", "name \"Me\"\n");
    tree.WriteFile("work/box/config.txt",
                   "kuid <kuid:12:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    tree.WriteFile("work/box/art/box.im", std::string(300, 'b'));

    ASSERT_EQ(Run({"installfrompath", "box"}).exitCode, 0);
    EXPECT_NE(DaemonLog().find("folders and files of " + UserData() + " the user's alone"),
              std::string::npos)
        << "the daemon's log does not say that it closed the tree:\n"
        << DaemonLog();
    // Again: the first folder goes to the backups.
    ASSERT_EQ(Run({"installfrompath", "box"}).exitCode, 0);
    e2e::RunResult r = Run({"createcdp", tree.WorkDir() + "/box.cdp", kBox});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Over the installed asset, the host fills its editing copy from the archive.
    r = Run({"installcdp", tree.WorkDir() + "/box.cdp"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The listing commands file an archive and SQL text under UserData.
    tree.WriteFile("work/listed/shed/config.txt",
                   "kuid <kuid:12:2>\nkind \"scenery\"\nusername \"Shed\"\nhalvex-build 3.5\n"
                   "category-class \"BD\"\n");
    r = Run({"vdxparsefolder", tree.WorkDir() + "/listed"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(Run({"closewexdaemon"}).exitCode, 0);

    // A daemon cut off once the archive file for its host is written leaves that file behind.
    crashing = std::thread([this] {
        crashed = tree.Run("wexdaemon", {"-crashat=archive.written"},
                           e2e::RunOptions().Within(120s).OutputGrace(10s));
    });
    const size_t before = DaemonLog().size();
    for (int i = 0; i < 600 && DaemonLog().find("listening on", before) == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(DaemonLog().find("listening on", before), std::string::npos) << DaemonLog();
    tree.Run("HalvexUtil", {"installcdp", tree.WorkDir() + "/box.cdp"},
             e2e::RunOptions().Within(120s));
    crashing.join();
    EXPECT_EQ(crashed.signal, 9) << "the daemon did not reach the crash point";
    tree.StopPrograms();

    // Every entry below UserData, by its path relative to it.
    std::map<std::string, fs::file_status> entries;
    entries["."] = fs::symlink_status(UserData());
    for (const auto& e : fs::recursive_directory_iterator(UserData()))
        entries[fs::relative(e.path(), UserData()).string()] = e.symlink_status();
    const std::string box = "kuid 12 1";
    std::vector<std::string> crak;
    for (const auto& [path, status] : entries)
        if (path.starts_with("cache/archive-") && path.ends_with(".crak")) crak.push_back(path);
    EXPECT_EQ(crak.size(), 1u) << "the host's archive file";
    std::vector<std::string> backups;
    for (const auto& [path, status] : entries)
        if (path.starts_with("backups/") && path.ends_with("/" + box + "/art/box.im"))
            backups.push_back(path);
    EXPECT_EQ(backups.size(), 1u) << "the backed-up asset";
    for (const std::string& made :
         {"local/" + box + "/config.txt", "local/" + box + "/art", "local/" + box + "/art/box.im",
          "editing/" + box + "/config.txt", "editing/" + box + "/art/box.im",
          std::string("commandhost.log"), std::string("assets.wbi"), std::string("wexdaemon.log"),
          std::string("assets.wbi.lock"), std::string("settings/personal.txt"),
          std::string("Halvex Asset Parse/HALVEX2010-Builtin/buildingsstructures/kuid 12 2.cdp"),
          std::string("Halvex Asset Parse/kuids.txt"),
          std::string("Halvex Asset Parse/SQL_Asset_0.txt"), std::string("bookmarks"),
          std::string("sessions/old/notes.txt")})
        EXPECT_TRUE(entries.count(made)) << made << " is missing";

    for (const auto& [path, status] : entries) {
        const unsigned mode = static_cast<unsigned>(status.permissions());
        if (status.type() == fs::file_type::directory) {
            EXPECT_EQ(mode, 0700u) << path << " is " << std::oct << mode;
        } else {
            EXPECT_EQ(status.type(), fs::file_type::regular) << path;
            EXPECT_EQ(mode, 0600u) << path << " is " << std::oct << mode;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateUserData, testing::Values(mode_t{022}, mode_t{0}),
                         [](const testing::TestParamInfo<mode_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "umask_%04o",
                                           static_cast<unsigned>(info.param));
                             return std::string(name);
                         });

}  // namespace
