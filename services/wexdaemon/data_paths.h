// Where the daemon's files live. The daemon is started from the install's bin/ folder; the
// install root is the parent of bin/, and the data root is its "UserData" folder, exactly
// where the client looks. Everything the daemon writes is under the data root.
#pragma once

#include <string>
#include <string_view>

namespace wexd {

struct DataPaths {
    std::string root;  // the data root ("UserData")

    std::string Database() const { return root + "/assets.wbi"; }
    // Where an index of the older form is converted before it replaces that file.
    std::string DatabaseTwin() const { return root + "/assets.wbi.new"; }
    std::string LockFile() const { return root + "/assets.wbi.lock"; }
    std::string LogFile() const { return root + "/wexdaemon.log"; }
    std::string HostLogFile() const { return root + "/commandhost.log"; }
    std::string Local() const { return root + "/local"; }
    std::string Editing() const { return root + "/editing"; }
    std::string Backups() const { return root + "/backups"; }
    std::string Settings() const { return root + "/settings"; }
    // Where a change to an installed folder is staged before it is swapped in (StagingArea).
    std::string Staging() const { return Local() + "/.wexstage"; }
    // The archive files handed to the command host, and below it the content service's files.
    std::string Cache() const { return root + "/cache"; }
    std::string ServiceCache() const { return Cache() + "/vendrix"; }
    // Where the program's listing commands file archives and SQL text, through twins.
    std::string ListingOutput() const { return root + "/Halvex Asset Parse"; }
};

// The data root of the install that holds the program: "UserData" in the parent of the
// program's folder, found ignoring letter case when it exists under another spelling. Empty
// when the program's path has no such parent.
std::string DataRootForProgram(std::string_view programPath);

// Makes the data root alone, and registers it with the file layer as private: the daemon's log,
// which lives there, can then be opened before the rest is made and what that says is kept.
bool MakeDataRoot(const DataPaths& paths, std::string& error);

// Makes the data root and the folders the daemon keeps in it, registers the root with the file
// layer as private, and makes a tree that an older program left open to other users its user's
// alone (see MakeTreePrivate). False, with the reason, when a folder cannot be made or is not a
// real folder (see UseDataFolder), or the record of that walk (settings/private-tree) is a file
// mounted there from elsewhere: the daemon then cannot start. A settings file mounted there is
// left as it is, and logged.
bool MakeDataFolders(const DataPaths& paths, std::string& error);

// SQLite writes the index's files in place: each that has other hard links (a copy of UserData
// made with `cp -al`) is given an inode of its own before the index is opened, so that nothing
// the daemon writes reaches the copy (Sys::SetOwnFileApart). False, with the reason, when one is
// a mount point or could not be given its own copy: the daemon then cannot start.
bool SetIndexFilesApart(const DataPaths& paths, std::string& error);

// Removes what a daemon cut off left of the twins (Sys::OwnTwinName) through which the files of
// the data root and of the settings are written, by this build and by older ones, each by the
// exact name of its file; every other name there is the user's and stays. Logs what went. Only
// the daemon that holds the lock calls it: no other writes there.
void RemoveLeftOwnTwins(const DataPaths& paths);

// Every folder the daemon keeps in the data root is used only as a real folder: never through a
// symbolic link (even one that leads to a folder), and never when a file, a fifo or anything else
// stands in its place or its user may not use it (see foundation/real_folder.h). This is the one
// place that holds each of them, and every folder between it and the root, to that rule; the root
// itself is taken wherever it leads, as the user's choice. The daemon checks every folder at its
// start (MakeDataFolders) and again at each use, since a folder may be replaced while it runs.
//
// A folder mounted in such a place (a bind mount, a tmpfs, a user's FUSE mount) is another file
// system, which nothing of the daemon's enters or changes: it is refused as a link is, the data
// root alone being the user's to mount where they please.
//
// Checks `folder` (a path below the data root `root`) that way, making what is missing of it when
// `make` says so: false with the reason in `why`, naming the folder, and errno set.
bool UseDataFolder(const std::string& root, const std::string& folder, std::string& why,
                   bool make = true);

// One of those folders, opened as UseDataFolder checks it, for a step that writes, moves, changes
// or removes what is in it to act through: the step reaches the folder that was checked, never
// what has been put in its place since (a link, a mount, a fifo), wherever the folder has gone.
class HeldDataFolder {
public:
    HeldDataFolder() = default;
    ~HeldDataFolder();
    HeldDataFolder(const HeldDataFolder&) = delete;
    HeldDataFolder& operator=(const HeldDataFolder&) = delete;

    // As UseDataFolder; the folder is held open from here on.
    bool Open(const std::string& root, const std::string& folder, std::string& why,
              bool make = false);
    int Fd() const { return fd_; }
    // A path to the entry `name` of the held folder that reaches it through the descriptor
    // (the system's name for the open folder), for the walks that take a path.
    std::string Entry(std::string_view name) const;
    // `text` with every path made by Entry said as the folder's own path, for the user.
    std::string Said(std::string text) const;

private:
    int fd_ = -1;
    std::string path_;
};

// Tests only: called with the name of a step of a change (one that writes, moves, changes or
// removes in the folders above) just before the folders it acts in are looked at once more, so
// that a test can put something else in a folder's place at that very moment. Null: none.
using DataFolderStepHook = void (*)(const char* step);
void SetDataFolderStepHook(DataFolderStepHook hook);
void DataFolderStep(const char* step);

// True when `claimed` (a client's database path: any letter case, '\' or '/' separators)
// names the "assets.wbi" of the data root `root`: the file names match ignoring case and the
// folders are one and the same folder on disk.
bool IsSameDatabase(std::string_view claimed, std::string_view root);

}  // namespace wexd
