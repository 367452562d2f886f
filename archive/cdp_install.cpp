// Installing archived assets through the database daemon.
#include "archive/cdp_install.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/cdp_archive.h"
#include "archive/cdp_build.h"
#include "archive/cdp_dsid.h"
#include "archive/cdp_extract.h"
#include "archive/cdp_keys.h"
#include "assetdb/asset_handle.h"
#include "assetdb/asset_info.h"
#include "assetdb/asset_name.h"
#include "assetdb/asset_status.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_edit.h"
#include "configdata/config_file.h"
#include "configdata/interface_text.h"
#include "configdata/property.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/held_folder.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/log.h"
#include "validation/results_log.h"

namespace {

// Commit flags the install sends: the copy is as archived (its dsid matched), and the flag the
// caller passes on.
constexpr uint32_t kCommitDsidMatched = 6;
constexpr uint32_t kCommitFlag8 = 8;

constexpr const char* kConfigText = "config.txt";
constexpr const char* kConfigBinary = "config.chump";

// A message about the asset: the key's text with "asset_kuid" filled, the asset as parameter.
void AddAssetMessage(ResultsLog& log, uint32_t severity, const char* key, const KUID& asset) {
    TDBTagRef values;
    TDBContainerTag::SetString(values, Kiv::PString("asset_kuid"), asset.ToString());
    AddMessage(log, severity, HalvexPropertyRef::MakeAssetID(Kiv::PString(), asset),
               Kiv::String(key), values);
}

// Why an install left something out or failed, as a warning about the asset: the verdict
// ("could not be installed") alone would not say.
void AddReason(ResultsLog& log, const KUID& asset, const std::string& text) {
    AddMessage(log, kResultsWarning, HalvexPropertyRef::MakeAssetID(Kiv::PString(), asset),
               Kiv::String(text));
}

// The entries of the asset's files that extraction left out or failed on: the first few named,
// the rest counted.
void AddExtractNotes(ResultsLog& log, const KUID& asset, const std::vector<CdpExtractNote>& notes) {
    static constexpr CdpNoteCountWords kWords{"could not be installed", "was skipped",
                                              "were skipped"};
    const auto named = [](const CdpExtractNote& note) {
        const std::string entry = CdpNoteEntry(note);
        return note.failed ? "Could not install " + entry + ": " + note.reason
                           : "Skipped " + entry + ": " + note.reason + ".";
    };
    for (const std::string& line : CdpNoteLines(notes, named, kWords))
        AddReason(log, asset, line);
}

// A whole decimal number (an optional '-' and digits only) that fits an int.
bool ReadChildNumber(std::string_view name, long& out) {
    std::string text(name);
    if (text.empty() || text.size() > 11) return false;
    size_t digits = text[0] == '-' ? 1 : 0;
    if (digits == text.size()) return false;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= INT32_MIN && out <= INT32_MAX;
}

// Writes the configuration in the chosen form and removes the other form beside it, so that no
// reader finds a stale config next to the one written; both beneath the copy held. A config larger
// than an asset's may be is not written: the commit that follows, or the user's, would refuse it.
// False, with the reason, when either fails.
bool WriteInstalledConfig(const TDBTagRef& config, HeldFolder& copy, bool binary,
                          std::string& whyNot) {
    const char* name = binary ? kConfigBinary : kConfigText;
    // The config there already, in any letter case, is the one replaced: none is left beside
    // the one written.
    const std::string written = copy.Path() + "/" + copy.Found(name);
    std::string bytes;
    std::string why;
    if (!RenderAssetConfig(config, GetConfigFileFormat(name), bytes, &why) ||
        !copy.WriteFile(name, bytes, &why)) {
        whyNot = "Its configuration could not be written to " + written +
                 (why.empty() ? std::string(".") : ": " + why);
        return false;
    }
    // The other form (the daemon writes a new asset's first config as text) goes whatever it is:
    // a link removed and never followed, a folder with everything in it.
    const char* other = binary ? kConfigText : kConfigBinary;
    if (!copy.Remove(other, &why)) {
        whyNot = "The old configuration " + copy.Path() + "/" + copy.Found(other) +
                 " could not be removed: " + why + ".";
        return false;
    }
    return true;
}

// The data root of an editing copy the daemon handed out: it keeps every one as
// "<data root>/editing/<asset folder>".
std::string DataRootOfCopy(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (int up = 0; up < 2; ++up) {
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0) return {};
        folder.resize(slash);
    }
    return folder;
}

// How placing an asset's files in its folder ended, and what it has to say.
enum class Placed { kDone, kExtractFailed, kConfigFailed };
struct AssetFiles {
    Kiv::String folder;
    Placed outcome = Placed::kDone;
    Kiv::PString error;  // extraction's
    std::string whyNot;  // the config's
    std::vector<CdpExtractNote> notes;
};

using FillHook = std::function<void(const KUID&, const std::string&)>;

FillHook& FilledHook() {
    static FillHook hook;
    return hook;
}

// The test setting's gate (kInstallFillGateEnvironment): the copy's path is written to
// "<gate>.held", and its files go in once the gate file is there, or after a minute.
void WaitAtFillGate(const std::string& folder) {
    const char* gate = std::getenv(kInstallFillGateEnvironment);
    if (gate == nullptr || *gate == '\0') return;
    const std::string held = std::string(gate) + ".held";
    if (!WriteFileAtomically(held, folder)) return;
    constexpr auto kStep = std::chrono::milliseconds(10);
    for (int step = 0; step < 6000; ++step) {
        if (::access(gate, F_OK) == 0) return;
        std::this_thread::sleep_for(kStep);
    }
}

// Extracts the entry's files into the folder the daemon handed out (empty, or a new asset's
// first config) and writes its config. The folder is the program's own from the handle until the
// edit is committed or reverted. It is opened from the data root as the daemon's own folders are,
// never through a link or onto another mount, and held: every file and folder is written beneath
// it, and a copy replaced while it is filled (its files then being in the folder held, wherever
// that went) fails the install with the reason, as does one that cannot be opened so.
void PlaceAssetFiles(const KUID& asset, const TDBTagRef& entry, const TDBTagRef& config,
                     bool binary, AssetFiles& out) {
    const std::string folder = out.folder.str();
    const auto failed = [&](const std::string& why) {
        out.error = Kiv::PString(why);
        out.notes.push_back({{}, why, true, true});
        out.outcome = Placed::kExtractFailed;
    };
    HeldFolder copy;
    std::string why;
    if (!copy.OpenBelow(DataRootOfCopy(folder), folder, why)) return failed(why);
    if (FilledHook()) FilledHook()(asset, folder);
    WaitAtFillGate(folder);
    CdpExtractOptions options;
    options.notes = &out.notes;
    options.within = &copy;
    out.error =
        CdpExtractFolder(CdpAssetFiles(entry), folder, {}, CdpAssetCompression(entry), options);
    if (!out.error.IsEmpty())
        out.outcome = Placed::kExtractFailed;
    else if (!WriteInstalledConfig(config, copy, binary, out.whyNot))
        out.outcome = Placed::kConfigFailed;
    else if (!copy.InPlace(why))
        failed(why);
}

using InstallHook = std::function<void(const KUID&)>;

InstallHook& OpenHook() {
    static InstallHook hook;
    return hook;
}

InstallHook& HeldHook() {
    static InstallHook hook;
    return hook;
}

}  // namespace

bool CdpConfigFitsInstall(const TDBTagRef& entry, std::string* whyNot) {
    const TDBTagRef config = CdpAssetToConfig(entry);
    // A new asset's config is written as a soup and committed; an installed asset's as text, for
    // the user to commit.
    for (const char* file : {kConfigBinary, kConfigText}) {
        std::string why;
        if (AboveAssetConfigCapWritten(config, GetConfigFileFormat(file), &why)) {
            if (whyNot != nullptr)
                *whyNot = std::string("Installed from the archive, its ") + file +
                          " would be refused: " + why + ".";
            return false;
        }
    }
    return true;
}

CdpPromptKeys CdpPromptKeysForStatus(uint32_t status) {
    if (status & kWEXStatusOpenForEdit)
        return {"$wex_prompt_openforedit", "$wex_prompt_openforedit_log"};
    if (status & kWEXStatusBuiltIn) return {"$wex_prompt_builtin", "$wex_prompt_builtin_log"};
    if (status & kWEXStatusVendrixItem) return {"$wex_prompt_vdx_item", "$wex_prompt_vdx_item_log"};
    return {"$wex_prompt_alreadyinstalled", "$wex_prompt_alreadyinstalled_log"};
}

void CdpMergeKuidTable(TDBTagRef& config, const KUIDBlockList& dependencies) {
    const CdpKeys& keys = GetCdpKeys();
    TDBTagRef table = TDBContainerTag::GetContainer(config, keys.kuidTable);
    if (!table || TDBContainerTag::CountChildren(table) == 0) {
        if (dependencies.IsEmpty()) return;
        TDBTagRef made = TDBContainerTag::FromKUIDList(dependencies);
        TDBContainerTag::SetContainer(config, keys.kuidTable, made);
        return;
    }
    long highest = -1;
    Kiv::PString name;
    TDBTagRef child;
    for (uint32_t i = 0; table->GetChildAt(i, name, child); ++i) {
        long number = 0;
        if (ReadChildNumber(name.view(), number)) highest = std::max(highest, number);
    }
    KUIDBlockList listed;
    TDBContainerTag::CollectChildKUIDs(table, listed);
    long next = highest + 1;
    for (const KUID& dependency : dependencies) {
        if (dependency.IsNull() || listed.Find(dependency) != listed.End()) continue;
        Kiv::PString fresh;
        do {
            fresh = Kiv::PString::Printf("%ld", next++);
        } while (!table->FindChild(fresh).IsEmpty());
        TDBContainerTag::SetKUID(table, fresh, dependency);
        listed.Append(dependency);
    }
    TDBContainerTag::SetContainer(config, keys.kuidTable, table);
}

TDBTagRef CdpAssetToConfig(const TDBTagRef& entry) {
    const CdpKeys& keys = GetCdpKeys();
    TDBTagRef config = TDBContainerTag::Clone(entry);
    if (!config) return {};
    for (const Kiv::PString& drop : {keys.files, keys.dsid, keys.compression, keys.folderIcon})
        TDBContainerTag::RemoveTag(config, drop);
    Kiv::PString kind = TDBContainerTag::GetString(config, keys.kind);
    std::string lower(kind.view());
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (lower != kind.view()) TDBContainerTag::SetString(config, keys.kind, Kiv::PString(lower));
    TDBContainerTag::RemoveTag(config, Kiv::PString(".cache"));
    KUIDBlockList dependencies;
    Kiv::PString error = CdpCollectDependencies(CdpAssetKUID(entry), config, dependencies);
    if (!error.IsEmpty())
        Kiv::Log::Write(Kiv::String::Printf("CdpAssetToConfig> %s", error.c_str()).view());
    CdpMergeKuidTable(config, dependencies);
    return config;
}

void SetInstallOpenHookForTests(std::function<void(const KUID&)> hook) {
    OpenHook() = std::move(hook);
}

void SetInstallHeldHookForTests(std::function<void(const KUID&)> hook) {
    HeldHook() = std::move(hook);
}

void SetInstallFillHookForTests(std::function<void(const KUID&, const std::string&)> hook) {
    FilledHook() = std::move(hook);
}

KUID InstallArchiveAsset(const TDBTagRef& entry, ResultsLog& log, uint32_t flags, bool* committed,
                         CdpInstallPrompt* prompt, const WEXAssetInfo* asked,
                         std::vector<KUID>* favorites, bool* diskFull) {
    if (diskFull != nullptr) *diskFull = false;
    flags &= ~static_cast<uint32_t>(kCdpInstallDsidMatched);
    if (CdpCheckDsid(entry)) flags |= kCdpInstallDsidMatched;

    const KUID asset = CdpAssetKUID(entry);
    WEXAssetInfo info;
    if (asked != nullptr)
        info = *asked;
    else
        WEXClient::GetAssetInfo(asset, info, kWEXInfoEverything);
    const bool known = info.IsKnown();
    const bool installed = known && info.Has(kWEXStatusInstalled);

    TDBTagRef config = CdpAssetToConfig(entry);
    if (!config) {
        AddReason(log, asset, "Its configuration could not be read from the archive.");
        AddAssetMessage(log, kResultsError, "$wex_write_error", asset);
        return KUID::kNull;
    }
    const Kiv::String name = AssetDisplayName(config);

    if (installed) {
        if (prompt != nullptr) {
            CdpPromptKeys keys = CdpPromptKeysForStatus(info.GetStatus());
            uint32_t answer = prompt->Ask(GetInterfaceString(keys.prompt),
                                          GetInterfaceString(keys.log), asset, log);
            if (answer != 2 && answer != 3) return KUID::kNull;
        }
        // An installed asset is overwritten in its editing copy, never committed here.
        flags &= ~static_cast<uint32_t>(kCdpInstallCommit);
    }

    if (OpenHook()) OpenHook()(asset);
    // Whether the user had it open for edit is the daemon's to decide, in the step that opens it:
    // an edit begun since the question above is kept all the same, never cleared unkept.
    // Either way the install holds the asset's copy until it commits it, reverts it or lets go.
    WEXInstallOpening opening;
    WEXAssetHandle handle = known ? WEXClient::OpenAssetForInstall(asset, opening)
                                  : WEXClient::CreateAssetForInstall(asset, name.view(), opening);
    if (!opening.notKept.IsEmpty()) {
        // Never cleared unless kept: the edit stays, open, and the archive is not installed.
        AddMessage(log, kResultsError, HalvexPropertyRef::MakeAssetID(Kiv::PString(), asset),
                   Kiv::String("It is open for edit, and its editing copy in " +
                               opening.folder.str() + " could not be kept in the backups (" +
                               opening.notKept.str() + "), so it was left as it was."));
        return KUID::kNull;
    }
    // Said whatever becomes of the install: the user's edit is no longer where it was.
    if (!opening.keptIn.IsEmpty())
        AddReason(log, asset,
                  "It was open for edit: the editing copy's old contents were kept in " +
                      opening.keptIn.str() + ".");
    if (!handle.IsValid()) {
        // The daemon's reason names the folder it could not make and the system's reason.
        const std::string failed = known ? "The asset database did not open the asset for edit"
                                         : "The asset database did not create the asset";
        AddReason(
            log, asset,
            opening.notMade.IsEmpty() ? failed + "." : failed + ": " + opening.notMade.str() + ".");
        AddAssetMessage(log, kResultsError, "$wex_write_error", asset);
        if (diskFull != nullptr) *diskFull = opening.diskFull;
        return KUID::kNull;
    }
    // The folder came with the reply that opened or created the asset: asking for it again
    // would be one more round trip an asset for the same answer.
    Kiv::String folder = handle.GetFolder();
    if (folder.IsEmpty() && (!WEXClient::GetHandlePath(handle, folder) || folder.IsEmpty())) {
        AddReason(log, asset, "The asset database gave no folder for the asset.");
        AddAssetMessage(log, kResultsError, "$wex_write_error", asset);
        return KUID::kNull;
    }
    if (HeldHook()) HeldHook()(asset);
    const bool commit = (flags & kCdpInstallCommit) != 0;
    AssetFiles files;
    files.folder = folder;
    PlaceAssetFiles(asset, entry, config, commit, files);
    AddExtractNotes(log, asset, files.notes);
    switch (files.outcome) {
        case Placed::kDone:
            break;
        case Placed::kExtractFailed: {
            Kiv::Log::Write(Kiv::String::Printf("InstallArchiveAsset> %s: %s",
                                                asset.ToString().c_str(), files.error.c_str())
                                .view());
            // An error no entry stands for (the asset's folder itself) is given as it is.
            const bool named = std::any_of(files.notes.begin(), files.notes.end(),
                                           [](const CdpExtractNote& n) { return n.failed; });
            if (!named) AddReason(log, asset, files.error.str() + " (" + folder.str() + ")");
            AddAssetMessage(log, kResultsError, "$wex_failed_install", asset);
            WEXClient::RevertAsset(handle, &log);
            return KUID::kNull;
        }
        case Placed::kConfigFailed:
            // Never "installed" without its config: a failed write undoes the edit.
            AddReason(log, asset, files.whyNot);
            AddAssetMessage(log, kResultsError, "$wex_write_error", asset);
            WEXClient::RevertAsset(handle, &log);
            return KUID::kNull;
    }
    if (commit) {
        uint32_t commitFlags = (flags & kCdpInstallDsidMatched) ? kCommitDsidMatched : 0;
        if (flags & kCdpInstallCommitFlag8) commitFlags |= kCommitFlag8;
        if (!WEXClient::CommitAsset(handle, commitFlags, committed, &log)) {
            // The daemon said why. Nothing is left half-made: the copy goes, and with it an asset
            // that was only ever that copy.
            WEXClient::RevertAsset(handle, &log);
            return KUID::kNull;
        }
    }
    handle.Release();
    if (favorites != nullptr)
        favorites->push_back(asset);
    else
        WEXClient::SetAssetFavorite(asset, true);
    AddAssetMessage(log, kResultsSuccess, "$wex_installed", asset);
    return asset;
}

uint32_t InstallPromptAnswerer::Ask(const Kiv::String& prompt, const Kiv::String& logText,
                                    const KUID& asset, ResultsLog& log) {
    Kiv::String name = WEXGetAssetName(asset);
    if (name.IsEmpty()) name = Kiv::String(asset.ToString().view());
    uint32_t answer = Question(asset, name, prompt);
    const char* key = answer <= 1   ? "$wex_prompt_skipped"
                      : answer <= 3 ? "$wex_prompt_overwritten"
                                    : nullptr;
    if (key != nullptr) {
        TDBTagRef values;
        TDBContainerTag::SetString(values, Kiv::PString("asset_name"), Kiv::PString(name.view()));
        TDBContainerTag::SetString(values, Kiv::PString("action"), Kiv::PString(logText.view()));
        AddMessage(log, kResultsWarning, HalvexPropertyRef::MakeAssetID(Kiv::PString(), asset),
                   Kiv::String(key), values);
    }
    if (answer == 4) answerForAll_ = true;
    answers_[asset] = answer;
    return answer;
}
