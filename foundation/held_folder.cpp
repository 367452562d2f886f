/*
 * Holds one folder open by descriptor and makes, writes and removes entries in it only through
 * openat2 beneath that descriptor. Every path first goes through Found, which lists each folder on
 * the way once into Listings and replaces a step with the entry equal to it ignoring case.
 * MakeFolder, WriteFile and Remove keep that cache in step with what they make and remove. InPlace
 * reopens the folder the way it was opened and compares identities.
 */
#include "foundation/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "foundation/file_utils.h"
#include "foundation/real_folder.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/text.h"
#include "platform/system/entry_open.h"
#include "platform/system/folder_tree.h"

namespace {

// This is set only through SetOpenat2MissingForTests. While it is true, OpenBeneath fails with
// ENOSYS before any system call.
std::atomic<bool> gOpenat2Missing{false};

// The folder part and the last step of a found relative path ("" for a step of the top).
std::pair<std::string, std::string> Split(const std::string& relative) {
    // For example, "Art/roof.im" gives {"Art", "roof.im"} and "config.txt" gives {"",
    // "config.txt"}; the empty folder is the held folder itself to OpenBeneath.
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {std::string(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

std::string Join(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

}  // namespace

// The names of each folder listed so far, by its found path below the held folder: as written,
// and lower-cased to the first name of that spelling.
struct HeldFolder::Listings {
    struct Names {
        std::unordered_set<std::string> written;
        std::unordered_map<std::string, std::string> lowered;
    };
    std::unordered_map<std::string, Names> folders;

    void Add(const std::string& folder, const std::string& name) {
        // A folder not listed yet is left out, because Found lists it whole from disk the first
        // time it looks into it. emplace keeps an existing lowered entry, so the first spelling
        // stays the one found.
        auto it = folders.find(folder);
        if (it == folders.end()) return;
        it->second.written.insert(name);
        it->second.lowered.emplace(Kiv::ToLowerAscii(name), name);
    }
    void Drop(const std::string& folder, const std::string& name) {
        auto it = folders.find(folder);
        if (it == folders.end()) return;
        it->second.written.erase(name);
        // When the dropped name was the spelling found for its lower case, another listed spelling
        // equal to it ignoring case takes its place. With Config.TXT and config.txt listed,
        // dropping Config.TXT makes config.txt the one found.
        auto low = it->second.lowered.find(Kiv::ToLowerAscii(name));
        if (low == it->second.lowered.end() || low->second != name) return;
        it->second.lowered.erase(low);
        for (const std::string& other : it->second.written)
            if (Kiv::EqualsIgnoreCase(other, name)) {
                it->second.lowered.emplace(Kiv::ToLowerAscii(other), other);
                break;
            }
    }
};

HeldFolder::HeldFolder() : listings_(std::make_unique<Listings>()) {}

HeldFolder::~HeldFolder() {
    Close();
}

void HeldFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // The listings describe the folder held, so they are dropped with it.
    listings_->folders.clear();
}

bool HeldFolder::Open(const std::string& folder) {
    Close();
    path_ = folder;
    root_.clear();
    // errno is cleared so that a refusal by Md that sets no errno still reports one.
    errno = 0;
    if (!Kiv::File::Md(folder)) {
        if (errno == 0) errno = ENOTDIR;
        return false;
    }
    fd_ = ::open(Kiv::File::ResolveCase(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0;
}

bool HeldFolder::OpenBelow(const std::string& root, const std::string& folder, std::string& why) {
    Close();
    path_ = folder;
    // root_ is kept so that InPlace reopens the folder below the same root; Open and OpenIn clear
    // it, so InPlace reopens those by path.
    root_ = root;
    fd_ = OpenDataFolderBelow(root, folder, true, why);
    return fd_ >= 0;
}

bool HeldFolder::OpenIn(int parent, const std::string& name, const std::string& shown,
                        std::string_view keeps, std::string& why) {
    Close();
    path_ = shown;
    root_.clear();
    fd_ = OpenRealFolderOnMount(parent, name, shown, keeps, false, why);
    return fd_ >= 0;
}

int HeldFolder::OpenBeneath(const std::string& relative, int flags) const {
    if (gOpenat2Missing.load()) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // Each step must stay below fd_, be no symbolic link and stay on fd_'s mount; a refusal comes
    // back as the kernel's errno, such as ELOOP or EXDEV.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    const char* path = relative.empty() ? "." : relative.c_str();
    // This makes at most 101 attempts, and any error other than EINTR or EAGAIN ends it at once.
    for (int tries = 0;; ++tries) {
        const long fd = ::syscall(SYS_openat2, fd_, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // A rename met on the way makes the kernel ask for another try.
        if ((errno != EINTR && errno != EAGAIN) || tries >= 100) return -1;
    }
}

std::string HeldFolder::Found(std::string_view relative) {
    std::string found;
    size_t start = 0;
    // The <= makes the text after the last separator a step; empty steps from doubled, leading or
    // trailing separators are skipped.
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string step(relative.substr(start, end - start));
        start = end + 1;
        if (step.empty()) continue;
        auto it = listings_->folders.find(found);
        if (it == listings_->folders.end()) {
            // Listed once, the first time a name is looked for in it; a folder that cannot be
            // listed (not there yet, or no folder) settles nothing.
            const int fd = OpenBeneath(found, O_RDONLY | O_DIRECTORY);
            // fdopendir takes over the descriptor and closedir closes it, so the descriptor is
            // closed here only when fdopendir fails.
            DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
            if (dir == nullptr && fd >= 0) ::close(fd);
            if (dir != nullptr) {
                it = listings_->folders.emplace(found, Listings::Names()).first;
                while (const dirent* entry = ::readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..") listings_->Add(found, name);
                }
                ::closedir(dir);
            }
        }
        std::string name = step;
        // An exact match keeps the step; otherwise the first spelling listed for its lower case is
        // used. In a folder that could not be listed, the step keeps its text.
        if (it != listings_->folders.end() && it->second.written.count(step) == 0) {
            auto low = it->second.lowered.find(Kiv::ToLowerAscii(step));
            if (low != it->second.lowered.end()) name = low->second;
        }
        found = Join(found, name);
    }
    return found;
}

bool HeldFolder::MakeFolder(std::string_view relative) {
    const std::string found = Found(relative);
    std::string made;
    // Each step is made from its parent opened beneath the held folder, so a link or mount already
    // on the way fails that open with ELOOP or EXDEV.
    size_t start = 0;
    while (start < found.size()) {
        size_t end = found.find('/', start);
        if (end == std::string::npos) end = found.size();
        const std::string name = found.substr(start, end - start);
        start = end + 1;
        const int parent = OpenBeneath(made, O_PATH | O_DIRECTORY);
        if (parent < 0) return false;
        const std::string step = Join(made, name);
        const int result =
            ::mkdirat(parent, name.c_str(), Kiv::File::NewEntryMode(Join(path_, step), true));
        const int error = errno;
        ::close(parent);
        // EEXIST lets through both an existing folder and anything else of the name; the final
        // open below tells them apart.
        if (result == 0) {
            listings_->Add(made, name);
        } else if (error != EEXIST) {
            errno = error;
            return false;
        }
        made = step;
    }
    // Whatever stood there already must be a folder reached beneath this one.
    const int fd = OpenBeneath(found, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool HeldFolder::WriteFile(std::string_view relative, std::string_view bytes, std::string* whyNot) {
    const auto fail = [whyNot](int error) {
        if (whyNot != nullptr) *whyNot = Reason(error);
        errno = error;
        return false;
    };
    if (whyNot != nullptr) whyNot->clear();
    const std::string found = Found(relative);
    const auto [folder, name] = Split(found);
    if (name.empty()) return fail(EISDIR);
    const int parent = OpenBeneath(folder, O_PATH | O_DIRECTORY);
    if (parent < 0) return fail(errno);
    const unsigned mode = Kiv::File::NewEntryMode(Join(path_, found), false);
    // Made only if nothing is there: an entry of any kind, a link included, fails the open.
    std::string made = name;
    int fd =
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
        // One there already is replaced through a twin, never opened: a link is refused.
        struct stat st {};
        // The entry is looked at without following links: a link gives ELOOP, a folder EISDIR, and
        // any other non-regular entry EEXIST; only a regular file goes on to a twin.
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(st.st_mode)) {
            ::close(parent);
            return fail(S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
        }
        // The twin lies in the same folder, so the rename below stays within one folder on one
        // file system.
        made = FormTemporaryFileName();
        fd = ::openat(parent, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode);
    }
    if (fd < 0) {
        const int error = errno;
        ::close(parent);
        return fail(error);
    }
    bool ok = Sys::WriteAll(fd, bytes.data(), bytes.size()) && SyncWrittenFile(fd);
    // errno is taken before close can change it; a failing close counts only when nothing failed
    // before, so the first error is the one reported.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && made != name && ::renameat(parent, made.c_str(), parent, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // made is whichever entry was opened, the new file or the twin, so removing it leaves any
    // entry it would have replaced untouched.
    if (!ok) ::unlinkat(parent, made.c_str(), 0);
    ::close(parent);
    if (!ok) return fail(error);
    listings_->Add(folder, name);
    return true;
}

bool HeldFolder::Remove(std::string_view relative, std::string* whyNot) {
    if (whyNot != nullptr) whyNot->clear();
    const std::string found = Found(relative);
    const auto [folder, name] = Split(found);
    const int parent = OpenBeneath(folder, O_PATH | O_DIRECTORY);
    if (parent < 0) {
        const int error = errno;
        // A missing folder on the way means nothing of the name is there, which counts as removed.
        if (error == ENOENT) return true;
        if (whyNot != nullptr) *whyNot = Reason(error);
        errno = error;
        return false;
    }
    // Flag 0 unlinks a file or a link without following it; a folder answers EISDIR, and EPERM is
    // taken as a folder too.
    bool gone = ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    int error = errno;
    if (!gone && (error == EISDIR || error == EPERM)) {
        // A folder of the name: removed with everything in it, from the folder held, and named
        // by the path it is shown by, never by the descriptor it is reached through.
        std::string why;
        gone = Sys::RemoveTree("/proc/self/fd/" + std::to_string(parent) + "/" + name, &why,
                               Join(path_, found));
        error = errno;
        if (!gone && whyNot != nullptr) *whyNot = why;
    } else if (!gone && whyNot != nullptr) {
        *whyNot = Reason(error);
    }
    ::close(parent);
    if (gone) listings_->Drop(folder, name);
    errno = gone ? 0 : error;
    return gone;
}

bool HeldFolder::InPlace(std::string& why) const {
    int now = -1;
    // The folder is reopened as it was first opened. A failed reopen leaves its own reason in why,
    // such as a link or a mount now standing there.
    if (!root_.empty()) {
        now = OpenDataFolderBelow(root_, path_, false, why);
    } else {
        now = ::open(Kiv::File::ResolveCase(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (now < 0) why = "cannot use the folder " + path_ + ": " + std::strerror(errno);
    }
    if (now < 0) return false;
    struct stat held {};
    struct stat there {};
    // The same device and inode means the path still leads to the folder held.
    const bool same = ::fstat(fd_, &held) == 0 && ::fstat(now, &there) == 0 &&
                      held.st_dev == there.st_dev && held.st_ino == there.st_ino;
    ::close(now);
    if (!same) why = path_ + " is no longer the folder written into: it was replaced meanwhile";
    return same;
}

std::string HeldFolder::Reason(int error) {
    switch (error) {
        case ELOOP:
            return "a symbolic link stands there or on its way, and nothing is written through one";
        case EXDEV:
            return "a mount point stands on its way, and nothing is written onto another file "
                   "system";
        case ENOSYS:
            return "this system cannot open a file beneath a folder held open (openat2: " +
                   std::string(std::strerror(ENOSYS)) + ")";
        default:
            return std::strerror(error);
    }
}

void HeldFolder::SetOpenat2MissingForTests(bool missing) {
    gOpenat2Missing.store(missing);
}
