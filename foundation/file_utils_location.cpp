#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/data_root.h"
#include "foundation/file_utils.h"
#include "foundation/real_folder.h"
#include "platform/kiv/base/find.h"
#include "platform/kiv/base/log.h"
#include "platform/kiv/base/text.h"

namespace {

// Backup folders are named by the date they were made, two digits each for year, month and
// day, so that their names sort by date.
constexpr int kBackupNameTries = 10000;

bool IsDatedFolderName(std::string_view name) {
    if (name.size() != 8 || name[2] != '-' || name[5] != '-') return false;
    for (size_t i : {0, 1, 3, 4, 6, 7}) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

}  // namespace

bool MakeLocationDirectory(std::string_view location, std::string_view path) {
    if (location.empty()) return Kiv::File::Path::IsAbsolute(path) && Kiv::File::Md(path);
    Kiv::File::Path full = ResolveInLocation(location, path);
    return !full.IsEmpty() && Kiv::File::Md(full.view());
}

bool RenameLocationPath(std::string_view location, std::string_view from, std::string_view to) {
    Kiv::File::Path source(from);
    Kiv::File::Path target(to);
    if (!location.empty()) {
        source = ResolveInLocation(location, from);
        target = ResolveInLocation(location, to);
    }
    if (source.IsEmpty() || target.IsEmpty()) return false;
    // The rename of the file system would silently replace a file there; the entry already in
    // place is kept instead.
    if (EntryExists(target.view())) {
        Kiv::Log::Write(
            Kiv::String::Printf("RenameLocationPath> '%s' already exists, '%s' not renamed",
                                target.c_str(), source.c_str())
                .view());
        return false;
    }
    return Kiv::File::Rename(source.view(), target.view());
}

bool PathExists(std::string_view location, std::string_view path) {
    if (location.empty()) return Kiv::File::IsPresent(path);
    Kiv::File::Path full = ResolveInLocation(location, path);
    return !full.IsEmpty() && Kiv::File::IsPresent(full.view());
}

Kiv::File::Path CreateTemporaryFilePath(std::string_view location) {
    Kiv::File::Path folder = location.empty() ? GetDataRoot() : GetDataFolder(location);
    if (folder.IsEmpty()) {
        Kiv::Log::Write(Kiv::String::Printf("CreateTemporaryFilePath> no folder for location '%s'",
                                            std::string(location).c_str())
                            .view());
        return folder;
    }
    return FormTemporaryFilePath(folder);
}

void ThinBackupsFolder() {
    Kiv::File::Path backups = GetDataFolder("backups");
    if (backups.IsEmpty()) return;
    std::vector<std::string> dated;
    Kiv::File::Find find;
    if (find.Open(Kiv::File::Path(backups).AddPath("*").view())) {
        do {
            if (find.IsDirectory() && !find.IsSymbolicLink() && IsDatedFolderName(find.GetName()))
                dated.push_back(find.GetName());
        } while (find.Next());
    }
    if (dated.size() <= static_cast<size_t>(kBackupsKept)) return;
    std::sort(dated.begin(), dated.end());
    dated.resize(dated.size() - kBackupsKept);  // the oldest
    for (const std::string& name : dated) {
        Kiv::File::Path folder = Kiv::File::Path(backups).AddPath(name);
        Kiv::Log::Write(
            Kiv::String::Printf("ThinBackupsFolder> Deleting backup folder '%s'", folder.c_str())
                .view());
        DeleteLocationPath("backups", name);
    }
}

std::string TodaysBackupFolderName() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

bool MoveToBackupsFolder(std::string_view root, std::string_view path, std::string_view name,
                         std::string* placed, std::string* whyNot, int* dayFolder) {
    const std::string day = std::string(root) + "/backups/" + TodaysBackupFolderName();
    // Each folder is opened from the one above it, never through a link nor onto another mount,
    // and the move is made relative to what was opened: a link put in the day's place after the
    // look is not followed either.
    std::string why;
    const int dayFd = OpenDataFolderBelow(std::string(root), day, true, why);
    if (dayFd < 0) {
        const int openError = errno;
        if (whyNot != nullptr) *whyNot = why;
        errno = openError;
        return false;
    }
    const std::string from(path);
    bool moved = false;
    int error = 0;
    for (int n = 1; n < kBackupNameTries && !moved; ++n) {
        std::string entry(name);
        if (n > 1) entry += " (" + std::to_string(n) + ")";
        // Never over what an earlier backup of the same name left there.
        if (::renameat2(AT_FDCWD, from.c_str(), dayFd, entry.c_str(), RENAME_NOREPLACE) == 0) {
            moved = true;
            if (placed != nullptr) *placed = day + "/" + entry;
        } else if ((error = errno) != EEXIST && error != ENOTEMPTY) {
            break;
        }
    }
    if (moved && dayFolder != nullptr)
        *dayFolder = dayFd;
    else
        ::close(dayFd);
    if (moved) return true;
    if (error == 0) error = EEXIST;  // every name of the day was taken
    if (whyNot != nullptr)
        *whyNot = "cannot move " + from + " into " + day + ": " + std::strerror(error);
    errno = error;
    return false;
}
