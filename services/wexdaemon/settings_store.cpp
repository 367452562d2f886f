#include "services/wexdaemon/settings_store.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "configdata/config_file.h"
#include "configdata/tdb_container_tag.h"
#include "platform/kiv/base/text.h"
#include "services/wexdaemon/data_paths.h"
#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

constexpr size_t kMaxGroupName = 64;
// Groups kept in memory at most; clients may name any number of groups that do not exist.
constexpr size_t kMaxLoadedGroups = 256;

bool IsNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

bool SettingsStore::IsGroupName(std::string_view group) {
    if (group.empty() || group.size() > kMaxGroupName || group.front() == '.') return false;
    for (char c : group)
        if (!IsNameByte(c)) return false;
    return true;
}

std::string SettingsStore::PathOf(std::string_view group) const {
    return folder_ + "/" + Kiv::ToLowerAscii(group) + ".txt";
}

bool SettingsStore::UsableLocked(std::string& why) const {
    const size_t slash = folder_.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;  // not below a data root
    return UseDataFolder(folder_.substr(0, slash), folder_, why);
}

SettingsStore::~SettingsStore() {
    if (notes_ != -1) ::close(notes_);
}

uint64_t SettingsStore::Generation(uint64_t arrival) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (WatchLocked() && (arrival == kArrivalUnknown || arrival > notesReadFor_)) ReadNotesLocked();
    if (notes_ == -1) ++generation_;
    return generation_;
}

void SettingsStore::SetWatchingForTests(bool watch) {
    std::lock_guard<std::mutex> hold(mutex_);
    watchAllowed_ = watch;
    if (!watch && notes_ != -1) {
        ::close(notes_);
        notes_ = -1;
    }
    watchTried_ = false;
    loaded_.clear();
    ++generation_;
}

bool SettingsStore::WatchLocked() {
    if (!watchTried_ && watchAllowed_) {
        watchTried_ = true;
        notes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF;
        // A link in the folder's place is not watched: what it leads to is never read.
        if (notes_ != -1 && ::inotify_add_watch(notes_, folder_.c_str(),
                                                kChanges | IN_ONLYDIR | IN_DONT_FOLLOW) == -1) {
            ::close(notes_);
            notes_ = -1;
        }
        // Groups read before the watch may have changed unseen.
        loaded_.clear();
    }
    return notes_ != -1;
}

void SettingsStore::ReadNotesLocked() {
    const uint64_t arrived = ArrivalsSoFar();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(notes_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            notesReadFor_ = arrived;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* note = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
            if (note->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // Nothing can be told from the notes any more: every look goes to the files.
                ::close(notes_);
                notes_ = -1;
                loaded_.clear();
                ++generation_;
                return;
            }
            ++generation_;
            if (note->len == 0) continue;
            std::string_view name(note->name);
            if (name.size() > 4 && name.substr(name.size() - 4) == ".txt")
                loaded_.erase(Kiv::ToLowerAscii(name.substr(0, name.size() - 4)));
            else
                loaded_.clear();  // a name in another case or form may still be a group's
        }
    }
}

const SettingsStore::Loaded& SettingsStore::LoadLocked(std::string_view group) {
    if (WatchLocked()) ReadNotesLocked();
    std::string key = Kiv::ToLowerAscii(group);
    // The notes just read may have ended the watch.
    if (notes_ != -1) {
        auto it = loaded_.find(key);
        if (it != loaded_.end() && it->second.watched && it->second.tree) return it->second;
    }
    std::string path = PathOf(group);
    // A group is read only from the daemon's own folder: one replaced by a link or anything
    // else reads as unreadable, with nothing kept of it.
    if (std::string why; !UsableLocked(why)) {
        Loaded& refused = loaded_[key];
        refused = Loaded();
        refused.readable = false;
        refused.tree.EnsureContainer();
        return refused;
    }
    struct stat st {};
    bool present = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    int64_t stamp = present ? int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec : 0;
    int64_t size = present ? static_cast<int64_t>(st.st_size) : 0;
    if (loaded_.size() >= kMaxLoadedGroups) loaded_.clear();
    Loaded& entry = loaded_[key];
    entry.watched = notes_ != -1;
    if (entry.tree && entry.stamp == stamp && entry.size == size) return entry;
    entry = Loaded();
    entry.watched = notes_ != -1;
    entry.stamp = stamp;
    entry.size = size;
    if (present && !ReadConfigFile({}, path, entry.tree, "txt")) {
        entry.readable = false;
        entry.tree.Reset();
    }
    entry.tree.EnsureContainer();
    return entry;
}

SettingsRead SettingsStore::Read(std::string_view group, TDBTagRef& out) {
    out.Reset();
    if (!IsGroupName(group)) return SettingsRead::kBadName;
    std::lock_guard<std::mutex> hold(mutex_);
    const Loaded& entry = LoadLocked(group);
    if (!entry.readable) return SettingsRead::kUnreadable;
    out = TDBContainerTag::Clone(entry.tree);
    out.EnsureContainer();
    return SettingsRead::kRead;
}

bool SettingsStore::Write(std::string_view group, const TDBTagRef& tree, std::string& error) {
    if (!IsGroupName(group)) {
        error = "\"" + std::string(group) + "\" names no settings group";
        return false;
    }
    TDBTagRef root = tree;
    root.EnsureContainer();
    std::lock_guard<std::mutex> hold(mutex_);
    std::string path = PathOf(group);
    loaded_.erase(Kiv::ToLowerAscii(group));
    ++generation_;
    if (!UsableLocked(error)) return false;
    if (!WriteConfigFile(root, {}, path, "txt")) {
        error = "cannot write " + path;
        return false;
    }
    // The twin was made with the usual mode; the group may hold the password. (The folder is
    // the user's alone, so nobody else could reach the file meanwhile.)
    if (!MakePrivate(path)) {
        error = "cannot make " + path + " private";
        return false;
    }
    return true;
}

std::string SettingsStore::Get(std::string_view group, std::string_view key) {
    if (!IsGroupName(group) || key.empty()) return {};
    std::lock_guard<std::mutex> hold(mutex_);
    const Loaded& entry = LoadLocked(group);
    Kiv::PString name{key};
    if (!TDBContainerTag::HasTag(entry.tree, name)) return {};
    return std::string(TDBContainerTag::GetString(entry.tree, name).view());
}

}  // namespace wexd
