/*
 * Loads a file's bytes, or a caller's span, into one owned buffer and tracks a read position.
 * Close empties the buffer and the position but keeps the name.
 */
#include "platform/kiv/base/memory_file.h"

#include "platform/kiv/base/file.h"

namespace Kiv {

bool MemoryFile::Open(File& file, bool /*share*/, uint32_t start) {
    Close();
    if (!file.IsOpen()) return false;
    uint64_t size = file.GetSize();
    name_ = file.GetPath();
    // A start at or past the end leaves the buffer empty, yet the open succeeds with the name set.
    if (start >= size) return true;
    if (!file.Seek(start, File::kFromStart)) return false;
    // Files beyond 4 GiB are no meshes: the containers count their sizes in 32 bits.
    if (size - start > UINT32_MAX) return false;
    const size_t n = static_cast<size_t>(size - start);
    data_ = std::make_unique_for_overwrite<uint8_t[]>(n);
    size_ = n;
    // A short read discards the partial buffer, so a failed open leaves nothing to read.
    if (file.Read(data_.get(), static_cast<uint32_t>(n)) != n) {
        Close();
        return false;
    }
    return true;
}

void MemoryFile::OpenBytes(std::span<const uint8_t> bytes, std::string name) {
    Close();
    data_ = std::make_unique_for_overwrite<uint8_t[]>(bytes.size());
    size_ = bytes.size();
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    name_ = std::move(name);
}

void MemoryFile::Close() {
    data_.reset();
    size_ = 0;
    pos_ = 0;
}

bool MemoryFile::Seek(size_t position) {
    // A position equal to the size is allowed and leaves Remaining() at 0.
    if (position > size_) return false;
    pos_ = position;
    return true;
}

}  // namespace Kiv
