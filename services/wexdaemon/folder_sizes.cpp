#include "services/wexdaemon/folder_sizes.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <system_error>

#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

int64_t Nanoseconds(const struct timespec& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// What changes a folder's size as its top level holds it: a file made, written, truncated,
// renamed or removed there (an entry's attributes changed too, as a touch of the folder asks
// for it to be measured again), and the folder itself moved or removed. Never through a link.
constexpr uint32_t kSizeChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                  IN_DONT_FOLLOW;
// Notes after which the watch is no longer the folder at its path, or no longer there.
constexpr uint32_t kWatchEnds = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// The user's watches when the system does not say: the system's own old default.
constexpr size_t kUserWatchesUnknown = 8192;

}  // namespace

FolderSizes::FolderSizes(std::chrono::nanoseconds settle, size_t watches)
    : settle_(settle), budget_(watches) {}

FolderSizes::~FolderSizes() {
    {
        std::lock_guard<std::mutex> hold(aheadLock_);
        stopLookers_ = true;
        aheadWork_.notify_all();
    }
    // No looker is started once they are stopped.
    for (std::thread& looker : lookers_)
        looker.join();
    if (notes_ != -1) ::close(notes_);
    for (const auto& [path, fd] : parents_)
        ::close(fd);
}

size_t FolderSizes::WatchBudget() {
    size_t userWatches = 0;
    std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> userWatches;
    if (userWatches == 0) userWatches = kUserWatchesUnknown;
    return std::min(kMostWatches, userWatches / kWatchShare);
}

uint64_t FolderSizes::Fingerprint(const std::string& folder) {
    return std::hash<std::string>()(folder);
}

bool FolderSizes::WatchLocked(const KUID& asset, const std::string& folder, Kept& kept) {
    if (watched_.size() >= budget_) return false;
    if (notes_ == -1) {
        // Made for the first watch; without it every folder is looked at, as beyond the budget.
        notes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notes_ == -1) {
            budget_ = 0;
            return false;
        }
        // Its queue is empty: as read through by a look that begins now.
        notesReadFor_ = ArrivalsSoFar();
        ownChangesRead_ = OwnChangesSoFar();
    }
    const int watch = ::inotify_add_watch(notes_, folder.c_str(), kSizeChanges);
    if (watch == -1) {
        // The user's watches are used up: no more are tried until one of ours is let go.
        if (errno == ENOSPC) budget_ = watched_.size();
        return false;
    }
    auto [it, added] = watched_.emplace(watch, asset);
    // The same folder reached by another asset's path: its notes serve that asset alone.
    if (!added && !(it->second == asset)) return false;
    kept.watch = watch;
    kept.sized = false;
    kept.stamp = ++stamp_;
    return true;
}

void FolderSizes::UnwatchLocked(Kept& kept) {
    if (kept.watch == -1) return;
    ::inotify_rm_watch(notes_, kept.watch);
    watched_.erase(kept.watch);
    kept.watch = -1;
}

void FolderSizes::ReadNotesLocked() {
    const uint64_t arrived = ArrivalsSoFar();
    const uint64_t ownChanges = OwnChangesSoFar();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(notes_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            // Nothing can be told from the notes any more: every folder is looked at.
            ::close(notes_);
            notes_ = -1;
            budget_ = 0;
            watched_.clear();
            for (auto& [asset, kept] : kept_) {
                kept.watch = -1;
                kept.sized = false;
                kept.stamp = ++stamp_;
            }
            return;
        }
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* note = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
            if (note->mask & IN_Q_OVERFLOW) {
                // Notes were lost: any kept size may be stale. The watches stand.
                for (auto& [asset, kept] : kept_) {
                    kept.sized = false;
                    kept.stamp = ++stamp_;
                }
                continue;
            }
            auto w = watched_.find(note->wd);
            if (w == watched_.end()) continue;
            auto it = kept_.find(w->second);
            if (note->mask & kWatchEnds) {
                // The folder went, or another may stand at its path: the entry goes, and the
                // next question watches and measures whatever is there.
                if (!(note->mask & IN_IGNORED)) ::inotify_rm_watch(notes_, note->wd);
                watched_.erase(w);
                if (it != kept_.end() && it->second.watch == note->wd) kept_.erase(it);
            } else if (it != kept_.end()) {
                it->second.sized = false;
                it->second.stamp = ++stamp_;
            }
        }
    }
    notesReadFor_ = arrived;
    ownChangesRead_ = ownChanges;
}

uint32_t FolderSizes::Bytes(const KUID& asset, const std::string& folder, uint64_t arrival) {
    const uint64_t fingerprint = Fingerprint(folder);
    std::unique_lock<std::mutex> hold(lock_);
    if (notes_ != -1 && (arrival == kArrivalUnknown || arrival > notesReadFor_ ||
                         OwnChangesSoFar() != ownChangesRead_))
        ReadNotesLocked();
    auto it = kept_.find(asset);
    if (it != kept_.end() && it->second.watch != -1 && it->second.sized &&
        it->second.folder == fingerprint)
        return it->second.bytes;
    if (it == kept_.end()) {
        it = kept_.emplace(asset, Kept{}).first;
        it->second.folder = fingerprint;
        it->second.stamp = ++stamp_;
    } else if (it->second.folder != fingerprint) {
        // The asset's folder is now another: nothing kept for the old one holds.
        UnwatchLocked(it->second);
        it->second.folder = fingerprint;
        it->second.sized = false;
        it->second.confirmedFor = kArrivalUnknown;
        it->second.stamp = ++stamp_;
    }
    Kept& kept = it->second;
    if (kept.watch == -1 && !WatchLocked(asset, folder, kept)) {
        // Looked at ahead, by a look that began after the question arrived and after the
        // daemon's last change of its own.
        if (kept.sized && arrival != kArrivalUnknown && arrival <= kept.confirmedFor &&
            kept.confirmedOwn == OwnChangesSoFar())
            return kept.bytes;
        ++looks_;
        // What was kept, and the parent to look from, taken under this one hold: an unchanged
        // folder is then answered without taking the lock again.
        const Kept seen = kept;
        const int parentFd = ParentLocked(folder);
        hold.unlock();
        return LookedBytes(asset, folder, seen, parentFd);
    }
    // Watched before the walk: a change while it goes on leaves a note.
    const uint64_t stamp = kept.stamp;
    ++walks_;
    hold.unlock();
    const uint32_t bytes = FolderFileBytes(folder);
    hold.lock();
    auto now = kept_.find(asset);
    if (now != kept_.end() && now->second.stamp == stamp) {
        now->second.bytes = bytes;
        now->second.sized = true;
    }
    return bytes;
}

bool FolderSizes::KeptSizeHolds(const Kept& kept, const struct stat& st) {
    return kept.sized && kept.device == st.st_dev && kept.inode == st.st_ino &&
           kept.modified == Nanoseconds(st.st_mtim) && kept.changed == Nanoseconds(st.st_ctim);
}

int FolderSizes::ParentLocked(const std::string& folder) {
    // Parents are only ever added (up to kParentsKept), so one found stays open while in use.
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == folder.size()) return -1;
    const std::string_view parent(folder.data(), slash);
    auto it = parents_.find(parent);
    if (it == parents_.end() && parents_.size() < kParentsKept) {
        std::string path(parent);
        int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd != -1) it = parents_.emplace(std::move(path), fd).first;
    }
    return it != parents_.end() ? it->second : -1;
}

bool FolderSizes::Look(const std::string& folder, int parentFd, struct stat& st) {
    // Looked at from its parent folder, held open: one step of the path rather than every one.
    if (parentFd == -1) return ::lstat(folder.c_str(), &st) == 0;
    const char* name = folder.c_str() + folder.find_last_of('/') + 1;
    return ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

uint32_t FolderSizes::LookedBytes(const KUID& asset, const std::string& folder, const Kept& seen,
                                  int parentFd) {
    // An entry watched meanwhile (by another question) is the watch's to keep.
    auto looked = [&](KeptMap::iterator it) {
        return it != kept_.end() && it->second.watch == -1 && it->second.folder == seen.folder;
    };
    struct stat st {};
    if (!Look(folder, parentFd, st) || !S_ISDIR(st.st_mode)) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = kept_.find(asset);
        if (looked(it)) kept_.erase(it);
        ++walks_;
        return FolderFileBytes(folder);
    }
    const int64_t modified = Nanoseconds(st.st_mtim);
    const int64_t changed = Nanoseconds(st.st_ctim);
    // The same entry with the same time stamps as when its size was kept, by a look that began
    // after the question arrived: the kept size holds, whatever the entry became meanwhile.
    if (KeptSizeHolds(seen, st)) return seen.bytes;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++walks_;
    }
    struct timespec clock {};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const uint32_t bytes = FolderFileBytes(folder);
    const bool settled = Nanoseconds(clock) - std::max(modified, changed) >= settle_.count();
    std::lock_guard<std::mutex> hold(lock_);
    auto it = kept_.find(asset);
    if (looked(it)) {
        Kept& kept = it->second;
        kept.sized = settled;
        kept.device = st.st_dev;
        kept.inode = st.st_ino;
        kept.modified = modified;
        kept.changed = changed;
        kept.bytes = bytes;
        // What a look ahead confirmed was the size before.
        kept.confirmedFor = kArrivalUnknown;
        if (settled) keptByStamps_.store(true, std::memory_order_relaxed);
    }
    return bytes;
}

void FolderSizes::LookAhead(const KUID& asset, const std::string& folder) {
    std::lock_guard<std::mutex> hold(aheadLock_);
    if (stopLookers_ || ahead_.count == kMostWaitingAhead) return;
    if (lookers_.empty()) {
        try {
            for (size_t i = 0; i < kLookers; ++i)
                lookers_.emplace_back([this] { Looker(); });
        } catch (const std::system_error&) {
            // No thread to look with: every question looks for itself.
            stopLookers_ = true;
            aheadWork_.notify_all();
            return;
        }
    }
    if (ahead_.count == ahead_.entries.size()) ahead_.entries.emplace_back();
    Ahead& ahead = ahead_.entries[ahead_.count++];
    ahead.asset = asset;
    ahead.folder.assign(folder);
    // A looker goes on until none is left; it is woken once there are enough for a round, not
    // for every one (a wake costs this thread a system call). Fewer wait for the next round:
    // their questions look for themselves meanwhile.
    if (ahead_.count == kTakenAtOnce) aheadWork_.notify_one();
}

void FolderSizes::Looker() {
    // Which of the looks taken confirm a size kept by its folder's time stamps (a watched one
    // needs no look), and what they saw.
    struct Seen {
        size_t at = 0;  // in `taken`
        int parentFd = -1;
        bool isFolder = false;  // the look found a folder, as `st` tells
        struct stat st {};
    };
    AheadList taken;
    std::vector<Seen> looks;
    std::unique_lock<std::mutex> waiting(aheadLock_);
    for (;;) {
        aheadWork_.wait(waiting, [this] {
            return stopLookers_ || (!heldForTest_ && (ahead_.count >= kTakenAtOnce ||
                                                      (draining_ != 0 && ahead_.count != 0)));
        });
        if (stopLookers_) return;
        // Every one waiting, so that the lock the questions take is taken once for them all.
        std::swap(taken, ahead_);
        ahead_.count = 0;
        ++lookingAhead_;
        waiting.unlock();
        // Worked out here, not by the thread that asks: it reads every link.
        for (size_t i = 0; i < taken.count; ++i)
            taken.entries[i].fingerprint = Fingerprint(taken.entries[i].folder);
        looks.clear();
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (size_t i = 0; i < taken.count; ++i) {
                const Ahead& ahead = taken.entries[i];
                auto it = kept_.find(ahead.asset);
                if (it == kept_.end() || it->second.watch != -1 || !it->second.sized ||
                    it->second.folder != ahead.fingerprint)
                    continue;
                looks.push_back(Seen{i, ParentLocked(ahead.folder)});
            }
        }
        // Taken before the looks begin: they serve the questions that had arrived by then,
        // while the daemon has made no change since.
        const uint64_t arrivals = ArrivalsSoFar();
        const uint64_t ownChanges = OwnChangesSoFar();
        for (Seen& look : looks) {
            look.isFolder = Look(taken.entries[look.at].folder, look.parentFd, look.st) &&
                            S_ISDIR(look.st.st_mode);
        }
        if (!looks.empty()) {
            std::lock_guard<std::mutex> hold(lock_);
            for (const Seen& look : looks) {
                const Ahead& ahead = taken.entries[look.at];
                auto it = kept_.find(ahead.asset);
                if (!look.isFolder || it == kept_.end()) continue;
                Kept& kept = it->second;
                if (kept.watch == -1 && kept.folder == ahead.fingerprint &&
                    KeptSizeHolds(kept, look.st) && arrivals >= kept.confirmedFor) {
                    kept.confirmedFor = arrivals;
                    kept.confirmedOwn = ownChanges;
                }
            }
        }
        waiting.lock();
        --lookingAhead_;
        if (ahead_.count == 0 && lookingAhead_ == 0) aheadDone_.notify_all();
    }
}

void FolderSizes::WaitForLooksAhead() {
    std::unique_lock<std::mutex> waiting(aheadLock_);
    ++draining_;
    aheadWork_.notify_all();
    aheadDone_.wait(waiting, [this] { return ahead_.count == 0 && lookingAhead_ == 0; });
    --draining_;
}

void FolderSizes::HoldLooksAhead(bool held) {
    std::lock_guard<std::mutex> hold(aheadLock_);
    heldForTest_ = held;
    aheadWork_.notify_all();
}

size_t FolderSizes::WaitingAhead() {
    std::lock_guard<std::mutex> hold(aheadLock_);
    return ahead_.count;
}

uint64_t FolderSizes::Walks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return walks_;
}

uint64_t FolderSizes::Looks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return looks_;
}

size_t FolderSizes::Watched() const {
    std::lock_guard<std::mutex> hold(lock_);
    return watched_.size();
}

}  // namespace wexd
