// The steps that finish a loaded indexed mesh: totals, the skeleton from the influences, the
// skin palette, the bounds, the texel scale and the oriented box.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "mesh/indexed_mesh_definition.h"
#include "mesh/mesh_passes.h"
#include "mesh/skin_placement.h"

// Both totals are reset first, so a second call after the chunks change recounts instead of adding
// to the old totals. Null chunk slots count nothing.
void HalvexIndexedMeshDefinition::TotalCounts() {
    totalVertices_ = totalFaces_ = 0;
    for (const auto& c : chunks_) {
        if (!c) continue;
        totalVertices_ += c->GetVertexCount();
        totalFaces_ += c->GetFaceCount();
    }
}

// Index n in parents means "no parent". On success the root keeps n, and every other entry holds
// the index of the bone it was hung under. Each bone is owned in owned[] until it is moved into
// its parent, so on a nullptr return every bone is destroyed.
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
    // The root is the first spec with an empty parent name. Any later parentless spec is hung
    // under it like an orphan.
    size_t root = n;
    for (size_t k = 0; k < n && root == n; ++k)
        if (specs[k].parent.empty()) root = k;
    if (root == n) return nullptr;  // every one names a parent: no tree

    for (size_t k = 0; k < n; ++k) {
        if (k == root) continue;
        size_t parent = n;
        // A parent name matches the first spec that carries it, so with duplicate names every
        // child goes under the earliest one.
        if (!specs[k].parent.empty())
            for (size_t j = 0; j < n; ++j)
                if (specs[j].name == specs[k].parent) {
                    parent = j;
                    break;
                }
        // A parent that is the bone itself or lies under it would close a loop: such a bone,
        // like one whose parent is named nowhere (or that names none), goes under the root.
        if (parent != n) {
            // The walk relies on AddChild having set the parent that GetParent reports. Example: A
            // has no parent, B names C, and C names B. At B, walking up from C (not attached yet)
            // never meets B, so B goes under C. At C, walking up from B reaches C, so C goes under
            // the root, giving the chain A, C, B.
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
    // The specs keep influence order, so entry k of parents belongs to influence k.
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

// With boneNames_ empty, palette slot k is influence k. Otherwise slot k uses the first influence
// named boneNames_[k], the loop ends once k runs past the name list, and a name that matches no
// influence leaves that slot unplaced.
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
            // A group is skipped in four cases: its sub-mesh index is out of range or the slot is
            // empty, the chunk is flagged for software skinning, the group lists more entries than
            // the chunk has vertices, or the chunk lacks skin items.
            if (group.subMesh >= chunks_.size() || !chunks_[group.subMesh]) continue;
            Kiv::GeometryChunk& chunk = *chunks_[group.subMesh];
            if (chunk.GetFlags() & Kiv::GeometryChunk::kFlagSoftwareSkinning) continue;
            if (chunk.GetVertexCount() < group.entries.size()) continue;
            if (!ChunkHasSkinItems(chunk)) continue;
            // Palette index k is registered with the chunk, and every vertex of the group records
            // the returned slot p, with its weight rounded to nearest.
            uint32_t p = chunk.AddInfluenceMatrix(static_cast<uint32_t>(k));
            for (const InfluenceEntry& e : group.entries)
                PlaceInfluence(chunk, e.vertex, p, e.weight, PackedWeightRounding::kNearest);
        }
    }
}

void HalvexIndexedMeshDefinition::BoundsOf(
    const std::vector<std::shared_ptr<Kiv::GeometryChunk>>& chunks, Kiv::Vector3* min,
    Kiv::Vector3* max) {
    // Positions are gathered into two running accumulators that are merged before reading. A
    // merged low x still at FLT_MAX is taken to mean no position was seen, and both corners then
    // become zero.
    Kiv::RunningBounds even, odd;
    for (const auto& c : chunks) {
        if (!c) continue;
        const float* p = reinterpret_cast<const float*>(c->GetItem(Kiv::kItemPositions));
        if (p != nullptr) meshpasses::TakeBounds(p, c->GetVertexCount(), even, odd);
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

void HalvexIndexedMeshDefinition::ComputeTexelScale() {
    meshpasses::TexelSums sums;
    for (const auto& c : chunks_) {
        if (!c) continue;
        const float* pos = reinterpret_cast<const float*>(c->GetItem(Kiv::kItemPositions));
        const float* uv = reinterpret_cast<const float*>(c->GetItem(Kiv::kItemTexCoord0));
        const uint16_t* idx = c->GetIndexArray();
        // A chunk missing positions, first texture coordinates or its 16-bit index array adds
        // nothing to the sums.
        if (!pos || !uv || !idx) continue;
        meshpasses::AddTexelSums(pos, uv, idx, c->GetIndexCount(), c->GetVertexCount(), sums);
    }
    texelScale_ = meshpasses::TexelScaleOf(sums);
}

void HalvexIndexedMeshDefinition::AddBoxCorners(
    const std::vector<std::shared_ptr<Kiv::GeometryChunk>>& chunks,
    std::vector<Kiv::Vector3>& corners) {
    // Each chunk with vertices and positions contributes the eight corners of a box fitted to its
    // own vertices. Other chunks add no corners.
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
    // The final box is fitted around the per-chunk corners, not the vertices, so it encloses every
    // chunk's box.
    orientedBox_.Fit(corners);  // no vertex: the zero box
}

size_t HalvexIndexedMeshDefinition::GetSize() const {
    // The estimate is a fixed base, plus a constant per attachment and per influence, plus each
    // chunk's vertex bytes and two bytes per index. For example, a chunk of 4 vertices of 32 bytes
    // with 6 indices adds 128 + 12 = 140.
    size_t size = 252 + 52 * attachments_.size() + 300 * influences_.size();
    for (const auto& c : chunks_)
        if (c)
            size +=
                size_t{c->GetVertexCount()} * c->GetVertexSize() + 2 * size_t{c->GetIndexCount()};
    return size;
}
