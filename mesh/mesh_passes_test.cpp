#include "mesh/mesh_passes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Kiv::RunningBounds;
using meshpasses::TexelSums;

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// A small reproducible source of values.
struct Random {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    float Unit() { return static_cast<float>(Next()) / 16777216.0f - 0.5f; }  // [-0.5, 0.5)
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Values a pass must carry as the plain path does: both zeros, the infinities, a NaN, the
// extremes and a subnormal.
const float kAwkward[] = {0.0f,     -0.0f,   INFINITY, -INFINITY, NAN,  FLT_MAX,
                          -FLT_MAX, FLT_MIN, 1e-40f,   -1e-40f,   1.0f, -1.0f};

// Mostly ordinary values; with `awkward`, one in three is one of the above.
float Value(Random& random, bool awkward, float scale = 1.0f) {
    if (awkward && random.Below(3) == 0) return kAwkward[random.Below(std::size(kAwkward))];
    return scale * random.Unit();
}

void ExpectSameBounds(const RunningBounds& a, const RunningBounds& b, const std::string& where) {
    const float fa[6] = {a.loX, a.loY, a.loZ, a.hiX, a.hiY, a.hiZ};
    const float fb[6] = {b.loX, b.loY, b.loZ, b.hiX, b.hiY, b.hiZ};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(Bits(fa[k]), Bits(fb[k])) << where << " field " << k;
}

// The same bits, or both not a number: which NaN an operation on a NaN gives is the processor's
// choice of operand order, and no NaN sum reaches a texel scale (the mean then loses to the
// largest ratio, which is never NaN).
void ExpectSameSum(double a, double b, const std::string& where) {
    if (std::isnan(a) && std::isnan(b)) return;
    EXPECT_EQ(Bits(a), Bits(b)) << where << ": " << a << " against " << b;
}

void ExpectSameSums(const TexelSums& a, const TexelSums& b, const std::string& where) {
    ExpectSameSum(a.sum, b.sum, where + " sum");
    ExpectSameSum(a.weights, b.weights, where + " weights");
    EXPECT_EQ(Bits(a.largest), Bits(b.largest)) << where << " largest";
    EXPECT_EQ(a.counted, b.counted) << where;
    EXPECT_EQ(Bits(meshpasses::TexelScaleOf(a)), Bits(meshpasses::TexelScaleOf(b))) << where;
}

// Records of every count up to three blocks of four and every number of texture sets, split into
// exactly sized items (a byte written or read past one is the sanitizer's to see): each item
// holds its slice of each record, and an item left out is not written.
TEST(MeshPasses, VertexRecordsSplitIntoTheirItems) {
    Random random{7};
    for (uint32_t sets : {0u, 1u, 2u, 3u, 9u}) {
        const uint32_t kept = std::min(sets, 8u);
        for (uint32_t count = 0; count <= 13; ++count) {
            for (int leaveOut = -1; leaveOut <= static_cast<int>(kept); ++leaveOut) {
                const size_t floats = 3 + 2 * size_t{sets};
                std::vector<float> records(count * floats);
                for (float& f : records)
                    f = Value(random, true);
                std::vector<std::vector<float>> items(1 + kept);
                items[0].resize(3 * size_t{count});
                for (uint32_t k = 0; k < kept; ++k)
                    items[1 + k].resize(2 * size_t{count});
                auto pointer = [&](size_t item) {
                    return static_cast<int>(item) == leaveOut || items[item].empty()
                               ? nullptr
                               : reinterpret_cast<uint8_t*>(items[item].data());
                };
                uint8_t* setItems[8] = {};
                for (uint32_t k = 0; k < kept; ++k)
                    setItems[k] = pointer(1 + k);
                meshpasses::SplitVertexRecords(reinterpret_cast<const uint8_t*>(records.data()),
                                               count, sets, pointer(0), setItems);
                for (size_t item = 0; item <= kept; ++item) {
                    const size_t width = item == 0 ? 3 : 2, from = item == 0 ? 0 : 1 + 2 * item;
                    for (uint32_t v = 0; v < count; ++v)
                        for (size_t k = 0; k < width; ++k) {
                            const float got = items[item][width * v + k];
                            const float want = static_cast<int>(item) == leaveOut
                                                   ? 0.0f
                                                   : records[floats * v + from + k];
                            EXPECT_EQ(Bits(got), Bits(want))
                                << "sets " << sets << " count " << count << " item " << item
                                << " vertex " << v;
                        }
                }
            }
        }
    }
}

// Records of one texture set split into their items and joined again, at every count: the same
// bytes, by both paths.
TEST(MeshPasses, VertexRecordsJoinFromTheirItems) {
    Random random{9};
    for (uint32_t count = 0; count <= 13; ++count) {
        std::vector<float> records(5 * size_t{count});
        for (float& f : records)
            f = Value(random, false);
        std::vector<float> positions(3 * size_t{count}), tex(2 * size_t{count});
        uint8_t* const setItems[8] = {reinterpret_cast<uint8_t*>(tex.data())};
        meshpasses::portable::SplitVertexRecords(
            reinterpret_cast<const uint8_t*>(records.data()), count, 1,
            reinterpret_cast<uint8_t*>(positions.data()), setItems);
        for (bool plain : {false, true}) {
            std::vector<float> joined(5 * size_t{count});
            (plain ? meshpasses::portable::JoinVertexRecords : meshpasses::JoinVertexRecords)(
                reinterpret_cast<const uint8_t*>(positions.data()),
                reinterpret_cast<const uint8_t*>(tex.data()), count,
                reinterpret_cast<uint8_t*>(joined.data()));
            EXPECT_EQ(joined, records) << count << (plain ? " plain" : "");
        }
    }
}

TEST(MeshPasses, WordsFillEveryPlace) {
    for (uint32_t value : {0x11223344u, 0xFFFFFFFFu, 0x80808080u, 0x80808081u, 0xFF0000FFu, 0u}) {
        for (size_t count = 0; count <= 70; ++count) {
            std::vector<uint32_t> words(count + 1, 0x5A5A5A5Au);
            meshpasses::FillWords(reinterpret_cast<uint8_t*>(words.data()), value, count);
            for (size_t k = 0; k < count; ++k)
                EXPECT_EQ(words[k], value) << count << " at " << k;
            EXPECT_EQ(words[count], 0x5A5A5A5Au) << count;
        }
    }
}

// The highest index at every place of every count around the 16-wide blocks, including the
// values on either side of the top bit, which the SSE2 path flips to compare.
TEST(MeshPasses, HighestIndexIsFoundAtEveryPlace) {
    Random random{11};
    EXPECT_EQ(meshpasses::HighestIndex(nullptr, 0), 0u);
    for (uint16_t top : {uint16_t{1}, uint16_t{0x7FFF}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
        for (size_t count = 1; count <= 40; ++count) {
            for (size_t at = 0; at < count; ++at) {
                std::vector<uint16_t> indices(count);
                for (uint16_t& i : indices)
                    i = static_cast<uint16_t>(random.Below(top));
                indices[at] = top;
                EXPECT_EQ(meshpasses::HighestIndex(indices.data(), count), top)
                    << count << " at " << at;
                EXPECT_EQ(meshpasses::portable::HighestIndex(indices.data(), count), top);
            }
        }
    }
}

// Bounds of every count, from bounds already running (as over a mesh's earlier sub-meshes), with
// ties of +0 and -0, infinities and NaNs among the positions: the same bits as the plain path.
TEST(MeshPasses, BoundsAreThePlainPathsToTheBit) {
    Random random{3};
    for (uint32_t count = 0; count <= 13; ++count) {
        for (int trial = 0; trial < 40; ++trial) {
            const bool awkward = trial % 2 == 1;
            std::vector<float> positions(3 * size_t{count});
            for (float& f : positions)
                f = trial % 4 == 3 ? (random.Below(2) ? 0.0f : -0.0f) : Value(random, awkward);
            RunningBounds even, odd;
            if (trial % 3 != 0) {
                even = {Value(random, false), Value(random, false), 0.0f};
                odd = {-0.0f, Value(random, false), Value(random, false)};
            }
            RunningBounds plainEven = even, plainOdd = odd;
            meshpasses::TakeBounds(positions.data(), count, even, odd);
            meshpasses::portable::TakeBounds(positions.data(), count, plainEven, plainOdd);
            const std::string where =
                "count " + std::to_string(count) + " trial " + std::to_string(trial);
            ExpectSameBounds(even, plainEven, where + " even");
            ExpectSameBounds(odd, plainOdd, where + " odd");
        }
    }
}

struct TexelMesh {
    std::vector<float> positions, texCoords;
    std::vector<uint16_t> indices;
    uint32_t vertices = 0;
};

// Random triangles over random vertices, the texture coordinates at `texScale`: at 0.003 the
// texture products lie about the least one counted, so that some triangles count and some not.
TexelMesh RandomMesh(Random& random, uint32_t vertices, uint32_t indexCount, float texScale,
                     bool awkward, bool outOfRange) {
    TexelMesh m;
    m.vertices = vertices;
    for (uint32_t v = 0; v < vertices; ++v) {
        for (int k = 0; k < 3; ++k)
            m.positions.push_back(Value(random, awkward));
        for (int k = 0; k < 2; ++k)
            m.texCoords.push_back(Value(random, awkward, texScale));
    }
    for (uint32_t k = 0; k < indexCount; ++k)
        m.indices.push_back(static_cast<uint16_t>(random.Below(vertices)));
    if (outOfRange && indexCount != 0)
        m.indices[random.Below(indexCount)] = static_cast<uint16_t>(vertices + random.Below(3));
    return m;
}

TexelSums Sums(const TexelMesh& m, const TexelSums& from, bool plain) {
    TexelSums sums = from;
    (plain ? meshpasses::portable::AddTexelSums : meshpasses::AddTexelSums)(
        m.positions.data(), m.texCoords.data(), m.indices.data(),
        static_cast<uint32_t>(m.indices.size()), m.vertices, sums);
    return sums;
}

// Sums over random meshes, with index counts that leave part of a triangle, indices past the
// vertices, awkward values and sums already running: the same bits as the plain path.
TEST(MeshPasses, TexelSumsAreThePlainPathsToTheBit) {
    Random random{5};
    int counted = 0, passedOver = 0;
    for (float texScale : {0.001f, 0.003f, 0.01f, 1.0f}) {
        for (int trial = 0; trial < 60; ++trial) {
            const uint32_t vertices = 1 + random.Below(12);
            const uint32_t indexCount = random.Below(40);
            const bool awkward = trial % 3 == 1, outOfRange = trial % 5 == 4;
            TexelMesh m = RandomMesh(random, vertices, indexCount, texScale, awkward, outOfRange);
            TexelSums from;
            if (trial % 2 == 1) from = {1.5, 2.25, 3.0, true};
            const TexelSums fast = Sums(m, from, false), plain = Sums(m, from, true);
            ExpectSameSums(fast, plain,
                           "scale " + std::to_string(texScale) + " trial " + std::to_string(trial));
            if (!from.counted) (plain.counted ? counted : passedOver) += 1;
        }
    }
    // Both sides of the least texture product were taken.
    EXPECT_GT(counted, 20);
    EXPECT_GT(passedOver, 20);
}

// Triangles at the edge of the shortcuts that pass a triangle over without its roots: their
// texture edges' lengths multiply to the least product counted, or one rounding step above it,
// where the product of their squares, rounded, lands on the other side of the least product's
// square; or one edge's square lies below the floats' normal range, where a float product
// loses all its precision. Each is counted or passed over as the plain path does, alone and
// two at a time.
TEST(MeshPasses, TexelTestAtTheLeastProductIsThePlainOne) {
    struct Edge {
        float du, dv, dy;  // second corner (du, dv), third (0, dy), from the first at the origin
        bool counts;
    };
    const Edge edges[] = {
        // lengths multiply to exactly the least product; their squares to one step above
        {0x1.b3fd78p-9f, 0x1.5ce71p-27f, 0x1.8a0aeap-9f, false},
        {0x1.b3fd78p-9f, 0x1.5ce714p-27f, 0x1.8a0aeap-9f, false},
        // lengths one step above; squares to exactly the least product's square
        {0x1.7c7478p-9f, 0x1.307564p-27f, 0x1.c38faap-9f, true},
        {0x1.7c7478p-9f, 0x1.307568p-27f, 0x1.c38faap-9f, true},
        // 1e-22 squared is a float subnormal a few per cent off; the lengths multiply to 1.0005e-5
        {1e-22f, 0, 1.0005e17f, true},
    };
    for (const Edge& e : edges) {
        for (size_t triangles : {1, 2}) {
            TexelMesh m;
            m.vertices = 3;
            m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            m.texCoords = {0, 0, e.du, e.dv, 0, e.dy};
            for (size_t t = 0; t < triangles; ++t)
                m.indices.insert(m.indices.end(), {0, 1, 2});
            const TexelSums fast = Sums(m, {}, false), plain = Sums(m, {}, true);
            EXPECT_EQ(plain.counted, e.counts) << e.du << " " << e.dv;
            ExpectSameSums(fast, plain, "edge " + std::to_string(e.dv));
        }
    }
}

TEST(MeshPasses, TexelScaleOfTheSums) {
    EXPECT_EQ(meshpasses::TexelScaleOf({}), 0.0f);
    EXPECT_EQ(meshpasses::TexelScaleOf({10, 5, 3, true}), 3.0f);  // the largest ratio
    EXPECT_EQ(meshpasses::TexelScaleOf({1, 4, 3, true}), 2.0f);   // eight times the mean
    EXPECT_EQ(meshpasses::TexelScaleOf({0, 0, 0, true}), 0.0f);   // no weight
}

}  // namespace
