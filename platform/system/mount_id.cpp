#include "platform/system/mount_id.h"

#include <sys/sysmacros.h>

namespace Sys {

bool LookAt(int folder, const char* name, struct statx& out) {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    return ::statx(folder, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &out) == 0;
}

MountId MountOf(const struct statx& st) {
    MountId id;
    id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    if ((st.stx_mask & STATX_MNT_ID) != 0) id.mount = st.stx_mnt_id;
    return id;
}

}  // namespace Sys
