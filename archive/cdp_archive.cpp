// The archive object: reading, writing, opening with its checks, and the accessors.
#include "archive/cdp_archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "archive/cdp_keys.h"
#include "configdata/config_file.h"
#include "configdata/soup_writer.h"
#include "configdata/tdb_binary_file.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/statics.h"
#include "platform/kiv/base/text.h"

// Formats into a std::string first and ends the argument list before the PString is built from it.
// The header's printf format attribute lets the compiler check callers' arguments against the
// format.
Kiv::PString CdpFormatError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Kiv::VFormat(format, args);
    va_end(args);
    return Kiv::PString(std::string_view(text));
}

// The root is reset before reading, so a read the soup reader refuses leaves the archive empty
// rather than holding its previous tree. No shape check runs here: a root with any kind or version
// is accepted.
bool CdpReadFromStream(CdpArchive& archive, TStream& stream) {
    archive.root.Reset();
    return ReadTagTreeBinary(stream, archive.root);
}

bool CdpWriteToStream(const CdpArchive& archive, TStream& stream) {
    return WriteTagTreeBinary(archive.root, stream);
}

// Resetting first means every failure leaves the archive empty. A file ReadConfigFile refuses
// (missing, empty or cut short, as the tests show) gives the not-valid message. Only a successful
// read assigns the root, which CdpCheckShape may then reset again.
Kiv::PString CdpOpen(CdpArchive& archive, std::string_view path) {
    archive.root.Reset();
    TDBTagRef root;
    if (!ReadConfigFile({}, path, root)) return Kiv::PString(kCdpNotValidMessage);
    archive.root = root;
    return CdpCheckShape(archive);
}

// stat chooses the message before any read. ENOENT and ENOTDIR (a path through a file, such as
// junk.cdp/missing.cdp) both become "there is no such file"; other errno values give their
// strerror text, and a directory gives the folder text. Only a path that stat finds and that is
// not a directory reaches CdpOpen.
Kiv::PString CdpOpenNamedFile(CdpArchive& archive, std::string_view path) {
    const std::string file(path);
    struct stat st;
    const char* why = nullptr;
    if (::stat(file.c_str(), &st) != 0)
        why = errno == ENOENT || errno == ENOTDIR ? "there is no such file" : std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "it is a folder, not a file";
    if (why == nullptr) return CdpOpen(archive, path);
    // This path never calls CdpOpen, so it resets the root itself to keep the rule that a failed
    // open leaves the archive empty.
    archive.root.Reset();
    return CdpFormatError("The archive %s could not be read: %s.", file.c_str(), why);
}

Kiv::PString CdpCheckShape(CdpArchive& archive) {
    const CdpKeys& keys = GetCdpKeys();
    const TDBTagRef& root = archive.root;
    const char* failure = nullptr;
    // The checks stop at the first failure, so their order decides the message. A root failing
    // both kind and version is not valid, and one with mismatched tables and version 2 is damaged.
    if (!TDBContainerTag::GetString(root, keys.kind).EqualsIgnoreCase(keys.archive)) {
        failure = kCdpNotValidMessage;
    } else if (TDBContainerTag::CountChildren(TDBContainerTag::GetContainer(
                   root, keys.contentsTable)) != CdpAssetCount(archive)) {
        failure = kCdpDamagedMessage;
    } else if (TDBContainerTag::GetInt(root, keys.packageVersion, 0) != 1) {
        failure = kCdpNewerVersionMessage;
    }
    if (failure == nullptr) return EmptyPString();
    archive.root.Reset();
    return Kiv::PString(failure);
}

uint32_t CdpAssetCount(const CdpArchive& archive) {
    return TDBContainerTag::CountChildren(
        TDBContainerTag::GetContainer(archive.root, GetCdpKeys().assets));
}

TDBTagRef CdpGetAsset(const CdpArchive& archive, uint32_t index) {
    return TDBContainerTag::GetContainerAt(
        TDBContainerTag::GetContainer(archive.root, GetCdpKeys().assets), index);
}

int32_t CdpFindAsset(const CdpArchive& archive, const KUID& kuid) {
    TDBTagRef assets = TDBContainerTag::GetContainer(archive.root, GetCdpKeys().assets);
    uint32_t count = TDBContainerTag::CountChildren(assets);
    // The bound keeps the index within int32_t, so the cast below cannot turn a large index
    // negative and be confused with the -1 not-found result.
    for (uint32_t i = 0; i < count && i <= INT32_MAX; ++i) {
        // Equality includes the version, so KUID(1, 1) does not match an entry whose kuid is
        // KUID(1, 1, 3).
        if (CdpAssetKUID(TDBContainerTag::GetContainerAt(assets, i)) == kuid)
            return static_cast<int32_t>(i);
    }
    return -1;
}

KUID CdpAssetKUID(const TDBTagRef& asset) {
    return TDBContainerTag::GetKUID(asset, GetCdpKeys().kuid, KUID::kNull);
}

bool CdpAssetHasValidKUID(const TDBTagRef& asset) {
    return !CdpAssetKUID(asset).IsNull();
}

TDBTagRef CdpAssetFiles(const TDBTagRef& asset) {
    return TDBContainerTag::GetContainer(asset, GetCdpKeys().files);
}

Kiv::PString CdpAssetCompression(const TDBTagRef& asset) {
    return TDBContainerTag::GetString(asset, GetCdpKeys().compression);
}
