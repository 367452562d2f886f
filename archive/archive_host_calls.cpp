// The command host's archive calls.
#include "archive/archive_host_calls.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/cdp_archive.h"
#include "archive/cdp_install.h"
#include "archive/crak_file.h"
#include "assetdb/asset_info.h"
#include "assetdb/command_host.h"
#include "assetdb/daemon_link.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_install.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/logging.h"
#include "foundation/stop_request.h"
#include "validation/results_log.h"

namespace {

// The export mode the host asks for: the archive commands' own.
constexpr uint32_t kExportModeArchive = 3;
// Install modes: commit as an archive brings it, and with the commit's flag 8 for a file of the
// current version.
constexpr uint32_t kInstallModeOlder = kCdpInstallCommit;
constexpr uint32_t kInstallModeCurrent = kCdpInstallCommit | kCdpInstallCommitFlag8;

void AddError(ResultsLog& log, const char* key, const TDBTagRef& values = TDBTagRef()) {
    AddMessage(log, kResultsError, HalvexPropertyRef(), Kiv::String(key), values);
}

// What the daemon says of the assets about to be installed, asked a window at a time with the
// requests on the link together rather than one round trip an asset. The archive holds its
// records in the order of the list, so a window answers the installs that come next. An answer
// is used once: an id installed a second time is asked about afresh, as is any id met out of
// the list's order. An install reads no answer it could change itself (known, installed, open for
// edit, built in, from the content service), so one asked a few hundred installs before still holds
// unless another program installs the same asset meanwhile, which its create then refuses.
class AnswersAhead {
public:
    explicit AnswersAhead(const std::vector<KUID>& assets) : assets_(assets) {}

    std::optional<WEXAssetInfo> Take(const KUID& asset) {
        // The list's next id not asked about yet begins the next window; the rest of the
        // window before it, if any is left, belonged to records the archive did not hold.
        if (next_ < assets_.size() && assets_[next_] == asset) AskNextWindow();
        auto it = answers_.find(asset);
        if (it == answers_.end()) return std::nullopt;
        std::optional<WEXAssetInfo> info = std::move(it->second);
        answers_.erase(it);
        return info;
    }

private:
    static constexpr size_t kWindow = 256;

    void AskNextWindow() {
        answers_.clear();
        const size_t end = std::min(assets_.size(), next_ + kWindow);
        std::vector<KUID> window(assets_.begin() + static_cast<std::ptrdiff_t>(next_),
                                 assets_.begin() + static_cast<std::ptrdiff_t>(end));
        next_ = end;
        WEXClient::GetAssetInfos(window, kWEXInfoEverything,
                                 [&](size_t i, bool answered, const WEXAssetInfo& info) {
                                     if (answered) answers_.emplace(window[i], info);
                                     return true;
                                 });
    }

    const std::vector<KUID>& assets_;
    size_t next_ = 0;
    std::map<KUID, WEXAssetInfo> answers_;
};

}  // namespace

bool WEXArchiveSaveToDisk(const std::vector<KUID>& assets, CrakWriter& file, ResultsLog& log) {
    bool all = true;
    for (const KUID& asset : assets) {
        TDBTagRef exported = WEXClient::ExportAsset(asset, kExportModeArchive, &log);
        KUID named = TDBContainerTag::GetKUID(exported, Kiv::PString("kuid"), KUID::kNull);
        if (named.IsNull()) {
            all = false;
            continue;
        }
        if (!file.Add(asset, exported)) {
            LogOutputf("WEXArchiveSaveToDisk> the record of %s could not be written",
                       asset.ToString().c_str());
            all = false;
        }
    }
    return all;
}

bool WEXArchiveSaveToFile(uint32_t archiveWord, std::string_view path,
                          const std::vector<KUID>& assets, ResultsLog& log) {
    CrakWriter file(archiveWord);
    bool all = WEXArchiveSaveToDisk(assets, file, log);
    std::string why;
    if (!file.WriteTo(path, &why)) {
        LogOutputf("WEXArchiveSaveToFile> cannot write %s: %s", std::string(path).c_str(),
                   why.c_str());
        TDBTagRef values;
        TDBContainerTag::SetString(values, Kiv::PString("file_path"), Kiv::PString(path));
        TDBContainerTag::SetString(values, Kiv::PString("reason"),
                                   Kiv::PString(why.empty() ? "it could not be written" : why));
        AddMessage(log, kResultsError, HalvexPropertyRef(),
                   Kiv::String("The archive file '$(FILE_PATH)' could not be written: $(REASON)."),
                   values);
        return false;
    }
    return all;
}

bool WEXArchiveInstall(uint32_t archiveWord, std::vector<KUID>& assets,
                       std::string_view archivePath, ResultsLog& log) {
    CrakReader reader;
    CrakStatus status = reader.Open(archivePath, archiveWord);
    if (status == CrakStatus::kVersion) {
        TDBTagRef values;
        TDBContainerTag::SetString(values, Kiv::PString("version"),
                                   Kiv::PString::Printf("%u", reader.Version()));
        AddError(log, "$wex_archive_version", values);
        return false;
    }
    if (status != CrakStatus::kOk) {
        AddError(log, "$wex_archive_unreadable");
        return false;
    }
    const uint32_t mode = reader.IsCurrentVersion() ? kInstallModeCurrent : kInstallModeOlder;
    // The files of every asset reach the disk together, once all are written (a flush per asset
    // would cost more than the rest of its install); until then an asset is installed as a
    // folder install is, its files not yet known to be on the disk.
    DeferredFileSync sync;
    // How often each id is still asked for (a list may name one twice), and the ids installed.
    std::map<KUID, uint32_t> wanted;
    for (const KUID& asset : assets)
        ++wanted[asset];
    std::map<KUID, uint32_t> installed;
    AnswersAhead ahead(assets);
    // Marked favourites together once every install is done: a post between one install's
    // commit and the next one's create would wake the daemon once more an asset.
    std::vector<KUID> favorites;
    CrakRecord record;
    // Why the install stopped before its end; none when it did not.
    std::optional<std::string> stopped;
    while (reader.Next(record)) {
        auto it = wanted.find(record.asset);
        if (it == wanted.end() || it->second == 0) continue;
        // The daemon withdraws the file once whoever asked for the install has gone, and the host
        // is asked to stop when that daemon goes or it is told to close: the assets installed so
        // far stay, each whole, and the rest are left alone.
        if (reader.Withdrawn())
            stopped = "its archive file was withdrawn";
        else if (StopRequest::AtStopPoint())
            stopped = StopRequest::Reason();
        if (stopped) break;
        TDBTagRef entry = reader.ReadData(record);
        if (!(CdpAssetKUID(entry) == record.asset)) continue;
        std::optional<WEXAssetInfo> asked = ahead.Take(record.asset);
        bool diskFull = false;
        if (!InstallArchiveAsset(entry, log, mode, nullptr, nullptr, asked ? &*asked : nullptr,
                                 &favorites, &diskFull)
                 .IsNull()) {
            --it->second;
            ++installed[record.asset];
        } else if (diskFull) {
            // Every asset after it would be refused alike, each with its own lines: the install
            // stops at the first, and says how many it left untried.
            size_t untried = 0;
            for (const auto& [asset, count] : wanted)
                untried += count;
            if (--untried == 0) continue;
            stopped = "the disk is full, and " + std::to_string(untried) + " more " +
                      (untried == 1 ? "asset was" : "assets were") + " not tried";
            break;
        }
    }
    // A daemon that has gone never removes the file it handed over; the next one leaves it alone
    // while this host holds it.
    if (WEXClientBoundLinkGone() && !reader.RemoveIfStillNamed())
        LogOutputf("WEXArchiveInstall> the archive file %s is left: its daemon has gone",
                   std::string(archivePath).c_str());
    for (const KUID& asset : favorites)
        WEXClient::SetAssetFavorite(asset, true);
    // The list keeps what was not installed: each install takes the first of its id.
    std::vector<KUID> left;
    for (const KUID& asset : assets) {
        auto it = installed.find(asset);
        if (it != installed.end() && it->second != 0) {
            --it->second;
            continue;
        }
        left.push_back(asset);
    }
    std::string why;
    if (!sync.Finish(&why)) {
        // Installed, but not known to be whole: never reported as a success.
        TDBTagRef values;
        TDBContainerTag::SetString(values, Kiv::PString("reason"), Kiv::PString(why));
        AddMessage(log, kResultsError, HalvexPropertyRef(),
                   Kiv::String("The installed files could not be flushed to the disk: $(REASON)."),
                   values);
        return false;
    }
    assets = std::move(left);
    if (stopped) {
        LogOutputf("WEXArchiveInstall> stopped (%s) with %zu assets not installed",
                   stopped->c_str(), assets.size());
        TDBTagRef values;
        TDBContainerTag::SetString(values, Kiv::PString("reason"), Kiv::PString(*stopped));
        AddMessage(log, kResultsError, HalvexPropertyRef(),
                   Kiv::String("The install was stopped: $(REASON)."), values);
        return false;
    }
    if (reader.Status() != CrakStatus::kOk) {
        AddError(log, "$wex_archive_unreadable");
        return false;
    }
    return true;
}

void WEXInstallArchiveHostCalls() {
    WEXCommandHostCalls calls = WEXGetCommandHostCalls();
    calls.saveToDisk = &WEXArchiveSaveToFile;
    calls.install = &WEXArchiveInstall;
    WEXSetCommandHostCalls(calls);
}
