// The byte sizes of asset folders, kept between questions: the asset-information request
// reports the size of every installed asset it is asked about, and walking the folder each time
// made a question about every asset of a large store (as "authors" asks) cost a walk of the
// whole store.
//
// A folder whose size is kept is watched (inotify): the system queues a note of every file
// made, written, renamed or removed in its top level, and of the folder itself moved or removed,
// before the change returns to whoever made it. A kept size holds until a note names its
// folder, so an unchanged folder costs no look at all. The notes are read once for all the
// questions one receive brought, by a look that begins after they arrived (arrival_clock.h): a
// change made before a question was sent is seen by its answer. The watch is added before the
// folder is walked, so a change during the walk is not lost; a note read while the walk goes on
// keeps its result from being kept. A change in a sub-folder shows once the top level next
// changes.
//
// A watch holds the folder's entry in the system's memory, and the user's watches are shared
// by every program of the user: at most a share of them are taken (WatchBudget). Folders beyond
// it, or whose watch cannot be added, are looked at instead at every question: such a size is
// kept while the folder is the same entry with the same time stamps (every change the daemon
// makes puts a new folder in place, and adding, removing or renaming a top-level file changes
// its time stamps); a file written in place shows once the folder itself next changes, and a
// folder changed within kSettleTime of its measurement is measured again each time, since time
// stamps that close together may not tell two changes apart. When the system's queue of notes
// ran over, every kept size is forgotten.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "configdata/kuid.h"
#include "services/wexdaemon/arrival_clock.h"

namespace wexd {

class FolderSizes {
public:
    static constexpr std::chrono::seconds kSettleTime{1};
    // Watches taken at most, however many the system allows: each holds a folder's entry in
    // the system's memory.
    static constexpr size_t kMostWatches = 32768;
    // The share of the user's watches (/proc/sys/fs/inotify/max_user_watches) taken at most:
    // one part in kWatchShare, leaving the rest to the user's other programs.
    static constexpr size_t kWatchShare = 4;

    // `settle`: how old a looked-at folder's last change must be for its size to be kept (tests
    // give 0). `watches`: how many folders may be watched at most (0: none, every folder is
    // looked at).
    explicit FolderSizes(std::chrono::nanoseconds settle = kSettleTime,
                         size_t watches = WatchBudget());
    ~FolderSizes();
    FolderSizes(const FolderSizes&) = delete;
    FolderSizes& operator=(const FolderSizes&) = delete;

    // The watches this machine lets the daemon take: a share of the user's, at most
    // kMostWatches.
    static size_t WatchBudget();

    // FolderFileBytes of the asset's folder, from what was kept when the folder is unchanged.
    // `arrival`: when the question arrived; a change made before then is seen.
    uint32_t Bytes(const KUID& asset, const std::string& folder,
                   uint64_t arrival = kArrivalUnknown);
    // How many folders were walked so far, and how many are watched now (for tests).
    uint64_t Walks() const;
    size_t Watched() const;

private:
    struct Kept {
        // A fingerprint of the folder's path: a store keeps one for each of its assets, and
        // the path itself, the same for every question, would double what is kept.
        uint64_t folder = 0;
        int watch = -1;  // the folder's watch; -1 when it is looked at instead
        // Set anew from stamp_ whenever a note or a forgetting names the entry: a walk's result
        // is kept only when the entry's stamp is still the one it began with.
        uint64_t stamp = 0;
        bool sized = false;  // `bytes` holds
        uint32_t bytes = 0;
        // What the look saw, for a folder that is not watched.
        dev_t device = 0;
        ino_t inode = 0;
        int64_t modified = 0;  // ns
        int64_t changed = 0;   // ns
    };
    using KeptMap = std::unordered_map<KUID, Kept, KUIDHash>;

    static uint64_t Fingerprint(const std::string& folder);
    // Watches the folder for the entry when the budget and the system allow; false when it
    // cannot.
    bool WatchLocked(const KUID& asset, const std::string& folder, Kept& kept);
    void UnwatchLocked(Kept& kept);
    // Reads every queued note, forgetting the sizes they name (every size when the queue ran
    // over), and drops the watches of folders moved or removed.
    void ReadNotesLocked();
    // The size of a folder that is not watched, by a look at its time stamps.
    uint32_t LookedBytes(const KUID& asset, const std::string& folder, uint64_t fingerprint);
    // Looks at the folder (never through a link); false when it cannot.
    bool Look(const std::string& folder, struct stat& st);

    // Parent folders held open (O_PATH) to look at their entries from, kept until the end: at
    // most kParentsKept (others are looked at by their whole path).
    static constexpr size_t kParentsKept = 16;

    std::chrono::nanoseconds settle_;
    size_t budget_;
    mutable std::mutex lock_;
    KeptMap kept_;
    // The asset each watch is for.
    std::unordered_map<int, KUID> watched_;
    int notes_ = -1;  // the inotify descriptor; -1 when nothing is watched
    // The notes were read through to the end by a look that began once every question of this
    // arrival tick or before had arrived.
    uint64_t notesReadFor_ = kArrivalUnknown;
    // ... and began once the daemon had made this many changes of its own.
    uint64_t ownChangesRead_ = 0;
    uint64_t stamp_ = 0;
    std::map<std::string, int, std::less<>> parents_;
    uint64_t walks_ = 0;
};

}  // namespace wexd
