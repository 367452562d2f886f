// Packing an asset's files.
#include "archive/cdp_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "archive/cdp_archive.h"
#include "archive/cdp_file_data.h"
#include "configdata/soup_format.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/statics.h"
#include "platform/kiv/base/file.h"
#include "platform/system/entry_open.h"
#include "platform/system/folder_tree.h"

namespace {

// The longest child name a soup stores (its NUL aside).
constexpr size_t kMaxNameBytes = kSoupMaxNameBytes - 1;

// Packs the file `name` of the open folder `folder`, opened as a listed entry: `leftOut` is set
// (and nothing packed) when it is no regular file once opened, a fifo or a link put in its
// place since the folder was listed, which is never waited on or followed.
Kiv::PString PackFile(int folder, const std::string& name, const std::string& path,
                      const Sys::MountId& within, ACSRawDataRef& out,
                      std::optional<CdpLeftOut>& leftOut) {
    // fd stays -1 unless the open reports kOpened. Each other listed case returns before the close
    // below, so only a descriptor that was really opened is ever closed.
    int fd = -1;
    // st goes to the open call, and its stx_size sizes the buffer below. The size therefore
    // describes the entry as it was opened, not as it was listed.
    struct statx st {};
    Sys::EntryOpenOptions how;
    // Passing the walk's mount lets the open report kOtherMount instead of reading a file that
    // sits on another file system.
    how.within = &within;
    switch (Sys::OpenEntryToRead(folder, name.c_str(), fd, how, &st)) {
        case Sys::EntryOpen::kOpened:
            break;
        // A link or a non-file is not an error. It is recorded in leftOut, with symbolicLink true
        // only for a link, and the empty result tells the caller to carry on.
        case Sys::EntryOpen::kLink:
            leftOut = CdpLeftOut{path, true};
            return EmptyPString();
        case Sys::EntryOpen::kNotAFile:
            leftOut = CdpLeftOut{path, false};
            return EmptyPString();
        // Mount cases fail the whole pack, so nothing across a mount point ends up in the tree.
        case Sys::EntryOpen::kOtherMount:
            return CdpFormatError("Unable to read '%s': %s", path.c_str(),
                                  Sys::MountPointReason(path).c_str());
        case Sys::EntryOpen::kUntoldMount:
            return CdpFormatError("Unable to read '%s': %s", path.c_str(),
                                  Sys::UntoldMountReason(path).c_str());
        case Sys::EntryOpen::kFailed:
            return CdpFormatError("Unable to read '%s': %s", path.c_str(), std::strerror(errno));
    }
    // From here on, errors are held rather than returned, so the descriptor is closed on every
    // path before anything is reported.
    Kiv::PString error;
    std::string bytes;
    // The size is checked before resize, so a file that is too large never has its full size
    // allocated in memory.
    if (st.stx_size > kCdpMaxPackedFileSize) {
        error = CdpFormatError("'%s' is too large for an archive", path.c_str());
    } else {
        bytes.resize(static_cast<size_t>(st.stx_size));
        // Any count other than the size taken at open is an error. A file that shrank since it was
        // opened is refused, not packed truncated.
        if (Sys::ReadUpTo(fd, bytes.data(), bytes.size()) != bytes.size())
            error = CdpFormatError("Unable to read '%s'", path.c_str());
    }
    ::close(fd);
    if (!error.IsEmpty()) return error;
    // CdpPackFileData can still refuse the bytes, and that refusal is reported with the same
    // too-large text.
    if (!CdpPackFileData(bytes.data(), static_cast<uint32_t>(bytes.size()), out))
        return CdpFormatError("'%s' is too large for an archive", path.c_str());
    return EmptyPString();
}

// Packs the folder tree into `files`, walked by descriptors (Sys::TreeWalk): no link is
// followed below the top, and the walk stays on the file system where it began.
Kiv::PString PackFolder(const std::string& top, const TDBTagRef& files,
                        std::vector<CdpLeftOut>* leftOut) {
    Sys::TreeWalk walk;
    if (!walk.Start(top, true)) return CdpFormatError("Unable to list '%s'", top.c_str());
    // The container of each folder the walk is in, the top's first.
    std::vector<TDBTagRef> containers{files};
    while (walk.Next()) {
        // Whole is checked before anything else, so a failed step is never read as an entry.
        if (!walk.Whole())
            return CdpFormatError("Unable to pack '%s': %s", top.c_str(), walk.Error().c_str());
        if (walk.Left()) {
            containers.pop_back();
            continue;
        }
        const std::string& name = walk.Name();
        const std::string path = walk.EntryPath();
        // fstatat without following links only chooses the message: a link versus a fifo, socket
        // or device. If fstatat fails, the entry is still left out and reported as not a link.
        if (walk.Kind() == Sys::TreeEntryKind::kOther) {
            struct stat st {};
            const bool link =
                ::fstatat(walk.FolderFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
            if (leftOut != nullptr) leftOut->push_back(CdpLeftOut{path, link});
            continue;
        }
        // This test comes after the kOther one, so a link named li\nk is reported as a link, not
        // for its name.
        if (name.find('\\') != std::string::npos) {
            // Left out by its own name: a path would read the '\' as a separator too. (A link,
            // a fifo and the like are left out for what they are, above.)
            const bool folderEntry = walk.Kind() == Sys::TreeEntryKind::kFolder;
            // A skipped folder gets no container. Without Skip, its entries would be added to
            // whatever container is on top of the stack.
            if (folderEntry) walk.Skip();
            if (leftOut != nullptr) leftOut->push_back(CdpLeftOut{path, false, true, folderEntry});
            continue;
        }
        if (name.size() > kMaxNameBytes)
            return CdpFormatError("The name '%s' is too long for an archive", path.c_str());
        if (walk.Kind() == Sys::TreeEntryKind::kFolder) {
            // The depth check runs on the folder itself, before a container is made. The error
            // therefore names the first folder that would nest too deeply.
            if (walk.Depth() + 1 > static_cast<size_t>(kMaxFolderDepth))
                return CdpFormatError(
                    "Folders nest too deeply below '%s': an archive holds at most %d levels",
                    path.c_str(), kMaxFolderDepth);
            TDBTagRef sub = MakeCounted<TDBContainerTag>();
            // The container is linked into its parent before it is pushed, so a folder that stays
            // empty still appears, as "empty{}" in the tests.
            containers.back()->AddChild(Kiv::PString(name), sub);
            containers.push_back(sub);
            continue;
        }
        ACSRawDataRef data;
        std::optional<CdpLeftOut> notAFile;
        // The file is opened relative to the descriptor of the folder the walk holds, not by its
        // path.
        Kiv::PString error = PackFile(walk.FolderFd(), name, path, walk.Mount(), data, notAFile);
        if (!error.IsEmpty()) return error;
        // A file that proves not to be regular once opened is reported like a kOther entry, and
        // nothing is added for it.
        if (notAFile) {
            if (leftOut != nullptr) leftOut->push_back(*notAFile);
            continue;
        }
        containers.back()->AddChild(Kiv::PString(name), TDBContainerTag::MakeTag(kTagRaw, data));
    }
    // Next returns false both at the end of the walk and on a failure; Whole tells the two apart.
    if (!walk.Whole())
        return CdpFormatError("Unable to pack '%s': %s", top.c_str(), walk.Error().c_str());
    return EmptyPString();
}

// Rebuilds raw's shape in packed: containers are recreated recursively, raw values are packed, and
// other tags are shared by reference. depth starts at 1, and the limit is checked on entry, before
// any child is visited.
Kiv::PString PackTree(const TDBTagRef& raw, const TDBTagRef& packed, uint32_t depth) {
    if (depth > kMaxTagTreeDepth)
        return Kiv::PString("Unable to pack the files: folders nest too deeply");
    Kiv::PString name;
    TDBTagRef child;
    // GetChildAt returns false past the last child, so children keep their order and an empty
    // container adds nothing.
    for (uint32_t i = 0; raw->GetChildAt(i, name, child); ++i) {
        if (child->GetType() == kTagContainer) {
            TDBTagRef sub = MakeCounted<TDBContainerTag>();
            Kiv::PString error = PackTree(child, sub, depth + 1);
            if (!error.IsEmpty()) return error;
            packed->AddChild(name, sub);
        } else if (child->GetType() == kTagRaw) {
            ACSRawDataRef data;
            if (!CdpPackFileData(child->GetData(), child->GetDataSize(), data))
                return CdpFormatError("Unable to pack the file '%s'", name.c_str());
            packed->AddChild(name, TDBContainerTag::MakeTag(kTagRaw, data));
        } else {
            // Here packed and raw hold the same child tag, not a copy.
            packed->AddChild(name, child);
        }
    }
    return EmptyPString();
}

}  // namespace

std::string CdpLeftOutLine(const CdpLeftOut& left) {
    // backslashName takes precedence over the other flags. folder only matters with it, and
    // symbolicLink only without it.
    if (left.backslashName)
        return (left.folder ? "The folder " : "The file ") + left.path +
               " was left out of the archive: its name holds a '\\', which an archive reads as a "
               "folder separator.";
    return (left.symbolicLink ? "The symbolic link " : "The entry ") + left.path +
           " was left out of the archive: only files and folders are packed.";
}

Kiv::PString CdpPackFolder(std::string_view folder, TDBTagRef& files,
                           std::vector<CdpLeftOut>* leftOut) {
    // files starts as a fresh container and is reset on any error. A caller sees either a whole
    // tree or an empty ref, never a partial one.
    files = MakeCounted<TDBContainerTag>();
    Kiv::PString error = PackFolder(Kiv::File::ResolveCase(folder), files, leftOut);
    if (!error.IsEmpty()) files.Reset();
    return error;
}

Kiv::PString CdpPackFiles(const TDBTagRef& raw, TDBTagRef& packed) {
    packed = MakeCounted<TDBContainerTag>();
    // A null raw gives an empty, non-null container and no error.
    if (!raw) return EmptyPString();
    Kiv::PString error = PackTree(raw, packed, 1);
    if (!error.IsEmpty()) packed.Reset();
    return error;
}
