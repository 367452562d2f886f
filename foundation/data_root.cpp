/*
 * Keeps the process-wide install root and data root in one lock-guarded record and maps location
 * names and paths onto them. SetFolderRoots stores both roots as strings, and each getter returns
 * a copy taken under the lock. GetDataFolder sends a single folder name to the data root or the
 * install root. ResolveInLocation joins a path to that folder and keeps the result only when
 * IsPathInside finds it strictly within.
 */
#include "foundation/data_root.h"

#include <mutex>
#include <string>

#include "foundation/statics.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/sync.h"
#include "platform/kiv/base/text.h"

namespace {

struct FolderRootsSlot {
    Kiv::CriticalSection lock;
    std::string installRoot;
    std::string dataRoot;
};

FolderRootsSlot& Slot() {
    static ProcessStatic<FolderRootsSlot> slot("folder roots");
    return slot.Get();
}

// Builds the record while this file's statics are initialised, instead of on the first call.
[[maybe_unused]] const bool kBuilt = (Slot(), true);

// The locations that live under the data root. Every other location name is a folder of the
// install root.
constexpr std::string_view kDataRootLocations[] = {"local",   "original", "backups",
                                                   "editing", "cache",    "settings"};

bool IsSingleFolderName(std::string_view name) {
    // Only one trailing separator is dropped, so "builtin/" passes, while "/" becomes empty and
    // "a/b" keeps a separator, and both are refused.
    if (!name.empty() && Kiv::File::Path::IsSeparator(name.back())) name.remove_suffix(1);
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (Kiv::File::Path::IsSeparator(c)) return false;
    }
    return true;
}

std::string Comparable(std::string_view path) {
    Kiv::File::Path p(path);
    p.Normalize();
    p.RemoveTrailingSeparator();
    return p.str();
}

}  // namespace

void SetFolderRoots(const Kiv::File::Path& installRoot, const Kiv::File::Path& dataRoot) {
    FolderRootsSlot& slot = Slot();
    std::lock_guard<Kiv::CriticalSection> lock(slot.lock);
    slot.installRoot = installRoot.str();
    slot.dataRoot = dataRoot.str();
    // Everything the program makes under the data root (the root included) is the user's
    // alone: assets, unsaved edits, caches and logs are no other user's to read.
    if (!dataRoot.IsEmpty()) Kiv::File::AddPrivateFolder(dataRoot.view());
}

Kiv::File::Path GetInstallRoot() {
    FolderRootsSlot& slot = Slot();
    std::lock_guard<Kiv::CriticalSection> lock(slot.lock);
    return Kiv::File::Path(slot.installRoot);
}

Kiv::File::Path GetDataRoot() {
    FolderRootsSlot& slot = Slot();
    std::lock_guard<Kiv::CriticalSection> lock(slot.lock);
    return Kiv::File::Path(slot.dataRoot);
}

Kiv::File::Path GetDataFolder(std::string_view location) {
    if (!IsSingleFolderName(location)) return Kiv::File::Path();
    for (std::string_view name : kDataRootLocations) {
        if (Kiv::EqualsIgnoreCase(name, location)) {
            Kiv::File::Path root = GetDataRoot();
            // Joins the table's own lowercase spelling, so "Cache" gives "<data root>/cache".
            return root.IsEmpty() ? root : root.AddPath(name);
        }
    }
    Kiv::File::Path install = GetInstallRoot();
    // Any other name keeps the caller's spelling.
    return install.IsEmpty() ? install : install.AddPath(location);
}

bool IsPathInside(std::string_view path, std::string_view folder) {
    std::string p = Comparable(path);
    std::string f = Comparable(folder);
    // A path equal to the folder is as long as it, so it counts as not inside.
    if (f.empty() || p.size() <= f.size()) return false;
    if (!Kiv::EqualsIgnoreCase(std::string_view(p).substr(0, f.size()), f)) return false;
    // Checks for a separator at the boundary, so folder "/data/ab" does not hold "/data/abc/x",
    // because that path has 'c' at index 8.
    return f.back() == '/' || p[f.size()] == '/';
}

Kiv::File::Path ResolveInLocation(std::string_view location, std::string_view path) {
    Kiv::File::Path folder = GetDataFolder(location);
    if (folder.IsEmpty() || path.empty()) return Kiv::File::Path();
    Kiv::File::Path full = Kiv::File::Path::IsAbsolute(path) ? Kiv::File::Path(path) : folder;
    if (!Kiv::File::Path::IsAbsolute(path)) full.AddPath(path);
    // Catches escapes after normalising. For example, "../x" joined to the folder lands beside it
    // and gives an empty path, as does an absolute path elsewhere.
    if (!IsPathInside(full.view(), folder.view())) return Kiv::File::Path();
    return full;
}
