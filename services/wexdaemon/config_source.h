// Reading an asset's config from its folder: "config.txt" (the text form, which the author
// edits and which therefore wins) or else "config.chump" (the binary soup).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configdata/kuid.h"
#include "configdata/tdb_tag_ref.h"

namespace wexd {

struct AssetConfig {
    AssetConfig() = default;
    AssetConfig(const AssetConfig&) = delete;
    AssetConfig& operator=(const AssetConfig&) = delete;
    ~AssetConfig() { Clear(); }
    // Empties it. A config read from more than kGiveBackAfterBytes gives back to the system the
    // memory its reading and its tree took: its names stay interned and the allocator keeps what
    // was freed, in the heap of whichever thread read it, for as long as the daemon runs.
    void Clear();

    TDBTagRef root;
    std::string file;    // the file it was read from
    int64_t stamp = 0;   // its modification time in nanoseconds
    uint64_t bytes = 0;  // the size of what was read
    // Lines for the user about what the file reads as but likely did not mean (each names
    // the file).
    std::vector<std::string> warnings;
};

// Reading a config larger than this is followed by giving memory back (see AssetConfig::Clear);
// smaller ones, every real asset's, cost nothing more.
constexpr uint64_t kGiveBackAfterBytes = uint64_t{1} << 20;

// The config of the asset folder: "config.txt" when present, else "config.chump". False (with
// a reason) when there is none or it cannot be read: "unreadable config <file>: <why>", where a
// file larger than an asset's config may be (kMaxAssetConfigBytes) is refused before any of it
// is read.
bool ReadAssetConfig(const std::string& folder, AssetConfig& out, std::string& error);
// The config of the folder from the bytes of its file `file` (the path AssetConfigFile
// names, which warnings and errors name too), kept when the file was copied; `stamp` is the
// copy's time. Refused as the file would be.
bool ReadAssetConfigBytes(std::string_view bytes, const std::string& file, int64_t stamp,
                          AssetConfig& out, std::string& error);
// False, with the refusal ReadAssetConfig would give, when the config file `file` is larger than
// an asset's config may be: said before anything copies or reads it.
bool AssetConfigFits(const std::string& file, std::string& error);
// Why a folder's config cannot be read when it has none.
std::string NoConfig(const std::string& folder);
// The file ReadAssetConfig would read in the folder, its name's case as on disk; empty when
// there is none.
std::string AssetConfigFile(const std::string& folder);
// The modification time (ns) of the config file ReadAssetConfig would read; 0 when none.
int64_t AssetConfigStamp(const std::string& folder);

// The config's "kuid" tag; the null KUID when it is missing or not a KUID.
KUID ConfigKUID(const TDBTagRef& root);
// The config's "username" text; empty when missing.
std::string ConfigUserName(const TDBTagRef& root);

}  // namespace wexd
