/*
 * Checks that indexed meshes load correctly from their text configuration. The text form of a
 * skinned quad must give the same geometry, skin and attachments as the binary file, and each
 * broken text must end in its own code. Blend weights outside 0 to 1 must still pack into bytes 0
 * to 255. The material configuration must pick the first material whose extensions the display
 * supports. SkinnedQuad builds the shared mesh, and the support helpers write it in both forms to
 * temporary files.
 */
#include <gtest/gtest.h>

#include "mesh/indexed_mesh_definition.h"
#include "mesh/mesh_test_support.h"

namespace {

using meshtesting::IdxmFile;
using meshtesting::QuadSubMesh;
using meshtesting::WriteIdxm;
using meshtesting::WriteImtxt;

// One quad sub-mesh with one material property; a unit orientation quaternion, since 0.6² + 0.8² =
// 1; one root influence weighing vertex 0 at 1 and vertex 1 at 0.5; and one attachment.
IdxmFile SkinnedQuad() {
    IdxmFile f;
    f.subMeshes.push_back(QuadSubMesh());
    f.subMeshes[0].material.properties = {{"shine", "yes"}};
    f.position = {1, 2, 3};
    f.orientation = {0, 0, 0.6f, 0.8f};
    MeshInfluence root;
    root.name = "root";
    root.groups = {{0, {{0, 1.0f, {}}, {1, 0.5f, {}}}}};
    f.influences = std::vector<MeshInfluence>{root};
    f.attachments = std::vector<MeshAttachmentPoint>(1);
    (*f.attachments)[0].name = Kiv::PString("a.lamp");
    (*f.attachments)[0].position = {4, 5, 6};
    return f;
}

// The text form of a mesh gives the geometry its file gives.
TEST(IndexedMeshConfig, TextGivesTheGeometryOfTheFile) {
    MeshTestEnv env;
    IdxmFile f = SkinnedQuad();
    HalvexIndexedMeshDefinition fromFile, fromText;
    ASSERT_EQ(env.Load(fromFile, WriteIdxm(f)), 0u);
    MeshTempFolder dir;
    std::string path = dir.Write("quad.imtxt", WriteImtxt(f));
    ASSERT_EQ(fromText.LoadConfigFile(path, &env.display, &env.materials), 0u);

    // The name is the path itself, so the temporary path is expected to normalise to itself.
    EXPECT_EQ(fromText.GetName().view(), path);
    EXPECT_EQ(fromText.GetPosition(), fromFile.GetPosition());
    EXPECT_EQ(fromText.GetOrientation(), fromFile.GetOrientation());
    ASSERT_EQ(fromText.GetNumSubMeshes(), 1u);
    EXPECT_EQ(fromText.GetVertexCount(0), 4u);
    EXPECT_EQ(fromText.GetIndexCount(0), 6u);
    // Four vertices give 12 position floats, and the quad's two triangles give 6 indices.
    std::vector<float> a(12), b(12);
    fromFile.CopyPositions(0, {12, a.data()});
    fromText.CopyPositions(0, {12, b.data()});
    EXPECT_EQ(a, b);
    std::vector<uint16_t> ia(6), ib(6);
    fromFile.CopyIndices(0, ia.data());
    fromText.CopyIndices(0, ib.data());
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(fromText.GetBoundsMax(), fromFile.GetBoundsMax());
    EXPECT_FLOAT_EQ(fromText.GetTexelScale(), fromFile.GetTexelScale());
    EXPECT_EQ(fromText.GetNumInfluences(), 1u);
    EXPECT_EQ(fromText.GetInfluences()[0].groups, fromFile.GetInfluences()[0].groups);
    ASSERT_NE(fromText.GetSkeleton(), nullptr);
    EXPECT_EQ(fromText.GetAttachmentName(0).view(), "a.lamp");
    EXPECT_EQ(fromText.GetAttachmentPosition(0), (Kiv::Vector3{4, 5, 6}));
    // The configured material: its properties, and a name made unique for the mesh.
    auto text = fromText.GetMaterialPropertyText(0, Kiv::PString("shine"), true);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "yes");
    // The decorated name's base part is the file name before its first dot, so "quad.imtxt" gives
    // "quad".
    std::string base, hex, name;
    EXPECT_TRUE(Kiv::MaterialManager::SplitDecoratedMaterialName(
        fromText.GetMaterial(0)->GetRequestName().view(), &base, &hex, &name));
    EXPECT_EQ(base, "quad");
    // CreateMaterial scales the configured power by 128.
    EXPECT_FLOAT_EQ(fromText.GetMaterial(0)->GetDisplayMaterial().power, 10 * 128.0f);
}

TEST(IndexedMeshConfig, BadTextsEndInTheirCodes) {
    const std::string good = WriteImtxt(SkinnedQuad());
    // Each case edits one token of the good text; a token that is not found fails the test, and
    // the text is then used unchanged.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    struct Case {
        const char* label;
        std::string text;
        uint32_t expected;
    };
    // Each expected number is the code LoadConfigFile returns for that case. "index past the
    // vertices" sets the first index to 4, while the quad has only vertices 0 to 3.
    std::vector<Case> cases = {
        {"loads", good, 0},
        {"syntax", good + "\n}", 3},
        {"version", replace("version 1.00", "version x"), 4},
        {"no chunk", "version 1.00\n", 3},
        {"no vertices", replace("positions \"", "positions \"\" old \""), 3},
        {"index past the vertices", replace("indices \"0", "indices \"4"), 3},
        {"unknown material type", replace("type \"m.onetex\"", "type \"m.glass\""), 7},
        {"material type known, not made", replace("type \"m.onetex\"", "type \"m.broken\""), 6},
        {"texture set short", replace("texcoords \"0 0", "texcoords \"0"), 3},
        {"primitive bits", replace("primitive 4", "primitive 3"), 3},
    };
    MeshTempFolder dir;
    for (const Case& c : cases) {
        // Each case gets a fresh environment and definition, so every load starts from nothing.
        MeshTestEnv env;
        HalvexIndexedMeshDefinition def;
        EXPECT_EQ(def.LoadConfigFile(dir.Write("m.imtxt", c.text), &env.display, &env.materials),
                  c.expected)
            << c.label;
    }
    MeshTestEnv env;
    HalvexIndexedMeshDefinition def;
    // First a file that does not exist, then a good file with no material manager, which TakeOwner
    // refuses once parsing is done.
    EXPECT_EQ(def.LoadConfigFile(dir.path + "/missing.imtxt", &env.display, &env.materials), 2u);
    EXPECT_EQ(def.LoadConfigFile(dir.Write("m.imtxt", good), &env.display, nullptr), 5u);
}

// A text holds any number, "nan" and "inf" included: each packs within 0 to 255.
TEST(IndexedMeshConfig, BlendWeightsOutsideZeroToOnePackWithinIt) {
    IdxmFile f = SkinnedQuad();
    // One weight per vertex and one bone, so the text gets a weightspervertex line; the blend
    // weights are inserted right after it.
    f.skinWeights = 1;
    f.skinBones = 1;
    f.subMeshes[0].geometry.weights = 1;
    std::string text = WriteImtxt(f);
    const std::string per = "weightspervertex 1\n";
    const size_t at = text.find(per);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + per.size(), "  blendweights \"nan -0.5 inf 0.5\"\n");
    MeshTestEnv env;
    // Hardware skinning must be on for the weights to be packed into the chunk.
    env.display.SetCapability(Kiv::Display::kCapabilityHardwareSkinning, true);
    MeshTempFolder dir;
    HalvexIndexedMeshDefinition def;
    ASSERT_EQ(def.LoadConfigFile(dir.Write("m.imtxt", text), &env.display, &env.materials), 0u);
    const uint8_t* w = def.GetChunk(0)->GetItem(Kiv::kItemPackedWeights);
    ASSERT_NE(w, nullptr);
    // One weight a vertex, in the word's top byte.
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(w[7], 0);
    EXPECT_EQ(w[11], 255);
    EXPECT_EQ(w[15], 128);
}

TEST(IndexedMeshConfig, MaterialConfigurationChoosesTheFirstUsableMaterial) {
    Kiv::ConfigParser parser;
    // fancy lists both extensions in one string, while plain needs only GL_shader; with only
    // GL_shader present, fancy is skipped.
    ASSERT_EQ(parser.ParseText("Mesh { SoftwareLighting 1 DynamicIndex 0 }\n"
                               "Material { Name fancy Extension \"GL_shader GL_bump\" }\n"
                               "Material { Name plain Extension GL_shader power 4 }\n"),
              Kiv::ConfigParser::kOk);
    Kiv::Display display;
    display.AddExtension("GL_shader");
    MeshMaterialConfig config;
    MaterialSpec spec;
    ASSERT_TRUE(ReadMaterialConfig(parser.GetData(), display, &config, &spec));
    EXPECT_EQ(spec.requestName.view(), "plain");
    EXPECT_EQ(spec.display.power, 4.0f);
    // Only keys present in the Mesh group are marked: DynamicIndex 0 is present with value 0, and
    // SoftwareAnimation is absent.
    EXPECT_TRUE(config.softwareLighting.IsSet());
    EXPECT_EQ(config.dynamicIndex.present, 1);
    EXPECT_EQ(config.dynamicIndex.value, 0);
    EXPECT_EQ(config.softwareAnimation.present, 0);
    // With GL_bump added, fancy comes first in the text and wins.
    display.AddExtension("GL_bump");
    ASSERT_TRUE(ReadMaterialConfig(parser.GetData(), display, &config, &spec));
    EXPECT_EQ(spec.requestName.view(), "fancy");
}

}  // namespace
