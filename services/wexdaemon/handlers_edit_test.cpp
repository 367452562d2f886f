// Editing through the real daemon: two clients on one asset share its editing copy and learn
// when the other committed or reverted it; a look through a handle leaves the asset free, and a
// handle to read leaves it as it was; an editing copy that cannot be made says why; and a
// daemon killed in the middle of a commit or an install leaves the asset wholly old or wholly
// new.
#include <cstring>
#include <filesystem>
#include <optional>

#include "archive/cdp_install.h"
#include "archive/cdp_pack.h"
#include "archive/cdp_write.h"
#include "assetdb/asset_status.h"
#include "assetdb/request_ids.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_edit.h"
#include "foundation/tbuffer.h"
#include "services/wexdaemon/client_test_support.h"
#include "services/wexdaemon/request_table.h"
#include "services/wexdaemon/staging_area.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/test_mount.h"

namespace {

using clienttest::Config;
using clienttest::Lines;
using clienttest::Mentions;
using storetest::Entries;
using storetest::FolderFiles;
using Files = std::map<std::string, std::string>;

const KUID kShed(4242, 17);

// A second client: its own link to the daemon, spoken in the link's byte forms.
class OtherClient {
public:
    OtherClient(uint16_t port, const std::string& database) : link_(port) {
        EXPECT_TRUE(link_.Hello(database));
    }

    // Sends a request and reads its reply; report lines sent before it go into `log`.
    TBuffer& Ask(uint32_t id, TBuffer& payload, ResultsLog& log) {
        reply_.Reset();
        uint32_t transaction = ++transaction_;
        std::string bytes(reinterpret_cast<const char*>(payload.GetData()),
                          payload.GetDataLength());
        EXPECT_TRUE(link_.Send(wexdtest::FrameBytes(id, transaction, bytes)));
        while (std::optional<wexdtest::Record> r = link_.Next()) {
            TBuffer body;
            body.Write(r->bytes.data(), static_cast<uint32_t>(r->bytes.size()));
            body.Rewind();
            if (r->tag == wexd::kNoteTag && r->word == wexd::kNoteResultsLog) {
                uint32_t about = 0;
                body.ReadU32(about);
                EXPECT_EQ(about, transaction);
                ResultsLog::ReadFromBuffer(body, log);
            } else if (r->tag == wexd::kReplyTag && r->word == transaction) {
                reply_.Write(r->bytes.data(), static_cast<uint32_t>(r->bytes.size()));
                break;
            }
        }
        reply_.Rewind();
        return reply_;
    }

    // Request 30: the daemon's handle and the editing folder.
    uint64_t Open(const KUID& kuid, std::string& folder) {
        ResultsLog log;
        return Open(kuid, std::nullopt, folder, log);
    }
    // Request 30 with the word after its flag, or without it (as every opening for edit sends
    // it); report lines go into `log`.
    uint64_t Open(const KUID& kuid, std::optional<uint32_t> mode, std::string& folder,
                  ResultsLog& log) {
        TBuffer payload;
        kuid.Write(payload);
        payload.WriteBool(false);
        if (mode) payload.WriteU32(*mode);
        TBuffer& reply = Ask(kWEXRequestOpenAssetForEdit, payload, log);
        uint64_t handle = 0;
        reply.ReadU64(handle);
        reply.ReadPString();
        reply.ReadString(folder);
        return handle;
    }
    // Request 32: the handle's folder.
    std::string Path(uint64_t handle) {
        TBuffer payload;
        payload.WriteU64(handle);
        ResultsLog log;
        TBuffer& reply = Ask(kWEXRequestHandlePath, payload, log);
        reply.ReadPString();
        std::string folder;
        reply.ReadString(folder);
        return folder;
    }
    // Requests 33 and 34: the first bool of the answer.
    bool Revert(uint64_t handle, ResultsLog& log) {
        TBuffer payload;
        payload.WriteU64(handle);
        bool done = false;
        Ask(kWEXRequestRevertAsset, payload, log).ReadBool(done);
        return done;
    }
    bool Commit(uint64_t handle, ResultsLog& log) {
        TBuffer payload;
        payload.WriteU64(handle);
        payload.WriteU32(0u);
        bool done = false;
        Ask(kWEXRequestCommitAsset, payload, log).ReadBool(done);
        return done;
    }
    void Close(uint64_t handle) {
        TBuffer payload;
        payload.WriteU64(handle);
        ResultsLog log;
        Ask(kWEXRequestCloseHandle, payload, log);
    }

private:
    wexdtest::ScriptedClient link_;
    TBuffer reply_;
    uint32_t transaction_ = 0;
};

class HandlersEditTest : public clienttest::DaemonClientTest {
protected:
    // The shed's source folder of that version: its name and a file telling the version.
    std::string Version(const std::string& version) {
        std::string folder = Source(version);
        Config(kShed)
            .Text("username", version)
            .WriteTo(folder, {{"version.txt", version}, {version + ".bin", version}});
        return folder;
    }
    // The archive entry of the shed of that version: its files packed, and said to be packed in
    // a form no install knows when they are not to unpack.
    TDBTagRef Entry(const std::string& version, bool unpacks = true) {
        TDBTagRef entry = CdpNewAssetEntry();
        TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), kShed);
        TDBContainerTag::SetString(entry, Kiv::PString("username"), Kiv::PString(version));
        TDBTagRef files;
        EXPECT_TRUE(CdpPackFolder(Version(version), files).IsEmpty());
        TDBContainerTag::SetContainer(entry, Kiv::PString("files"), files);
        if (!unpacks)
            TDBContainerTag::SetString(entry, Kiv::PString("compression"), Kiv::PString("unknown"));
        return entry;
    }
};

TEST_F(HandlersEditTest, TwoClientsShareOneCopyAndLearnWhenTheOtherFinished) {
    Install(Version("one"));
    OtherClient other(port_, Database());

    // Both open: one folder, two handles.
    Kiv::String folder;
    WEXAssetHandle mine = WEXClient::OpenAssetForEdit(kShed, false, 0, &folder);
    ASSERT_TRUE(mine.IsValid());
    std::string theirs;
    uint64_t theirHandle = other.Open(kShed, theirs);
    EXPECT_NE(theirHandle, mine.GetDaemonHandle());
    EXPECT_EQ(theirs, std::string(folder.view()));
    std::ofstream(theirs + "/version.txt") << "edited by the other";

    // This client commits what the other edited; the other's commit then fails and says why.
    ResultsLog log;
    ASSERT_TRUE(WEXClient::CommitAsset(mine, 0, nullptr, &log));
    EXPECT_EQ(wexdtest::ReadWhole(Local(kShed) + "/version.txt"), "edited by the other");
    ResultsLog theirLog;
    EXPECT_FALSE(other.Commit(theirHandle, theirLog));
    EXPECT_EQ(theirLog.GetErrorCount(), 1u);
    EXPECT_TRUE(Mentions(theirLog, "committed or reverted through another handle"))
        << ::testing::PrintToString(Lines(theirLog));

    // The other way round: the other reverts, and this client's commit fails.
    mine = WEXClient::OpenAssetForEdit(kShed, false, 0, &folder);
    theirHandle = other.Open(kShed, theirs);
    std::ofstream(theirs + "/version.txt") << "thrown away";
    EXPECT_TRUE(other.Revert(theirHandle, theirLog));
    ResultsLog late;
    EXPECT_FALSE(WEXClient::CommitAsset(mine, 0, nullptr, &late));
    EXPECT_TRUE(Mentions(late, "committed or reverted through another handle"))
        << ::testing::PrintToString(Lines(late));
    EXPECT_EQ(wexdtest::ReadWhole(Local(kShed) + "/version.txt"), "edited by the other");
    EXPECT_FALSE(std::filesystem::exists(theirs));
}

TEST_F(HandlersEditTest, ALookThroughAHandleLeavesTheAssetDeletable) {
    Install(Version("one"));
    OtherClient other(port_, Database());
    // A look through a handle to edit: open, read the folder, let go.
    {
        WEXAssetHandle look = WEXClient::OpenAssetForEdit(kShed, false);
        Kiv::String folder;
        ASSERT_TRUE(WEXClient::GetHandlePath(look, folder));
    }
    // Another client's look holds it until that client lets go too.
    WEXAssetHandle mine = WEXClient::OpenAssetForEdit(kShed, false);
    std::string theirs;
    uint64_t theirHandle = other.Open(kShed, theirs);
    mine.Release();
    ResultsLog log;
    EXPECT_FALSE(WEXClient::DeleteAsset(kShed, false, &log));
    EXPECT_TRUE(Mentions(log, "open for edit"));
    other.Close(theirHandle);
    // Still open for edit (an edit outlives the command that began it), but nobody holds or
    // changed the copy, so the delete takes it along.
    WEXAssetInfo info;
    ASSERT_TRUE(WEXClient::GetAssetInfo(kShed, info, kWEXInfoStatus));
    EXPECT_TRUE(info.Has(kWEXStatusOpenForEdit));
    EXPECT_TRUE(WEXClient::DeleteAsset(kShed, false, &log));
    EXPECT_EQ(Entries(Root() + "/editing"), std::vector<std::string>{});
}

bool IsOpenForEdit(const KUID& kuid) {
    WEXAssetInfo info;
    EXPECT_TRUE(WEXClient::GetAssetInfo(kuid, info, kWEXInfoStatus));
    return info.Has(kWEXStatusOpenForEdit);
}

bool IsKnown(const KUID& kuid) {
    WEXAssetInfo info;
    EXPECT_TRUE(WEXClient::GetAssetInfo(kuid, info, kWEXInfoStatus));
    return info.IsKnown();
}

bool IsInstalled(const KUID& kuid) {
    WEXAssetInfo info;
    EXPECT_TRUE(WEXClient::GetAssetInfo(kuid, info, kWEXInfoStatus));
    return info.Has(kWEXStatusInstalled);
}

// The word after request 30's flag says what the asset is opened for; a payload without it, as
// every opening for edit sends, opens for edit. Only an opening for edit leaves the asset open.
// Two users revert (or one commits and one reverts) the one asset at once: the later revert
// finds the edit it held ended already. The asset is no longer open for that edit, so the revert
// changes nothing and succeeds, as of any asset not open for edit, and leaves alone an edit opened
// since; a commit through such a handle fails, naming the asset.
TEST_F(HandlersEditTest, ARevertWhoseEditWasEndedElsewhereChangesNothingAndSucceeds) {
    Install(Version("one"));
    OtherClient other(port_, Database());
    const auto opened = [&](std::string& folder) { return other.Open(kShed, folder); };
    for (const bool committed : {false, true}) {
        std::string folder;
        const uint64_t first = opened(folder);
        const uint64_t second = opened(folder);
        std::ofstream(folder + "/version.txt") << "edited";
        ResultsLog log;
        ASSERT_TRUE(committed ? other.Commit(first, log) : other.Revert(first, log));
        ResultsLog late;
        EXPECT_TRUE(other.Revert(second, late)) << committed;
        EXPECT_EQ(late.GetErrorCount(), 0u) << ::testing::PrintToString(Lines(late));
        EXPECT_FALSE(IsOpenForEdit(kShed));
        EXPECT_EQ(wexdtest::ReadWhole(Local(kShed) + "/version.txt"), committed ? "edited" : "one");
    }

    // An edit opened since is another edit: the late revert does not throw it away.
    std::string folder;
    const uint64_t first = opened(folder);
    const uint64_t second = opened(folder);
    ResultsLog log;
    ASSERT_TRUE(other.Revert(first, log));
    const uint64_t fresh = opened(folder);
    std::ofstream(folder + "/mine.txt") << "a new edit";
    EXPECT_TRUE(other.Revert(second, log));
    EXPECT_TRUE(IsOpenForEdit(kShed));
    EXPECT_EQ(wexdtest::ReadWhole(folder + "/mine.txt"), "a new edit");

    // A commit through a handle whose edit ended is refused, and the refusal names the asset.
    const uint64_t stale = opened(folder);
    ASSERT_TRUE(other.Revert(fresh, log));
    ResultsLog refused;
    EXPECT_FALSE(other.Commit(stale, refused));
    ASSERT_EQ(refused.GetErrorCount(), 1u);
    refused.ForEachEntry([](const ResultsLogEntry& e) {
        EXPECT_EQ(std::string(e.parameter.GetText().view()), kShed.ToString().str());
        EXPECT_NE(std::string(e.text.view()).find("committed or reverted through another handle"),
                  std::string::npos)
            << e.text.view();
    });
    other.Close(stale);
    EXPECT_FALSE(IsOpenForEdit(kShed));
}

TEST_F(HandlersEditTest, TheOpeningsModeSaysWhetherTheAssetIsLeftOpenForEdit) {
    Install(Version("one"));
    OtherClient other(port_, Database());
    const std::string editing = Root() + "/editing/kuid 4242 17";
    struct Case {
        const char* what;
        std::optional<uint32_t> mode;
        std::string folder;  // empty: no handle
        bool leftOpen;
        std::vector<std::string> report;
    };
    const Case cases[] = {
        {"without the word", std::nullopt, editing, true, {}},
        {"to edit", kWEXOpenModeEdit, editing, true, {}},
        {"to read", kWEXOpenModeRead, Local(kShed), false, {}},
        {"for an install", kWEXOpenModeInstall, editing, true, {}},
        {"an unknown way",
         7u,
         "",
         false,
         {"3 unable to open it: the request names no known way to open (7)"}},
    };
    for (const Case& c : cases) {
        std::string folder;
        ResultsLog log;
        uint64_t handle = other.Open(kShed, c.mode, folder, log);
        EXPECT_EQ(handle != WEXAssetHandle::kNoDaemonHandle, !c.folder.empty()) << c.what;
        EXPECT_EQ(folder, c.folder) << c.what;
        EXPECT_EQ(other.Path(handle), c.folder) << c.what;
        EXPECT_EQ(Lines(log), c.report) << c.what;
        other.Close(handle);
        EXPECT_EQ(IsOpenForEdit(kShed), c.leftOpen) << c.what;
        if (c.leftOpen) {
            WEXAssetHandle edit = WEXClient::OpenAssetForEdit(kShed, false);
            ASSERT_TRUE(WEXClient::RevertAsset(edit, nullptr)) << c.what;
        }
    }
}

// An archive install asks about the asset, then opens it. An edit begun in between, and written
// to, is the user's all the same: the daemon decides in the step that opens the asset for the
// install, keeps the editing copy whole in the backups, and both the install's log and the
// daemon's own say where. The install's files then stand in an editing copy of their own.
TEST_F(HandlersEditTest, AnEditBegunAfterTheInstallAskedIsKeptInTheBackups) {
    Install(Version("one"));
    OtherClient other(port_, Database());
    TDBTagRef entry = Entry("two");

    std::string copy;
    Files edit;
    SetInstallOpenHookForTests([&](const KUID& asset) {
        EXPECT_FALSE(IsOpenForEdit(asset));
        uint64_t handle = other.Open(asset, copy);
        std::ofstream(copy + "/mine.txt") << "the user's own";
        std::ofstream(copy + "/version.txt") << "edited";
        edit = FolderFiles(copy);
        other.Close(handle);
    });
    ResultsLog log;
    const KUID installed = InstallArchiveAsset(entry, log, kCdpInstallCommit, nullptr, nullptr);
    SetInstallOpenHookForTests({});
    EXPECT_EQ(installed, kShed) << ::testing::PrintToString(Lines(log));

    const std::string kept = Root() + "/backups/" + wexd::TodaysBackupFolderName() + "/" +
                             std::filesystem::path(copy).filename().string();
    EXPECT_EQ(FolderFiles(kept), edit);
    EXPECT_EQ(edit.count("mine.txt"), 1u);
    ASSERT_FALSE(Lines(log).empty());
    EXPECT_EQ(Lines(log)[0],
              "2 It was open for edit: the editing copy's old contents were kept in " + kept + ".");
    EXPECT_NE(DaemonLog().find("was kept in " + kept), std::string::npos) << DaemonLog();
    // The copy, still open for edit, holds the archive's files alone.
    EXPECT_TRUE(IsOpenForEdit(kShed));
    Files now = FolderFiles(copy);
    EXPECT_EQ(now.count("mine.txt"), 0u);
    EXPECT_EQ(now["version.txt"], "two");
}

// An archive install holds the editing folder it fills. The user's edit asked for meanwhile is
// refused, saying why: nothing of the user's is in the copy when the install reverts it, nor goes
// into the install's commit. Once the install has ended, the edit goes ahead on the asset as it
// then stands.
TEST_F(HandlersEditTest, AnEditAskedForWhileAnInstallFillsTheCopyIsRefusedWithTheReason) {
    struct Case {
        const char* what;
        bool installed;     // installed (as "one") before the archive's install
        bool unpacks;       // the archive's files unpack, else the install reverts
        const char* after;  // the version the asset then has; null: it is not there
    };
    const Case cases[] = {
        {"an installed asset whose files do not unpack", true, false, "one"},
        {"a new asset whose files do not unpack", false, false, nullptr},
        {"a new asset installed whole", false, true, "two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultsLog setUp;
        if (c.installed) {
            Install(Version("one"));
        } else if (IsKnown(kShed)) {
            ASSERT_TRUE(WEXClient::DeleteAsset(kShed, false, &setUp));
        }
        bool granted = false;
        std::string userCopy;
        ResultsLog refused;
        SetInstallHeldHookForTests([&](const KUID& asset) {
            Kiv::String folder;
            WEXAssetHandle edit = WEXClient::OpenAssetForEdit(asset, false, 0, &folder, &refused);
            granted = edit.IsValid();
            if (!granted) return;
            userCopy = folder.str();
            std::ofstream(userCopy + "/mine.txt") << "the user's own";
        });
        ResultsLog log;
        const KUID installed =
            InstallArchiveAsset(Entry("two", c.unpacks), log, kCdpInstallCommit, nullptr, nullptr);
        SetInstallHeldHookForTests({});
        EXPECT_EQ(installed, c.unpacks ? kShed : KUID::kNull);
        EXPECT_FALSE(granted);
        // Had it been granted, what the user put there is still where the user put it.
        EXPECT_TRUE(!granted || FolderFiles(userCopy).count("mine.txt") == 1u);
        EXPECT_EQ(Lines(refused),
                  std::vector<std::string>{"3 unable to open for edit: an archive install is "
                                           "filling its editing copy; open it for edit once the "
                                           "install has ended"});
        EXPECT_FALSE(IsOpenForEdit(kShed));
        EXPECT_EQ(Entries(Root() + "/editing"), std::vector<std::string>{});
        if (c.after == nullptr) {
            EXPECT_FALSE(IsKnown(kShed));
            continue;
        }
        EXPECT_EQ(wexdtest::ReadWhole(Local(kShed) + "/version.txt"), c.after);
        Kiv::String folder;
        WEXAssetHandle edit = WEXClient::OpenAssetForEdit(kShed, false, 0, &folder);
        ASSERT_TRUE(edit.IsValid());
        EXPECT_EQ(wexdtest::ReadWhole(folder.str() + "/version.txt"), c.after);
        ASSERT_TRUE(WEXClient::RevertAsset(edit, nullptr));
    }
}

// The editing copy an install fills, or the editing folder that holds it, replaced by a link to a
// folder outside or by a folder bind-mounted there: once the daemon handed it out and before the
// install opens it, or once the install holds it open and before its files go in. Nothing is
// written where the link or the mount leads, the config included; the install fails, naming the
// folder and why; and the asset is installed as it was, or not at all.
TEST_F(HandlersEditTest, AnInstallsCopyReplacedWhileItIsFilledGetsNothing) {
    enum class Moment { kHandedOut, kHeld };
    struct Case {
        Moment moment;
        bool editingFolder;  // the editing folder is replaced, else the copy
        bool mounted;        // a bind mount, else a link
        bool installed;      // installed as "one" before
    };
    std::vector<Case> cases;
    for (const Moment moment : {Moment::kHandedOut, Moment::kHeld})
        for (const bool editingFolder : {false, true})
            for (const bool mounted : {false, true})
                for (const bool installed : {false, true})
                    cases.push_back({moment, editingFolder, mounted, installed});
    const std::string outside = Root() + "/../outside";
    const std::string aside = Root() + "/../aside";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.moment == Moment::kHandedOut ? "handed out" : "held") + ", " +
                     (c.editingFolder ? "the editing folder" : "the copy") + " " +
                     (c.mounted ? "bind-mounted" : "a link") +
                     (c.installed ? ", installed before" : ", new"));
        ResultsLog setUp;
        if (c.installed) {
            Install(Version("one"));
        } else if (IsKnown(kShed)) {
            ASSERT_TRUE(WEXClient::DeleteAsset(kShed, false, &setUp));
        }
        std::filesystem::remove_all(outside);
        std::filesystem::create_directories(outside);
        std::string replaced;
        std::unique_ptr<testsupport::TestMount> mount;
        const auto replace = [&](const std::string& copy) {
            replaced = c.editingFolder ? Root() + "/editing" : copy;
            if (c.mounted) {
                mount = std::make_unique<testsupport::TestMount>(
                    testsupport::TestMount::Kind::kBind, outside, replaced);
                return;
            }
            std::filesystem::rename(replaced, aside);
            std::filesystem::create_directory_symlink(outside, replaced);
        };
        if (c.moment == Moment::kHandedOut)
            SetInstallHeldHookForTests(
                [&](const KUID&) { replace(Root() + "/editing/" + wexd::AssetFolderName(kShed)); });
        else
            SetInstallFillHookForTests(
                [&](const KUID&, const std::string& copy) { replace(copy); });
        ResultsLog log;
        const KUID installed =
            InstallArchiveAsset(Entry("two"), log, kCdpInstallCommit, nullptr, nullptr);
        SetInstallHeldHookForTests({});
        SetInstallFillHookForTests({});
        if (mount && !mount->Made()) GTEST_SKIP() << mount->Why();
        EXPECT_EQ(installed, KUID::kNull);
        const std::string why =
            replaced + (c.mounted ? " is a mount point, and " : " is a symbolic link, and ");
        EXPECT_TRUE(Mentions(log, why)) << ::testing::PrintToString(Lines(log));
        EXPECT_EQ(Entries(outside), std::vector<std::string>{});
        // Put back as it was: the asset is as it was before the install.
        if (mount) {
            mount.reset();
        } else {
            std::filesystem::remove(replaced);
            std::filesystem::rename(aside, replaced);
        }
        EXPECT_EQ(IsInstalled(kShed), c.installed);
        if (c.installed) {
            EXPECT_EQ(wexdtest::ReadWhole(Local(kShed) + "/version.txt"), "one");
        }
        // What the test put back of a copy the daemon let go of is not left for the next case (a
        // copy the install could not revert, in a folder mounted over, is an edit once its handle
        // closed).
        if (IsOpenForEdit(kShed)) {
            WEXAssetHandle edit = WEXClient::OpenAssetForEdit(kShed, false);
            WEXClient::RevertAsset(edit, nullptr);
        }
        std::filesystem::remove_all(Root() + "/editing/" + wexd::AssetFolderName(kShed));
    }
}

// The new asset's folder, or the installed one's, cannot be made (the editing folder a file by
// now): the install says so with the folder and the system's reason, as the daemon's log does.
TEST_F(HandlersEditTest, WhyAnInstallsFolderCannotBeMadeReachesTheInstall) {
    Install(Version("one"));
    const std::string editing = Root() + "/editing";
    const std::string reason =
        "cannot use " + editing + ", a file, as a folder: " + std::strerror(ENOTDIR);
    struct Case {
        const char* what;
        bool installed;
        const char* failed;
    };
    const Case cases[] = {
        {"installed", true, "The asset database did not open the asset for edit: "},
        {"new", false, "The asset database did not create the asset: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultsLog setUp;
        if (!c.installed) {
            ASSERT_TRUE(WEXClient::DeleteAsset(kShed, false, &setUp));
        }
        std::filesystem::rename(editing, editing + ".aside");
        std::ofstream(editing) << "not a folder";
        ResultsLog log;
        bool diskFull = true;
        EXPECT_EQ(InstallArchiveAsset(Entry("two"), log, kCdpInstallCommit, nullptr, nullptr,
                                      nullptr, nullptr, &diskFull),
                  KUID::kNull);
        EXPECT_FALSE(diskFull);
        ASSERT_FALSE(Lines(log).empty());
        EXPECT_EQ(Lines(log)[0], std::string("2 ") + c.failed + reason + ".");
        EXPECT_NE(DaemonLog().find(reason), std::string::npos) << DaemonLog();
        std::filesystem::remove(editing);
        std::filesystem::rename(editing + ".aside", editing);
    }
}

// The client's opening to read leaves an asset as it found it, whether or not it was open for
// edit, and whatever happens while its handle is held: another reader, an edit begun, a restart.
TEST_F(HandlersEditTest, AHandleToReadLeavesTheAssetAsItFoundIt) {
    Install(Version("one"));
    Kiv::String folder;
    WEXAssetHandle first = WEXClient::OpenAssetToRead(kShed, &folder);
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(std::string(folder.view()), Local(kShed));
    WEXAssetHandle second = WEXClient::OpenAssetToRead(kShed);
    ASSERT_TRUE(second.IsValid());
    EXPECT_NE(second.GetDaemonHandle(), first.GetDaemonHandle());
    EXPECT_FALSE(IsOpenForEdit(kShed));
    // An edit begun meanwhile is the editor's: the readers' going leaves it open, edit and all.
    Kiv::String copy;
    WEXAssetHandle edit = WEXClient::OpenAssetForEdit(kShed, false, 0, &copy);
    ASSERT_TRUE(edit.IsValid());
    std::ofstream(copy.str() + "/version.txt") << "edited";
    edit.Release();
    first.Release();
    second.Release();
    EXPECT_TRUE(IsOpenForEdit(kShed));
    // Open for edit, it is read in its copy, and stays open with its edit.
    WEXAssetHandle look = WEXClient::OpenAssetToRead(kShed, &folder);
    EXPECT_EQ(folder.str(), copy.str());
    ResultsLog log;
    EXPECT_FALSE(WEXClient::CommitAsset(look, 0, nullptr, &log));
    EXPECT_TRUE(Mentions(log, "opened to read")) << ::testing::PrintToString(Lines(log));
    // A handle held across a restart of the daemon closes nothing it should not.
    Restart();
    look.Release();
    EXPECT_TRUE(IsOpenForEdit(kShed));
    EXPECT_EQ(wexdtest::ReadWhole(copy.str() + "/version.txt"), "edited");
    WEXAssetHandle revert = WEXClient::OpenAssetForEdit(kShed, false);
    ASSERT_TRUE(WEXClient::RevertAsset(revert, nullptr));
    {
        WEXAssetHandle later = WEXClient::OpenAssetToRead(kShed);
        ASSERT_TRUE(later.IsValid());
    }
    EXPECT_FALSE(IsOpenForEdit(kShed));
    EXPECT_EQ(Entries(Root() + "/editing"), std::vector<std::string>{});
}

// A file where the editing folder should be: the requester hears where the copy could not be made
// and why, as one line about the asset. An asset the store does
// not hold is answered with no handle alone, and reading needs no copy.
TEST_F(HandlersEditTest, WhyAnEditingCopyCannotBeMadeReachesTheRequester) {
    Install(Version("one"));
    std::filesystem::remove_all(Root() + "/editing");
    std::ofstream(Root() + "/editing") << "not a folder";
    ResultsLog log;
    EXPECT_FALSE(WEXClient::OpenAssetForEdit(kShed, false, 0, nullptr, &log).IsValid());
    ASSERT_EQ(log.GetCount(), 1u) << ::testing::PrintToString(Lines(log));
    for (const std::string& part : {"3 unable to open for edit: cannot make the editing copy " +
                                        Root() + "/editing/kuid 4242 17: ",
                                    std::string(": ") + std::strerror(ENOTDIR)})
        EXPECT_TRUE(Mentions(log, part)) << part << "\n" << ::testing::PrintToString(Lines(log));
    log.ForEachEntry([](const ResultsLogEntry& e) {
        EXPECT_EQ(e.parameter.GetText().view(), kShed.ToString().view());
    });
    EXPECT_FALSE(IsOpenForEdit(kShed));

    for (auto open :
         {+[](ResultsLog& l) {
              return WEXClient::OpenAssetForEdit(KUID(1, 2), false, 0, nullptr, &l);
          },
          +[](ResultsLog& l) { return WEXClient::OpenAssetToRead(KUID(1, 2), nullptr, &l); }}) {
        ResultsLog quiet;
        EXPECT_FALSE(open(quiet).IsValid());
        EXPECT_EQ(quiet.GetCount(), 0u) << ::testing::PrintToString(Lines(quiet));
    }
    ResultsLog reading;
    Kiv::String folder;
    EXPECT_TRUE(WEXClient::OpenAssetToRead(kShed, &folder, &reading).IsValid());
    EXPECT_EQ(folder.str(), Local(kShed));
    EXPECT_EQ(reading.GetCount(), 0u);
}

// --- a daemon killed in the middle of a change ---------------------------------------------

enum class Change { kInstall, kCommit };

struct Cut {
    Change change;
    const char* point;
    bool completes;  // once the change record is written, start-up carries the change through
};

void PrintTo(const Cut& c, std::ostream* out) {
    *out << (c.change == Change::kInstall ? "install" : "commit") << " cut at " << c.point;
}

class HandlersKillTest : public HandlersEditTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(HandlersKillTest, TheAssetIsWhollyOldOrWhollyNew) {
    const Cut& cut = GetParam();
    std::string oldSource = Version("old");
    std::string newSource = Version("new");
    Install(oldSource);
    Files oldFiles = FolderFiles(oldSource);
    Files newFiles = FolderFiles(newSource);
    std::string copy = Root() + "/editing/kuid 4242 17";
    if (cut.change == Change::kCommit) {
        // The edit is the new version's files; it outlives the restart (the copy changed).
        WEXAssetHandle handle = WEXClient::OpenAssetForEdit(kShed, false);
        ASSERT_TRUE(handle.IsValid());
        std::filesystem::remove_all(copy);
        std::filesystem::copy(newSource, copy, std::filesystem::copy_options::recursive);
    }
    Restart({std::string("-crashat=") + cut.point});

    if (cut.change == Change::kInstall) {
        KUID installed;
        ResultsLog log;
        EXPECT_FALSE(WEXClient::InstallFromPath(newSource, 0, false, installed, &log, nullptr));
    } else {
        WEXAssetHandle handle = WEXClient::OpenAssetForEdit(kShed, false);
        ASSERT_TRUE(handle.IsValid());
        ResultsLog log;
        EXPECT_FALSE(WEXClient::CommitAsset(handle, 0, nullptr, &log));
    }
    ASSERT_TRUE(daemon_->WaitExit());
    EXPECT_EQ(daemon_->ExitCode(), -1) << "killed, not ended";
    StartAgainAfterCrash();

    Files local = FolderFiles(Local(kShed));
    ASSERT_TRUE(local == oldFiles || local == newFiles);
    bool isNew = local == newFiles;
    EXPECT_EQ(isNew, cut.completes);
    EXPECT_EQ(WEXGetAssetName(kShed).view(), isNew ? "new" : "old");
    EXPECT_EQ(Entries(Root() + "/local"), (std::vector<std::string>{".wexstage", "kuid 4242 17"}));
    EXPECT_EQ(Entries(Root() + "/local/.wexstage"), std::vector<std::string>{});
    if (cut.change == Change::kCommit) {
        // Not committed: still open with the edit intact; committed: closed, no copy left.
        EXPECT_EQ(FolderFiles(copy), isNew ? Files{} : newFiles);
        WEXAssetInfo info;
        ASSERT_TRUE(WEXClient::GetAssetInfo(kShed, info, kWEXInfoStatus));
        EXPECT_EQ(info.Has(kWEXStatusOpenForEdit), !isNew);
        // A commit completed at start-up reads as any commit does.
        EXPECT_EQ(info.Has(kWEXStatusLocallyModified), isNew);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, HandlersKillTest,
                         ::testing::Values(Cut{Change::kInstall, "copy.file", false},
                                           Cut{Change::kInstall, "install.copied", false},
                                           Cut{Change::kInstall, "change.intent", true},
                                           Cut{Change::kInstall, "change.exchanged", true},
                                           Cut{Change::kInstall, "change.placed", true},
                                           Cut{Change::kInstall, "change.indexed", true},
                                           Cut{Change::kCommit, "change.intent", true},
                                           Cut{Change::kCommit, "change.staged", true},
                                           Cut{Change::kCommit, "change.exchanged", true},
                                           Cut{Change::kCommit, "change.placed", true},
                                           Cut{Change::kCommit, "change.backed-up", true},
                                           Cut{Change::kCommit, "change.indexed", true}),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                             std::string name =
                                 std::string(info.param.change == Change::kInstall ? "Install"
                                                                                   : "Commit") +
                                 "_" + info.param.point;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
