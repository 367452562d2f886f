/*
 * Keeps a cache of the assets found in the .cdp archives below one folder, per archive, and builds
 * a shared listing from it. Look walks the folder before taking the lock. Under the lock it drops
 * archives that vanished or whose size or modification time changed, and reads only the new or
 * changed ones. It rebuilds the listing only when something changed. Callers get an immutable
 * VendrixListing keyed by KUID, where Find matches exactly and Newest picks the highest listed
 * version of a user and content id.
 */
#include "services/wexdaemon/vendrix_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "archive/cdp_archive.h"
#include "archive/cdp_install.h"
#include "platform/kiv/base/text.h"
#include "services/wexdaemon/config_facts.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

// Size and modification time in nanoseconds; an archive whose pair is unchanged is not read again.
struct FileFacts {
    uint64_t size = 0;
    int64_t stamp = 0;
};

// Every ".cdp" file below the folder (any letter case), links left alone.
void FindArchives(const std::string& folder, std::map<std::string, FileFacts>& out) {
    // The length test rejects a file named only ".cdp". fstatat resolves the name against the
    // walked entry's folder, and with S_ISREG a link to an archive never counts as one.
    WalkFolder(folder, kWholeTree, [&out](const WalkedEntry& entry) {
        const std::string& name = entry.name;
        struct stat st {};
        if (entry.kind != EntryKind::kFile || name.size() <= 4 ||
            !Kiv::EqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".cdp") ||
            ::fstatat(entry.folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return;
        // Stamp example: 12 s and 5 ns give 12000000005.
        out[entry.Path()] = {static_cast<uint64_t>(st.st_size),
                             int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    });
}

std::vector<ListedAsset> ReadArchive(const std::string& path, uint64_t size) {
    std::vector<ListedAsset> out;
    CdpArchive archive;
    // A damaged archive is logged and yields no assets, but Look still stores it. It is therefore
    // not read again until its size or time changes.
    Kiv::PString error = CdpOpen(archive, path);
    if (!error.IsEmpty()) {
        DaemonLog("content service: %s is skipped: %s", path.c_str(), error.c_str());
        return out;
    }
    for (uint32_t i = 0, n = CdpAssetCount(archive); i < n; ++i) {
        TDBTagRef entry = CdpGetAsset(archive, i);
        KUID kuid = CdpAssetKUID(entry);
        // Entries without a KUID are left out of the listing.
        if (kuid.IsNull()) continue;
        ListedAsset asset;
        asset.kuid = kuid;
        asset.facts = FactsFromConfig(kuid, CdpAssetToConfig(entry));
        asset.archive = path;
        asset.archiveSize = size;
        out.push_back(std::move(asset));
    }
    return out;
}

}  // namespace

AssetRecord ListedRecord(const ListedAsset& asset) {
    AssetRecord record;
    record.kuid = asset.kuid;
    record.config = asset.facts;
    record.cache = kRecordCacheVersion;
    return record;
}

const ListedAsset* VendrixListing::Find(const KUID& kuid) const {
    auto it = assets.find(kuid);
    return it == assets.end() ? nullptr : &it->second;
}

const ListedAsset* VendrixListing::Newest(const KUID& kuid) const {
    // Versions of one user and content id stand side by side in KUID order.
    auto it = assets.upper_bound(KUID(kuid.userId, kuid.contentId, KUID::kMaxVersion));
    // Every key is above the top version of this id, so no version of it can be listed.
    if (it == assets.begin()) return nullptr;
    --it;
    // The key stepped back to belongs to another asset, so no version of this one is listed.
    // Example: with 424242:1 and 424242:1:2 listed, asking for 424242:1 steps back to 424242:1:2.
    if (it->first.userId != kuid.userId || it->first.contentId != kuid.contentId) return nullptr;
    return &it->second;
}

std::shared_ptr<const VendrixListing> VendrixCatalogue::Look(const std::string& folder) {
    std::map<std::string, FileFacts> found;
    if (!folder.empty()) FindArchives(folder, found);

    std::lock_guard<std::mutex> hold(mutex_);
    // A count change alone marks a change; equal counts with different paths are caught by the
    // loops below.
    bool changed = folder != folder_ || found.size() != archives_.size();
    if (folder != folder_) archives_.clear();
    folder_ = folder;
    for (auto it = archives_.begin(); it != archives_.end();) {
        auto now = found.find(it->first);
        if (now == found.end() || now->second.size != it->second.size ||
            now->second.stamp != it->second.stamp) {
            // A changed archive is erased here and re-read by the next loop, since its path is
            // then missing from archives_.
            it = archives_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const auto& [path, facts] : found) {
        if (archives_.count(path) != 0) continue;
        archives_[path] = {facts.size, facts.stamp, ReadArchive(path, facts.size)};
        changed = true;
    }
    if (changed) {
        auto listing = std::make_shared<VendrixListing>();
        // An asset in two archives is listed from the first by path.
        for (const auto& [path, seen] : archives_)
            for (const ListedAsset& asset : seen.assets)
                listing->assets.emplace(asset.kuid, asset);
        // Unchanged calls return the same pointer; holders of an older listing keep it alive after
        // it is replaced.
        listing_ = std::move(listing);
    }
    return listing_;
}

}  // namespace wexd
