/*
 * Writes one bone influence into a vertex's index word and weights, in whichever weight form the
 * chunk carries: packed bytes when present, else the widest float weight item. A mark byte in the
 * index word records the place the next influence takes, so successive calls for one vertex fill
 * its places in order.
 */
#include "mesh/skin_placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/kiv/display/geometry_chunk.h"

namespace {

// No placed slot can equal this byte: slots are position times 3, at most 255, and 254 is no
// multiple of 3.
constexpr uint8_t kFreeMark = 254;

// Searches from the widest float item down, so the widest one present wins; a chunk with only
// kItemWeights2 gives 2.
int FloatWeightCount(const Kiv::GeometryChunk& chunk) {
    for (int item = Kiv::kItemWeights4; item >= Kiv::kItemWeights1; --item)
        if (chunk.HasItem(item)) return item - Kiv::kItemWeights1 + 1;
    return 0;
}

// The place the vertex's index word marks as free, or -1 for a vertex to start afresh.
int MarkedPlace(const uint8_t* index) {
    // Place 0 is never marked, so only places 1 to 3 are searched; finding no mark, on a fresh
    // vertex or after all four places are filled, restarts the vertex.
    for (int m = 1; m < 4; ++m)
        if (index[m] == kFreeMark) return m;
    return -1;
}

}  // namespace

float UnitWeight(float weight) {
    return weight > 0.0f ? std::min(weight, 1.0f) : 0.0f;
}

bool ChunkHasSkinItems(const Kiv::GeometryChunk& chunk) {
    return chunk.HasItem(Kiv::kItemBoneIndices) &&
           (chunk.HasItem(Kiv::kItemPackedWeights) || FloatWeightCount(chunk) > 0);
}

void PlaceInfluence(Kiv::GeometryChunk& chunk, uint32_t vertex, uint32_t position, float weight,
                    PackedWeightRounding rounding) {
    if (vertex >= chunk.GetVertexCount() || position > 85) return;
    uint8_t* indices = chunk.GetItem(Kiv::kItemBoneIndices);
    if (indices == nullptr) return;
    uint8_t* index = indices + size_t{vertex} * 4;
    uint8_t slot = static_cast<uint8_t>(position * 3);

    if (uint8_t* packed = chunk.GetItem(Kiv::kItemPackedWeights)) {
        float scaled = UnitWeight(weight) * 255.0f;
        // At weight 0.999 the scaled value is 254.745, which truncates to 254 and rounds to 255.
        uint8_t w = static_cast<uint8_t>(rounding == PackedWeightRounding::kNearest
                                             ? std::lround(scaled)
                                             : static_cast<long>(scaled));
        uint8_t* weights = packed + size_t{vertex} * 4;
        int m = MarkedPlace(index);
        if (m < 0) {
            const uint8_t first[4] = {slot, kFreeMark, 0, 0};
            std::memcpy(index, first, 4);
            const uint8_t firstWeights[4] = {w, 0, 0, 0};
            std::memcpy(weights, firstWeights, 4);
            return;
        }
        index[m] = slot;
        weights[m] = w;
        // Filling place 3 writes no mark, so the vertex's next influence finds none and starts it
        // afresh.
        if (m < 3) index[m + 1] = kFreeMark;
        return;
    }

    int count = FloatWeightCount(chunk);
    if (count == 0) return;
    float* weights = reinterpret_cast<float*>(chunk.GetItem(Kiv::kItemWeights1 + count - 1)) +
                     size_t{vertex} * count;
    if (count == 1) {
        // One weight a vertex: a later influence replaces an earlier one.
        const uint8_t only[4] = {slot, 0, 0, 0};
        std::memcpy(index, only, 4);
        std::memcpy(weights, &weight, sizeof(float));
        return;
    }
    int m = MarkedPlace(index);
    if (m < 0) {
        const uint8_t first[4] = {slot, kFreeMark, 0, 0};
        std::memcpy(index, first, 4);
        for (int k = 0; k < count; ++k)
            weights[k] = 0;
        weights[0] = weight;
        return;
    }
    index[m] = slot;
    // With two float weights, an influence landing in place 2 or 3 writes its index byte but no
    // weight.
    if (m < count) weights[m] = weight;
    if (m < 3) index[m + 1] = kFreeMark;
}
