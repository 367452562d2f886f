// The daemon's asset store: installed asset folders under "local/", editing copies under
// "editing/" (a new asset has only its editing copy until its first commit), replaced and deleted
// folders under "backups/<yy-mm-dd>/", and the index "assets.wbi" that caches them with what only
// the daemon knows.
//
// Folders are the truth. Every change to a folder goes through a temporary name and a rename
// (replacing an installed folder through the staging area's intent and exchange), and the
// index is written after it; start-up completes or discards what a cut-off run left half done
// and reconciles the index with the folders. An editing copy that an archive install holds is
// marked by an empty file beside it, "editing/.wexinstall-<device>-<inode>-<made>-<folder name>",
// from before the copy is in place until the install commits, reverts or hands it over: start-up
// moves the copy such a mark names into the backups, so that a cut-off install never leaves a
// half-filled asset open for edit, and nothing a user put in a copy so marked is lost. Reconciling
// a large store takes a look at every folder, so start-up lists the folders and then answers
// questions about single assets at once, looking at each asset's folder (and those of what it
// needs) before its record is used, while a thread of the store's own reads the rest of the index
// and looks at every other folder; everything else waits until that is done. The index is an SQLite
// database written one change at a time (only the records a change touched, synced): changes are on
// disk before the request that made them is answered, except those marked as batched, which are
// written within kBatchDelay.
//
// All operations may be called from any thread; they are serialised by one lock. Copying a
// folder into the staging area happens outside it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/wexdaemon/asset_index.h"
#include "services/wexdaemon/data_paths.h"
#include "services/wexdaemon/index_database.h"
#include "services/wexdaemon/staging_area.h"

namespace wexd {

struct AssetConfig;

enum class StoreStatus {
    kOk,
    kNotFound,     // no such asset, or no such handle
    kOpenForEdit,  // refused while the asset is open for edit
    kNotOpen,      // the asset has no editing copy
    kBadAsset,     // the folder has no usable config or "kuid" tag
    kExists,       // an asset of that KUID exists already
    kFailed,       // a file-system step failed; nothing was changed
};

struct StoreResult {
    StoreStatus status = StoreStatus::kOk;
    std::string message;
    // The system's error number of the file-system step that failed, where one did and the
    // caller may act on it (a full disk); 0 otherwise.
    int systemError = 0;

    bool Ok() const { return status == StoreStatus::kOk; }
};

// Whether a failure's system error says the disk (or the user's share of it) is full: nothing
// more can be written there until room is made.
bool IsDiskFull(int systemError);

// One thing reconciling or repairing found, for the log and the repair's report; levels are
// those of results-log messages.
enum class FindingLevel : uint32_t { kInfo = 1, kWarning = 2, kError = 3 };
struct StoreFinding {
    FindingLevel level = FindingLevel::kInfo;
    KUID kuid;  // the asset it is about; null when none
    std::string text;
};

// What start-up (or a repair) found and did.
struct ReconcileReport {
    bool indexMissing = false;
    bool indexRebuilt = false;  // the index was corrupt, moved aside and rebuilt
    size_t recovered = 0;       // interrupted folder changes carried through
    size_t adopted = 0;         // folders without a record
    size_t dropped = 0;         // records without a folder
    size_t removed = 0;         // stray temporary folders and files
    size_t refreshed = 0;       // records whose config changed on disk
    std::vector<StoreFinding> findings;
};

// What opening an asset for an archive install found of an edit the user had, and did with it.
struct InstallOpening {
    bool wasOpen = false;  // it was open for edit: its editing copy held the user's work
    std::string keptIn;    // where that copy went, whole, in the backups
    std::string notKept;   // why it could not go there; it was then left as it was
};

// Who opens an asset for an archive install. The editing copy the install fills is the
// install's alone while its handle lives: an opening for edit (or for another install) is
// refused meanwhile, with the reason, so that nothing the user puts there is thrown away with
// the install's copy should the install revert. `gone`, when set, tells whether the requester
// has ended without closing its handle (its link dropped): the copy is then the remains of an
// install that never finished, and the next opening takes it out, as the next start does.
struct InstallHolder {
    std::function<bool()> gone;
};

// What a commit did besides installing the editing copy.
struct CommitInfo {
    // In: the copy is the asset as an archive brought it, not a change made here, so the
    // asset is not marked locally modified. (A commit that start-up carries through after a
    // cut-off run counts as a change: the safe side.)
    bool asArchived = false;
    // Out: the asset was new: it had no installed folder before.
    bool firstCommit = false;
    // Out: lines for the user, one for each entry of the copy left out of what was installed
    // (symbolic links and other entries that are neither files nor folders).
    std::vector<std::string> warnings;
};

class AssetStore {
public:
    static constexpr std::chrono::milliseconds kBatchDelay{200};
    // Handles are numbered from a block whose end is on disk before the first of them is
    // handed out, so that a restart never hands one out again; a block costs one write.
    static constexpr uint64_t kHandleBlock = 1024;
    // A temporary file in the data root younger than this may be a client's, still in use.
    static constexpr std::chrono::seconds kClientTemporaryAge{60};

    explicit AssetStore(DataPaths paths);
    ~AssetStore();
    AssetStore(const AssetStore&) = delete;
    AssetStore& operator=(const AssetStore&) = delete;

    // Opens the index, carries interrupted changes through and lists the asset folders; the
    // rest of reconciling (the index read whole, every folder looked at, the index written
    // when anything changed) goes on in the background when the index was read as a database
    // and no change was interrupted, else it is done here. False (with a reason) when the
    // folders cannot be used.
    bool Open(std::string& error);
    // Waits until the store is reconciled.
    void WaitUntilReconciled();
    // Tests only: called on the store's thread before it reads the records of the index, so
    // that a test can ask its questions while only the listed folders are known.
    static void SetReconcileGateForTests(std::function<void()> gate);
    // Tests only: asked before the store reads an asset's records from the index while they are
    // not all read; a reason returned fails that read with it, as the index failing to give them
    // (not damage: a lock another program holds on the file, a failing disk). Empty: read.
    static void SetRecordReadFailureForTests(std::function<std::string(const KUID& kuid)> fail);
    // Called, on the store's own thread, with the reason when reconciling cannot read an asset's
    // record from the index, whole or one by one, after a few tries: the store can then answer
    // nothing whole, and never takes the asset from its folder in place of the record it could not
    // read; what waits for the store to be reconciled waits on (the daemon ends at once).
    void SetUnreadableIndexHook(std::function<void(const std::string& why)> hook);
    // Whether reconciling gave up so.
    bool Unreadable();
    bool Reconciled();
    // What reconciling found; waits until it is done.
    const ReconcileReport& Report();
    const DataPaths& Paths() const { return paths_; }
    // Stops reconciling when it goes on, and writes what is still unwritten.
    void Close();

    // --- queries ---------------------------------------------------------------------------
    // Find, ContentFolder and VisitAsset answer at once while the store is being reconciled,
    // after looking at the folders of the assets they read; the other queries wait.
    std::optional<AssetRecord> Find(const KUID& kuid);
    std::vector<KUID> List();
    size_t Count();
    std::string InstalledFolder(const KUID& kuid) const;
    // The same, written into `out`: an answer about every asset names each one's folder in
    // memory it reuses.
    void InstalledFolderInto(const KUID& kuid, std::string& out) const;
    std::string EditingFolder(const KUID& kuid) const;
    IndexCounters Counters();
    // Calls `visit` with every record, in KUID order, under the store's lock: for answers that
    // look at many records at once. The visitor must not call back into the store.
    void Visit(const std::function<void(const std::map<KUID, AssetRecord>&)>& visit);
    // Visit for an answer about one asset: the visitor may read the asset's record and the
    // records of every version of what it needs (its dependencies, and the ones given in
    // `needs`), and no other.
    void VisitAsset(const KUID& kuid, const std::vector<KUID>& needs,
                    const std::function<void(const std::map<KUID, AssetRecord>&)>& visit);
    // The folder the asset's files are read from: its installed folder, or for a new asset
    // that was never committed its editing copy; empty for an asset the store does not hold.
    std::string ContentFolder(const KUID& kuid);

    // --- folder changes: complete on disk and in the index when they return ------------------
    // Installs a copy of the folder under the KUID its config names, replacing (and backing
    // up) an installed folder of that KUID.
    // `warnings` (when given) receives lines for the user about the folder's config, such as
    // a text that ends inside a container, whether or not the install was made, and names each
    // entry left out of the copy (symbolic links and other entries that are neither files nor
    // folders).
    StoreResult InstallFolder(const std::string& source, KUID& installed,
                              std::vector<std::string>* warnings = nullptr);
    // Moves the installed folder to the backups and drops the record; refused while the asset
    // is open for edit.
    StoreResult DeleteAsset(const KUID& kuid);
    // Opens the asset for edit: makes its editing copy unless it has one (every handle shares
    // the one copy) and hands out a new handle. A copy that cannot be made fails (kFailed) with
    // the path and the system's reason. Refused (kOpenForEdit, with the reason) while an archive
    // install fills the asset's editing copy (see InstallHolder).
    StoreResult OpenForEdit(const KUID& kuid, uint64_t& handle, std::string& editingFolder);
    // Opens the asset for edit for an archive install, in one step: a new handle on an empty
    // editing folder (its user's alone) for the archive's files. An editing copy the asset had,
    // the user's edit, is first moved whole, in one rename, into today's backups, and `opening`
    // says where (the daemon's log too); one that cannot be moved there (the backups or the
    // day's folder not a real folder, say) is left as it was and so is the asset: kFailed, with
    // the reason in `opening.notKept` as well. An asset that was not open gets no copy of its
    // installed folder, which the install would only clear. Handles others had to edit the
    // asset are forgotten: their edit is in the backups, and the new copy is the install's.
    // The install holds the copy until its handle closes or the edit ends (see InstallHolder);
    // the copy is marked on disk as the install's until then, so that a daemon cut off
    // meanwhile takes it out at its next start, the installed folder left as it was. A folder
    // that cannot be made fails (kFailed) with its path and the system's reason (and error).
    StoreResult OpenForInstall(const KUID& kuid, uint64_t& handle, std::string& editingFolder,
                               InstallOpening& opening, const InstallHolder& holder = {});
    // Hands out a handle to read the asset, in the folder that holds it as it stands: its
    // editing copy, edits and all, while it is open for edit; else its installed folder. Makes
    // no copy and changes nothing, so the asset is as it was when the handle closes; a handle
    // to read can neither commit nor revert. kNotFound for an asset the store does not hold,
    // kFailed when its folder is gone.
    StoreResult OpenToRead(const KUID& kuid, uint64_t& handle, std::string& folder);
    // Makes a new asset that exists only as its editing copy (a config naming it) until it is
    // committed, and hands out a handle to it; reverting it removes it altogether. Its record
    // is written with the next write of the index: until then the editing copy stands for it
    // (start-up adopts it as this record says). With `install`, the asset is made for an archive
    // install, which holds it as OpenForInstall's does: cut off before the install commits it
    // or hands it over, the next start takes it out altogether. A copy that cannot be made fails
    // (kFailed) with its path and the system's reason (and error).
    StoreResult CreateAsset(const KUID& kuid, const std::string& name, uint64_t& handle,
                            std::string& editingFolder, const InstallHolder* install = nullptr);
    // Forgets a handle. The asset stays open for edit until a commit or a revert; but a copy
    // that no handle holds and that is still the same as the installed folder does not stop a
    // delete (an asset opened for edit and never changed is deletable once nobody holds it).
    // An install's handle closed hands its copy over: it is then an edit like any other.
    StoreResult CloseHandle(uint64_t handle);
    // Installs the editing copy in place of the installed folder; the asset is then closed and
    // every handle to edit it forgotten. The copy is made the store's own first (see
    // PrepareCopyForStore): its links and other entries that are neither files nor folders are
    // left out, never followed, each named in info's warnings; a file with other links gets a
    // copy of its own; its folders are made 0700 and its files 0600, whatever modes the user
    // made them with. A copy that cannot be made so is not committed (kFailed, with the reason).
    // The first commit of an asset as archived moves its copy into place in one rename, as the
    // install of a new folder does. A copy that is the same as the installed folder changes
    // nothing: it is discarded and the asset closed, as it was. Refused (kBadAsset, nothing
    // changed) when the copy's config cannot be read or does not name the asset.
    StoreResult Commit(uint64_t handle, CommitInfo* info = nullptr);
    // Throws the editing copy away; the asset is then closed and every handle to edit it
    // forgotten. A copy that cannot be removed whole fails (kFailed, with the reason) and leaves
    // what is left of it open for edit. Through a handle whose edit was ended meanwhile through
    // another (two users reverting at once), the asset is no longer open for that edit:
    // nothing changes, and the revert succeeds, as it does of any asset not open for edit; an
    // edit opened since through a new handle is not touched.
    StoreResult Revert(uint64_t handle);
    // The asset of an open handle.
    std::optional<KUID> HandleAsset(uint64_t handle);
    // The asset a handle is open on, or was opened to edit before that edit was ended through
    // another handle (a commit or a revert): for a refusal to name it.
    std::optional<KUID> HandleAssetOrEnded(uint64_t handle);
    // The folder a handle works in: for a handle to edit, the editing copy while the asset is
    // open for edit; for a handle to read, the folder it was handed out with. Empty for an
    // unknown handle.
    std::string HandleFolder(uint64_t handle);

    // --- what only the daemon knows --------------------------------------------------------
    StoreResult SetFavorite(const KUID& kuid, bool favorite, bool batched);
    StoreResult SetKeywords(const KUID& kuid, const std::string& keywords, bool batched);
    // Marks an installed asset as installed from the content service (A.5).
    StoreResult MarkFromService(const KUID& kuid);
    // A new KUID of the user, from the content-id counter, not used by any installed asset. It
    // is handed out only once the counter past it is written: the null KUID, with the reason in
    // `whyNot` when given, when the index cannot be written (a full disk), the counter unmoved.
    KUID GenerateKUID(int32_t userId, std::string* whyNot = nullptr);

    // --- repair ----------------------------------------------------------------------------
    // Carries interrupted changes through, reconciles the index with the folders and reads
    // every asset's config again, reporting what it found (faulty configs and missing
    // dependencies included); `progress` is called with the share done (0 to 1) under the
    // store's lock. The index is written when anything changed.
    ReconcileReport Repair(const std::function<void(float)>& progress);

    // --- the index file --------------------------------------------------------------------
    // Writes the index when changes wait that are not batched; true when it is up to date.
    bool Flush();
    // Writes batched changes once they have waited kBatchDelay (or at once with force).
    void FlushBatched(bool force = false);
    // When batched changes are next due; nullopt when none wait.
    std::optional<std::chrono::steady_clock::time_point> BatchDue() const;

private:
    using Lock = std::unique_lock<std::mutex>;

    // Opens the index: loads it (only its counters when `counted`, for the records to be read
    // later), converts the older form, or moves a damaged or foreign file aside and starts
    // afresh (the folders then rebuild it). `counted` tells which was done. False only when no
    // index can be kept at all.
    bool LoadIndex(bool& counted, std::string& error);
    // Takes the lock once the store is reconciled.
    Lock Ready();
    // The rest of opening, on the store's own thread: the records read, stray temporary files
    // removed, every asset reconciled a few at a time (questions about single assets are
    // answered in between).
    void ReconcileInBackground();
    // The end of reconciling: the index written when anything changed, waiters woken.
    void FinishReconcilingLocked();
    // Lists the asset folders of local/ and editing/ (other entries are logged).
    void ListAssetFoldersLocked();
    // Reconciles one asset with its folders as listed: adopts a folder without a record, drops
    // a record without a folder, reads a config changed since it was cached, and brings the
    // installed and open-for-edit flags in line.
    void ReconcileOneLocked(const KUID& kuid);
    // While reconciling: makes sure the asset, or every listed and indexed version of the
    // user's content id, is reconciled before its record is read (reading it from the index
    // first when the records are not all read yet). False, with the reason in `why` (when
    // given), when the index could not give a record: that asset is left unreconciled and its
    // record as it is in the file, never taken afresh from its folder in its place, and is
    // checked again at its next look.
    bool CheckLocked(const KUID& kuid, std::string* why = nullptr);
    bool CheckVersionsLocked(const KUID& kuid, std::string* why = nullptr);
    // The records of every version of the asset's user and content id (only `version` when
    // given) from the index, appended to `rows`. False, with the reason, when the index could
    // not give them; a damaged file gives what it can, as the rebuild from the folders that
    // follows does.
    bool ReadVersionsLocked(const KUID& kuid, const int32_t* version,
                            std::vector<AssetRecord>& rows, std::string& why);
    // For a question whose asset's record the index could not give: waits until the store's
    // thread has read every record and reconciled the store, to answer from that.
    void AwaitReconciledLocked(Lock& lock);
    bool MoveIndexAside(const std::string& why);
    void RecoverChanges();
    // Takes out the editing copies that an archive install opened in a run that was cut off
    // before the install committed them or handed them over, by the marks beside them (see
    // MarkForInstall), into today's backups; removes every mark. A copy that is not the very
    // folder a mark names (made since at the same device and inode) is left as it is. Only at
    // the start: no install holds anything then.
    void TakeOutUnfinishedInstalls();
    // Removes the temporary files ("temp-*.tmp", the form the program's twins take) that a
    // cut-off run left wherever twins are written below the data root: settings/ (`settings`),
    // or the data root, the top of each data location, cache/, the editing copies and the
    // listing output (see the .cpp). Returns how many were removed.
    size_t RemoveStaleTemporaries(bool settings);
    void Reconcile();
    // The KUIDs of the asset folders in a location's folder; other entries are logged. `whole`
    // says whether the folder could be read to its end.
    std::set<KUID> AssetFoldersIn(const std::string& folder, const char* location, bool& whole);
    // Adds the record of an asset folder found on disk (in editing/ only, or installed).
    void Adopt(const KUID& kuid, bool editingOnly);
    // Logs a finding; keeps it in the report while start-up or a repair reconciles.
    void NoteLocked(FindingLevel level, const KUID& kuid, std::string text);
    // Whether a live handle names the asset.
    bool HeldLocked(const KUID& kuid) const;
    // Discards the editing copy of an asset open for edit when it is the same as the installed
    // folder, through the folders as they are looked at now; `discarded` tells whether it did.
    // kFailed, with the reason, when one of them is no longer a real folder of the data root.
    StoreResult DiscardUnchangedCopyLocked(AssetRecord& record, bool& discarded);
    // Writes what changed; false (logged, and the reason in `whyNot` when given) when the index
    // could not be written, everything still marked to be written.
    bool WriteIndexLocked(std::string* whyNot = nullptr);
    // Notes a record changed (or gone) for the next index write; a batched change may wait
    // kBatchDelay, any other is written before the request that made it is answered.
    void MarkChangedLocked(const KUID& kuid, bool batched = false);
    void MarkCountersLocked();
    void ReadConfigInto(AssetRecord& record);
    std::string ContentFolderLocked(const KUID& kuid) const;
    std::optional<KUID> HandleAssetLocked(uint64_t handle);
    // The record of the asset a handle holds open for edit.
    StoreResult EditedRecordLocked(uint64_t handle, AssetRecord*& record);
    // Sets one field of an installed asset's record; a change is marked for writing.
    template <typename T>
    StoreResult SetField(const KUID& kuid, T AssetRecord::*field, const T& value, bool batched);
    // What a handle was handed out for.
    enum class HandleUse { kEdit, kRead };
    struct HandleEntry {
        KUID kuid;
        HandleUse use = HandleUse::kEdit;
        std::string folder;  // a handle to read: the folder it reads
        // An archive install's handle: the mark of the copy it holds, and whether its
        // requester has gone (see InstallHolder).
        std::string installMark;
        std::function<bool()> holderGone;
        // An install's handle whose revert failed: should its holder let go of it, the copy is
        // what the install left half done, never handed over as an edit (see CloseHandle).
        bool revertFailed = false;
        // Let go of by its holder after such a revert: only the install's hold on the copy is
        // left of it, for the next opening or start to take the copy out.
        bool abandoned = false;
    };
    // The entry of a handle its holder may still use: none for one closed, even one whose
    // entry stays to hold an install's abandoned copy until it is taken out.
    HandleEntry* LiveHandleLocked(uint64_t handle);
    // Forgets the handles on the asset: every one, or (when an edit ends) those to edit; a
    // handle to read goes on reading the asset as it now stands. An install's hold ends with its
    // handle.
    void DropHandlesLocked(const KUID& kuid, bool editOnly = false);
    // Marks `folder`, about to be renamed into place as the asset's editing copy, as an archive
    // install's: an empty file beside the copies whose name gives the folder's identity, the
    // time it was made (where the file system keeps it) and the asset's folder name, made before
    // the copy appears under its name and removed only once it is committed, handed over or gone,
    // so that no cut-off leaves an install's copy unmarked. `folder` is the folder's name in the
    // held editing folder, in which the mark is made. The mark's path, or empty (errno set) when it
    // could not be made.
    std::string MarkForInstall(const HeldDataFolder& editing, const std::string& folder,
                               const KUID& kuid);
    // Ends an install's hold on its copy: its mark goes.
    void EndInstallHoldLocked(HandleEntry& entry);
    // Refuses an opening (kOpenForEdit, with `refusal` as the reason) while an install holds
    // the asset's copy. An install whose requester has gone holds nothing: its copy is taken out
    // here (a new asset that was only that copy goes with it), and the opening goes on.
    StoreResult CheckInstallHoldLocked(const KUID& kuid, const char* refusal);
    // Puts the editing folder made at `temp` in place as the asset's copy, through the held
    // editing folder once it is looked at again. False, with the reason in `why` (errno set),
    // when it is no longer a real folder or the rename fails: the folder and its mark (when
    // given) are then removed from the held folder.
    bool PlaceEditingFolderLocked(const HeldDataFolder& editing, const std::string& temp,
                                  const std::string& copy, const std::string& mark,
                                  std::string& why);
    // Commit's work, under the lock.
    StoreResult CommitLocked(uint64_t handle, CommitInfo* info);
    // Revert's work on the asset's record once the handle was checked.
    StoreResult RevertLocked(AssetRecord& record);
    uint64_t NewHandleLocked(const KUID& kuid, HandleUse use = HandleUse::kEdit,
                             std::string folder = {});
    // The end of an opening for edit whose editing copy is in place: the record marked open and
    // written, and a new handle on the copy.
    StoreResult OpenedForEditLocked(AssetRecord& record, uint64_t& handle,
                                    std::string& editingFolder);
    // Stages `staged` (already complete and at intent.source) in place of the installed
    // folder of kuid, through a change record. `read`: as for LearnChangeLocked.
    StoreResult ReplaceInstalled(ChangeIntent intent, const KUID& kuid, bool asArchived,
                                 const AssetConfig* read);
    // Puts a folder whose asset has none installed in place in one rename (no change record:
    // start-up adopts a folder found in local/ without a record as this change records it),
    // then indexes it; false (errno set) when the rename fails, nothing changed.
    // `from`: the held folder (see HeldDataFolder) in which intent.source lies, by its name.
    bool PlaceNewLocked(ChangeIntent& intent, int from, const KUID& kuid, bool asArchived,
                        const AssetConfig& read, const char* placedPoint);
    // What the index learns from an install or a commit that is in place: the same at run
    // time and when start-up completes the change from its record. `read` (when given) is the
    // config as read before the change from the folder now in place: it is taken for what the
    // folder holds while its file's time says it has not changed since, and read again
    // otherwise.
    void LearnChangeLocked(const ChangeIntent& intent, const KUID& kuid, bool asArchived = false,
                           const AssetConfig* read = nullptr);
    std::string TempName(const std::string& folder);
    // The folders of the data root an operation works in. Each is used only when it is a real
    // folder (see UseDataFolder), and every operation looks again before it changes anything:
    // one may be replaced while the daemon runs. (The backups are also looked at by the move
    // into them, through what it opened.)
    enum StoreFolder : unsigned {
        kLocalFolder = 1,
        kStagingFolder = 2,
        kEditingFolder = 4,
        kBackupsFolder = 8,
        kAllFolders = 15,
    };
    // kFailed, with the reason naming the first of `folders` that is not a real folder (also
    // logged); nothing was changed.
    StoreResult UsableLocked(unsigned folders) const;
    // Just before the step `step` of a change writes, moves, changes or removes anything: the
    // folders are looked at once more (one may have been replaced since the change began), and
    // `heldPath` (when `held` is given) is held open for the step to act through. kFailed, with
    // the reason (also logged), when one is no longer a real folder of the data root.
    StoreResult BeforeStepLocked(const char* step, unsigned folders, HeldDataFolder* held = nullptr,
                                 const std::string& heldPath = {}) const;

    DataPaths paths_;
    const std::string local_ = paths_.Local();
    // The index file by the real path of its folder, found once at the start: the data root may
    // be a link, and every connection reaches the index the start opened, wherever the link
    // leads later. Messages name it as paths_ does.
    std::string indexFile_;
    StagingArea staging_;
    mutable std::mutex mutex_;
    IndexContents index_;
    IndexDatabase db_;
    std::set<KUID> dirty_;        // records changed or dropped since the last write
    bool countersDirty_ = false;  // the counters too
    bool rewriteAll_ = false;     // the whole index, as after a rebuild or a conversion
    std::map<uint64_t, HandleEntry> handles_;
    // Handles to edit forgotten because their edit ended through another handle, with their
    // asset, until their holder closes or reverts them; the oldest go beyond kEndedEditsKept
    // (a holder that never closes its handle).
    static constexpr size_t kEndedEditsKept = 4096;
    std::map<uint64_t, KUID> endedEdits_;
    // Unwritten changes that are not batched. Changed under the lock; Flush reads it without.
    std::atomic<bool> pending_{false};
    std::optional<std::chrono::steady_clock::time_point> batchedSince_;
    ReconcileReport report_;
    bool reconciling_ = false;  // findings are kept in report_
    uint32_t tempCounter_ = 0;
    bool open_ = false;
    // The next handle, and how many of the block whose end the index holds are left.
    uint64_t handleCursor_ = 1;
    uint64_t handlesLeft_ = 0;

    // Reconciling in the background (see Open): whether it is under way, whether every record
    // of the index has been read, the asset folders listed at the start, the assets reconciled
    // so far, and the thread.
    bool reconciled_ = true;
    bool recordsRead_ = true;
    bool stopReconciling_ = false;
    std::condition_variable reconciledWake_;
    std::set<KUID> localFolders_;
    std::set<KUID> editingFolders_;
    // False when that location's folder could not be read whole: its listing then tells only
    // of folders that are there, and an asset missing from it is looked for by its own folder.
    bool localListedWhole_ = true;
    bool editingListedWhole_ = true;
    std::set<KUID> checked_;
    std::thread reconciler_;
    // Reconciling gave up on a record it could not read (see SetUnreadableIndexHook): the store
    // is never taken for reconciled.
    bool unreadable_ = false;
    std::function<void(const std::string& why)> unreadableHook_;
};

}  // namespace wexd
