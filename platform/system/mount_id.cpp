#include "platform/system/mount_id.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/system/entry_open.h"

namespace Sys {

namespace {

std::atomic<HiddenMountIds> gHidden{HiddenMountIds::kNone};

bool Hidden(HiddenMountIds way) {
    return gHidden.load() >= way;
}

// The mount id of a file handle of the open entry: a buffer too small for the handle still
// gets the mount id, so the handle's size is of no account. False on a file system that makes
// no file handles.
bool MountIdOfHandle(int fd, uint64_t& id) {
    if (Hidden(HiddenMountIds::kHandle)) return false;
    alignas(file_handle) unsigned char room[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(room);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (::name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) != 0 && errno != EOVERFLOW)
        return false;
    id = static_cast<uint64_t>(mount);
    return true;
}

// The mount id in the information /proc gives of the open descriptor ("mnt_id:" and the
// number).
bool MountIdOfDescriptor(int fd, uint64_t& id) {
    if (Hidden(HiddenMountIds::kAll)) return false;
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    const int info = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (info == -1) return false;
    char text[1024];
    const size_t size = ReadUpTo(info, text, sizeof text - 1);
    ::close(info);
    text[size] = '\0';
    constexpr char kKey[] = "\nmnt_id:";
    const char* at = std::strstr(text, kKey);
    if (at == nullptr) return false;
    at += sizeof kKey - 1;
    while (*at == '\t' || *at == ' ')
        ++at;
    const char* end = text + size;
    const auto [stop, error] = std::from_chars(at, end, id);
    return error == std::errc() && stop != at && (stop == end || *stop == '\n');
}

// Where the kernel gave no mount id with the facts: the entry is opened as a place only (no
// link followed, nothing of it read, no automount set off), its facts taken again from that
// descriptor, so that the facts and the mount id are of one entry, and its mount id asked the
// older ways.
void LookAtMountOlderWays(int folder, const char* name, struct statx& out) {
    const bool self = *name == '\0' && folder != AT_FDCWD;
    const int fd =
        self ? folder
             : ::openat(folder, *name == '\0' ? "." : name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) return;
    struct statx facts {};
    uint64_t id = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &facts) == 0 &&
        (MountIdOfHandle(fd, id) || MountIdOfDescriptor(fd, id))) {
        out = facts;
        out.stx_mnt_id = id;
        out.stx_mask |= STATX_MNT_ID;
    }
    if (!self) ::close(fd);
}

}  // namespace

bool LookAt(int folder, const char* name, struct statx& out) {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &out) != 0) return false;
    if (Hidden(HiddenMountIds::kStatx)) out.stx_mask &= ~STATX_MNT_ID;
    if ((out.stx_mask & STATX_MNT_ID) == 0) {
        const int why = errno;
        LookAtMountOlderWays(folder, name, out);
        errno = why;
    }
    return true;
}

MountId MountOf(const struct statx& st) {
    MountId mount;
    mount.known = (st.stx_mask & STATX_MNT_ID) != 0;
    if (mount.known) mount.id = st.stx_mnt_id;
    return mount;
}

std::string UntoldMountReason(const std::string& path) {
    return "cannot tell the mount of " + path + ": " + std::strerror(ENOTSUP);
}

void HideMountIds(HiddenMountIds hidden) {
    gHidden.store(hidden);
}

}  // namespace Sys
