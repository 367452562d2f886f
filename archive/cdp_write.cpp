// Building and writing archives.
#include "archive/cdp_write.h"

#include <unordered_set>

#include "archive/cdp_build.h"
#include "archive/cdp_keys.h"
#include "configdata/config_file.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/statics.h"
#include "platform/kiv/base/log.h"

// Creates asset entries, adds them to an archive's "assets" container, recomputes the root's
// contents, kuid and obsolete tables, and writes the root to disk. CdpAddAsset rebuilds every
// table through CdpBuild on each addition and takes the entry back out when that build fails.
// CdpArchiveBuilder instead keeps its KUID lists beside its archive and stores them only when
// Archive() is called, with stored_ telling whether they are current. Both paths end in
// StoreTables, so their tables share the same order and filtering. CdpWrite picks the output form
// from the path's extension and passes on the writer's reason when a write fails.
TDBTagRef CdpNewAssetEntry() {
    const CdpKeys& keys = GetCdpKeys();
    TDBTagRef entry = MakeCounted<TDBContainerTag>();
    TDBContainerTag::SetString(entry, keys.compression, keys.lzss);
    return entry;
}

Kiv::PString CdpAddAsset(CdpArchive& archive, const TDBTagRef& asset) {
    const CdpKeys& keys = GetCdpKeys();
    const KUID kuid = CdpAssetKUID(asset);
    if (kuid.IsNull()) return Kiv::PString(kCdpNoValidKuidMessage);
    if (CdpFindAsset(archive, kuid) >= 0)
        return CdpFormatError(kCdpAlreadyPresentFormat, kuid.ToString().c_str());

    archive.root.EnsureContainer();
    TDBTagRef assets = TDBContainerTag::GetContainer(archive.root, keys.assets);
    // Records whether this call created the container, so a failed build removes the whole
    // container instead of leaving an empty "assets" behind.
    const bool fresh = !assets;
    if (fresh) assets = MakeCounted<TDBContainerTag>();
    assets->AddChild(kuid.ToString(), asset);
    if (fresh) TDBContainerTag::SetContainer(archive.root, keys.assets, assets);

    // Rebuilds from every asset held, so the cost of an addition grows with the archive's size.
    Kiv::PString error = CdpBuild(archive);
    if (!error.IsEmpty()) {
        if (fresh) {
            TDBContainerTag::RemoveTag(archive.root, keys.assets);
        } else {
            // The container existed before this call, so only this entry is taken out and earlier
            // assets stay.
            assets->RemoveChild(asset);
        }
    }
    return error;
}

namespace {

// Stores the three tables in the root, each replacing the one before (so each becomes the
// last child), then "kind" and "package-version".
void StoreTables(TDBTagRef& root, const std::vector<KUID>& contents,
                 const CdpKUIDCollection& dependencies, const CdpKUIDCollection& obsoletes,
                 const std::unordered_set<KUID, KUIDHash>& held) {
    const CdpKeys& keys = GetCdpKeys();
    KUIDBlockList list;
    for (const KUID& k : contents)
        list.Append(k);
    root.EnsureContainer();
    TDBTagRef table = TDBContainerTag::FromKUIDList(list);
    TDBContainerTag::SetContainer(root, keys.contentsTable, table);
    // What the assets need that the archive does not hold.
    list.FreeAll();
    // Only an exact KUID match in held drops a dependency, so a dependency on <kuid:1:2> stays
    // listed when the archive holds <kuid2:1:2:3>.
    for (const KUID& k : dependencies.KUIDs())
        if (held.count(k) == 0) list.Append(k);
    table = TDBContainerTag::FromKUIDList(list);
    TDBContainerTag::SetContainer(root, keys.kuidTable, table);
    // Clears the list before reuse so each table holds only its own KUIDs.
    list.FreeAll();
    for (const KUID& k : obsoletes.KUIDs())
        list.Append(k);
    table = TDBContainerTag::FromKUIDList(list);
    TDBContainerTag::SetContainer(root, keys.obsoleteTable, table);
    TDBContainerTag::SetString(root, keys.kind, keys.archive);
    TDBContainerTag::SetInt(root, keys.packageVersion, 1);
}

}  // namespace

Kiv::PString CdpBuild(CdpArchive& archive) {
    std::vector<KUID> contents;
    std::unordered_set<KUID, KUIDHash> held;
    CdpKUIDCollection dependencies;
    CdpKUIDCollection obsoletes;
    const uint32_t count = CdpAssetCount(archive);
    for (uint32_t i = 0; i < count; ++i) {
        TDBTagRef asset = CdpGetAsset(archive, i);
        const KUID kuid = CdpAssetKUID(asset);
        // Null KUIDs are left out of contents, and insert(...).second keeps a repeated KUID to its
        // first place; dependencies are still collected for every asset.
        if (!kuid.IsNull() && held.insert(kuid).second) contents.push_back(kuid);
        Kiv::PString error = CdpCollectDependencies(kuid, asset, dependencies);
        // Obsoletes are collected only after dependencies succeed, and the first error returns
        // before StoreTables, so the root keeps its old tables.
        if (error.IsEmpty()) error = CdpCollectObsoletes(asset, obsoletes);
        if (!error.IsEmpty()) return error;
    }
    StoreTables(archive.root, contents, dependencies, obsoletes, held);
    return EmptyPString();
}

Kiv::PString CdpArchiveBuilder::Add(const TDBTagRef& asset) {
    const CdpKeys& keys = GetCdpKeys();
    const KUID kuid = CdpAssetKUID(asset);
    if (kuid.IsNull()) return Kiv::PString(kCdpNoValidKuidMessage);
    // held_ gives the same refusal as CdpFindAsset without searching the assets.
    if (held_.count(kuid) != 0)
        return CdpFormatError(kCdpAlreadyPresentFormat, kuid.ToString().c_str());
    archive_.root.EnsureContainer();
    // The collections of the asset alone, on top of those of the assets before it: what
    // CdpBuild gathers for it when it goes through them all.
    const uint32_t dependencyCount = dependencies_.Count();
    Kiv::PString error = CdpCollectDependencies(kuid, asset, dependencies_, maxKUIDs_);
    if (error.IsEmpty()) error = CdpCollectObsoletes(asset, obsoletes_, maxKUIDs_);
    if (!error.IsEmpty()) {
        // Truncating to the count taken before collection drops this asset's dependencies, so a
        // refused asset leaves no dependency behind.
        dependencies_.Truncate(dependencyCount);
        return error;
    }
    if (!assets_) {
        assets_ = MakeCounted<TDBContainerTag>();
        assets_->AddChild(kuid.ToString(), asset);
        TDBContainerTag::SetContainer(archive_.root, keys.assets, assets_);
    } else {
        assets_->AddChild(kuid.ToString(), asset);
    }
    held_.insert(kuid);
    contents_.push_back(kuid);
    // Marks the tables stale so the next Archive() stores them again.
    stored_ = false;
    return EmptyPString();
}

const CdpArchive& CdpArchiveBuilder::Archive() {
    // Many additions followed by one Archive() cost a single StoreTables; with no additions it
    // stores empty tables.
    if (!stored_) StoreTables(archive_.root, contents_, dependencies_, obsoletes_, held_);
    stored_ = true;
    return archive_;
}

Kiv::PString CdpWrite(const CdpArchive& archive, std::string_view path) {
    const std::string file(path);
    // An extension naming no form, such as ".zip", is refused before any file is touched.
    if (GetConfigFileFormat(path) == ConfigFileFormat::kUnknown) {
        Kiv::Log::Write(
            Kiv::String::Printf("CdpWrite> %s: its extension names no archive form", file.c_str())
                .view());
        return Kiv::PString(kCdpArchiveWriteFailedMessage);
    }
    // A failed write names the file and the system's reason: the extension is not what failed.
    std::string why;
    if (WriteConfigFile(archive.root, {}, path, {}, &why)) return EmptyPString();
    // Supplies a reason when the writer gave none, so the message always has both parts.
    if (why.empty()) why = "the archive could not be written";
    return CdpFormatError(kCdpArchiveNotWrittenFormat, file.c_str(), why.c_str());
}
