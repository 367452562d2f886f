// Packing the files of an asset for an archive: a folder on disk, or a "files" tree of raw
// bytes, becomes a "files" tree whose every file is in the stored LZSS form (cdp_file_data.h),
// the form of an asset entry whose "compression" is "LZSS".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "configdata/tdb_tag_ref.h"
#include "platform/kiv/base/pstring.h"

// An entry of a folder that packing leaves out.
struct CdpLeftOut {
    std::string path;
    bool symbolicLink = false;  // else an entry that is neither a file nor a folder, unless:
    // A file or folder whose name holds a '\', which an archive's paths read as a folder
    // separator: packed, it would be a file of another name in a folder that is not there.
    bool backslashName = false;
    bool folder = false;  // of a backslashName: a folder, else a file
};

// The warning that names the entry and the rule that left it out of the archive: "The symbolic
// link <path> was left out of the archive: only files and folders are packed." ("The entry
// <path> ..." for a fifo, a socket or a device), "The file <path> was left out of the archive:
// its name holds a '\', which an archive reads as a folder separator." ("The folder ...").
std::string CdpLeftOutLine(const CdpLeftOut& left);

// The folder's files and sub-folders, in name order, walked by descriptors. Symbolic links are
// left out (they could lead anywhere); so are entries other than files and folders, also a file
// that is found to be one of those only when it is opened (a fifo put in its place is never
// waited on), and files and folders whose name holds a '\', each named in `leftOut` (when given)
// for the caller to say so. An error text, `files` then empty, when a folder cannot be listed,
// holds a mount point (nothing on another file system is packed), a file cannot be read or is
// too large to pack, a name is longer than an archive stores, or folders nest deeper than
// kMaxFolderDepth (an archive holds no deeper, and its extraction goes no deeper either).
Kiv::PString CdpPackFolder(std::string_view folder, TDBTagRef& files,
                           std::vector<CdpLeftOut>* leftOut = nullptr);

// A new tree like `raw` with each raw value (type 2) packed; folders are copied, other values
// shared. An error text, `packed` then empty, when a file is too large to pack or the tree
// nests deeper than kMaxTagTreeDepth.
Kiv::PString CdpPackFiles(const TDBTagRef& raw, TDBTagRef& packed);
