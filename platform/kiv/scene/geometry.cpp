/*
 * Converts between quaternions and 3x3 rotation matrices; builds, multiplies and inverts 4x4
 * affine matrices that keep their translation in elements 12 to 14; and fits an oriented box to a
 * point set. Fit takes the points' covariance, finds its eigenvectors with the Jacobi routine,
 * orders them by spread and projects the points on them for the extents. CalcCorners and Contains
 * then work from the center, axes and half extents that Fit leaves. Where SSE2 is available, Fit's
 * two loops also have a vector form beside the scalar one.
 */
#include "platform/kiv/scene/geometry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kiv {

// Shoemake's method on the column form of the matrix (its transpose).
void Quaternion::Set(const Matrix3& mm) {
    // Every formula below is written in the column form, so r(row, col) reads element m[3 * col +
    // row].
    auto r = [&](int row, int col) { return mm.m[3 * col + row]; };  // column-vector element
    float trace = r(0, 0) + r(1, 1) + r(2, 2);
    // When the trace is positive, s is 4w. For the identity, the trace is 3, s = sqrt(4) * 2 = 4,
    // w = 1, and x, y and z are 0.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        w = 0.25f * s;
        x = (r(2, 1) - r(1, 2)) / s;
        y = (r(0, 2) - r(2, 0)) / s;
        z = (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        float s = std::sqrt(1.0f + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
        w = (r(2, 1) - r(1, 2)) / s;
        x = 0.25f * s;
        y = (r(0, 1) + r(1, 0)) / s;
        z = (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        float s = std::sqrt(1.0f + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
        w = (r(0, 2) - r(2, 0)) / s;
        x = (r(0, 1) + r(1, 0)) / s;
        y = 0.25f * s;
        z = (r(1, 2) + r(2, 1)) / s;
    } else {
        float s = std::sqrt(1.0f + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
        w = (r(1, 0) - r(0, 1)) / s;
        x = (r(0, 2) + r(2, 0)) / s;
        y = (r(1, 2) + r(2, 1)) / s;
        z = 0.25f * s;
    }
}

Matrix3 Quaternion::ToMatrix() const {
    // Column form R, stored transposed.
    float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z;
    float wx = w * x, wy = w * y, wz = w * z;
    // c is the rotation in column form; storing it at m[3 * col + row] gives the same layout that
    // Set reads.
    float c[3][3] = {{1 - 2 * (yy + zz), 2 * (xy - wz), 2 * (xz + wy)},
                     {2 * (xy + wz), 1 - 2 * (xx + zz), 2 * (yz - wx)},
                     {2 * (xz - wy), 2 * (yz + wx), 1 - 2 * (xx + yy)}};
    Matrix3 out;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            out.m[3 * col + row] = c[row][col];
    return out;
}

Matrix4x4 Matrix4x4::FromFrame(const Vector3& position, const Quaternion& rotation) {
    // Matrix3 is stored in row form, so its rows are copied unchanged into the upper-left 3x3. The
    // translation goes into the fourth row, so points are row vectors multiplied as p * M; the
    // remaining elements are whatever Matrix4x4's default construction leaves.
    const Matrix3 r = rotation.ToMatrix();
    Matrix4x4 out;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            out.m[4 * row + col] = r.m[3 * row + col];
    out.m[12] = position.x;
    out.m[13] = position.y;
    out.m[14] = position.z;
    return out;
}

// out[row][col] is the sum over k of this[row][k] * b[k][col]; with row vectors, p * (A * B)
// applies A first, then B.
Matrix4x4 Matrix4x4::operator*(const Matrix4x4& b) const {
    Matrix4x4 out;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[4 * row + k] * b.m[4 * k + col];
            out.m[4 * row + col] = sum;
        }
    return out;
}

Matrix4x4 Matrix4x4::AffineInverse() const {
    // The 3x3 part by its adjugate, then the translation taken back through it.
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                i = m[10];
    // The determinant by cofactors along the first row of the 3x3 part.
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    Matrix4x4 out;
    // A singular 3x3 part gives a default-constructed matrix.
    if (det == 0.0f) return out;
    const float s = 1.0f / det;
    // Each entry is a cofactor of the transposed 3x3 divided by the determinant, for example
    // out[0][1] = (c * h - b * i) / det.
    out.m[0] = (e * i - f * h) * s;
    out.m[1] = (c * h - b * i) * s;
    out.m[2] = (b * f - c * e) * s;
    out.m[4] = (f * g - d * i) * s;
    out.m[5] = (a * i - c * g) * s;
    out.m[6] = (c * d - a * f) * s;
    out.m[8] = (d * h - e * g) * s;
    out.m[9] = (b * g - a * h) * s;
    out.m[10] = (a * e - b * d) * s;
    const Vector3 t{m[12], m[13], m[14]};
    // With row vectors, p' = p * R + t gives p = p' * R^-1 - t * R^-1, so the new translation's
    // col-th element is minus t dotted with column col of the inverse.
    for (int col = 0; col < 3; ++col)
        out.m[12 + col] = -(t.x * out.m[col] + t.y * out.m[4 + col] + t.z * out.m[8 + col]);
    return out;
}

// Multiplies rows 0 to 2, their fourth column included, by the scale's components and leaves the
// translation row alone, which is diag(scale, 1) * M: a point is scaled along its own axes before
// it is rotated and moved. Scale (2, 1, 1) doubles m[0] to m[3].
void Matrix4x4::ScaleRows(const Vector3& scale) {
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            m[4 * row + col] *= s[row];
}

namespace {

// Eigenvectors of a symmetric 3x3 matrix by cyclic Jacobi rotations; columns of v.
void Jacobi(double a[3][3], double v[3][3], double eig[3]) {
    // v starts as the identity and takes on every rotation, so its columns end as the
    // eigenvectors.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v[i][j] = i == j ? 1 : 0;
    // At most 32 sweeps, and fewer once the off-diagonal sum falls below 1e-12.
    for (int sweep = 0; sweep < 32; ++sweep) {
        double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
        if (off < 1e-12) break;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (std::fabs(a[p][q]) < 1e-15) continue;
                // t is the tangent of the rotation that zeroes a[p][q]. Taking the root of smaller
                // size keeps the angle at most 45 degrees; c and s are its cosine and sine.
                double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                double t =
                    (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                double c = 1 / std::sqrt(t * t + 1), s = t * c;
                // Rotating the columns and then the rows forms J^T a J, which keeps a symmetric; v
                // gets the same rotation on its columns.
                for (int k = 0; k < 3; ++k) {
                    double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
    // a is overwritten; its diagonal holds the eigenvalues in the order of v's columns.
    for (int i = 0; i < 3; ++i)
        eig[i] = a[i][i];
}

}  // namespace

void OrientedBox::Fit(std::span<const Vector3> points) {
    // Zeroed first, so an empty span leaves a zeroed box.
    Zero();
    if (points.empty()) return;
    double mean[3] = {0, 0, 0};
    for (const Vector3& p : points) {
        mean[0] += p.x;
        mean[1] += p.y;
        mean[2] += p.z;
    }
    for (double& m : mean)
        m /= static_cast<double>(points.size());
    // The matrix is symmetric: its lower half is the upper one mirrored, as summed.
    double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
#if defined(__SSE2__)
    // Two sums a register, (xx, yy), (xy, yz) and (xz, zz): each sum takes the same products in
    // the same order as one at a time, so rounds as it does.
    {
        const __m128d meanXY = _mm_setr_pd(mean[0], mean[1]), meanZ = _mm_set_sd(mean[2]);
        __m128d xxyy = _mm_setzero_pd(), xyyz = _mm_setzero_pd(), xzzz = _mm_setzero_pd();
        for (const Vector3& p : points) {
            double xy;  // the two floats as they lie, widened together
            std::memcpy(&xy, &p.x, 8);
            // Widening the low two floats and subtracting the mean gives lanes (dx, dy); dz sits
            // in the low lane of its own register.
            const __m128d d = _mm_sub_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(xy))), meanXY);
            const __m128d dz = _mm_sub_sd(_mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(&p.z)), meanZ);
            const __m128d zz2 = _mm_unpacklo_pd(dz, dz);  // dz dz
            xxyy = _mm_add_pd(xxyy, _mm_mul_pd(d, d));
            xyyz = _mm_add_pd(xyyz, _mm_mul_pd(d, _mm_shuffle_pd(d, zz2, 1)));    // dx dy . dy dz
            xzzz = _mm_add_pd(xzzz, _mm_mul_pd(_mm_shuffle_pd(d, zz2, 0), zz2));  // dx dz . dz dz
        }
        double v[6];
        _mm_storeu_pd(v, xxyy);
        _mm_storeu_pd(v + 2, xyyz);
        _mm_storeu_pd(v + 4, xzzz);
        xx = v[0];
        yy = v[1];
        xy = v[2];
        yz = v[3];
        xz = v[4];
        zz = v[5];
    }
#else
    for (const Vector3& p : points) {
        const double dx = p.x - mean[0], dy = p.y - mean[1], dz = p.z - mean[2];
        xx += dx * dx;
        xy += dx * dy;
        xz += dx * dz;
        yy += dy * dy;
        yz += dy * dz;
        zz += dz * dz;
    }
#endif
    // The sums are not divided by the count, which scales the eigenvalues but changes neither the
    // eigenvectors nor their order.
    double cov[3][3] = {{xx, xy, xz}, {xy, yy, yz}, {xz, yz, zz}};
    double v[3][3], eig[3];
    Jacobi(cov, v, eig);
    int order[3] = {0, 1, 2};
    // Sorted by descending eigenvalue, so axes[0] follows the widest spread. Equal eigenvalues
    // have no fixed order, since std::sort is not stable.
    std::sort(order, order + 3, [&](int a, int b) { return eig[a] > eig[b]; });
    for (int k = 0; k < 3; ++k) {
        int c = order[k];
        Vector3 axis{static_cast<float>(v[0][c]), static_cast<float>(v[1][c]),
                     static_cast<float>(v[2][c])};
        float len = axis.Length();
        // A zero-length column becomes the zero vector instead of being divided by zero.
        axes[k] = len > 0 ? axis * (1 / len) : Vector3{};
    }
    // Right-handed, so corners and orientation agree.
    axes[2] = axes[0].Cross(axes[1]);
    // The extents along all three axes in one pass over the points.
    const Vector3 a0 = axes[0], a1 = axes[1], a2 = axes[2];
#if defined(__SSE2__)
    // The three dot products of a point in one register, lane k along axis k, each summed in
    // Dot's order; min and max are RunningBounds::Take's comparisons.
    float lo[4], hi[4];
    {
        const __m128 ax = _mm_setr_ps(a0.x, a1.x, a2.x, 0), ay = _mm_setr_ps(a0.y, a1.y, a2.y, 0),
                     az = _mm_setr_ps(a0.z, a1.z, a2.z, 0);
        auto dots = [&](const Vector3& p) {
            return _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(ax, _mm_set1_ps(p.x)), _mm_mul_ps(ay, _mm_set1_ps(p.y))),
                _mm_mul_ps(az, _mm_set1_ps(p.z)));
        };
        // Both bounds start at points[0]'s projections, so no sentinel is needed; lane 3 stays 0
        // and is never read.
        __m128 low = dots(points[0]), high = low;
        for (const Vector3& p : points) {
            const __m128 d = dots(p);
            low = _mm_min_ps(d, low);
            high = _mm_max_ps(d, high);
        }
        _mm_storeu_ps(lo, low);
        _mm_storeu_ps(hi, high);
    }
#else
    // Starts from points[0] as the vector path does; taking points[0] again in the loop changes
    // nothing.
    RunningBounds extents(a0.Dot(points[0]), a1.Dot(points[0]), a2.Dot(points[0]));
    for (const Vector3& p : points)
        extents.Take(a0.Dot(p), a1.Dot(p), a2.Dot(p));
    const float lo[3] = {extents.loX, extents.loY, extents.loZ};
    const float hi[3] = {extents.hiX, extents.hiY, extents.hiZ};
#endif
    // For the points (0,0,0) and (2,0,0), axes[0] is (1,0,0), lo[0] is 0 and hi[0] is 2, so
    // halfExtents.x is 1 and the center is (1,0,0).
    halfExtents = {(hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2};
    center = axes[0] * ((hi[0] + lo[0]) / 2) + axes[1] * ((hi[1] + lo[1]) / 2) +
             axes[2] * ((hi[2] + lo[2]) / 2);
}

void OrientedBox::CalcCorners(Vector3 corners[8]) const {
    // Bits 0, 1 and 2 of i pick the sign along axes 0, 1 and 2: corner 0 is all minus, corner 7
    // all plus, and corner 5 is plus on axes 0 and 2.
    for (int i = 0; i < 8; ++i) {
        Vector3 c = center;
        c = c + axes[0] * ((i & 1) ? halfExtents.x : -halfExtents.x);
        c = c + axes[1] * ((i & 2) ? halfExtents.y : -halfExtents.y);
        c = c + axes[2] * ((i & 4) ? halfExtents.z : -halfExtents.z);
        corners[i] = c;
    }
}

bool OrientedBox::Contains(const Vector3& p, float tolerance) const {
    // The offset from the center is projected on each axis and compared with that half extent plus
    // the tolerance; a negative tolerance shrinks the box.
    Vector3 d = p - center;
    float h[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
    for (int k = 0; k < 3; ++k)
        if (std::fabs(axes[k].Dot(d)) > h[k] + tolerance) return false;
    return true;
}

}  // namespace Kiv
