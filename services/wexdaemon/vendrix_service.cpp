/*
 * Serves search pages and archive copies from a local folder's listing, under numbered request
 * records. Start checks the folder, the URL mapping and the kind, and for downloads the exact
 * KUID; then it reserves an id under the mutex. Fetch writes the page or copies the archive into
 * the cache folder, and fills the record with the path or the failure text. With no delay the
 * fetch runs on the calling thread outside the lock; with a delay a thread per request waits,
 * fetches and sends an update note to the link. Info reads a record, End drops it with its file,
 * and the destructor wakes and joins the delayed threads.
 */
#include "services/wexdaemon/vendrix_service.h"

#include <cerrno>
#include <deque>
#include <filesystem>
#include <set>

#include "archive/vendrix_service.h"
#include "configdata/config_file.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/tbuffer.h"
#include "platform/kiv/base/file.h"
#include "services/wexdaemon/asset_info_answer.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/data_paths.h"
#include "services/wexdaemon/folder_ops.h"
#include "services/wexdaemon/request_table.h"
#include "services/wexdaemon/vendrix_url.h"

namespace wexd {

namespace {

using Kind = VendrixURLRequest::Kind;

// The request kinds the client sends.
constexpr uint32_t kKindArchive = 0;
// Must fit what the URL maps to: a search needs 2, a download needs 0.
constexpr uint32_t kKindSearchPage = 2;

Kiv::PString Key(const char* name) {
    return Kiv::PString(name);
}

std::string ShownName(const ListedAsset& asset) {
    return asset.facts.name.empty() ? asset.facts.title : asset.facts.name;
}

}  // namespace

std::string VendrixCacheFolder(const std::string& dataRoot) {
    return DataPaths{dataRoot}.ServiceCache();
}

void EmptyVendrixCache(const std::string& dataRoot) {
    std::string folder = VendrixCacheFolder(dataRoot);
    // Never through a link: what it leads to is not the daemon's to clear.
    if (std::string why; !UseDataFolder(dataRoot, folder, why, false)) {
        // A cache folder that does not exist is nothing to empty, so only other failures are
        // logged.
        if (errno != ENOENT)
            DaemonLog("content service: %s; nothing was removed there", why.c_str());
        return;
    }
    // A failing entry is logged and the rest are still removed.
    for (const std::string& name : ListFolder(folder))
        if (!RemoveTree(folder + "/" + name))
            DaemonLog("content service: cannot remove %s/%s", folder.c_str(), name.c_str());
}

TDBTagRef VendrixSearchPage(const VendrixListing& listing, const KUID& asset, uint32_t depth) {
    TDBTagRef page;
    page.EnsureContainer();
    // Newest decides, not Find: any listed version of the asset's user and content id gives a page
    // of entries.
    if (listing.Newest(asset) == nullptr) {
        TDBContainerTag::SetInt(page, Key("none"), 1);
        return page;
    }
    // Breadth first: the queue holds each KUID with its level, and seen keeps a KUID named twice,
    // or in a cycle, to one entry. In the tests, Shed at depth 5 gives Shed, Roof, Gone (missing),
    // Tile; Tile's dependency Shed was already seen.
    std::set<KUID> seen{asset};
    std::deque<std::pair<KUID, uint32_t>> open{{asset, 0}};
    uint32_t n = 0;
    while (!open.empty()) {
        auto [wanted, level] = open.front();
        open.pop_front();
        TDBTagRef entry;
        entry.EnsureContainer();
        TDBContainerTag::SetKUID(entry, Key("requires"), wanted);
        const ListedAsset* latest = listing.Newest(wanted);
        if (latest != nullptr) {
            TDBContainerTag::SetKUID(entry, Key("latest-version"), latest->kuid);
            TDBContainerTag::SetString(entry, Key("latest-version-path"),
                                       Kiv::PString(VendrixDownloadURL(latest->kuid)));
            // The tag is 32-bit, so a larger archive shows as INT32_MAX.
            TDBContainerTag::SetInt(
                entry, Key("latest-version-size"),
                static_cast<int32_t>(std::min<uint64_t>(latest->archiveSize, INT32_MAX)));
            TDBContainerTag::SetString(entry, Key("result"), Kiv::PString("found"));
            TDBContainerTag::SetString(entry, Key("asset-name"), Kiv::PString(ShownName(*latest)));
            // Dependencies come from the newest version, not from the KUID named. Depth 0 lists
            // the asset alone; depth 1 adds its direct dependencies.
            if (level < depth)
                for (const KUID& need : latest->facts.dependencies)
                    if (seen.insert(need).second) open.emplace_back(need, level + 1);
        } else {
            TDBContainerTag::SetString(entry, Key("result"), Kiv::PString("missing"));
        }
        // Keys run 0, 1, 2 without gaps, in queue order.
        TDBContainerTag::SetContainer(page, Kiv::PString(std::to_string(n++)), entry);
    }
    return page;
}

VendrixService::VendrixService(Options options) : options_(std::move(options)) {}

VendrixService::~VendrixService() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A delayed thread still waiting sees stopping_ and returns without fetching. A thread
        // already fetching finishes first, so join waits for it.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : fetches_)
        t.join();
}

std::string VendrixService::Folder() const {
    // The setting is read on each call, so a change takes effect on the next request.
    return FolderOf(options_.folderSetting ? options_.folderSetting() : std::string());
}

std::shared_ptr<const VendrixListing> VendrixService::ListingOf(const std::string& setting) {
    return catalogue_.Look(FolderOf(setting));
}

std::string VendrixService::FolderOf(const std::string& folder) const {
    if (folder.empty()) return {};
    std::filesystem::path p(folder);
    // A relative setting hangs off the data root's parent: with data root /i/UserData, "service"
    // becomes /i/service. lexically_normal folds "." and ".." without touching the disk.
    if (p.is_relative()) p = std::filesystem::path(options_.dataRoot).parent_path() / p;
    return p.lexically_normal().string();
}

std::shared_ptr<const VendrixListing> VendrixService::Listing() {
    // Each call walks the folder again; only new or changed archives are read.
    return catalogue_.Look(Folder());
}

uint64_t VendrixService::Start(std::string_view url, uint32_t kind, std::shared_ptr<NoteSink> link,
                               std::string& refusal) {
    if (Folder().empty()) {
        refusal =
            "the content service: no folder is set (settings group \"vendrix\", key "
            "\"folder\")";
        return kWEXNoVendrixRecord;
    }
    VendrixURLRequest request = MapVendrixURL(url);
    if (request.kind == Kind::kRefused) {
        refusal = "the content service refuses " + std::string(url) + ": " + request.refusal;
        return kWEXNoVendrixRecord;
    }
    bool search = request.kind == Kind::kSearch;
    if (kind != (search ? kKindSearchPage : kKindArchive)) {
        refusal = "the content service: request kind " + std::to_string(kind) + " does not fit " +
                  std::string(url);
        return kWEXNoVendrixRecord;
    }
    // A download needs the exact KUID listed. A search starts even for an unlisted asset and
    // answers with a "none" page.
    if (!search && Listing()->Find(request.asset) == nullptr) {
        refusal = "the content service lists no " + request.asset.ToString().str();
        return kWEXNoVendrixRecord;
    }

    std::unique_lock<std::mutex> hold(mutex_);
    // Ids start at 1 and grow under the mutex, so each request gets its own cache file name.
    uint64_t id = nextId_++;
    // The record exists before the fetch, so Info finds the id at once. In the delayed case it
    // holds only the asset until RunDelayed replaces it.
    Record& record = records_[id];
    record.info.asset = request.asset;
    if (options_.delay.count() > 0) {
        // Tests only: the fetch finishes later and tells the link so.
        std::weak_ptr<NoteSink> to = link;
        // Threads stay in fetches_ until the destructor joins them.
        fetches_.emplace_back([this, id, search, asset = request.asset, depth = request.depth, to] {
            RunDelayed(id, search, asset, depth, to);
        });
        return id;
    }
    // The page write or copy runs without the lock, so other requests are not held up by it.
    hold.unlock();
    Record done;
    done.info.asset = request.asset;
    Fetch(id, search, request.asset, request.depth, done);
    hold.lock();
    records_[id] = std::move(done);
    return id;
}

void VendrixService::Fetch(uint64_t id, bool search, const KUID& asset, uint32_t depth,
                           Record& record) {
    // Finished is set on failure too; the path and the text tell success from failure.
    record.info.finished = true;
    std::string cache = VendrixCacheFolder(options_.dataRoot);
    std::shared_ptr<const VendrixListing> listing = Listing();
    std::string file;
    std::string why;
    // UseDataFolder fills why and file stays empty, so nothing is removed below.
    if (!UseDataFolder(options_.dataRoot, cache, why)) {
        // Nothing is written where the daemon's own folder is not.
    } else if (search) {
        file = cache + "/search-" + std::to_string(id) + ".txt";
        if (!WriteConfigFile(VendrixSearchPage(*listing, asset, depth), {}, file, "txt"))
            why = "unable to write the search page " + file;
    } else if (const ListedAsset* listed = listing->Find(asset)) {
        file = cache + "/archive-" + std::to_string(id) + ".cdp";
        std::string error;
        // A leftover file with this name is cleared before the copy.
        RemoveTree(file);
        if (!CopyFileInto(listed->archive, file, error))
            why = "unable to copy " + listed->archive + ": " + error;
    } else {
        // The listing is read again at fetch time, so after a delay the archive may be gone since
        // Start checked it.
        why = "the content service no longer lists " + asset.ToString().str();
    }
    if (!why.empty()) {
        DaemonLog("content service: %s", why.c_str());
        // A partly written file is removed, so a failed record owns no file.
        if (!file.empty()) RemoveTree(file);
        record.info.path = Kiv::String();
        record.info.text = Kiv::PString(why);
        return;
    }
    record.file = file;
    record.info.path = Kiv::String(file);
    record.info.text = Kiv::PString();
}

void VendrixService::RunDelayed(uint64_t id, bool search, KUID asset, uint32_t depth,
                                std::weak_ptr<NoteSink> link) {
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // With a predicate, wait_for returns true only when stopping_ was set; a timeout falls
        // through to the fetch.
        if (wake_.wait_for(hold, options_.delay, [this] { return stopping_; })) return;
        if (records_.count(id) == 0) return;  // ended before it was fetched
    }
    Record done;
    done.info.asset = asset;
    Fetch(id, search, asset, depth, done);
    // The note holds the record id, then the info record.
    TBuffer note;
    note.WriteU64(id);
    WEXWriteVendrixInfo(note, done.info);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = records_.find(id);
        // The request ended during the fetch, and no record is left to remove this file later, so
        // it goes now.
        if (it == records_.end()) {
            if (!done.file.empty()) RemoveTree(done.file);
            return;
        }
        it->second = std::move(done);
    }
    // No note is sent when the link was released or reports itself gone.
    if (std::shared_ptr<NoteSink> to = link.lock(); to && !to->IsGone())
        to->SendNote(kNoteVendrixUpdate, note.GetData(), note.GetDataLength());
}

bool VendrixService::Info(uint64_t id, WEXVendrixInfo& out) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = records_.find(id);
    if (it == records_.end()) return false;
    // A copy of the info is taken under the lock.
    out = it->second.info;
    return true;
}

void VendrixService::End(uint64_t id) {
    std::string file;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = records_.find(id);
        if (it == records_.end()) return;
        // The path is copied out so the file is removed after the lock is released.
        file = it->second.file;
        records_.erase(it);
    }
    if (!file.empty()) RemoveTree(file);
}

}  // namespace wexd
