// The program's settings groups, which the daemon keeps for its clients: one text config file
// per group, "<group>.txt" in the data root's "settings" folder (the text form, so that a user
// or a script can also set a value by hand). A group the daemon does not hold is an empty
// tree. A group is replaced whole, through a twin file and a rename, so a failed write leaves
// the old group as it was.
//
// Group names come from clients: only names of 1 to 64 letters, digits, '-', '_' and '.' (not
// starting with '.') name a group, matched ignoring letter case; any other name is refused.
//
// Groups read are kept in memory while their file stays as it was, since the asset-information
// request asks for authors' names again and again; a file changed by hand is read afresh. The
// settings folder is watched (inotify): the system queues a note of every file made, changed,
// renamed or removed in it before the change returns to whoever made it, so a group is kept
// until a note names its file, and a question costs no look at the file. Where the folder cannot
// be watched, or the system's queue of notes ran over, each question looks at the file's time
// stamp and size instead.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "configdata/tdb_tag_ref.h"
#include "services/wexdaemon/arrival_clock.h"

namespace wexd {

// The group and key that hold the user id of the KUIDs the daemon generates (an int), and the
// user id used while none is set: 0, the id of local content that no registered author owns.
inline constexpr std::string_view kSettingsDatabaseGroup = "database";
inline constexpr std::string_view kSettingUserId = "user-id";
inline constexpr int32_t kLocalContentUserId = 0;

// The group that names authors: keys are author ids in decimal, values their names.
inline constexpr std::string_view kSettingsAuthorsGroup = "authors";

enum class SettingsRead {
    kRead,        // the group's tree (an empty container for a group not held)
    kBadName,     // the name names no group
    kUnreadable,  // the group's file exists but cannot be read
};

class SettingsStore {
public:
    explicit SettingsStore(std::string folder) : folder_(std::move(folder)) {}

    static bool IsGroupName(std::string_view group);

    // The group's tree, a copy the caller owns.
    SettingsRead Read(std::string_view group, TDBTagRef& out);
    // False (with a reason) for a bad name or a failed write.
    bool Write(std::string_view group, const TDBTagRef& tree, std::string& error);
    // One value as text; empty when the group, the key or the value is missing.
    std::string Get(std::string_view group, std::string_view key);

    // A number that changes whenever a group may read otherwise than before (a note named its
    // file, a group was written, or the folder is not watched, where it changes at every call):
    // a value worked out from the groups stays good while the number is the same. The notes
    // are read for a request that arrived after they were last read (or whose arrival is not
    // known); one that arrived before is answered from that reading, which began after it came.
    uint64_t Generation(uint64_t arrival = kArrivalUnknown);

    ~SettingsStore();
    // Tests only: whether the folder is watched (it is by default, where the system can).
    void SetWatchingForTests(bool watch);

private:
    struct Loaded {
        int64_t stamp = 0;  // of the file the tree was read from; 0 when there was none
        int64_t size = 0;
        bool readable = true;
        bool watched = false;  // read while the folder was watched: kept until a note names it
        TDBTagRef tree;        // never handed out: readers get copies or values
    };

    std::string PathOf(std::string_view group) const;
    // Whether the folder is a real folder of the data root it lies in (see UseDataFolder);
    // false with the reason naming it.
    bool UsableLocked(std::string& why) const;
    // The group as its file is now, read again only when the file changed. Caller holds the
    // lock and has checked the name.
    const Loaded& LoadLocked(std::string_view group);
    // Starts watching the folder, once; false when it cannot be watched.
    bool WatchLocked();
    // Forgets the groups the queued notes name (every group, and the watch, when the notes
    // ran over or the folder itself went).
    void ReadNotesLocked();

    std::string folder_;
    std::mutex mutex_;
    std::map<std::string, Loaded> loaded_;
    int notes_ = -1;  // the inotify descriptor; -1 when not watching
    uint64_t generation_ = 0;
    // The notes were read through to the end by a look that began once every request of this
    // arrival tick or before had arrived.
    uint64_t notesReadFor_ = kArrivalUnknown;
    bool watchTried_ = false;
    bool watchAllowed_ = true;
};

}  // namespace wexd
