// An indexed mesh built from a geometry configuration (".imtxt", platform/kiv/geom/
// geometry_config.h) instead of a file, and the material configuration read for a mesh.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "mesh/indexed_mesh_definition.h"
#include "mesh/skin_placement.h"
#include "platform/kiv/base/path.h"
#include "platform/kiv/base/rand.h"

namespace {

// Lower-cases only ASCII A to Z, byte by byte and whatever the locale; all other bytes pass
// through unchanged.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

uint32_t HalvexIndexedMeshDefinition::LoadConfigFile(std::string_view path, Kiv::Display* display,
                                                     Kiv::MaterialManager* materials,
                                                     const MeshLoadArgs& args) {
    // The name is set before parsing, so a file that fails to parse still leaves the definition
    // named after its normalised path.
    name_ = Kiv::PString(Kiv::File::Path(path).Normalize().view());
    Kiv::ConfigParser parser;
    switch (parser.Parse(path)) {
        case Kiv::ConfigParser::kOk:
            break;
        case Kiv::ConfigParser::kOpenError:
            return RES_FILE_OPEN_ERROR;
        case Kiv::ConfigParser::kFormatError:
            return RES_FILE_FORMAT_ERROR;
        case Kiv::ConfigParser::kVersionError:
            return RES_FILE_VERSION_ERROR;
        // Any parser result other than the three known failures ends in RES_UNKNOWN.
        default:
            return RES_UNKNOWN;
    }
    return LoadFromConfig(parser.GetData(), display, materials, args);
}

uint32_t HalvexIndexedMeshDefinition::LoadFromConfig(const Kiv::ConfigData& tree,
                                                     Kiv::Display* display,
                                                     Kiv::MaterialManager* materials,
                                                     const MeshLoadArgs& args) {
    // TakeOwner comes first: it rejects a null material manager and decides display skinning,
    // which the chunk hints below depend on.
    if (uint32_t r = TakeOwner(display, materials, args)) return r;
    Kiv::GeometryConfigData config;
    // A configuration with no vertices at all is treated like one that fails to load.
    if (!config.LoadConfigData(tree, true, true, true, name_.view()) ||
        config.GetMaxVertices() == 0)
        return RES_FILE_FORMAT_ERROR;
    // The skin counts must be set before any geometry is made, because MakeChunkHint reads
    // skinWeights_ and skinBones_ to decide hardware animation for every chunk.
    position_ = config.GetPosition();
    orientation_ = config.GetOrientation();
    skinWeights_ = config.GetSkinWeights();
    skinBones_ = config.GetSkinBones();
    ClearSubMeshes();
    // The three per-chunk vectors are kept at the same length and indexed by chunk.
    chunks_.resize(config.GetNumChunks());
    materials_.resize(config.GetNumChunks());
    vertexTypes_.resize(config.GetNumChunks());
    for (uint32_t i = 0; i < config.GetNumChunks(); ++i) {
        // A chunk's material is made first because its geometry is created by that material; the
        // first failing chunk stops the load with its code.
        if (uint32_t r = CreateMaterial(config, i)) return r;
        if (uint32_t r = CreateGeometryFromConfig(config, i)) return r;
    }
    // Influences and attachments replace any earlier ones; then totals, the skeleton built from
    // the influences, the skin palette, the bounds and the texel scale are derived from what was
    // just loaded.
    CreateInfluencesFromConfig(config);
    CreateAttachmentsFromConfig(config);
    TotalCounts();
    BuildSkeletonFromInfluences();
    PrepareSkinPalette();
    ComputeBounds();
    ComputeTexelScale();
    return kMeshOk;
}

uint32_t HalvexIndexedMeshDefinition::CreateMaterial(const Kiv::GeometryConfigData& config,
                                                     uint32_t i) {
    const Kiv::MaterialConfigEntry& m = config.GetChunk(i).material;
    Kiv::MaterialDescription d;
    d.typeName = Kiv::PString(m.type);
    d.folder = Kiv::PString(Kiv::File::Path(args_.ownerName).GetFolder());
    d.properties = m.properties;
    d.flag = m.flag;
    d.value = m.value;
    d.display.colors = m.colors;
    // The configured power is scaled by 128; the test expects a power of 10 to come out as 1280.
    d.display.power = m.power * 128;
    for (const auto& t : m.textures)
        d.textures.push_back({t.slot, Kiv::PString(LowerAscii(t.name)), t.value});
    std::string request = m.name;
    // A usable name is one that is neither empty nor contains '*'.
    if (request.empty() || request.find('*') != std::string::npos) {
        // A material of no usable name of its own gets one no other mesh's material has.
        static Kiv::Rand rand;
        // The generator and its lock are shared by every mesh and thread, so Next is called only
        // while the lock is held.
        static std::mutex lock;
        uint32_t unique;
        {
            std::lock_guard hold(lock);
            unique = rand.Next();
        }
        Kiv::File::Path file(name_.view());
        std::string base(file.GetFileName());
        // base is the mesh file's name up to its first dot.
        base = base.substr(0, base.find('.'));
        char decorated[512];
        // Example: mesh "/x/quad.imtxt", random value 0x1a2f, an empty name and type "m.onetex"
        // give "*quad*1a2f*m.onetex*"; a name containing '*' ends in "*unnamed*" instead. snprintf
        // cuts the result to fit the 512-byte buffer.
        std::snprintf(decorated, sizeof decorated, "*%s*%x*%s*", base.c_str(), unique,
                      m.name.empty() ? m.type.c_str() : "unnamed");
        request = decorated;
    }
    // A request name that the manager's check refuses ends the load with RES_UNKNOWN_MATERIAL
    // before any lookup.
    if (!Kiv::MaterialManager::VerifyDecoratedName(request)) return RES_UNKNOWN_MATERIAL;
    d.requestName = Kiv::PString(request);
    return CreateMaterialFromDescription(d, &materials_[i]);
}

uint32_t HalvexIndexedMeshDefinition::CreateGeometryFromConfig(
    const Kiv::GeometryConfigData& config, uint32_t i) {
    const Kiv::GeometryConfigChunk& g = config.GetChunk(i);
    uint32_t primitive = 0;
    // A chunk needs primitive bits that map to a code, and the material that CreateMaterial made
    // for it.
    if (!Kiv::PrimitiveCodeOfBits(g.primitiveBits, &primitive) || !materials_[i])
        return RES_FILE_FORMAT_ERROR;
    uint32_t sets = static_cast<uint32_t>(g.texCoords.size());
    // MakeChunkHint also sets hardwareAnimation_, which the weight block below reads.
    Kiv::StandardChunkHint hint = MakeChunkHint(g.weightsPerVertex, sets, 0, Kiv::PString());
    uint32_t indexCount = static_cast<uint32_t>(g.indices.size());
    auto chunk = materials_[i]->CreateGeometryChunk(g.vertexCount, g.fourth, indexCount,
                                                    g.faceCount, primitive, hint);
    if (!chunk) return RES_FILE_FORMAT_ERROR;
    chunk->SetFlags(chunk->GetFlags() | g.primitiveBits);
    chunks_[i] = chunk;
    size_t v = g.vertexCount;

    // Copies raw bytes only when the chunk has the item, the source exists and there is something
    // to copy. Sizes are per vertex: 12 bytes for three floats, 4 for a colour word, 8 for a
    // texture-coordinate pair.
    auto fill = [&](int item, const void* src, size_t bytes) {
        if (uint8_t* dst = chunk->GetItem(item); dst && src && bytes) std::memcpy(dst, src, bytes);
    };
    fill(Kiv::kItemPositions, g.positions.data(), v * 12);
    if (!g.normals.empty()) fill(Kiv::kItemNormals, g.normals.data(), v * 12);
    // Every vertex starts with the owner's colour; configured colours replace it after conversion
    // to the display's colour format.
    std::vector<uint32_t> colour(v, args_.vertexColour);
    if (!g.color1.empty()) {
        colour = g.color1;
        Kiv::Display::ConvertColorArray(colour.data(), g.vertexCount);
    }
    fill(Kiv::kItemColor1, colour.data(), v * 4);
    if (!g.color2.empty()) {
        std::vector<uint32_t> second = g.color2;
        Kiv::Display::ConvertColorArray(second.data(), g.vertexCount);
        fill(Kiv::kItemColor2, second.data(), v * 4);
    }
    for (uint32_t k = 0; k < sets; ++k)
        fill(Kiv::kItemTexCoord0 + static_cast<int>(k), g.texCoords[k].data(), v * 8);

    // Only under hardware animation: bone indices take one 32-bit word per vertex, and a vertex
    // with no given indices gets 0.
    if (hardwareAnimation_ && g.weightsPerVertex >= 1) {
        bool floatWeights = config_.hardwareAnimationFloatPrecision.IsSet();
        uint32_t n = hint.maxWeights;
        // Float weights go to the item sized for maxWeights weights, n floats per vertex;
        // otherwise they go to the packed item, one byte each in a 4-byte word.
        int weightItem =
            floatWeights ? Kiv::kItemWeights1 + static_cast<int>(n) - 1 : Kiv::kItemPackedWeights;
        uint8_t* w = chunk->GetItem(weightItem);
        uint8_t* b = chunk->GetItem(Kiv::kItemBoneIndices);
        if (w == nullptr || b == nullptr) return RES_FAIL_CHUNK_CREATE;
        for (size_t k = 0; k < v; ++k) {
            uint32_t indices = k < g.blendIndices.size() ? g.blendIndices[k] : 0;
            std::memcpy(b + 4 * k, &indices, 4);
            for (uint32_t j = 0; j < n && j < 4; ++j) {
                size_t at = k * g.weightsPerVertex + j;
                // A missing weight is 1 when each vertex has one weight, so the vertex belongs
                // wholly to its bone; otherwise it is 0.
                float weight = at < g.blendWeights.size() ? g.blendWeights[at]
                               : g.weightsPerVertex == 1  ? 1.0f
                                                          : 0.0f;
                // Packed weight j goes in byte 3 - j, so the first weight is the word's highest
                // byte. Example: 0.5 packs as 0.5 * 255 + 0.5 = 128. The test shows nan and -0.5
                // packing as 0, and inf as 255.
                if (floatWeights)
                    std::memcpy(w + (k * n + j) * 4, &weight, 4);
                else
                    w[k * 4 + (3 - j)] = static_cast<uint8_t>(UnitWeight(weight) * 255.0f + 0.5f);
            }
        }
    }

    // Indices are narrowed to 16 bits for the chunk's index array.
    uint16_t* indices = chunk->GetIndexArray();
    if (indices == nullptr) return RES_FAIL_CHUNK_CREATE;
    for (uint32_t k = 0; k < indexCount; ++k)
        indices[k] = static_cast<uint16_t>(g.indices[k]);  // each checked below 65536
    // Face normals are copied as they are, straight into the chunk's array.
    std::copy(g.faceNormals.begin(), g.faceNormals.end(), chunk->GetFaceNormalArray());
    return kMeshOk;
}

uint32_t HalvexIndexedMeshDefinition::CreateInfluencesFromConfig(
    const Kiv::GeometryConfigData& config) {
    influences_.clear();
    for (const Kiv::InfluenceDefinition& d : config.GetInfluences()) {
        MeshInfluence inf;
        inf.name = d.name;
        inf.parentName = d.parent;
        inf.position = d.position;
        inf.orientation = d.orientation;
        for (const auto& g : d.groups) {
            // Each group keeps its sub-mesh and, for every entry, its vertex, its weight and its
            // three extra values.
            InfluenceGroup group{g.subMesh, {}};
            for (const auto& e : g.entries)
                group.entries.push_back({e.vertex, e.weight, {e.extra[0], e.extra[1], e.extra[2]}});
            inf.groups.push_back(std::move(group));
        }
        influences_.push_back(std::move(inf));
    }
    return kMeshOk;
}

uint32_t HalvexIndexedMeshDefinition::CreateAttachmentsFromConfig(
    const Kiv::GeometryConfigData& config) {
    attachments_.clear();
    for (const Kiv::AttachmentConfig& a : config.GetAttachments())
        attachments_.push_back({a.orientation.ToMatrix(), a.position, Kiv::PString(a.name)});
    return kMeshOk;
}

bool ReadMaterialConfig(const Kiv::ConfigData& tree, const Kiv::Display& display,
                        MeshMaterialConfig* config, MaterialSpec* spec) {
    // Only a Mesh group is read; a plain value named Mesh is ignored.
    if (const Kiv::ConfigData* mesh = tree.Find("Mesh"); mesh && mesh->IsGroup()) {
        struct Key {
            const char* name;
            MeshMaterialConfig::Setting* setting;
        } keys[] = {{"SoftwareLighting", &config->softwareLighting},
                    {"SoftwareAnimation", &config->softwareAnimation},
                    {"DynamicVertex", &config->dynamicVertex},
                    {"DynamicIndex", &config->dynamicIndex},
                    {"HardwareAnimationFloatPrecision", &config->hardwareAnimationFloatPrecision}};
        for (const Key& k : keys) {
            const Kiv::ConfigData* entry = mesh->Find(k.name);
            // Missing keys and keys given as groups leave their setting untouched, so present
            // stays 0 unless the key is a plain value.
            if (entry == nullptr || entry->IsGroup()) continue;
            // The value is read as an integer, with 0 as the default, and cut to 8 bits.
            k.setting->value = static_cast<uint8_t>(mesh->GetInt(k.name, 0));
            k.setting->present = 1;
        }
    }
    for (const Kiv::ConfigData* m : tree.FindAll("Material")) {
        if (!m->IsGroup()) continue;
        bool usable = true;
        // A material is usable only when every Extension entry is a plain value the display
        // supports; a material with no Extension entry is always usable.
        for (const Kiv::ConfigData* e : m->FindAll("Extension"))
            usable = usable && !e->IsGroup() && display.CheckExtensionString(e->GetValue());
        if (!usable) continue;
        Kiv::MaterialConfigEntry entry;
        // The type is m.any unless the entry names one.
        entry.type = "m.any";
        Kiv::ReadMaterialConfigEntry(*m, &entry);
        // Only the name, the colours and the power reach the spec, and they come from the first
        // usable material in file order.
        spec->requestName = Kiv::PString(m->GetString("Name"));
        spec->display.colors = entry.colors;
        spec->display.power = entry.power;
        spec->found = true;
        return true;
    }
    // With no usable material the spec is left as it was, though the Mesh settings may already
    // have changed.
    return false;
}
