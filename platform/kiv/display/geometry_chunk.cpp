/*
 * Builds a chunk of geometry held in memory. The constructor picks the vertex items from a
 * StandardChunkHint and sizes each array as vertex count times VertexItemSize. PrepareForDisplay
 * then copies the positions and the widened indices into a RenderKernel's buffers. The chunk
 * remembers that kernel and its serial, so the destructor, TakeData and RefreshVertices release or
 * replace buffers only on that kernel, and only while it is still registered as alive. Two
 * process-wide test switches, read at construction, drop one item or the index array from every
 * chunk made afterwards.
 */
#include "platform/kiv/display/geometry_chunk.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "platform/kiv/display/render_kernel.h"

namespace Kiv {

namespace {
std::atomic<int> gMissingItem{0};
std::atomic<bool> gMissingIndexArray{false};
}  // namespace

uint32_t VertexItemSize(int item) {
    switch (item) {
        case kItemPositions:
        case kItemNormals:
            return 12;
        case kItemColor1:
        case kItemColor2:
        case kItemPackedWeights:
        case kItemBoneIndices:
            return 4;
        default:
            break;
    }
    // Float weight items grow by 4 bytes per weight: kItemWeights1 (5) gives 4, and kItemWeights4
    // (8) gives 4 * (8 - 5 + 1) = 16. Numbers outside every range, such as 11 to 14, give 0.
    if (item >= kItemWeights1 && item <= kItemWeights4) return 4 * (item - kItemWeights1 + 1);
    if (item >= kItemTexCoord0 && item <= kItemTexCoord7) return 8;
    return 0;
}

bool PrimitiveCodeOfBits(uint32_t bits, uint32_t* code) {
    // The two tables run in parallel: bits 8 (strip) sit at position 4, so the code is kCodes[4] =
    // 1. A value with two bits set, such as 12, matches nothing and leaves *code untouched.
    static constexpr uint32_t kBits[6] = {0, 1, 2, 4, 8, 16}, kCodes[6] = {5, 3, 4, 0, 1, 2};
    for (int k = 0; k < 6; ++k)
        if (bits == kBits[k]) {
            *code = kCodes[k];
            return true;
        }
    return false;
}

GeometryChunk::GeometryChunk(uint32_t vertexCount, uint32_t fourthCount, uint32_t indexCount,
                             uint32_t faceCount, uint32_t primitive, const StandardChunkHint& hint)
    : vertexCount_(vertexCount),
      fourthCount_(fourthCount),
      indexCount_(indexCount),
      faceCount_(faceCount),
      primitive_(primitive),
      hint_(hint) {
    std::vector<int> wanted{kItemPositions, kItemNormals, kItemColor1};
    // More than eight requested sets are cut to eight, the last texture-coordinate item; a hint of
    // 3 adds items 15, 16 and 17.
    uint32_t sets = std::min<uint32_t>(hint.texCoordSets, 8);
    for (uint32_t k = 0; k < sets; ++k)
        wanted.push_back(kItemTexCoord0 + static_cast<int>(k));
    if (hint.flags & StandardChunkHint::kSkinned) {
        // Software skinning only sets the flag bit and adds no weight or bone-index item.
        if (hint.flags & StandardChunkHint::kSoftwareSkinning) {
            flags_ |= kFlagSoftwareSkinning;
        } else {
            // A maxWeights of 0 becomes 1, so float weights use kItemWeights1; a value of 6
            // becomes 4, which is kItemWeights4.
            uint32_t w = std::clamp<uint32_t>(hint.maxWeights, 1, 4);
            if (hint.flags & StandardChunkHint::kFloatWeights)
                wanted.push_back(kItemWeights1 + static_cast<int>(w) - 1);
            else
                wanted.push_back(kItemPackedWeights);
            wanted.push_back(kItemBoneIndices);
        }
    }
    // The flag is read from the argument but cleared in the stored copy, so a chunk made later
    // from GetHint() clears every array.
    const bool unset = hint.leaveFilledArraysUnset;
    hint_.leaveFilledArraysUnset = false;
    int missing = gMissingItem.load();
    for (int item : wanted) {
        if (item == missing) continue;
        // size_t keeps the product from wrapping in 32 bits; 1000 vertices of positions give 12000
        // bytes.
        const size_t bytes = size_t{vertexCount} * VertexItemSize(item);
        const bool filled = item == kItemPositions || item == kItemColor1 ||
                            (item >= kItemTexCoord0 && item <= kItemTexCoord7);
        if (unset && filled)
            items_[item].MakeUnset(bytes);
        else
            items_[item].assign(bytes, 0);
    }
    hasIndexArray_ = !gMissingIndexArray.load();
    // Indices and face normals follow the same flag as the filled items, with three floats per
    // face.
    if (unset) {
        indices_.MakeUnset(indexCount);
        faceNormals_.MakeUnset(size_t{faceCount} * 3);
    } else {
        indices_.assign(indexCount, 0);
        faceNormals_.assign(size_t{faceCount} * 3, 0.0f);
    }
}

uint32_t GeometryChunk::GetVertexSize() const {
    uint32_t size = 0;
    // Sums over the items the chunk has: positions, normals, first colour and one texture set give
    // 12 + 12 + 4 + 8 = 36.
    for (const auto& [item, bytes] : items_)
        size += VertexItemSize(item);
    return size;
}

uint32_t GeometryChunk::GetNumTexCoordSets() const {
    uint32_t n = 0;
    for (int k = kItemTexCoord0; k <= kItemTexCoord7; ++k)
        n += HasItem(k) ? 1 : 0;
    return n;
}

uint8_t* GeometryChunk::GetItem(int item) {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : it->second.data();
}

const uint8_t* GeometryChunk::GetItem(int item) const {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : it->second.data();
}

uint32_t GeometryChunk::AddInfluenceMatrix(uint32_t influence) {
    // A linear search keeps each influence once: adding one already present returns its old
    // position and leaves the palette unchanged.
    auto it = std::find(palette_.begin(), palette_.end(), influence);
    if (it != palette_.end()) return static_cast<uint32_t>(it - palette_.begin());
    palette_.push_back(influence);
    return static_cast<uint32_t>(palette_.size() - 1);
}

GeometryChunk::~GeometryChunk() {
    // Only a prepared chunk owns buffers, and the serial check skips the release when its kernel
    // is gone.
    if (prepared_)
        RenderKernel::ReleaseBuffersIfAlive(kernel_, kernelSerial_, {vertexBuffer_, indexBuffer_});
}

std::shared_ptr<GeometryChunk> GeometryChunk::Copy() const {
    auto copy = std::make_shared<GeometryChunk>(*this);
    // The copy constructor duplicates the buffer ids too; clearing them keeps the copy's
    // destructor from releasing the original's buffers.
    copy->prepared_ = false;
    copy->vertexBuffer_ = copy->indexBuffer_ = 0;
    copy->kernel_ = nullptr;
    copy->kernelSerial_ = 0;
    return copy;
}

bool GeometryChunk::PrepareForDisplay(RenderKernel* kernel) {
    if (kernel == nullptr) return false;
    if (prepared_) return true;
    const uint8_t* pos = GetItem(kItemPositions);
    if (pos == nullptr || vertexCount_ == 0) return false;
    // Only positions go to the kernel, at a 12-byte stride; the other items stay in memory.
    vertexBuffer_ = kernel->CreateVertexBuffer(
        std::span(reinterpret_cast<const std::byte*>(pos), size_t{vertexCount_} * 12), 12);
    if (vertexBuffer_ == RenderKernel::kNoBuffer) return false;
    // Widens each 16-bit index to the 32 bits CreateIndexBuffer takes; a chunk with no indices
    // gets no index buffer.
    std::vector<uint32_t> wide(indices_.begin(), indices_.end());
    if (!wide.empty()) {
        indexBuffer_ = kernel->CreateIndexBuffer(wide);
        if (indexBuffer_ == RenderKernel::kNoBuffer) {
            kernel->ReleaseBuffer(vertexBuffer_);
            return false;
        }
    }
    prepared_ = true;
    kernel_ = kernel;
    // The serial lets the destructor tell this kernel from a later one built at the same address.
    kernelSerial_ = kernel->GetSerial();
    return true;
}

void GeometryChunk::AssignInfluenceMatrix(uint32_t position, const InfluenceMatrix& matrix) {
    assigned_[position] = matrix;
}

const GeometryChunk::InfluenceMatrix* GeometryChunk::GetAssignedInfluenceMatrix(
    uint32_t position) const {
    auto it = assigned_.find(position);
    return it != assigned_.end() ? &it->second : nullptr;
}

uint32_t GeometryChunk::GetLayout() const {
    return hasIndexArray_ && HasItem(kItemPositions) ? 1 : 0;
}

bool GeometryChunk::AcceptsVertexFormat(const GeometryChunk& other) const {
    // Equal sizes, plus every item of this chunk being found in the other, mean the same set of
    // items; vertex counts are not compared.
    if (items_.size() != other.items_.size()) return false;
    for (const auto& [item, bytes] : items_)
        if (!other.HasItem(item)) return false;
    return true;
}

bool GeometryChunk::TakeData(const GeometryChunk& other, RenderKernel* kernel) {
    vertexCount_ = other.vertexCount_;
    fourthCount_ = other.fourthCount_;
    indexCount_ = other.indexCount_;
    faceCount_ = other.faceCount_;
    items_ = other.items_;
    hasIndexArray_ = other.hasIndexArray_;
    indices_ = other.indices_;
    faceNormals_ = other.faceNormals_;
    neighbours_ = other.neighbours_;
    // Without a kernel only the data changes: a prepared chunk keeps its old buffers and stays
    // prepared.
    if (kernel == nullptr) return true;
    if (prepared_)
        RenderKernel::ReleaseBuffersIfAlive(kernel_, kernelSerial_, {vertexBuffer_, indexBuffer_});
    prepared_ = false;
    vertexBuffer_ = indexBuffer_ = RenderKernel::kNoBuffer;
    // Old buffers are released first and the new data is then uploaded; a failed upload leaves the
    // chunk unprepared.
    return PrepareForDisplay(kernel);
}

bool GeometryChunk::RefreshVertices(RenderKernel* kernel) {
    // The buffers live on the kernel the chunk was prepared on.
    if (!prepared_ || kernel == nullptr || kernel != kernel_) return false;
    const uint8_t* pos = GetItem(kItemPositions);
    if (pos == nullptr) return false;
    // The new buffer is made before the old one is released, so on failure the chunk keeps its old
    // buffer; the index buffer is left as it is.
    const uint32_t fresh = kernel->CreateVertexBuffer(
        std::span(reinterpret_cast<const std::byte*>(pos), size_t{vertexCount_} * 12), 12);
    if (fresh == RenderKernel::kNoBuffer) return false;
    kernel->ReleaseBuffer(vertexBuffer_);
    vertexBuffer_ = fresh;
    return true;
}

void GeometryChunk::SetMissingItemForTesting(int item) {
    gMissingItem = item;
}
void GeometryChunk::SetMissingIndexArrayForTesting(bool missing) {
    gMissingIndexArray = missing;
}

}  // namespace Kiv
