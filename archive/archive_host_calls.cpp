// The command host's archive calls.
#include "archive/archive_host_calls.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/cdp_archive.h"
#include "archive/cdp_install.h"
#include "archive/crak_file.h"
#include "assetdb/command_host.h"
#include "assetdb/wex_client_install.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/logging.h"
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
    if (!file.WriteTo(path)) {
        LogOutputf("WEXArchiveSaveToFile> cannot write %s", std::string(path).c_str());
        TDBTagRef values;
        TDBContainerTag::SetString(values, Kiv::PString("file_path"), Kiv::PString(path));
        AddMessage(log, kResultsError, HalvexPropertyRef(),
                   Kiv::String("The archive file '$(FILE_PATH)' could not be written."), values);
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
    CrakRecord record;
    while (reader.Next(record)) {
        auto it = wanted.find(record.asset);
        if (it == wanted.end() || it->second == 0) continue;
        TDBTagRef entry = reader.ReadData(record);
        if (!(CdpAssetKUID(entry) == record.asset)) continue;
        if (!InstallArchiveAsset(entry, log, mode, nullptr, nullptr).IsNull()) {
            --it->second;
            ++installed[record.asset];
        }
    }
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
