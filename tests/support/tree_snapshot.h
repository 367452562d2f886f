// Test support: everything below a folder, links never followed, as a map from each entry's path
// (relative to the folder) to its mode and, for a file, its bytes: two snapshots are equal only
// when nothing was made, written, moved, removed or changed in mode there.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace testsupport {

inline std::map<std::string, std::string> TreeSnapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::string& entry = out[std::filesystem::relative(e.path(), folder).string()];
        entry = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            entry += " " + std::string(std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>());
        }
    }
    return out;
}

}  // namespace testsupport
