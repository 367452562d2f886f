// Replacing an installed asset folder so that the asset is never without a complete folder,
// even when the process is cut off at any point.
//
// A change is staged as a complete folder in the staging area "local/.wexstage/<id>", then an
// intent record "<id>.intent" is written (through a flushed twin) naming the change, where the
// staged folder was, and its file-system identity (device and inode, which renames keep). Only
// then is the staged folder swapped with the installed one in one step (renameat2 with
// RENAME_EXCHANGE; where the file system cannot exchange, the installed folder is first moved
// aside to "<id>.old", which the intent also covers), and the old folder moved to
// "backups/<yy-mm-dd>/". Applying an intent is the same code at run time and at start-up: it
// finds where the staged folder has got to by its identity and carries the change through. A
// staged folder without an intent was never complete and is removed.
//
// Intent record, text lines "key=value": op, target (the folder name under local/), source
// (the path the staged folder had when the intent was written), device, inode, and what the
// index learns from the change besides what op says and the folder holds: modified (seconds
// since 1970, when the change was made). Records of an older daemon lack "modified".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_utils.h"
#include "services/wexdaemon/data_paths.h"
#include "services/wexdaemon/folder_ops.h"

namespace wexd {

struct ChangeIntent {
    std::string id;
    std::string op;      // "install" or "commit"
    std::string target;  // folder name under local/
    std::string source;  // where the staged folder was when the intent was written
    EntryId staged;
    int64_t modifiedAt = 0;  // 0: not recorded

    bool operator==(const ChangeIntent&) const = default;
};

// The folders a change acts in, each held as it was looked at (see HeldDataFolder): the installed
// assets, the staging area, and the folder that holds the change's source where that is not the
// staging area (the editing copies, for a commit). Every step of the change acts through them, so
// that nothing put in a folder's place since (a link, a mount) is entered.
struct ChangeFolders {
    HeldDataFolder local;
    HeldDataFolder staging;
    HeldDataFolder source;  // not open when the source lies in the staging area

    // The held folder that holds the change's source.
    const HeldDataFolder& SourceFolder() const { return source.Fd() >= 0 ? source : staging; }
};

// The name of today's folder under backups/ ("yy-mm-dd", local time): the one the program's
// own backups use.
using ::TodaysBackupFolderName;

std::string EncodeIntent(const ChangeIntent& intent);
// False for anything but a whole record of this form.
bool DecodeIntent(std::string_view text, ChangeIntent& out);

class StagingArea {
public:
    explicit StagingArea(const DataPaths& paths);

    const std::string& Folder() const { return folder_; }
    bool Prepare(std::string& error);
    // A fresh change id, unique in this area.
    std::string NewId();
    std::string StagedPath(const std::string& id) const { return folder_ + "/" + id; }
    std::string IntentPath(const std::string& id) const { return folder_ + "/" + IntentName(id); }
    std::string TargetPath(const std::string& name) const { return local_ + "/" + name; }

    // Holds the folders the change acts in, each opened from the data root as a real folder of
    // it: false, with the reason naming the first that is not (errno set), when one cannot be.
    // The source's folder is held when the source (an intent read at start-up may name any path)
    // lies in another folder of the data root than the staging area.
    bool Hold(const ChangeIntent& intent, ChangeFolders& folders, std::string& error) const;

    // Records the intent, through the held staging area; the change is bound to happen from here
    // on.
    bool WriteIntent(const ChangeIntent& intent, const HeldDataFolder& staging, std::string& error);
    // Carries the change through from wherever it stopped, through the held folders, and moves the
    // replaced folder to the backups. True when the target now holds the staged folder. The
    // intent record is left for the caller to remove once the index agrees (RemoveIntent).
    // `beforePlacing` (when given) is asked once the staged folder is in the area and before it
    // is put in place: false, with the reason, stops the change there.
    bool Apply(const ChangeIntent& intent, std::string& error, const ChangeFolders& folders,
               const std::function<bool(std::string& why)>& beforePlacing = {});
    void RemoveIntent(const ChangeIntent& intent, const HeldDataFolder& staging);

    // The intents found in the held area (unreadable ones are reported in `bad`).
    std::vector<ChangeIntent> PendingIntents(const HeldDataFolder& staging,
                                             std::vector<std::string>& bad);
    // The same in the area as it is looked at now; none when it is not a real folder.
    std::vector<ChangeIntent> PendingIntents(std::vector<std::string>& bad);
    // Removes every entry of the held area that no intent is left for; returns their names.
    std::vector<std::string> RemoveStrays(const HeldDataFolder& staging);

    // Moves a folder into today's backups folder under `name` (a number is added when that
    // name is taken), never through a link nor onto another mount (see MoveToBackupsFolder).
    // False, with the path and the reason in `whyNot` when given, when it could not be moved; it
    // is then where it was. `dayFolder`: as MoveToBackupsFolder's.
    bool MoveToBackups(const std::string& path, const std::string& name, std::string* placed,
                       std::string* whyNot = nullptr, int* dayFolder = nullptr);

private:
    // The names, in the area, of a change's intent record and of the folder it moved aside.
    static std::string IntentName(const std::string& id);
    static std::string OldName(const std::string& id);

    std::string root_;
    std::string local_;
    std::string folder_;
    uint32_t counter_ = 0;
};

}  // namespace wexd
