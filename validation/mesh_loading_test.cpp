// The mesh checks over the mesh resources: meshes named by a configuration's tags are loaded by
// extension on the current render kernel, inspected, and what is wrong with them reported
// against their containers; LOD meshes of sub-containers get the performance advice; animations
// load onto the current mesh. Without registered mesh types the checks say once that they are
// not available.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "configdata/config_text.h"
#include "foundation/main_thread.h"
#include "foundation/worker_queue.h"
#include "mesh/mesh_test_support.h"
#include "mesh/testing/idxm_writer.h"
#include "mesh/testing/lod_writer.h"
#include "platform/kiv/base/bitmap.h"
#include "platform/kiv/base/options.h"
#include "platform/kiv/display/render_kernel.h"
#include "platform/kiv/geom/kin_file.h"
#include "platform/kiv/geom/mesh_file_support.h"
#include "platform/kiv/res/resource_database.h"
#include "platform/kiv/res/texture_file.h"
#include "tests/support/bmp.h"
#include "validation/config_upgrade.h"
#include "validation/mesh_data.h"
#include "validation/results_log.h"
#include "validation/validate_asset.h"
#include "validation/validation_test_support.h"

namespace {

using Rows = std::vector<std::string>;
using meshtesting::IdxmFile;

// Scenery and bogeys take the same tags; a bogey's parts get no performance advice.
constexpr const char* kInheritance = R"(
meshed
{
  subpossibilities
  {
    username { kind "value" type "string" }
    category-era { kind "value" type "string" }
    category-region { kind "value" type "string" }
    category-class { kind "value" type "string" }
    kind { kind "value" type "string" }
    halvex-build { kind "value" type "float" }
    mesh { kind "value" type "filepath" }
    anim { kind "value" type "filepath" }
    alias { kind "value" type "kuid" }
    part { kind "element" element-type "part" }
    table { kind "element" element-type "table" }
  }
}
)";
constexpr const char* kKinds = R"(
scenery { top-level "1" inherit { meshed "1" } }
bogey { top-level "1" inherit { meshed "1" } }
part
{
  subpossibilities
  {
    mesh { kind "value" type "filepath" }
    anim { kind "value" type "filepath" }
  }
}
table { array-element { container-type0 "entry" } }
entry { subpossibilities { mesh { kind "value" type "filepath" validation { fileexists { } } } } }
)";

// Installed as the asset folder service's acquire hook in SetUp. It builds a new database that the
// caller owns and must hand back through ReleaseDatabase.
Kiv::ResourceDatabase* Acquire(const Kiv::PString& name, std::string_view folder) {
    return new Kiv::ResourceDatabase(name, folder);
}
// The matching release hook. It deletes what Acquire made, so the two must stay paired in the
// services struct.
void ReleaseDatabase(Kiv::ResourceDatabase* database) {
    delete database;
}

// The base of every mesh built below: one quad sub-mesh from the test support and nothing else.
IdxmFile Quad() {
    IdxmFile f;
    f.subMeshes.push_back(meshtesting::QuadSubMesh());
    return f;
}

// A quad with attachment points of these names.
IdxmFile QuadWith(std::initializer_list<const char*> points) {
    IdxmFile f = Quad();
    std::vector<MeshAttachmentPoint> list;
    for (const char* name : points) {
        MeshAttachmentPoint p;
        p.name = Kiv::PString(name);
        list.push_back(p);
    }
    // The list is assigned even when it is empty, so the attachments always hold a value. Callers
    // read it with "*".
    f.attachments = list;
    return f;
}

// A mesh of one sub-mesh drawing `count` triangles.
IdxmFile Triangles(int count) {
    IdxmFile f = Quad();
    meshtesting::IdxmGeometry& g = f.subMeshes[0].geometry;
    // The quad's own triangles are dropped so that the count below is the only geometry. Each
    // added face repeats indices 0, 1, 2 with normal (0, 0, 1).
    g.indices.clear();
    g.faceNormals.clear();
    for (int i = 0; i < count; ++i) {
        g.indices.insert(g.indices.end(), {0, 1, 2});
        g.faceNormals.insert(g.faceNormals.end(), {0, 0, 1});
    }
    // faceCount must agree with the lists, since the polygon count is read from it. For example,
    // Triangles(5) leaves 15 indices and a count of 5, which RealMeshesOfEveryFormLoad expects.
    g.faceCount = static_cast<uint32_t>(count);
    return f;
}

// LOD levels of those polygon counts, from 0 m on in steps of 100 m, with the points given and,
// when asked, a "collision" mesh of two triangles after them.
std::vector<meshtesting::LodLevel> Levels(const std::vector<int>& counts,
                                          const std::vector<MeshAttachmentPoint>& points,
                                          bool collision) {
    std::vector<meshtesting::LodLevel> levels;
    // With a collision mesh the loop runs once past the counts. For example, counts {250} with
    // collision gives level 0 (250 triangles, 0 m) and level 1 (2 triangles, 100 m, named
    // "collision").
    for (size_t k = 0; k < counts.size() + (collision ? 1 : 0); ++k) {
        meshtesting::LodLevel& level = levels.emplace_back();
        level.mesh = Triangles(k < counts.size() ? counts[k] : 2);
        // With no points given, each level keeps the quad's attachments, and Quad sets none.
        if (!points.empty()) level.mesh.attachments = points;
        level.distance = 100.0f * static_cast<float>(k);
        // Only the extra level is named. The detail levels stay unnamed.
        if (k == counts.size()) level.name = "collision";
    }
    return levels;
}

meshtesting::IdxmBone Bone(const char* name) {
    meshtesting::IdxmBone b;
    b.name = name;
    return b;
}

class MeshChecks : public duvtest::Validator {
protected:
    // The order matters. The asset folder services are swapped before LoadTemplates and
    // SetValidationAssetFolder, so the database the data manager takes for dir/asset comes from
    // Acquire. That folder is what CheckLODPerformance trims from the reported paths.
    void SetUp() override {
        Validator::SetUp();
        RecordMainThreadId();
        StartOn({{"inheritance.txt", kInheritance}, {"kind.txt", kKinds}, {"lists/empty.txt", ""}});
        // Kept so that TearDown can put the original services back for later tests.
        saved_ = DUVLib::GetAssetFolderServices();
        DUVLib::AssetFolderServices services = saved_;
        services.acquire = Acquire;
        services.release = ReleaseDatabase;
        DUVLib::SetAssetFolderServices(services);
        Manager().LoadTemplates();
        Manager().SetValidationAssetFolder(Kiv::PString("local"), (dir / "asset"));
    }
    void TearDown() override {
        // Both flags persist on the shared data manager. A failure left set here would silence the
        // next test's animation errors.
        Manager().meshFailure = false;
        Manager().meshMessagesSuppressed = false;
        Manager().PurgeUnusedResources();
        // The data manager gives its database back through the test's services as it stops.
        Validator::TearDown();
        DUVLib::SetAssetFolderServices(saved_);
    }
    // Writes the mesh under the asset folder and returns the path that Write gives. Rewriting the
    // same name replaces the file, which lets a loop reuse names.
    std::string Mesh(const std::string& name, const IdxmFile& file) {
        const std::vector<uint8_t> bytes = meshtesting::WriteIdxm(file);
        return dir.Write("asset/" + name, std::string(bytes.begin(), bytes.end()));
    }
    // Each bone gets one default key. The length defaults to 2.5 s, and AnimationsOnTheCurrentMesh
    // checks that a given length survives the load.
    std::string Kin(const std::string& name, std::vector<const char*> bones, float length = 2.5f) {
        Kiv::KinAnimation a;
        a.length = length;
        for (const char* b : bones)
            a.bones.push_back({Kiv::PString(b), {Kiv::KinKey{}}});
        const std::vector<uint8_t> bytes = a.Write();
        return dir.Write("asset/" + name, std::string(bytes.begin(), bytes.end()));
    }
    // Checks the text as an asset's configuration; the builds of its text decide.
    Rows CheckRows(const std::string& config) {
        // meshFailure gates the "animation before its mesh" error, and a failed load sets it.
        // Clearing both flags lets each check report from a clean state.
        Manager().meshFailure = false;
        Manager().meshMessagesSuppressed = false;
        return Check(config).rows;
    }

    std::string Lod(const std::string& name, const std::vector<meshtesting::LodLevel>& levels) {
        const std::vector<uint8_t> bytes = meshtesting::WriteLodm(levels);
        return dir.Write("asset/" + name, std::string(bytes.begin(), bytes.end()));
    }

    MeshTestEngine engine_;

private:
    DUVLib::AssetFolderServices saved_;
};

// The expected rows are these texts followed by the mesh path after the asset folder, which keeps
// its leading separator, as in "/a.lm".
constexpr const char* kNoAttachments =
    "W container:part Performance: this LOD mesh has no attachment points or animations: ";
constexpr const char* kSingle =
    "W container:part Performance: this LOD mesh has only one detail level: ";
constexpr const char* kLowPoly =
    "W container:part Performance: the last detail level of this LOD mesh has under 300 "
    "polygons: ";

TEST_F(MeshChecks, LODPerformanceAdvice) {
    struct Case {
        const char* name;
        std::vector<int> levels;
        bool collision;
        std::string config;
        Rows rows;
    };
    // In the first case, {250} with collision is one detail level of 250 polygons with no points
    // or animations. It gets all three warnings, in the order CheckLODPerformance issues them.
    const std::string scenery = "kind scenery\nhalvex-build 3.6\n";
    // A "collision" mesh is no detail level: it neither hides a single level nor is counted.
    const std::vector<Case> cases = {
        {"all three, in order",
         {250},
         true,
         scenery + "part\n{\n  mesh a.lm\n}\n",
         {std::string(kNoAttachments) + "/a.lm", std::string(kSingle) + "/a.lm",
          std::string(kLowPoly) + "/a.lm"}},
        {"300 polygons at the last level are enough",
         {900, 300},
         false,
         scenery + "part\n{\n  mesh a.lm\n}\n",
         {std::string(kNoAttachments) + "/a.lm"}},
        {"the last level is the one counted",
         {900, 299},
         true,
         scenery + "part\n{\n  mesh a.lm\n}\n",
         {std::string(kNoAttachments) + "/a.lm", std::string(kLowPoly) + "/a.lm"}},
        {"attachment points", {900, 400}, false, scenery + "part\n{\n  mesh b.lm\n}\n", {}},
        {"a bogey's parts need no advice",
         {250},
         false,
         "kind bogey\nhalvex-build 3.6\npart\n{\n  mesh a.lm\n}\n",
         {}},
        {"a top-level mesh gets no checks", {250}, false, scenery + "mesh a.lm\n", {}},
        {"a text LOD definition loads without checks",
         {250},
         false,
         scenery + "part\n{\n  mesh a.lm.txt\n}\n",
         {}},
        {"an indexed text name gives nothing",
         {250},
         false,
         scenery + "part\n{\n  mesh a.im.txt\n}\n",
         {}},
    };
    // Every case rewrites a.lm, b.lm and the text LOD folder "a" from its own levels, so no case
    // sees the files of the one before. b.lm differs from a.lm only by carrying the point "a.x" on
    // each level.
    for (const Case& c : cases) {
        Lod("a.lm", Levels(c.levels, {}, c.collision));
        Lod("b.lm", Levels(c.levels, *QuadWith({"a.x"}).attachments, c.collision));
        ASSERT_FALSE(
            meshtesting::WriteLodTextFolder(dir / "asset", "a", Levels(c.levels, {}, c.collision))
                .empty());
        // In "the last level is the one counted", SelectLOD(GetLODCount() - 1) lands on the
        // 299-polygon level, not on the collision mesh. The bogey case returns at IsExemptKind on
        // the parent's kind, and the top-level mesh returns because its container has no parent.
        // "a.im.txt" is a ".txt" path whose stem is not ".lm", so LoadMesh returns nullptr
        // silently.
        EXPECT_EQ(CheckRows(c.config), c.rows) << c.name;
    }
}

TEST_F(MeshChecks, RealMeshesOfEveryFormLoad) {
    Mesh("i.im", Triangles(5));
    Lod("l.lm", Levels({40, 12}, *QuadWith({"a.x"}).attachments, true));
    ASSERT_FALSE(
        meshtesting::WriteLodTextFolder(dir / "asset", "t", Levels({7}, {}, false)).empty());
    // A null container still installs the mesh, but LoadMesh skips the performance checks, so no
    // rows follow (406).
    MeshData* indexed = Manager().LoadMesh((dir / "asset/i.im"), nullptr);
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->GetPolygonCount(), 5);
    // LoadMesh returns the base type, and only ".lm" and text LOD paths make an LODMeshData, so
    // the cast checks the kind as well.
    auto* lod = dynamic_cast<LODMeshData*>(Manager().LoadMesh((dir / "asset/l.lm"), nullptr));
    ASSERT_NE(lod, nullptr);
    // Three levels were written, but the collision mesh is not a detail level, so two remain.
    EXPECT_EQ(lod->GetLODCount(), 2u);
    EXPECT_EQ(lod->GetAttachmentPointCount(), 1u);
    // Level 1 is the last detail level, the one Levels built with 12 triangles.
    lod->SelectLOD(1);
    EXPECT_EQ(lod->GetPolygonCount(), 12);
    // "t.lm.txt" takes the text LOD branch: a ".txt" path whose stem ends in ".lm".
    auto* text = dynamic_cast<LODMeshData*>(Manager().LoadMesh((dir / "asset/t.lm.txt"), nullptr));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetLODCount(), 1u);
    EXPECT_EQ(duvtest::Rows(), Rows{});
}

TEST_F(MeshChecks, ProgressiveMeshesByBuildAndAnimationsBeforeAnyMesh) {
    Mesh("old.pm", Quad());
    const std::string unsupported = "Progressive meshes (.pm) are no longer supported.";
    // The build is scaled by 100 and 0.1 is added before truncating. 2.85 gives 285.1, which is
    // under 290, so this is a warning. The 0.1 keeps a float 2.9 read as 289.99… from falling
    // below 290.
    EXPECT_EQ(CheckRows("kind scenery\nhalvex-build 2.85\nmesh old.pm\n"),
              (Rows{"W container:scenery " + unsupported}));
    // 2.9 gives 290.1, which is not under 290, so the same text is reported as an error.
    EXPECT_EQ(CheckRows("kind scenery\nhalvex-build 2.9\nmesh old.pm\n"),
              (Rows{"E container:scenery " + unsupported}));

    Kin("walk.kin", {"root"});
    // No mesh was installed before this check, so the ".kin" branch finds no current mesh and
    // reports the error with the resolved path.
    const Rows once = CheckRows("kind scenery\nhalvex-build 3.6\nanim walk.kin\n");
    const std::string before =
        "E container:scenery An animation cannot be loaded before its mesh: ";
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].substr(0, before.size()), before);
    // The last 15 characters are exactly "/asset/walk.kin", which shows that the full resolved
    // path ends the row.
    EXPECT_EQ(once[0].substr(once[0].size() - 15), "/asset/walk.kin");
    // The flag stays set until the validation ends: a second one in the same run says nothing.
    DUVLib::ErrorHandler::Instance()->Clear();
    // LoadMesh is called directly, not through CheckRows, so meshFailure keeps the value the check
    // above left.
    Manager().LoadMesh((dir / "asset/walk.kin"), nullptr);
    EXPECT_EQ(duvtest::Rows(), Rows{});
}

TEST_F(MeshChecks, InspectionOfALoadedMesh) {
    // The second point's name carries folders, and the loaded mesh keeps only its last part,
    // "a.cut" (450).
    IdxmFile f = QuadWith({"a.plain", "left/deep/a.cut"});
    f.skeleton = Bone("root");
    f.skeleton->children.push_back(Bone("arm"));
    f.subMeshes[0].material.textures = {
        {0, "wood.texture", 0}, {1, "bark.txt", 0}, {2, "plain.tga", 0}, {3, "none.texture", 0}};
    meshtesting::IdxmSubMesh missing = meshtesting::QuadSubMesh();
    missing.material.typeName = "m.nosuchmaterial";
    f.subMeshes.push_back(missing);
    Mesh("m.im", f);
    dir.Write("asset/wood.texture.txt", "Width=2\r\nPrimary=wood.tga\r\n");
    // A 600-character first line comes before bark's Primary line. bark.tga exists, though empty,
    // so bark gives no row.
    dir.Write("asset/bark.txt", std::string(600, 'x') + "\nPrimary=bark.tga");
    dir.Write("asset/bark.tga", "");

    MeshData* mesh = Manager().LoadMesh((dir / "asset/m.im"), nullptr);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->IsLoaded());
    EXPECT_EQ(mesh->GetName().str(), "some name");
    ASSERT_EQ(mesh->GetAttachmentPointCount(), 2u);
    EXPECT_EQ(mesh->GetAttachmentPoints()[0].name.str(), "a.plain");
    EXPECT_EQ(mesh->GetAttachmentPoints()[1].name.str(), "a.cut");
    // The skeleton's root "root" has one child, "arm", and that child is the one child particle
    // expected.
    ASSERT_EQ(mesh->GetChildParticles().size(), 1u);
    EXPECT_EQ(mesh->GetChildParticles()[0].name.str(), "arm");
    // The mesh has two quad sub-meshes, and together they count 4 polygons.
    EXPECT_EQ(mesh->GetPolygonCount(), 4);
    EXPECT_EQ(Manager().GetCurrentMesh(), mesh);
    // InstallMesh sets the shown flag on the mesh it installs.
    EXPECT_EQ(mesh->GetFlags() & Kiv::Particle::kFlagShown, Kiv::Particle::kFlagShown);
    const Rows rows = duvtest::Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "E - Material 'm.nosuchmaterial' of mesh 'm.im' could not be loaded.");
    EXPECT_EQ(rows[1].substr(0, 31), "E - Image 'wood.tga' is missing");

    // A second mesh of the same container replaces it; the current one is hidden first.
    Mesh("n.im", Quad());
    // With a null container, the first mesh loses its shown flag in InstallMesh, and n.im becomes
    // current.
    MeshData* next = Manager().LoadMesh((dir / "asset/n.im"), nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Manager().GetCurrentMesh(), next);
}

TEST_F(MeshChecks, AnimationsOnTheCurrentMesh) {
    IdxmFile f = Quad();
    f.skeleton = Bone("root");
    f.skeleton->children.push_back(Bone("arm"));
    Mesh("body.im", f);
    Mesh("flat.im", Quad());
    Kin("wave.kin", {"arm"}, 1.5f);
    Kin("kick.kin", {"leg"});
    // Only a four-byte header with no body, so the load of the animation fails.
    dir.Write("asset/broken.kin", "KIN1");

    MeshData* mesh = Manager().LoadMesh((dir / "asset/body.im"), nullptr);
    ASSERT_NE(mesh, nullptr);
    // LoadAnimation is called on the mesh itself, not through LoadMesh, so its result and rows can
    // be checked per file.
    EXPECT_TRUE(mesh->LoadAnimation(Kiv::PString((dir / "asset/wave.kin"))));
    ASSERT_EQ(mesh->GetAnimations().size(), 1u);
    EXPECT_EQ(mesh->GetAnimations()[0].length, 1.5f);
    struct Case {
        const char* file;
        const char* text;
    };
    for (const Case& c :
         {Case{"kick.kin", "does not fit the mesh's skeleton."},
          Case{"broken.kin", "could not be loaded."}, Case{"none.kin", "could not be loaded."}}) {
        DUVLib::ErrorHandler::Instance()->Clear();
        EXPECT_FALSE(mesh->LoadAnimation(Kiv::PString(dir / (std::string("asset/") + c.file))))
            << c.file;
        const Rows rows = duvtest::Rows();
        ASSERT_EQ(rows.size(), 1u) << c.file;
        EXPECT_NE(rows[0].find(c.text), std::string::npos) << rows[0];
    }
    // Failed loads add nothing, so only wave.kin remains.
    EXPECT_EQ(mesh->GetAnimations().size(), 1u);

    // A mesh without bones has nothing to animate.
    MeshData* flat = Manager().LoadMesh((dir / "asset/flat.im"), nullptr);
    ASSERT_NE(flat, nullptr);
    DUVLib::ErrorHandler::Instance()->Clear();
    // flat.im has no skeleton, so even an animation that fits body.im cannot be attached.
    EXPECT_FALSE(flat->LoadAnimation(Kiv::PString((dir / "asset/wave.kin"))));
    ASSERT_EQ(duvtest::Rows().size(), 1u);
    EXPECT_NE(duvtest::Rows()[0].find("could not be attached"), std::string::npos);
}

TEST_F(MeshChecks, ResourcesThatDoNotLoad) {
    // Four bytes that do not make a mesh file. The check reports it in a single row.
    dir.Write("asset/bad.im", "JIRF");
    // A whole mesh beside the asset's folder: it would load if it were opened.
    const std::vector<uint8_t> outside = meshtesting::WriteIdxm(Quad());
    // A real mesh lies just outside the asset folder. A single row shows the load failed, and no
    // second set of findings came from opening it.
    dir.Write("outside.im", std::string(outside.begin(), outside.end()));
    const std::string scenery = "kind scenery\nhalvex-build 3.6\n";
    EXPECT_EQ(CheckRows(scenery + "mesh missing.im\n"),
              (Rows{"E container:scenery Mesh 'missing.im' could not be loaded."}));
    EXPECT_EQ(CheckRows(scenery + "mesh bad.im\n").size(), 1u);
    // Names that leave the asset's folder are not opened.
    for (const char* name : {"../outside.im", "a/../../outside.im"})
        EXPECT_EQ(CheckRows(scenery + "mesh " + name + "\n").size(), 1u) << name;
    // A "%" in a name is a character like any other.
    EXPECT_EQ(CheckRows(scenery + "mesh %s%n.im\n"),
              (Rows{"E container:scenery Mesh '%s%n.im' could not be loaded."}));
    // A 3000-character name still gives exactly one row.
    EXPECT_EQ(CheckRows(scenery + "mesh " + std::string(3000, 'a') + ".im\n").size(), 1u);
    // With "alias" nothing about meshes is said.
    EXPECT_EQ(CheckRows(scenery + "alias <kuid:1:2>\nmesh missing.im\n"),
              (Rows{"W - This asset has an 'alias' tag, so mesh problems are not reported."}));
}

TEST_F(MeshChecks, TheBodiesRunOnTheMainThreadWhileTheValidatingThreadWaits) {
    Mesh("m.im", Quad());
    MeshData* loaded = nullptr;
    std::atomic<bool> done{false};
    // LoadMesh runs off the main thread. The main thread pumps the worker queue until the atomic
    // done flag is set, so work the load hands to the main thread can finish.
    std::thread validating([&] {
        loaded = Manager().LoadMesh((dir / "asset/m.im"), nullptr);
        done = true;
    });
    while (!done)
        WorkerCallQueue::Instance().RunPending(0);
    validating.join();
    EXPECT_NE(loaded, nullptr);
}

// The times each file of a folder is opened while the watch lives, as the system tells them.
class OpenWatch {
public:
    // Non-blocking, so read returns -1 once the queue is empty and Opens stops. IN_OPEN reports
    // each open of an entry in the folder.
    explicit OpenWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // The opens since the last call, by name.
    std::map<std::string, int> Opens() {
        std::map<std::string, int> opens;
        // The buffer is aligned for inotify_event, so the reinterpret_cast below reads whole
        // events.
        alignas(inotify_event) char events[4096];
        // Reads until no event is left. Opens therefore drains every event since the last call.
        for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                // Only events with a name are counted. Such events carry the name of an entry
                // inside the watched folder.
                if (e->len > 0) ++opens[e->name];
                // Each event is its header plus len bytes of padded name, which gives the start of
                // the next one.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        return opens;
    }

private:
    int fd_;
};

// Every question put to the disk through the validator's file cache, by path.
std::map<std::string, int>& Asks() {
    // A function-local static, so the counts add up across validations until the test takes them
    // with std::exchange.
    static std::map<std::string, int> asks;
    return asks;
}
// Matches the observer that ObserveDiskAsksForTesting takes. Each path's count goes up by one per
// question.
void CountAsk(std::string_view path) {
    ++Asks()[std::string(path)];
}

// A mesh table of `entries` entries naming one textured mesh and as many naming a mesh that is
// not there.
std::string TableConfig(int entries) {
    // For example, TableConfig(2) gives entries b0, g0, b1 and g1. The b entries name body.im and
    // the g entries name gone.im.
    std::string t = "kind scenery\nhalvex-build 3.6\ntable\n{\n";
    for (int i = 0; i < entries; ++i)
        t += "  b" + std::to_string(i) + "\n  {\n    mesh body.im\n  }\n  g" + std::to_string(i) +
             "\n  {\n    mesh gone.im\n  }\n";
    return t + "}\n";
}

TEST_F(MeshChecks, AValidationLooksUpAndReadsEachFileOnceHoweverManyEntriesNameIt) {
    IdxmFile body = Quad();
    body.subMeshes[0].material.textures = {{0, "body.texture", 0}};
    Mesh("body.im", body);
    // A 1×1 ARGB8888 bitmap written as a real texture file, so body.texture itself loads.
    Kiv::Bitmap pixel(1, 1, Kiv::TextureLevelBitmapFormat(Kiv::kTextureFormatARGB8888));
    Kiv::MeshOutput texture;
    ASSERT_TRUE(Kiv::WriteTextureFile(texture, Kiv::kTextureFormatARGB8888, {{&pixel}}));
    dir.Write("asset/body.texture", std::string(texture.Bytes().begin(), texture.Bytes().end()));
    // The description names gone.bmp, which is missing, while body.bmp exists for the edit at the
    // end.
    dir.Write("asset/body.texture.txt", "Primary=gone.bmp\r\n");
    dir.Write("asset/body.bmp", testsupport::Bmp(4, 4));

    // The lines of a validation as the command host runs it, ended as it ends it.
    auto validate = [&](int entries) {
        const std::string path = dir.Write("asset/config.txt", TableConfig(entries));
        ResultsLog log;
        {
            // The root is scoped so it is destroyed before the purge, and the mesh it holds can
            // then be released.
            DUVLib::Container root;
            DUVLib::ValidateAssetConfig(Kiv::PString(""), path, log, &root);
            DUVLib::CheckAssetTextures(root, log);
        }
        Manager().PurgeUnusedResources();
        // Resetting the flag keeps one validation's failed load from affecting the next.
        Manager().meshFailure = false;
        std::map<std::string, int> lines;
        log.ForEachEntry([&](const ResultsLogEntry& e) { ++lines[std::string(e.text.view())]; });
        return lines;
    };
    DUVLib::AssetFiles::ObserveDiskAsksForTesting(&CountAsk);
    OpenWatch watch(dir / "asset");
    const std::map<std::string, int> one = validate(1);
    // std::exchange takes the counts and leaves the map empty for the next run.
    const std::map<std::string, int> asksOfOne = std::exchange(Asks(), {});
    // This drains the opens of the first run, so `opens` counts only the five-entry run.
    watch.Opens();
    const std::map<std::string, int> five = validate(5);
    const std::map<std::string, int> asksOfFive = std::exchange(Asks(), {});
    const std::map<std::string, int> opens = watch.Opens();
    // The observer is removed before the assertions, so later disk questions are not counted.
    DUVLib::AssetFiles::ObserveDiskAsksForTesting(nullptr);

    // Each entry naming a bad file has its own findings; the texture check's are the folder's.
    auto findings = [&](int entries) {
        // The three per-entry findings scale with the number of entries. The texture check reports
        // the primary image once for the folder.
        return std::map<std::string, int>{
            {"File 'gone.im' does not exist.", entries},
            {"Image 'gone.bmp' is missing: looked for '" + (dir / "asset/gone.bmp") +
                 "', named in '" + (dir / "asset/body.texture.txt") + "'.",
             entries},
            {"Mesh 'gone.im' could not be loaded.", entries},
            {"Primary image 'gone.bmp' named in 'body.texture.txt' is missing.", 1}};
    };
    EXPECT_EQ(one, findings(1));
    EXPECT_EQ(five, findings(5));
    // Five entries ask the disk what one does, and read each file once.
    EXPECT_EQ(asksOfFive, asksOfOne);
    for (const char* name : {"body.im", "body.texture", "body.texture.txt"})
        EXPECT_EQ(opens.count(name) ? opens.at(name) : 0, 1) << name;

    // The next validation reads the edited description afresh.
    dir.Write("asset/body.texture.txt", "Primary=body.bmp\r\n");
    // Now body.bmp exists, so both image findings disappear and only gone.im's findings remain.
    // This shows the description was read again.
    EXPECT_EQ(validate(5),
              (std::map<std::string, int>{{"File 'gone.im' does not exist.", 5},
                                          {"Mesh 'gone.im' could not be loaded.", 5}}));
}

class NoMeshTypes : public MeshChecks {
protected:
    void SetUp() override {
        MeshChecks::SetUp();
        // Mesh types are unregistered after the base SetUp, so the templates and asset folder are
        // already in place.
        UnregisterMeshResourceTypes();
    }
};

TEST_F(NoMeshTypes, TheChecksSayOnceThatTheyAreNotAvailable) {
    const Rows rows =
        CheckRows("kind scenery\nhalvex-build 2.8\nmesh a.pm\npart\n{\n  mesh b.pm\n}\n");
    // The ".pm" findings still come by extension. With build 2.8 they are warnings. The
    // unavailability note appears once, between the top-level row and the part row.
    EXPECT_EQ(rows, (Rows{"W container:scenery Progressive meshes (.pm) are no longer supported.",
                          "W - mesh checks are not available in this build",
                          "W container:part Progressive meshes (.pm) are no longer supported."}));
}

// --- the upgrade's builders that read meshes --------------------------------------------------

class UpgradeWithMeshes : public MeshChecks {
protected:
    std::string Upgrade(const std::string& in) {
        // Sets the build before the tree is parsed, so the upgrade starts at 2.801. Each expected
        // output ends with halvex-build 2.9.
        Manager().SetBuild(2.801f);
        TDBTagRef tree;
        EXPECT_TRUE(ParseTagTreeText(tree, in, true));
        UpgradeConfig(tree);
        std::string out;
        EXPECT_TRUE(AppendTagTreeText(tree, out));
        return out;
    }
    // The expected text goes through the same parse and print as the upgrade's output, so only the
    // trees, not the formatting, are compared.
    std::string Form(const std::string& text) {
        TDBTagRef tree;
        EXPECT_TRUE(ParseTagTreeText(tree, text, true));
        std::string out;
        EXPECT_TRUE(AppendTagTreeText(tree, out));
        return out;
    }
};

constexpr const char* kSettled =
    "username \"u\"\ncategory-era \"1950s\"\ncategory-class \"ZX\"\ncategory-region \"AU\"\n";

// An attached-track entry with a track kuid, two vertex names and the adjoining-track setting. For
// example, Entry("road1", "<kuid:1:8>", "a.road0a", "a.road0b", 1).
std::string Entry(const char* name, const char* kuid, const char* a, const char* b, int adjoining) {
    return std::string(name) + "\n{\ntrack " + kuid + "\nvertices\n{\n0 \"" + a + "\"\n1 \"" + b +
           "\"\n}\nuseadjoiningtracktype " + std::to_string(adjoining) + "\n}\n";
}

TEST_F(UpgradeWithMeshes, TurntableTracksFromBothMeshes) {
    IdxmFile pit = QuadWith(
        {"a.otrack0a", "a.otrack0b", "a.otrack1a", "a.otrack1b", "a.otrack3a", "a.otrack3b"});
    Mesh("pit/pit.im", pit);
    IdxmFile deck = QuadWith({"a.itrack0a", "a.itrack0b"});
    Mesh("deck/deck.im", deck);
    const std::string out = Upgrade(std::string("kind \"turntable\"\nasset-filename \"t\"\n") +
                                    "mode0 \"pit\"\nmode1 \"deck\"\ntrack <kuid:1:7>\n" + kSettled);
    EXPECT_EQ(out, Form(std::string("kind \"turntable\"\n") + kSettled +
                        "mesh-table\n{\ndefault\n{\nmesh \"pit/pit.im\"\nauto-create 1\n}\n"
                        "turntable\n{\nmesh \"deck/deck.im\"\n}\n}\nattached-track\n{\n" +
                        Entry("tracko1", "<kuid:1:7>", "a.otrack0a", "a.otrack0b", 0) +
                        Entry("tracko2", "<kuid:1:7>", "a.otrack1a", "a.otrack1b", 0) +
                        Entry("tracki1", "<kuid:1:7>", "a.itrack0a", "a.itrack0b", 0) +
                        "}\nhalvex-build 2.9\n"));
    EXPECT_EQ(duvtest::Rows(), Rows{});
}

TEST_F(UpgradeWithMeshes, CrossingTracksAndRoads) {
    // "a.road1a" has no "b" partner, so only road pair 0 is expected, as road1, beside track1. The
    // expected output also gains anim "gate/anim.kin".
    IdxmFile gate = QuadWith({"a.road0a", "a.road0b", "a.road1a", "a.track0a", "a.track0b"});
    Mesh("gate/gate.im", gate);
    const std::string out =
        Upgrade(std::string("kind \"mocrossing\"\nasset-filename \"c\"\nmode0 \"gate\"\n") +
                "track <kuid:1:7>\nroad <kuid:1:8>\n" + kSettled);
    EXPECT_EQ(out, Form(std::string("kind \"mocrossing\"\n") + kSettled +
                        "mesh-table\n{\ndefault\n{\nmesh \"gate/gate.im\"\n"
                        "anim \"gate/anim.kin\"\nauto-create 1\n}\n}\nattached-track\n{\n" +
                        Entry("road1", "<kuid:1:8>", "a.road0a", "a.road0b", 1) +
                        Entry("track1", "<kuid:1:7>", "a.track0a", "a.track0b", 1) +
                        "}\nhalvex-build 2.9\n"));
}

TEST_F(UpgradeWithMeshes, SceneryNameEffectsCountFromZero) {
    // Name points 0 and 2 exist, yet the expected output has one name effect, effect 0 on
    // "a.name0", carrying the fontsize of 3.
    IdxmFile house = QuadWith({"a.name0", "a.name2"});
    Mesh("house.im", house);
    const std::string out =
        Upgrade(std::string("kind \"scenery\"\nasset-filename \"house\"\nfontsize 3\n") + kSettled);
    EXPECT_EQ(out, Form(std::string("kind \"scenery\"\n") + kSettled +
                        "mesh-table\n{\ndefault\n{\nauto-create 1\nmesh \"house.im\"\n"
                        "effects\n{\n0\n{\nkind \"name\"\natt \"a.name0\"\nfontsize \"3\"\n"
                        "name \"name\"\n}\n}\n}\n}\nhalvex-build 2.9\n"));
}

}  // namespace
