// Test support: what a test puts where a program expects one of its own folders, to see that it
// is never used as one: a file, a fifo, a symbolic link that leads nowhere, and a symbolic link to
// a folder elsewhere (through which everything would seem to work).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct FolderStandIn {
    const char* name;  // "a file": as the program names the kind of entry
    bool link;
    // Makes the entry at `path`; a link leads into `elsewhere` (a folder of the test's).
    bool (*make)(const std::string& path, const std::string& elsewhere);
};

inline const std::vector<FolderStandIn>& FolderStandIns() {
    static const std::vector<FolderStandIn> kinds = {
        {"a file", false,
         [](const std::string& path, const std::string&) {
             return static_cast<bool>(std::ofstream(path) << "in the way");
         }},
        {"a fifo", false,
         [](const std::string& path, const std::string&) {
             return ::mkfifo(path.c_str(), 0600) == 0;
         }},
        {"a link that leads nowhere", true,
         [](const std::string& path, const std::string& elsewhere) {
             std::error_code ec;
             std::filesystem::create_directory_symlink(elsewhere + "/gone", path, ec);
             return !ec;
         }},
        {"a link to a folder elsewhere", true,
         [](const std::string& path, const std::string& elsewhere) {
             std::error_code ec;
             std::filesystem::create_directory_symlink(elsewhere, path, ec);
             return !ec;
         }},
    };
    return kinds;
}

}  // namespace testsupport
