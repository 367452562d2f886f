#include "platform/kiv/base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kiv/base/text.h"
#include "platform/system/entry_open.h"
#include "platform/system/folder_entries.h"

namespace Kiv {
namespace {

std::string Slashes(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

bool LExists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string Lowered(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Without its trailing separators, the root excepted, so that one folder has one spelling as a
// key and in comparisons however it was written.
void DropTrailingSeparators(std::string& path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

// The names of one listed folder, by their lower-cased form; each with every spelling met, in
// byte order (the first is the one a lookup finds).
using FolderNames = std::unordered_map<std::string, std::vector<std::string>>;

// The folder listings kept by the FolderListingScopes of this thread.
struct ListingCache {
    int depth = 0;
    std::map<std::string, FolderNames> folders;
};
thread_local ListingCache tListings;

bool ListFolder(const std::string& folder, FolderNames& names) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    bool failed = false;
    while (dirent* e = Sys::NextFolderEntry(dir, failed))
        names[Lowered(e->d_name)].emplace_back(e->d_name);
    ::closedir(dir);
    if (failed) return false;
    for (auto& [lower, spellings] : names)
        std::sort(spellings.begin(), spellings.end());
    return true;
}

// The folder of a path and its last component, as ResolveCase splits them.
std::string FolderPart(const std::string& path, std::string_view& name) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        name = path;
        return std::string();
    }
    name = std::string_view(path).substr(slash + 1);
    std::string folder = path.substr(0, slash);
    if (folder.empty()) folder = "/";
    return folder;
}

// A name this thread made or removed in a folder a scope keeps.
void NoteName(const std::string& path, bool present) {
    if (tListings.depth == 0) return;
    std::string_view name;
    std::string folder = FolderPart(path, name);
    auto it = tListings.folders.find(folder);
    if (it == tListings.folders.end() || name.empty()) return;
    std::vector<std::string>& spellings = it->second[Lowered(name)];
    auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
    bool there = at != spellings.end() && *at == name;
    if (present && !there) spellings.insert(at, std::string(name));
    if (!present && there) spellings.erase(at);
}

// The names a scope of this thread keeps for the folder of `path` (split as FolderPart does,
// its trailing separators dropped as ResolveCase drops them); null when none is kept, and
// `name` then is left empty.
const FolderNames* KeptListing(const std::string& path, std::string_view& name) {
    name = {};
    if (tListings.depth == 0) return nullptr;
    std::string_view last;
    std::string folder = FolderPart(path, last);
    if (last.empty() || last == "." || last == "..") return nullptr;
    DropTrailingSeparators(folder);
    auto it = tListings.folders.find(folder);
    if (it == tListings.folders.end()) return nullptr;
    name = last;
    return &it->second;
}

// A folder this thread has just made: empty, as far as the scope's operation goes, so its
// listing is known without reading it.
void NoteNewFolder(const std::string& path) {
    NoteName(path, true);
    if (tListings.depth == 0) return;
    std::string folder = path;
    DropTrailingSeparators(folder);
    tListings.folders[folder].clear();
}

// The entry of `folder` whose name equals `name` ignoring case, first in byte order.
bool FindIgnoringCase(const std::string& folder, std::string_view name, std::string& found) {
    if (tListings.depth > 0) {
        auto it = tListings.folders.find(folder);
        if (it == tListings.folders.end()) {
            FolderNames names;
            if (!ListFolder(folder, names)) return false;
            it = tListings.folders.emplace(folder, std::move(names)).first;
        }
        auto match = it->second.find(Lowered(name));
        if (match == it->second.end() || match->second.empty()) return false;
        found = match->second.front();
        return true;
    }
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> matches;
    bool failed = false;
    while (dirent* e = Sys::NextFolderEntry(dir, failed)) {
        if (EqualsIgnoreCase(e->d_name, name)) matches.emplace_back(e->d_name);
    }
    ::closedir(dir);
    if (failed || matches.empty()) return false;
    found = *std::min_element(matches.begin(), matches.end());
    return true;
}

// The folders registered by AddPrivateFolder, in the form InsideOrSame compares. Never
// destroyed: files may still be made while the process ends.
struct PrivateFolders {
    std::mutex lock;
    std::vector<std::string> folders;
};

PrivateFolders& Privates() {
    static auto* privates = new PrivateFolders;
    return *privates;
}

// The path as compared with the private folders: '/' separators, absolute, "." and ".." taken
// out, no trailing separator; empty when it cannot be made absolute.
std::string Comparable(std::string_view path) {
    std::string plain = Slashes(path);
    // An absolute path with nothing to take out, as the program's own paths are, is compared
    // as it is: files are made by the thousand.
    if (!plain.empty() && plain[0] == '/' && plain.find("//") == std::string::npos &&
        plain.find("/./") == std::string::npos && plain.find("/../") == std::string::npos &&
        !plain.ends_with("/.") && !plain.ends_with("/..")) {
        DropTrailingSeparators(plain);
        return plain;
    }
    std::filesystem::path p(plain);
    if (p.empty()) return {};
    if (p.is_relative()) {
        std::error_code ec;
        p = std::filesystem::absolute(p, ec);
        if (ec) return {};
    }
    std::string out = p.lexically_normal().string();
    DropTrailingSeparators(out);
    return out;
}

bool InsideOrSame(const std::string& path, const std::string& folder) {
    if (path.size() == folder.size()) return path == folder;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder == "/" || path[folder.size()] == '/');
}

}  // namespace

void File::AddPrivateFolder(std::string_view folder) {
    std::string p = Comparable(ResolveCase(folder));
    if (p.empty()) return;
    PrivateFolders& privates = Privates();
    std::lock_guard<std::mutex> lock(privates.lock);
    if (std::find(privates.folders.begin(), privates.folders.end(), p) == privates.folders.end())
        privates.folders.push_back(std::move(p));
}

unsigned File::NewEntryMode(std::string_view path, bool folder) {
    PrivateFolders& privates = Privates();
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(privates.lock);
        if (!privates.folders.empty()) {
            std::string p = Comparable(path);
            for (const std::string& f : privates.folders)
                mine = mine || (!p.empty() && InsideOrSame(p, f));
        }
    }
    if (folder) return mine ? 0700 : 0755;
    return mine ? 0600 : 0644;
}

File::FolderListingScope::FolderListingScope() {
    ++tListings.depth;
}

File::FolderListingScope::~FolderListingScope() {
    if (--tListings.depth == 0) tListings.folders.clear();
}

std::string File::ResolveCase(std::string_view path) {
    std::string p = Slashes(path);
    if (p.empty()) return p;
    // A folder a scope keeps answers without asking the system: a name it holds as written is
    // used as written, one it lacks in every spelling is new and stays as written. Only a name
    // kept in another spelling alone is looked up, in case another process made it since.
    std::string_view name;
    if (const FolderNames* kept = KeptListing(p, name)) {
        auto match = kept->find(Lowered(name));
        if (match == kept->end() || match->second.empty()) return p;
        const std::vector<std::string>& spellings = match->second;
        if (std::binary_search(spellings.begin(), spellings.end(), name) || LExists(p)) return p;
        return p.substr(0, p.size() - name.size()) + spellings.front();
    }
    if (LExists(p)) return p;

    // Most paths that do not exist name a new entry of a folder that does, as written: only
    // the last step is then looked up, rather than every folder from the root.
    size_t last = p.find_last_of('/');
    if (last != std::string::npos && last + 1 < p.size()) {
        std::string_view comp(p.data() + last + 1, p.size() - last - 1);
        std::string parent = last == 0 ? std::string("/") : p.substr(0, last);
        if (comp != "." && comp != ".." && LExists(parent)) {
            DropTrailingSeparators(parent);
            std::string found;
            if (!FindIgnoringCase(parent, comp, found)) return p;
            return p.substr(0, last + 1) + found;
        }
    }

    std::string out;
    size_t i = 0;
    if (p[0] == '/') {
        while (i < p.size() && p[i] == '/')
            out += p[i++];
    }
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string_view comp(p.data() + i, j - i);
        std::string candidate = out + std::string(comp);
        if (comp.empty() || comp == "." || comp == ".." || LExists(candidate)) {
            out = candidate;
        } else {
            std::string folder = out;
            DropTrailingSeparators(folder);
            std::string found;
            if (!FindIgnoringCase(folder, comp, found)) {
                // Nothing to map: the rest stays as written.
                return out + p.substr(i);
            }
            out += found;
        }
        if (j < p.size()) out += '/';
        i = j + 1;
    }
    return out;
}

std::string File::ResolveFolderCase(std::string_view path) {
    std::string p = Slashes(path);
    const size_t last = p.find_last_of('/');
    // A bare name, one in the root, or a folder's path ending in its separator.
    if (last == std::string::npos || last == 0) return p;
    if (last + 1 == p.size()) return ResolveCase(p);
    return ResolveCase(std::string_view(p).substr(0, last)) + p.substr(last);
}

bool File::Open(std::string_view path, uint32_t mode, uint32_t flags) {
    Close();
    // A file is read by whichever spelling of its name is there; one made or truncated is the
    // one named, never another whose name differs in case.
    const bool reading = (mode & 0x500) == 0;
    std::string p = reading ? ResolveCase(path) : ResolveFolderCase(path);
    int fd = -1;
    if (reading) {
        // Read: only a regular file, opened without waiting on a fifo put in its place.
        Sys::EntryOpenOptions how;
        how.followLink = (mode & 0x800) == 0;
        const Sys::EntryOpen opened = Sys::OpenEntryToRead(AT_FDCWD, p.c_str(), fd, how);
        if (opened != Sys::EntryOpen::kOpened) {
            if (opened != Sys::EntryOpen::kFailed) errno = 0;
            return false;
        }
    } else {
        const int oflags = O_CLOEXEC | O_RDWR | O_CREAT | ((mode & 0x400) != 0 ? O_EXCL : O_TRUNC);
        do {
            fd = ::open(p.c_str(), oflags, NewEntryMode(p, false));
        } while (fd == -1 && errno == EINTR);
        if (fd == -1) return false;
        NoteName(p, true);
        // What O_EXCL made is a new plain file; anything else may have been a folder.
        struct stat st;
        if (!(oflags & O_EXCL) && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    pos_ = 0;
    path_ = std::move(p);
    mode_ = mode;
    flags_ = flags;
    return true;
}

bool File::Open(const PString& folder, std::string_view name, uint32_t mode, uint32_t flags) {
    std::string p(folder.view());
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    p += name;
    return Open(p, mode, flags);
}

void File::Close() {
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
}

uint32_t File::Read(void* dest, uint32_t n) {
    if (fd_ == -1) return 0;
    uint32_t done = 0;
    auto* out = static_cast<char*>(dest);
    while (done < n) {
        ssize_t got = ::read(fd_, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    pos_ += done;
    return done;
}

uint32_t File::Write(const void* src, uint32_t n) {
    if (fd_ == -1) return 0;
    uint32_t done = 0;
    const auto* in = static_cast<const char*>(src);
    while (done < n) {
        ssize_t put = ::write(fd_, in + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<uint32_t>(put);
    }
    pos_ += done;
    return done;
}

bool File::Seek(int64_t offset, int origin) {
    if (fd_ == -1) return false;
    int whence = origin == kFromCurrent ? SEEK_CUR : (origin == kFromEnd ? SEEK_END : SEEK_SET);
    const off_t pos = ::lseek(fd_, offset, whence);
    if (pos == static_cast<off_t>(-1)) return false;
    pos_ = static_cast<uint64_t>(pos);
    return true;
}

uint64_t File::Tell() const {
    return fd_ == -1 ? 0 : pos_;
}

uint64_t File::GetSize() const {
    struct stat st;
    if (fd_ == -1 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool File::Eof() const {
    return fd_ == -1 || Tell() >= GetSize();
}

bool File::ReadLine(std::string& line, size_t maxLength, bool* truncated) {
    line.clear();
    if (truncated) *truncated = false;
    if (fd_ == -1) return false;
    char chunk[512];
    bool any = false;
    for (;;) {
        uint32_t got = Read(chunk, sizeof chunk);
        if (got == 0) break;
        any = true;
        const char* nl = static_cast<const char*>(std::memchr(chunk, '\n', got));
        size_t take = nl ? static_cast<size_t>(nl - chunk) : got;
        size_t room = maxLength - std::min(maxLength, line.size());
        if (take > room) {
            // Cut here; the rest of the line is read by the next call.
            line.append(chunk, room);
            Seek(-static_cast<int64_t>(got - room), kFromCurrent);
            if (truncated) *truncated = true;
            return true;
        }
        line.append(chunk, take);
        if (nl != nullptr) {
            Seek(-static_cast<int64_t>(got - take - 1), kFromCurrent);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

bool File::WriteLine(std::string_view text) {
    std::string out(text);
    out += "\r\n";
    return Write(out.data(), static_cast<uint32_t>(out.size())) == out.size();
}

int File::Exists(std::string_view path) {
    if (path.empty()) return -1;
    std::string p = ResolveCase(path);
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? 0 : -1;
}

bool File::IsDirectory(std::string_view path) {
    std::string p = ResolveCase(path);
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool File::IsRegularFile(std::string_view path) {
    std::string p = ResolveCase(path);
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::IsListedAbsent(std::string_view path) {
    if (tListings.depth == 0) return false;
    const std::string p = Slashes(path);
    std::string_view name;  // a view into p
    const FolderNames* kept = KeptListing(p, name);
    if (kept == nullptr) return false;
    auto match = kept->find(Lowered(name));
    return match == kept->end() || match->second.empty();
}

bool File::Md(std::string_view path) {
    std::string p = ResolveCase(path);
    if (p.empty()) return false;
    struct stat st;
    // A folder that is there already needs no parent made: every start makes sure of a dozen.
    // A new one in a folder a scope keeps is known not to be there without a look.
    if (!IsListedAbsent(p) && ::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Most new folders have their parent already: one call makes them. Only a missing parent
    // has the path made from the root down.
    if (::mkdir(p.c_str(), NewEntryMode(p, true)) == 0) {
        NoteNewFolder(p);
        return true;
    }
    if (errno == EEXIST) return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (::mkdir(part.c_str(), NewEntryMode(part, true)) == 0)
                NoteNewFolder(part);
            else if (errno != EEXIST)
                return false;
        }
    }
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool File::MdNew(std::string_view path) {
    std::string p = Slashes(path);
    if (p.empty() || ::mkdir(p.c_str(), NewEntryMode(p, true)) != 0) return false;
    NoteNewFolder(p);
    return true;
}

bool File::Delete(std::string_view path) {
    std::string p = ResolveCase(path);
    if (p.empty() || ::unlink(p.c_str()) != 0) return false;
    NoteName(p, false);
    return true;
}

bool File::Rmd(std::string_view path) {
    std::string p = ResolveCase(path);
    if (p.empty() || ::rmdir(p.c_str()) != 0) return false;
    NoteName(p, false);
    return true;
}

bool File::Rename(std::string_view from, std::string_view to) {
    std::string a = ResolveCase(from);
    // What the rename replaces is the entry named, never another whose name differs in case.
    std::string b = ResolveFolderCase(to);
    if (a.empty() || b.empty() || ::rename(a.c_str(), b.c_str()) != 0) return false;
    NoteName(a, false);
    NoteName(b, true);
    return true;
}

bool File::Load(std::string_view path, std::string& contents) {
    File f;
    contents.clear();
    if (!f.Open(path, kModeRead)) return false;
    uint64_t size = f.GetSize();
    if (size > UINT32_MAX) return false;
    contents.resize(static_cast<size_t>(size));
    uint32_t got = f.Read(contents.data(), static_cast<uint32_t>(size));
    contents.resize(got);
    return got == size;
}

}  // namespace Kiv
