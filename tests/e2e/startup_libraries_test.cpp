// What the staged programs load at every start: only the libraries that every command uses.
// Texture compression (NVIDIA Texture Tools and its image libraries), drawing text (FreeType
// and fontconfig) and secure connections (OpenSSL) are loaded by the commands that use them,
// the first two from beside the program on first use; none may come back among the libraries
// the dynamic loader brings in at start.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// The file's bytes, read in one piece (the sanitizer builds' programs are large).
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) bytes.clear();
    return bytes;
}

// The libraries a 64-bit ELF file names as needed (its DT_NEEDED entries); empty with `error`
// set when the file cannot be read as one.
std::vector<std::string> NeededLibraries(const std::string& path, std::string& error) {
    const std::string file = ReadWhole(path);
    Elf64_Ehdr header;
    if (file.size() < sizeof header || file.compare(0, SELFMAG, ELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        error = path + " is not a 64-bit ELF file";
        return {};
    }
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
        if (at + sizeof(Elf64_Phdr) > file.size()) {
            error = path + ": its program headers run past its end";
            return {};
        }
        std::memcpy(&segments[i], file.data() + at, sizeof(Elf64_Phdr));
    }
    // The string table is named by its address once loaded: its place in the file is that of
    // the loaded segment holding it.
    auto offsetOf = [&](uint64_t address) -> uint64_t {
        for (const Elf64_Phdr& s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
                return address - s.p_vaddr + s.p_offset;
        return UINT64_MAX;
    };
    std::vector<uint64_t> needed;
    uint64_t strings = UINT64_MAX;
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type != PT_DYNAMIC) continue;
        for (uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz &&
                                       at + sizeof(Elf64_Dyn) <= file.size();
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + at, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
            if (entry.d_tag == DT_STRTAB) strings = offsetOf(entry.d_un.d_ptr);
        }
    }
    if (strings == UINT64_MAX || strings >= file.size()) {
        error = path + " has no dynamic string table";
        return {};
    }
    std::vector<std::string> names;
    for (uint64_t offset : needed) {
        if (strings + offset >= file.size()) {
            error = path + ": a needed library's name lies past its end";
            return {};
        }
        names.emplace_back(file.c_str() + strings + offset);
    }
    return names;
}

// The names a 64-bit ELF file defines in its dynamic symbol table (what other code can find in
// it); empty with `error` set when it has none that can be read.
std::vector<std::string> ExportedNames(const std::string& path, std::string& error) {
    const std::string file = ReadWhole(path);
    Elf64_Ehdr header;
    if (file.size() < sizeof header || file.compare(0, SELFMAG, ELFMAG) != 0) {
        error = path + " is not an ELF file";
        return {};
    }
    std::memcpy(&header, file.data(), sizeof header);
    auto section = [&](size_t i, Elf64_Shdr& out) {
        const size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (i >= header.e_shnum || at + sizeof(Elf64_Shdr) > file.size()) return false;
        std::memcpy(&out, file.data() + at, sizeof out);
        return true;
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols;
        Elf64_Shdr strings;
        if (!section(i, symbols) || symbols.sh_type != SHT_DYNSYM ||
            !section(symbols.sh_link, strings) || symbols.sh_offset + symbols.sh_size > file.size())
            continue;
        for (uint64_t at = symbols.sh_offset;
             at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + at, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 ||
                strings.sh_offset + symbol.st_name >= file.size())
                continue;
            names.emplace_back(file.c_str() + strings.sh_offset + symbol.st_name);
        }
    }
    if (names.empty()) error = path + " defines no dynamic symbol";
    return names;
}

TEST(StartupLibraries, TheProgramsNeedOnlyWhatEveryCommandUses) {
    const std::regex optional(
        "nvtt|nvimage|nvcore|nvmath|freetype|fontconfig|ssl|crypto|png|"
        "jpeg|tiff|webp|expat|brotli|zstd|lzma|Lerc|jbig|deflate");
    for (const char* program : {"HalvexUtil", "wexdaemon"}) {
        SCOPED_TRACE(program);
        std::string error;
        const std::vector<std::string> needed =
            NeededLibraries(std::string(HALVEX_STAGE_DIR) + "/bin/" + program, error);
        ASSERT_FALSE(needed.empty()) << error;
        EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
        for (const std::string& library : needed)
            EXPECT_FALSE(std::regex_search(library, optional)) << library;
    }
    // The compressor stays linked to the library, in its module beside the programs.
    std::string error;
    const std::vector<std::string> module =
        NeededLibraries(std::string(HALVEX_STAGE_DIR) + "/bin/libhalvexnvtt.so", error);
    EXPECT_NE(std::find(module.begin(), module.end(), "libnvtt.so.2"), module.end()) << error;
}

// The engine finds the program's own plug-ins (its materials among them) through the entry the
// program exports, and the native interface library shares only its HNI calls: a C++ runtime
// carried inside either stays its own, never offered to what is linked against them.
TEST(StartupLibraries, TheProgramExportsItsPluginEntryAndTheInterfaceOnlyItsCalls) {
    std::string error;
    const std::vector<std::string> program =
        ExportedNames(std::string(HALVEX_STAGE_DIR) + "/bin/HalvexUtil", error);
    EXPECT_NE(std::find(program.begin(), program.end(), "KivGetPlugins"), program.end()) << error;
    const std::vector<std::string> interface =
        ExportedNames(std::string(HALVEX_STAGE_DIR) + "/bin/libhalvexnativeinterface.so", error);
    ASSERT_FALSE(interface.empty()) << error;
    for (const std::string& name : interface)
        EXPECT_EQ(name.rfind("HNI", 0), 0u) << name;
}

}  // namespace
