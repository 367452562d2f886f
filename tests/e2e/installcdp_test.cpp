// Archives end to end: installed assets packed by "createcdp", deleted, and installed back by
// "installcdp" through the daemon and the command host it starts, all staged programs in a
// fresh install tree; the host ends with its daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "archive/cdp_write.h"
#include "assetdb/command_host.h"
#include "configdata/config_file.h"
#include "configdata/tdb_container_tag.h"
#include "tests/e2e/archive_entries.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;

constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";

class InstallCdp : public testing::Test {
protected:
    e2e::RunResult Run(const std::vector<std::string>& args, const e2e::RunOptions& options = {}) {
        e2e::RunResult r = tree.Run("HalvexUtil", args, options);
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.signal, 0) << args[0];
        return r;
    }
    std::string Local(const std::string& folder) {
        return tree.Root() + "/UserData/local/" + folder;
    }
    e2e::InstallTree tree;
};

TEST_F(InstallCdp, AssetsGoIntoAnArchiveAndComeBackAsTheyWere) {
    // A mesh that a scenery object needs; both with files in sub-folders.
    tree.WriteFile("work/src/mesh/config.txt",
                   "kuid <kuid:424:1>\nkind \"Mesh\"\nusername \"Roof\"\nhalvex-build 3.5\n");
    tree.WriteFile("work/src/mesh/roof.im", std::string(3000, 'r'));
    tree.WriteFile("work/src/mesh/art/roof.texture.txt", "Primary=roof.tga\n");
    tree.WriteFile("work/src/mesh/art/roof.tga", std::string(64, '\x07'));
    tree.WriteFile("work/src/shed/config.txt",
                   "kuid <kuid:424:2>\nkind \"scenery\"\nusername \"Shed\"\nhalvex-build 3.5\n"
                   "mesh-asset <kuid:424:1>\n");
    tree.WriteFile("work/src/shed/shed.im", std::string(5000, 's'));
    tree.WriteFile("work/src/shed/deep/er/note.txt", "deep");
    e2e::RunResult r = Run({"installfrompath", tree.WorkDir() + "/src"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto mesh = tree.FilesBelow(Local("kuid 424 1"));
    const auto shed = tree.FilesBelow(Local("kuid 424 2"));

    r = Run({"createcdp", tree.WorkDir() + "/a.cdp", "<kuid:424:1>", "<kuid:424:2>"});
    ASSERT_EQ(r.out, kClean);
    ASSERT_EQ(r.exitCode, 0);
    for (const char* kuid : {"<kuid:424:1>", "<kuid:424:2>"})
        ASSERT_EQ(Run({"delete", kuid}).exitCode, 0) << kuid;
    ASSERT_FALSE(fs::exists(Local("kuid 424 1")));

    // A relative path is taken from where the user ran the program.
    r = Run({"installcdp", "a.cdp"}, e2e::RunOptions().In(tree.WorkDir()));
    EXPECT_EQ(r.out,
              "+ <kuid:424:1> : Asset <kuid:424:1> was installed.\n"
              "+ <kuid:424:2> : Asset <kuid:424:2> was installed.\n" +
                  std::string("OK (0 Errors, 0 Warnings)\n"));
    EXPECT_EQ(r.exitCode, 0);

    // Every file back byte for byte; the config as the archive keeps it, in binary form.
    for (const auto& [folder, before] :
         {std::pair{std::string("kuid 424 1"), mesh}, std::pair{std::string("kuid 424 2"), shed}}) {
        auto after = tree.FilesBelow(Local(folder));
        EXPECT_TRUE(after.count("config.chump")) << folder;
        after.erase("config.chump");
        auto expected = before;
        expected.erase("config.txt");
        EXPECT_EQ(after, expected) << folder;
    }
    r = Run({"printconfig", "<kuid:424:1>"});
    EXPECT_NE(r.out.find("\"mesh\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"Mesh\""), std::string::npos) << r.out;
    r = Run({"printconfig", "<kuid:424:2>"});
    EXPECT_NE(r.out.find("kuid-table"), std::string::npos) << r.out;
    for (const char* kuid : {"<kuid:424:1>", "<kuid:424:2>"})
        EXPECT_NE(Run({"status", kuid}).out.find(" : eIadlmf : "), std::string::npos) << kuid;

    // Again over the installed assets: each waits open for edit, not committed.
    r = Run({"installcdp", tree.WorkDir() + "/a.cdp"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(Run({"status", "<kuid:424:1>"}).out.find(" : EIadlmf : "), std::string::npos);
    EXPECT_TRUE(fs::exists(tree.Root() + "/UserData/editing/kuid 424 1/config.txt"));

    // Closing the daemon ends its host too.
    EXPECT_EQ(Run({"closewexdaemon"}).exitCode, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = tree.RunningProcessesOf("HalvexUtil").empty() &&
               tree.RunningProcessesOf("wexdaemon").empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
    const std::string hostLog = tree.ReadFile(tree.Root() + "/UserData/commandhost.log");
    EXPECT_EQ(hostLog.find("Sanitizer"), std::string::npos) << hostLog;
    EXPECT_EQ(hostLog.find("runtime error"), std::string::npos) << hostLog;
}

TEST_F(InstallCdp, AHostStartedByHandServesAndEndsWithItsDaemon) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424:5>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).exitCode, 0);
    e2e::RunResult host;
    std::thread hostThread([&] {
        host = tree.Run("HalvexUtil", {"wexcommandhost", "norender"},
                        e2e::RunOptions().Within(std::chrono::seconds(120)));
    });
    const std::string daemonLog = tree.Root() + "/UserData/wexdaemon.log";
    bool registered = false;
    for (int i = 0; i < 400 && !registered; ++i) {
        registered = fs::exists(daemonLog) &&
                     tree.ReadFile(daemonLog).find("is the command host") != std::string::npos;
        if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(registered);
    e2e::RunResult r = Run({"validate", "<kuid:424:5>"});
    EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.exitCode, 0);
    // The daemon used the host it had; it started none.
    EXPECT_EQ(tree.ReadFile(daemonLog).find("started the command host"), std::string::npos);
    EXPECT_EQ(Run({"closewexdaemon"}).exitCode, 0);
    hostThread.join();
    EXPECT_EQ(host.signal, 0) << host.out;
    EXPECT_EQ(host.exitCode, 0) << host.out;
    EXPECT_EQ(host.err.find("Sanitizer"), std::string::npos) << host.err;
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
}

// A host that another daemon started (one killed before its host linked to it) may find the next
// daemon: that one did not start it, so it refuses it and closes its link, which ends it; the
// validation after it is served by a host of the daemon's own.
TEST_F(InstallCdp, AHostAnotherDaemonStartedIsRefusedAndEnds) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424:5>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).exitCode, 0);
    // Bounded: a host taken by this daemon would serve it until it closes.
    e2e::RunResult host =
        tree.Run("HalvexUtil", {"wexcommandhost", "norender"},
                 e2e::RunOptions()
                     .Env(std::string(kHostTokenEnvironment) + "=0123456789abcdef0123456789abcdef")
                     .Within(std::chrono::seconds(60)));
    EXPECT_FALSE(host.timedOut) << host.out;
    EXPECT_EQ(host.signal, 0) << host.out;
    EXPECT_EQ(host.exitCode, 0) << host.out;
    const std::string daemonLog = tree.Root() + "/UserData/wexdaemon.log";
    const std::string refused = tree.ReadFile(daemonLog);
    EXPECT_NE(refused.find("asked to be the command host as a host this daemon did not start; "
                           "closed"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("is the command host"), std::string::npos) << refused;

    e2e::RunResult r = Run({"validate", "<kuid:424:5>"});
    EXPECT_EQ(r.out, kClean);
    EXPECT_NE(tree.ReadFile(daemonLog).find("started the command host"), std::string::npos);
    EXPECT_EQ(Run({"closewexdaemon"}).exitCode, 0);
}

TEST_F(InstallCdp, ArchivesThatCannotBeReadInstallNothing) {
    tree.WriteFile("work/not.cdp", "this is not an archive");
    tree.WriteFile("work/empty.cdp", "");
    tree.WriteFile("work/folder.cdp/box.cdp", "a folder of that name");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {tree.WorkDir() + "/missing.cdp",
         "The archive " + tree.WorkDir() +
             "/missing.cdp could not be read: there is no such file."},
        {tree.WorkDir() + "/folder.cdp", "The archive " + tree.WorkDir() +
                                             "/folder.cdp could not be read: it is a folder, not a "
                                             "file."},
        {tree.WorkDir() + "/not.cdp", "Content could not be read, as the file is not a valid CDP"},
        {tree.WorkDir() + "/empty.cdp",
         "Content could not be read, as the file is not a valid CDP"},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = Run({"installcdp", c.path});
        EXPECT_EQ(r.out, "- <NULL> : " + c.message + "\nOK (1 Errors, 0 Warnings)\n") << c.path;
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    }
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData/local/kuid 424 1"));
}

TEST_F(InstallCdp, AFileTheArchiveHoldsButAnInstallSkipsIsNamedBothWays) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424:7>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    tree.WriteFile("work/src/box/box.im", "mesh");
    tree.WriteFile("work/src/box/data.bin", "another kind");
    ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).out, kClean);

    // Packed as it is, but said.
    const std::string box = "<kuid:424:7>";
    e2e::RunResult r = Run({"createcdp", tree.WorkDir() + "/box.cdp", box});
    EXPECT_EQ(r.out, "! " + box +
                         " : Packed the file 'data.bin', which installing the archive skips: files "
                         "of its type are not installed.\nOK (0 Errors, 1 Warnings)\n");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(Run({"delete", box}).exitCode, 0);

    // Installed without it, and it is named.
    r = Run({"installcdp", tree.WorkDir() + "/box.cdp"});
    EXPECT_EQ(r.out, "! " + box +
                         " : Skipped the file 'data.bin': files of its type are not installed.\n"
                         "+ " +
                         box + " : Asset " + box + " was installed.\n" +
                         "OK (0 Errors, 1 Warnings)\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::exists(Local("kuid 424 7/box.im")));
    EXPECT_FALSE(fs::exists(Local("kuid 424 7/data.bin")));
}

TEST_F(InstallCdp, AnAssetThatCannotBeInstalledSaysWhy) {
    // One packed file cut short: it cannot be unpacked.
    CdpArchive archive;
    ASSERT_TRUE(CdpAddAsset(archive, e2e::CutShortEntry(KUID(424, 9))).IsEmpty());
    ASSERT_TRUE(CdpWrite(archive, tree.WorkDir() + "/broken.cdp").IsEmpty());

    e2e::RunResult r = Run({"installcdp", tree.WorkDir() + "/broken.cdp"});
    EXPECT_EQ(r.out,
              "! <kuid:424:9> : Could not install the file 'piece.im': Failed to decompress data. "
              "Content package may be damaged\n"
              "- <kuid:424:9> : Asset <kuid:424:9> could not be installed.\n"
              "OK (1 Errors, 1 Warnings)\n");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_FALSE(fs::exists(Local("kuid 424 9")));
}

// An asset's config may hold 16 MiB. One whose config.txt holds exactly that is installed, but
// the config.chump an install from an archive writes would hold more: createcdp refuses to pack
// it, saying so, and writes nothing. An archive that holds such an asset all the same (made
// otherwise) installs nothing half-made: the config is not written, and the new asset is taken
// out again rather than left open for edit.
TEST_F(InstallCdp, AConfigAtTheCapIsPackedOnlyWhenAnInstallCouldWriteIt) {
    const std::string head =
        "kuid <kuid:424:12>\nkind \"scenery\"\nusername \"Large\"\ndescription \"";
    const std::string config =
        head + std::string((size_t{16} << 20) - head.size() - 2, 'd') + "\"\n";
    ASSERT_EQ(config.size(), size_t{16} << 20);
    tree.WriteFile("work/src/large/config.txt", config);
    ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).out, kClean);
    const std::string cap = "more than the 16777216 \\(16 MiB\\) an asset's config may hold";

    e2e::RunResult r = Run({"createcdp", tree.WorkDir() + "/large.cdp", "<kuid:424:12>"});
    std::smatch size;
    EXPECT_TRUE(std::regex_match(
        r.out, size,
        std::regex("- <kuid:424:12> : Installed from the archive, its config\\.chump would be "
                   "refused: it would hold ([0-9]+) bytes, " +
                   cap + "\\.\nOK \\(1 Errors, 0 Warnings\\)\n")))
        << r.out;
    if (size.size() == 2) {
        EXPECT_GT(std::stoull(size[1]), uint64_t{16} << 20);
    }
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_FALSE(fs::exists(tree.WorkDir() + "/large.cdp"));

    // The same config in an archive written here, for an asset not installed.
    TDBTagRef tags;
    ASSERT_TRUE(ReadConfigFile({}, tree.WorkDir() + "/src/large/config.txt", tags));
    TDBTagRef entry = CdpNewAssetEntry();
    Kiv::PString name;
    TDBTagRef child;
    for (uint32_t i = 0; tags->GetChildAt(i, name, child); ++i)
        entry->AddChild(name, child);
    TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), KUID(424, 13));
    TDBTagRef files = MakeCounted<TDBContainerTag>();
    TDBContainerTag::SetContainer(entry, Kiv::PString("files"), files);
    CdpArchive archive;
    ASSERT_TRUE(CdpAddAsset(archive, entry).IsEmpty());
    ASSERT_TRUE(CdpWrite(archive, tree.WorkDir() + "/made.cdp").IsEmpty());

    const std::string editing = tree.Root() + "/UserData/editing";
    r = Run({"installcdp", tree.WorkDir() + "/made.cdp"});
    EXPECT_TRUE(std::regex_match(
        r.out,
        std::regex("! <kuid:424:13> : Its configuration could not be written to " +
                   std::regex_replace(editing, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   "/kuid 424 13/config\\.chump: it would hold [0-9]+ bytes, " + cap +
                   "\n- <kuid:424:13> : Asset <kuid:424:13> could not be written\\.\n"
                   "OK \\(1 Errors, 1 Warnings\\)\n")))
        << r.out;
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_EQ(Run({"status", "<kuid:424:13>"}).out,
              "- <kuid:424:13> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_TRUE(fs::is_empty(editing));
}

// An archive installed onto a full disk: the file system that UserData lies on, made for this run
// alone and shared by the daemon and the command host that it starts, keeps just room enough for
// the archive handed to the command host and the new asset's folder, not for its mesh. The file
// that could not be written is named with the system's reason, and the install is counted as an
// error.
TEST_F(InstallCdp, AFullFileSystemIsNamedWithItsReason) {
    const std::string box = "<kuid:424:11>";
    tree.WriteFile("work/src/box/config.txt",
                   "kuid " + box + "\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    // 49 pages of the file system, packed into at most 8 of the 16 kept free.
    tree.WriteFile("work/src/box/box.im", std::string(200000, 'm'));
    ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).out, kClean);
    ASSERT_EQ(Run({"createcdp", tree.WorkDir() + "/box.cdp", box}).out, kClean);
    ASSERT_LE(fs::file_size(tree.WorkDir() + "/box.cdp"), 8u * 4096);
    ASSERT_EQ(Run({"delete", box}).exitCode, 0);
    tree.StopPrograms();

    const std::string userData = tree.Root() + "/UserData";
    const std::string editing = userData + "/editing";
    e2e::RunResult r =
        tree.Run(HALVEX_E2E_FULL_DISK,
                 {"--free", "65536", "--holding-copy", "version", userData,
                  tree.Program("HalvexUtil"), "installcdp", tree.WorkDir() + "/box.cdp"});
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.out, "! " + box +
                         " : Could not install the file 'box.im': Unable to write content files "
                         "to disk: " +
                         editing + "/kuid 424 11/box.im: No space left on device\n- " + box +
                         " : Asset " + box + " could not be installed.\n" +
                         "OK (1 Errors, 1 Warnings)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    // The full file system lives on with the daemon the run started; nothing was installed there.
    EXPECT_EQ(Run({"status", box}).out,
              "- " + box + " : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n");
    const std::string seen = tree.AsTheDaemonSeesIt(userData);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(fs::exists(seen + "/local/kuid 424 11"));
    EXPECT_TRUE(fs::is_empty(seen + "/editing"));
}

// The new assets' editing folders cannot be made: the disk is full (the file system UserData lies
// on, made for this run alone and shared by the daemon and the command host that it starts, with
// room for the archive handed to the command host and no more), or the editing folder has become
// a file while the daemon runs. Each asset tried is named with the folder and the system's
// reason, in the output and, where the disk has room, the daemon's log. A full disk stops the
// install at the first such asset, saying how many more were not tried; nothing is installed.
TEST_F(InstallCdp, AnAssetWhoseFolderCannotBeMadeIsNamedWithTheReason) {
    struct Case {
        const char* what;
        bool fullDisk;  // else the editing folder is a file
        std::string reason;
        int tried;  // of the archive's three
        std::string stopped;
    };
    const Case cases[] = {
        {"a full disk", true, "its config could not be written: No space left on device", 1,
         "- <NULL> : The install was stopped: the disk is full, and 2 more assets were not "
         "tried.\n"},
        {"an editing folder that is a file", false, "Not a directory", 3, ""},
    };
    const std::vector<std::string> boxes = {"<kuid:424:21>", "<kuid:424:22>", "<kuid:424:23>"};
    for (const std::string& box : boxes) {
        const std::string name = "box" + box.substr(10, 2);
        tree.WriteFile("work/src/" + name + "/config.txt",
                       "kuid " + box + "\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
        tree.WriteFile("work/src/" + name + "/box.im", "mesh");
    }
    ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).out, kClean);
    std::vector<std::string> pack = {"createcdp", tree.WorkDir() + "/boxes.cdp"};
    pack.insert(pack.end(), boxes.begin(), boxes.end());
    ASSERT_EQ(Run(pack).out, kClean);
    ASSERT_LE(fs::file_size(tree.WorkDir() + "/boxes.cdp"), 4096u);  // the one page kept free
    for (const std::string& box : boxes)
        ASSERT_EQ(Run({"delete", box}).exitCode, 0);
    const std::string userData = tree.Root() + "/UserData";
    const std::string editing = userData + "/editing";
    const std::string log = userData + "/wexdaemon.log";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.StopPrograms();
        e2e::RunResult r;
        if (c.fullDisk) {
            r = tree.Run(HALVEX_E2E_FULL_DISK,
                         {"--free", "4096", "--holding-copy", "version", userData,
                          tree.Program("HalvexUtil"), "installcdp", tree.WorkDir() + "/boxes.cdp"});
            if (r.exitCode == 77) {
                std::cout << "skipped: " << r.err;
                continue;
            }
        } else {
            // The daemon is running when the folder goes bad.
            Run({"status", boxes[0]});
            ASSERT_EQ(tree.RunningProcessesOf("wexdaemon").size(), 1u);
            fs::rename(editing, editing + ".aside");
            tree.WriteFile(editing, "not a folder");
            r = Run({"installcdp", tree.WorkDir() + "/boxes.cdp"});
        }
        std::string expected;
        for (int i = 0; i < c.tried; ++i) {
            const std::string& box = boxes[static_cast<size_t>(i)];
            // A full disk fails the new asset's own folder; an editing folder that is a file is
            // refused as a whole before anything is made in it.
            const std::string reason =
                c.fullDisk ? "cannot make the editing folder " + editing + "/kuid 424 " +
                                 box.substr(10, 2) + ": " + c.reason
                           : "cannot use " + editing + ", a file, as a folder: " + c.reason;
            expected += "! " + box + " : The asset database did not create the asset: " + reason +
                        ".\n- " + box + " : Asset " + box + " could not be written.\n";
            // A full disk has no room for the log's lines.
            if (!c.fullDisk) {
                EXPECT_NE(tree.ReadFile(log).find(reason), std::string::npos) << reason;
            }
        }
        expected += c.stopped;
        const int errors = c.tried + (c.stopped.empty() ? 0 : 1);
        expected += "OK (" + std::to_string(errors) + " Errors, " + std::to_string(c.tried) +
                    " Warnings)\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
        std::string seen = userData;
        if (c.fullDisk) {
            // The full file system lives on with the daemon the run started: look there.
            seen = tree.AsTheDaemonSeesIt(userData);
            ASSERT_FALSE(seen.empty());
        } else {
            tree.StopPrograms();
            fs::remove(editing);
            fs::rename(editing + ".aside", editing);
        }
        for (const std::string& box : boxes)
            EXPECT_FALSE(fs::exists(seen + "/local/kuid 424 " + box.substr(10, 2))) << box;
        EXPECT_TRUE(fs::is_empty(seen + "/editing"));
    }
}

}  // namespace
