// The byte sizes of asset folders, kept between questions: the asset-information request
// reports the size of every installed asset it is asked about, and walking the folder each time
// made a question about every asset of a large store (as "authors" asks) cost a walk of the
// whole store.
//
// A kept size is used while the folder is the same entry with the same time stamps: every change
// the daemon makes to an installed folder puts a new folder in place, and adding, removing or
// renaming a file in the folder's top level (an editor's save through a twin included) changes
// its time stamps, so any of those is measured anew. A file changed in place, or anything
// changed in a sub-folder, behind the daemon's back shows once the folder itself next changes.
// A folder changed within kSettleTime of its measurement is measured again each time, since
// time stamps that close together may not tell two changes apart.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "configdata/kuid.h"

namespace wexd {

class FolderSizes {
public:
    static constexpr std::chrono::seconds kSettleTime{1};

    // `settle`: how old a folder's last change must be for its size to be kept (tests give 0).
    explicit FolderSizes(std::chrono::nanoseconds settle = kSettleTime) : settle_(settle) {}
    ~FolderSizes();
    FolderSizes(const FolderSizes&) = delete;
    FolderSizes& operator=(const FolderSizes&) = delete;

    // FolderFileBytes of the asset's folder, from what was kept when the folder is unchanged.
    uint32_t Bytes(const KUID& asset, const std::string& folder);
    // How many folders were walked so far (for tests).
    uint64_t Walks() const;

private:
    struct Kept {
        dev_t device = 0;
        ino_t inode = 0;
        int64_t modified = 0;  // ns
        int64_t changed = 0;   // ns
        uint32_t bytes = 0;
    };

    // Looks at the folder (never through a link); false when it cannot.
    bool Look(const std::string& folder, struct stat& st);

    // Parent folders held open (O_PATH) to look at their entries from, kept until the end: at
    // most kParentsKept (others are looked at by their whole path).
    static constexpr size_t kParentsKept = 16;

    std::chrono::nanoseconds settle_;
    mutable std::mutex lock_;
    // Asked about in KUID order, the sizes of neighbours are near each other.
    std::map<KUID, Kept> kept_;
    std::map<std::string, int, std::less<>> parents_;
    uint64_t walks_ = 0;
};

}  // namespace wexd
