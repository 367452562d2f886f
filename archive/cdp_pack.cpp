// Packing an asset's files.
#include "archive/cdp_pack.h"

#include <sys/stat.h>

#include <string>

#include "archive/cdp_archive.h"
#include "archive/cdp_file_data.h"
#include "configdata/soup_format.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/statics.h"
#include "platform/kiv/base/find.h"

namespace {

// The longest child name a soup stores (its NUL aside).
constexpr size_t kMaxNameBytes = kSoupMaxNameBytes - 1;

Kiv::PString PackFile(const std::string& path, ACSRawDataRef& out) {
    Kiv::File file;
    if (!file.Open(path, Kiv::File::kModeRead))
        return CdpFormatError("Unable to read '%s'", path.c_str());
    uint64_t size = file.GetSize();
    if (size > kCdpMaxPackedFileSize)
        return CdpFormatError("'%s' is too large for an archive", path.c_str());
    std::string bytes(static_cast<size_t>(size), '\0');
    if (file.Read(bytes.data(), static_cast<uint32_t>(size)) != size || !file.Eof())
        return CdpFormatError("Unable to read '%s'", path.c_str());
    if (!CdpPackFileData(bytes.data(), static_cast<uint32_t>(size), out))
        return CdpFormatError("'%s' is too large for an archive", path.c_str());
    return EmptyPString();
}

Kiv::PString PackFolder(const std::string& folder, const TDBTagRef& files, int depth,
                        std::vector<CdpLeftOut>* leftOut) {
    if (depth > kMaxFolderDepth)
        return CdpFormatError(
            "Folders nest too deeply below '%s': an archive holds at most %d levels",
            folder.c_str(), kMaxFolderDepth);
    Kiv::File::Find find;
    // An empty folder lists "." at least; a folder that cannot be listed lists nothing.
    if (!find.Open(Kiv::File::Path(folder).AddPath("*").view()))
        return CdpFormatError("Unable to list '%s'", folder.c_str());
    for (; find.IsValid(); find.Next()) {
        const std::string& name = find.GetName();
        if (name == "." || name == "..") continue;
        const std::string path = Kiv::File::Path(folder).AddPath(name).str();
        if (find.IsSymbolicLink()) {
            if (leftOut != nullptr) leftOut->push_back(CdpLeftOut{path, true});
            continue;
        }
        if (name.find('\\') != std::string::npos) {
            // Looked at by its own name: a path here would read the '\' as a separator too.
            struct stat st;
            const bool known = ::lstat((folder + "/" + name).c_str(), &st) == 0;
            const bool folderEntry = known && S_ISDIR(st.st_mode);
            const bool fileEntry = known && S_ISREG(st.st_mode);
            if (leftOut != nullptr)
                leftOut->push_back(CdpLeftOut{path, false, folderEntry || fileEntry, folderEntry});
            continue;
        }
        if (name.size() > kMaxNameBytes)
            return CdpFormatError("The name '%s' is too long for an archive", path.c_str());
        if (find.IsDirectory()) {
            TDBTagRef sub = MakeCounted<TDBContainerTag>();
            Kiv::PString error = PackFolder(path, sub, depth + 1, leftOut);
            if (!error.IsEmpty()) return error;
            files->AddChild(Kiv::PString(name), sub);
        } else if (Kiv::File::IsRegularFile(path)) {
            ACSRawDataRef data;
            Kiv::PString error = PackFile(path, data);
            if (!error.IsEmpty()) return error;
            files->AddChild(Kiv::PString(name), TDBContainerTag::MakeTag(kTagRaw, data));
        } else if (leftOut != nullptr) {
            leftOut->push_back(CdpLeftOut{path, false});
        }
    }
    return EmptyPString();
}

Kiv::PString PackTree(const TDBTagRef& raw, const TDBTagRef& packed, uint32_t depth) {
    if (depth > kMaxTagTreeDepth)
        return Kiv::PString("Unable to pack the files: folders nest too deeply");
    Kiv::PString name;
    TDBTagRef child;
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
            packed->AddChild(name, child);
        }
    }
    return EmptyPString();
}

}  // namespace

std::string CdpLeftOutLine(const CdpLeftOut& left) {
    if (left.backslashName)
        return (left.folder ? "The folder " : "The file ") + left.path +
               " was left out of the archive: its name holds a '\\', which an archive reads as a "
               "folder separator.";
    return (left.symbolicLink ? "The symbolic link " : "The entry ") + left.path +
           " was left out of the archive: only files and folders are packed.";
}

Kiv::PString CdpPackFolder(std::string_view folder, TDBTagRef& files,
                           std::vector<CdpLeftOut>* leftOut) {
    files = MakeCounted<TDBContainerTag>();
    Kiv::PString error = PackFolder(std::string(folder), files, 0, leftOut);
    if (!error.IsEmpty()) files.Reset();
    return error;
}

Kiv::PString CdpPackFiles(const TDBTagRef& raw, TDBTagRef& packed) {
    packed = MakeCounted<TDBContainerTag>();
    if (!raw) return EmptyPString();
    Kiv::PString error = PackTree(raw, packed, 1);
    if (!error.IsEmpty()) packed.Reset();
    return error;
}
