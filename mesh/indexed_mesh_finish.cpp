// The steps that finish a loaded indexed mesh: totals, the skeleton from the influences, the
// skin palette, the bounds, the texel scale and the oriented box.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/indexed_mesh_definition.h"
#include "mesh/skin_placement.h"

void HalvexIndexedMeshDefinition::TotalCounts() {
    totalVertices_ = totalFaces_ = 0;
    for (const auto& c : chunks_) {
        if (!c) continue;
        totalVertices_ += c->GetVertexCount();
        totalFaces_ += c->GetFaceCount();
    }
}

std::unique_ptr<Kiv::Particle> BuildBoneTree(std::span<const BoneSpec> specs,
                                             std::vector<size_t>* parents) {
    size_t n = specs.size();
    parents->assign(n, n);
    std::vector<std::unique_ptr<Kiv::Particle>> owned(n);
    std::vector<Kiv::Particle*> bones(n);
    for (size_t k = 0; k < n; ++k) {
        auto bone = std::make_unique<Kiv::ParticleBone>(Kiv::PString(specs[k].name));
        bone->SetFrame(specs[k].position, Kiv::Quaternion::FromMatrix(specs[k].orientation));
        bone->SetVisibleBox(Kiv::ParticleBone::SmallBox());
        bones[k] = bone.get();
        owned[k] = std::move(bone);
    }
    size_t root = n;
    for (size_t k = 0; k < n && root == n; ++k)
        if (specs[k].parent.empty()) root = k;
    if (root == n) return nullptr;  // every one names a parent: no tree

    for (size_t k = 0; k < n; ++k) {
        if (k == root) continue;
        size_t parent = n;
        if (!specs[k].parent.empty())
            for (size_t j = 0; j < n; ++j)
                if (specs[j].name == specs[k].parent) {
                    parent = j;
                    break;
                }
        // A parent that is the bone itself or lies under it would close a loop: such a bone,
        // like one whose parent is named nowhere (or that names none), goes under the root.
        if (parent != n) {
            for (Kiv::Particle* up = bones[parent]; up != nullptr; up = up->GetParent())
                if (up == bones[k]) {
                    parent = n;
                    break;
                }
        }
        if (parent == n) parent = root;
        (*parents)[k] = parent;
        bones[parent]->AddChild(std::move(owned[k]));
    }
    (*parents)[root] = n;
    return std::move(owned[root]);
}

void HalvexIndexedMeshDefinition::BuildSkeletonFromInfluences() {
    if (influences_.empty()) return;
    std::vector<BoneSpec> specs;
    specs.reserve(influences_.size());
    for (const MeshInfluence& inf : influences_)
        specs.push_back({inf.name, inf.parentName, inf.position, inf.orientation});
    std::vector<size_t> parents;
    auto root = BuildBoneTree(specs, &parents);
    if (!root) return;  // the skeleton stays as it was
    // Every bone not the root now names the parent it hangs under.
    for (size_t k = 0; k < influences_.size(); ++k)
        if (parents[k] < influences_.size())
            influences_[k].parentName = influences_[parents[k]].name;
    skeleton_ = std::move(root);
}

void HalvexIndexedMeshDefinition::PrepareSkinPalette() {
    for (size_t k = 0; k < influences_.size(); ++k) {
        const MeshInfluence* inf = &influences_[k];
        if (!boneNames_.empty()) {
            if (k >= boneNames_.size()) break;
            inf = nullptr;
            for (const MeshInfluence& candidate : influences_)
                if (candidate.name == boneNames_[k].view()) {
                    inf = &candidate;
                    break;
                }
            if (inf == nullptr) continue;
        }
        for (const InfluenceGroup& group : inf->groups) {
            if (group.subMesh >= chunks_.size() || !chunks_[group.subMesh]) continue;
            Kiv::GeometryChunk& chunk = *chunks_[group.subMesh];
            if (chunk.GetFlags() & Kiv::GeometryChunk::kFlagSoftwareSkinning) continue;
            if (chunk.GetVertexCount() < group.entries.size()) continue;
            if (!ChunkHasSkinItems(chunk)) continue;
            uint32_t p = chunk.AddInfluenceMatrix(static_cast<uint32_t>(k));
            for (const InfluenceEntry& e : group.entries)
                PlaceInfluence(chunk, e.vertex, p, e.weight, PackedWeightRounding::kNearest);
        }
    }
}

void HalvexIndexedMeshDefinition::BoundsOf(
    const std::vector<std::shared_ptr<Kiv::GeometryChunk>>& chunks, Kiv::Vector3* min,
    Kiv::Vector3* max) {
    // Two vertices at a time in separate running bounds, so that one vertex need not wait for
    // the comparisons of the one before.
    Kiv::RunningBounds even, odd;
    for (const auto& c : chunks) {
        if (!c) continue;
        const float* p = reinterpret_cast<const float*>(c->GetItem(Kiv::kItemPositions));
        if (p == nullptr) continue;
        const float* end = p + 3 * size_t{c->GetVertexCount()};
        for (; end - p >= 6; p += 6) {
            even.Take(p[0], p[1], p[2]);
            odd.Take(p[3], p[4], p[5]);
        }
        if (p != end) even.Take(p[0], p[1], p[2]);
    }
    even.Take(odd);
    Kiv::Vector3 lo{even.loX, even.loY, even.loZ}, hi{even.hiX, even.hiY, even.hiZ};
    if (lo.x == FLT_MAX) lo = hi = {};
    *min = lo;
    *max = hi;
}

void HalvexIndexedMeshDefinition::ComputeBounds() {
    BoundsOf(chunks_, &boundsMin_, &boundsMax_);
}

namespace {

// Two square roots, and two quotients, each in one instruction where the processor has one for
// a pair: a million-triangle mesh takes four roots and two divisions a triangle, and those,
// not the reads, bound the texel scale. Each lane is rounded exactly as the scalar operation
// rounds it, so the result is the same either way.
struct Pair {
#if defined(__SSE2__)
    __m128d v;
    Pair(double a, double b) : v(_mm_set_pd(b, a)) {}
    explicit Pair(__m128d w) : v(w) {}
    double First() const {
        return _mm_cvtsd_f64(v);
    }
    double Second() const {
        return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
    Pair Sqrt() const {
        return Pair(_mm_sqrt_pd(v));
    }
    Pair operator/(const Pair& o) const {
        return Pair(_mm_div_pd(v, o.v));
    }
#else
    double a, b;
    double First() const {
        return a;
    }
    double Second() const {
        return b;
    }
    Pair Sqrt() const {
        return {std::sqrt(a), std::sqrt(b)};
    }
    Pair operator/(const Pair& o) const {
        return {a / o.a, b / o.b};
    }
#endif
};

}  // namespace

void HalvexIndexedMeshDefinition::ComputeTexelScale() {
    double sum = 0, weightTotal = 0, largest = 0;
    bool counted = false;
    for (const auto& c : chunks_) {
        if (!c) continue;
        const float* pos = reinterpret_cast<const float*>(c->GetItem(Kiv::kItemPositions));
        const float* uv = reinterpret_cast<const float*>(c->GetItem(Kiv::kItemTexCoord0));
        const uint16_t* idx = c->GetIndexArray();
        if (!pos || !uv || !idx) continue;
        uint32_t vc = c->GetVertexCount();
        for (uint32_t t = 0; t + 3 <= c->GetIndexCount(); t += 3) {
            uint32_t a = idx[t], b = idx[t + 1], d = idx[t + 2];
            if (a >= vc || b >= vc || d >= vc) continue;
            // Squared lengths; each difference is taken in float, as the items hold it.
            auto space = [&](uint32_t u, uint32_t v) {
                double dx = pos[3 * v] - pos[3 * u], dy = pos[3 * v + 1] - pos[3 * u + 1],
                       dz = pos[3 * v + 2] - pos[3 * u + 2];
                return dx * dx + dy * dy + dz * dz;
            };
            auto tex = [&](uint32_t u, uint32_t v) {
                double du = uv[2 * v] - uv[2 * u], dv = uv[2 * v + 1] - uv[2 * u + 1];
                return du * du + dv * dv;
            };
            const Pair spaceLengths = Pair(space(a, b), space(a, d)).Sqrt();
            const Pair texLengths = Pair(tex(a, b), tex(a, d)).Sqrt();
            double L1 = spaceLengths.First(), L2 = spaceLengths.Second();
            if (texLengths.First() * texLengths.Second() <= 0.00001) continue;
            const Pair ratios = spaceLengths / texLengths;
            double r1 = ratios.First(), r2 = ratios.Second(), w = 0.5 * L1 * L2;
            sum += w * (r1 + r2);
            weightTotal += 2 * w;
            largest = std::max({largest, r1, r2});
            counted = true;
        }
    }
    if (!counted) {
        texelScale_ = 0;
        return;
    }
    double mean = weightTotal > 0 ? sum / weightTotal : 0;
    texelScale_ = static_cast<float>(std::min(largest, 8 * mean));
}

void HalvexIndexedMeshDefinition::AddBoxCorners(
    const std::vector<std::shared_ptr<Kiv::GeometryChunk>>& chunks,
    std::vector<Kiv::Vector3>& corners) {
    for (const auto& c : chunks) {
        if (!c || c->GetVertexCount() == 0) continue;
        const auto* p = reinterpret_cast<const Kiv::Vector3*>(c->GetItem(Kiv::kItemPositions));
        if (p == nullptr) continue;
        Kiv::OrientedBox box;
        box.Fit({p, c->GetVertexCount()});
        Kiv::Vector3 eight[8];
        box.CalcCorners(eight);
        corners.insert(corners.end(), eight, eight + 8);
    }
}

void HalvexIndexedMeshDefinition::ComputeOrientedBox() {
    std::vector<Kiv::Vector3> corners;
    AddBoxCorners(chunks_, corners);
    orientedBox_.Fit(corners);  // no vertex: the zero box
}

size_t HalvexIndexedMeshDefinition::GetSize() const {
    size_t size = 252 + 52 * attachments_.size() + 300 * influences_.size();
    for (const auto& c : chunks_)
        if (c)
            size +=
                size_t{c->GetVertexCount()} * c->GetVertexSize() + 2 * size_t{c->GetIndexCount()};
    return size;
}
