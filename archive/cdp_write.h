// Building a CDP archive in memory from asset entries and writing it to disk. Each addition
// recomputes the archive's tables: "contents-table" (the assets held, in order),
// "kuid-table" (what they need that the archive does not hold) and "obsolete-table" (what they
// replace), then marks the root as an archive of package version 1.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/cdp_archive.h"
#include "archive/cdp_build.h"

// A new empty asset entry holding "compression" "LZSS". The caller adds the asset's
// configuration tags, its "files" tree (packed with CdpPackFileData) and its "dsid".
TDBTagRef CdpNewAssetEntry();

// Adds the entry under its KUID text. Fails, the archive unchanged, when its "kuid" is null or
// already held (all three fields equal), or when its configuration cannot be collected
// (CdpBuild).
Kiv::PString CdpAddAsset(CdpArchive& archive, const TDBTagRef& asset);

// Recomputes the three tables from the assets, then sets "kind" "archive" and
// "package-version" 1. On an error from dependency or obsolete collection nothing is stored.
Kiv::PString CdpBuild(CdpArchive& archive);

// An archive made by adding many assets, as "createcdp" makes one: the archive, refusals and
// messages of CdpAddAsset for each asset in turn, but an addition costs what its asset holds
// rather than every asset already added. The tables are kept as lists beside the archive and
// stored in it when the archive is asked for, so the archive is only to be had through
// Archive().
class CdpArchiveBuilder {
public:
    // The bound of the dependency and obsolete lists (see CdpCollectDependencies).
    explicit CdpArchiveBuilder(uint32_t maxKUIDs = kCdpMaxListKUIDs) : maxKUIDs_(maxKUIDs) {}

    // CdpAddAsset's refusals and messages; a refused asset leaves the archive as it was.
    Kiv::PString Add(const TDBTagRef& asset);
    // The archive as CdpAddAsset would have left it after the same additions; with none, the
    // empty archive CdpBuild makes (its tables empty), so that an archive of nothing opens.
    const CdpArchive& Archive();
    uint32_t Count() const { return static_cast<uint32_t>(contents_.size()); }

private:
    CdpArchive archive_;
    TDBTagRef assets_;
    std::vector<KUID> contents_;
    std::unordered_set<KUID, KUIDHash> held_;
    CdpKUIDCollection dependencies_;
    CdpKUIDCollection obsoletes_;
    bool stored_ = false;  // the root's tables are those of the assets added
    uint32_t maxKUIDs_;
};

// Writes the root to the path in the form its extension names (".cdp": the binary soup),
// through a twin renamed over the file only when every byte was written; a failure keeps the
// file that was there. An extension that names no form gives kCdpArchiveWriteFailedMessage; a
// failed write names the file and the system's reason (kCdpArchiveNotWrittenFormat).
Kiv::PString CdpWrite(const CdpArchive& archive, std::string_view path);

// The messages of building and writing.
inline constexpr const char* kCdpNoValidKuidMessage =
    "Unable to add content as it doesnt not contain a valid KUID";
inline constexpr const char* kCdpAlreadyPresentFormat =
    "Unable to add content as an item with KUID %s is already present";
// An extension that names no archive form.
inline constexpr const char* kCdpArchiveWriteFailedMessage =
    "Unable to write archive file. Needs to be .cdp file extension";
// A write that failed: the file's path, then the system's reason.
inline constexpr const char* kCdpArchiveNotWrittenFormat = "Unable to write archive file %s: %s";
