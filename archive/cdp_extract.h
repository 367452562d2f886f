// Extraction: the "files" tree of an archived asset written out under a destination folder. A
// container is a sub-folder, a raw value a file, stored as it is, packed by LZSS (the asset's
// "compression" "LZSS") or as a reference to a local file ("filepath").
//
// Archives are untrusted. Names are held to a small character set, so a name that is "." or
// "..", or holds a separator, is skipped like any other bad name; every folder and file is made
// beneath the destination held open (foundation/held_folder.h), so that one whose path passes
// through a symbolic link or a mount point is never written and makes the result an error;
// unpacking is bounded by what the stored bytes can unpack to; a reference to a local file is
// followed only when the caller allows it. Extraction goes on past a bad file: every file that can
// be written is written, and the last error is returned.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "configdata/acs_raw_data.h"
#include "configdata/tdb_tag_ref.h"
#include "platform/kiv/base/pstring.h"

// The messages of extraction.
inline constexpr const char* kCdpWriteFailedMessage = "Unable to write content files to disk";
inline constexpr const char* kCdpUnknownDataTypeMessage =
    "Unknown data type encountered. Content package may be damaged";
inline constexpr const char* kCdpDecompressFailedMessage =
    "Failed to decompress data. Content package may be damaged";
inline constexpr const char* kCdpUnknownCompressionTypeMessage =
    "Unknown compression type encountered. Content package may be damaged";
inline constexpr const char* kCdpUnknownCompressionFormatMessage = "Unknown compression format.";
inline constexpr const char* kCdpLocalCopyInternalMessage =
    "Internal error while copying local file.";
inline constexpr const char* kCdpLocalCopyFailedMessage = "Failed to copy local file.";
inline constexpr const char* kCdpLocalReferenceRefusedMessage =
    "Content package refers to a local file, which is not accepted here.";
// Formatted with the path inside the destination.
inline constexpr const char* kCdpOutsideDestinationFormat =
    "Content package may be damaged: '%s' would be written outside the destination folder";
inline constexpr const char* kCdpTooDeepMessage =
    "Content package may be damaged: its folders nest too deeply";

// The write failure of one path, as the user is told it: kCdpWriteFailedMessage, the path, and
// the system's reason when there is one ("Unable to write content files to disk:
// /data/editing/x/roof.im: No space left on device").
Kiv::PString CdpWriteFailure(std::string_view path, std::string_view reason);
// The same for a folder that could not be made, `error` being the errno its making left: when
// something other than a folder stands in its place, that is the reason given.
Kiv::PString CdpFolderWriteFailure(std::string_view folder, int error);

// Why the rules leave an entry out: its name, its folder path, or a file of another kind.
inline constexpr const char* kCdpSkippedNameReason = "its name is not allowed in an asset";
inline constexpr const char* kCdpSkippedPathReason = "its path is not allowed in an asset";
inline constexpr const char* kCdpSkippedTypeReason = "files of its type are not installed";

// An entry of a "files" tree that was not written: left out by the rules (its reason one of
// the three above) or failed (its reason the error met).
struct CdpExtractNote {
    std::string path;  // its place below the destination ("art/roof.tga")
    std::string reason;
    bool folder = false;
    bool failed = false;
};

// The entry of a note as a user reads it: "the file 'art/roof.tga'", "the folder '.svn'", or
// "the asset's files" for the destination folder itself.
std::string CdpNoteEntry(const CdpExtractNote& note);

// The messages that tell a user of an asset's notes: the first kCdpNamedNotes each in a line of
// its own, the rest counted in one line. A full disk fails every file of an asset, and an asset
// may hold thousands of files a rule leaves out: a line for each would bury everything else
// there is to say.
inline constexpr size_t kCdpNamedNotes = 5;
// What became of the notes the counting line counts, for one entry and for several: "could not
// be installed" for a failed note, "was skipped" / "were skipped" for one the rules left out.
struct CdpNoteCountWords {
    const char* failed;
    const char* skippedOne;
    const char* skippedMany;
};
// The lines in the notes' order: `named` makes the line of each named note; the counting line,
// last, reads "995 more entries of its files could not be installed, and 2 more were skipped;
// only the first 5 are named." (its failed part or its skipped part alone when the other has
// none). No line for no notes.
std::vector<std::string> CdpNoteLines(
    const std::vector<CdpExtractNote>& notes,
    const std::function<std::string(const CdpExtractNote&)>& named, const CdpNoteCountWords& words);

class HeldFolder;

struct CdpExtractOptions {
    // Follow "filepath" references to files on this machine. Only for archives this machine
    // made for itself: from anywhere else a reference could copy any readable file into the
    // asset.
    bool allowLocalFileReferences = false;
    // When given, receives a note for every entry left out or failed, in tree order, so that
    // what an install leaves behind can be named.
    std::vector<CdpExtractNote>* notes = nullptr;
    // The destination folder `base` names, held open by the caller (an editing copy opened below
    // the data root): everything is written beneath it. Without it `base` is opened (and made)
    // where it lies.
    HeldFolder* within = nullptr;
};

// A name is written only when it is not empty, does not begin with a blank, "." or "~", does
// not end with a blank, and holds only A-Z, a-z, 0-9, blanks and - & , + ' . _ $ ~ ( ).
bool CdpIsValidFileName(std::string_view name);
// Refuses a path in which a separator ('/' or '\') follows an empty step or one made only of
// dots (a leading or doubled separator, "./", "../"). A last step of dots is left to the name
// rule.
bool CdpIsValidRelativePath(std::string_view path);
// The file's extension is one of the 33 kinds of file an asset holds ("txt", "tga", "im", ...).
bool CdpIsKnownFileType(std::string_view name);

// Why the rules leave out the entry `name` of this tag type whose path in the tree is `path`:
// one of the three reasons above, or null when it is extracted.
const char* CdpSkipReason(std::string_view name, std::string_view path, uint32_t type);

// The entries of a "files" tree that extraction would leave out by the rules, in tree order (a
// folder left out stands for everything in it). An archive builder tells its user of them.
std::vector<CdpExtractNote> CdpFindSkippedEntries(const TDBTagRef& files);

// Makes the folder `base`/`relative` and writes the tree into it, going down into sub-folders.
// A `relative` that fails the path rule or whose last step is "." or ".." is refused as outside
// the destination, and nothing is written.
// Names that fail the name rule, sub-folders whose path fails the path rule and files of other
// kinds are skipped (CdpSkipReason), noted when the options ask for notes. The empty text when
// every file of the tree that was not skipped was written; otherwise the last error met.
Kiv::PString CdpExtractFolder(const TDBTagRef& files, std::string_view base,
                              std::string_view relative, const Kiv::PString& compression,
                              const CdpExtractOptions& options = {});

// Writes one file from its stored data (raw when `compression` is empty, "LZSS" or
// "filepath"). Each file is written through a twin, so a failure leaves no partial file. The
// empty text on success, else the error.
Kiv::PString CdpExtractFiles(const Kiv::PString& compression, const ACSRawDataRef& data,
                             std::string_view destination, const CdpExtractOptions& options = {});
