/*
 * Stores a list of online messages as the magic TBOX, a version word, a count and each message's
 * plain record, and reads that list back. Loading accepts only the exact version and keeps the
 * messages read up to the first one that fails. ReadOfflineBox treats a file that cannot be opened
 * as an empty box. A file with another header is left as it is, and ReadOfflineBox returns false.
 */
#include "online/offline_box.h"

#include <algorithm>
#include <cstring>

#include "foundation/file_utils.h"
#include "foundation/logging.h"
#include "foundation/tfile.h"
#include "foundation/tstream.h"

namespace {

constexpr char kMagic[4] = {'T', 'B', 'O', 'X'};
constexpr uint32_t kShortestRecordBytes = 12;

}  // namespace

bool SaveOfflineBox(TStream& stream, const StoredMessageList& box) {
    if (stream.Write(kMagic, sizeof kMagic) != sizeof kMagic) return false;
    stream.WriteU32(kOfflineBoxVersion);
    stream.WriteU32(static_cast<uint32_t>(box.size()));
    // The qualified call runs OnlineMessage's own Write, not an override.
    for (const auto& message : box) {
        // Only the plain form is kept: a versioned message's extra fields mean nothing here.
        if (!message->OnlineMessage::Write(stream)) return false;
    }
    return !stream.HasError();
}

bool LoadOfflineBox(TStream& stream, StoredMessageList& box) {
    char magic[sizeof kMagic] = {};
    uint32_t version = 0;
    if (stream.ReadBytes(magic, sizeof magic) != sizeof magic ||
        std::memcmp(magic, kMagic, sizeof magic) != 0 || !stream.ReadU32(version, 0) ||
        version != kOfflineBoxVersion)
        return false;
    uint32_t count = 0;
    // A failed count read leaves count at zero, which gives an empty box.
    stream.ReadU32(count, 0);
    box.clear();
    // Every record holds at least its KUID and its text length, so the bytes left bound the
    // loop whatever the count word says.
    const uint32_t size = stream.GetSize(), at = stream.Tell();
    // For example, a count of 1000000 with 120 bytes left allows at most 10 reads.
    const uint32_t most = std::min(count, (size > at ? size - at : 0u) / kShortestRecordBytes);
    for (uint32_t i = 0; i < most; ++i) {
        auto message = std::make_unique<OnlineMessage>();
        // A record that fails to read ends the loop; the messages before it are kept and the load
        // still succeeds.
        if (!message->Read(stream)) break;
        box.push_back(std::move(message));
    }
    return true;
}

bool ReadOfflineBox(const std::string& path, StoredMessageList& box) {
    box.clear();
    TFile file;
    if (!file.Open(path, Kiv::File::kModeRead)) return true;
    if (LoadOfflineBox(file, box)) return true;
    LogOutputf("OnlineAccess> %s is no offline box; it is left as it is", path.c_str());
    return false;
}

bool WriteOfflineBox(const std::string& path, const StoredMessageList& box) {
    if (WriteFileReplacing(path, [&box](TStream& stream) { return SaveOfflineBox(stream, box); }))
        return true;
    LogOutputf("OnlineAccess> unable to write %s", path.c_str());
    return false;
}
