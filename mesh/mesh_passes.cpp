#include "mesh/mesh_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace meshpasses {

void FillWords(uint8_t* out, uint32_t value, size_t count) {
    if (count == 0) return;
    // A word of one byte four times over (the owner's white, 0xFFFFFFFF) is that byte's fill.
    if (value == (value & 0xFF) * 0x01010101u) {
        std::memset(out, static_cast<int>(value & 0xFF), count * 4);
        return;
    }
    // Else one word, then the filled part copied after itself: a handful of block copies.
    std::memcpy(out, &value, 4);
    const size_t bytes = count * 4;
    for (size_t done = 4; done < bytes;) {
        const size_t n = std::min(done, bytes - done);
        std::memcpy(out + done, out, n);
        done += n;
    }
}

float TexelScaleOf(const TexelSums& sums) {
    if (!sums.counted) return 0;
    const double mean = sums.weights > 0 ? sums.sum / sums.weights : 0;
    return static_cast<float>(std::min(sums.largest, 8 * mean));
}

namespace portable {

void SplitVertexRecords(const uint8_t* records, uint32_t count, uint32_t sets, uint8_t* positions,
                        uint8_t* const setItems[8]) {
    const size_t recordSize = 12 + 8 * size_t{sets};
    const uint32_t kept = std::min<uint32_t>(sets, 8);
    for (uint32_t v = 0; v < count; ++v) {
        const uint8_t* rec = records + v * recordSize;
        if (positions) std::memcpy(positions + size_t{v} * 12, rec, 12);
        for (uint32_t k = 0; k < kept; ++k)
            if (setItems[k]) std::memcpy(setItems[k] + size_t{v} * 8, rec + 12 + 8 * k, 8);
    }
}

void JoinVertexRecords(const uint8_t* positions, const uint8_t* texCoords, uint32_t count,
                       uint8_t* records) {
    for (uint32_t v = 0; v < count; ++v) {
        std::memcpy(records + size_t{v} * 20, positions + size_t{v} * 12, 12);
        std::memcpy(records + size_t{v} * 20 + 12, texCoords + size_t{v} * 8, 8);
    }
}

uint16_t HighestIndex(const uint16_t* indices, size_t count) {
    uint16_t highest = 0;
    for (size_t k = 0; k < count; ++k)
        highest = std::max(highest, indices[k]);
    return highest;
}

void TakeBounds(const float* p, uint32_t count, Kiv::RunningBounds& even, Kiv::RunningBounds& odd) {
    const float* end = p + 3 * size_t{count};
    for (; end - p >= 6; p += 6) {
        even.Take(p[0], p[1], p[2]);
        odd.Take(p[3], p[4], p[5]);
    }
    if (p != end) even.Take(p[0], p[1], p[2]);
}

void AddTexelSums(const float* pos, const float* uv, const uint16_t* idx, uint32_t indexCount,
                  uint32_t vertexCount, TexelSums& sums) {
    for (uint32_t t = 0; t + 3 <= indexCount; t += 3) {
        const uint32_t a = idx[t], b = idx[t + 1], d = idx[t + 2];
        if (a >= vertexCount || b >= vertexCount || d >= vertexCount) continue;
        // Squared lengths; each difference is taken in float, as the items hold it.
        auto space = [&](uint32_t u, uint32_t v) {
            const double dx = pos[3 * v] - pos[3 * u], dy = pos[3 * v + 1] - pos[3 * u + 1],
                         dz = pos[3 * v + 2] - pos[3 * u + 2];
            return dx * dx + dy * dy + dz * dz;
        };
        auto tex = [&](uint32_t u, uint32_t v) {
            const double du = uv[2 * v] - uv[2 * u], dv = uv[2 * v + 1] - uv[2 * u + 1];
            return du * du + dv * dv;
        };
        const double T1 = std::sqrt(tex(a, b)), T2 = std::sqrt(tex(a, d));
        if (T1 * T2 <= kLeastTextureProduct) continue;
        const double L1 = std::sqrt(space(a, b)), L2 = std::sqrt(space(a, d));
        const double r1 = L1 / T1, r2 = L2 / T2, w = 0.5 * L1 * L2;
        sums.sum += w * (r1 + r2);
        sums.weights += 2 * w;
        sums.largest = std::max({sums.largest, r1, r2});
        sums.counted = true;
    }
}

}  // namespace portable

#if defined(__SSE2__)

namespace {

// (p[0], p[1], 0, 0) and (p[0], p[1], p[2], 0), reading no byte past the floats named.
inline __m128 LoadTwo(const float* p) {
    double d;
    std::memcpy(&d, p, 8);
    return _mm_castpd_ps(_mm_set_sd(d));
}
inline __m128 LoadThree(const float* p) {
    return _mm_movelh_ps(LoadTwo(p), _mm_load_ss(p + 2));
}

inline double Low(__m128d v) {
    return _mm_cvtsd_f64(v);
}
inline __m128d High(__m128d v) {
    return _mm_unpackhi_pd(v, v);
}

inline void StoreBounds(__m128 lo, __m128 hi, Kiv::RunningBounds& bounds) {
    float l[4], h[4];
    _mm_storeu_ps(l, lo);
    _mm_storeu_ps(h, hi);
    bounds.loX = l[0];
    bounds.loY = l[1];
    bounds.loZ = l[2];
    bounds.hiX = h[0];
    bounds.hiY = h[1];
    bounds.hiZ = h[2];
}

// Texture products the plain test settles without its two roots. Against the rounded product of
// the rounded roots, the product of the squares differs by a few parts in 2^53: below the lower
// bound the pair's lengths multiply to less than kLeastTextureProduct, above the upper one to
// more, whatever the rounding. Only between them (a band one part in 10^9 wide) or for a
// product that is not a number is the test made as the plain path words it.
constexpr double kLeastSquaredProduct = kLeastTextureProduct * kLeastTextureProduct;
constexpr double kSkipBelow = kLeastSquaredProduct * (1 - 1e-9);
constexpr double kKeepAbove = kLeastSquaredProduct * (1 + 1e-9);

// The texel scale's running sums in registers: the sum and the weights in lane 0, the largest
// ratio from each triangle's first edge in lane 0 and from its second in lane 1.
struct TexelLanes {
    __m128d sum, weights, largest;
    bool counted;
};

// One triangle (its three indices known to be in range), every operation the plain path's, in
// its order: lane 0 holds the edge from the first corner to the second, lane 1 to the third, so
// each lane rounds as the plain path's scalar does.
inline void TakeTriangle(const float* pos, const float* uv, const uint16_t* tri, TexelLanes& s) {
    const size_t a = tri[0], b = tri[1], d = tri[2];
    const __m128 ta = LoadTwo(uv + 2 * a);
    const __m128 tex =  // du1 du2 dv1 dv2
        _mm_unpacklo_ps(_mm_sub_ps(LoadTwo(uv + 2 * b), ta), _mm_sub_ps(LoadTwo(uv + 2 * d), ta));
    const __m128d du = _mm_cvtps_pd(tex), dv = _mm_cvtps_pd(_mm_movehl_ps(tex, tex));
    const __m128d texSquares = _mm_add_pd(_mm_mul_pd(du, du), _mm_mul_pd(dv, dv));
    const double product = Low(_mm_mul_sd(texSquares, High(texSquares)));
    if (product < kSkipBelow) return;
    const __m128d texLengths = _mm_sqrt_pd(texSquares);
    if (!(product > kKeepAbove) &&
        Low(_mm_mul_sd(texLengths, High(texLengths))) <= kLeastTextureProduct)
        return;
    const __m128 pa = LoadThree(pos + 3 * a);
    const __m128 eb = _mm_sub_ps(LoadThree(pos + 3 * b), pa);
    const __m128 ed = _mm_sub_ps(LoadThree(pos + 3 * d), pa);
    const __m128 xy = _mm_unpacklo_ps(eb, ed);  // dx1 dx2 dy1 dy2
    const __m128d dx = _mm_cvtps_pd(xy), dy = _mm_cvtps_pd(_mm_movehl_ps(xy, xy));
    const __m128d dz = _mm_cvtps_pd(_mm_unpackhi_ps(eb, ed));
    const __m128d lengths = _mm_sqrt_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz)));
    const __m128d ratios = _mm_div_pd(lengths, texLengths);
    const __m128d w = _mm_mul_sd(_mm_mul_sd(_mm_set_sd(0.5), lengths), High(lengths));
    s.sum = _mm_add_sd(s.sum, _mm_mul_sd(w, _mm_add_sd(ratios, High(ratios))));
    s.weights = _mm_add_sd(s.weights, _mm_mul_sd(_mm_set_sd(2.0), w));
    // max(r, m) is r > m ? r : m: a ratio that is not a number is passed over, as the plain
    // path's comparison passes it. No ratio is -0, so the lanes' maxima join in any order.
    s.largest = _mm_max_pd(ratios, s.largest);
    s.counted = true;
}

// Most triangles of a dense mesh have texture edges far too short to count. Two triangles at a
// time, their four texture edges' squares and the two products are taken in float. Where every
// square is at least 2^-100 (so that no term lost more than a rounding at the floats' lower
// end), each square is within 2 parts in 2^24 of the exact one and each product within 5; a
// float product below kSurelyBelow then puts the exact one, and the double path's rounded roots,
// below the least product counted (a product that fell below the floats' range is smaller
// still). Anything else (a short edge, a NaN, an infinity, a product near the least) goes to
// the double path.
constexpr float kLeastSquare = 0x1p-100f;
constexpr float kSurelyBelow = static_cast<float>(kLeastSquaredProduct * (1 - 2e-6));

inline bool BothSurelyPassedOver(const float* uv, const uint16_t* tri) {
    auto corners = [&](int k) {  // corner k of both triangles: u v u v
        return _mm_movelh_ps(LoadTwo(uv + 2 * size_t{tri[k]}),
                             LoadTwo(uv + 2 * size_t{tri[3 + k]}));
    };
    const __m128 a = corners(0);
    const __m128 eb = _mm_sub_ps(corners(1), a), ed = _mm_sub_ps(corners(2), a);
    const __m128 sb = _mm_mul_ps(eb, eb), sd = _mm_mul_ps(ed, ed);
    const __m128 squares =  // first edges of both triangles, then their second edges
        _mm_add_ps(_mm_shuffle_ps(sb, sd, _MM_SHUFFLE(2, 0, 2, 0)),
                   _mm_shuffle_ps(sb, sd, _MM_SHUFFLE(3, 1, 3, 1)));
    __m128 products = _mm_mul_ps(squares, _mm_movehl_ps(squares, squares));
    products = _mm_movelh_ps(products, products);  // both products, twice: one test of four lanes
    const __m128 sure = _mm_and_ps(_mm_cmpge_ps(squares, _mm_set1_ps(kLeastSquare)),
                                   _mm_cmplt_ps(products, _mm_set1_ps(kSurelyBelow)));
    return _mm_movemask_ps(sure) == 0xF;
}

// Four records of three position floats and one texture set (80 bytes) into 48 bytes of
// positions and 32 of texture coordinates, by shuffles of five loads.
inline void SplitFourRecords(const float* r, float* positions, float* tex) {
    const __m128 a = _mm_loadu_ps(r);       // x0 y0 z0 u0
    const __m128 b = _mm_loadu_ps(r + 4);   // v0 x1 y1 z1
    const __m128 c = _mm_loadu_ps(r + 8);   // u1 v1 x2 y2
    const __m128 d = _mm_loadu_ps(r + 12);  // z2 u2 v2 x3
    const __m128 e = _mm_loadu_ps(r + 16);  // y3 z3 u3 v3
    const __m128 z0x1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
    _mm_storeu_ps(positions, _mm_shuffle_ps(a, z0x1, _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(positions + 4, _mm_shuffle_ps(b, c, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(positions + 8, _mm_shuffle_ps(d, e, _MM_SHUFFLE(1, 0, 3, 0)));
    const __m128 u0v0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
    _mm_storeu_ps(tex, _mm_shuffle_ps(u0v0, c, _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_storeu_ps(tex + 4, _mm_shuffle_ps(d, e, _MM_SHUFFLE(3, 2, 2, 1)));
}

// The inverse: 48 bytes of positions and 32 of texture coordinates into four records.
inline void JoinFourRecords(const float* positions, const float* tex, float* r) {
    const __m128 p0 = _mm_loadu_ps(positions);      // x0 y0 z0 x1
    const __m128 p1 = _mm_loadu_ps(positions + 4);  // y1 z1 x2 y2
    const __m128 p2 = _mm_loadu_ps(positions + 8);  // z2 x3 y3 z3
    const __m128 t0 = _mm_loadu_ps(tex);            // u0 v0 u1 v1
    const __m128 t1 = _mm_loadu_ps(tex + 4);        // u2 v2 u3 v3
    const __m128 z0u0 = _mm_shuffle_ps(p0, t0, _MM_SHUFFLE(0, 0, 2, 2));
    _mm_storeu_ps(r, _mm_shuffle_ps(p0, z0u0, _MM_SHUFFLE(2, 0, 1, 0)));
    const __m128 v0x1 = _mm_shuffle_ps(t0, p0, _MM_SHUFFLE(3, 3, 1, 1));
    _mm_storeu_ps(r + 4, _mm_shuffle_ps(v0x1, p1, _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_storeu_ps(r + 8, _mm_shuffle_ps(t0, p1, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m128 z2x3u2v2 = _mm_shuffle_ps(p2, t1, _MM_SHUFFLE(1, 0, 1, 0));
    _mm_storeu_ps(r + 12, _mm_shuffle_ps(z2x3u2v2, z2x3u2v2, _MM_SHUFFLE(1, 3, 2, 0)));
    _mm_storeu_ps(r + 16, _mm_shuffle_ps(p2, t1, _MM_SHUFFLE(3, 2, 3, 2)));
}

}  // namespace

void JoinVertexRecords(const uint8_t* positions, const uint8_t* texCoords, uint32_t count,
                       uint8_t* records) {
    uint32_t v = 0;
    for (; v + 4 <= count; v += 4)
        JoinFourRecords(reinterpret_cast<const float*>(positions + size_t{v} * 12),
                        reinterpret_cast<const float*>(texCoords + size_t{v} * 8),
                        reinterpret_cast<float*>(records + size_t{v} * 20));
    portable::JoinVertexRecords(positions + size_t{v} * 12, texCoords + size_t{v} * 8, count - v,
                                records + size_t{v} * 20);
}

void SplitVertexRecords(const uint8_t* records, uint32_t count, uint32_t sets, uint8_t* positions,
                        uint8_t* const setItems[8]) {
    if (sets != 1 || positions == nullptr || setItems[0] == nullptr)
        return portable::SplitVertexRecords(records, count, sets, positions, setItems);
    uint32_t v = 0;
    for (; v + 4 <= count; v += 4)
        SplitFourRecords(reinterpret_cast<const float*>(records + size_t{v} * 20),
                         reinterpret_cast<float*>(positions + size_t{v} * 12),
                         reinterpret_cast<float*>(setItems[0] + size_t{v} * 8));
    uint8_t* const rest[8] = {setItems[0] + size_t{v} * 8};
    portable::SplitVertexRecords(records + size_t{v} * 20, count - v, 1, positions + size_t{v} * 12,
                                 rest);
}

uint16_t HighestIndex(const uint16_t* indices, size_t count) {
    // SSE2 compares 16-bit lanes only as signed: with the top bit flipped, unsigned order is
    // signed order. Two running maxima, so that one load need not wait for the other's compare.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i m0 = flip, m1 = flip;
    size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const auto* at = reinterpret_cast<const __m128i*>(indices + k);
        m0 = _mm_max_epi16(m0, _mm_xor_si128(_mm_loadu_si128(at), flip));
        m1 = _mm_max_epi16(m1, _mm_xor_si128(_mm_loadu_si128(at + 1), flip));
    }
    __m128i m = _mm_max_epi16(m0, m1);
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_epi16(m, _mm_srli_epi32(m, 16));
    const auto highest = static_cast<uint16_t>(_mm_cvtsi128_si32(m) ^ 0x8000);
    return std::max(highest, portable::HighestIndex(indices + k, count - k));
}

void TakeBounds(const float* p, uint32_t count, Kiv::RunningBounds& even, Kiv::RunningBounds& odd) {
    if (count == 0) return;
    // One lane per axis: each lane sees its axis's values in the plain path's order, so the
    // bounds, and which of two tied zeros they keep, are the plain path's. A full load takes the
    // next vertex's first float into the fourth lane, which no bound reads; the last vertex is
    // loaded without it.
    __m128 evenLo = _mm_setr_ps(even.loX, even.loY, even.loZ, 0);
    __m128 evenHi = _mm_setr_ps(even.hiX, even.hiY, even.hiZ, 0);
    __m128 oddLo = _mm_setr_ps(odd.loX, odd.loY, odd.loZ, 0);
    __m128 oddHi = _mm_setr_ps(odd.hiX, odd.hiY, odd.hiZ, 0);
    // min(v, lo) is v < lo ? v : lo, and max(v, hi) is v > hi ? v : hi: RunningBounds::Take.
    const float* last = p + 3 * size_t{count - 1};
    for (; p + 3 < last; p += 6) {
        const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 3);
        evenLo = _mm_min_ps(a, evenLo);
        evenHi = _mm_max_ps(a, evenHi);
        oddLo = _mm_min_ps(b, oddLo);
        oddHi = _mm_max_ps(b, oddHi);
    }
    if (p < last) {  // two left: the second is the last
        const __m128 a = _mm_loadu_ps(p), b = LoadThree(p + 3);
        evenLo = _mm_min_ps(a, evenLo);
        evenHi = _mm_max_ps(a, evenHi);
        oddLo = _mm_min_ps(b, oddLo);
        oddHi = _mm_max_ps(b, oddHi);
    } else {  // one left
        const __m128 a = LoadThree(p);
        evenLo = _mm_min_ps(a, evenLo);
        evenHi = _mm_max_ps(a, evenHi);
    }
    StoreBounds(evenLo, evenHi, even);
    StoreBounds(oddLo, oddHi, odd);
}

void AddTexelSums(const float* pos, const float* uv, const uint16_t* idx, uint32_t indexCount,
                  uint32_t vertexCount, TexelSums& sums) {
    const uint32_t whole = indexCount - indexCount % 3;
    // The per-triangle index test is left out once the list is known to pass it.
    if (whole != 0 && HighestIndex(idx, whole) >= vertexCount)
        return portable::AddTexelSums(pos, uv, idx, indexCount, vertexCount, sums);
    TexelLanes lanes{_mm_set_sd(sums.sum), _mm_set_sd(sums.weights), _mm_set1_pd(sums.largest),
                     sums.counted};
    const uint16_t* tri = idx;
    const uint16_t* const end = idx + whole;
    for (; end - tri >= 6; tri += 6) {
        if (BothSurelyPassedOver(uv, tri)) continue;
        TakeTriangle(pos, uv, tri, lanes);
        TakeTriangle(pos, uv, tri + 3, lanes);
    }
    if (tri != end) TakeTriangle(pos, uv, tri, lanes);
    sums.sum = Low(lanes.sum);
    sums.weights = Low(lanes.weights);
    sums.largest = std::max(Low(lanes.largest), Low(High(lanes.largest)));
    sums.counted = lanes.counted;
}

#else

void SplitVertexRecords(const uint8_t* records, uint32_t count, uint32_t sets, uint8_t* positions,
                        uint8_t* const setItems[8]) {
    portable::SplitVertexRecords(records, count, sets, positions, setItems);
}
void JoinVertexRecords(const uint8_t* positions, const uint8_t* texCoords, uint32_t count,
                       uint8_t* records) {
    portable::JoinVertexRecords(positions, texCoords, count, records);
}
uint16_t HighestIndex(const uint16_t* indices, size_t count) {
    return portable::HighestIndex(indices, count);
}
void TakeBounds(const float* positions, uint32_t count, Kiv::RunningBounds& even,
                Kiv::RunningBounds& odd) {
    portable::TakeBounds(positions, count, even, odd);
}
void AddTexelSums(const float* positions, const float* texCoords, const uint16_t* indices,
                  uint32_t indexCount, uint32_t vertexCount, TexelSums& sums) {
    portable::AddTexelSums(positions, texCoords, indices, indexCount, vertexCount, sums);
}

#endif

}  // namespace meshpasses
