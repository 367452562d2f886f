// The index file "assets.wbi" as an SQLite database: one row per asset record in "assets" and
// the daemon's counters in "counters". It is opened in WAL mode with synchronous=FULL, so a
// change written through Save is on disk when Save returns, and costs the rows it touches,
// not the size of the store. Records are read whole at start-up; the daemon answers from
// memory and writes only what changed.
//
// The file says what it is: application_id "WEXD" and user_version kIndexSchema. A file that
// is not such a database, or that SQLite finds damaged, is told apart from a missing one (or an
// empty one, which holds nothing to keep and is made the new index), so that the store can move
// it aside and rebuild from the folders; and both from a file that
// cannot be opened or read at all (a link in its place, a refusal, a full disk), which says
// nothing of what it holds and is left as it is. An index of the older soup form is recognised
// by its magic, read through asset_index.h and converted.
//
// The index's own files, the file and the journals SQLite keeps beside it ("-journal", "-wal",
// "-shm"), are used only as regular files: never through a symbolic link and never a fifo in
// their place. The folder that holds them is taken wherever it leads (the data root may be a
// link, as its user's choice).
//
// Rows whose values the daemon could never have written (a KUID without a folder name, a
// status outside a byte, a list blob of the wrong size) are skipped and counted; mistyped
// optional columns take their defaults, as soup entries did.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "services/wexdaemon/asset_index.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wexd {

constexpr int32_t kIndexSchema = 2;

enum class IndexFileKind {
    kMissing,
    // A regular file that holds nothing: a new index whose first page was never written (its
    // first start cut off, or on a disk that had no room). SQLite takes it for a new database,
    // and a journal beside it for a leftover that can hold nothing of it.
    kEmpty,
    kDatabase,    // starts with the SQLite header
    kSoup,        // starts with the soup magic: the older form
    kOther,       // a regular file that holds anything else
    kUnopenable,  // no regular file (a link, a folder, a fifo), or one that cannot be read
};
// What the file at `path` is; for kUnopenable, *why says why, as the system gives it ("a
// symbolic link, not a regular file", "Permission denied"). A fifo is never waited on.
IndexFileKind ClassifyIndexFile(const std::string& path, std::string* why = nullptr);

// `path` with the links of its folder resolved, as every connection names the file (the folder
// is the data root, which may be a link as its user's choice). False, with the reason, when the
// folder cannot be found.
bool ResolveIndexPath(const std::string& path, std::string& real, std::string& why);

class IndexDatabase {
public:
    IndexDatabase() = default;
    ~IndexDatabase();
    IndexDatabase(const IndexDatabase&) = delete;
    IndexDatabase& operator=(const IndexDatabase&) = delete;

    // Opens (creating when missing, mode 0600) the database at `path` and checks it: false
    // with a reason when SQLite cannot use it, finds it damaged, or it is not an index of
    // this schema. A new file gets the schema. *damaged (when given) tells the failures that
    // are the file's own (no database, a damaged one, not an index of this schema) from those
    // that say nothing of it (a link in its place, a refusal, a full disk, a lock).
    bool Open(const std::string& path, std::string& why, bool* damaged = nullptr);
    // Opens the database at `path` only to read it, with none of Open's checks: a second
    // connection beside an open one, for reading every record while the first one writes.
    bool OpenToRead(const std::string& path, std::string& why);
    bool IsOpen() const { return db_ != nullptr; }
    void Close();
    // Whether the last failure of the open database was SQLite finding the file no database
    // or a damaged one.
    bool FoundDamaged() const;

    // Every usable record and the counters; rows that cannot be used are counted in *skipped.
    bool Load(IndexContents& out, std::string& why, size_t* skipped = nullptr);
    // Every usable record in KUID order, handed to `each` (which may take it); stops early,
    // with success, when `each` returns false.
    bool Scan(const std::function<bool(AssetRecord& record)>& each, std::string& why,
              size_t* skipped = nullptr);
    bool LoadCounters(IndexCounters& out, std::string& why);
    // The usable records of every version of the user's content id (only `version` when
    // given), appended to `out`.
    bool FindVersions(int32_t userId, int32_t contentId, const int32_t* version,
                      std::vector<AssetRecord>& out, std::string& why);

    // One transaction: the records named in `changed` are written as `index` holds them, or
    // deleted when it no longer does; the counters with them when `counters`.
    bool Save(const IndexContents& index, const std::set<KUID>& changed, bool counters,
              std::string& why);
    // One transaction that makes the file hold exactly `index`.
    bool SaveAll(const IndexContents& index, std::string& why);

private:
    // Opens the connection with `flags` after checking the index's files; makes the file when
    // `fresh` is given, which then says whether it was empty.
    bool Connect(const std::string& path, int flags, bool* fresh, std::string& why);
    bool Exec(const char* sql, std::string& why);
    bool Prepare(const char* sql, sqlite3_stmt*& statement, std::string& why);
    // Runs a statement that returns no rows, prepared from `sql` at its first use and kept in
    // `statement`.
    bool Run(sqlite3_stmt*& statement, const char* sql, std::string& why);
    bool WriteRecord(const AssetRecord& record, std::string& why);
    bool DeleteRecord(const KUID& kuid, std::string& why);
    bool WriteCounters(const IndexCounters& counters, std::string& why);
    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT, rolled back when it fails.
    template <typename F>
    bool InTransaction(F body, std::string& why);
    std::string Error() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* counter_ = nullptr;
    sqlite3_stmt* versions_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
};

// Writes `index` as a new database at `path` (which must not exist) and closes it, leaving
// no journal beside it: the twin that converting an older index renames into place.
bool CreateIndexDatabase(const std::string& path, const IndexContents& index, std::string& why);

// The index in the file at `path` whatever its form (for tests and tools): kMissing, kLoaded,
// or, with a reason, kCorrupt or kFailed.
IndexLoad ReadIndexFile(const std::string& path, IndexContents& out, std::string& why,
                        size_t* skipped = nullptr);

}  // namespace wexd
