// Shared by the fuzz targets that read their inputs from files: one folder for the fuzzing
// process, made under the system's temporary folder and removed with everything in it when the
// process ends. Every regression run of a build starts each target afresh, and a folder left
// by each run would pile up in /tmp.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fuzzsupport {

// A new folder named `prefix` and six random letters; the process ends at once when none can
// be made (files written to the temporary folder itself would be left there, and could meet
// another program's).
inline std::string MakeScratchFolder(const char* prefix) {
    // On the heap, never freed: the removal runs at exit, when the statics may be gone.
    static auto* made = new std::vector<std::string>;
    std::string folder = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    if (made->empty())
        std::atexit([] {
            for (const std::string& each : *made) {
                std::error_code ec;
                std::filesystem::remove_all(each, ec);
            }
        });
    made->push_back(folder);
    return folder;
}

}  // namespace fuzzsupport
