/*
 * Lists the entries of one folder whose names match a case-insensitive wildcard. Open splits the
 * pattern at its last slash and reads the whole folder at once. It keeps each matching entry with
 * attributes taken from lstat and stat, then sorts the entries by name. Next and the accessors
 * then walk that snapshot through index_. A listing cut short by a read error is dropped and
 * marked failed, while a missing folder just yields nothing.
 */
#include "platform/kiv/base/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/kiv/base/text.h"
#include "platform/system/folder_entries.h"

namespace Kiv {

// This early return is needed because the loop below would demand a literal dot for "*.*".
bool File::Find::Match(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*" || pattern == "*") return true;
    // Iterative glob with one backtrack point: linear in practice, never exponential.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool File::Find::Open(std::string_view pattern) {
    Close();
    std::string p(pattern);
    std::replace(p.begin(), p.end(), '\\', '/');
    size_t slash = p.rfind('/');
    std::string namePattern = slash == std::string::npos ? p : p.substr(slash + 1);
    folder_ = slash == std::string::npos ? std::string() : p.substr(0, slash);
    // Without this, "/x" would leave folder_ empty and list the working directory.
    if (slash == 0) folder_ = "/";
    std::string dirPath = File::ResolveCase(folder_.empty() ? "." : folder_);
    if (!folder_.empty()) folder_ = dirPath;
    // A pattern ending in a slash lists the whole folder.
    if (namePattern.empty()) namePattern = "*";

    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) {
        // A missing folder, or a path through a file, is an empty result rather than a failure.
        failed_ = errno != ENOENT && errno != ENOTDIR;
        return false;
    }
    bool failed = false;
    while (dirent* e = Sys::NextFolderEntry(dir, failed)) {
        std::string_view name(e->d_name);
        if (!Match(namePattern, name)) continue;
        Entry entry;
        entry.name = e->d_name;
        std::string full = dirPath == "/" ? "/" + entry.name : dirPath + "/" + entry.name;
        struct stat st;
        // If lstat fails, the entry is still listed, with attributes and size 0.
        if (::lstat(full.c_str(), &st) == 0) {
            entry.symlink = S_ISLNK(st.st_mode);
            // A link takes its target's attributes and size when the target can be stat'ed.
            if (entry.symlink) {
                struct stat target;
                if (::stat(full.c_str(), &target) == 0) st = target;
            }
            if (S_ISDIR(st.st_mode)) entry.attributes |= kAttrDirectory;
            if (!(st.st_mode & S_IWUSR)) entry.attributes |= kAttrReadOnly;
            if (entry.attributes == 0) entry.attributes = kAttrNormal;
            entry.size = static_cast<uint64_t>(st.st_size);
        }
        entries_.push_back(std::move(entry));
    }
    ::closedir(dir);
    if (failed) {
        // What was read is not the folder's content: a caller walking it would pass over the
        // rest as if it were not there.
        entries_.clear();
        failed_ = true;
        return false;
    }
    // The comparison is byte-wise, so "B" sorts before "a".
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    index_ = 0;
    return !entries_.empty();
}

bool File::Find::Next() {
    // index_ stops at the end, so later calls keep returning false.
    if (index_ < entries_.size()) ++index_;
    return index_ < entries_.size();
}

std::string File::Find::GetNameAndPath() const {
    if (folder_.empty()) return GetName();
    if (folder_ == "/") return "/" + GetName();
    return folder_ + "/" + GetName();
}

}  // namespace Kiv
