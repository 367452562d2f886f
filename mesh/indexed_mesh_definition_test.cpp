/*
 * Checks that HalvexIndexedMeshDefinition reads the indexed mesh binary format, refuses bad input
 * with the expected result code, and answers its accessors correctly. Each case describes a file
 * as an IdxmFile, turns it into bytes with WriteIdxm, and loads those bytes through a fresh
 * MeshTestEnv and definition. Error cases instead patch a known-good byte vector, at offsets found
 * with FindId, using PutU32. Round-trip cases turn the loaded definition back into bytes with
 * IdxmFromDefinition and demand an exact match. Cases that switch on a Set-style ...ForTesting
 * hook switch it back off after the load, so later loads behave normally.
 */
#include "mesh/indexed_mesh_definition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "mesh/mesh_test_support.h"

namespace {

using meshtesting::IdxmBone;
using meshtesting::IdxmFile;
using meshtesting::IdxmFromDefinition;
using meshtesting::QuadSubMesh;
using meshtesting::WriteIdxm;

// Builds an influence with its position fixed at {1, 2, 3}. With the default empty group list it
// carries no weights at all, which lets the skeleton cases test parent links alone.
MeshInfluence Influence(std::string name, std::string parent,
                        std::vector<InfluenceGroup> groups = {}) {
    MeshInfluence inf;
    inf.name = std::move(name);
    inf.parentName = std::move(parent);
    inf.position = {1, 2, 3};
    inf.groups = std::move(groups);
    return inf;
}

// Builds a file holding one quad sub-mesh, with the INFO and GEOM versions chosen by the caller.
// The defaults 102 and 201 are versions the loader accepts, and most cases below start from this
// file and change one thing.
IdxmFile Quad(uint32_t infoVersion = 102, uint32_t geomVersion = 201) {
    IdxmFile f;
    f.infoVersion = infoVersion;
    f.subMeshes.push_back(QuadSubMesh(geomVersion));
    return f;
}

// One file per accepted version of each chunk: each loads, and the definition it gives writes
// back to the same bytes.
TEST(IndexedMeshFile, EveryVersionLoadsAndWritesBackTheSameBytes) {
    // Each entry pairs a label, shown through SCOPED_TRACE on failure, with a fixture for one
    // accepted chunk version or one optional chunk.
    std::vector<std::pair<std::string, IdxmFile>> table;
    // INFO 100 to 104 load, while 105 is refused with code 4 in ContainerRules.
    for (uint32_t v : {100u, 101u, 102u, 103u, 104u}) {
        IdxmFile f = Quad(v);
        f.position = {1, 2, 3};
        f.orientation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
        // The six skipped floats exist only in INFO 104, so only that version's fixture carries
        // them.
        if (v == 104) f.ignored = {1, 2, 3, 4, 5, 6};
        table.emplace_back("INFO " + std::to_string(v), f);
    }
    // GEOM 100 and 202 are refused, so this list covers both ends of the accepted range and values
    // inside it. A vertex type name is written only from version 200 on.
    for (uint32_t v : {101u, 102u, 103u, 104u, 150u, 199u, 200u, 201u}) {
        IdxmFile f = Quad(102, v);
        auto& g = f.subMeshes[0].geometry;
        g.headerValue = 0.25f;
        g.fourth = 9;
        g.vertexType = v >= 200 ? "pnt1" : "";
        // Versions 103 to 199 carry a texture-set count, so each vertex grows from five floats to
        // seven. Vertex k keeps its position and first coordinates and gains (0.5 + k, 0.25);
        // vertex 2, for example, gains (2.5, 0.25).
        if (v >= 103 && v <= 199) {  // a second texture set
            g.texSets = 2;
            std::vector<float> two;
            for (size_t k = 0; k < 4; ++k) {
                two.insert(two.end(), g.vertices.begin() + 5 * k, g.vertices.begin() + 5 * k + 5);
                two.push_back(0.5f + k);
                two.push_back(0.25f);
            }
            g.vertices = two;
        }
        table.emplace_back("GEOM " + std::to_string(v), f);
    }
    {
        // MATL 102 loads with its third colour zeroed, so the fixture starts with a zero third
        // colour to get identical bytes back. The 103 copy then adds a power of 25, which is above
        // the floor of 10 and so survives, and a fourth colour.
        IdxmFile f = Quad();
        auto& m = f.subMeshes[0].material;
        m.version = 102;
        m.colors[2] = {0, 0, 0};
        m.properties = {{"shine", "yes"}, {"empty", ""}};
        m.flag = 1;
        m.value = 0.75f;
        table.emplace_back("MATL 102", f);
        f.subMeshes[0].material.version = 103;
        f.subMeshes[0].material.power = 25;
        f.subMeshes[0].material.colors[3] = {0.5f, 0.25f, 1};
        table.emplace_back("MATL 103", f);
    }
    {
        IdxmFile f = Quad();
        // Six neighbour words, mixing small values with all-ones words, must come back unchanged.
        // The second quad, of size 2, makes the file hold two CHNK chunks.
        f.subMeshes[0].neighbours = std::vector<uint32_t>{1, 0xFFFFFFFF, 0xFFFFFFFF, 0, 7, 8};
        f.subMeshes.push_back(QuadSubMesh(201, 2.0f));
        f.attachments = std::vector<MeshAttachmentPoint>(2);
        (*f.attachments)[0].name = Kiv::PString("a.light");
        (*f.attachments)[0].position = {1, 0, 0};
        (*f.attachments)[1].name = Kiv::PString("p.coupler");
        table.emplace_back("NINF, two CHNK, ATCH", f);
    }
    {
        IdxmFile f = Quad();
        // Two weights per vertex and two bones. Root weights vertices 1 and 2, and arm weights
        // vertex 1, so vertex 1 has two influences.
        f.skinWeights = 2;
        f.skinBones = 2;
        f.subMeshes[0].geometry.weights = 2;
        InfluenceEntry e{1, 0.5f, {1, 2, 3}};
        f.influences = std::vector<MeshInfluence>{Influence("root", "", {{0, {e, {2, 1.0f, {}}}}}),
                                                  Influence("arm", "root", {{0, {{1, 0.5f, {}}}}})};
        table.emplace_back("INFL", f);
    }
    // The same three-level tree (root, arm holding hand, and leg) is written under each accepted
    // BONE version.
    for (uint32_t bv : {1u, 20u, 50u, 100u, 102u}) {
        IdxmFile f = Quad();
        IdxmBone root{"root", {0, 1, 0}, {}, {}};
        root.children.push_back({"arm", {1, 0, 0}, {0, 0, 1, 0}, {{"hand", {}, {}, {}}}});
        root.children.push_back({"leg", {}, {}, {}});
        f.skeleton = root;
        f.boneVersion = bv;
        table.emplace_back("SKEL BONE " + std::to_string(bv), f);
    }

    for (const auto& [label, fixture] : table) {
        SCOPED_TRACE(label);
        MeshTestEnv env;
        // Hardware skinning is enabled so the INFL fixture takes the skinned path.
        env.display.SetCapability(Kiv::Display::kCapabilityHardwareSkinning, true);
        HalvexIndexedMeshDefinition def;
        std::vector<uint8_t> bytes = WriteIdxm(fixture);
        ASSERT_EQ(env.Load(def, bytes), 0u);
        EXPECT_EQ(def.GetNumSubMeshes(), fixture.subMeshes.size());
        // Rewritten bytes must equal the loaded ones exactly, so any field dropped or changed on
        // the way shows up as a byte difference.
        EXPECT_EQ(WriteIdxm(IdxmFromDefinition(def, fixture)), bytes);
    }
}

// Codes 1 to 9 each have a name and a message. Code 0, the success code, and code 10, past the
// table, have neither and give null.
TEST(IndexedMeshFile, ResultCodesHaveTheirNamesAndMessages) {
    const struct {
        uint32_t code;
        const char* name;
        const char* message;
    } table[] = {
        {1, "RES_UNKNOWN", "Unknown mesh load error"},
        {2, "RES_FILE_OPEN_ERROR", "Unable to open file"},
        {3, "RES_FILE_FORMAT_ERROR", "Unexpected file format"},
        {4, "RES_FILE_VERSION_ERROR", "Incompatible file version"},
        {5, "RES_NO_MATERIAL_MANAGER", "Unable to find material manager in Render Kernel"},
        {6, "RES_UNSUPPORTED_MATERIAL", "Unable to create requested material"},
        {7, "RES_UNKNOWN_MATERIAL", "Unable to find the type of a requested material"},
        {8, "RES_FAIL_CHUNK_CREATE", "Failed to create geometry chunk"},
        {9, "RES_FILE_DATA_ERROR", "File contains invalid data"},
    };
    for (const auto& row : table) {
        EXPECT_STREQ(MeshResultName(row.code), row.name);
        EXPECT_STREQ(MeshResultMessage(row.code), row.message);
    }
    EXPECT_EQ(MeshResultName(0), nullptr);
    EXPECT_EQ(MeshResultMessage(10), nullptr);
}

// Each code a binary load can give, reached the way a user's file or set-up would.
TEST(IndexedMeshFile, LoadsEndInTheirResultCodes) {
    std::vector<uint8_t> good = WriteIdxm(Quad());
    // This is the position of the MATL id in the good file. The chunk edits below rely on a
    // chunk's id being at +0, its length at +4 and its version at +8.
    const size_t matl = FindId(good, "MATL");
    struct Case {
        const char* label;
        uint32_t expected;
        std::function<uint32_t(MeshTestEnv&, HalvexIndexedMeshDefinition&)> run;
    };
    // Captures the bytes by value, so each case owns its copy for as long as the case list lives.
    auto loadWith = [](std::vector<uint8_t> bytes) {
        return [bytes](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
            return env.Load(def, bytes);
        };
    };
    // Writes the quad with its material type replaced, so the material-creation codes are reached
    // by type name alone.
    auto withType = [&](const char* type) {
        IdxmFile f = Quad();
        f.subMeshes[0].material.typeName = type;
        return WriteIdxm(f);
    };
    std::vector<Case> cases = {
        {"loads", 0, loadWith(good)},
        {"no data", 2, loadWith({})},
        {"missing file", 2,
         [](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             // Load is still called after the failed open and must report code 2 itself.
             EXPECT_FALSE(def.OpenFile("/nonexistent/mesh.im"));
             return def.Load(&env.display, &env.materials);
         }},
        {"wrong chunk id", 3,
         [&](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             auto b = good;
             // Changing the first letter of the MATL id puts an unknown chunk in its place, giving
             // code 3.
             b[matl] = 'X';
             return env.Load(def, b);
         }},
        {"GEOM one version past", 4,
         [&](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             auto b = good;
             // GEOM's version word becomes 202, one past the highest accepted version, 201.
             PutU32(b, FindId(b, "GEOM") + 8, 202);
             return env.Load(def, b);
         }},
        {"no material manager", 5,
         [&](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             def.OpenBytes(good);
             // The bytes open, but a null material manager stops the load with code 5.
             return def.Load(&env.display, nullptr);
         }},
        {"type known, not created", 6, loadWith(withType("m.broken"))},
        {"type unknown", 7, loadWith(withType("m.glass"))},
        {"null material not made", 8,
         [&](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             // With missing materials allowed, the unknown m.glass type would get a null material.
             // The hook makes that creation fail instead, giving code 8.
             Kiv::MaterialManager::FailNextNullMaterialsForTesting(1);
             MeshLoadArgs args;
             args.allowMissingMaterials = true;
             return env.Load(def, withType("m.glass"), args);
         }},
        {"no index array", 8,
         [&](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             Kiv::GeometryChunk::SetMissingIndexArrayForTesting(true);
             uint32_t r = env.Load(def, good);
             // Reset at once, because this hook would otherwise stay on for every later load.
             Kiv::GeometryChunk::SetMissingIndexArrayForTesting(false);
             return r;
         }},
        {"no weight item", 8,
         [&](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             IdxmFile f = Quad();
             f.skinWeights = 1;
             f.subMeshes[0].geometry.weights = 1;
             // Capability 29 is switched on, as in the skin cases. With the packed-weights item
             // withheld from the chunk, the load ends in code 8.
             env.display.SetCapability(29, true);
             Kiv::GeometryChunk::SetMissingItemForTesting(Kiv::kItemPackedWeights);
             uint32_t r = env.Load(def, WriteIdxm(f));
             Kiv::GeometryChunk::SetMissingItemForTesting(0);
             return r;
         }},
        {"chunk not created", 3,
         [&](MeshTestEnv& env, HalvexIndexedMeshDefinition& def) {
             // A chunk that the material fails to create ends in format code 3 here, not 8.
             Kiv::Material::FailNextChunksForTesting(1);
             return env.Load(def, good);
         }},
    };
    for (const Case& c : cases) {
        // A fresh environment and definition per case keep each result independent of the one
        // before.
        MeshTestEnv env;
        HalvexIndexedMeshDefinition def;
        EXPECT_EQ(c.run(env, def), c.expected) << c.label;
    }
}

// Edits to the container and chunk headers of the good file. The magic is at offset 0, the
// container length at 4, its type at 8 and the INFO version at 20. Each edit must end in format
// code 3 or version code 4.
TEST(IndexedMeshFile, ContainerRules) {
    std::vector<uint8_t> good = WriteIdxm(Quad());
    struct Case {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> edit;
        uint32_t expected;
    } cases[] = {
        {"magic in lower case", [](auto& b) { std::memcpy(b.data(), "jirf", 4); }, 3},
        {"LODM type", [](auto& b) { std::memcpy(b.data() + 8, "LODM", 4); }, 3},
        {"container one byte short", [](auto& b) { PutU32(b, 4, GetU32(b, 4) - 1); }, 3},
        {"container one byte long",
         [](auto& b) {
             // The length word must match the data exactly. One more, even with a padding byte
             // appended to back it, is refused just like one less or one past the end.
             PutU32(b, 4, GetU32(b, 4) + 1);
             b.push_back(0);
         },
         3},
        {"container past the data", [](auto& b) { PutU32(b, 4, GetU32(b, 4) + 1); }, 3},
        {"INFO 105", [](auto& b) { PutU32(b, 20, 105); }, 4},
        {"CHNK 101", [](auto& b) { PutU32(b, FindId(b, "CHNK") + 8, 101); }, 4},
        {"MATL 104", [](auto& b) { PutU32(b, FindId(b, "MATL") + 8, 104); }, 4},
        {"GEOM 100", [](auto& b) { PutU32(b, FindId(b, "GEOM") + 8, 100); }, 4},
        {"GEOM primitive bits 3", [](auto& b) { PutU32(b, FindId(b, "GEOM") + 12, 3); }, 3},
        {"index equal to the vertex count",
         [](auto& b) {
             // GEOM's header words run from +12 to +44, followed by a four-byte vertex type and
             // four 20-byte vertex records, so the first index starts 128 bytes past the id.
             size_t idx = FindId(b, "GEOM") + 12 + 4 * 8 + 4 + 4 * 20;  // header, type, vertices
             // The first index becomes 4, equal to the quad's vertex count and so one past the
             // last valid vertex.
             b[idx] = 4;
             b[idx + 1] = 0;
         },
         3},
        {"CHNK ending past the container",
         [](auto& b) { PutU32(b, FindId(b, "CHNK") + 4, 0x7FFFFFFF); }, 3},
        {"GEOM ending past its CHNK",
         [](auto& b) { PutU32(b, FindId(b, "GEOM") + 4, GetU32(b, FindId(b, "GEOM") + 4) + 8); },
         3},
    };
    for (const Case& c : cases) {
        // Copied per case, so edits never accumulate.
        auto bytes = good;
        c.edit(bytes);
        MeshTestEnv env;
        HalvexIndexedMeshDefinition def;
        EXPECT_EQ(env.Load(def, bytes), c.expected) << c.label;
    }
}

// A count that the bytes left cannot hold is refused before anything is sized.
TEST(IndexedMeshFile, HostileCountsAreRefusedBeforeAnythingIsSized) {
    // An influence and an attachment are added so that INFL and ATCH chunks exist to be patched.
    IdxmFile full = Quad();
    full.influences = std::vector<MeshInfluence>{Influence("root", "", {{0, {{0, 1, {}}}}})};
    full.attachments = std::vector<MeshAttachmentPoint>(1);
    std::vector<uint8_t> good = WriteIdxm(full);
    const size_t geom = FindId(good, "GEOM"), matl = FindId(good, "MATL");
    const size_t infl = FindId(good, "INFL"), atch = FindId(good, "ATCH");
    // Each case overwrites one count word with a value far beyond what the bytes after it could
    // hold. The count must be compared with the bytes left, and refused with code 3, before any
    // array is sized for it. The group and entry offsets walk past the first influence's fixed
    // fields to reach those counts.
    struct Case {
        const char* label;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"sub-meshes", 52, 0x0FFFFFFF},
        {"vertices", geom + 24, 0xFFFFFFFF},
        {"indices", geom + 32, 0x7FFFFFFF},
        {"faces", geom + 36, 0x10000000},
        {"properties", matl + 24, 0x40000000},
        {"textures", matl + 24 + 4 + 4 + 4 + 48 + 4, 0x20000000},
        {"influences", infl + 12, 1000},
        {"groups", infl + 16 + 8 + 4 + 12 + 36, 0x20000000},
        {"entries", infl + 16 + 8 + 4 + 12 + 36 + 4 + 4, 0x10000000},
        {"attachments", atch + 12, 0x30000000},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        PutU32(bytes, c.at, c.value);
        MeshTestEnv env;
        HalvexIndexedMeshDefinition def;
        EXPECT_EQ(env.Load(def, bytes), 3u) << c.label;
    }
    // The texture-set count of a version-103 GEOM makes each vertex record longer.
    IdxmFile sets = Quad(102, 103);
    auto bytes = WriteIdxm(sets);
    // In this version the word at +32 is the count that the vertex-record length depends on, and
    // 0x7FFFFFFF of it cannot fit.
    PutU32(bytes, FindId(bytes, "GEOM") + 32, 0x7FFFFFFF);
    MeshTestEnv env;
    HalvexIndexedMeshDefinition def;
    EXPECT_EQ(env.Load(def, bytes), 3u);
}

// Every prefix of a full file, and every single byte turned to 0xFF, ends in a code; nothing
// is read outside the bytes (the sanitizers watch).
TEST(IndexedMeshFile, TruncatedAndDamagedFilesNeverLoadWrongly) {
    // The fixture includes INFO 104, GEOM 150, neighbours, a two-bone skeleton and an attachment,
    // so the prefixes cut through each of those chunk kinds.
    IdxmFile full = Quad(104, 150);
    full.subMeshes[0].neighbours = std::vector<uint32_t>(6, 1);
    IdxmBone root{"root", {}, {}, {{"child", {}, {}, {}}}};
    full.skeleton = root;
    full.attachments = std::vector<MeshAttachmentPoint>(1);
    std::vector<uint8_t> good = WriteIdxm(full);
    // n stops at size - 1, so every proper prefix is tried, including the empty one, and each must
    // fail.
    for (size_t n = 0; n < good.size(); ++n) {
        MeshTestEnv env;
        HalvexIndexedMeshDefinition def;
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_NE(env.Load(def, cut), 0u) << n;
    }
    // No result is checked here: any code is accepted, as long as the load stays within the bytes.
    for (size_t n = 0; n < good.size(); ++n) {
        MeshTestEnv env;
        HalvexIndexedMeshDefinition def;
        auto bytes = good;
        bytes[n] = 0xFF;
        env.Load(def, bytes);
    }
}

TEST(IndexedMeshFile, BoneNestingIsCapped) {
    // Builds one chain b0, b1, ... from the deepest bone upward, so depth counts every bone
    // including the root. For example, chain(3) is b0 holding b1 holding b2.
    auto chain = [](int depth) {
        IdxmFile f = Quad();
        IdxmBone bone{"b" + std::to_string(depth - 1), {}, {}, {}};
        for (int d = depth - 2; d >= 0; --d) {
            IdxmBone parent{"b" + std::to_string(d), {}, {}, {}};
            parent.children.push_back(std::move(bone));
            bone = std::move(parent);
        }
        f.skeleton = std::move(bone);
        return WriteIdxm(f);
    };
    MeshTestEnv env;
    HalvexIndexedMeshDefinition deep, tooDeep;
    // 256 nested bones load and are all counted, while one more level is refused with code 3.
    ASSERT_EQ(env.Load(deep, chain(256)), 0u);
    EXPECT_EQ(deep.GetSkeleton()->CountAll(), 256u);
    EXPECT_EQ(env.Load(tooDeep, chain(257)), 3u);
}

TEST(IndexedMeshFile, SubMeshesWithoutVerticesIndicesOrFacesAreDropped) {
    // The file holds an empty sub-mesh first, then the default quad, then a quad of size 3. The
    // one with no faces is dropped, leaving two.
    IdxmFile f = Quad();
    auto empty = QuadSubMesh();
    empty.geometry.faceCount = 0;
    empty.geometry.faceNormals.clear();
    f.subMeshes.insert(f.subMeshes.begin(), empty);
    f.subMeshes.push_back(QuadSubMesh(201, 3.0f));
    MeshTestEnv env;
    HalvexIndexedMeshDefinition def;
    ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
    ASSERT_EQ(def.GetNumSubMeshes(), 2u);
    // The bounds come only from the surviving quads, with the size-3 quad reaching {3, 3, 0}. That
    // gives 4 + 4 vertices and 2 + 2 triangles.
    EXPECT_EQ(def.GetBoundsMax(), (Kiv::Vector3{3, 3, 0}));
    EXPECT_EQ(def.GetTotalVertices(), 8u);
    EXPECT_EQ(def.GetTotalFaces(), 4u);
}

// A GEOM's primitive bits give the chunk the engine's code and stay in its flags word, where
// the triangle walkers read them; a fixture's quad is a triangle list.
TEST(IndexedMeshFile, PrimitiveBitsNameTheEngineCodeAndStayInTheFlags) {
    EXPECT_EQ(QuadSubMesh().geometry.flags, Kiv::kPrimitiveBitsTriangleList);
    // Pairs of primitive bits and the primitive code the chunk reports. Bits 0 also load, giving
    // code 5, and every bit value must survive under kPrimitiveBitsMask unchanged.
    const uint32_t table[][2] = {{0, 5}, {1, 3}, {2, 4}, {4, 0}, {8, 1}, {16, 2}};
    for (const auto& [bits, code] : table) {
        IdxmFile f = Quad();
        f.subMeshes[0].geometry.flags = bits;
        MeshTestEnv env;
        HalvexIndexedMeshDefinition def;
        ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u) << bits;
        EXPECT_EQ(def.GetChunk(0)->GetPrimitive(), code) << bits;
        EXPECT_EQ(def.GetChunk(0)->GetFlags() & Kiv::kPrimitiveBitsMask, bits) << bits;
    }
}

TEST(IndexedMeshFile, PartEdgeCases) {
    MeshTestEnv env;
    {  // INFO 104 skips its six floats
        HalvexIndexedMeshDefinition def;
        IdxmFile f = Quad(104);
        f.skinWeights = 3;
        ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
        // A skin weight count of 3, written after the six skipped floats, reads back as 3, which
        // shows that the skip lands on the right word.
        EXPECT_EQ(def.GetMaxWeightsPerVertex(), 3u);
    }
    {  // an INFL count of 1024 reads nothing: the rest of the chunk fails the end test
        IdxmFile f = Quad();
        f.influences = std::vector<MeshInfluence>{Influence("root", "")};
        auto bytes = WriteIdxm(f);
        PutU32(bytes, FindId(bytes, "INFL") + 12, 1024);
        HalvexIndexedMeshDefinition def;
        EXPECT_EQ(env.Load(def, bytes), 3u);
        // The refused load keeps no influences at all.
        EXPECT_EQ(def.GetNumInfluences(), 0u);
    }
    {  // MATL 102: power 10 and a zero third colour; 103: power raised to 10, kept above
        // MATL 102 ignores the file's power of 50 and uses 10, while 103 raises 4 to 10 and keeps
        // 25. A fourth colour of 1 reads back as 0.5 in both versions, and the third colour is
        // zero only for 102.
        for (auto [version, power, expected] :
             {std::tuple{102u, 50.0f, 10.0f}, {103u, 4.0f, 10.0f}, {103u, 25.0f, 25.0f}}) {
            IdxmFile f = Quad();
            f.subMeshes[0].material.version = version;
            f.subMeshes[0].material.power = power;
            f.subMeshes[0].material.colors[3] = {1, 1, 1};
            HalvexIndexedMeshDefinition def;
            ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
            Kiv::DisplayMaterial d;
            ASSERT_TRUE(def.CopyDisplayMaterial(0, d));
            EXPECT_EQ(d.power, expected);
            EXPECT_EQ(d.colors[3][0], 0.5f);
            EXPECT_EQ(d.colors[2][0], version == 102 ? 0.0f : 0.2f);
        }
    }
    {  // GEOM 102 and 201 carry one texture set: 20-byte vertex records
        for (uint32_t v : {102u, 201u}) {
            HalvexIndexedMeshDefinition def;
            auto bytes = WriteIdxm(Quad(102, v));
            ASSERT_EQ(env.Load(def, bytes), 0u);
            // Both versions report exactly one texture set.
            EXPECT_EQ(def.GetNumTexCoordSets(0), 1u);
        }
    }
    {  // a missing material is remembered, and stands in as a NullMaterial when allowed
        IdxmFile f = Quad();
        f.subMeshes[0].material.typeName = "m.glass";
        MeshLoadArgs args;
        args.allowMissingMaterials = true;
        HalvexIndexedMeshDefinition def;
        ASSERT_EQ(env.Load(def, WriteIdxm(f), args), 0u);
        EXPECT_TRUE(def.GetMaterial(0)->IsNull());
        EXPECT_EQ(def.GetMissingMaterials(), std::vector<Kiv::PString>{Kiv::PString("m.glass")});
        // The null material's creation type repeats the missing name on both sides of the colon.
        EXPECT_EQ(def.GetMaterial(0)->GetCreationType(), Kiv::PString("m.glass:m.glass"));
    }
}

TEST(IndexedMeshFile, BoundsTexelScaleAndOrientedBox) {
    MeshTestEnv env;
    {
        // One triangle with space edges 2 and 2, texture edges 1 and 1: texel scale 2.
        IdxmFile f = Quad();
        auto& g = f.subMeshes[0].geometry;
        // Three vertices of position then texture coordinates: (0,0,0 | 0,0), (2,0,0 | 1,0) and
        // (0,2,0 | 0,1). Both ratios are 2 and the weight is 0.5 × 2 × 2 = 2, so the mean is 2,
        // the largest ratio is 2, and the result is min(2, 8 × 2) = 2.
        g.vertices = {0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 2, 0, 0, 1};
        g.indices = {0, 1, 2};
        g.faceCount = 1;
        g.faceNormals = {0, 0, 1};
        HalvexIndexedMeshDefinition def;
        ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
        EXPECT_FLOAT_EQ(def.GetTexelScale(), 2.0f);
        EXPECT_EQ(def.GetBoundsMax(), (Kiv::Vector3{2, 2, 0}));
        for (const auto& p : {Kiv::Vector3{0, 0, 0}, {2, 0, 0}, {0, 2, 0}})
            EXPECT_TRUE(def.GetOrientedBox().Contains(p, 1e-3f));
        // Degenerate texture coordinates count for nothing.
        g.vertices = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0};
        HalvexIndexedMeshDefinition flat;
        ASSERT_EQ(env.Load(flat, WriteIdxm(f)), 0u);
        EXPECT_EQ(flat.GetTexelScale(), 0.0f);
    }
    {  // no sub-mesh survives: zero bounds, zero box
        IdxmFile f;
        HalvexIndexedMeshDefinition def;
        // An IdxmFile with no sub-meshes still loads with code 0.
        ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
        EXPECT_EQ(def.GetBoundsMax(), Kiv::Vector3{});
        EXPECT_EQ(def.GetBoundsMin(), Kiv::Vector3{});
        EXPECT_TRUE(def.GetOrientedBox().IsZero());
    }
}

// Scattered vertices (n of them, texture coordinates too) and triangles over them, with one
// far-out vertex at `spike`: the bounds, the texel scale and the box, taken two vertices and two
// edges at a time, must agree with the plain definitions on every count and at every place.
IdxmFile Scattered(uint32_t n, uint32_t spike, uint32_t triangles, uint32_t seed) {
    IdxmFile f = Quad();
    auto& g = f.subMeshes[0].geometry;
    uint32_t state = seed;
    // A linear congruential generator. The top 24 bits of the state divided by 2^24 give a value
    // in [0, 1), which is then shifted to [-0.5, 0.5).
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    };
    g.vertices.clear();
    for (uint32_t v = 0; v < n; ++v) {
        // The spike is scaled by 100 in all five floats, texture coordinates included, so it
        // dominates the bounds and the ratios of any triangle that uses it.
        const float far = v == spike ? 100.0f : 1.0f;
        for (int k = 0; k < 5; ++k)
            g.vertices.push_back(far * next());
    }
    g.indices.clear();
    for (uint32_t t = 0; t < 3 * triangles; ++t)
        g.indices.push_back(static_cast<uint16_t>((next() + 0.5f) * static_cast<float>(n)) % n);
    g.faceCount = triangles;
    // The face normals are all zero, since only positions, texture coordinates and indices affect
    // the checks.
    g.faceNormals.assign(3 * size_t{triangles}, 0.0f);
    return f;
}

// The texel scale by its definition, one triangle at a time.
float PlainTexelScale(const std::vector<float>& vertices, const std::vector<uint16_t>& indices) {
    // For each triangle a, b, c, compares the space and texture lengths of edges a→b and a→c,
    // weighting both ratios by half the product of the two space lengths. The result is the
    // largest ratio, unless that exceeds eight times the weighted mean. For example, one triangle
    // with ratio 100 among many with ratio 1 is capped near 8.
    double sum = 0, weights = 0, largest = 0;
    bool counted = false;
    auto at = [&](uint32_t v, int k) { return vertices[5 * v + k]; };
    // t + 3 <= size passes over any trailing partial triangle.
    for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
        uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        auto length = [&](uint32_t u, uint32_t v, int from, int count) {
            double squares = 0;
            for (int k = from; k < from + count; ++k) {
                double d = at(v, k) - at(u, k);
                squares += d * d;
            }
            return std::sqrt(squares);
        };
        double L1 = length(a, b, 0, 3), L2 = length(a, c, 0, 3);
        double l1 = length(a, b, 3, 2), l2 = length(a, c, 3, 2);
        if (l1 * l2 <= 0.00001) continue;
        double r1 = L1 / l1, r2 = L2 / l2, w = 0.5 * L1 * L2;
        sum += w * (r1 + r2);
        weights += 2 * w;
        largest = std::max({largest, r1, r2});
        counted = true;
    }
    if (!counted) return 0;
    // If every counted triangle has zero-length space edges, weights stays 0, the mean is taken as
    // 0, and the result becomes min(largest, 0) = 0.
    return static_cast<float>(std::min(largest, 8 * (weights > 0 ? sum / weights : 0)));
}

TEST(IndexedMeshFile, BoundsTexelScaleAndBoxAgreeWithTheirDefinitionsAtEveryCount) {
    MeshTestEnv env;
    struct Case {
        uint32_t vertices, spike, triangles;
    };
    // Vertex counts run from one to seven, then each side of 64, then 1001, with the spike last,
    // first or in the middle. Odd and even counts both appear, so any pairing is tried with and
    // without a leftover. In {1, 0, 1} a lone vertex forms a triangle with itself, which counts
    // for nothing.
    const Case cases[] = {{1, 0, 1},         {2, 1, 1},        {3, 2, 2},    {4, 3, 3},
                          {5, 4, 4},         {5, 0, 4},        {6, 5, 7},    {7, 6, 7},
                          {7, 3, 9},         {64, 63, 50},     {65, 64, 50}, {65, 1, 50},
                          {1001, 1000, 999}, {1001, 500, 1000}};
    // The seed grows per run, so each of the 28 fixtures (14 cases, two signs) draws different
    // values.
    uint32_t seed = 1;
    for (const Case& c : cases) {
        for (float sign : {1.0f, -1.0f}) {
            IdxmFile f = Scattered(c.vertices, c.spike, c.triangles, seed++);
            auto& g = f.subMeshes[0].geometry;
            for (int k = 0; k < 3; ++k)
                g.vertices[5 * c.spike + k] *= sign;  // the spike on the high side, then the low
            // Starting from ±FLT_MAX lets the first vertex set both the minimum and the maximum.
            Kiv::Vector3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
            std::vector<Kiv::Vector3> points;
            for (uint32_t v = 0; v < c.vertices; ++v) {
                const float* p = &g.vertices[5 * v];
                lo = {std::min(lo.x, p[0]), std::min(lo.y, p[1]), std::min(lo.z, p[2])};
                hi = {std::max(hi.x, p[0]), std::max(hi.y, p[1]), std::max(hi.z, p[2])};
                points.push_back({p[0], p[1], p[2]});
            }
            HalvexIndexedMeshDefinition def;
            ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u) << c.vertices;
            // The bounds and the texel scale are compared for exact equality, not within a
            // tolerance.
            EXPECT_EQ(def.GetBoundsMin(), lo) << c.vertices << " spike " << c.spike;
            EXPECT_EQ(def.GetBoundsMax(), hi) << c.vertices << " spike " << c.spike;
            EXPECT_EQ(def.GetTexelScale(), PlainTexelScale(g.vertices, g.indices))
                << c.vertices << " spike " << c.spike;
            for (const Kiv::Vector3& p : points)
                EXPECT_TRUE(def.GetOrientedBox().Contains(p, 1e-3f)) << c.vertices;
        }
    }
}

// A sub-mesh whose reading fails part-way is not kept: its arrays are not cleared before the
// file's bytes are copied in, so a half-read one would hold whatever the memory held.
TEST(IndexedMeshFile, ASubMeshThatFailsPartWayIsNotKept) {
    // An index one past the quad's four vertices, at each of its six places, is found only
    // after the sub-mesh is made.
    for (uint32_t faulty : {0u, 1u}) {
        for (size_t at = 0; at < 6; ++at) {
            // Two quads of four vertices and six indices each, with the bad index placed in one of
            // them.
            IdxmFile f = Quads(2);
            ASSERT_EQ(f.subMeshes[faulty].geometry.indices.size(), 6u);
            f.subMeshes[faulty].geometry.indices[at] = 4;
            MeshTestEnv env;
            HalvexIndexedMeshDefinition def;
            EXPECT_NE(env.Load(def, WriteIdxm(f)), 0u) << faulty << " at " << at;
            // The sub-mesh count is still 2 even though the load failed.
            ASSERT_EQ(def.GetNumSubMeshes(), 2u);
            // Read whole before the fault, or never read.
            EXPECT_EQ(def.GetChunk(0) != nullptr, faulty == 1) << faulty << " at " << at;
            EXPECT_EQ(def.GetChunk(1), nullptr) << faulty << " at " << at;
        }
    }
}

// Skins the quad with one bone per influence, and with the given weights per vertex in both the
// INFO and the GEOM fields.
IdxmFile Skinned(std::vector<MeshInfluence> influences, uint32_t weights = 4) {
    IdxmFile f = Quad();
    f.skinWeights = weights;
    f.skinBones = static_cast<uint32_t>(influences.size());
    f.subMeshes[0].geometry.weights = weights;
    f.influences = std::move(influences);
    return f;
}

TEST(IndexedMeshSkin, PackedPaletteFillsPlacesInOrder) {
    std::vector<MeshInfluence> infl;
    const char* names[] = {"root", "a", "b", "c", "d"};
    // Influence k weights vertex 0 by 0.2 × (k + 1), running from 0.2 to 1.0, and weights vertex 1
    // by 0.5.
    for (int k = 0; k < 5; ++k)
        infl.push_back(
            Influence(names[k], k ? "root" : "", {{0, {{0, 0.2f * (k + 1), {}}, {1, 0.5f, {}}}}}));
    // Vertex 1 has three influences only.
    infl[3].groups[0].entries.pop_back();
    // Together with the line above, this removes the vertex-1 entries of c and d.
    infl[4].groups[0].entries.pop_back();
    MeshTestEnv env;
    env.display.SetCapability(29, true);
    HalvexIndexedMeshDefinition def;
    ASSERT_EQ(env.Load(def, WriteIdxm(Skinned(infl))), 0u);
    const auto& chunk = *def.GetChunk(0);
    // Each vertex takes four index bytes, and its weight sits at the same byte position. An index
    // byte is three times the influence's palette place, and 254 marks an unused place.
    const uint8_t* index = chunk.GetItem(Kiv::kItemBoneIndices);
    const uint8_t* weight = chunk.GetItem(Kiv::kItemPackedWeights);
    // Vertex 1: places 3p0, 3p1, 3p2 and the free mark in the fourth.
    EXPECT_EQ(std::vector<uint8_t>(index + 4, index + 8), (std::vector<uint8_t>{0, 3, 6, 254}));
    EXPECT_EQ(weight[4], 128);  // 0.5 x 255 rounded to the nearest
    // Vertex 0 had five: the fifth starts it again from place 0.
    EXPECT_EQ(std::vector<uint8_t>(index, index + 4), (std::vector<uint8_t>{12, 254, 0, 0}));
    // Vertex 0's record holds only d, the fifth influence, at palette place 4, which is written as
    // 12. Its weight of 1.0 packs to 255.
    EXPECT_EQ(weight[0], 255);
    EXPECT_EQ(chunk.GetInfluencePalette(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(def.GetMaxVertexInfluences(0), 5u);
}

TEST(IndexedMeshSkin, FloatWeightsAndOneWeightFill) {
    MeshMaterialConfig config;
    // This config makes the chunk carry float weights instead of packed bytes.
    config.hardwareAnimationFloatPrecision = {1, 1};
    MeshTestEnv env;
    env.display.SetCapability(29, true);
    {
        HalvexIndexedMeshDefinition def(config);
        // One influence with no entries, at one weight per vertex, still gives every vertex a
        // weight of 1.0.
        ASSERT_EQ(env.Load(def, WriteIdxm(Skinned({Influence("root", "")}, 1))), 0u);
        const float* w =
            reinterpret_cast<const float*>(def.GetChunk(0)->GetItem(Kiv::kItemWeights1));
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(w[v], 1.0f);
    }
    {
        HalvexIndexedMeshDefinition def;  // packed: top byte 255
        ASSERT_EQ(env.Load(def, WriteIdxm(Skinned({Influence("root", "")}, 1))), 0u);
        EXPECT_EQ(GetU32(std::vector<uint8_t>(def.GetChunk(0)->GetItem(9),
                                              def.GetChunk(0)->GetItem(9) + 4),
                         0),
                  0xFF000000u);
    }
    {
        HalvexIndexedMeshDefinition def(config);
        // With two weights per vertex, floats 4 and 5 belong to vertex 2. Its index bytes 8 to 11
        // hold root at place 0, arm written as 3 (palette place 1), and then the 254 mark.
        auto infl = {Influence("root", "", {{0, {{2, 0.25f, {}}}}}),
                     Influence("arm", "root", {{0, {{2, 0.75f, {}}}}})};
        ASSERT_EQ(env.Load(def, WriteIdxm(Skinned(infl, 2))), 0u);
        const float* w = reinterpret_cast<const float*>(def.GetChunk(0)->GetItem(6));
        EXPECT_EQ(w[4], 0.25f);
        EXPECT_EQ(w[5], 0.75f);
        const uint8_t* b = def.GetChunk(0)->GetItem(Kiv::kItemBoneIndices);
        EXPECT_EQ(std::vector<uint8_t>(b + 8, b + 12), (std::vector<uint8_t>{0, 3, 254, 0}));
    }
    {  // software animation set: no hardware skin, the chunk is marked for software skinning
        MeshMaterialConfig soft;
        soft.softwareAnimation = {1, 1};
        // Software animation alone gives no hardware skin: the chunk gets the software flag and an
        // empty palette.
        HalvexIndexedMeshDefinition def(soft);
        ASSERT_EQ(
            env.Load(def, WriteIdxm(Skinned({Influence("root", "", {{0, {{0, 1, {}}}}})}, 2))), 0u);
        EXPECT_TRUE(def.GetChunk(0)->GetFlags() & Kiv::GeometryChunk::kFlagSoftwareSkinning);
        EXPECT_TRUE(def.GetChunk(0)->GetInfluencePalette().empty());
    }
}

// Entries naming a vertex past the chunk are passed over, never written outside it.
TEST(IndexedMeshSkin, EntriesPastTheChunkAreSkipped) {
    MeshTestEnv env;
    env.display.SetCapability(29, true);
    HalvexIndexedMeshDefinition def;
    // Root's entries name vertex 4, one past the quad, and 0xFFFFFFF0, and it also has a group
    // numbered 7. Root still takes one palette place, but no vertex gains an influence.
    auto f = Skinned(
        {Influence("root", "", {{0, {{4, 1, {}}, {0xFFFFFFF0u, 1, {}}}}, {7, {{0, 1, {}}}}})});
    ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
    EXPECT_EQ(def.GetChunk(0)->GetInfluencePalette().size(), 1u);
    EXPECT_EQ(def.GetMaxVertexInfluences(0), 0u);
}

TEST(IndexedMeshSkin, SkeletonFromInfluencesNeverLoops) {
    MeshTestEnv env;
    {
        HalvexIndexedMeshDefinition def;
        // Only root and second have no parent, and root, coming first, becomes the skeleton's
        // root. a and b name each other, self names itself, and lost names nobody, yet all six
        // bones end up in one tree.
        auto f = Skinned({Influence("root", ""), Influence("a", "b"), Influence("b", "a"),
                          Influence("self", "self"), Influence("second", ""),
                          Influence("lost", "nobody")});
        ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
        const Kiv::Particle* root = def.GetSkeleton();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetName(), Kiv::PString("root"));
        EXPECT_EQ(root->CountAll(), 6u);
        // second, lost and self are each re-parented to the root.
        EXPECT_EQ(def.GetInfluences()[4].parentName, "root");
        EXPECT_EQ(def.GetInfluences()[5].parentName, "root");
        EXPECT_EQ(def.GetInfluences()[3].parentName, "root");
        // a under b (found first), b then closes a loop and goes under the root.
        auto* a = const_cast<Kiv::Particle*>(root)->FindByName(Kiv::PString("a"));
        // a goes under b first; b, whose parent a would close the loop, is placed under the root.
        EXPECT_EQ(a->GetParent()->GetName(), Kiv::PString("b"));
        EXPECT_EQ(a->GetParent()->GetParent(), root);
    }
    {  // none without a parent: the skeleton from the file stays
        // x and y name each other, so no influence lacks a parent, no root is chosen, and no
        // skeleton is built.
        IdxmFile f = Skinned({Influence("x", "y"), Influence("y", "x")});
        HalvexIndexedMeshDefinition def;
        ASSERT_EQ(env.Load(def, WriteIdxm(f)), 0u);
        EXPECT_EQ(def.GetSkeleton(), nullptr);
    }
}

TEST(IndexedMeshDefinition, SlotsAnswerPerSubMesh) {
    IdxmFile f = Quad(102, 150);
    f.subMeshes[0].material.properties = {{"shine", "yes"}, {"blank", ""}};
    f.attachments = std::vector<MeshAttachmentPoint>(1);
    (*f.attachments)[0].name = Kiv::PString("a.lamp");
    (*f.attachments)[0].orientation = Kiv::Matrix3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    MeshTestEnv env;
    HalvexIndexedMeshDefinition def;
    MeshLoadArgs args;
    args.vertexColour = 0x11223344;
    ASSERT_EQ(env.Load(def, WriteIdxm(f), args), 0u);
    EXPECT_EQ(def.GetVertexCount(0), 4u);
    EXPECT_EQ(def.GetIndexCount(0), 6u);
    // Asking for sub-mesh 1 of a file with one sub-mesh gives 0 rather than failing.
    EXPECT_EQ(def.GetVertexCount(1), 0u);

    float out[4][5] = {};
    // The first field of each span is the stride in bytes. At 20, five floats, each vertex's three
    // position floats land at the start of its row of out.
    def.CopyPositions(0, {20, &out[0][0]});
    EXPECT_EQ(out[2][0], 1.0f);
    EXPECT_EQ(out[2][1], 1.0f);
    EXPECT_EQ(out[2][3], 0.0f);  // the stride left the rest alone
    // Texture coordinates go to column 3 with the same stride, so they fill the gaps the positions
    // left.
    def.CopyTexCoords(0, 0, {20, &out[0][3]});
    EXPECT_EQ(out[1][3], 1.0f);
    float untouched = 42;
    // Set 1 does not exist, so nothing is written.
    def.CopyTexCoords(0, 1, {8, &untouched});
    EXPECT_EQ(untouched, 42.0f);
    uint32_t colours[4] = {};
    def.CopyColors(0, false, 0xABCDEF01, {4, colours});
    EXPECT_EQ(colours[3], 0xABCDEF01u);  // no second colour: the caller's default
    def.CopyColors(0, true, 0, {4, colours});
    EXPECT_EQ(colours[0], 0xFF302010u);  // version 150 colours, converted for the display
    uint16_t idx[6];
    def.CopyIndices(0, idx);
    EXPECT_EQ(idx[5], 3u);

    EXPECT_EQ(def.GetNumMaterialProperties(0), 2u);
    // The last argument picks the value (true) or the key (false) of the named property.
    auto key = def.GetMaterialPropertyText(0, Kiv::PString("shine"), false);
    auto value = def.GetMaterialPropertyText(0, Kiv::PString("shine"), true);
    ASSERT_TRUE(key && value);
    EXPECT_STREQ(key.get(), "shine");
    EXPECT_STREQ(value.get(), "yes");
    // An empty value comes back as null, just like an absent key.
    EXPECT_EQ(def.GetMaterialPropertyText(0, Kiv::PString("blank"), true), nullptr);
    EXPECT_EQ(def.GetMaterialPropertyText(0, Kiv::PString("none"), false), nullptr);

    EXPECT_EQ(def.GetAttachmentName(0), Kiv::PString("a.lamp"));
    // The attachment's matrix is a quarter turn about z, which reads back as a quaternion with z
    // equal to √0.5.
    Kiv::Quaternion q = def.GetAttachmentOrientation(0);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6);
    // The size rule: 252 + 52 per attachment + per sub-mesh vertices x size + 2 per index.
    EXPECT_EQ(def.GetSize(), 252u + 52u + 4u * def.GetChunk(0)->GetVertexSize() + 12u);
}

}  // namespace
