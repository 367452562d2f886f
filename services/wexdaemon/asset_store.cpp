#include "services/wexdaemon/asset_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <set>
#include <span>

#include "configdata/config_file.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/held_folder.h"
#include "platform/kiv/base/file.h"
#include "platform/system/folder_entries.h"
#include "platform/system/folder_tree.h"
#include "services/wexdaemon/arrival_clock.h"
#include "services/wexdaemon/config_facts.h"
#include "services/wexdaemon/config_source.h"
#include "services/wexdaemon/crash_point.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/record_queries.h"

namespace wexd {

namespace {

constexpr const char* kTempPrefix = ".wextmp-";
constexpr const char* kTextConfigName = "config.txt";
// The mark beside an editing copy that an archive install holds (see MarkForInstall):
// ".wexinstall-<device>-<inode>-<seconds>.<nanoseconds>-<asset folder name>", the time the copy
// was made left out where the file system keeps none.
constexpr std::string_view kInstallMarkPrefix = ".wexinstall-";
// Handle values the client reads as "nothing opened".
constexpr uint64_t kNoHandle = ~uint64_t{0};
// An install reads its config from the bytes its copy kept up to this size; a larger one (no
// asset's config is) is read from the copy, so that copying never holds more than this of it.
constexpr size_t kMaxKeptConfigBytes = size_t{1} << 20;

std::string Text(const KUID& kuid) {
    return kuid.ToString().str();
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The config of a new asset, "config.txt" (the form its author edits): its "kuid" and, when
// one was given, its "username", written beneath the new folder `name` of the held editing
// folder (`folder` its path) and read back into `read` as any folder's is read (the folder is the
// daemon's alone until it is put in place, so what was written is what it holds). It goes to the
// page cache with no flush of its own: it holds nothing of anybody's work yet (its asset is about
// to be filled, as an archive install does), and should a power cut leave it short, start-up
// adopts an editing copy whose config cannot be read, which a revert removes. False, with the
// reason (errno set), when it cannot be written; `readBack` tells whether it was read back.
bool WriteNewConfig(const HeldDataFolder& editing, const std::string& name,
                    const std::string& folder, const KUID& kuid, const std::string& userName,
                    AssetConfig& read, bool& readBack, std::string& whyNot) {
    readBack = false;
    TDBTagRef root;
    TDBContainerTag::SetKUID(root, Kiv::PString("kuid"), kuid);
    if (!userName.empty())
        TDBContainerTag::SetString(root, Kiv::PString("username"), Kiv::PString(userName));
    std::string bytes;
    errno = 0;
    if (!RenderAssetConfig(root, ConfigFileFormat::kText, bytes, &whyNot)) return false;
    HeldFolder copy;
    if (!copy.OpenIn(editing.Fd(), name, folder, "the editing copies are kept", whyNot))
        return false;
    DeferredFileSync unflushed;  // never finished: the system writes it back in its own time
    if (!copy.WriteFile(kTextConfigName, bytes, &whyNot)) return false;
    const std::string file = folder + "/" + kTextConfigName;
    const int64_t stamp = AssetConfigStamp("/proc/self/fd/" + std::to_string(copy.Fd()));
    std::string error;
    readBack = stamp != 0 && ReadAssetConfigBytes(bytes, file, stamp, read, error);
    return true;
}

// What a mark says of the folder it marks (see MarkForInstall): its identity and, where the file
// system keeps it, when it was made. A folder made later at the same device and inode (one the
// install's copy freed) is made at another time, so a mark that says when is never taken for it.
struct MarkedFolder {
    EntryId id;
    bool bornKnown = false;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;

    // Whether `now` may be the very folder marked: a mark of the previous version, or a file
    // system that keeps no time of making, says too little to tell them apart.
    bool MayBe(const MarkedFolder& now) const {
        return id == now.id &&
               (!bornKnown || !now.bornKnown ||
                (bornSeconds == now.bornSeconds && bornNanoseconds == now.bornNanoseconds));
    }
};

// The identity and time of making of the folder `name` of the open folder `folder`, looked at
// once, never through a link; false when it is not there.
bool LookAtMarked(int folder, const std::string& name, MarkedFolder& out) {
    struct statx st {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0)
        return false;
    out.id.device = ::makedev(st.stx_dev_major, st.stx_dev_minor);
    out.id.inode = st.stx_ino;
    out.bornKnown = (st.stx_mask & STATX_BTIME) != 0;
    out.bornSeconds = out.bornKnown ? st.stx_btime.tv_sec : 0;
    out.bornNanoseconds = out.bornKnown ? st.stx_btime.tv_nsec : 0;
    return true;
}

// The name of the mark of an install's editing copy: the copy's identity and time of making,
// which its rename into place keeps, and its asset's folder name.
std::string InstallMarkName(const MarkedFolder& folder, const KUID& kuid) {
    std::string name = std::string(kInstallMarkPrefix) + std::to_string(folder.id.device) + "-" +
                       std::to_string(folder.id.inode) + "-";
    if (folder.bornKnown)
        name +=
            std::to_string(folder.bornSeconds) + "." + std::to_string(folder.bornNanoseconds) + "-";
    return name + AssetFolderName(kuid);
}

// What a mark's name gives; false for any other name. A mark of the previous version names no
// time of making: its folder name follows the inode at once (every asset folder name begins
// with a letter).
bool ReadInstallMarkName(std::string_view name, MarkedFolder& marked, std::string& folder) {
    if (!name.starts_with(kInstallMarkPrefix)) return false;
    name.remove_prefix(kInstallMarkPrefix.size());
    // Reads a number and the separator after it.
    auto field = [&name](auto& value, char separator) {
        const char* end = name.data() + name.size();
        auto [at, error] = std::from_chars(name.data(), end, value);
        if (error != std::errc() || at == end || *at != separator) return false;
        name.remove_prefix(static_cast<size_t>(at - name.data()) + 1);
        return true;
    };
    marked = {};
    if (!field(marked.id.device, '-') || !field(marked.id.inode, '-')) return false;
    if (!name.empty() &&
        (std::isdigit(static_cast<unsigned char>(name.front())) != 0 || name.front() == '-')) {
        if (!field(marked.bornSeconds, '.') || !field(marked.bornNanoseconds, '-')) return false;
        marked.bornKnown = true;
    }
    folder = name;
    return KUIDFromFolderName(folder).has_value();
}

bool IsInstallMarkName(std::string_view name) {
    MarkedFolder marked;
    std::string folder;
    return ReadInstallMarkName(name, marked, folder);
}

StoreResult Fail(StoreStatus status, std::string message, int systemError = 0) {
    return StoreResult{status, std::move(message), systemError};
}

// Why a change that would walk, copy, move or remove the folder is refused, empty when it is
// not: a mount point in it (or the folder itself mounted there) is another file system, which
// no change of the store enters, so a folder holding one is left whole, on either side, before
// anything in it changes. A folder that is not there holds none.
std::string MountPointIn(const std::string& folder) {
    std::string why;
    return IsFolder(folder) && Sys::HoldsMountPoint(folder, why) ? why : std::string();
}

// The handle `steps` after `handle`, never the value that reads as "nothing opened", nor 0
// (which a handle of 0 steps is turned into the first).
uint64_t HandleAfter(uint64_t handle, uint64_t steps) {
    if (handle == kNoHandle || handle == 0) handle = 1;
    for (; steps > 0; --steps)
        if (++handle == kNoHandle || handle == 0) handle = 1;
    return handle;
}

}  // namespace

bool IsDiskFull(int systemError) {
    return systemError == ENOSPC || systemError == EDQUOT;
}

AssetStore::AssetStore(DataPaths paths) : paths_(std::move(paths)), staging_(paths_) {}

AssetStore::~AssetStore() {
    Close();
}

bool AssetStore::Open(std::string& error) {
    Lock lock(mutex_);
    report_ = ReconcileReport();
    bool counted = false;
    if (!MakeDataFolders(paths_, error) || !staging_.Prepare(error) || !LoadIndex(counted, error))
        return false;
    // Every handle below the index's mark may have been handed out by an earlier run.
    handleCursor_ = HandleAfter(index_.counters.nextHandle, 0);
    handlesLeft_ = 0;
    open_ = true;
    reconciling_ = true;
    // Before any request is served: a twin there of any age is taken, and once requests run, a
    // settings group written at once would have its twin taken from under it.
    report_.removed += RemoveStaleTemporaries(true);
    // A change cut off in an earlier run is carried through against the whole index.
    std::vector<std::string> bad;
    if (counted && !staging_.PendingIntents(bad).empty()) {
        std::string why;
        size_t skipped = 0;
        IndexCounters counters = index_.counters;
        if (!db_.Load(index_, why, &skipped)) {
            error = "cannot read the index " + paths_.Database() + ": " + why;
            return false;
        }
        index_.counters = counters;
        if (skipped != 0) {
            DaemonLog("index: %zu unusable entries skipped", skipped);
            rewriteAll_ = pending_ = true;
        }
        counted = false;
    }
    RecoverChanges();
    TakeOutUnfinishedInstalls();
    if (counted) {
        // The records are read, and every folder looked at, on the store's own thread.
        ListAssetFoldersLocked();
        reconciled_ = false;
        recordsRead_ = false;
        stopReconciling_ = false;
        reconciler_ = std::thread([this] { ReconcileInBackground(); });
        return true;
    }
    report_.removed += RemoveStaleTemporaries(false);
    Reconcile();
    FinishReconcilingLocked();
    return true;
}

void AssetStore::FinishReconcilingLocked() {
    reconciling_ = false;
    reconciled_ = true;
    checked_.clear();
    localFolders_.clear();
    editingFolders_.clear();
    if (pending_ || batchedSince_) WriteIndexLocked();
    DaemonLog(
        "store ready: %zu assets (%zu adopted, %zu dropped, %zu recovered, %zu "
        "cleaned, %zu refreshed)",
        index_.records.size(), report_.adopted, report_.dropped, report_.recovered, report_.removed,
        report_.refreshed);
    reconciledWake_.notify_all();
}

namespace {

std::mutex gGateLock;
std::function<void()> gReconcileGate;
std::function<std::string(const KUID&)> gRecordReadFailure;

// A record the index could not give is read again this many times, this far apart, before
// reconciling gives up on it: a lock another program holds on the file is let go, a passing
// fault of the disk ends.
constexpr int kRecordReadTries = 5;
constexpr std::chrono::milliseconds kRecordReadPause{200};

}  // namespace

void AssetStore::SetReconcileGateForTests(std::function<void()> gate) {
    std::lock_guard<std::mutex> hold(gGateLock);
    gReconcileGate = std::move(gate);
}

void AssetStore::SetRecordReadFailureForTests(std::function<std::string(const KUID&)> fail) {
    std::lock_guard<std::mutex> hold(gGateLock);
    gRecordReadFailure = std::move(fail);
}

void AssetStore::SetUnreadableIndexHook(std::function<void(const std::string& why)> hook) {
    Lock lock(mutex_);
    unreadableHook_ = std::move(hook);
}

bool AssetStore::Unreadable() {
    Lock lock(mutex_);
    return unreadable_;
}

void AssetStore::ReconcileInBackground() {
    {
        std::function<void()> gate;
        {
            std::lock_guard<std::mutex> hold(gGateLock);
            gate = gReconcileGate;
        }
        if (gate) gate();
    }
    // The records, read through a connection of this thread's own, a batch at a time: what a
    // question has read and reconciled meanwhile is newer than the file and is kept.
    constexpr size_t kBatch = 512;
    std::vector<AssetRecord> batch;
    auto take = [&] {
        Lock lock(mutex_);
        for (AssetRecord& record : batch)
            if (checked_.count(record.kuid) == 0) {
                KUID kuid = record.kuid;
                index_.records.emplace(kuid, std::move(record));
            }
        batch.clear();
        return !stopReconciling_;
    };
    IndexDatabase reader;
    std::string why;
    size_t skipped = 0;
    bool read =
        reader.OpenToRead(indexFile_, why) && reader.Scan(
                                                  [&](AssetRecord& record) {
                                                      batch.push_back(std::move(record));
                                                      return batch.size() < kBatch || take();
                                                  },
                                                  why, &skipped);
    const bool damaged = !read && reader.FoundDamaged();
    reader.Close();
    if (!take()) return;
    {
        Lock lock(mutex_);
        if (!read && !damaged) {
            // The file may be sound: it is left as it is, and each asset's record is read from
            // it through the store's own connection as the asset is checked.
            DaemonLog("cannot read the records of the index %s: %s", paths_.Database().c_str(),
                      why.c_str());
        } else if (!read) {
            // Found unreadable after all: set aside and rebuilt from the folders, as at the start.
            if (MoveIndexAside(why) || !db_.IsOpen()) {
                std::string error;
                if (!db_.Open(indexFile_, error))
                    DaemonLog("cannot open a new index %s: %s", paths_.Database().c_str(),
                              error.c_str());
            }
            for (auto it = index_.records.begin(); it != index_.records.end();)
                it = checked_.count(it->first) ? std::next(it) : index_.records.erase(it);
            rewriteAll_ = pending_ = true;
        } else if (skipped != 0) {
            DaemonLog("index: %zu unusable entries skipped", skipped);
            rewriteAll_ = pending_ = true;
        }
        recordsRead_ = read || damaged;
    }
    const size_t removed = RemoveStaleTemporaries(false);

    std::vector<KUID> all;
    {
        Lock lock(mutex_);
        report_.removed += removed;
        std::set<KUID> keys(localFolders_);
        keys.insert(editingFolders_.begin(), editingFolders_.end());
        for (const auto& entry : index_.records)
            keys.insert(entry.first);
        all.assign(keys.begin(), keys.end());
    }
    constexpr size_t kStep = 256;
    std::vector<KUID> unread;
    for (size_t at = 0; at < all.size(); at += kStep) {
        Lock lock(mutex_);
        if (stopReconciling_) return;
        for (size_t i = at; i < all.size() && i < at + kStep; ++i)
            if (!CheckLocked(all[i], &why)) unread.push_back(all[i]);
    }
    // A record the index could not give is read again, and never taken from the asset's folder
    // in its place: the store is reconciled only once every record is read.
    for (int tries = 0; !unread.empty(); ++tries) {
        if (tries == kRecordReadTries) {
            std::function<void(const std::string&)> hook;
            {
                Lock lock(mutex_);
                unreadable_ = true;
                hook = unreadableHook_;
            }
            DaemonLog("the store cannot be reconciled: %s", why.c_str());
            if (hook) hook(why);
            return;
        }
        std::this_thread::sleep_for(kRecordReadPause);
        Lock lock(mutex_);
        if (stopReconciling_) return;
        std::vector<KUID> still;
        for (const KUID& kuid : unread)
            if (!CheckLocked(kuid, &why)) still.push_back(kuid);
        unread.swap(still);
    }

    Lock lock(mutex_);
    FinishReconcilingLocked();
}

AssetStore::Lock AssetStore::Ready() {
    Lock lock(mutex_);
    AwaitReconciledLocked(lock);
    return lock;
}

void AssetStore::WaitUntilReconciled() {
    Ready();
}

bool AssetStore::Reconciled() {
    Lock lock(mutex_);
    return reconciled_;
}

const ReconcileReport& AssetStore::Report() {
    Ready();
    return report_;
}

void AssetStore::Close() {
    Lock lock(mutex_);
    if (reconciler_.joinable()) {
        stopReconciling_ = true;
        lock.unlock();
        reconciler_.join();
        lock.lock();
        // What was cut short is done by the next start; what it did is written below. A store
        // that could not read its records answers nothing more.
        if (!unreadable_) {
            reconciled_ = true;
            reconciledWake_.notify_all();
        }
    }
    if (!open_) return;
    if (pending_ || batchedSince_) WriteIndexLocked();
    db_.Close();
    open_ = false;
}

bool AssetStore::MoveIndexAside(const std::string& why) {
    const std::string& path = indexFile_;
    db_.Close();
    std::string stamp = std::to_string(std::time(nullptr));
    std::string suffix = ".corrupt-" + stamp;
    for (int n = 2; Kiv::File::IsPresent(path + suffix); ++n)
        suffix = ".corrupt-" + stamp + "-" + std::to_string(n);
    const std::string aside = path + suffix;
    bool moved = Kiv::File::Rename(path, aside);
    // The journal belongs to the file it was written for: it goes along, never to be read
    // into the new index; the shared-memory file only indexes it.
    if (moved) {
        if (Kiv::File::IsPresent(path + "-wal")) Kiv::File::Rename(path + "-wal", aside + "-wal");
        ::unlink((path + "-shm").c_str());
    }
    DaemonLog(
        "index %s is corrupt (%s); %s, rebuilding from the folders", paths_.Database().c_str(),
        why.c_str(),
        moved ? ("moved to " + paths_.Database() + suffix).c_str() : "it could not be moved aside");
    report_.indexRebuilt = true;
    return moved;
}

bool AssetStore::LoadIndex(bool& counted, std::string& error) {
    std::string why;
    size_t skipped = 0;
    index_ = IndexContents();
    counted = false;

    // Only a file that holds no index, or a damaged one, is moved aside: one that cannot be
    // opened or read may be sound, and what only it holds (keywords, favourites, the counters)
    // would be lost to a rebuild. The start ends instead, and the file is left as it is.
    auto cannotOpen = [&](const std::string& reason) {
        db_.Close();
        index_ = IndexContents();
        error = "cannot open the index " + paths_.Database() + ": " + reason;
        return false;
    };
    if (!ResolveIndexPath(paths_.Database(), indexFile_, why)) return cannotOpen(why);
    const std::string& path = indexFile_;
    const std::string twin = path + paths_.DatabaseTwin().substr(paths_.Database().size());
    // A twin left by a conversion that was cut off is only ever a copy.
    for (const char* suffix : {"", "-wal", "-shm"})
        ::unlink((twin + suffix).c_str());

    switch (ClassifyIndexFile(path, &why)) {
        case IndexFileKind::kMissing:
        case IndexFileKind::kEmpty:
            report_.indexMissing = true;
            break;
        case IndexFileKind::kUnopenable:
            return cannotOpen(why);
        case IndexFileKind::kSoup:
            if (LoadSoupIndexFile(path, index_, why, &skipped) != IndexLoad::kLoaded) {
                index_ = IndexContents();
                if (!MoveIndexAside(why)) break;
            } else if (CreateIndexDatabase(twin, index_, why) && Kiv::File::Rename(twin, path)) {
                DaemonLog("index %s converted from its older form (%zu assets)",
                          paths_.Database().c_str(), index_.records.size());
            } else {
                error = "cannot convert the index " + paths_.Database() + ": " + why;
                return false;
            }
            break;
        case IndexFileKind::kOther:
            MoveIndexAside("neither an SQLite database nor a soup");
            break;
        case IndexFileKind::kDatabase: {
            bool damaged = false;
            if (db_.Open(path, why, &damaged) && db_.LoadCounters(index_.counters, why)) {
                counted = true;
                break;
            }
            if (!damaged && !db_.FoundDamaged()) return cannotOpen(why);
            index_ = IndexContents();
            MoveIndexAside(why);
            break;
        }
    }
    if (!db_.IsOpen() && !db_.Open(path, why)) return cannotOpen(why);
    if (skipped != 0) {
        DaemonLog("index: %zu unusable entries skipped", skipped);
        rewriteAll_ = true;
    }
    if (report_.indexMissing || report_.indexRebuilt) rewriteAll_ = true;
    if (rewriteAll_) pending_ = true;
    return true;
}

void AssetStore::RecoverChanges() {
    // Carried through, and what is left removed, through the folders as they are looked at now:
    // whatever was put in one's place (a link, a mount) is neither entered nor emptied.
    HeldDataFolder staging;
    std::string why;
    if (!staging.Open(paths_.root, staging_.Folder(), why)) {
        DaemonLog("%s; no interrupted change was carried through", why.c_str());
    } else {
        std::vector<std::string> bad;
        std::vector<ChangeIntent> completed;
        for (const ChangeIntent& intent : staging_.PendingIntents(staging, bad)) {
            std::string error;
            ChangeFolders folders;
            if (staging_.Hold(intent, folders, error) && staging_.Apply(intent, error, folders)) {
                DaemonLog("completed the interrupted %s of %s", intent.op.c_str(),
                          intent.target.c_str());
                if (std::optional<KUID> kuid = KUIDFromFolderName(intent.target))
                    LearnChangeLocked(intent, *kuid);
                completed.push_back(intent);
                ++report_.recovered;
            } else {
                DaemonLog("the interrupted %s of %s could not be completed: %s", intent.op.c_str(),
                          intent.target.c_str(), error.c_str());
                if (!IsFolder(staging.Entry(intent.id)) &&
                    !IsFolder(staging.Entry(intent.id + ".old")))
                    staging_.RemoveIntent(intent, staging);
            }
        }
        // A record goes only once the index holds what it taught; otherwise the next start
        // learns it again (completing a change that is in place only moves what it replaced).
        if (!completed.empty() && WriteIndexLocked()) {
            for (const ChangeIntent& intent : completed)
                staging_.RemoveIntent(intent, staging);
        }
        for (const std::string& name : bad)
            DaemonLog("unreadable change record %s/%s left alone", staging_.Folder().c_str(),
                      name.c_str());
        for (const std::string& name : staging_.RemoveStrays(staging)) {
            DaemonLog("removed the unfinished staged folder %s", name.c_str());
            ++report_.removed;
        }
    }
    HeldDataFolder editing;
    if (!editing.Open(paths_.root, paths_.Editing(), why)) {
        DaemonLog("%s; no temporary folder was looked for there", why.c_str());
        return;
    }
    for (const std::string& name : ListFolder(editing.Entry(""))) {
        if (!name.starts_with(kTempPrefix)) continue;
        if (!RemoveTree(editing.Entry(name), &why)) {
            DaemonLog("cannot remove the temporary folder editing/%s: %s", name.c_str(),
                      editing.Said(why).c_str());
            continue;
        }
        DaemonLog("removed the temporary folder editing/%s", name.c_str());
        ++report_.removed;
    }
}

size_t AssetStore::RemoveStaleTemporaries(bool settings) {
    // Every place below the data root where twins of the program's form are written. Only the
    // daemon writes in settings/ (under its instance lock), so any twin there is one a cut-off
    // run left. Elsewhere a client or the command host may be writing one right now, so only a
    // twin old enough to be nobody's is taken: the data root (a client's write probe) and the
    // top of each data location (the program's temporary paths of a location); cache/ at any
    // depth (the archive files the daemon hands its host, the content service's pages, the
    // host's script cache); and the editing copies at any depth (the host extracts archives
    // and converts textures into them, and a twin left there would be committed with the
    // asset); and the listing commands' output at any depth. Installed and backed-up asset folders
    // hold what their authors put there: a file there that merely looks like a twin is left alone.
    struct Place {
        std::string folder;
        int depth;
        std::chrono::seconds age;
    };
    const Place settingsPlaces[] = {
        {paths_.Settings(), 0, std::chrono::seconds(0)},
    };
    const Place places[] = {
        {paths_.root, 0, kClientTemporaryAge},
        {paths_.Local(), 0, kClientTemporaryAge},
        {paths_.Backups(), 0, kClientTemporaryAge},
        {paths_.root + "/original", 0, kClientTemporaryAge},
        {paths_.Cache(), kWholeTree, kClientTemporaryAge},
        {paths_.Editing(), kWholeTree, kClientTemporaryAge},
        {paths_.ListingOutput(), kWholeTree, kClientTemporaryAge},
    };
    std::time_t now = std::time(nullptr);
    size_t removed = 0;
    for (const Place& place :
         settings ? std::span<const Place>(settingsPlaces) : std::span<const Place>(places)) {
        // Where the root lies is the user's choice; below it, only real folders are swept.
        if (std::string why;
            place.folder != paths_.root && !UseDataFolder(paths_.root, place.folder, why, false)) {
            if (errno != ENOENT)
                DaemonLog("%s; no temporary file was looked for there", why.c_str());
            continue;
        }
        WalkFolder(place.folder, place.depth, [&](const WalkedEntry& entry) {
            if (entry.kind != EntryKind::kFile || !IsTemporaryFileName(entry.name)) return;
            struct stat st {};
            if (::fstatat(entry.folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode) || now - st.st_mtime < place.age.count())
                return;
            if (::unlinkat(entry.folder, entry.name.c_str(), 0) == 0) {
                DaemonLog("removed the stale temporary file %s", entry.Path().c_str());
                ++removed;
            }
        });
    }
    return removed;
}

std::string AssetStore::ContentFolderLocked(const KUID& kuid) const {
    // An asset made by CreateAsset has only its editing copy until it is committed.
    std::string folder = InstalledFolder(kuid);
    return IsFolder(folder) ? folder : EditingFolder(kuid);
}

void AssetStore::ReadConfigInto(AssetRecord& record) {
    std::string error;
    record.config =
        ReadConfigFacts(record.kuid, ContentFolderLocked(record.kuid), record.configStamp, error);
    record.cache = kRecordCacheVersion;
    if (!record.config.read) DaemonLog("%s: %s", Text(record.kuid).c_str(), error.c_str());
}

void AssetStore::NoteLocked(FindingLevel level, const KUID& kuid, std::string text) {
    if (kuid.IsNull()) {
        DaemonLog("%s", text.c_str());
    } else {
        DaemonLog("%s: %s", Text(kuid).c_str(), text.c_str());
    }
    if (reconciling_) report_.findings.push_back(StoreFinding{level, kuid, std::move(text)});
}

bool AssetStore::HeldLocked(const KUID& kuid) const {
    for (const auto& [handle, entry] : handles_)
        if (entry.kuid == kuid) return true;
    return false;
}

StoreResult AssetStore::DiscardUnchangedCopyLocked(AssetRecord& record, bool& discarded) {
    discarded = false;
    if (!record.openForEdit) return {};
    const KUID kuid = record.kuid;
    // Compared, moved and removed through the folders as they are looked at now: a copy is
    // never taken for unchanged against what was put in the installed folder's place, nor is
    // anything where a link or a mount in the editing folder's place leads moved or removed.
    HeldDataFolder editing;
    if (StoreResult usable = BeforeStepLocked("edit.discard", kLocalFolder | kEditingFolder,
                                              &editing, paths_.Editing());
        !usable.Ok())
        return usable;
    HeldDataFolder local;
    std::string why;
    if (!local.Open(paths_.root, local_, why)) {
        const int systemError = errno;
        DaemonLog("%s", why.c_str());
        return Fail(StoreStatus::kFailed, why, systemError);
    }
    const std::string name = AssetFolderName(kuid);
    const std::string copy = editing.Entry(name);
    if (!IsFolder(local.Entry(name)) || !SameTree(copy, local.Entry(name))) return {};
    const std::string temp = editing.Entry(NameOf(TempName(paths_.Editing())));
    if (!RenameNoReplace(copy, temp)) return {};
    record.openForEdit = false;
    MarkChangedLocked(kuid);
    discarded = true;
    // Out of the way and no longer the asset's: what cannot go now goes at the next start.
    if (!RemoveTree(temp, &why))
        DaemonLog("cannot remove the discarded editing copy of %s: %s", Text(kuid).c_str(),
                  editing.Said(why).c_str());
    return {};
}

std::set<KUID> AssetStore::AssetFoldersIn(const std::string& folder, const char* location,
                                          bool& whole) {
    // One read of the folder, the kind of each entry coming with its name (looked at only
    // where the file system does not say): listing a store costs no look at each folder.
    std::vector<KUID> found;
    DIR* dir = ::opendir(folder.c_str());
    bool failed = dir == nullptr && errno != ENOENT;
    if (dir != nullptr) {
        while (dirent* entry = Sys::NextFolderEntry(dir, failed)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == ".." || name == ".wexstage") continue;
            if (IsInstallMarkName(name)) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode))
                    type = DT_DIR;
            }
            std::optional<KUID> kuid = KUIDFromFolderName(name);
            if (kuid && type == DT_DIR) {
                found.push_back(*kuid);
            } else {
                DaemonLog("%s/%s is not an asset folder; left alone", location, entry->d_name);
            }
        }
        const int why = errno;
        ::closedir(dir);
        errno = why;
    }
    whole = !failed;
    if (failed)
        DaemonLog("%s cannot be read whole (%s): its assets are each looked for by their folder",
                  folder.c_str(), std::strerror(errno));
    std::sort(found.begin(), found.end());
    return std::set<KUID>(found.begin(), found.end());
}

void AssetStore::ListAssetFoldersLocked() {
    localFolders_ = AssetFoldersIn(paths_.Local(), "local", localListedWhole_);
    editingFolders_ = AssetFoldersIn(paths_.Editing(), "editing", editingListedWhole_);
}

void AssetStore::Adopt(const KUID& kuid, bool editingOnly) {
    AssetRecord record;
    record.kuid = kuid;
    record.installed = !editingOnly;
    record.openForEdit = editingOnly;
    ReadConfigInto(record);
    if (!editingOnly) {
        // When it came is not known; its config's time is the best guess.
        record.installedAt = record.modifiedAt = record.configStamp / 1000000000;
    }
    index_.records.emplace(kuid, std::move(record));
    NoteLocked(
        FindingLevel::kInfo, kuid,
        std::string("adopted ") + (editingOnly ? "editing/" : "local/") + AssetFolderName(kuid));
    ++report_.adopted;
    MarkChangedLocked(kuid);
}

void AssetStore::Reconcile() {
    ListAssetFoldersLocked();
    std::set<KUID> keys(localFolders_);
    keys.insert(editingFolders_.begin(), editingFolders_.end());
    for (const auto& entry : index_.records)
        keys.insert(entry.first);
    for (const KUID& kuid : keys)
        ReconcileOneLocked(kuid);
    localFolders_.clear();
    editingFolders_.clear();
}

void AssetStore::ReconcileOneLocked(const KUID& kuid) {
    // A listing cut short by a failure does not say a folder is gone.
    const bool present =
        localFolders_.count(kuid) != 0 || (!localListedWhole_ && IsFolder(InstalledFolder(kuid)));
    const bool editing =
        editingFolders_.count(kuid) != 0 || (!editingListedWhole_ && IsFolder(EditingFolder(kuid)));
    auto it = index_.records.find(kuid);
    if (it == index_.records.end()) {
        // A folder without a record: installed, or a new asset that was never committed.
        if (!present && !editing) return;
        Adopt(kuid, !present);
        it = index_.records.find(kuid);
        if (!present || !editing) return;
    } else if (present && (AssetConfigStamp(InstalledFolder(kuid)) != it->second.configStamp ||
                           it->second.cache < kRecordCacheVersion)) {
        ReadConfigInto(it->second);
        ++report_.refreshed;
        MarkChangedLocked(kuid);
    }
    AssetRecord& record = it->second;
    if (editing && !record.openForEdit) {
        record.openForEdit = true;
        NoteLocked(FindingLevel::kInfo, kuid, "open for edit (editing copy found)");
        MarkChangedLocked(kuid);
    }
    if (!present && !editing) {
        NoteLocked(FindingLevel::kWarning, kuid, "dropped: its folder is gone");
        MarkChangedLocked(kuid);
        index_.records.erase(it);
        ++report_.dropped;
        return;
    }
    if (record.openForEdit && !editing) {
        record.openForEdit = false;
        NoteLocked(FindingLevel::kInfo, kuid, "no longer open for edit: its editing copy is gone");
        MarkChangedLocked(kuid);
    }
    if (record.installed != present) {
        record.installed = present;
        // A first commit cut off before its record: when it came is not known, as for an
        // adopted folder.
        if (record.installed && record.installedAt == 0)
            record.installedAt = record.modifiedAt = record.configStamp / 1000000000;
        MarkChangedLocked(kuid);
    }
    if (!record.installed && record.cache < kRecordCacheVersion) {
        ReadConfigInto(record);
        MarkChangedLocked(kuid);
    }
}

bool AssetStore::ReadVersionsLocked(const KUID& kuid, const int32_t* version,
                                    std::vector<AssetRecord>& rows, std::string& why) {
    std::string failure;
    {
        std::lock_guard<std::mutex> hold(gGateLock);
        if (gRecordReadFailure) failure = gRecordReadFailure(kuid);
    }
    if (failure.empty()) {
        if (db_.FindVersions(kuid.userId, kuid.contentId, version, rows, failure)) return true;
        if (db_.FoundDamaged()) {
            DaemonLog("%s: cannot read its record: %s", Text(kuid).c_str(), failure.c_str());
            return true;
        }
    }
    rows.clear();
    why = "cannot read the record of " + Text(kuid) + " from the index " + paths_.Database() +
          ": " + failure;
    DaemonLog("%s; the asset is left as it is until its record is read", why.c_str());
    return false;
}

bool AssetStore::CheckLocked(const KUID& kuid, std::string* why) {
    if (reconciled_ || checked_.count(kuid) != 0) return true;
    if (!recordsRead_ && index_.records.count(kuid) == 0) {
        std::vector<AssetRecord> rows;
        std::string failure;
        if (!ReadVersionsLocked(kuid, &kuid.version, rows, failure)) {
            if (why != nullptr) *why = failure;
            return false;
        }
        for (AssetRecord& row : rows)
            index_.records.emplace(row.kuid, std::move(row));
    }
    checked_.insert(kuid);
    ReconcileOneLocked(kuid);
    return true;
}

bool AssetStore::CheckVersionsLocked(const KUID& kuid, std::string* why) {
    if (reconciled_) return true;
    const KUID first(kuid.userId, kuid.contentId, INT32_MIN);
    const KUID last(kuid.userId, kuid.contentId, INT32_MAX);
    std::set<KUID> versions;
    if (!recordsRead_) {
        std::vector<AssetRecord> rows;
        std::string failure;
        if (!ReadVersionsLocked(kuid, nullptr, rows, failure)) {
            if (why != nullptr) *why = failure;
            return false;
        }
        for (AssetRecord& row : rows) {
            versions.insert(row.kuid);
            if (checked_.count(row.kuid) == 0) index_.records.emplace(row.kuid, std::move(row));
        }
    }
    for (const std::set<KUID>* listed : {&localFolders_, &editingFolders_})
        versions.insert(listed->lower_bound(first), listed->upper_bound(last));
    for (auto it = index_.records.lower_bound(first);
         it != index_.records.end() && !(last < it->first); ++it)
        versions.insert(it->first);
    bool all = true;
    for (const KUID& version : versions)
        all = CheckLocked(version, why) && all;
    return all;
}

void AssetStore::AwaitReconciledLocked(Lock& lock) {
    reconciledWake_.wait(lock, [this] { return reconciled_; });
}

bool AssetStore::WriteIndexLocked(std::string* whyNot) {
    std::string why;
    bool written =
        rewriteAll_ ? db_.SaveAll(index_, why) : db_.Save(index_, dirty_, countersDirty_, why);
    if (!written) {
        DaemonLog("unable to write the index %s (%s); will try again", paths_.Database().c_str(),
                  why.c_str());
        if (whyNot != nullptr) *whyNot = why;
        return false;
    }
    dirty_.clear();
    countersDirty_ = false;
    rewriteAll_ = false;
    pending_ = false;
    batchedSince_.reset();
    return true;
}

void AssetStore::MarkChangedLocked(const KUID& kuid, bool batched) {
    // Whatever the change did to the asset's folder is done: the next look at the folders'
    // notes reads it, for the link's next request too.
    CountOwnChange();
    dirty_.insert(kuid);
    if (!batched) {
        pending_ = true;
    } else if (!batchedSince_) {
        batchedSince_ = std::chrono::steady_clock::now();
    }
}

void AssetStore::MarkCountersLocked() {
    countersDirty_ = true;
    pending_ = true;
}

bool AssetStore::Flush() {
    // Asked after every request, most of which change nothing: a change this thread made shows
    // without the lock, and one another thread made is written by that thread's own flush.
    if (!pending_.load(std::memory_order_acquire)) return true;
    Lock lock(mutex_);
    return !pending_ || WriteIndexLocked();
}

void AssetStore::FlushBatched(bool force) {
    Lock lock(mutex_);
    if (!batchedSince_) return;
    if (force || std::chrono::steady_clock::now() - *batchedSince_ >= kBatchDelay)
        WriteIndexLocked();
}

std::optional<std::chrono::steady_clock::time_point> AssetStore::BatchDue() const {
    Lock lock(mutex_);
    if (!batchedSince_) return std::nullopt;
    return *batchedSince_ + kBatchDelay;
}

// --- queries -------------------------------------------------------------------------------

std::optional<AssetRecord> AssetStore::Find(const KUID& kuid) {
    Lock lock(mutex_);
    if (!CheckLocked(kuid)) AwaitReconciledLocked(lock);
    auto it = index_.records.find(kuid);
    if (it == index_.records.end()) return std::nullopt;
    return it->second;
}

std::vector<KUID> AssetStore::List() {
    Lock lock = Ready();
    std::vector<KUID> out;
    out.reserve(index_.records.size());
    for (const auto& entry : index_.records)
        out.push_back(entry.first);
    return out;
}

size_t AssetStore::Count() {
    Lock lock = Ready();
    return index_.records.size();
}

std::string AssetStore::InstalledFolder(const KUID& kuid) const {
    std::string folder;
    InstalledFolderInto(kuid, folder);
    return folder;
}

void AssetStore::InstalledFolderInto(const KUID& kuid, std::string& out) const {
    out.assign(local_);
    out += '/';
    AppendAssetFolderName(kuid, out);
}

std::string AssetStore::EditingFolder(const KUID& kuid) const {
    return paths_.Editing() + "/" + AssetFolderName(kuid);
}

void AssetStore::Visit(const std::function<void(const std::map<KUID, AssetRecord>&)>& visit) {
    Lock lock = Ready();
    visit(index_.records);
}

std::string AssetStore::ContentFolder(const KUID& kuid) {
    Lock lock(mutex_);
    if (!CheckLocked(kuid)) AwaitReconciledLocked(lock);
    if (!index_.records.count(kuid)) return {};
    return ContentFolderLocked(kuid);
}

void AssetStore::VisitAsset(const KUID& kuid, const std::vector<KUID>& needs,
                            const std::function<void(const std::map<KUID, AssetRecord>&)>& visit) {
    Lock lock(mutex_);
    bool checked = CheckLocked(kuid);
    if (checked && !reconciled_) {
        auto it = index_.records.find(kuid);
        std::vector<KUID> all = needs;
        if (it != index_.records.end())
            all.insert(all.end(), it->second.config.dependencies.begin(),
                       it->second.config.dependencies.end());
        for (const KUID& need : all)
            checked = CheckVersionsLocked(need) && checked;
    }
    if (!checked) AwaitReconciledLocked(lock);
    visit(index_.records);
}

IndexCounters AssetStore::Counters() {
    Lock lock = Ready();
    return index_.counters;
}

std::optional<KUID> AssetStore::HandleAsset(uint64_t handle) {
    Lock lock = Ready();
    return HandleAssetLocked(handle);
}

std::optional<KUID> AssetStore::HandleAssetOrEnded(uint64_t handle) {
    Lock lock = Ready();
    if (std::optional<KUID> kuid = HandleAssetLocked(handle)) return kuid;
    auto ended = endedEdits_.find(handle);
    if (ended == endedEdits_.end()) return std::nullopt;
    return ended->second;
}

AssetStore::HandleEntry* AssetStore::LiveHandleLocked(uint64_t handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() || it->second.abandoned ? nullptr : &it->second;
}

std::optional<KUID> AssetStore::HandleAssetLocked(uint64_t handle) {
    const HandleEntry* entry = LiveHandleLocked(handle);
    if (entry == nullptr) return std::nullopt;
    return entry->kuid;
}

std::string AssetStore::HandleFolder(uint64_t handle) {
    Lock lock = Ready();
    const HandleEntry* held = LiveHandleLocked(handle);
    if (held == nullptr) return {};
    const HandleEntry& entry = *held;
    if (entry.use == HandleUse::kRead) return entry.folder;
    auto it = index_.records.find(entry.kuid);
    return it != index_.records.end() && it->second.openForEdit ? EditingFolder(entry.kuid)
                                                                : std::string();
}

void AssetStore::DropHandlesLocked(const KUID& kuid, bool editOnly) {
    for (auto it = handles_.begin(); it != handles_.end();) {
        bool drop = it->second.kuid == kuid && (!editOnly || it->second.use == HandleUse::kEdit);
        if (drop) EndInstallHoldLocked(it->second);
        // Its holder may still commit or revert through it, unaware: it is told what became of
        // the edit rather than of a handle it never heard was closed.
        if (drop && editOnly && !it->second.abandoned) {
            endedEdits_[it->first] = kuid;
            if (endedEdits_.size() > kEndedEditsKept) endedEdits_.erase(endedEdits_.begin());
        }
        it = drop ? handles_.erase(it) : std::next(it);
    }
}

std::string AssetStore::MarkForInstall(const HeldDataFolder& editing, const std::string& folder,
                                       const KUID& kuid) {
    MarkedFolder marked;
    if (!LookAtMarked(editing.Fd(), folder, marked)) return {};
    const std::string name = InstallMarkName(marked, kuid);
    const std::string mark = paths_.Editing() + "/" + name;
    // It holds nothing (its name says it all), so a full disk cannot fail its write and no
    // cut-off can leave it half written. Made new in the held editing folder, never through a
    // link; one of this very name (left when removing it failed) stands for the same folder and
    // asset already.
    int fd = ::openat(editing.Fd(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd == -1) {
        struct stat st {};
        return errno == EEXIST &&
                       ::fstatat(editing.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(st.st_mode)
                   ? mark
                   : std::string();
    }
    ::close(fd);
    return mark;
}

void AssetStore::EndInstallHoldLocked(HandleEntry& entry) {
    if (entry.installMark.empty()) return;
    // Removed from the editing folder as it is looked at now: never a file of that name where a
    // link or a mount put in its place leads.
    HeldDataFolder editing;
    std::string why;
    const bool opened = editing.Open(paths_.root, paths_.Editing(), why);
    if (opened && ::unlinkat(editing.Fd(), NameOf(entry.installMark).c_str(), 0) != 0 &&
        errno != ENOENT)
        why = std::strerror(errno);
    if (!opened || !why.empty())
        DaemonLog(
            "cannot remove %s: %s; the next start takes out the editing copy it marks, if that "
            "copy is still there",
            entry.installMark.c_str(), why.c_str());
    entry.installMark.clear();
    entry.holderGone = nullptr;
}

StoreResult AssetStore::CheckInstallHoldLocked(const KUID& kuid, const char* refusal) {
    for (auto& [handle, entry] : handles_) {
        if (!(entry.kuid == kuid) || entry.installMark.empty()) continue;
        if (!entry.holderGone || !entry.holderGone())
            return Fail(StoreStatus::kOpenForEdit, refusal);
        // The install ended without a word: what it made is taken out, as a start-up after a
        // cut-off run does.
        auto it = index_.records.find(kuid);
        if (it == index_.records.end() || !it->second.openForEdit) {
            EndInstallHoldLocked(entry);
            if (entry.abandoned) handles_.erase(handle);
            return {};
        }
        NoteLocked(FindingLevel::kInfo, kuid,
                   "took out editing/" + AssetFolderName(kuid) +
                       ": the archive install that opened it ended without finishing");
        // The handle goes with the edit; there is at most one install's.
        return RevertLocked(it->second);
    }
    return {};
}

bool AssetStore::PlaceEditingFolderLocked(const HeldDataFolder& editing, const std::string& temp,
                                          const std::string& copy, const std::string& mark,
                                          std::string& why) {
    const auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    const StoreResult usable = BeforeStepLocked("editing.place", kEditingFolder);
    if (usable.Ok() && ::renameat2(editing.Fd(), name(temp).c_str(), editing.Fd(),
                                   name(copy).c_str(), RENAME_NOREPLACE) == 0)
        return true;
    const int error = usable.Ok() ? errno : usable.systemError;
    why = usable.Ok() ? std::string(std::strerror(error)) : usable.message;
    RemoveTree(editing.Entry(name(temp)));
    if (!mark.empty()) ::unlinkat(editing.Fd(), name(mark).c_str(), 0);
    errno = error;
    return false;
}

void AssetStore::TakeOutUnfinishedInstalls() {
    // Through the editing folder as it is looked at now: nothing where a link or a mount put in
    // its place leads is moved or removed.
    HeldDataFolder editing;
    std::string why;
    if (!editing.Open(paths_.root, paths_.Editing(), why)) {
        DaemonLog("%s; no unfinished install was looked for there", why.c_str());
        return;
    }
    for (const std::string& name : ListFolder(editing.Entry(""))) {
        MarkedFolder marked;
        std::string folderName;
        if (!ReadInstallMarkName(name, marked, folderName)) continue;
        const KUID kuid = *KUIDFromFolderName(folderName);
        // Only the very folder the install made: a copy made since under the same name (the
        // mark left behind by a failed removal) is somebody's edit.
        MarkedFolder at;
        if (LookAtMarked(editing.Fd(), folderName, at) && marked.MayBe(at)) {
            // Into the backups, not removed: a mark whose removal failed as the copy was handed
            // over, or one put there by hand, may name a copy the user has worked in since.
            std::string keptIn;
            std::string whyNot;
            if (!staging_.MoveToBackups(editing.Entry(folderName), folderName, &keptIn, &whyNot)) {
                NoteLocked(FindingLevel::kWarning, kuid,
                           "cannot take out editing/" + folderName +
                               ", which an archive install opened and never finished: " +
                               editing.Said(whyNot) + "; it stays open for edit");
            } else {
                NoteLocked(FindingLevel::kInfo, kuid,
                           "took out editing/" + folderName +
                               ": an archive install opened it and never finished; it is kept "
                               "in " +
                               keptIn);
                ++report_.removed;
            }
        } else if (at.id == marked.id) {
            DaemonLog("left editing/%s as it is: the mark %s was left for an earlier folder",
                      folderName.c_str(), name.c_str());
        }
        // Once looked at, the mark has said what it had to: a copy that could not be taken out
        // is an edit from here on, never taken out later, whatever is put in it.
        if (::unlinkat(editing.Fd(), name.c_str(), 0) != 0 && errno != ENOENT)
            DaemonLog("cannot remove %s/%s: %s", paths_.Editing().c_str(), name.c_str(),
                      std::strerror(errno));
    }
}

uint64_t AssetStore::NewHandleLocked(const KUID& kuid, HandleUse use, std::string folder) {
    if (handlesLeft_ == 0) {
        // The block's end reaches the disk before the reply that hands out its first handle.
        index_.counters.nextHandle = HandleAfter(handleCursor_, kHandleBlock);
        handlesLeft_ = kHandleBlock;
        MarkCountersLocked();
    }
    --handlesLeft_;
    uint64_t handle = handleCursor_;
    handleCursor_ = HandleAfter(handleCursor_, 1);
    HandleEntry& entry = handles_[handle];
    entry.kuid = kuid;
    entry.use = use;
    entry.folder = std::move(folder);
    return handle;
}

std::string AssetStore::TempName(const std::string& folder) {
    for (;;) {
        std::string path = folder + "/" + kTempPrefix + std::to_string(::getpid()) + "-" +
                           std::to_string(++tempCounter_);
        EntryId id;
        if (!GetEntryId(path, id)) return path;
    }
}

// --- folder changes ------------------------------------------------------------------------

void AssetStore::LearnChangeLocked(const ChangeIntent& intent, const KUID& kuid, bool asArchived,
                                   const AssetConfig* read) {
    AssetRecord& record = index_.records[kuid];
    record.kuid = kuid;
    record.installed = true;
    // A config read moments ago is not parsed again: its file's time is the test, the same by
    // which start-up tells a config changed since its record.
    if (read != nullptr && read->root && AssetConfigStamp(InstalledFolder(kuid)) == read->stamp) {
        record.config = FactsFromConfig(kuid, read->root);
        record.configStamp = read->stamp;
        record.cache = kRecordCacheVersion;
    } else {
        ReadConfigInto(record);
    }
    record.modifiedAt = intent.modifiedAt != 0 ? intent.modifiedAt : std::time(nullptr);
    if (record.installedAt == 0) record.installedAt = record.modifiedAt;
    // A commit changes the asset here; an install brings it as it came.
    if (intent.op == "commit") {
        if (asArchived)
            record.statusA &= static_cast<uint8_t>(~kStatusALocallyModified);
        else
            record.statusA |= kStatusALocallyModified;
        // The editing copy is what was installed: the edit is over.
        record.openForEdit = false;
        DropHandlesLocked(kuid, true);
    } else {
        record.statusA &= static_cast<uint8_t>(~(kStatusALocallyModified | kStatusAFromService));
    }
    MarkChangedLocked(kuid);
}

StoreResult AssetStore::ReplaceInstalled(ChangeIntent intent, const KUID& kuid, bool asArchived,
                                         const AssetConfig* read) {
    std::string error;
    intent.modifiedAt = std::time(nullptr);
    // Recorded, carried out and, when it is not placed, undone through the folders as they are
    // looked at now: whatever is put in one's place since (a link, a mount) gets nothing, and
    // what is given back goes back where it came from.
    const unsigned used =
        kLocalFolder | kStagingFolder | (intent.op == "commit" ? kEditingFolder : 0u);
    ChangeFolders folders;
    if (StoreResult usable = BeforeStepLocked("change.intent", used); !usable.Ok()) return usable;
    if (!staging_.Hold(intent, folders, error)) {
        const int systemError = errno;
        DaemonLog("%s", error.c_str());
        return Fail(StoreStatus::kFailed, error, systemError);
    }
    if (!staging_.WriteIntent(intent, folders.staging, error))
        return Fail(StoreStatus::kFailed, error);
    CrashPoint("change.intent");
    std::string target = staging_.TargetPath(intent.target);
    // Looked at once more as the staged folder is about to be put in place.
    bool applied = staging_.Apply(intent, error, folders, [&](std::string& why) {
        const StoreResult usable = BeforeStepLocked("change.place", used);
        why = usable.message;
        return usable.Ok();
    });
    EntryId now;
    bool placed = GetEntryId(target, now) && now == intent.staged;
    // Placed, but no longer where the index would say: the folder that holds it was replaced.
    if (!placed && error.empty())
        error = target + " is not the folder the " + intent.op + " placed there: " + local_ +
                " was replaced while it was placed";
    if (!placed) {
        // Nothing changed: give the staged folder back (or drop the copy) and forget the
        // intent, so that start-up does not carry out a change reported as failed.
        const std::string staged = folders.staging.Entry(intent.id);
        if (intent.op == "commit") {
            EntryId at;
            if (GetEntryId(staged, at) && at == intent.staged)
                RenameNoReplace(staged, folders.SourceFolder().Entry(NameOf(intent.source)));
        } else {
            RemoveTree(staged);
        }
        staging_.RemoveIntent(intent, folders.staging);
        return Fail(StoreStatus::kFailed, error);
    }
    LearnChangeLocked(intent, kuid, asArchived, read);
    bool indexed = WriteIndexLocked();
    CrashPoint("change.indexed");
    if (!applied) {
        // The asset is in place; only the old folder did not reach the backups. The intent
        // stays so that start-up tries that again.
        DaemonLog("%s of %s: %s", intent.op.c_str(), Text(kuid).c_str(), error.c_str());
    } else if (indexed) {
        // Until the index holds what the change taught it, the intent is how start-up learns
        // it again.
        staging_.RemoveIntent(intent, folders.staging);
    }
    return {};
}

bool AssetStore::PlaceNewLocked(ChangeIntent& intent, int from, const KUID& kuid, bool asArchived,
                                const AssetConfig& read, const char* placedPoint) {
    HeldDataFolder local;
    std::string why;
    const std::string name = intent.source.substr(intent.source.rfind('/') + 1);
    if (!local.Open(paths_.root, local_, why) ||
        ::renameat2(from, name.c_str(), local.Fd(), intent.target.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    CrashPoint(placedPoint);
    intent.modifiedAt = std::time(nullptr);
    LearnChangeLocked(intent, kuid, asArchived, &read);
    WriteIndexLocked();
    CrashPoint("change.indexed");
    return true;
}

StoreResult AssetStore::UsableLocked(unsigned folders) const {
    const std::pair<unsigned, std::string> used[] = {{kLocalFolder, local_},
                                                     {kStagingFolder, paths_.Staging()},
                                                     {kEditingFolder, paths_.Editing()},
                                                     {kBackupsFolder, paths_.Backups()}};
    std::string why;
    const auto refused = [&why] {
        const int systemError = errno;
        DaemonLog("%s", why.c_str());
        return Fail(StoreStatus::kFailed, why, systemError);
    };
    for (const auto& [folder, path] : used)
        if ((folders & folder) != 0 && !UseDataFolder(paths_.root, path, why)) return refused();
    // Today's folder of the backups is made by the move into it; one that is there already is
    // held to the same rule before a change that may move a folder into it begins.
    if ((folders & kBackupsFolder) != 0 &&
        !UseDataFolder(paths_.root, paths_.Backups() + "/" + TodaysBackupFolderName(), why,
                       false) &&
        errno != ENOENT)
        return refused();
    return {};
}

StoreResult AssetStore::BeforeStepLocked(const char* step, unsigned folders, HeldDataFolder* held,
                                         const std::string& heldPath) const {
    DataFolderStep(step);
    if (StoreResult usable = UsableLocked(folders); !usable.Ok()) return usable;
    std::string why;
    if (held == nullptr || held->Open(paths_.root, heldPath, why)) return {};
    const int systemError = errno;
    DaemonLog("%s", why.c_str());
    return Fail(StoreStatus::kFailed, why, systemError);
}

StoreResult AssetStore::InstallFolder(const std::string& source, KUID& installed,
                                      std::vector<std::string>* warnings) {
    installed = KUID::kNull;
    std::string error;
    // The config is read from the bytes the copy writes, so that what the index learns of the
    // asset is what its folder holds, and the file is read once.
    KeptFile kept;
    const std::string file = AssetConfigFile(source);
    if (file.empty()) return Fail(StoreStatus::kBadAsset, NoConfig(source));
    // Copying a config too large to read would only fill the disk; the copy's read decides.
    if (!AssetConfigFits(file, error)) return Fail(StoreStatus::kBadAsset, error);
    kept.name = file.substr(file.rfind('/') + 1);
    kept.limit = kMaxKeptConfigBytes;

    ChangeIntent intent;
    intent.op = "install";
    {
        Lock lock = Ready();
        // Copied into the staging area, put in place in local/, and what it replaces moved to
        // the backups.
        if (StoreResult usable = UsableLocked(kLocalFolder | kStagingFolder | kBackupsFolder);
            !usable.Ok())
            return usable;
        intent.id = staging_.NewId();
    }
    intent.source = staging_.StagedPath(intent.id);
    // The copy is written through the staging folder as it is looked at now: whatever is put in
    // its place while the copy runs gets none of it.
    DataFolderStep("install.copy");
    HeldDataFolder staging;
    if (!staging.Open(paths_.root, staging_.Folder(), error)) {
        const int systemError = errno;
        DaemonLog("%s", error.c_str());
        return Fail(StoreStatus::kFailed, error, systemError);
    }
    const std::string staged = staging.Entry(intent.id);
    std::vector<std::string> skipped;
    if (!CopyTree(source, staged, skipped, error, &kept) || !GetEntryId(staged, intent.staged)) {
        RemoveTree(staged);
        return Fail(StoreStatus::kFailed, staging.Said(error));
    }
    AssetConfig config;
    // A config that is a link is left out of the copy, as is one that went meanwhile: what the
    // copy holds decides.
    const bool read = kept.kept ? ReadAssetConfigBytes(kept.bytes, file, kept.stamp, config, error)
                                : ReadAssetConfig(staged, config, error);
    if (!read && error == NoConfig(staged))
        error = NoConfig(source) + " (links are left out of the copy)";
    if (!kept.kept) {
        // What was said of the copy is said of the folder the user named.
        auto named = [&](std::string& text) {
            if (size_t at = text.find(staged); at != std::string::npos)
                text.replace(at, staged.size(), source);
        };
        named(error);
        for (std::string& warning : config.warnings)
            named(warning);
    }
    KUID kuid = read ? ConfigKUID(config.root) : KUID::kNull;
    if (read && warnings != nullptr)
        warnings->insert(warnings->end(), config.warnings.begin(), config.warnings.end());
    if (read && (kuid.IsNull() || !KUIDFromFolderName(AssetFolderName(kuid))))
        error = "the config in " + source + " names no usable kuid";
    if (!read || !error.empty()) {
        RemoveTree(staged);
        return Fail(StoreStatus::kBadAsset, error);
    }
    intent.target = AssetFolderName(kuid);
    // What the installed folder lacks of the source is said to the user, not only logged.
    for (const std::string& left : skipped) {
        const std::string line = LeftOutLine(left, IsSymbolicLink(left));
        DaemonLog("install of %s: %s", Text(kuid).c_str(), line.c_str());
        if (warnings != nullptr) warnings->push_back(line);
    }
    CrashPoint("install.copied");

    Lock lock = Ready();
    // An asset not installed yet needs no change record: one rename puts its folder in place,
    // and a folder found in local/ without a record is adopted at start-up as this install
    // would have recorded it. Creating and deleting a record file per install would also cost
    // a sync and, on some file systems, an inode search that grows with every file deleted.
    // The rename itself tells whether the asset is installed: it refuses to replace anything.
    std::string target = staging_.TargetPath(intent.target);
    // A folder replaced while the copy was made stops the install before anything is placed.
    if (StoreResult usable =
            BeforeStepLocked("install.place", kLocalFolder | kStagingFolder | kBackupsFolder);
        !usable.Ok()) {
        RemoveTree(staged);
        return usable;
    }
    if (PlaceNewLocked(intent, staging.Fd(), kuid, false, config, "change.placed")) {
        installed = kuid;
        return {};
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
        std::string why =
            "cannot move " + intent.source + " to " + target + ": " + std::strerror(errno);
        RemoveTree(staged);
        return Fail(StoreStatus::kFailed, why);
    }
    StoreResult result = ReplaceInstalled(intent, kuid, false, &config);
    if (result.Ok()) installed = kuid;
    return result;
}

StoreResult AssetStore::EditedRecordLocked(uint64_t handle, AssetRecord*& record) {
    HandleEntry* held = LiveHandleLocked(handle);
    if (auto ended = endedEdits_.find(handle); held == nullptr && ended != endedEdits_.end())
        return Fail(StoreStatus::kNotOpen,
                    Text(ended->second) +
                        " is no longer open for this edit: it was committed or reverted through "
                        "another handle");
    if (held == nullptr) return Fail(StoreStatus::kNotFound, "no such handle");
    const KUID kuid = held->kuid;
    // A reader must not end somebody's edit.
    if (held->use == HandleUse::kRead)
        return Fail(StoreStatus::kNotOpen, "handle " + std::to_string(handle) +
                                               " was opened to read " + Text(kuid) +
                                               ", not to edit it");
    auto it = index_.records.find(kuid);
    if (it == index_.records.end() || !it->second.openForEdit)
        return Fail(StoreStatus::kNotOpen, Text(kuid) + " is not open for edit");
    record = &it->second;
    return {};
}

StoreResult AssetStore::Commit(uint64_t handle, CommitInfo* info) {
    Lock lock = Ready();
    StoreResult result = CommitLocked(handle, info);
    // The handle the edit ended through is its holder's to know ended: no later request through
    // it is told of the edit as of one ended elsewhere.
    if (result.Ok()) endedEdits_.erase(handle);
    return result;
}

StoreResult AssetStore::CommitLocked(uint64_t handle, CommitInfo* info) {
    AssetRecord* record = nullptr;
    if (StoreResult r = EditedRecordLocked(handle, record); !r.Ok()) return r;
    if (StoreResult usable = UsableLocked(kAllFolders); !usable.Ok()) return usable;
    CrashPoint("commit.begun");
    const KUID kuid = record->kuid;
    AssetConfig config;
    std::string error;
    const std::string copy = EditingFolder(kuid);
    // The copy is put in place by renames, not copied: what the user added to it keeps the
    // modes it was made with (a folder 0777 under umask 000), its links and the inodes it
    // shares with files elsewhere, unless the copy is made the store's own here, before any
    // route of the commit takes it. A copy that is gone is said to be so below.
    // Made so through the editing folder as it is looked at now: whatever is put in its place
    // since the commit began has no mode changed, nothing left out and nothing copied.
    HeldDataFolder editing;
    if (StoreResult usable =
            BeforeStepLocked("commit.prepare", kEditingFolder, &editing, paths_.Editing());
        !usable.Ok())
        return usable;
    const std::string held = editing.Entry(AssetFolderName(kuid));
    for (const std::string& folder : {held, InstalledFolder(kuid)})
        if (std::string why = MountPointIn(folder); !why.empty())
            return Fail(StoreStatus::kFailed, editing.Said(why));
    EntryId present;
    std::vector<LeftOutEntry> leftOut;
    const bool prepared =
        !GetEntryId(held, present) || PrepareCopyForStore(held, leftOut, error, copy);
    // What the installed folder lacks of the copy is said to the user, as an install says it;
    // also when the commit goes no further, since it is gone from the copy.
    for (const LeftOutEntry& left : leftOut) {
        const std::string line = LeftOutLine(left.path, left.symbolicLink);
        DaemonLog("commit of %s: %s", Text(kuid).c_str(), line.c_str());
        if (info != nullptr) info->warnings.push_back(line);
    }
    if (!prepared)
        return Fail(StoreStatus::kFailed,
                    "cannot make the editing copy " + copy + " its user's alone: " + error);
    if (!ReadAssetConfig(held, config, error))
        return Fail(StoreStatus::kBadAsset, editing.Said(error));
    if (KUID named = ConfigKUID(config.root); !(named == kuid))
        return Fail(StoreStatus::kBadAsset,
                    "the config in " + copy + " names " +
                        (named.IsNull() ? std::string("no kuid") : Text(named)) + ", not " +
                        Text(kuid));
    if (info != nullptr) info->firstCommit = !IsFolder(InstalledFolder(kuid));
    // Whatever was replaced while the copy was made the store's own stops the commit before the
    // copy is moved anywhere.
    if (StoreResult usable = BeforeStepLocked("commit.place", kAllFolders); !usable.Ok())
        return usable;
    // Committing what is installed already changes nothing: the copy goes, the edit ends.
    bool discarded = false;
    if (StoreResult r = DiscardUnchangedCopyLocked(*record, discarded); !r.Ok()) return r;
    if (discarded) {
        DropHandlesLocked(kuid, true);
        WriteIndexLocked();
        return {};
    }
    ChangeIntent intent;
    intent.id = staging_.NewId();
    intent.op = "commit";
    intent.target = AssetFolderName(kuid);
    intent.source = copy;
    if (!GetEntryId(held, intent.staged))
        return Fail(StoreStatus::kNotOpen, "the editing copy of " + Text(kuid) + " is gone");
    const bool asArchived = info != nullptr && info->asArchived;
    // An asset's first commit as an archive brought it replaces nothing: one rename puts the
    // copy in place, with no change record, as a new folder's install does. Cut off before the
    // index is written, start-up finds the folder in local/ and its copy gone, and records it
    // as installed and not changed here, which is what this commit records. (A commit of a
    // change made here keeps its record, which start-up needs to mark it locally modified.)
    std::string target = staging_.TargetPath(intent.target);
    if (asArchived && !IsFolder(target)) {
        if (PlaceNewLocked(intent, editing.Fd(), kuid, true, config, "commit.placed")) return {};
        if (errno != EEXIST && errno != ENOTEMPTY)
            return Fail(StoreStatus::kFailed, "cannot move " + intent.source + " to " + target +
                                                  ": " + std::strerror(errno));
    }
    return ReplaceInstalled(intent, kuid, asArchived, &config);
}

StoreResult AssetStore::DeleteAsset(const KUID& kuid) {
    Lock lock = Ready();
    auto it = index_.records.find(kuid);
    if (it == index_.records.end()) return Fail(StoreStatus::kNotFound, "not installed");
    // The move into the backups looks at them itself, as it makes the move.
    if (StoreResult usable = UsableLocked(kLocalFolder | kEditingFolder); !usable.Ok())
        return usable;
    const bool discarding = it->second.openForEdit && !HeldLocked(kuid);
    for (const std::string& folder :
         {InstalledFolder(kuid), discarding ? EditingFolder(kuid) : std::string()})
        if (std::string why = MountPointIn(folder); !why.empty())
            return Fail(StoreStatus::kFailed, why);
    // A copy that nobody holds and nobody changed (an asset only opened to be looked at, as a
    // validation does) is no edit worth keeping: it goes, and the delete goes on.
    if (it->second.openForEdit) {
        bool discarded = false;
        if (discarding) {
            if (StoreResult r = DiscardUnchangedCopyLocked(it->second, discarded); !r.Ok())
                return r;
        }
        if (!discarded) return Fail(StoreStatus::kOpenForEdit, Text(kuid) + " is open for edit");
    }
    // Moved through the installed assets' folder as it is looked at now: nothing that was put in
    // its place since (a link, a mount) is moved, and the record stays while the folder does.
    HeldDataFolder local;
    if (StoreResult usable =
            BeforeStepLocked("delete.move", kLocalFolder | kBackupsFolder, &local, local_);
        !usable.Ok()) {
        usable.message =
            "cannot move " + InstalledFolder(kuid) + " to the backups: " + usable.message;
        return usable;
    }
    const std::string name = AssetFolderName(kuid);
    const std::string held = local.Entry(name);
    std::string whyNot;
    if (IsFolder(held) && !staging_.MoveToBackups(held, name, nullptr, &whyNot))
        return Fail(StoreStatus::kFailed, "cannot move " + InstalledFolder(kuid) +
                                              " to the backups: " + local.Said(whyNot));
    CrashPoint("delete.moved");
    index_.records.erase(it);
    DropHandlesLocked(kuid);
    MarkChangedLocked(kuid);
    WriteIndexLocked();
    return {};
}

StoreResult AssetStore::OpenForEdit(const KUID& kuid, uint64_t& handle,
                                    std::string& editingFolder) {
    handle = kNoHandle;
    Lock lock = Ready();
    // Whatever the user put in a copy an install fills would go with it should the install
    // revert, and what the install wrote would go into the user's edit should it commit.
    if (StoreResult held = CheckInstallHoldLocked(
            kuid,
            "an archive install is filling its editing copy; open it for edit once the install "
            "has ended");
        !held.Ok())
        return held;
    auto it = index_.records.find(kuid);
    if (it == index_.records.end()) return Fail(StoreStatus::kNotFound, "not installed");
    std::string copy = EditingFolder(kuid);
    if (StoreResult usable = UsableLocked(kLocalFolder | kEditingFolder); !usable.Ok()) {
        if (!it->second.openForEdit)
            usable.message = "cannot make the editing copy " + copy + ": " + usable.message;
        return usable;
    }
    if (!it->second.openForEdit) {
        if (std::string why = MountPointIn(InstalledFolder(kuid)); !why.empty())
            return Fail(StoreStatus::kFailed, "cannot make the editing copy " + copy + ": " + why);
        // Copied from the installed folder, and made and put in place through the editing
        // folder, as they are looked at now.
        HeldDataFolder editing;
        HeldDataFolder local;
        std::string error;
        StoreResult usable = BeforeStepLocked("edit.copy", kLocalFolder | kEditingFolder, &editing,
                                              paths_.Editing());
        if (usable.Ok() && !local.Open(paths_.root, local_, error)) {
            usable = Fail(StoreStatus::kFailed, error, errno);
            DaemonLog("%s", error.c_str());
        }
        if (!usable.Ok()) {
            usable.message = "cannot make the editing copy " + copy + ": " + usable.message;
            return usable;
        }
        const std::string tempName = TempName(paths_.Editing()).substr(paths_.Editing().size() + 1);
        const std::string temp = editing.Entry(tempName);
        std::vector<std::string> skipped;
        if (!CopyTree(local.Entry(AssetFolderName(kuid)), temp, skipped, error)) {
            RemoveTree(temp);
            return Fail(StoreStatus::kFailed, "cannot make the editing copy " + copy + ": " +
                                                  local.Said(editing.Said(error)));
        }
        // Installs and commits leave such entries out: one is there only if put there by hand,
        // or in a file's place while the copy ran.
        for (const std::string& left : skipped)
            DaemonLog("edit of %s: %s", Text(kuid).c_str(),
                      local.Said(LeftOutLine(left, IsSymbolicLink(left))).c_str());
        CrashPoint("edit.copied");
        if (!RenameNoReplace(temp, editing.Entry(AssetFolderName(kuid)))) {
            // Taken before the removal, which may leave errno 0 behind it.
            const std::string why = std::strerror(errno);
            RemoveTree(temp);
            return Fail(StoreStatus::kFailed, "cannot make the editing copy " + copy + ": " + why);
        }
    }
    return OpenedForEditLocked(it->second, handle, editingFolder);
}

StoreResult AssetStore::OpenForInstall(const KUID& kuid, uint64_t& handle,
                                       std::string& editingFolder, InstallOpening& opening,
                                       const InstallHolder& holder) {
    handle = kNoHandle;
    opening = {};
    Lock lock = Ready();
    if (StoreResult held = CheckInstallHoldLocked(
            kuid,
            "another archive install is filling its editing copy; install it once that install "
            "has ended");
        !held.Ok())
        return held;
    auto it = index_.records.find(kuid);
    if (it == index_.records.end()) return Fail(StoreStatus::kNotFound, "not installed");
    const std::string copy = EditingFolder(kuid);
    // The move into the backups looks at them itself, as it makes the move.
    if (StoreResult usable = UsableLocked(kLocalFolder | kEditingFolder); !usable.Ok())
        return usable;
    // Decided here, under the lock, with the move: an edit begun after anyone asked is kept all
    // the same, and nothing the user made is cleared unkept.
    opening.wasOpen = it->second.openForEdit;
    // The edit is kept and the new copy made through the editing folder as it is looked at now.
    HeldDataFolder editing;
    if (StoreResult usable =
            BeforeStepLocked("editing.make", kEditingFolder, &editing, paths_.Editing());
        !usable.Ok())
        return usable;
    const std::string name = AssetFolderName(kuid);
    const std::string held = editing.Entry(name);
    // Today's folder of the backups once the edit is kept there, held for the move back.
    int day = -1;
    if (opening.wasOpen && IsFolder(held)) {
        const bool kept =
            staging_.MoveToBackups(held, name, &opening.keptIn, &opening.notKept, &day);
        opening.notKept = editing.Said(opening.notKept);
        if (!kept) {
            opening.keptIn.clear();
            DaemonLog(
                "install of %s: its editing copy %s could not be kept in the backups (%s); "
                "it was left as it was",
                Text(kuid).c_str(), copy.c_str(), opening.notKept.c_str());
            return Fail(StoreStatus::kFailed, opening.notKept);
        }
        // Where a user told only that the install failed can find the edit.
        DaemonLog("install of %s: its editing copy, open for edit, was kept in %s",
                  Text(kuid).c_str(), opening.keptIn.c_str());
    }
    // Made under a temporary name and marked as the install's before it is put in place: there
    // is never a moment when the asset's copy is the install's and not marked so. Both are made
    // in the held editing folder, never where a link or a mount put in its place leads.
    const std::string temp = TempName(paths_.Editing());
    std::string mark;
    DataFolderStep("editing.temp");
    bool made = ::mkdirat(editing.Fd(), NameOf(temp).c_str(), kPrivateFolderMode) == 0;
    int error = errno;
    std::string why;
    if (made) DataFolderStep("editing.mark");
    if (made && (mark = MarkForInstall(editing, NameOf(temp), kuid)).empty()) {
        error = errno;
        RemoveTree(editing.Entry(NameOf(temp)));
        made = false;
    }
    if (made) CrashPoint("install.marked");
    if (made && !PlaceEditingFolderLocked(editing, temp, copy, mark, why)) {
        error = errno;
        made = false;
    }
    if (!made) {
        // The edit goes back where it was rather than be left in the backups for nothing.
        // Only from the day's folder it went into, into the editing folder as it was looked at:
        // never where something put in the place of either leads.
        DataFolderStep("editing.restore");
        if (day >= 0 && ::renameat2(day, NameOf(opening.keptIn).c_str(), editing.Fd(), name.c_str(),
                                    RENAME_NOREPLACE) == 0) {
            DaemonLog("install of %s: its editing copy was put back in %s", Text(kuid).c_str(),
                      copy.c_str());
            opening.keptIn.clear();
        }
        if (day >= 0) ::close(day);
        if (why.empty()) why = std::strerror(error);
        return Fail(StoreStatus::kFailed, "cannot make the editing folder " + copy + ": " + why,
                    error);
    }
    if (day >= 0) ::close(day);
    // A handle others had on the edit now in the backups would commit or revert the install's
    // copy in its place.
    if (opening.wasOpen) DropHandlesLocked(kuid, true);
    StoreResult opened = OpenedForEditLocked(it->second, handle, editingFolder);
    HandleEntry& entry = handles_[handle];
    entry.installMark = mark;
    entry.holderGone = holder.gone;
    CrashPoint("install.opened");
    return opened;
}

StoreResult AssetStore::OpenedForEditLocked(AssetRecord& record, uint64_t& handle,
                                            std::string& editingFolder) {
    record.openForEdit = true;
    handle = NewHandleLocked(record.kuid);
    editingFolder = EditingFolder(record.kuid);
    MarkChangedLocked(record.kuid);
    WriteIndexLocked();
    return {};
}

StoreResult AssetStore::OpenToRead(const KUID& kuid, uint64_t& handle, std::string& folder) {
    handle = kNoHandle;
    folder.clear();
    Lock lock = Ready();
    auto it = index_.records.find(kuid);
    if (it == index_.records.end()) return Fail(StoreStatus::kNotFound, "not installed");
    // The asset as it stands: an edit under way is part of it.
    const bool editing = it->second.openForEdit;
    if (StoreResult usable = UsableLocked(editing ? kEditingFolder : kLocalFolder); !usable.Ok())
        return usable;
    std::string path = editing ? EditingFolder(kuid) : InstalledFolder(kuid);
    if (!IsFolder(path)) return Fail(StoreStatus::kFailed, "there is no folder " + path);
    handle = NewHandleLocked(kuid, HandleUse::kRead, path);
    folder = path;
    // Nothing changes but, at the start of a block of handles, the block's end on disk.
    if (pending_) WriteIndexLocked();
    return {};
}

StoreResult AssetStore::CreateAsset(const KUID& kuid, const std::string& name, uint64_t& handle,
                                    std::string& editingFolder, const InstallHolder* install) {
    handle = kNoHandle;
    if (kuid.IsNull() || !KUIDFromFolderName(AssetFolderName(kuid)))
        return Fail(StoreStatus::kBadAsset, "no usable kuid");
    Lock lock = Ready();
    if (StoreResult usable = UsableLocked(kLocalFolder | kEditingFolder); !usable.Ok())
        return usable;
    if (StoreResult held = CheckInstallHoldLocked(
            kuid,
            "an archive install is filling its editing copy; create it once the install has "
            "ended");
        !held.Ok())
        return held;
    if (index_.records.count(kuid) || IsFolder(InstalledFolder(kuid)) ||
        IsFolder(EditingFolder(kuid)))
        return Fail(StoreStatus::kExists, Text(kuid) + " exists already");
    std::string temp = TempName(paths_.Editing());
    std::string copy = EditingFolder(kuid);
    HeldDataFolder editing;
    if (StoreResult usable =
            BeforeStepLocked("editing.make", kEditingFolder, &editing, paths_.Editing());
        !usable.Ok()) {
        usable.message = "cannot make the editing folder " + copy + ": " + usable.message;
        return usable;
    }
    // Why the copy could not be made, and the system's error.
    std::string why;
    int error = 0;
    AssetConfig written;
    bool readBack = false;
    // Made, filled and marked in the held editing folder, never where a link or a mount put in
    // its place leads.
    DataFolderStep("editing.temp");
    if (::mkdirat(editing.Fd(), NameOf(temp).c_str(), kPrivateFolderMode) != 0) {
        error = errno;
        why = std::strerror(error);
    }
    if (why.empty()) DataFolderStep("editing.config");
    if (why.empty() &&
        !WriteNewConfig(editing, NameOf(temp), temp, kuid, name, written, readBack, why)) {
        error = errno;
        why = "its config could not be written: " +
              (why.empty() ? std::string("the writer refused it") : why);
    }
    // An install's copy is marked as its own before it is in place (see OpenForInstall).
    std::string mark;
    if (why.empty() && install != nullptr) DataFolderStep("editing.mark");
    if (why.empty() && install != nullptr &&
        (mark = MarkForInstall(editing, NameOf(temp), kuid)).empty()) {
        error = errno;
        why = std::string("its install mark could not be made: ") + std::strerror(error);
    }
    if (why.empty()) CrashPoint("create.made");
    if (why.empty() && !PlaceEditingFolderLocked(editing, temp, copy, mark, why)) error = errno;
    if (!why.empty()) {
        RemoveTree(editing.Entry(NameOf(temp)));
        return Fail(StoreStatus::kFailed, "cannot make the editing folder " + copy + ": " + why,
                    error);
    }
    CrashPoint("create.placed");
    AssetRecord& record = index_.records[kuid];
    record.kuid = kuid;
    record.openForEdit = true;
    if (readBack) {
        record.config = FactsFromConfig(kuid, written.root);
        record.configStamp = written.stamp;
        record.cache = kRecordCacheVersion;
    } else {
        ReadConfigInto(record);
    }
    handle = NewHandleLocked(kuid);
    editingFolder = copy;
    if (install != nullptr) {
        HandleEntry& entry = handles_[handle];
        entry.installMark = mark;
        entry.holderGone = install->gone;
    }
    // The copy stands for the record until the index is next written: a start-up that finds
    // it without one adopts it as this record says (open for edit, its config read), unless an
    // install's mark says it takes it out.
    MarkChangedLocked(kuid, true);
    if (pending_) WriteIndexLocked();
    if (install != nullptr) CrashPoint("install.opened");
    return {};
}

StoreResult AssetStore::CloseHandle(uint64_t handle) {
    Lock lock = Ready();
    const auto it = handles_.find(handle);
    if (it == handles_.end() && endedEdits_.erase(handle) != 0) return {};
    HandleEntry* held = LiveHandleLocked(handle);
    if (held == nullptr) return Fail(StoreStatus::kNotFound, "no such handle");
    // An install that failed and could not take its copy out lets go of a copy it left half
    // done: never the user's edit. It stays held as by an install whose requester went without
    // a word, so that the next opening of the asset, or the next start, takes it out.
    if (!held->installMark.empty() && held->revertFailed) {
        held->abandoned = true;
        held->holderGone = [] { return true; };
        NoteLocked(FindingLevel::kWarning, held->kuid,
                   "editing/" + AssetFolderName(held->kuid) +
                       " was left by an archive install that could not take it out; the next "
                       "opening of the asset, or the next start, takes it out");
        return {};
    }
    // The asset stays open for edit: the user edits its copy after the command that opened it
    // has ended, and commits or reverts later. An install that lets go of its copy this way
    // hands it over (a reinstalled asset waits for the user's commit): from here on it is an
    // edit like any other, and a cut-off run no longer takes it out.
    if (!held->installMark.empty()) {
        CrashPoint("install.handover");
        EndInstallHoldLocked(*held);
    }
    handles_.erase(it);
    return {};
}

StoreResult AssetStore::Revert(uint64_t handle) {
    Lock lock = Ready();
    // Its edit is over already: there is nothing of it to throw away.
    if (handles_.count(handle) == 0 && endedEdits_.erase(handle) != 0) return {};
    AssetRecord* record = nullptr;
    if (StoreResult r = EditedRecordLocked(handle, record); !r.Ok()) return r;
    StoreResult result = RevertLocked(*record);
    if (result.Ok())
        endedEdits_.erase(handle);
    else if (HandleEntry* held = LiveHandleLocked(handle);
             held != nullptr && !held->installMark.empty())
        held->revertFailed = true;
    return result;
}

StoreResult AssetStore::RevertLocked(AssetRecord& record) {
    if (StoreResult usable = UsableLocked(kLocalFolder | kEditingFolder); !usable.Ok())
        return usable;
    const KUID kuid = record.kuid;
    // Moved and removed through the editing folder as it is looked at now: a copy missing from
    // whatever was put in its place since is never taken for one already gone, and nothing
    // there is removed.
    HeldDataFolder editing;
    if (StoreResult usable =
            BeforeStepLocked("revert.remove", kEditingFolder, &editing, paths_.Editing());
        !usable.Ok())
        return usable;
    const std::string name = AssetFolderName(kuid);
    const std::string copy = EditingFolder(kuid);
    const std::string held = editing.Entry(name);
    const std::string temp = TempName(paths_.Editing());
    const std::string heldTemp = editing.Entry(temp.substr(temp.rfind('/') + 1));
    if (std::string why = MountPointIn(held); !why.empty())
        return Fail(StoreStatus::kFailed, editing.Said(why));
    const bool present = IsFolder(held);
    if (present && !RenameNoReplace(held, heldTemp))
        return Fail(StoreStatus::kFailed,
                    "cannot remove the editing copy " + copy + ": " + std::strerror(errno));
    CrashPoint("revert.moved");
    // The edit ends only once its copy is gone. What could not be removed is put back where the
    // user left it, still open for edit, for a revert to try again; failing that it is left
    // under its temporary name, which the next start removes.
    if (std::string why; present && !RemoveTree(heldTemp, &why)) {
        const bool back = RenameNoReplace(heldTemp, held);
        why = editing.Said(why);
        // Said of the copy where the user knows it, once it is back there.
        if (size_t at = why.find(temp); back && at != std::string::npos)
            why.replace(at, temp.size(), copy);
        return Fail(StoreStatus::kFailed,
                    "cannot remove the editing copy " + copy + ": " + why +
                        (back ? "; what is left of it is still open for edit there"
                              : "; what is left of it is in " + temp +
                                    ", which the daemon's next start removes"));
    }
    record.openForEdit = false;
    // An asset that was only ever an editing copy is gone with it.
    if (!IsFolder(InstalledFolder(kuid))) index_.records.erase(kuid);
    DropHandlesLocked(kuid, true);
    MarkChangedLocked(kuid);
    WriteIndexLocked();
    return {};
}

// --- what only the daemon knows --------------------------------------------------------------

template <typename T>
StoreResult AssetStore::SetField(const KUID& kuid, T AssetRecord::*field, const T& value,
                                 bool batched) {
    Lock lock = Ready();
    auto it = index_.records.find(kuid);
    if (it == index_.records.end()) return Fail(StoreStatus::kNotFound, "not installed");
    if (!(it->second.*field == value)) {
        it->second.*field = value;
        MarkChangedLocked(kuid, batched);
    }
    return {};
}

StoreResult AssetStore::SetFavorite(const KUID& kuid, bool favorite, bool batched) {
    return SetField(kuid, &AssetRecord::favorite, favorite, batched);
}

StoreResult AssetStore::SetKeywords(const KUID& kuid, const std::string& keywords, bool batched) {
    return SetField(kuid, &AssetRecord::keywords, keywords, batched);
}

StoreResult AssetStore::MarkFromService(const KUID& kuid) {
    Lock lock = Ready();
    auto it = index_.records.find(kuid);
    if (it == index_.records.end() || !it->second.installed)
        return Fail(StoreStatus::kNotFound, "not installed");
    if ((it->second.statusA & kStatusAFromService) == 0) {
        it->second.statusA |= kStatusAFromService;
        MarkChangedLocked(kuid);
        WriteIndexLocked();
    }
    return {};
}

KUID AssetStore::GenerateKUID(int32_t userId, std::string* whyNot) {
    Lock lock = Ready();
    const int32_t before = index_.counters.nextContentId;
    for (;;) {
        int32_t content = index_.counters.nextContentId;
        index_.counters.nextContentId = content >= INT32_MAX - 1 ? 1 : content + 1;
        // Any version of an installed asset holds the content id.
        auto it = index_.records.lower_bound(KUID(userId, content, INT32_MIN));
        bool used = it != index_.records.end() && it->first.userId == userId &&
                    it->first.contentId == content;
        if (used) continue;
        MarkCountersLocked();
        // A KUID leaves only once the counter past it is on disk: handed out before, a daemon
        // stopped before the write lands would hand it out again, to a second asset.
        std::string why;
        if (!WriteIndexLocked(&why)) {
            index_.counters.nextContentId = before;
            if (whyNot != nullptr)
                *whyNot = "the index " + paths_.Database() + " cannot be written: " + why;
            return KUID::kNull;
        }
        return KUID(userId, content, userId < 0 ? 127 : 0);
    }
}

// --- repair ----------------------------------------------------------------------------------

ReconcileReport AssetStore::Repair(const std::function<void(float)>& progress) {
    Lock lock = Ready();
    report_ = ReconcileReport();
    reconciling_ = true;
    if (progress) progress(0.0f);
    // Nothing is adopted, dropped or carried through from folders that are not the store's.
    if (StoreResult usable = UsableLocked(kAllFolders); !usable.Ok()) {
        NoteLocked(FindingLevel::kError, KUID::kNull, "nothing was repaired: " + usable.message);
        reconciling_ = false;
        if (progress) progress(1.0f);
        return report_;
    }
    RecoverChanges();
    Reconcile();
    size_t total = index_.records.size();
    size_t done = 0;
    for (auto& [kuid, record] : index_.records) {
        AssetRecord before = record;
        ReadConfigInto(record);
        if (!(record == before)) {
            ++report_.refreshed;
            MarkChangedLocked(kuid);
        }
        if (progress)
            progress(0.1f + 0.9f * static_cast<float>(++done) / static_cast<float>(total));
    }
    // Faulty configs, and what the assets need and the store does not hold.
    for (const auto& [kuid, record] : index_.records) {
        if (!record.config.read) {
            NoteLocked(FindingLevel::kError, kuid,
                       "no readable config in " + ContentFolderLocked(kuid));
        } else if (record.config.faulty) {
            NoteLocked(FindingLevel::kError, kuid,
                       "the config in " + ContentFolderLocked(kuid) +
                           " names another kuid, or its lists cannot be collected");
        }
        for (const KUID& need : record.config.dependencies)
            if (!IsDependencyHeld(index_.records, need))
                NoteLocked(FindingLevel::kWarning, kuid,
                           "the dependency " + Text(need) + " is not installed");
    }
    reconciling_ = false;
    if (pending_ || batchedSince_) WriteIndexLocked();
    if (progress) progress(1.0f);
    DaemonLog("repair: %zu assets, %zu adopted, %zu dropped, %zu recovered, %zu refreshed",
              index_.records.size(), report_.adopted, report_.dropped, report_.recovered,
              report_.refreshed);
    return report_;
}

}  // namespace wexd
