#include "services/wexdaemon/index_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <vector>

#include "foundation/real_folder.h"
#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

// "WEXD": tells our index from any other SQLite database.
constexpr int32_t kApplicationId = 0x57455844;
constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr char kSoupMagic[4] = {'A', 'C', 'S', '$'};

// A busy database is only ever another connection of ours reading it (a test, a tool); wait
// for it rather than fail a write.
constexpr int kBusyTimeoutMs = 5000;

const char* const kSchema =
    "CREATE TABLE assets ("
    " user_id INTEGER NOT NULL, content_id INTEGER NOT NULL, version INTEGER NOT NULL,"
    " username TEXT, status_a INTEGER, status_b INTEGER, status_c INTEGER, status_d INTEGER,"
    " favorite INTEGER, keywords TEXT, installed INTEGER, editing INTEGER, validation INTEGER,"
    " config_stamp INTEGER, installed_at INTEGER, modified_at INTEGER, cache INTEGER,"
    " title TEXT, kind TEXT, category_class TEXT, category_region TEXT, category_era TEXT,"
    " build REAL, config_read INTEGER, config_faulty INTEGER, config_script INTEGER,"
    " dependencies BLOB, obsoletes BLOB,"
    " PRIMARY KEY (user_id, content_id, version)) WITHOUT ROWID;"
    "CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;";

const char* const kUpsert =
    "INSERT OR REPLACE INTO assets VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
    " ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28)";
#define HALVEX_INDEX_COLUMNS                                                                  \
    "SELECT user_id, content_id, version, username, status_a, status_b, status_c, status_d,"  \
    " favorite, keywords, installed, editing, validation, config_stamp, installed_at,"        \
    " modified_at, cache, title, kind, category_class, category_region, category_era, build," \
    " config_read, config_faulty, config_script, dependencies, obsoletes FROM assets"
const char* const kSelect = HALVEX_INDEX_COLUMNS;
// One user's content id, every version of it (?3 null) or one.
const char* const kSelectVersions =
    HALVEX_INDEX_COLUMNS " WHERE user_id=?1 AND content_id=?2 AND (?3 IS NULL OR version=?3)";
#undef HALVEX_INDEX_COLUMNS

// SQLite makes, opens and writes the index's files through system calls it lets a program put
// in its place, and reads the system's reason for a failure only once it has finished with it,
// by when later calls may have changed or cleared it. An open that would make its file and fails
// (a journal or the shared-memory file on a disk with no inode left) is even tried again to read
// only, and the reason then kept is the second try's: "No such file or directory" for a file that
// could not be made. So these calls are watched on each thread, for Error to give the reason of
// the call that failed.
using SystemOpen = int (*)(const char* path, int flags, int mode);
using SystemWrite = ssize_t (*)(int fd, const void* bytes, size_t size);
using SystemWriteAt = ssize_t (*)(int fd, const void* bytes, size_t size, off_t at);
using SystemTruncate = int (*)(int fd, off_t size);
SystemOpen gSystemOpen = nullptr;
SystemWrite gSystemWrite = nullptr;
SystemWriteAt gSystemWriteAt = nullptr;
SystemTruncate gSystemTruncate = nullptr;

struct FailedCalls {
    int makeError = 0;       // the reason of the last open that would have made its file
    std::string makePath;    // and its path
    std::string lastFailed;  // the path of the last open that failed; empty after one that did not
    int writeError = 0;      // the reason of the last write or size change that failed
};
thread_local FailedCalls tFailedCalls;

int OpenWatched(const char* path, int flags, int mode) {
    const int fd = gSystemOpen(path, flags, mode);
    const int error = errno;
    FailedCalls& failed = tFailedCalls;
    if (fd >= 0) {
        failed.lastFailed.clear();
    } else {
        failed.lastFailed = path;
        if ((flags & O_CREAT) != 0) {
            failed.makeError = error;
            failed.makePath = path;
        }
    }
    errno = error;
    return fd;
}

// Keeps the reason of a write or a size change that failed (`result` negative): what SQLite
// does next (a rollback, which truncates its files again) does not clear it.
template <typename T>
T Watched(T result) {
    if (result < 0) tFailedCalls.writeError = errno;
    return result;
}

ssize_t WriteWatched(int fd, const void* bytes, size_t size) {
    return Watched(gSystemWrite(fd, bytes, size));
}
ssize_t WriteAtWatched(int fd, const void* bytes, size_t size, off_t at) {
    return Watched(gSystemWriteAt(fd, bytes, size, at));
}
int TruncateWatched(int fd, off_t size) {
    return Watched(gSystemTruncate(fd, size));
}

// Puts the watched calls in the place of SQLite's, once, before the first connection is made.
void WatchSystemCalls() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
        auto watch = [vfs](const char* name, auto& original, auto watched) {
            original = reinterpret_cast<std::remove_reference_t<decltype(original)>>(
                vfs->xGetSystemCall(vfs, name));
            if (original != nullptr)
                vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(watched));
        };
        watch("open", gSystemOpen, &OpenWatched);
        watch("write", gSystemWrite, &WriteWatched);
        watch("pwrite64", gSystemWriteAt, &WriteAtWatched);
        watch("ftruncate", gSystemTruncate, &TruncateWatched);
    });
}

// The system's reason for a failure SQLite reports with `code` and `system`: the reason of the
// make that failed where the open that failed last was its second try of the same file, and the
// reason of the write that failed where SQLite kept none (it keeps none for a full disk). What
// was watched is told once: a later failure is not given an earlier one's reason.
int TrueSystemError(int code, int system) {
    FailedCalls& failed = tFailedCalls;
    if (code == SQLITE_CANTOPEN && system == ENOENT && failed.makeError != 0 &&
        !failed.lastFailed.empty() && failed.lastFailed == failed.makePath)
        system = failed.makeError;
    else if (code == SQLITE_FULL || (code == SQLITE_IOERR && system == 0))
        system = failed.writeError;
    failed = FailedCalls();
    return system;
}

// Finalises a statement when it goes out of scope.
struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

// The failures by which SQLite says that the file is no database or a damaged one: the only
// ones that say anything of what the file holds.
bool IsDamage(int code) {
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Why the entry at `file` cannot be one of the index's own files ("a symbolic link, not a
// regular file"); empty when it is a regular file, or when there is none.
std::string NotARegularFile(const std::string& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
    if (S_ISREG(st.st_mode)) return "";
    return std::string(EntryKindName(st.st_mode)) + ", not a regular file";
}

// The file at `path` named as SQLite is to open it, and checked with the journals beside it.
// SQLite, told not to follow a link to the file, refuses a path with a link anywhere in it; the
// folder is the data root, which may be a link as its user's choice (the daemon refuses links
// below it), so the file is named from its folder's real path and a link is refused only where
// the index's own files are. SQLite opens those without following a link, but looking for a
// change to roll back it would wait on a fifo put in a journal's place: each is looked at first.
bool IndexFilesPath(const std::string& path, std::string& real, std::string& why) {
    if (!ResolveIndexPath(path, real, why)) return false;
    why = NotARegularFile(real);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (!why.empty()) break;
        const std::string reason = NotARegularFile(real + suffix);
        if (!reason.empty()) why = path + suffix + " is " + reason;
    }
    return why.empty();
}

// --- reading a row: a mistyped optional column keeps the default ----------------------------

bool IntColumn(sqlite3_stmt* s, int column, int64_t& out) {
    if (sqlite3_column_type(s, column) != SQLITE_INTEGER) return false;
    out = sqlite3_column_int64(s, column);
    return true;
}

template <typename T>
void GetInt(sqlite3_stmt* s, int column, T& out) {
    int64_t v;
    if (IntColumn(s, column, v) && v >= INT32_MIN && v <= INT32_MAX) out = static_cast<T>(v);
}

void GetWide(sqlite3_stmt* s, int column, int64_t& out) {
    int64_t v;
    if (IntColumn(s, column, v)) out = v;
}

void GetFlag(sqlite3_stmt* s, int column, bool& out) {
    int64_t v;
    if (IntColumn(s, column, v)) out = v != 0;
}

void GetText(sqlite3_stmt* s, int column, std::string& out) {
    if (sqlite3_column_type(s, column) != SQLITE_TEXT) return;
    const unsigned char* text = sqlite3_column_text(s, column);
    int size = sqlite3_column_bytes(s, column);
    if (text != nullptr)
        out.assign(reinterpret_cast<const char*>(text),
                   strnlen(reinterpret_cast<const char*>(text), size_t(size)));
}

// False when the column holds a list of a size no list of KUIDs has.
bool GetKUIDs(sqlite3_stmt* s, int column, std::vector<KUID>& out) {
    int type = sqlite3_column_type(s, column);
    if (type == SQLITE_NULL) return true;
    if (type != SQLITE_BLOB) return false;
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(s, column));
    int size = sqlite3_column_bytes(s, column);
    if (size % 8 != 0) return false;
    out.reserve(size_t(size) / 8);
    for (int at = 0; at < size; at += 8)
        out.push_back(KUID::UnpackWords(data + at));
    return true;
}

bool RowToRecord(sqlite3_stmt* s, AssetRecord& r) {
    int64_t user = 0;
    int64_t content = 0;
    int64_t version = 0;
    if (!IntColumn(s, 0, user) || !IntColumn(s, 1, content) || !IntColumn(s, 2, version))
        return false;
    if (user < INT32_MIN || user > INT32_MAX || content < INT32_MIN || content > INT32_MAX ||
        version < INT32_MIN || version > INT32_MAX)
        return false;
    r.kuid = KUID(int32_t(user), int32_t(content), int32_t(version));
    // A KUID that has no folder name of its own could never match a folder.
    if (r.kuid.IsNull() || !KUIDFromFolderName(AssetFolderName(r.kuid))) return false;
    GetText(s, 3, r.config.name);
    uint8_t* status[4] = {&r.statusA, &r.statusB, &r.statusC, &r.statusD};
    for (int i = 0; i < 4; ++i) {
        int64_t v = 0;
        if (!IntColumn(s, 4 + i, v)) continue;
        if (v < 0 || v > 255) return false;
        *status[i] = uint8_t(v);
    }
    GetFlag(s, 8, r.favorite);
    GetText(s, 9, r.keywords);
    GetFlag(s, 10, r.installed);
    GetFlag(s, 11, r.openForEdit);
    GetInt(s, 12, r.validation);
    GetWide(s, 13, r.configStamp);
    GetWide(s, 14, r.installedAt);
    GetWide(s, 15, r.modifiedAt);
    GetInt(s, 16, r.cache);
    ConfigFacts& c = r.config;
    GetText(s, 17, c.title);
    GetText(s, 18, c.kind);
    GetText(s, 19, c.categoryClass);
    GetText(s, 20, c.region);
    GetText(s, 21, c.era);
    if (sqlite3_column_type(s, 22) == SQLITE_FLOAT) {
        double build = sqlite3_column_double(s, 22);
        if (std::isfinite(build) && std::fabs(build) <= 3.0e38) c.build = float(build);
    }
    GetFlag(s, 23, c.read);
    GetFlag(s, 24, c.faulty);
    GetFlag(s, 25, c.hasScript);
    return GetKUIDs(s, 26, c.dependencies) && GetKUIDs(s, 27, c.obsoletes);
}

// --- writing a row -----------------------------------------------------------------------

int BindText(sqlite3_stmt* s, int at, const std::string& text) {
    if (text.empty()) return sqlite3_bind_null(s, at);
    return sqlite3_bind_text(s, at, text.data(), int(text.size()), SQLITE_STATIC);
}

int BindKUIDs(sqlite3_stmt* s, int at, const std::vector<KUID>& kuids,
              std::vector<uint8_t>& bytes) {
    if (kuids.empty()) return sqlite3_bind_null(s, at);
    bytes.resize(kuids.size() * 8);
    for (size_t i = 0; i < kuids.size(); ++i)
        KUID::PackWords(kuids[i], bytes.data() + i * 8);
    return sqlite3_bind_blob(s, at, bytes.data(), int(bytes.size()), SQLITE_STATIC);
}

}  // namespace

bool ResolveIndexPath(const std::string& path, std::string& real, std::string& why) {
    const std::filesystem::path file(path);
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::canonical(file.has_parent_path() ? file.parent_path() : ".", ec);
    if (ec) {
        why = "cannot find its folder: " + ec.message();
        return false;
    }
    real = (folder / file.filename()).string();
    return true;
}

IndexFileKind ClassifyIndexFile(const std::string& path, std::string* why) {
    std::string reason = NotARegularFile(path);
    char head[sizeof kSqliteMagic] = {};
    ssize_t n = 0;
    if (reason.empty()) {
        // Not waiting: what is looked at may have become a fifo since.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd == -1 && errno == ENOENT) return IndexFileKind::kMissing;
        struct stat st {};
        if (fd == -1 || ::fstat(fd, &st) != 0) {
            reason = std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            reason = std::string(EntryKindName(st.st_mode)) + ", not a regular file";
        } else if ((n = ::read(fd, head, sizeof head)) < 0) {
            reason = std::strerror(errno);
        }
        if (fd != -1) ::close(fd);
    }
    if (!reason.empty()) {
        if (why != nullptr) *why = reason;
        return IndexFileKind::kUnopenable;
    }
    if (n == 0) return IndexFileKind::kEmpty;
    if (n == sizeof head && std::memcmp(head, kSqliteMagic, sizeof head) == 0)
        return IndexFileKind::kDatabase;
    if (n >= ssize_t(sizeof kSoupMagic) && std::memcmp(head, kSoupMagic, sizeof kSoupMagic) == 0)
        return IndexFileKind::kSoup;
    return IndexFileKind::kOther;
}

IndexDatabase::~IndexDatabase() {
    Close();
}

void IndexDatabase::Close() {
    for (sqlite3_stmt** s :
         {&upsert_, &delete_, &counter_, &versions_, &begin_, &commit_, &rollback_}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
    // A statement still live in a caller's scope keeps the connection until it is finalised.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::string IndexDatabase::Error() const {
    if (db_ == nullptr) return "no database";
    std::string message = sqlite3_errmsg(db_);
    // SQLite's words for a failed open or read or write ("disk I/O error") with the system's.
    const int code = sqlite3_extended_errcode(db_) & 0xff;
    const int system = TrueSystemError(code, sqlite3_system_errno(db_));
    if ((code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_FULL) && system != 0 &&
        sqlite3_extended_errcode(db_) != SQLITE_CANTOPEN_SYMLINK)
        message += std::string(" (") + std::strerror(system) + ")";
    return message;
}

bool IndexDatabase::FoundDamaged() const {
    return db_ != nullptr && IsDamage(sqlite3_extended_errcode(db_));
}

bool IndexDatabase::Exec(const char* sql, std::string& why) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    why = Error();
    return false;
}

bool IndexDatabase::Connect(const std::string& path, int flags, bool* fresh, std::string& why) {
    WatchSystemCalls();
    std::string real;
    if (!IndexFilesPath(path, real, why)) return false;
    // Made here, not by SQLite, so that it is the user's alone from the start; the journal
    // files SQLite makes beside it take its mode.
    if (fresh != nullptr && !MakePrivateFile(real, fresh)) {
        why = std::strerror(errno);
        return false;
    }
    if (sqlite3_open_v2(real.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        why = Error();
        Close();
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return true;
}

bool IndexDatabase::Run(sqlite3_stmt*& statement, const char* sql, std::string& why) {
    // Kept prepared: every change runs a transaction, and parsing its text again each time cost
    // more than the row it writes.
    if (statement == nullptr && !Prepare(sql, statement, why)) return false;
    const int step = sqlite3_step(statement);
    if (step != SQLITE_DONE) why = Error();
    sqlite3_reset(statement);
    return step == SQLITE_DONE;
}

bool IndexDatabase::Prepare(const char* sql, sqlite3_stmt*& statement, std::string& why) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) ==
        SQLITE_OK)
        return true;
    why = Error();
    return false;
}

bool IndexDatabase::Open(const std::string& path, std::string& why, bool* damaged) {
    Close();
    if (damaged != nullptr) *damaged = false;
    bool fresh = false;
    if (!Connect(path, SQLITE_OPEN_READWRITE, &fresh, why)) return false;
    // `verdict`: the file, read, is no index of ours.
    auto fail = [&](const std::string& reason, bool verdict = false) {
        why = reason;
        if (damaged != nullptr) *damaged = verdict || FoundDamaged();
        Close();
        return false;
    };
    std::string error;
    if (fresh) {
        // Made in one transaction, and only then journalled ahead (below): cut off, by a full
        // disk say, it leaves the file empty, a new index again at the next start, and never one
        // that says what it is and holds no tables.
        std::string create = "BEGIN;PRAGMA application_id=" + std::to_string(kApplicationId) +
                             ";PRAGMA user_version=" + std::to_string(kIndexSchema) + ";" +
                             kSchema + "COMMIT;";
        if (!Exec(create.c_str(), error)) return fail(error);
    }
    // What the file is, before anything is written to it.
    int64_t application = 0;
    int64_t schema = 0;
    {
        Statement s;
        if (!Prepare("PRAGMA application_id", s.s, error) || sqlite3_step(s.s) != SQLITE_ROW)
            return fail(error.empty() ? Error() : error);
        application = sqlite3_column_int64(s.s, 0);
    }
    {
        Statement s;
        if (!Prepare("PRAGMA user_version", s.s, error) || sqlite3_step(s.s) != SQLITE_ROW)
            return fail(error.empty() ? Error() : error);
        schema = sqlite3_column_int64(s.s, 0);
    }
    if (application != kApplicationId) return fail("an SQLite database of another program", true);
    if (schema != kIndexSchema)
        return fail("schema " + std::to_string(schema) + " is not " + std::to_string(kIndexSchema),
                    true);
    {
        Statement s;
        if (!Prepare("PRAGMA quick_check", s.s, error)) return fail(error);
        int step = sqlite3_step(s.s);
        if (step != SQLITE_ROW) return fail(Error());
        const unsigned char* verdict = sqlite3_column_text(s.s, 0);
        std::string text = verdict != nullptr ? reinterpret_cast<const char*>(verdict) : "";
        if (text != "ok") return fail("damaged (" + text + ")", true);
    }
    if (!Exec("PRAGMA journal_mode=WAL", error) || !Exec("PRAGMA synchronous=FULL", error))
        return fail(error);
    if (!Prepare(kUpsert, upsert_, error) ||
        !Prepare("DELETE FROM assets WHERE user_id=?1 AND content_id=?2 AND version=?3", delete_,
                 error) ||
        !Prepare("INSERT OR REPLACE INTO counters VALUES (?1, ?2)", counter_, error))
        return fail(error);
    return true;
}

bool IndexDatabase::OpenToRead(const std::string& path, std::string& why) {
    Close();
    return Connect(path, SQLITE_OPEN_READONLY, nullptr, why);
}

bool IndexDatabase::Scan(const std::function<bool(AssetRecord& record)>& each, std::string& why,
                         size_t* skipped) {
    if (skipped != nullptr) *skipped = 0;
    Statement s;
    if (!Prepare(kSelect, s.s, why)) return false;
    int step;
    while ((step = sqlite3_step(s.s)) == SQLITE_ROW) {
        AssetRecord record;
        if (RowToRecord(s.s, record)) {
            if (!each(record)) return true;
        } else if (skipped != nullptr) {
            ++*skipped;
        }
    }
    if (step != SQLITE_DONE) {
        why = Error();
        return false;
    }
    return true;
}

bool IndexDatabase::LoadCounters(IndexCounters& out, std::string& why) {
    out = IndexCounters();
    Statement c;
    if (!Prepare("SELECT name, value FROM counters", c.s, why)) return false;
    int step;
    while ((step = sqlite3_step(c.s)) == SQLITE_ROW) {
        std::string name;
        GetText(c.s, 0, name);
        int64_t value = 0;
        if (!IntColumn(c.s, 1, value)) continue;
        if (name == "next-content-id" && value >= 1 && value <= INT32_MAX) {
            out.nextContentId = int32_t(value);
        } else if (name == "next-handle" && value != 0) {
            out.nextHandle = uint64_t(value);
        }
    }
    if (step != SQLITE_DONE) {
        why = Error();
        return false;
    }
    return true;
}

bool IndexDatabase::Load(IndexContents& out, std::string& why, size_t* skipped) {
    out = IndexContents();
    auto each = [&out](AssetRecord& record) {
        KUID kuid = record.kuid;
        out.records.emplace_hint(out.records.end(), kuid, std::move(record));
        return true;
    };
    return Scan(each, why, skipped) && LoadCounters(out.counters, why);
}

bool IndexDatabase::FindVersions(int32_t userId, int32_t contentId, const int32_t* version,
                                 std::vector<AssetRecord>& out, std::string& why) {
    if (versions_ == nullptr && !Prepare(kSelectVersions, versions_, why)) return false;
    sqlite3_reset(versions_);
    sqlite3_bind_int64(versions_, 1, userId);
    sqlite3_bind_int64(versions_, 2, contentId);
    if (version != nullptr)
        sqlite3_bind_int64(versions_, 3, *version);
    else
        sqlite3_bind_null(versions_, 3);
    int step;
    while ((step = sqlite3_step(versions_)) == SQLITE_ROW) {
        AssetRecord record;
        if (RowToRecord(versions_, record)) out.push_back(std::move(record));
    }
    sqlite3_reset(versions_);
    if (step != SQLITE_DONE) {
        why = Error();
        return false;
    }
    return true;
}

template <typename F>
bool IndexDatabase::InTransaction(F body, std::string& why) {
    if (db_ == nullptr) {
        why = "the index is not open";
        return false;
    }
    if (!Run(begin_, "BEGIN IMMEDIATE", why)) return false;
    if (body() && Run(commit_, "COMMIT", why)) return true;
    std::string ignored;
    Run(rollback_, "ROLLBACK", ignored);
    if (why.empty()) why = Error();
    return false;
}

bool IndexDatabase::WriteRecord(const AssetRecord& r, std::string& why) {
    sqlite3_stmt* s = upsert_;
    sqlite3_reset(s);
    std::vector<uint8_t> dependencies;
    std::vector<uint8_t> obsoletes;
    const ConfigFacts& c = r.config;
    int rc = sqlite3_bind_int(s, 1, r.kuid.userId) | sqlite3_bind_int(s, 2, r.kuid.contentId) |
             sqlite3_bind_int(s, 3, r.kuid.version) | BindText(s, 4, c.name) |
             sqlite3_bind_int(s, 5, r.statusA) | sqlite3_bind_int(s, 6, r.statusB) |
             sqlite3_bind_int(s, 7, r.statusC) | sqlite3_bind_int(s, 8, r.statusD) |
             sqlite3_bind_int(s, 9, r.favorite) | BindText(s, 10, r.keywords) |
             sqlite3_bind_int(s, 11, r.installed) | sqlite3_bind_int(s, 12, r.openForEdit) |
             sqlite3_bind_int(s, 13, r.validation) | sqlite3_bind_int64(s, 14, r.configStamp) |
             sqlite3_bind_int64(s, 15, r.installedAt) | sqlite3_bind_int64(s, 16, r.modifiedAt) |
             sqlite3_bind_int(s, 17, r.cache) | BindText(s, 18, c.title) | BindText(s, 19, c.kind) |
             BindText(s, 20, c.categoryClass) | BindText(s, 21, c.region) | BindText(s, 22, c.era) |
             sqlite3_bind_double(s, 23, c.build) | sqlite3_bind_int(s, 24, c.read) |
             sqlite3_bind_int(s, 25, c.faulty) | sqlite3_bind_int(s, 26, c.hasScript) |
             BindKUIDs(s, 27, c.dependencies, dependencies) |
             BindKUIDs(s, 28, c.obsoletes, obsoletes);
    bool ok = rc == SQLITE_OK && sqlite3_step(s) == SQLITE_DONE;
    if (!ok) why = Error();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return ok;
}

bool IndexDatabase::DeleteRecord(const KUID& kuid, std::string& why) {
    sqlite3_stmt* s = delete_;
    sqlite3_reset(s);
    int rc = sqlite3_bind_int(s, 1, kuid.userId) | sqlite3_bind_int(s, 2, kuid.contentId) |
             sqlite3_bind_int(s, 3, kuid.version);
    bool ok = rc == SQLITE_OK && sqlite3_step(s) == SQLITE_DONE;
    if (!ok) why = Error();
    sqlite3_reset(s);
    return ok;
}

bool IndexDatabase::WriteCounters(const IndexCounters& counters, std::string& why) {
    const std::pair<const char*, int64_t> values[] = {
        {"next-content-id", counters.nextContentId},
        {"next-handle", static_cast<int64_t>(counters.nextHandle)}};
    for (const auto& [name, value] : values) {
        sqlite3_stmt* s = counter_;
        sqlite3_reset(s);
        bool ok = (sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC) |
                   sqlite3_bind_int64(s, 2, value)) == SQLITE_OK &&
                  sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        if (!ok) {
            why = Error();
            return false;
        }
    }
    return true;
}

bool IndexDatabase::Save(const IndexContents& index, const std::set<KUID>& changed, bool counters,
                         std::string& why) {
    return InTransaction(
        [&] {
            for (const KUID& kuid : changed) {
                auto it = index.records.find(kuid);
                bool ok = it != index.records.end() ? WriteRecord(it->second, why)
                                                    : DeleteRecord(kuid, why);
                if (!ok) return false;
            }
            return !counters || WriteCounters(index.counters, why);
        },
        why);
}

bool IndexDatabase::SaveAll(const IndexContents& index, std::string& why) {
    return InTransaction(
        [&] {
            if (!Exec("DELETE FROM assets", why)) return false;
            for (const auto& [kuid, record] : index.records)
                if (!WriteRecord(record, why)) return false;
            return WriteCounters(index.counters, why);
        },
        why);
}

bool CreateIndexDatabase(const std::string& path, const IndexContents& index, std::string& why) {
    if (ClassifyIndexFile(path) != IndexFileKind::kMissing) {
        why = path + " exists";
        return false;
    }
    IndexDatabase db;
    bool ok = db.Open(path, why) && db.SaveAll(index, why);
    // Closing the last connection checkpoints the journal into the file and removes it.
    db.Close();
    if (!ok) {
        for (const char* suffix : {"", "-wal", "-shm"})
            ::unlink((path + suffix).c_str());
    }
    return ok;
}

IndexLoad ReadIndexFile(const std::string& path, IndexContents& out, std::string& why,
                        size_t* skipped) {
    out = IndexContents();
    switch (ClassifyIndexFile(path, &why)) {
        case IndexFileKind::kMissing:
        case IndexFileKind::kEmpty:
            return IndexLoad::kMissing;
        case IndexFileKind::kUnopenable:
            return IndexLoad::kFailed;
        case IndexFileKind::kSoup:
            return LoadSoupIndexFile(path, out, why, skipped);
        case IndexFileKind::kOther:
            why = "neither an SQLite database nor a soup";
            return IndexLoad::kCorrupt;
        case IndexFileKind::kDatabase:
            break;
    }
    IndexDatabase db;
    bool damaged = false;
    if (!db.Open(path, why, &damaged)) return damaged ? IndexLoad::kCorrupt : IndexLoad::kFailed;
    if (!db.Load(out, why, skipped))
        return db.FoundDamaged() ? IndexLoad::kCorrupt : IndexLoad::kFailed;
    return IndexLoad::kLoaded;
}

}  // namespace wexd
