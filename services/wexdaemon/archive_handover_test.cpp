// The archive files the daemon hands its command host: one that an earlier daemon left (it was
// cut off during the call) is removed when the real daemon program starts again, unless a
// command host still holds it: that host may still be installing from it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "archive/crak_file.h"
#include "configdata/tdb_container_tag.h"
#include "services/wexdaemon/command_host_manager.h"
#include "services/wexdaemon/daemon_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ArchiveHandOver, TheDaemonsStartRemovesOnlyTheFilesNoHostHolds) {
    testsupport::TempDir dir;
    const std::string root = dir / "UserData";
    fs::create_directories(root + "/cache");
    const std::string left = wexd::ArchiveHandOverPath(root, 1);
    const std::string held = wexd::ArchiveHandOverPath(root, 2);
    for (const auto& [path, word] : {std::pair{left, 1u}, std::pair{held, 2u}}) {
        TDBTagRef asset;
        asset.EnsureContainer();
        TDBContainerTag::SetKUID(asset, Kiv::PString("kuid"), KUID(5, 1));
        CrakWriter writer(word);
        ASSERT_TRUE(writer.Add(KUID(5, 1), asset));
        ASSERT_TRUE(writer.WriteTo(path));
    }
    // A host of the earlier daemon, still reading its file.
    CrakReader host;
    ASSERT_EQ(host.Open(held, 2), CrakStatus::kOk);
    // Of the hand-over's name, but a link: neither it nor what it leads to is touched.
    const std::string target = dir / "mine.crak";
    std::ofstream(target) << "mine";
    const std::string link = wexd::ArchiveHandOverPath(root, 3);
    fs::create_symlink(target, link);
    // Not of the hand-over's name.
    const std::string other = root + "/cache/kept.crak";
    std::ofstream(other) << "kept";

    wexdtest::DaemonProcess daemon;
    ASSERT_TRUE(daemon.Start({"-userdata=" + root}));
    const uint16_t port = wexdtest::WaitForPort(root + "/assets.wbi");
    ASSERT_NE(port, 0);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(host.Withdrawn()) << "the host goes on";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(wexdtest::ReadWhole(target), "mine");
    EXPECT_TRUE(fs::exists(other));
    const std::string log = wexdtest::ReadWhole(root + "/wexdaemon.log");
    EXPECT_NE(log.find("removed the archive file " + left), std::string::npos) << log;
    EXPECT_NE(log.find(held + " is a command host's still"), std::string::npos) << log;
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.WaitExit());
}

}  // namespace
