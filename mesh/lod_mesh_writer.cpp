// Writing a LOD mesh definition as a "LODM" file (the layout is in lod_mesh_definition.h). Every
// size field is marked before what it covers is written and filled afterwards.
#include <algorithm>
#include <cstring>
#include <functional>

#include "mesh/lod_mesh_definition.h"
#include "mesh/mesh_passes.h"
#include "platform/kiv/base/file.h"

namespace {

using Kiv::MeshFileSupport;
using Kiv::MeshOutput;

// Written as a chunk's material index when the chunk has no material, its material is not in the
// table, or the chunk's index runs past the record's material list.
constexpr uint32_t kNoMaterial = 0xFFFFFFFF;
// Appended to the written name of each attachment whose name is also in cullAttachments_.
constexpr std::string_view kCullSuffix = ":Cull";

// Writes the id, reserves the size slot, then the version, so the version sits after the slot. The
// returned mark must later be passed to WriteSizeAtMark once the chunk's body is written, or the
// slot is never filled.
size_t BeginChunk(MeshOutput& out, const char* id, uint32_t version) {
    out.WriteId(id);
    size_t mark = MeshFileSupport::MarkSizePos(out);
    out.WriteU32(version);
    return mark;
}

void WriteVector(MeshOutput& out, const Kiv::Vector3& v) {
    out.WriteF32(v.x);
    out.WriteF32(v.y);
    out.WriteF32(v.z);
}

// Copies exactly 36 bytes straight from the matrix's storage, in memory order.
void WriteMatrix(MeshOutput& out, const Kiv::Matrix3& m) {
    out.Write(m.m.data(), 36);
}

// One record of a bone table or a bone tree.
void WriteBoneRecord(MeshOutput& out, std::string_view name, std::string_view parent,
                     const Kiv::Vector3& position, const Kiv::Matrix3& orientation) {
    MeshFileSupport::WritePaddedString(out, name);
    MeshFileSupport::WritePaddedString(out, parent);
    WriteVector(out, position);
    WriteMatrix(out, orientation);
}

// Nearly all of a file's bytes are its geometry and its bone weights: what they take, and a
// little more for the rest, so that the image is made once and never grows by copying itself.
size_t BulkBytes(const std::vector<LodRecord>& records, const std::vector<LodBone>& bones) {
    // The 64 KiB are headroom for everything not counted below: INFO, materials, bone records,
    // attachments and the chunk headers.
    size_t bytes = 64 * 1024;
    for (const LodRecord& record : records)
        for (const auto& c : record.chunks) {
            // Each chunk adds 128 bytes for its headers, its padded vertex type, and then as
            // WriteGeometry writes them: 20 bytes per vertex, 2 per index, 12 per face normal and
            // 12 per neighbour record. For example, 1000 vertices, 3000 indices, 1000 faces and no
            // neighbours add 38128 bytes plus the padded string.
            bytes += 128 + MeshFileSupport::PaddedSize(c->GetHint().vertexType.view().size()) +
                     size_t{c->GetVertexCount()} * 20 + size_t{c->GetIndexCount()} * 2 +
                     size_t{c->GetFaceCount()} * 12 + size_t{c->GetNumFaceNeighbors()} * 12;
        }
    for (const LodBone& bone : bones)
        for (const LodWeightTable& level : bone.levels) {
            // These 4 bytes are the group count of one level, and 8 bytes are the chunk and weight
            // count of each group, matching what WriteMesh writes in LODB.
            bytes += 4;
            for (const LodWeightGroup& g : level)
                bytes += 8 + g.weights.size() * sizeof(LodBoneWeight);
        }
    return bytes;
}

}  // namespace

// The whole image is built in memory first, so a failure in Write leaves the file untouched. A
// failed save is reported as RES_FILE_OPEN_ERROR.
uint32_t HalvexIndexedMeshLODDefinition::WriteFile(Kiv::File& file) {
    MeshOutput out;
    // Any nonzero result from Write is an error code and is passed on unchanged.
    if (uint32_t r = Write(out)) return r;
    return out.SaveTo(file) ? kMeshOk : RES_FILE_OPEN_ERROR;
}

uint32_t HalvexIndexedMeshLODDefinition::Write(MeshOutput& out) {
    // This returns before anything is written, so out is left as it was.
    if (records_.empty()) return RES_UNKNOWN;
    // Tell() is added so the reserve still covers everything when out already holds bytes.
    out.Reserve(out.Tell() + BulkBytes(records_, bones_));
    out.WriteId("JIRF");
    // This outer size is filled only at the very end and covers the LODM id and every chunk after
    // it.
    size_t size = MeshFileSupport::MarkSizePos(out);
    out.WriteId("LODM");
    WriteInfo(out);

    // The material table: every distinct material in order of first use.
    std::vector<std::shared_ptr<Kiv::Material>> table;
    // Materials are matched by pointer identity, not by their contents, and null entries are
    // skipped. Each find is linear, so the cost grows with the square of the number of distinct
    // materials.
    for (const LodRecord& record : records_)
        for (const auto& m : record.materials)
            if (m && std::find(table.begin(), table.end(), m) == table.end()) table.push_back(m);
    size_t matt = BeginChunk(out, "MATT", 100);
    out.WriteU32(static_cast<uint32_t>(table.size()));
    for (const auto& m : table)
        WriteMaterial(out, *m);
    MeshFileSupport::WriteSizeAtMark(out, matt);
    // The table is kept on the object as well; WriteMesh below is given it as a parameter instead.
    materialTable_ = table;

    // A bone table takes precedence over the skeleton. When there are no bones_ and no skeleton_,
    // no bone chunk is written at all.
    if (!bones_.empty())
        WriteBones(out);
    else if (skeleton_)
        WriteBoneTree(out);
    if (!attachments_.empty()) WriteAttachments(out);
    // m indexes records_, and it is also the level index into each bone's levels and into
    // distances_.
    for (uint32_t m = 0; m < records_.size(); ++m)
        WriteMesh(out, m, table);
    MeshFileSupport::WriteSizeAtMark(out, size);
    return kMeshOk;
}

void HalvexIndexedMeshLODDefinition::WriteInfo(MeshOutput& out) const {
    size_t mark = BeginChunk(out, "INFO", 100);
    WriteVector(out, position_);
    // The quaternion is written in x, y, z, w order.
    out.WriteF32(orientation_.x);
    out.WriteF32(orientation_.y);
    out.WriteF32(orientation_.z);
    out.WriteF32(orientation_.w);
    // This count equals the number of MESH chunks that Write emits.
    out.WriteU32(static_cast<uint32_t>(records_.size()));
    out.WriteU32(calcPoint_);
    out.WriteF32(offset_);
    out.WriteF32(multiplier_);
    out.WriteF32(animationCutOff_);
    out.WriteF32(renderCutOff_);
    out.WriteF32(attachmentCutOff_);
    out.WriteU32(static_cast<uint32_t>(namedMeshes_.size()));
    for (const LodNamedMesh& n : namedMeshes_) {
        out.WriteU32(n.mesh);
        MeshFileSupport::WritePaddedString(out, n.name.view());
        out.WriteU8(n.animated ? 1 : 0);
    }
    MeshFileSupport::WriteSizeAtMark(out, mark);
}

void HalvexIndexedMeshLODDefinition::WriteMaterial(MeshOutput& out,
                                                   const Kiv::Material& material) const {
    const Kiv::MaterialDescription& d = material.GetDescription();
    size_t mark = BeginChunk(out, "MATL", 103);
    MeshFileSupport::WritePaddedString(out, d.typeName.view());
    out.WriteU32(static_cast<uint32_t>(d.properties.size()));
    for (const auto& [key, value] : d.properties) {
        MeshFileSupport::WritePaddedString(out, key);
        MeshFileSupport::WritePaddedString(out, value);
    }
    out.WriteU32(d.flag ? 1 : 0);
    out.WriteF32(d.value);
    // The reader halves the fourth colour: it is written doubled so that a file read and
    // written again is the same file.
    const Kiv::DisplayMaterial& dm = material.GetDisplayMaterial();
    // The four colours are written as 4×3 floats. A fourth-colour component of 0.25 is written as
    // 0.5 and read back as 0.25.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k)
            out.WriteF32(c == 3 ? dm.colors[c][k] * 2 : dm.colors[c][k]);
    out.WriteF32(dm.power);
    out.WriteU32(static_cast<uint32_t>(d.textures.size()));
    for (const Kiv::TextureRequest& t : d.textures) {
        out.WriteU32(t.slot);
        MeshFileSupport::WritePaddedString(out, t.name.view());
        out.WriteF32(t.value);
    }
    MeshFileSupport::WriteSizeAtMark(out, mark);
}

void HalvexIndexedMeshLODDefinition::WriteBones(MeshOutput& out) const {
    size_t mark = BeginChunk(out, "BONT", 100);
    out.WriteU32(static_cast<uint32_t>(bones_.size()));
    for (const LodBone& b : bones_)
        WriteBoneRecord(out, b.name, b.parentName, b.position, b.orientation);
    MeshFileSupport::WriteSizeAtMark(out, mark);
}

void HalvexIndexedMeshLODDefinition::WriteBoneTree(MeshOutput& out) const {
    size_t mark = BeginChunk(out, "RBOT", 100);
    if (!treeNodes_.empty()) {
        // The tree as its file gave it, matrices as they were.
        out.WriteU32(static_cast<uint32_t>(treeNodes_.size()));
        for (const LodTreeNode& n : treeNodes_)
            WriteBoneRecord(out, n.name, n.parentName, n.position, n.orientation);
        MeshFileSupport::WriteSizeAtMark(out, mark);
        return;
    }
    // Bones reached through bones, depth first from the root; the count is of what is written.
    size_t countAt = out.Tell();
    out.WriteU32(0);
    uint32_t count = 0;
    // A std::function is used so the lambda can call itself.
    std::function<void(const Kiv::Particle&, std::string_view)> write =
        [&](const Kiv::Particle& p, std::string_view parent) {
            // Returning here also skips every descendant of a non-bone particle, including any
            // bones beneath it.
            if (!p.IsBone()) return;
            ++count;
            WriteBoneRecord(out, p.GetName().view(), parent, p.GetPosition(),
                            p.GetRotation().ToMatrix());
            for (const auto& child : p.GetChildren())
                write(*child, p.GetName().view());
        };
    // The root is written with an empty parent name.
    write(*skeleton_, "");
    out.WriteU32At(countAt, count);
    MeshFileSupport::WriteSizeAtMark(out, mark);
}

void HalvexIndexedMeshLODDefinition::WriteAttachments(MeshOutput& out) const {
    size_t mark = BeginChunk(out, "ATCH", 100);
    out.WriteU32(static_cast<uint32_t>(attachments_.size()));
    for (const MeshAttachmentPoint& a : attachments_) {
        // The name is copied so that appending the suffix leaves the attachment's own name
        // unchanged.
        std::string name = a.name.str();
        if (std::find(cullAttachments_.begin(), cullAttachments_.end(), a.name) !=
            cullAttachments_.end())
            name += kCullSuffix;
        MeshFileSupport::WritePaddedString(out, name);
        // Attachments write the matrix before the position, the reverse of the order in bone
        // records.
        WriteMatrix(out, a.orientation);
        WriteVector(out, a.position);
    }
    MeshFileSupport::WriteSizeAtMark(out, mark);
}

void HalvexIndexedMeshLODDefinition::WriteMesh(
    MeshOutput& out, uint32_t m, const std::vector<std::shared_ptr<Kiv::Material>>& table) const {
    const LodRecord& record = records_[m];
    // The two counts, from the bone weights of this mesh: the most weights naming one vertex of
    // one chunk, and the most bones (groups) naming one chunk.
    uint32_t perVertex = 0, perChunk = 0;
    {
        // Each chunk's hit list is sized to its vertex count only when a group first names that
        // chunk.
        std::vector<std::vector<uint32_t>> vertexHits(record.chunks.size());
        std::vector<uint32_t> chunkHits(record.chunks.size(), 0);
        for (const LodBone& bone : bones_) {
            // A bone with fewer levels than this mesh's index contributes nothing to either count.
            if (m >= bone.levels.size()) continue;
            for (const LodWeightGroup& g : bone.levels[m]) {
                if (g.chunk >= record.chunks.size()) continue;
                // For example, if bones A and B each have a group for chunk 0, chunkHits[0]
                // reaches 2 and so does perChunk.
                perChunk = std::max(perChunk, ++chunkHits[g.chunk]);
                auto& hits = vertexHits[g.chunk];
                hits.resize(record.chunks[g.chunk]->GetVertexCount(), 0);
                for (const LodBoneWeight& w : g.weights)
                    if (w.vertex < hits.size()) perVertex = std::max(perVertex, ++hits[w.vertex]);
            }
        }
    }
    size_t mark = BeginChunk(out, "MESH", 100);
    out.WriteU32(static_cast<uint32_t>(record.chunks.size()));
    out.WriteU32(perVertex);
    out.WriteU32(perChunk);
    // A mesh with no distance entry gets -1.
    out.WriteF32(m < distances_.size() ? distances_[m] : -1.0f);
    if (!bones_.empty()) {
        size_t lodb = BeginChunk(out, "LODB", 100);
        for (const LodBone& bone : bones_) {
            // Bones without a level for this mesh write a count of 0 from this empty table, so
            // LODB always holds one entry per bone, in bones_ order. Groups with out-of-range
            // chunks, which were skipped above, are still written here.
            static const LodWeightTable kNone;
            const LodWeightTable& t = m < bone.levels.size() ? bone.levels[m] : kNone;
            out.WriteU32(static_cast<uint32_t>(t.size()));
            for (const LodWeightGroup& g : t) {
                out.WriteU32(g.chunk);
                out.WriteU32(static_cast<uint32_t>(g.weights.size()));
                // The weights are written raw, as the in-memory bytes of LodBoneWeight.
                out.Write(g.weights.data(), g.weights.size() * sizeof(LodBoneWeight));
            }
        }
        MeshFileSupport::WriteSizeAtMark(out, lodb);
    }
    for (uint32_t k = 0; k < record.chunks.size(); ++k) {
        const Kiv::GeometryChunk& chunk = *record.chunks[k];
        const auto& material = k < record.materials.size() ? record.materials[k] : nullptr;
        auto at = std::find(table.begin(), table.end(), material);
        size_t lchk = BeginChunk(out, "LCHK", 100);
        out.WriteU32(k);
        // The material's position in the table is written as a zero-based index.
        out.WriteU32(material && at != table.end() ? static_cast<uint32_t>(at - table.begin())
                                                   : kNoMaterial);
        WriteGeometry(out, chunk);
        // An NINF chunk appears only when the chunk has neighbour records, and it sits inside its
        // LCHK.
        if (chunk.GetNumFaceNeighbors() > 0) {
            size_t ninf = BeginChunk(out, "NINF", 100);
            out.Write(chunk.GetFaceNeighborArray(), size_t{chunk.GetNumFaceNeighbors()} * 12);
            MeshFileSupport::WriteSizeAtMark(out, ninf);
        }
        MeshFileSupport::WriteSizeAtMark(out, lchk);
    }
    MeshFileSupport::WriteSizeAtMark(out, mark);
}

void HalvexIndexedMeshLODDefinition::WriteGeometry(MeshOutput& out,
                                                   const Kiv::GeometryChunk& c) const {
    const Kiv::StandardChunkHint& hint = c.GetHint();
    size_t mark = BeginChunk(out, "GEOM", 201);
    // The software-skinning bit is the engine's own mark on a chunk it made, not the file's:
    // kept, it would force software skinning on every later reader of the file.
    out.WriteU32(c.GetFlags() & ~Kiv::GeometryChunk::kFlagSoftwareSkinning);
    // A zero word is written here in every case.
    out.WriteU32(0);
    out.WriteF32(hint.headerValue);
    uint32_t vertices = c.GetVertexCount();
    out.WriteU32(vertices);
    out.WriteU32(c.GetFourthCount());
    out.WriteU32(c.GetIndexCount());
    out.WriteU32(c.GetFaceCount());
    out.WriteU32(hint.weightsPerVertex);
    MeshFileSupport::WritePaddedString(out, hint.vertexType.view());
    // Version 201 carries one texture set: 20 bytes a vertex.
    const uint8_t* pos = c.GetItem(Kiv::kItemPositions);
    const uint8_t* uv = c.GetItem(Kiv::kItemTexCoord0);
    // When a position or texture item is missing, the bytes for it stay zero.
    uint8_t* block = out.Extend(size_t{vertices} * 20);  // zero-filled
    if (pos && uv) {
        // When both items exist, the whole block is filled by one joined pass instead of the
        // per-vertex loop.
        meshpasses::JoinVertexRecords(pos, uv, vertices, block);
    } else {
        for (uint32_t v = 0; v < vertices; ++v, block += 20) {
            if (pos) std::memcpy(block, pos + size_t{v} * 12, 12);
            if (uv) std::memcpy(block + 12, uv + size_t{v} * 8, 8);
        }
    }
    // A chunk without an index array still gets its full index area, filled with zeros, so later
    // offsets match the counts written above.
    if (const uint16_t* idx = c.GetIndexArray())
        out.Write(idx, size_t{c.GetIndexCount()} * 2);
    else
        out.Extend(size_t{c.GetIndexCount()} * 2);  // zeros
    // Face normals are written raw, 12 bytes per face.
    out.Write(c.GetFaceNormalArray(), size_t{c.GetFaceCount()} * 12);
    MeshFileSupport::WriteSizeAtMark(out, mark);
}
