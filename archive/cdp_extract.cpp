// Extraction of an archived asset's files.
#include "archive/cdp_extract.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/cdp_file_data.h"
#include "archive/cdp_keys.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/held_folder.h"
#include "foundation/statics.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/path.h"

namespace {

constexpr std::array<std::string_view, 33> kKnownFileTypes = {
    "txt", "bmp", "tga", "chump", "pm",      "im",  "kin", "wav", "jpg", "jpeg", "gnd",
    "ref", "tso", "obs", "trk",   "texture", "bmk", "dat", "gs",  "gse", "html", "htm",
    "evt", "lm",  "mp3", "lst",   "pfx",     "tfx", "avi", "wmv", "lyr", "trc",  "srt"};

bool IsNameCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("-&,+'._$~() ", c) != nullptr && c != '\0';
}

// A name the file system would take as more than one step of a path, or as a step back out.
bool LeavesItsFolder(std::string_view name) {
    return name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos;
}

// The path's last step (after its last separator) is "." or "..": the path rule leaves that
// step to the name rule, but a folder argument is no name and is never checked by it.
bool EndsInDotStep(std::string_view path) {
    size_t separator = path.find_last_of("/\\");
    std::string_view last = separator == std::string_view::npos ? path : path.substr(separator + 1);
    return LeavesItsFolder(last);
}

std::string JoinRelative(std::string_view relative, std::string_view name) {
    std::string path(relative);
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

std::string Full(std::string_view base, std::string_view relative) {
    if (relative.empty()) return std::string(base);
    return Kiv::File::Path(base).AddPath(relative).str();
}

Kiv::PString Outside(std::string_view relative) {
    return Kiv::PString::Printf(kCdpOutsideDestinationFormat, std::string(relative).c_str());
}

// The file written, or the write failure naming it and the system's reason.
Kiv::PString WriteBytes(std::string_view destination, const uint8_t* bytes, size_t size) {
    auto write = [&](TStream& out) {
        size_t done = 0;
        while (done < size) {
            auto chunk = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 30));
            if (out.Write(bytes + done, chunk) != chunk) return false;
            done += chunk;
        }
        return true;
    };
    // A file the folder does not hold yet (an archive's asset is extracted into an empty
    // folder) replaces nothing and is written under its name; one there already, in any letter
    // case (an asset's files are named as on the platform they were made on), is replaced
    // through a twin, whole or not at all, under the name it has.
    std::string why;
    switch (WriteNewFile(destination, write, &why)) {
        case NewFileResult::kWritten:
            return EmptyPString();
        case NewFileResult::kFailed:
            return CdpWriteFailure(destination, why);
        case NewFileResult::kExists:
            break;
    }
    if (WriteFileReplacing(Kiv::File::ResolveCase(destination), write, &why)) return EmptyPString();
    return CdpWriteFailure(destination, why);
}

uint32_t ReadWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The path text of a "filepath" entry: a string (u32 length, its NUL counted, then the bytes;
// not used), then a text (u32 length, then the bytes). False when either runs past the data.
bool ReadLocalReference(const ACSRawDataRef& data, std::string& path) {
    const uint8_t* p = data.GetData();
    uint32_t left = data.GetSize();
    for (int field = 0; field < 2; ++field) {
        if (left < 4) return false;
        uint32_t length = ReadWord(p);
        p += 4;
        left -= 4;
        if (length > left) return false;
        if (field == 1)
            path.assign(reinterpret_cast<const char*>(p),
                        ::strnlen(reinterpret_cast<const char*>(p), length));
        p += length;
        left -= length;
    }
    return !path.empty();
}

// The bytes of a stored file (raw when `compression` is empty, "LZSS" or "filepath"), viewed in
// `bytes`, which `made` holds where they had to be unpacked or read; else the error.
Kiv::PString StoredBytes(const Kiv::PString& compression, const ACSRawDataRef& data,
                         const CdpExtractOptions& options, std::string_view& bytes,
                         std::string& made) {
    const CdpKeys& keys = GetCdpKeys();
    if (compression.IsEmpty()) {
        bytes = std::string_view(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
        return EmptyPString();
    }
    if (compression == keys.filepath) {
        std::string source;
        if (!ReadLocalReference(data, source)) return Kiv::PString(kCdpLocalCopyInternalMessage);
        if (!options.allowLocalFileReferences)
            return Kiv::PString(kCdpLocalReferenceRefusedMessage);
        // Read only as a regular file: a device or a pipe never ends as a file does.
        if (!Kiv::File::Load(source, made)) return Kiv::PString(kCdpLocalCopyFailedMessage);
        bytes = made;
        return EmptyPString();
    }
    if (compression != keys.lzss) return Kiv::PString(kCdpUnknownCompressionFormatMessage);
    // Unpacked in memory first, so that a damaged entry leaves no file behind.
    std::vector<uint8_t> unpacked;
    switch (CdpUnpackFileData(data.GetData(), data.GetSize(), unpacked)) {
        case CdpUnpackResult::kUnpacked:
            break;
        case CdpUnpackResult::kUnknownMethod:
            return Kiv::PString(kCdpUnknownCompressionTypeMessage);
        case CdpUnpackResult::kDamaged:
            return Kiv::PString(kCdpDecompressFailedMessage);
    }
    made.assign(unpacked.begin(), unpacked.end());
    bytes = made;
    return EmptyPString();
}

// Writes a stored file at `relative` below the held folder; `shown` names it.
Kiv::PString WriteStoredFile(HeldFolder& held, const std::string& relative,
                             const std::string& shown, const Kiv::PString& compression,
                             const ACSRawDataRef& data, const CdpExtractOptions& options) {
    std::string_view bytes;
    std::string made;
    if (Kiv::PString error = StoredBytes(compression, data, options, bytes, made); !error.IsEmpty())
        return error;
    std::string why;
    if (held.WriteFile(relative, bytes, &why)) return EmptyPString();
    // A link already in the destination could lead anywhere: neither followed nor replaced.
    if (errno == ELOOP || errno == EXDEV) return Outside(relative);
    return CdpWriteFailure(shown, why);
}

void Note(const CdpExtractOptions& options, std::string path, std::string reason, bool folder,
          bool failed) {
    if (options.notes != nullptr)
        options.notes->push_back({std::move(path), std::move(reason), folder, failed});
}

Kiv::PString ExtractLevel(const TDBTagRef& files, HeldFolder& held, std::string_view base,
                          std::string_view relative, const Kiv::PString& compression,
                          const CdpExtractOptions& options, uint32_t depth) {
    // The error of this level's folder itself, noted under the folder's path.
    auto folderError = [&](Kiv::PString error) {
        Note(options, std::string(relative), error.str(), true, true);
        return error;
    };
    if (depth > static_cast<uint32_t>(kMaxFolderDepth))
        return folderError(Kiv::PString(kCdpTooDeepMessage));
    const std::string folder = Full(base, relative);
    Kiv::PString result = EmptyPString();
    if (!held.MakeFolder(relative)) {
        const int error = errno;
        // A link or a mount on the way could lead anywhere: nothing of this level is written.
        if (error == ELOOP || error == EXDEV) return folderError(Outside(relative));
        result = folderError(CdpWriteFailure(folder, HeldFolder::Reason(error)));
    }

    Kiv::PString name;
    TDBTagRef child;
    for (uint32_t i = 0; files->GetChildAt(i, name, child); ++i) {
        const std::string_view text = name.view();
        const std::string path = JoinRelative(relative, text);
        const uint32_t type = child->GetType();
        // "." and "..", and names holding a separator, fail the name rule like any other bad
        // name: skipped, nothing written outside.
        if (const char* reason = CdpSkipReason(text, path, type)) {
            Note(options, path, reason, type == kTagContainer, false);
            continue;
        }
        Kiv::PString error;
        if (type == kTagContainer) {
            // Its own notes name what failed inside it.
            Kiv::PString inner =
                ExtractLevel(child, held, base, path, compression, options, depth + 1);
            if (!inner.IsEmpty()) result = inner;
            continue;
        }
        if (type == kTagRaw) {
            error = WriteStoredFile(held, path, Kiv::File::Path(folder).AddPath(text).str(),
                                    compression, child->GetRawData(), options);
        } else {
            error = Kiv::PString(kCdpUnknownDataTypeMessage);
        }
        if (!error.IsEmpty()) {
            Note(options, path, error.str(), false, true);
            result = error;
        }
    }
    return result;
}

void FindSkipped(const TDBTagRef& files, const std::string& relative, uint32_t depth,
                 std::vector<CdpExtractNote>& out) {
    // Deeper trees are refused whole by extraction; nothing to list below them.
    if (depth > static_cast<uint32_t>(kMaxFolderDepth)) return;
    Kiv::PString name;
    TDBTagRef child;
    for (uint32_t i = 0; files->GetChildAt(i, name, child); ++i) {
        const std::string path = JoinRelative(relative, name.view());
        const uint32_t type = child->GetType();
        if (const char* reason = CdpSkipReason(name.view(), path, type))
            out.push_back({path, reason, type == kTagContainer, false});
        else if (type == kTagContainer)
            FindSkipped(child, path, depth + 1, out);
    }
}

}  // namespace

bool CdpIsValidFileName(std::string_view name) {
    if (name.empty()) return false;
    char first = name.front();
    if (first == ' ' || first == '.' || first == '~' || name.back() == ' ') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsNameCharacter(static_cast<unsigned char>(c)); });
}

bool CdpIsValidRelativePath(std::string_view path) {
    size_t stepStart = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/' && path[i] != '\\') continue;
        std::string_view step = path.substr(stepStart, i - stepStart);
        if (step.find_first_not_of('.') == std::string_view::npos) return false;
        stepStart = i + 1;
    }
    return true;
}

const char* CdpSkipReason(std::string_view name, std::string_view path, uint32_t type) {
    if (LeavesItsFolder(name) || !CdpIsValidFileName(name)) return kCdpSkippedNameReason;
    if (type == kTagContainer && !CdpIsValidRelativePath(path)) return kCdpSkippedPathReason;
    if (type == kTagRaw && !CdpIsKnownFileType(name)) return kCdpSkippedTypeReason;
    return nullptr;
}

Kiv::PString CdpWriteFailure(std::string_view path, std::string_view reason) {
    std::string text = std::string(kCdpWriteFailedMessage) + ": " + std::string(path);
    if (!reason.empty()) text += ": " + std::string(reason);
    return Kiv::PString(text);
}

Kiv::PString CdpFolderWriteFailure(std::string_view folder, int error) {
    // Making a folder where a file stands fails without a reason of its own (or with one left
    // from looking its name up).
    if (Kiv::File::IsPresent(folder) && !Kiv::File::IsDirectory(folder)) error = ENOTDIR;
    return CdpWriteFailure(folder, error != 0 ? std::strerror(error) : "");
}

std::string CdpNoteEntry(const CdpExtractNote& note) {
    if (note.path.empty()) return "the asset's files";
    return (note.folder ? "the folder '" : "the file '") + note.path + "'";
}

std::vector<std::string> CdpNoteLines(
    const std::vector<CdpExtractNote>& notes,
    const std::function<std::string(const CdpExtractNote&)>& named,
    const CdpNoteCountWords& words) {
    std::vector<std::string> lines;
    size_t failed = 0;
    size_t skipped = 0;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (i < kCdpNamedNotes)
            lines.push_back(named(notes[i]));
        else
            ++(notes[i].failed ? failed : skipped);
    }
    if (failed + skipped == 0) return lines;
    const auto skippedWords = [&](size_t count) {
        return count == 1 ? words.skippedOne : words.skippedMany;
    };
    const size_t first = failed != 0 ? failed : skipped;
    std::string text = std::to_string(first) + " more " + (first == 1 ? "entry" : "entries") +
                       " of its files " + (failed != 0 ? words.failed : skippedWords(skipped));
    if (failed != 0 && skipped != 0)
        text += ", and " + std::to_string(skipped) + " more " + skippedWords(skipped);
    lines.push_back(text + "; only the first " + std::to_string(kCdpNamedNotes) + " are named.");
    return lines;
}

std::vector<CdpExtractNote> CdpFindSkippedEntries(const TDBTagRef& files) {
    std::vector<CdpExtractNote> out;
    if (files) FindSkipped(files, {}, 0, out);
    return out;
}

bool CdpIsKnownFileType(std::string_view name) {
    Kiv::File::Path path(name);
    return std::any_of(kKnownFileTypes.begin(), kKnownFileTypes.end(),
                       [&](std::string_view ext) { return path.IsExt(ext); });
}

Kiv::PString CdpExtractFolder(const TDBTagRef& files, std::string_view base,
                              std::string_view relative, const Kiv::PString& compression,
                              const CdpExtractOptions& options) {
    if (!CdpIsValidRelativePath(relative) || EndsInDotStep(relative)) return Outside(relative);
    // Everything is made beneath the destination held open, never by a path that a link or a
    // mount put on the way since could lead elsewhere.
    HeldFolder opened;
    HeldFolder* held = options.within;
    if (held == nullptr) {
        held = &opened;
        if (!opened.Open(std::string(base))) return CdpFolderWriteFailure(base, errno);
    }
    if (!files) {
        if (held->MakeFolder(relative)) return EmptyPString();
        const int error = errno;
        if (error == ELOOP || error == EXDEV) return Outside(relative);
        return CdpWriteFailure(Full(base, relative), HeldFolder::Reason(error));
    }
    // The files reach the disk together at the end, before the extraction reports success.
    DeferredFileSync sync;
    Kiv::PString result = ExtractLevel(files, *held, base, relative, compression, options, 0);
    std::string why;
    if (!sync.Finish(&why) && result.IsEmpty()) {
        // No one file stands for a flush: the folder written is named.
        result = CdpWriteFailure(Full(base, relative), why);
        Note(options, std::string(relative), result.str(), true, true);
    }
    return result;
}

Kiv::PString CdpExtractFiles(const Kiv::PString& compression, const ACSRawDataRef& data,
                             std::string_view destination, const CdpExtractOptions& options) {
    std::string_view bytes;
    std::string made;
    if (Kiv::PString error = StoredBytes(compression, data, options, bytes, made); !error.IsEmpty())
        return error;
    return WriteBytes(destination, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
