// Installing archived assets against a scripted daemon: what is asked of the daemon, what lands
// in the asset's folder, which messages the log gets, and the prompt chain.
#include "archive/cdp_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/cdp_archive.h"
#include "archive/cdp_dsid.h"
#include "archive/cdp_extract.h"
#include "archive/cdp_write.h"
#include "assetdb/asset_handle.h"
#include "assetdb/asset_info.h"
#include "assetdb/asset_info_format.h"
#include "assetdb/request_ids.h"
#include "assetdb/request_test_support.h"
#include "configdata/config_file.h"
#include "configdata/interface_text.h"
#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/data_root.h"
#include "foundation/tbuffer.h"
#include "tests/support/temp_dir.h"
#include "validation/results_log.h"

namespace {

using requesttest::Bytes;
using requesttest::ScriptedTransport;
using requesttest::Wire;
using W = Kiv::PString;

// The asset every entry installs and the dependency its mesh names; the install must list kNeeded
// in the written config's "kuid-table", under "0" when the entry has no table.
const KUID kAsset(77, 1001);
const KUID kNeeded(77, 1002);
// The daemon handle the scripted opening and creation replies carry; a refused commit's revert is
// expected to send exactly this value.
constexpr uint64_t kHandle = 41;

// An install of its own: the English interface texts and a data root holding the folders the
// scripted daemon hands out.
class Install {
public:
    // The previous install and data roots are read in the initializer list, before the body swaps
    // them, so that the destructor can put them back. The real InterfaceText.txt is copied in so
    // that interface keys resolve to the English texts the tests compare against, and MarkUnloaded
    // makes the next lookup load them from the new root.
    Install() : install_(GetInstallRoot()), data_(GetDataRoot()) {
        std::filesystem::create_directories(dir_ / "Data");
        std::filesystem::copy_file(HALVEX_SOURCE_DIR "/data/Data/InterfaceText.txt",
                                   dir_ / "Data/InterfaceText.txt");
        std::filesystem::create_directories(dir_ / "UserData/editing");
        SetFolderRoots(Kiv::File::Path(dir_.path()), Kiv::File::Path(dir_ / "UserData"));
        InterfaceTextDB::MarkUnloaded();
    }
    // Restores the saved roots and drops the loaded texts, so a later test neither reads this
    // temporary root's texts nor writes into its folders.
    ~Install() {
        SetFolderRoots(install_, data_);
        InterfaceTextDB::MarkUnloaded();
    }
    // The folder the scripted daemon hands out. It is not created here: tests that need it to
    // exist beforehand (with a seed or stale config) create it themselves, and the "not kept" case
    // checks it never appears.
    std::string Folder() const { return dir_ / "UserData/editing/asset"; }
    const testsupport::TempDir& Dir() const { return dir_; }

private:
    // Declared before the saved roots; the temporary directory is removed when an Install goes,
    // after the destructor body has already restored the roots.
    testsupport::TempDir dir_;
    Kiv::File::Path install_, data_;
};

// The archive entry of kAsset: a mesh that needs kNeeded, with a file at the top and one in a
// sub-folder, and its dsid matching or not.
TDBTagRef Entry(bool dsidMatches, const char* compression = nullptr) {
    // Raw files unless a compression is named.
    TDBTagRef entry = souptest::NewContainer();
    // "Mesh" is capitalised so the lower-casing of "kind" can be seen, and ".cache" and
    // "folder-icon" are present so their removal from the installed config can be checked.
    TDBContainerTag::SetKUID(entry, W("kuid"), kAsset);
    TDBContainerTag::SetString(entry, W("kind"), W("Mesh"));
    TDBContainerTag::SetString(entry, W("username"), W("Shed"));
    // The only dependency of the entry; it is what the installed "kuid-table" must gain.
    TDBContainerTag::SetKUID(entry, W("mesh-asset"), kNeeded);
    TDBContainerTag::SetString(entry, W(".cache"), W("x"));
    TDBContainerTag::SetString(entry, W("folder-icon"), W("y"));
    // With a compression named, the raw bytes stored below cannot be decompressed, which is how
    // the failure tests make every file fail.
    if (compression != nullptr) TDBContainerTag::SetString(entry, W("compression"), W(compression));
    TDBTagRef files = souptest::AddContainer(entry, "files");
    // One file at the top of "files" and one inside the "art" container, so the install must
    // recreate the sub-folder beneath the asset's folder.
    souptest::AddValue(files, "shed.im", kTagRaw, std::string(300, 'm'));
    TDBTagRef sub = souptest::AddContainer(files, "art");
    souptest::AddValue(sub, "roof.texture.txt", kTagRaw, "roof");
    // A matching dsid is computed from the files just added, so it must come after them; otherwise
    // a dsid is present but does not match, which keeps kCdpInstallDsidMatched out of the commit.
    if (dsidMatches)
        CdpStoreDsid(entry);
    else
        TDBContainerTag::SetString(entry, W("dsid"), W("4:1"));
    return entry;
}

// Serialises an asset-info reply for kAsset with the given status bits, in the daemon's own
// format, copied out of the buffer into the bytes the scripted transport returns.
Bytes InfoReply(uint32_t status) {
    WEXAssetInfo info;
    info.asset = kAsset;
    info.SetStatus(status);
    TBuffer buffer;
    WEXWriteAssetInfo(buffer, info);
    const auto* p = static_cast<const uint8_t*>(buffer.GetData());
    return Bytes(p, p + buffer.GetDataLength());
}

// An unknown status means the database does not hold the asset, so the install creates it instead
// of prompting and opening it.
constexpr uint32_t kNotHeld = kWEXStatusUnknown;
constexpr uint32_t kInstalled = kWEXStatusInstalled;

// A daemon that knows the asset with the status given (kNotHeld: creates it), hands out the
// folder and answers commits and reverts with true.
void Script(ScriptedTransport& daemon, uint32_t status, const std::string& folder,
            uint64_t handle = kHandle) {
    // Both the opening and the creation are answered so one script serves new and installed
    // assets; tests then check which request was actually sent. Tests that call Answer again for
    // an id after this expect the later reply to be the one the install sees.
    daemon.Answer(kWEXRequestAssetInfo, InfoReply(status));
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(handle).Name("Shed").Text(folder));
    daemon.Answer(kWEXRequestCreateAsset,
                  Wire().U64(handle).Kuid(77, 1001).Name("Shed").Text(folder));
    // The handle-path answer lets the reinstall test prove the install never asks for it, taking
    // the folder from the opening reply instead.
    daemon.Answer(kWEXRequestHandlePath, Wire().Name("Shed").Text(folder));
    // The commit reply's second bool is what `committed` receives, which the first test checks as
    // true.
    daemon.Answer(kWEXRequestCommitAsset, Wire().Bool(true).Bool(true));
    daemon.Answer(kWEXRequestRevertAsset, Wire().Bool(true));
}

struct Message {
    uint32_t severity;
    std::string text;
};
// Collects every log entry's severity and text in the order the log holds them, so tests can
// compare counts and positions.
std::vector<Message> Messages(ResultsLog& log) {
    std::vector<Message> out;
    log.ForEachEntry([&](const ResultsLogEntry& e) { out.push_back({e.severity, e.text.str()}); });
    return out;
}

// Needs a live Install, since the key resolves against the interface texts it loaded.
std::string Text(const char* key) {
    return GetInterfaceString(key).str();
}

// Replaces only the first "$(ASSET_KUID)" with kAsset's text; a text without that mark comes back
// unchanged.
std::string Filled(const char* key) {
    std::string text = Text(key);
    std::string mark = "$(ASSET_KUID)";
    size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), kAsset.ToString().str());
    return text;
}

// A missing file yields an empty string, as the stream then gives an empty range.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Requires exactly one commit whose payload is 12 bytes and reads the little-endian word after its
// first 8 bytes: bytes 06 00 00 00 give 6. Any other shape returns all ones, which no expected
// flag value equals, so a missing or second commit fails the comparison.
uint32_t CommitFlagsSent(const ScriptedTransport& daemon) {
    auto commits = daemon.SentWithId(kWEXRequestCommitAsset);
    if (commits.size() != 1 || commits[0].payload.size() != 12) return 0xFFFFFFFF;
    const uint8_t* p = commits[0].payload.data() + 8;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24);
}

TEST(InstallArchiveAsset, ANewAssetIsCreatedExtractedWrittenAndCommitted) {
    Install install;
    ScriptedTransport daemon;
    // The daemon's new asset holds a seed config; the installed one replaces it.
    std::filesystem::create_directories(install.Folder());
    // A seed config the daemon's new asset would hold; the install must remove it, since a
    // committed install writes "config.chump" instead.
    std::ofstream(install.Folder() + "/config.txt") << "kuid <kuid:77:1001>\n";
    Script(daemon, kNotHeld, install.Folder());
    ResultsLog log;
    bool second = false;
    // No prompt is passed, but a new asset is never prompted for anyway.
    EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, &second, nullptr), kAsset);
    EXPECT_TRUE(second);
    // Zero because the dsid does not match and flag 8 was not given: kCdpInstallCommit itself is
    // not passed on to the commit.
    EXPECT_EQ(CommitFlagsSent(daemon), 0u);
    EXPECT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit).size(), 0u);
    ASSERT_EQ(daemon.SentWithId(kWEXRequestCreateAsset).size(), 1u);
    // With no favourites list the install posts the favourite itself, once, as the KUID followed
    // by true.
    ASSERT_EQ(daemon.SentWithId(kWEXPostAssetFavorite).size(), 1u);
    EXPECT_EQ(daemon.SentWithId(kWEXPostAssetFavorite)[0].payload,
              Wire().Kuid(77, 1001).Bool(true).bytes());

    EXPECT_EQ(ReadFile(install.Folder() + "/shed.im"), std::string(300, 'm'));
    EXPECT_EQ(ReadFile(install.Folder() + "/art/roof.texture.txt"), "roof");
    EXPECT_FALSE(std::filesystem::exists(install.Folder() + "/config.txt"));
    TDBTagRef config;
    ASSERT_TRUE(ReadConfigFile({}, install.Folder() + "/config.chump", config));
    EXPECT_EQ(TDBContainerTag::GetString(config, W("kind")).str(), "mesh");
    for (const char* gone : {"files", "dsid", "compression", "folder-icon", ".cache"})
        EXPECT_FALSE(TDBContainerTag::HasTag(config, W(gone))) << gone;
    // kNeeded lands under "0" because the entry has no "kuid-table" of its own.
    EXPECT_EQ(TDBContainerTag::GetKUID(TDBContainerTag::GetContainer(config, W("kuid-table")),
                                       W("0"), KUID::kNull),
              kNeeded);

    auto messages = Messages(log);
    // Exactly one message, a success whose parameter is the asset's KUID text.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].severity, kResultsSuccess);
    EXPECT_EQ(messages[0].text, Filled("$wex_installed"));
    EXPECT_EQ(log.GetEntry(0).parameter.GetText().str(), kAsset.ToString().str());
}

// An install of many hands each installed asset to its caller to mark as a favourite once all
// are done, and posts nothing itself; an asset not installed is not handed over.
TEST(InstallArchiveAsset, AnAssetIsLeftToTheCallerToMarkAFavouriteWhenItAsks) {
    struct Case {
        const char* name;
        uint64_t handle;
        KUID handed;
    };
    // The second case's handle says the daemon created nothing, so the install fails and hands
    // nothing over.
    for (const Case& c : {Case{"installed", kHandle, kAsset},
                          Case{"not created", WEXAssetHandle::kNoDaemonHandle, KUID::kNull}}) {
        SCOPED_TRACE(c.name);
        Install install;
        ScriptedTransport daemon;
        Script(daemon, kNotHeld, install.Folder(), c.handle);
        ResultsLog log;
        std::vector<KUID> favorites;
        EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, nullptr, nullptr,
                                      nullptr, &favorites),
                  c.handed);
        EXPECT_EQ(favorites, c.handed.IsNull() ? std::vector<KUID>{} : std::vector<KUID>{kAsset});
        // Neither case posts a favourite: the caller is left to mark any handed asset.
        EXPECT_EQ(daemon.SentWithId(kWEXPostAssetFavorite).size(), 0u);
    }
}

// An installed asset is opened for an install, which the daemon answers with an empty editing
// folder: the host clears nothing itself, writes the config as text beside the files (the other
// form, should the folder hold one, goes) and leaves the copy open for edit, uncommitted.
TEST(InstallArchiveAsset, AReinstalledAssetIsWrittenAsTextAndNotCommitted) {
    Install install;
    ScriptedTransport daemon;
    std::filesystem::create_directories(install.Folder());
    // A config in the form a reinstall does not write; it must be gone afterwards, leaving only
    // "config.txt".
    std::ofstream(install.Folder() + "/config.chump") << "stale";
    Script(daemon, kInstalled, install.Folder());
    ResultsLog log;
    // kCdpInstallCommit is asked for, yet no commit is sent because the asset was already
    // installed.
    EXPECT_EQ(InstallArchiveAsset(Entry(true), log, kCdpInstallCommit, nullptr, nullptr), kAsset);
    EXPECT_EQ(daemon.SentWithId(kWEXRequestCommitAsset).size(), 0u);
    ASSERT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit).size(), 1u);
    // The opening carries the KUID, false and the install mode word.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit)[0].payload,
              Wire().Kuid(77, 1001).Bool(false).U32(kWEXOpenModeInstall).bytes());
    EXPECT_EQ(daemon.SentWithId(kWEXRequestHandlePath).size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(install.Folder() + "/config.chump"));
    EXPECT_TRUE(std::filesystem::exists(install.Folder() + "/config.txt"));
    EXPECT_EQ(ReadFile(install.Folder() + "/shed.im"), std::string(300, 'm'));
    ASSERT_EQ(Messages(log).size(), 1u);
    EXPECT_EQ(Messages(log)[0].severity, kResultsSuccess);
}

// What the daemon did with an edit the user had, as the opening for the install answers it: a
// copy kept in the backups is named in a warning and the install goes on as it would (a reinstall
// waits open for edit; an asset never committed is committed); a copy that could not be kept is
// one error with the daemon's reason, and nothing else is asked or said: no revert, which would
// throw the edit away, and no second error about old files. Whatever the question asked ahead
// said: the daemon's answer decides.
TEST(InstallArchiveAsset, WhatTheDaemonDidWithAnEditIsSaid) {
    struct Case {
        const char* name;
        uint32_t status;  // as asked ahead
        bool kept;
        bool commits;
    };
    // "kept, never committed" is open for edit but not installed: it still gets the kept-copy
    // warning, which only the opening's reply carries, and it is committed because it had never
    // been committed.
    const Case cases[] = {
        {"kept, installed", kInstalled | kWEXStatusOpenForEdit, true, false},
        {"kept, never committed", kWEXStatusOpenForEdit, true, true},
        {"kept, though not open when asked", kInstalled, true, false},
        {"not kept", kInstalled | kWEXStatusOpenForEdit, false, false},
        {"not kept, though not open when asked", kInstalled, false, false},
    };
    // The backup location the daemon reports; the install only quotes it in its warning.
    const std::string kept = "/data/UserData/backups/24-01-02/asset (2)";
    const std::string why = "/data/UserData/backups is a symbolic link";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        ScriptedTransport daemon;
        Script(daemon, c.status, install.Folder());
        // Extends the opening reply after the folder with a bool, the path the copy was kept in
        // and the daemon's reason. A kept copy has a path and no reason; a copy not kept has no
        // handle, no path and a reason.
        daemon.Answer(kWEXRequestOpenAssetForEdit, c.kept
                                                       ? Wire()
                                                             .U64(kHandle)
                                                             .Name("Shed")
                                                             .Text(install.Folder())
                                                             .Bool(true)
                                                             .Text(kept)
                                                             .Text("")
                                                       : Wire()
                                                             .U64(WEXAssetHandle::kNoDaemonHandle)
                                                             .Name("")
                                                             .Text(install.Folder())
                                                             .Bool(true)
                                                             .Text("")
                                                             .Text(why));
        ResultsLog log;
        // The status asked ahead does not matter: only the opening's reply decides whether the
        // asset is installed.
        EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, nullptr, nullptr),
                  c.kept ? kAsset : KUID::kNull);
        EXPECT_EQ(daemon.SentWithId(kWEXRequestCommitAsset).size(), c.commits ? 1u : 0u);
        // No case reverts: a revert would discard the user's edit or the copy just kept.
        EXPECT_EQ(daemon.SentWithId(kWEXRequestRevertAsset).size(), 0u);
        EXPECT_EQ(daemon.SentWithId(kWEXPostAssetFavorite).size(), c.kept ? 1u : 0u);
        auto messages = Messages(log);
        if (!c.kept) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].severity, kResultsError);
            // The single error quotes the folder and the daemon's reason and adds no second error.
            EXPECT_EQ(messages[0].text, "It is open for edit, and its editing copy in " +
                                            install.Folder() +
                                            " could not be kept in the backups (" + why +
                                            "), so it was left as it was.");
            // Nothing was written, so the folder the daemon named still does not exist.
            EXPECT_FALSE(std::filesystem::exists(install.Folder()));
            continue;
        }
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].severity, kResultsWarning);
        EXPECT_EQ(
            messages[0].text,
            "It was open for edit: the editing copy's old contents were kept in " + kept + ".");
        EXPECT_EQ(log.GetEntry(0).parameter.GetText().str(), kAsset.ToString().str());
        EXPECT_EQ(messages[1].text, Filled("$wex_installed"));
        EXPECT_EQ(ReadFile(install.Folder() + "/shed.im"), std::string(300, 'm'));
    }
}

TEST(InstallArchiveAsset, AMatchingDsidCommitsAsArchived) {
    struct Case {
        bool dsid;
        uint32_t flags;
        uint32_t commitFlags;
    };
    // With a matching dsid, flags 2 commit with 6 and 10 with 14, so 2 and 4 are sent on top of
    // any 8. Without a match, 10 sends only 8, and 2|4 sends 0 because a 4 passed in is cleared on
    // entry.
    for (const Case& c :
         {Case{true, 2, 6}, Case{true, 10, 14}, Case{false, 10, 8}, Case{false, 2 | 4, 0}}) {
        SCOPED_TRACE(testing::Message() << c.dsid << " " << c.flags);
        Install install;
        ScriptedTransport daemon;
        Script(daemon, kNotHeld, install.Folder());
        ResultsLog log;
        EXPECT_EQ(InstallArchiveAsset(Entry(c.dsid), log, c.flags, nullptr, nullptr), kAsset);
        EXPECT_EQ(CommitFlagsSent(daemon), c.commitFlags);
    }
}

TEST(InstallArchiveAsset, FailuresSayWhichAndWhyAndKeepTheDatabaseAsItWas) {
    struct Case {
        const char* name;
        uint32_t status;
        std::function<void(ScriptedTransport&, const Install&)> script;
        const char* key;
        bool reverted;
        // The warnings that give the reason, before the error; "<dir>" is the install's folder.
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"no handle",
         kNotHeld,
         [](ScriptedTransport& d, const Install& i) {
             // No handle from the creation: the install holds nothing, so there is nothing to
             // revert.
             Script(d, kNotHeld, i.Folder(), WEXAssetHandle::kNoDaemonHandle);
         },
         "$wex_write_error",
         false,
         {"The asset database did not create the asset."}},
        {"no handle for an installed asset",
         kInstalled,
         [](ScriptedTransport& d, const Install& i) {
             Script(d, kInstalled, i.Folder());
             // The opening gets no answer, so an installed asset gets no handle.
             d.Unreachable(kWEXRequestOpenAssetForEdit);
         },
         "$wex_write_error",
         false,
         {"The asset database did not open the asset for edit."}},
        {"no folder",
         kNotHeld,
         [](ScriptedTransport& d, const Install&) { Script(d, kNotHeld, ""); },
         "$wex_write_error",
         false,
         {"The asset database gave no folder for the asset."}},
        {"files that do not unpack",
         kNotHeld,
         [](ScriptedTransport& d, const Install& i) { Script(d, kNotHeld, i.Folder()); },
         "$wex_failed_install",
         true,
         {std::string("Could not install the file 'shed.im': ") + kCdpUnknownCompressionTypeMessage,
          std::string("Could not install the file 'art/roof.texture.txt': ") +
              kCdpDecompressFailedMessage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        ScriptedTransport daemon;
        c.script(daemon, install);
        ResultsLog log;
        // Only the unpacking case names a compression, so that its files fail after the asset is
        // held; only that case then reverts.
        TDBTagRef entry = Entry(false, c.reverted ? "LZSS" : nullptr);
        EXPECT_EQ(InstallArchiveAsset(entry, log, kCdpInstallCommit, nullptr, nullptr),
                  KUID::kNull);
        auto messages = Messages(log);
        ASSERT_EQ(messages.size(), c.reasons.size() + 1);
        for (size_t i = 0; i < c.reasons.size(); ++i) {
            std::string reason = c.reasons[i];
            // Substitutes the install's directory for "<dir>" in a reason; none of the present
            // reasons contains it.
            if (size_t at = reason.find("<dir>"); at != std::string::npos)
                reason.replace(at, 5, install.Dir().path());
            EXPECT_EQ(messages[i].severity, kResultsWarning);
            EXPECT_EQ(messages[i].text, reason);
            // Every reason warning carries the asset's KUID as its parameter, like the final
            // error.
            EXPECT_EQ(log.GetEntry(static_cast<uint32_t>(i)).parameter.GetText().str(),
                      kAsset.ToString().str());
        }
        EXPECT_EQ(messages.back().severity, kResultsError);
        EXPECT_EQ(messages.back().text, Filled(c.key));
        // No failure commits or marks a favourite; only the case that held an editing copy reverts
        // it.
        EXPECT_EQ(daemon.SentWithId(kWEXRequestRevertAsset).size(), c.reverted ? 1u : 0u);
        EXPECT_EQ(daemon.SentWithId(kWEXRequestCommitAsset).size(), 0u);
        EXPECT_EQ(daemon.SentWithId(kWEXPostAssetFavorite).size(), 0u);
    }
}

// The daemon could not make the asset's folder: its reason (the folder and the system's reason)
// is said with the failure, and whether the disk was full reaches the caller, which stops an
// install of many there. The asset is created as an install's, which the daemon holds.
TEST(InstallArchiveAsset, WhyTheDaemonMadeNoFolderIsSaidAndAFullDiskIsTold) {
    // The reason as the daemon words it, which the install must quote whole.
    const std::string reason = "cannot make the editing folder /e/kuid 77 1001: the reason";
    struct Case {
        const char* name;
        uint32_t status;
        bool diskFull;
        const char* failed;
    };
    const Case cases[] = {
        {"new, the disk full", kNotHeld, true, "The asset database did not create the asset: "},
        {"new", kNotHeld, false, "The asset database did not create the asset: "},
        {"installed, the disk full", kInstalled, true,
         "The asset database did not open the asset for edit: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        ScriptedTransport daemon;
        // An empty folder plus the overriding replies below make both creation and opening fail,
        // each with the reason and the disk-full flag as their last fields.
        Script(daemon, c.status, "");
        daemon.Answer(kWEXRequestCreateAsset, Wire()
                                                  .U64(WEXAssetHandle::kNoDaemonHandle)
                                                  .NullKuid()
                                                  .Name("")
                                                  .Text("")
                                                  .Text(reason)
                                                  .Bool(c.diskFull));
        daemon.Answer(kWEXRequestOpenAssetForEdit, Wire()
                                                       .U64(WEXAssetHandle::kNoDaemonHandle)
                                                       .Name("")
                                                       .Text("")
                                                       .Bool(false)
                                                       .Text("")
                                                       .Text("")
                                                       .Text(reason)
                                                       .Bool(c.diskFull));
        ResultsLog log;
        // Starts as the opposite of the expected answer, so the check proves the install wrote it.
        bool diskFull = !c.diskFull;
        EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, nullptr, nullptr,
                                      nullptr, nullptr, &diskFull),
                  KUID::kNull);
        EXPECT_EQ(diskFull, c.diskFull);
        auto messages = Messages(log);
        ASSERT_EQ(messages.size(), 2u);
        // The failure sentence, a colon, the daemon's reason and a full stop, followed by the
        // install's own write error.
        EXPECT_EQ(messages[0].text, c.failed + reason + ".");
        EXPECT_EQ(messages[1].text, Filled("$wex_write_error"));
        if (c.status == kNotHeld) {
            // Asked for as an install's: the mode word after the name.
            auto created = daemon.SentWithId(kWEXRequestCreateAsset);
            ASSERT_EQ(created.size(), 1u);
            // The creation is sent with the KUID, false, the entry's username and the install mode
            // word.
            EXPECT_EQ(
                created[0].payload,
                Wire().Kuid(77, 1001).Bool(false).Text("Shed").U32(kWEXOpenModeInstall).bytes());
        }
    }
}

// A commit the daemon refuses (it said why) leaves nothing half-made: the new asset's copy is
// reverted, which takes the asset out altogether, and it is not marked a favourite.
TEST(InstallArchiveAsset, ANewAssetWhoseCommitIsRefusedIsTakenOutAgain) {
    Install install;
    ScriptedTransport daemon;
    Script(daemon, kNotHeld, install.Folder());
    // Both bools false: the commit is refused, and the report line registered below is the only
    // message expected.
    daemon.Answer(kWEXRequestCommitAsset, Wire().Bool(false).Bool(false));
    daemon.ReportError(kWEXRequestCommitAsset, kAsset, "unable to commit: the reason");
    ResultsLog log;
    EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, nullptr, nullptr),
              KUID::kNull);
    ASSERT_EQ(daemon.SentWithId(kWEXRequestRevertAsset).size(), 1u);
    // The revert names only the handle the creation returned.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestRevertAsset)[0].payload, Wire().U64(kHandle).bytes());
    EXPECT_EQ(daemon.SentWithId(kWEXPostAssetFavorite).size(), 0u);
    auto messages = Messages(log);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].severity, kResultsError);
    // The daemon's reported line stands alone: the install adds no error of its own for a refused
    // commit.
    EXPECT_EQ(messages[0].text, "unable to commit: the reason");
}

TEST(InstallArchiveAsset, EntriesAnInstallLeavesOutAreNamed) {
    Install install;
    ScriptedTransport daemon;
    Script(daemon, kNotHeld, install.Folder());
    TDBTagRef entry = Entry(false);
    TDBTagRef files = TDBContainerTag::GetContainer(entry, W("files"));
    // A file of a type that is not installed, plus a name not allowed in an asset inside "art";
    // each is skipped with a warning while the install still succeeds.
    souptest::AddValue(files, "data.bin", kTagRaw, "another kind");
    souptest::AddValue(TDBContainerTag::GetContainer(files, W("art")), "~roof.tga", kTagRaw, "x");
    ResultsLog log;
    EXPECT_EQ(InstallArchiveAsset(entry, log, kCdpInstallCommit, nullptr, nullptr), kAsset);
    // A skipped file is not written to the folder.
    EXPECT_FALSE(std::filesystem::exists(install.Folder() + "/data.bin"));
    auto messages = Messages(log);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].severity, kResultsWarning);
    EXPECT_EQ(messages[0].text,
              "Skipped the file 'art/~roof.tga': its name is not allowed in an "
              "asset.");
    EXPECT_EQ(messages[1].text,
              "Skipped the file 'data.bin': files of its type are not installed.");
    EXPECT_EQ(messages[2].text, Filled("$wex_installed"));
}

// The entries an install leaves out or fails on are named, the first five of them; the rest are
// counted in one line for the asset, as a full disk fails every file of an archive.
TEST(InstallArchiveAsset, OnlyTheFirstFewEntriesLeftOutAreNamed) {
    struct Case {
        int failed;
        int skipped;
        const char* counted;  // the line counting the rest; empty when none is
    };
    // For example 8 failed and 2 skipped: five failures are named, and the line counts the other 3
    // failures and the 2 skips. 7 skipped gives five named and 2 counted; exactly 5 failures gives
    // no counting line.
    const Case cases[] = {
        {5, 0, ""},
        {6, 0, "1 more entry of its files could not be installed; only the first 5 are named."},
        {8, 2,
         "3 more entries of its files could not be installed, and 2 more were skipped; only the "
         "first 5 are named."},
        {0, 7, "2 more entries of its files were skipped; only the first 5 are named."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failed << " failed, " << c.skipped << " skipped");
        Install install;
        ScriptedTransport daemon;
        Script(daemon, kNotHeld, install.Folder());
        // The compression makes every ".im" file fail; the original files are replaced by the
        // case's own.
        TDBTagRef entry = Entry(false, "LZSS");
        TDBContainerTag::RemoveTag(entry, W("files"));
        TDBTagRef files = souptest::AddContainer(entry, "files");
        for (int i = 0; i < c.failed; ++i)
            souptest::AddValue(files, ("f" + std::to_string(i) + ".im").c_str(), kTagRaw, "cut");
        for (int i = 0; i < c.skipped; ++i)
            souptest::AddValue(files, ("s" + std::to_string(i) + ".bin").c_str(), kTagRaw, "x");
        ResultsLog log;
        EXPECT_EQ(InstallArchiveAsset(entry, log, kCdpInstallCommit, nullptr, nullptr),
                  c.failed != 0 ? KUID::kNull : kAsset);
        auto messages = Messages(log);
        const size_t named = std::min(c.failed + c.skipped, 5);
        const size_t counted = *c.counted != '\0' ? 1 : 0;
        // The named lines, at most one counting line, then the verdict.
        ASSERT_EQ(messages.size(), named + counted + 1);
        EXPECT_EQ(
            messages[0].text,
            c.failed != 0
                ? std::string("Could not install the file 'f0.im': ") + kCdpDecompressFailedMessage
                : std::string("Skipped the file 's0.bin': files of its type are not "
                              "installed."));
        if (counted != 0) {
            EXPECT_EQ(messages[named].severity, kResultsWarning);
            EXPECT_EQ(messages[named].text, c.counted);
            EXPECT_EQ(log.GetEntry(static_cast<uint32_t>(named)).parameter.GetText().str(),
                      kAsset.ToString().str());
        }
        EXPECT_EQ(messages.back().text,
                  Filled(c.failed != 0 ? "$wex_failed_install" : "$wex_installed"));
    }
}

TEST(InstallArchiveAsset, AConfigThatCannotBeWrittenIsNoInstall) {
    Install install;
    ScriptedTransport daemon;
    Script(daemon, kNotHeld, install.Folder());
    // A folder where the config file would go.
    std::filesystem::create_directories(install.Folder() + "/config.chump/x");
    ResultsLog log;
    EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, nullptr, nullptr),
              KUID::kNull);
    // The reason first, naming the file, then the verdict.
    ASSERT_EQ(Messages(log).size(), 2u);
    EXPECT_EQ(Messages(log)[0].severity, kResultsWarning);
    // The warning names the full path and the system's reason, before the write error.
    EXPECT_EQ(Messages(log)[0].text, "Its configuration could not be written to " +
                                         install.Folder() + "/config.chump: Is a directory");
    EXPECT_EQ(Messages(log)[1].text, Filled("$wex_write_error"));
    // The held copy is reverted and not committed.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestRevertAsset).size(), 1u);
    EXPECT_EQ(daemon.SentWithId(kWEXRequestCommitAsset).size(), 0u);
}

// Answers with a fixed answer and keeps what it was asked.
class FixedPrompt : public CdpInstallPrompt {
public:
    explicit FixedPrompt(uint32_t answer) : answer_(answer) {}
    uint32_t Ask(const Kiv::String& prompt, const Kiv::String& logText, const KUID& asset,
                 ResultsLog&) override {
        // Records the prompt and log texts so the test can check which keys the status chose.
        asked.push_back({prompt.str(), logText.str()});
        EXPECT_EQ(asset, kAsset);
        return answer_;
    }
    std::vector<std::pair<std::string, std::string>> asked;

private:
    uint32_t answer_;
};

TEST(InstallArchiveAsset, AnInstalledAssetIsOverwrittenOnlyWhenThePromptSaysSo) {
    struct KeysCase {
        uint32_t status;
        const char* prompt;
        const char* log;
    };
    // Status bits are checked in order: open for edit wins over built in and the content service,
    // built in over the content service, and no bit falls back to "already installed".
    const KeysCase keys[] = {
        {kWEXStatusOpenForEdit | kWEXStatusBuiltIn | kWEXStatusVendrixItem,
         "$wex_prompt_openforedit", "$wex_prompt_openforedit_log"},
        {kWEXStatusBuiltIn | kWEXStatusVendrixItem, "$wex_prompt_builtin",
         "$wex_prompt_builtin_log"},
        {kWEXStatusVendrixItem, "$wex_prompt_vdx_item", "$wex_prompt_vdx_item_log"},
        {0, "$wex_prompt_alreadyinstalled", "$wex_prompt_alreadyinstalled_log"},
    };
    for (const KeysCase& k : keys) {
        // Answers 0 to 4 are tried; only 2 and 3 overwrite, so 4 skips here as well.
        for (uint32_t answer = 0; answer <= 4; ++answer) {
            SCOPED_TRACE(testing::Message() << k.prompt << " answer " << answer);
            Install install;
            ScriptedTransport daemon;
            Script(daemon, kInstalled | k.status, install.Folder());
            FixedPrompt prompt(answer);
            ResultsLog log;
            const bool overwrite = answer == 2 || answer == 3;
            EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, nullptr, &prompt),
                      overwrite ? kAsset : KUID::kNull);
            ASSERT_EQ(prompt.asked.size(), 1u);
            EXPECT_EQ(prompt.asked[0].first, Text(k.prompt));
            EXPECT_EQ(prompt.asked[0].second, Text(k.log));
            EXPECT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit).size(), overwrite ? 1u : 0u);
            // An overwrite logs just the success; a skip logs nothing, since this prompt writes no
            // message itself.
            EXPECT_EQ(Messages(log).size(), overwrite ? 1u : 0u);
        }
    }
    // An asset that is not installed is never asked about.
    Install install;
    ScriptedTransport daemon;
    // A new asset: the prompt must not be asked at all.
    Script(daemon, kNotHeld, install.Folder());
    FixedPrompt prompt(0);
    ResultsLog log;
    EXPECT_EQ(InstallArchiveAsset(Entry(false), log, kCdpInstallCommit, nullptr, &prompt), kAsset);
    EXPECT_TRUE(prompt.asked.empty());
}

class ScriptedAnswerer : public InstallPromptAnswerer {
public:
    explicit ScriptedAnswerer(uint32_t answer) : answer_(answer) {}
    std::string askedName;

protected:
    // Records the name the answerer passes, which it looks up through the daemon's asset-info
    // reply.
    uint32_t Question(const KUID&, const Kiv::String& name, const Kiv::String&) override {
        askedName = name.str();
        return answer_;
    }

private:
    uint32_t answer_;
};

TEST(InstallPromptAnswerer, LogsWhatWasDoneAndRecordsTheAnswer) {
    Install install;
    struct Case {
        uint32_t answer;
        const char* key;  // null: nothing logged
    };
    const Case cases[] = {{0, "$wex_prompt_skipped"},
                          {1, "$wex_prompt_skipped"},
                          {2, "$wex_prompt_overwritten"},
                          {3, "$wex_prompt_overwritten"},
                          {4, nullptr},
                          {5, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        for (bool named : {true, false}) {
            ScriptedTransport daemon;
            WEXAssetInfo info;
            info.asset = kAsset;
            info.SetStatus(kInstalled);
            // Without a name, the answerer falls back to the KUID's text.
            if (named) info.name = "Shed";
            TBuffer reply;
            WEXWriteAssetInfo(reply, info);
            const auto* p = static_cast<const uint8_t*>(reply.GetData());
            daemon.Answer(kWEXRequestAssetInfo, Bytes(p, p + reply.GetDataLength()));
            ScriptedAnswerer answerer(c.answer);
            ResultsLog log;
            EXPECT_EQ(answerer.Ask("prompt", "The asset is already installed.", kAsset, log),
                      c.answer);
            const std::string name = named ? "Shed" : kAsset.ToString().str();
            EXPECT_EQ(answerer.askedName, name);
            EXPECT_EQ(answerer.Answers().at(kAsset), c.answer);
            // Only answer 4 sets the "for all" flag; every answer, 5 included, is recorded for the
            // asset.
            EXPECT_EQ(answerer.AnswerForAll(), c.answer == 4);
            auto messages = Messages(log);
            // Answers 4 and 5 leave the log empty.
            if (c.key == nullptr) {
                EXPECT_TRUE(messages.empty());
                continue;
            }
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].severity, kResultsWarning);
            std::string expected = Text(c.key);
            // 13 and 9 are the lengths of the two placeholders being replaced.
            expected.replace(expected.find("$(ASSET_NAME)"), 13, name);
            expected.replace(expected.find("$(ACTION)"), 9, "The asset is already installed.");
            EXPECT_EQ(messages[0].text, expected);
        }
    }
}

TEST(CdpMergeKuidTable, AddsWhatIsMissingUnderFreshNumbers) {
    // Lists the table's children in their stored order as "name=kuid", so both order and numbering
    // are checked.
    auto table = [](const TDBTagRef& config) {
        std::vector<std::string> out;
        TDBTagRef t = TDBContainerTag::GetContainer(config, W("kuid-table"));
        W name;
        TDBTagRef child;
        // GetChildAt returning false ends the walk; a missing table gives an empty list.
        for (uint32_t i = 0; t && t->GetChildAt(i, name, child); ++i)
            out.push_back(name.str() + "=" +
                          TDBContainerTag::GetKUID(t, name, KUID::kNull).ToString().str());
        return out;
    };
    KUIDBlockList deps;
    deps.Append(KUID(1, 1));
    deps.Append(KUID(1, 2));
    deps.Append(KUID(1, 3));

    TDBTagRef missing = souptest::NewContainer();
    // No table: the three dependencies go under 0, 1 and 2.
    CdpMergeKuidTable(missing, deps);
    EXPECT_EQ(table(missing),
              (std::vector<std::string>{"0=<kuid:1:1>", "1=<kuid:1:2>", "2=<kuid:1:3>"}));

    // Listed ones stay; names that are not whole numbers count for nothing.
    TDBTagRef listed = souptest::NewContainer();
    TDBTagRef t = souptest::AddContainer(listed, "kuid-table");
    // "3" is the highest counted number, so new entries go under 4 and 5; <kuid:1:2> is already
    // listed and is not added again.
    TDBContainerTag::SetKUID(t, W("3"), KUID(1, 2));
    TDBContainerTag::SetKUID(t, W("main"), KUID(1, 9));
    TDBContainerTag::SetKUID(t, W("9x"), KUID(1, 8));
    // A name too large to count is ignored as well: numbering still goes on from 3, not from this
    // name.
    TDBContainerTag::SetKUID(t, W("99999999999999"), KUID(1, 7));
    CdpMergeKuidTable(listed, deps);
    EXPECT_EQ(table(listed), (std::vector<std::string>{"3=<kuid:1:2>", "main=<kuid:1:9>",
                                                       "9x=<kuid:1:8>", "99999999999999=<kuid:1:7>",
                                                       "4=<kuid:1:1>", "5=<kuid:1:3>"}));

    // No dependencies and no table: none is made.
    TDBTagRef none = souptest::NewContainer();
    // No dependencies and no table: no empty table is made.
    CdpMergeKuidTable(none, KUIDBlockList());
    EXPECT_FALSE(TDBContainerTag::HasTag(none, W("kuid-table")));
}

}  // namespace
