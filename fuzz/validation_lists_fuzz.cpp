// The validator's list-file reader over arbitrary bytes: every entry keeps within the line
// buffer, and no line is read twice.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/interned_names_fuzz_support.h"
#include "fuzz/scratch_folder_fuzz_support.h"
#include "validation/data_manager.h"

namespace {

// The path is made on the first call, in one scratch folder for the process, and every input
// overwrites the same file.
const std::string& ListPath() {
    static const std::string path =
        fuzzsupport::MakeScratchFolder("halvex-lists-fuzz") + "/words.txt";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::SweepInternedNames sweep;
    FILE* f = std::fopen(ListPath().c_str(), "wb");
    if (f == nullptr) std::abort();
    // An empty input leaves an empty file, and a short write aborts.
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    DUVLib::List list;
    // Reading must succeed whatever the file holds, an empty file included.
    if (!DUVLib::ReadListFile(ListPath(), list)) std::abort();
    // One line, plus each newline that is not the last byte: "a\nb\n" gives 1 + 1 = 2, so a
    // trailing newline adds no line.
    size_t lines = size == 0 ? 0 : 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' && i + 1 < size;
    if (list.size() > lines) std::abort();
    for (const DUVLib::ListEntry& e : list) {
        // The key, plus the value and one more byte when a value is present, must stay within 255.
        const size_t length = e.key.Length() + (e.value.IsNull() ? 0 : e.value.Length() + 1);
        if (e.key.IsNull() || length > 255) std::abort();
    }
    return 0;
}
