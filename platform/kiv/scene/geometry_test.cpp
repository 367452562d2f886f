/*
 * Tests for the geometry maths and the particle bone tree. They convert row-major rotation
 * matrices to quaternions and back and compare entry by entry. They fit oriented boxes to point
 * sets and check that every point is held, that each face touches a point, that the box of an
 * empty set is zero, and that fitted boxes match stored bit patterns exactly. The last test builds
 * a three-bone chain, then checks name lookup, copying and counting.
 */
#include "platform/kiv/scene/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/kiv/scene/particle.h"

namespace {

using Kiv::Matrix3;
using Kiv::OrientedBox;
using Kiv::Quaternion;
using Kiv::Vector3;

// A quarter turn about z, row-vector form: the x axis goes to y.
TEST(Geometry, QuaternionFromRowMajorMatrixAndBack) {
    // Row 0, (0, 1, 0), is the image of x, so x goes to y; row 1, (-1, 0, 0), sends y to -x.
    Matrix3 quarter{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    EXPECT_EQ(quarter.Transform({1, 0, 0}), (Vector3{0, 1, 0}));
    Quaternion q = Quaternion::FromMatrix(quarter);
    // A quarter turn has a half angle of 45 degrees, so both z and w are expected at sqrt(0.5),
    // about 0.7071.
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6);
    Matrix3 back = q.ToMatrix();
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(back.m[i], quarter.m[i], 1e-6) << i;
    // Every branch of the conversion: half turns about each axis.
    for (Matrix3 half :
         {Matrix3{{1, 0, 0, 0, -1, 0, 0, 0, -1}}, Matrix3{{-1, 0, 0, 0, 1, 0, 0, 0, -1}},
          Matrix3{{-1, 0, 0, 0, -1, 0, 0, 0, 1}}}) {
        // Matrices are compared, not quaternions, so q and -q, which give the same rotation, both
        // pass.
        Matrix3 r = Quaternion::FromMatrix(half).ToMatrix();
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r.m[i], half.m[i], 1e-6) << i;
    }
}

TEST(Geometry, OrientedBoxFitsATiltedSlabAndHoldsEveryPoint) {
    // 22 points: a runs 0 to 10 and b is 0 or 1, so the points lie along (1, 1, 0) with offsets of
    // at most 0.1 in y and z.
    std::vector<Vector3> pts;
    for (float a = 0; a <= 10; a += 1)
        for (float b = 0; b <= 1; b += 1)
            pts.push_back({a, a + b * 0.1f, b * 0.1f});
    OrientedBox box;
    box.Fit(pts);
    for (const Vector3& p : pts)
        EXPECT_TRUE(box.Contains(p, 1e-3f));
    Vector3 c[8];
    box.CalcCorners(c);
    OrientedBox again;
    // A box refitted to the eight corners must still hold every original point.
    again.Fit(std::vector<Vector3>(c, c + 8));
    for (const Vector3& p : pts)
        EXPECT_TRUE(again.Contains(p, 1e-3f));
    // The long side runs from (0, 0, 0) to about (10, 10, 0), which is sqrt(200) or about 14.14
    // long, so its half is about 7.07. The 0.1 tolerance absorbs the tilt the small offsets give
    // the axis.
    EXPECT_NEAR(box.halfExtents.x, std::sqrt(200.0f) / 2, 0.1);  // along the diagonal
    // Tight on all six faces: along each axis some point lies on the low face and some on the
    // high one.
    const float half[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    for (int k = 0; k < 3; ++k) {
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (const Vector3& p : pts) {
            // Projecting onto axis k from the centre gives the point's coordinate in the box's
            // frame.
            lo = std::min(lo, box.axes[k].Dot(p - box.center));
            hi = std::max(hi, box.axes[k].Dot(p - box.center));
        }
        EXPECT_NEAR(lo, -half[k], 1e-4f) << k;
        EXPECT_NEAR(hi, half[k], 1e-4f) << k;
    }
    // An empty span must give the zero box, with centre, axes and extents all zero.
    box.Fit({});
    EXPECT_TRUE(box.IsZero());
}

// Point sets of 1 to 1001 points on a tilted slab, near the origin and far from it.
std::vector<Vector3> SlabPoints(int which) {
    // Each set seeds its own stream, so sets with the same count still differ.
    uint32_t state = 12345u + static_cast<uint32_t>(which);
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1); subtracting 0.5 gives [-0.5, 0.5).
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    };
    const int counts[] = {1, 2, 3, 7, 100, 1001};
    std::vector<Vector3> points;
    // Sets 0 to 5 and 6 to 11 repeat the counts 1, 2, 3, 7, 100 and 1001. Odd sets are also moved
    // far from the origin, which tests precision at large coordinates.
    for (int k = 0; k < counts[which % 6]; ++k) {
        const float x = next(), y = next(), z = next();
        // x dominates and z is scaled to 0.25, so the cloud is a thin, tilted slab.
        Vector3 v{10 * x + y, 3 * x - 2 * y + 0.1f * z, 0.25f * z};
        if (which % 2) v = v + Vector3{1000, -2000, 500};
        points.push_back(v);
    }
    return points;
}

// The fit's sums, roots and extents are taken in a fixed order, so a box is the same to the bit
// wherever it is fitted: these are the boxes of the point sets above as the one-at-a-time sums
// gave them (centre, three axes, half extents).
TEST(Geometry, OrientedBoxFitKeepsItsBits) {
    // 12 sets of 15 raw float bit patterns: centre, three axes and half extents, in the order of
    // parts below.
    const uint32_t expected[12][15] = {
        {0xc0a8f10e, 0xbeef6599, 0x3c30c420, 0x3f800000, 0x00000000, 0x00000000, 0x00000000,
         0x3f800000, 0x00000000, 0x00000000, 0x00000000, 0x3f800000, 0x00000000, 0x00000000,
         0x00000000},
        {0x4479938c, 0xc4fa047e, 0x43fa0169, 0x3f7cefdd, 0x3e1c42b0, 0x3cb74b72, 0xbcb5259d,
         0xbb5fd1ca, 0x3f7fef98, 0x3e1c4cb4, 0xbf7d0014, 0xaf800000, 0x40621600, 0x00000000,
         0x39000000},
        {0xbfca2f83, 0x3b6d3f72, 0x3d3f37a7, 0x3f767504, 0x3e8a6269, 0xbc2d68b5, 0xbe892ede,
         0x3f755110, 0x3dcc1c72, 0x3d17e0d4, 0xbdbeb1d6, 0x3f7eb607, 0x4066182e, 0x3e3d2008,
         0x31c00000},
        {0x4479f40a, 0xc4fa027c, 0x43f9faa9, 0x3f7a1e96, 0x3e5a3805, 0xba353647, 0xbe59e1ff,
         0x3f79c721, 0x3d56a496, 0x3c42040c, 0xbd511c25, 0x3f7fa5f0, 0x409ca800, 0x3f2ac800,
         0x3daf8000},
        {0xbdf3bc0d, 0xbc442cef, 0x3b47673e, 0x3f758bf6, 0x3e90d02e, 0x3a9c4325, 0xbe90d073,
         0x3f758acf, 0x3bbf0d42, 0x3a04894e, 0xbbc24cc4, 0x3f7ffed7, 0x40a6835a, 0x3f87865a,
         0x3e018f6e},
        {0x4479ffa7, 0xc4fa0011, 0x43fa001a, 0x3f76122f, 0x3e8d35ab, 0x39d78690, 0xbe8d34fe,
         0x3f761040, 0x3bfda350, 0x3ae405ff, 0xbbf78401, 0x3f7ffe0a, 0x40ab5de0, 0x3f97b000,
         0x3e03b000},
        {0xc096c84b, 0xbfc4e446, 0x3d1b0a04, 0x3f800000, 0x00000000, 0x00000000, 0x00000000,
         0x3f800000, 0x00000000, 0x00000000, 0x00000000, 0x3f800000, 0x00000000, 0x00000000,
         0x00000000},
        {0x4479ecbe, 0xc4fa0bbe, 0x43f9faed, 0x3f73ca85, 0x3e9c3ab2, 0x39960634, 0xb98ede94,
         0xb8b71c5c, 0x3f800000, 0x3e9c3ab3, 0xbf73ca86, 0x2d000000, 0x40910b00, 0x00000000,
         0x00000000},
        {0x3cff9722, 0xbeb08967, 0xbd9b86d7, 0x3f71e07c, 0x3ea7a20e, 0x3c2172bc, 0xbea647fe,
         0x3f70b647, 0xbdd0d356, 0xbd2eb1af, 0x3dbec035, 0x3f7ea73b, 0x409aa49f, 0x3f2f2ea0,
         0x32000000},
        {0x447a0943, 0xc4fa0239, 0x43fa03a8, 0x3f765241, 0x3e8b6f2d, 0x3b93dfd6, 0xbe8b327e,
         0x3f7593fb, 0x3d9ca812, 0x3c872fe8, 0xbd993f15, 0x3f7f3f52, 0x409e4320, 0x3f71a800,
         0x3dc72000},
        {0x3da448f8, 0x3c907e8f, 0x3a8ef79c, 0x3f76cd2c, 0x3e88006c, 0x3b770339, 0xbe87fb77,
         0x3f76cbf6, 0xbc093460, 0xbbbff500, 0x3be7bf40, 0x3f7ffd3e, 0x40a6d1e4, 0x3f8be61c,
         0x3e00909c},
        {0x447a022a, 0xc4f9ff28, 0x43fa0001, 0x3f75c20e, 0x3e8f5fa0, 0xb8d16221, 0xbe8f5f94,
         0x3f75c1ed, 0xbb025ee0, 0xb9f1ce66, 0x3afdf95f, 0x3f7fffde, 0x40aa6a00, 0x3f91e000,
         0x3e001800}};
    for (int which = 0; which < 12; ++which) {
        OrientedBox box;
        box.Fit(SlabPoints(which));
        const Vector3 parts[5] = {box.center, box.axes[0], box.axes[1], box.axes[2],
                                  box.halfExtents};
        for (int k = 0; k < 15; ++k) {
            const Vector3& v = parts[k / 3];
            // k / 3 picks the vector and k % 3 picks its component.
            const float f = k % 3 == 0 ? v.x : k % 3 == 1 ? v.y : v.z;
            uint32_t bits;
            // Comparing bits instead of values means any last-bit drift fails, and so does -0
            // against 0.
            std::memcpy(&bits, &f, 4);
            EXPECT_EQ(bits, expected[which][k]) << "set " << which << " value " << k;
        }
    }
}

TEST(Particle, FindByNameCopyAndCount) {
    // Builds the chain root, arm, hand.
    auto root = std::make_unique<Kiv::ParticleBone>(Kiv::PString("root"));
    auto* arm = root->AddChild(std::make_unique<Kiv::ParticleBone>(Kiv::PString("arm")));
    arm->AddChild(std::make_unique<Kiv::ParticleBone>(Kiv::PString("hand")));
    // The lookup reaches a grandchild, whose parent must be the arm it was added under.
    EXPECT_EQ(root->FindByName(Kiv::PString("hand"))->GetParent(), arm);
    EXPECT_EQ(root->FindByName(Kiv::PString("foot")), nullptr);
    auto copy = root->Copy();
    // The count includes the root itself.
    EXPECT_EQ(copy->CountAll(), 3u);
    EXPECT_TRUE(copy->FindByName(Kiv::PString("hand"))->IsBone());
    // The copy's bones are objects of their own, not the original's.
    EXPECT_NE(copy->FindByName(Kiv::PString("hand")), root->FindByName(Kiv::PString("hand")));
}

}  // namespace
