/*
 * Derives per-user system keys from long names, picks the shared folder for lock files, and checks
 * that an opened file is a private regular file of this user; callers build each path as folder,
 * key and a suffix.
 */
#include "platform/system/named_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace Sys {

std::string NamedObjectKey(std::string_view name, uid_t user) {
    uint64_t hash = 0xcbf29ce484222325ull;
    // FNV-1a: each byte is mixed in before the multiply, taken as unsigned so high bytes hash
    // alike everywhere.
    for (char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    // Room for "halvex-", ten digits of a 32-bit id, "-", 16 hex digits and the terminator: 35
    // bytes at most.
    char key[48];
    std::snprintf(key, sizeof key, "halvex-%u-%016llx", static_cast<unsigned>(user),
                  static_cast<unsigned long long>(hash));
    return key;
}

std::string NamedObjectKey(std::string_view name) {
    return NamedObjectKey(name, ::geteuid());
}

const std::string& NamedObjectFolder() {
    // Chosen once, on the first call, and kept for the process's life.
    static const std::string folder = [] {
        struct stat st;
        if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return std::string("/dev/shm");
        return std::string("/tmp");
    }();
    return folder;
}

bool IsOwnPrivateFile(int fd, std::string_view path, std::string& error) {
    struct stat st;
    char text[160];
    // fstat on the open descriptor, so the checks judge the very file opened, not whatever the
    // path names later; the first failing check sets `error`.
    if (::fstat(fd, &st) != 0) {
        error = std::string(path) + " cannot be examined";
    } else if (!S_ISREG(st.st_mode)) {
        error = std::string(path) + " is not a plain file";
    } else if (st.st_uid != ::geteuid()) {
        std::snprintf(text, sizeof text, " belongs to user %u, not to this user (%u)",
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()));
        error = std::string(path) + text;
    } else if ((st.st_mode & 077) != 0) {
        std::snprintf(text, sizeof text, " is open to other users (mode %04o, not 0600)",
                      static_cast<unsigned>(st.st_mode & 07777));
        error = std::string(path) + text;
    } else {
        return true;
    }
    return false;
}

}  // namespace Sys
