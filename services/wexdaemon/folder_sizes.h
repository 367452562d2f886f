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
//
// A look costs a system call, and with it the caches the answer then needs: a question that
// has arrived and waits its turn may have its folder looked at ahead (LookAhead), on threads of
// the sizes' own. Such a look serves the questions that arrived before it began, as the notes
// do, and only while the daemon has made no change of its own since it began; a question it
// cannot serve looks for itself. It only ever confirms a kept size: it never measures. Asking
// for one takes a lock of its own, never the one the answers take: the thread that asks reads
// the link the answering thread answers, and made it wait at every question.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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
    // Has the folder looked at ahead of a question about the asset that has arrived, when its
    // size is kept by its time stamps; returns at once (never looks itself).
    void LookAhead(const KUID& asset, const std::string& folder);
    // False while no size is kept by time stamps, as on a store every folder of which is
    // watched: a look ahead would then find nothing to confirm, and the caller need not even
    // name the folder. Read without the lock, so it may lag; it never turns false again.
    bool MayLookAhead() const { return keptByStamps_.load(std::memory_order_relaxed); }
    // Tests only: has every look asked for ahead made, and waits until they are done.
    void WaitForLooksAhead();
    // Tests only: while held, no looker takes the looks asked for; how many wait.
    void HoldLooksAhead(bool held);
    size_t WaitingAhead();
    // Looks waiting at most; a question asked beyond them looks for itself.
    static constexpr size_t kMostWaitingAhead = 4096;
    // How many folders were walked so far, and how many are watched now (for tests).
    uint64_t Walks() const;
    size_t Watched() const;
    // How many looks questions made themselves (for tests).
    uint64_t Looks() const;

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
        // A look ahead found the folder as kept: it serves the questions whose arrival is at
        // most `confirmedFor` while the daemon's own changes are still `confirmedOwn`.
        uint64_t confirmedFor = kArrivalUnknown;
        uint64_t confirmedOwn = 0;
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
    // The size of a folder that is not watched, by a look at its time stamps: `seen` is its
    // entry as it was before the look, `parentFd` the parent to look from (-1: none).
    uint32_t LookedBytes(const KUID& asset, const std::string& folder, const Kept& seen,
                         int parentFd);
    // A look at a folder not watched found it as it was when its kept size was measured.
    static bool KeptSizeHolds(const Kept& kept, const struct stat& st);
    // The parent folder held open to look at the folder from; -1 when there is none.
    int ParentLocked(const std::string& folder);
    // Looks at the folder (never through a link); false when it cannot.
    static bool Look(const std::string& folder, int parentFd, struct stat& st);

    // Parent folders held open (O_PATH) to look at their entries from, kept until the end: at
    // most kParentsKept (others are looked at by their whole path).
    static constexpr size_t kParentsKept = 16;
    // Threads that look ahead: a question costs a look, so two keep ahead of the one thread
    // that answers a link's questions.
    static constexpr size_t kLookers = 2;
    // Looks that wake a looker: it takes every one waiting then.
    static constexpr size_t kTakenAtOnce = 32;
    struct Ahead {
        KUID asset;
        std::string folder;
        uint64_t fingerprint = 0;  // of `folder`, filled in by the looker that takes it
    };
    // Looks asked for, in a list whose entries are used again (their folders' room with them):
    // the first `count` hold.
    struct AheadList {
        std::vector<Ahead> entries;
        size_t count = 0;
    };
    void Looker();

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
    uint64_t looks_ = 0;
    std::atomic<bool> keptByStamps_{false};

    // The looks ahead, under a lock of their own (all above but the flag is `lock_`'s). A
    // looker never holds both: it lets this one go before it takes `lock_`.
    std::mutex aheadLock_;
    AheadList ahead_;          // asked for and not yet taken
    size_t lookingAhead_ = 0;  // lookers under way
    size_t draining_ = 0;      // callers of WaitForLooksAhead: lookers take any that wait
    bool stopLookers_ = false;
    bool heldForTest_ = false;
    std::condition_variable aheadWork_;
    std::condition_variable aheadDone_;
    std::vector<std::thread> lookers_;
};

}  // namespace wexd
