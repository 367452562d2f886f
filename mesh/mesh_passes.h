// The passes over a sub-mesh's arrays that a load of a million triangles spends its time in: the
// vertex records split into the chunk's items (and joined again by the LOD writer), the highest
// index, the bounds and the texel scale's sums. Each has an SSE2 path (the x86-64 baseline) and a
// portable path; both give the same bits, and the portable one, which says each figure the plain
// way, is the one the tests hold the other to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kiv/scene/geometry.h"

namespace meshpasses {

// Copies `count` vertex records (three position floats, then two floats per texture set) into
// the position item (12 bytes a vertex) and the items of the first eight sets (8 bytes a
// vertex); a null item is left out.
void SplitVertexRecords(const uint8_t* records, uint32_t count, uint32_t sets, uint8_t* positions,
                        uint8_t* const setItems[8]);

// The other way, for one texture set: `count` records of 20 bytes (three position floats, two
// texture coordinates) from the two items.
void JoinVertexRecords(const uint8_t* positions, const uint8_t* texCoords, uint32_t count,
                       uint8_t* records);

// `count` copies of a 4-byte value, from `out` on.
void FillWords(uint8_t* out, uint32_t value, size_t count);

// The highest of `count` indices (0 for none).
uint16_t HighestIndex(const uint16_t* indices, size_t count);

// The bounds of `count` positions (three floats each): vertices 0, 2, 4... widen `even`, 1, 3,
// 5... widen `odd`. The definitions' bounds have always paired their vertices so; it settles
// which zero a bound keeps where +0 and -0 tie.
void TakeBounds(const float* positions, uint32_t count, Kiv::RunningBounds& even,
                Kiv::RunningBounds& odd);

// The texel scale's running figures over the triangles taken so far: the sum of each counted
// triangle's weighted ratios, the sum of its weights, the largest ratio, and whether any counted.
struct TexelSums {
    double sum = 0, weights = 0, largest = 0;
    bool counted = false;
};

// A triangle whose two texture edges from its first corner have lengths whose product is at
// most this counts for nothing.
constexpr double kLeastTextureProduct = 0.00001;

// Takes every whole triangle of the index list in order, each whose three indices are below
// vertexCount: with space edges L1, L2 and texture edges T1, T2 from its first corner, it adds
// L1 L2 / 2 (L1 / T1 + L2 / T2) to the sum and L1 L2 to the weights.
void AddTexelSums(const float* positions, const float* texCoords, const uint16_t* indices,
                  uint32_t indexCount, uint32_t vertexCount, TexelSums& sums);

// The texel scale of the sums: the largest ratio, or eight times the weighted mean where that is
// smaller; 0 when no triangle counted.
float TexelScaleOf(const TexelSums& sums);

// The plain paths, one value at a time; the ones above on a build without SSE2.
namespace portable {
void SplitVertexRecords(const uint8_t* records, uint32_t count, uint32_t sets, uint8_t* positions,
                        uint8_t* const setItems[8]);
void JoinVertexRecords(const uint8_t* positions, const uint8_t* texCoords, uint32_t count,
                       uint8_t* records);
uint16_t HighestIndex(const uint16_t* indices, size_t count);
void TakeBounds(const float* positions, uint32_t count, Kiv::RunningBounds& even,
                Kiv::RunningBounds& odd);
void AddTexelSums(const float* positions, const float* texCoords, const uint16_t* indices,
                  uint32_t indexCount, uint32_t vertexCount, TexelSums& sums);
}  // namespace portable

}  // namespace meshpasses
