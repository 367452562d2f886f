// The command host's archive file.
#include "archive/crak_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "configdata/soup_writer.h"
#include "configdata/tdb_binary_file.h"
#include "foundation/file_utils.h"
#include "foundation/tbuffer.h"
#include "platform/system/entry_open.h"

namespace {

// Where the header's words lie.
constexpr size_t kLengthOffset = 12;
// Five 32-bit words (magic, version, version float, total length, archive word); a version 0
// header has no float, hence 16 bytes.
constexpr size_t kHeaderSize = 20;
constexpr size_t kVersion0HeaderSize = 16;
// Each record is an 8-byte KUID and a 4-byte absolute end offset, followed by its binary tag tree.
constexpr size_t kRecordHeaderSize = 12;  // KUID, end position

// Little-endian on any host: 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites in place, so the caller must already have appended these four bytes.
void PatchU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of PutU32; callers check that at + 4 lies within the vector.
uint32_t GetU32(const std::vector<uint8_t>& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return v;
}

}  // namespace

// The length word starts unpatched; Bytes() fills it in.
CrakWriter::CrakWriter(uint32_t archiveWord) {
    PutU32(bytes_, kCrakMagic);
    PutU32(bytes_, kCrakVersion);
    uint32_t bits;
    static_assert(sizeof bits == sizeof kCrakVersionFloat);
    // memcpy moves the float's bit pattern into an integer without reading one type through the
    // other.
    std::memcpy(&bits, &kCrakVersionFloat, 4);
    PutU32(bytes_, bits);
    PutU32(bytes_, kCrakUnpatched);
    PutU32(bytes_, archiveWord);
}

bool CrakWriter::Add(const KUID& asset, const TDBTagRef& data) {
    TBuffer soup;
    // Serializing first means a tree that fails to write leaves bytes_ untouched.
    if (!data || !WriteTagTreeBinary(data, soup) || soup.HasError()) return false;
    // Computed in 64 bits: with bytes_ at 20 and a 100-byte soup, end is 132; an end past 4 GiB is
    // refused because the word can't hold it.
    const uint64_t end = bytes_.size() + kRecordHeaderSize + soup.GetDataLength();
    if (end > std::numeric_limits<uint32_t>::max()) return false;
    TBuffer kuidBytes;
    asset.Write(kuidBytes);
    if (kuidBytes.GetDataLength() != 8) return false;
    bytes_.insert(bytes_.end(), kuidBytes.GetData(), kuidBytes.GetData() + 8);
    const size_t endAt = bytes_.size();
    // Placeholder, patched two lines below with the record's absolute end once the soup is
    // appended.
    PutU32(bytes_, kCrakUnpatched);
    bytes_.insert(bytes_.end(), soup.GetData(), soup.GetData() + soup.GetDataLength());
    PatchU32(bytes_, endAt, static_cast<uint32_t>(bytes_.size()));
    ++records_;
    return true;
}

const std::vector<uint8_t>& CrakWriter::Bytes() {
    // Patched on every call, so Bytes() after further Add calls still gives the right total.
    PatchU32(bytes_, kLengthOffset, static_cast<uint32_t>(bytes_.size()));
    return bytes_;
}

bool CrakWriter::WriteTo(std::string_view path, std::string* whyNot) {
    const std::vector<uint8_t>& bytes = Bytes();
    return WriteFileReplacing(
        path,
        [&bytes](TStream& out) {
            size_t done = 0;
            while (done < bytes.size()) {
                // Chunks of at most 1 MiB keep each length within uint32_t; a short write aborts
                // the copy.
                uint32_t step =
                    static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 20));
                if (out.Write(bytes.data() + done, step) != step) return false;
                done += step;
            }
            return true;
        },
        whyNot);
}

CrakReader::~CrakReader() {
    Release();
}

void CrakReader::Release() {
    // Closing the descriptor also drops any flock it holds.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

CrakStatus CrakReader::Open(std::string_view path, uint32_t archiveWord) {
    // Releasing first means reopening never leaks the previous descriptor.
    Release();
    std::vector<uint8_t> bytes;
    // Not blocking on a pipe put in the file's place; the lock goes with the descriptor, which
    // no program this one starts inherits.
    path_ = path;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    // Non-regular files, paths that fail to open and files over 4 GiB leave bytes empty; TakeBytes
    // then finds fewer than 8 bytes and returns kUnreadable.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= std::numeric_limits<uint32_t>::max()) {
        // Without waiting: only a daemon's start holds the file alone, and only to remove it, which
        // Withdrawn() then tells.
        ::flock(fd_, LOCK_SH | LOCK_NB);
        bytes.resize(static_cast<size_t>(st.st_size));
        // A file that changed length while it was read is cut to what was read: its header's
        // length then refuses it.
        bytes.resize(Sys::ReadUpTo(fd_, bytes.data(), bytes.size()));
    }
    return TakeBytes(std::move(bytes), archiveWord);
}

bool CrakReader::Withdrawn() const {
    struct stat st {};
    // A link count of zero means the file was unlinked while this descriptor kept it open.
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool CrakReader::RemoveIfStillNamed() {
    struct stat opened {};
    struct stat named {};
    if (fd_ < 0 || ::fstat(fd_, &opened) != 0) return false;
    if (opened.st_nlink == 0) return true;
    // Comparing device and inode of the name with the open file keeps a file later put under the
    // same name from being removed; an already unlinked file counts as removed.
    if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return false;
    return ::unlink(path_.c_str()) == 0;
}

CrakStatus CrakReader::OpenBytes(std::vector<uint8_t> bytes, uint32_t archiveWord) {
    Release();
    return TakeBytes(std::move(bytes), archiveWord);
}

CrakStatus CrakReader::TakeBytes(std::vector<uint8_t> bytes, uint32_t archiveWord) {
    bytes_ = std::move(bytes);
    at_ = 0;
    current_ = false;
    version_ = 0xFFFFFFFF;
    // Status is reset before any check, so every early return leaves kUnreadable and Next returns
    // nothing.
    status_ = CrakStatus::kUnreadable;
    if (bytes_.size() > std::numeric_limits<uint32_t>::max()) return status_;
    uint32_t magic = 0;
    if (bytes_.size() >= 8) {
        magic = GetU32(bytes_, 0);
        version_ = GetU32(bytes_, 4);
    }
    size_t at = 8;
    if (version_ == 1) {
        if (bytes_.size() < kHeaderSize) return status_;
        float v;
        uint32_t bits = GetU32(bytes_, 8);
        std::memcpy(&v, &bits, 4);
        current_ =
            std::isfinite(v) && std::fabs(v) < 1e6f && static_cast<int>(v * 100.0f + 0.1f) == 360;
        at = 12;
    } else if (version_ == 0) {
        if (bytes_.size() < kVersion0HeaderSize) return status_;
    } else if (bytes_.size() >= 8) {
        // Eight or more bytes with an unknown version gives kVersion; fewer than eight stays
        // kUnreadable.
        return status_ = CrakStatus::kVersion;
    } else {
        return status_;
    }
    const uint32_t total = GetU32(bytes_, at);
    const uint32_t word = GetU32(bytes_, at + 4);
    // The recorded total must equal the bytes held, which refuses a file cut short while being
    // read.
    if (magic != kCrakMagic || total != bytes_.size() || word != archiveWord) return status_;
    at_ = static_cast<uint32_t>(at + 8);
    return status_ = CrakStatus::kOk;
}

bool CrakReader::Next(CrakRecord& out) {
    if (status_ != CrakStatus::kOk) return false;
    // A record cut short reads as the null KUID: the end, as the format's writer leaves it.
    if (bytes_.size() - at_ < 8) return false;
    TBuffer kuid(bytes_.data() + at_, 8);
    out.asset.Read(kuid);
    if (out.asset.IsNull()) return false;
    if (bytes_.size() - at_ < kRecordHeaderSize) {
        status_ = CrakStatus::kUnreadable;
        return false;
    }
    out.start = at_ + static_cast<uint32_t>(kRecordHeaderSize);
    out.end = GetU32(bytes_, at_ + 8);
    // end must move forward and lie within the bytes, so each call advances and the loop ends.
    if (out.end <= out.start || out.end > bytes_.size()) {
        status_ = CrakStatus::kUnreadable;
        return false;
    }
    at_ = out.end;
    return true;
}

TDBTagRef CrakReader::ReadData(const CrakRecord& record) const {
    // Bounds are checked again because the record may come from the caller rather than Next.
    if (record.end <= record.start || record.end > bytes_.size()) return {};
    TBuffer window(bytes_.data() + record.start, record.end - record.start);
    TDBTagRef tree;
    if (!ReadTagTreeBinary(window, tree)) return {};
    return tree;
}

// lstat and then an O_NOFOLLOW open with matching identities; an exclusive non-blocking lock fails
// with EWOULDBLOCK while any reader holds its shared lock, which gives kHeld.
CrakLeftover RemoveCrakFileUnlessHeld(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return CrakLeftover::kFailed;
    if (!S_ISREG(named.st_mode)) return CrakLeftover::kNotAFile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW fails with ELOOP on a symbolic link, reported as not a file.
    if (fd < 0) return errno == ELOOP ? CrakLeftover::kNotAFile : CrakLeftover::kFailed;
    CrakLeftover result = CrakLeftover::kFailed;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        // errno says why
    } else if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
               opened.st_ino != named.st_ino) {
        result = CrakLeftover::kNotAFile;  // replaced since it was looked at
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) result = CrakLeftover::kHeld;
    } else if (::unlink(path.c_str()) == 0) {
        result = CrakLeftover::kRemoved;
    }
    // errno is kept across close so a caller can read why the result was kFailed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}
