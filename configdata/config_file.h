// Configuration files on disk, in the text form ("txt") or the binary soup ("chump", "cdp",
// "cdp2"), chosen by an explicit format or else by the path's extension, ignoring case. Paths
// are taken inside an asset location when one is named (see foundation/file_utils.h), else as
// given. A file is replaced only by a complete new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configdata/tdb_tag_ref.h"

enum class ConfigFileFormat { kUnknown, kText, kBinary };

// The form named by `format` (a leading '.' skipped) or, when it is empty, by the extension of
// the path.
ConfigFileFormat GetConfigFileFormat(std::string_view path, std::string_view format = {});

// Writes the tree in the chosen form. False, with the file untouched, for an unknown format, a
// path the location refuses, a tree the form's writer refuses, or any failed write; `whyNot`
// (when given) then receives the writer's reason ("containers nested deeper than 1000 levels in
// ...") or the system's for a failed write ("No space left on device", errno then its number),
// and stays empty otherwise.
bool WriteConfigFile(const TDBTagRef& tree, std::string_view location, std::string_view path,
                     std::string_view format = {}, std::string* whyNot = nullptr);

// Reads the file into `out` (emptied first). False when the format is unknown, the file
// cannot be opened or read, the binary reader refuses its header, or the text nests too deep.
// Otherwise true, and `out` holds what the file held (empty for a file that holds nothing).
// What the file reads as but is likely not what its author meant (a text that ends inside a
// container or inside a quoted text, a "}" that closes no container) is logged and, when `warnings`
// is given, appended to it as a line for the user that names the file. A file that was opened but
// could not be read, or that holds nothing, sets `whyNot`, when given, to the reason, for the user
// ("containers nested deeper than 1000 levels at line 1001", "it holds no tags"); it is left empty
// when the file could not be found or opened, and when the tree holds something.
bool ReadConfigFile(std::string_view location, std::string_view path, TDBTagRef& out,
                    std::string_view format = {}, std::vector<std::string>* warnings = nullptr,
                    std::string* whyNot = nullptr);
// ReadConfigFile over the bytes of a file already in memory (read while the file was copied, so
// that the copy and what is read of it are the same bytes): `path` names the file in warnings and
// chooses the form when `format` is empty. The same tree, result, warnings and reason as reading
// the file; false for an unknown format.
bool ReadConfigBytes(std::string_view bytes, std::string_view path, TDBTagRef& out,
                     std::string_view format = {}, std::vector<std::string>* warnings = nullptr,
                     std::string* whyNot = nullptr);

// The most bytes an asset's config ("config.txt" or "config.chump") may hold. Real ones hold a
// few kilobytes, and reading one takes many times its size (its tree, its names, what is learnt
// of it), so a far larger file is refused before any of it is read rather than let it swell the
// program.
constexpr uint64_t kMaxAssetConfigBytes = uint64_t{16} << 20;

// Whether a file of `size` bytes is more than an asset's config may hold; `whyNot` (when given)
// then says so, naming the cap ("it holds 16777217 bytes, more than the 16777216 (16 MiB) an
// asset's config may hold").
bool AboveAssetConfigCap(uint64_t size, std::string* whyNot = nullptr);
// WriteConfigFile of an asset's config: a file that would hold more than kMaxAssetConfigBytes is
// not written (the file untouched), `whyNot` then saying so ("it would hold 16777258 bytes, more
// than the 16777216 (16 MiB) an asset's config may hold"), so that nothing writes a config that
// the daemon's commit and the reads of an asset's config would refuse.
bool WriteAssetConfigFile(const TDBTagRef& tree, std::string_view location, std::string_view path,
                          std::string_view format = {}, std::string* whyNot = nullptr);
// The bytes WriteAssetConfigFile would write of the tree in the form, for a writer of its own (one
// that writes beneath a held folder): false, the reason in `whyNot` (when given) as
// WriteAssetConfigFile gives it, when the form's writer refuses the tree or it would be more than
// an asset's config may hold.
bool RenderAssetConfig(const TDBTagRef& tree, ConfigFileFormat form, std::string& bytes,
                       std::string* whyNot = nullptr);
// Whether the tree written in the form would be more than an asset's config may hold, `whyNot`
// (when given) then saying so as WriteAssetConfigFile does; a tree the form's writer refuses is
// above too, `whyNot` giving the writer's reason.
bool AboveAssetConfigCapWritten(const TDBTagRef& tree, ConfigFileFormat form,
                                std::string* whyNot = nullptr);
// ReadConfigFile of an asset's config: a file larger than kMaxAssetConfigBytes (the open file's
// size as the system has it) is refused before any of it is read, `whyNot` then saying so as
// AboveAssetConfigCap does. A file that could not be opened is given a reason too. The config
// is an entry of a folder its user can change: a link or anything but a regular file in its
// place is not read ("it is not a regular file").
bool ReadAssetConfigFile(std::string_view location, std::string_view path, TDBTagRef& out,
                         std::string_view format = {}, std::vector<std::string>* warnings = nullptr,
                         std::string* whyNot = nullptr);
// ReadConfigBytes of an asset's config, refused above kMaxAssetConfigBytes as the file would be.
bool ReadAssetConfigFileBytes(std::string_view bytes, std::string_view path, TDBTagRef& out,
                              std::string_view format = {},
                              std::vector<std::string>* warnings = nullptr,
                              std::string* whyNot = nullptr);

// Recovery of a text config written through a twin named like the path with the extension
// "tmp" ("config.txt" and "config.tmp"); both are read as text whatever their extension.
//   1. The main file reads: the twin, if any, is deleted; true.
//   2. Otherwise the twin reads: it is renamed over the main file; true.
//   3. Otherwise false, and both files are left as they are.
// The main file is replaced only by a twin that was read, never deleted for nothing.
bool ReadConfigFileWithFallback(std::string_view location, std::string_view path, TDBTagRef& out);

// The twin's path: the path with its extension replaced by "tmp" (added when it has none).
std::string ConfigTwinPath(std::string_view path);
