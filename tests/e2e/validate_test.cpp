// "validate" end to end: the real HalvexUtil asks the real daemon, whose command host checks
// the installed asset against the shipped templates and answers with its findings. The example
// assets validate clean; broken copies of them give exactly their one finding.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mesh/testing/idxm_writer.h"
#include "tests/e2e/utility_fixture.h"
#include "tests/support/bmp.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Bmp;

using e2e::kClean;
// What a scripted asset gets while the install lacks the native script libraries.
constexpr const char* kNoScriptSystem = "WEXCompileAsset unable to initialise script system";

// The one finding of an asset; "<K>" stands for the asset's KUID where the line has no KUID
// of its own.
std::string OneError(const std::string& line) {
    // Builds the expected whole output of a validate run with exactly one error. A line that
    // starts with '<' carries its own KUID and is kept as it is. Any other line gets "<K> : " in
    // front. For example, OneError("Tag 'x' is empty.") gives "- <K> : Tag 'x' is empty.\nOK (1
    // Errors, 0 Warnings)\n", and the caller later swaps "<K>" for the real KUID.
    return "- " + (line[0] == '<' ? "" : std::string("<K> : ")) + line +
           "\nOK (1 Errors, 0 Warnings)\n";
}
std::string OneWarning(const std::string& line) {
    // Same shape as OneError, but for one warning: the marker is "! " instead of "- ", and the
    // summary counts 0 errors and 1 warning.
    return "! " + (line[0] == '<' ? "" : std::string("<K> : ")) + line +
           "\nOK (0 Errors, 1 Warnings)\n";
}
// Replaces every occurrence of from, not only the first. After each replacement the search resumes
// past the inserted text (at + to.size()). This means a to that itself contains from is never
// scanned again. Example: Replace("<K> : <K>", "<K>", "<kuid:424242:201>") replaces both markers
// and then stops.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
// The KUID of the n-th broken fixture.
std::string Kuid(size_t n) {
    // Maps n = 0 to <kuid:424242:201>, n = 1 to <kuid:424242:202>, and so on. The broken fixtures
    // therefore never share a KUID with the unmodified examples (101 to 104) or with the 3xx, 4xx
    // and 5xx assets of the other tests.
    return "<kuid:424242:" + std::to_string(201 + n) + ">";
}

// Fixture for the validate tests. Assets are written under work/a, installed together by one
// installfrompath run, and then validated one KUID at a time through the inherited Run, ExpectRun
// and tree.
class Validate : public e2e::UtilityTest {
protected:
    // Compares the whole standard output, not just a substring, and expects exit code 0. The
    // expected values below show that validate exits with 0 even when it reports errors or
    // warnings, so a finding is detected only through the text.
    void ExpectValidate(const std::string& kuid, const std::string& out) {
        e2e::RunResult r = Run({"validate", kuid});
        EXPECT_EQ(r.out, out) << kuid;
        EXPECT_EQ(r.exitCode, 0) << kuid;
    }
    // Reads the example config straight from the source tree. The fixtures therefore follow
    // whatever the shipped examples currently contain instead of keeping a copy of them.
    std::string Example(const std::string& folder) {
        return tree.ReadFile(std::string(HALVEX_SOURCE_DIR) + "/examples/assets/" + folder +
                             "/config.txt");
    }
    // Every path is relative to work/a, which is the folder that Install passes to installfrompath
    // as "a".
    void Write(const std::string& rel, const std::string& body) {
        tree.WriteFile("work/a/" + rel, body);
    }
    // A single installfrompath run installs everything written so far, and it must succeed with
    // clean output. For this reason each test writes all its assets first and installs once,
    // before any validate call.
    void Install() { ExpectRun({"installfrompath", "a"}, 0, kClean); }
};

// Only the config.txt of each example is copied, with no companion files. The test asserts that
// this alone validates with no findings.
TEST_F(Validate, TheExamplesAreClean) {
    for (const char* folder :
         {"scenery/signal-box", "traincars/yard-shunter", "track/light-rail", "consists/yard-set"})
        Write(folder + std::string("/config.txt"), Example(folder));
    Install();
    // These are the KUIDs that the four example configs carry, in the same order as the folders
    // above.
    for (const char* kuid :
         {"<kuid:424242:101>", "<kuid:424242:102>", "<kuid:424242:103>", "<kuid:424242:104>"})
        ExpectValidate(kuid, kClean);
}

// Each config here is stopped by the check before any tag is examined: an unknown kind, a build
// above the newest one known, the obsolete water kind, and builds outside any range.
TEST_F(Validate, AssetsTheCheckTurnsAwayOrCannotPlace) {
    Write("unknown/config.txt",
          "kuid <kuid:12:1>\nkind \"nosuchkind\"\nusername \"U\"\nhalvex-build 3.5\n");
    Write("future/config.txt",
          "kuid <kuid:12:2>\nkind \"scenery\"\nusername \"F\"\nhalvex-build 3.7\n");
    Write("water/config.txt",
          "kuid <kuid:12:3>\nkind \"water\"\nusername \"W\"\nhalvex-build 3.5\n");
    // Builds whose hundredths no int holds: newer than any, however far; and a negative one,
    // older than any.
    const char* builds[] = {"99999999", "1e+30", "-3"};
    // Build i goes to <kuid:12:4+i>: 99999999 to :4, 1e+30 to :5, and -3 to :6. The expectations
    // below depend on this mapping.
    for (size_t i = 0; i < std::size(builds); ++i)
        Write("build" + std::to_string(i) + "/config.txt",
              "kuid <kuid:12:" + std::to_string(4 + i) +
                  ">\nkind \"scenery\"\nusername \"B\"\nhalvex-build " + builds[i] + "\n");
    // One install for all six assets. The unknown kind and the future build must still install, so
    // that validate can report on them.
    Install();
    ExpectValidate("<kuid:12:1>",
                   OneError("<kuid:12:1> : There is no definition for this asset's kind."));
    // Both huge builds (:4 and :5) get the same "newer build" error as 3.7 does. The negative
    // build (:6) instead gets the message for builds older than 2.7.
    const std::string newer = " : This asset was made for a newer build than this program knows.";
    ExpectValidate("<kuid:12:2>", OneError("<kuid:12:2>" + newer));
    ExpectValidate("<kuid:12:3>", OneWarning("<kuid:12:3> : Water assets are obsolete; this "
                                             "asset was not checked."));
    ExpectValidate("<kuid:12:4>", OneError("<kuid:12:4>" + newer));
    ExpectValidate("<kuid:12:5>", OneError("<kuid:12:5>" + newer));
    ExpectValidate("<kuid:12:6>", OneError("<kuid:12:6> : Asset <kuid:12:6> is older than build "
                                           "2.7 and cannot be validated."));
}

// Each fixture is an example with one fault, and gives that fault's finding alone: one fixture
// for each finding the shipped data reaches without meshes, from the entry, the tag walk, the
// value writers, the tag and container rules and the texture checks. Not reached from a config
// text: an empty tag name and a name held twice (the text form keeps one tag per name), and
// "mustbepaired" on thumbnails (the check makes the compulsory "height" it misses first).
TEST_F(Validate, BrokenExamplesGiveTheirOneFinding) {
    // A scripted asset's second finding depends on the install. With the native script libraries,
    // the compiler reports the missing primary source. Without them, every scripted asset gets
    // kNoScriptSystem instead.
    const std::string noPrimary = tree.ShipsNativeScriptLibraries()
                                      ? "Unable to locate primary script source file 'nofile.gs'"
                                      : kNoScriptSystem;
    // One broken asset: an example config with text appended, any extra files to place beside it,
    // and the complete expected output in which "<K>" stands for that fixture's KUID.
    struct Fixture {
        // The key has two uses. It must be unique among the fixtures, and with its leading '$'
        // removed it becomes the fixture's folder name.
        const char* key;  // the finding's message key
        const char* example;
        std::string change;  // appended to the example's config
        std::string out;
        // Paths are relative to the fixture's folder and may include subfolders, such as
        // art/box.bmp. Defaults to no extra files.
        std::vector<std::pair<std::string, std::string>> files = {};  // beside the config
    };
    // A visible default mesh with no shadow mesh. This yields only the missing-shadow warning.
    const std::string meshTable = "mesh-table\n{\n  default\n  {\n    auto-create 1\n  }\n}\n";
    // The mesh table includes a shadow mesh, so the only finding left comes from night-mesh-base,
    // whose value replaces "%s".
    const std::string withShadow =
        "mesh-table\n{\n  default\n  {\n    auto-create 1\n    night-mesh-base \"%s\"\n  }\n"
        "  shadow\n  {\n    auto-create 0\n  }\n}\n";
    // Replaces only the first "%s", which is the only one in withShadow, and returns the filled-in
    // copy.
    auto nightBase = [&](const std::string& value) {
        std::string text = withShadow;
        return text.replace(text.find("%s"), 2, value);
    };
    // Wraps body in a thumbnails container with a single entry named 0. Body lines must already be
    // indented and end with a newline.
    auto thumbnail = [](const std::string& body) {
        return "thumbnails\n{\n  0\n  {\n" + body + "  }\n}\n";
    };
    // A fixture's position in this vector fixes its KUID through Kuid(n). Both writing and
    // checking derive the KUID from the same index, so reordering the list is harmless.
    const std::vector<Fixture> fixtures = {
        // The entry.
        {"$duv_obsolete_tintwerk", "scenery/signal-box", "kind \"tintwerk-skin\"\n",
         OneWarning("Tintwerk skins are obsolete; this asset was not checked.")},
        // The command turns away what is older than the oldest build the entry checks.
        {"$wex_upload_asset_obsolete", "scenery/signal-box", "halvex-build 2.6\n",
         OneError("Asset <K> is older than build 2.7 and cannot be validated.")},
        {"$duv_container_alias", "scenery/signal-box", "alias <kuid:424242:101>\n",
         OneWarning("This asset has an 'alias' tag, so mesh problems are not reported.")},
        // The tag walk.
        {"$duv_container_nodefinition", "scenery/signal-box", "colour 3\n",
         OneError("'colour' in 'scenery' is not defined for this kind of asset.")},
        {"$duv_container_obsoletetag", "scenery/signal-box", "icon-texture \"icon.tga\"\n",
         OneError("'icon-texture' in 'scenery' is obsolete.")},
        {"$duv_container_missingtag", "scenery/signal-box",
         thumbnail("    image \"thumb.jpg\"\n    height 64\n"),
         OneError("Required tag 'width' is missing.")},
        {"$duv_container_missingcontainer", "scenery/signal-box",
         "attached-track\n{\n  a\n  {\n    track <kuid:424242:103>\n  }\n}\n",
         OneError("Required container 'vertices' is missing.")},
        // The value writers.
        {"$duv_container_emptylistbox", "scenery/signal-box", "category-era \"1850s\"\n",
         OneError("Tag 'category-era' in 'scenery' has no value; pick one from its list.")},
        {"$duv_container_emptycombobox", "consists/yard-set",
         "consist-list\n{\n  car-0\n  {\n    car-kuid <kuid:424242:102>\n    car-dir 5\n  }\n}\n",
         OneError("Tag 'car-dir' in 'car-0' has no value; choose one of its options.")},
        {"$duv_container_notavalidpossibility2", "scenery/signal-box", nightBase("nosuch"),
         OneError("Tag 'night-mesh-base' has the value 'nosuch', which is not one of its choices "
                  "(in 'mesh-table\\default').")},
        {"$duv_container_emptystringerr", "scenery/signal-box", "category-keyword \"\"\n",
         OneError("Tag 'category-keyword' in 'scenery' must not be empty.")},
        // An empty "script" names no script: nothing is compiled.
        {"$duv_container_emptystringwarn", "scenery/signal-box", "script \"\"\n",
         OneError("Tag 'script' in 'scenery' is empty.")},
        {"$duv_container_nopictureext",
         "scenery/signal-box",
         thumbnail("    image \"thumb.gif\"\n    width 64\n    height 64\n"),
         OneError("Tag 'image' in '0' must name an image or texture file."),
         {{"thumb.gif", "GIF89a"}}},
        {"$duv_container_nomeshext",
         "scenery/signal-box",
         "mesh-table\n{\n  default\n  {\n    auto-create 1\n    mesh \"body.txt\"\n  }\n"
         "  shadow\n  {\n  }\n}\n",
         OneError("Tag 'mesh' in 'default' must name a mesh file."),
         {{"body.txt", "not a mesh"}}},
        {"$duv_container_noanimationext",
         "scenery/signal-box",
         "mesh-table\n{\n  default\n  {\n    auto-create 1\n    anim \"walk.txt\"\n  }\n"
         "  shadow\n  {\n  }\n}\n",
         OneError("Tag 'anim' in 'default' must name an animation file (.kin)."),
         {{"walk.txt", "not an animation"}}},
        {"$duv_container_notboolean", "track/light-rail", "istrack 2\n",
         OneWarning("Tag 'istrack' in 'track' must be 0 or 1.")},
        {"$duv_val_nullkuidwarn", "consists/yard-set",
         "consist-list\n{\n  car-0\n  {\n    car-kuid <NULL>\n    car-dir 1\n  }\n}\n",
         OneWarning("Tag 'car-kuid' names no asset (null KUID).")},
        {"$duv_val_arraywrongsize", "traincars/yard-shunter",
         "lights\n{\n  0\n  {\n    color \"255,0\"\n  }\n}\n",
         OneError("Tag 'color' needs 3 values but has 2.")},
        // The tag rules.
        {"$duv_val_notpositive", "traincars/yard-shunter", "mass -3\n",
         OneError("Tag 'mass' must not be negative.")},
        {"$duv_val_notzero", "scenery/signal-box",
         thumbnail("    image \"thumb.jpg\"\n    width 0\n    height 64\n"),
         OneError("Tag 'width' must not be zero.")},
        {"$duv_val_notwithinrange", "traincars/yard-shunter", "engine 5\n",
         OneError("Tag 'engine' must lie between 0 and 3.")},
        {"$duv_val_scriptfiledne", "scenery/signal-box", "script \"nofile\"\n",
         "- <K> : Script file 'nofile' does not exist.\n- <K> : " + noPrimary +
             "\nOK (2 Errors, 0 Warnings)\n"},
        {"$duv_val_file_dne", "scenery/signal-box",
         thumbnail("    image \"none.jpg\"\n    width 64\n    height 64\n"),
         OneError("File 'none.jpg' does not exist.")},
        {"$duv_val_notownparent", "scenery/signal-box",
         "mesh-table\n{\n  default\n  {\n    auto-create 1\n  }\n  night-mesh-base\n  {\n"
         "    night-mesh-base \"default\"\n  }\n  shadow\n  {\n  }\n}\n",
         OneError("A tag has the same name as its container.")},
        // The container rules.
        {"$duv_val_shadow_missing", "scenery/signal-box", meshTable,
         OneWarning("The mesh table has no 'shadow' mesh.")},
        {"$duv_val_no_visible_mesh", "scenery/signal-box",
         "mesh-table\n{\n  shadow\n  {\n    auto-create 0\n  }\n}\n",
         OneWarning("No mesh of the mesh table is visible; set 'auto-create' on one.")},
        {"$duv_val_texturefilenotspecified", "scenery/signal-box", "kind \"groundtexture\"\n",
         OneError("No texture file is named: there is no 'texture' or 'asset-filename' tag.")},
        {"$duv_val_texturefiledne", "scenery/signal-box",
         "kind \"groundtexture\"\ntexture \"none.texture\"\n",
         OneError("Texture 'none.texture' does not exist.")},
        {"$duv_val_texturefilewrongformat",
         "scenery/signal-box",
         "kind \"groundtexture\"\ntexture \"ground.bmp\"\n",
         OneError("Texture 'ground.bmp' must be a converted texture, not a .tga, .bmp or .jpg "
                  "image."),
         {{"ground.bmp", Bmp(4, 4)}}},
        // The texture checks of the asset folder.
        {"$duv_texture_notpower2",
         "scenery/signal-box",
         "",
         OneError("The sides of image 'art/box.bmp' must be powers of two."),
         {{"art/box.texture.txt", "Primary=box.bmp\r\n"}, {"art/box.bmp", Bmp(256, 100)}}},
        {"$duv_texture_missing_primary",
         "scenery/signal-box",
         "",
         OneError("Primary image 'art/none.bmp' named in 'art/box.texture.txt' is missing."),
         {{"art/box.texture.txt", "Primary=none.bmp\r\n"}}},
        {"$duv_texture_missing_alpha",
         "scenery/signal-box",
         "",
         OneError("Alpha image 'box-a.bmp' named in 'box.texture.txt' is missing."),
         {{"box.texture.txt", "Primary=box.bmp\r\nAlpha=box-a.bmp\r\n"}, {"box.bmp", Bmp(4, 4)}}},
        {"$duv_primaryalpha_notsamesize",
         "scenery/signal-box",
         "",
         OneError("The primary and alpha images of 'box.texture.txt' differ in size."),
         {{"box.texture.txt", "Primary=box.bmp\r\nAlpha=box-a.bmp\r\n"},
          {"box.bmp", Bmp(4, 4)},
          {"box-a.bmp", Bmp(8, 8)}}},
        {"$duv_texture_failedload",
         "scenery/signal-box",
         "",
         OneError("Texture 'box.bmp' could not be loaded."),
         {{"box.texture.txt", "Primary=box.bmp\r\n"}, {"box.bmp", "BM truncated"}}},
        {"$duv_non_ansi_texture",
         "scenery/signal-box",
         "",
         OneError("Texture description 'box.texture.txt' holds characters outside plain ASCII."),
         {{"box.texture.txt", "Primary=box.bmp\r\nNote=caf\xc3\xa9\r\n"}, {"box.bmp", Bmp(4, 4)}}},
        {"$duv_duplicatetexture",
         "scenery/signal-box",
         "",
         OneError("Texture 'box.texture' has no texture description (.texture.txt) beside it."),
         {{"box.texture", "converted"}}},
    };
    // Catches two fixtures with the same key. Such fixtures would also write into the same folder.
    std::set<std::string> keys;
    for (size_t n = 0; n < fixtures.size(); ++n) {
        const Fixture& f = fixtures[n];
        EXPECT_TRUE(keys.insert(f.key).second) << "two fixtures for " << f.key;
        // For example, "$duv_val_notzero" becomes the folder "duv_val_notzero/".
        const std::string folder = std::string(f.key).substr(1) + "/";
        std::string config = Example(f.example);
        // Replaces the first KUID in the example config, from '<' through the matching '>', with
        // this fixture's own KUID. Without this, several copies of signal-box would all claim
        // <kuid:424242:101>.
        const size_t at = config.find("<kuid:424242:");
        config.replace(at, config.find('>', at) + 1 - at, Kuid(n));
        // The fault is appended after the whole example text.
        Write(folder + "config.txt", config + f.change);
        // Every fixture gets a thumb.jpg, so thumbnails that name it find a file. Its contents are
        // not an image; the file only has to exist.
        Write(folder + "thumb.jpg", "not read by the check");
        for (const auto& [rel, body] : f.files)
            Write(folder + rel, body);
    }
    // All fixtures are installed in one run, then each is validated separately and compared
    // against its own expected output.
    Install();
    for (size_t n = 0; n < fixtures.size(); ++n)
        ExpectValidate(Kuid(n), Replace(fixtures[n].out, "<K>", Kuid(n)));
}

// A texture description in art/ names a 256 by 100 bitmap, so the unchanged signal-box config
// still gets a power-of-two finding from its folder. Two scripted copies test compiling: one whose
// script compiles and one with a syntax error.
TEST_F(Validate, TexturesAndScriptsOfTheAssetFolder) {
    const std::string box = Example("scenery/signal-box");
    Write("box/config.txt", box);
    Write("box/art/box.texture.txt", "Primary=box.bmp\r\n");
    Write("box/art/box.bmp", Bmp(256, 100));
    std::string scripted = box;
    // 17 is the length of "<kuid:424242:101>" (6 + 6 + 1 + 3 + 1 characters), so the whole KUID is
    // replaced with <kuid:424242:301>.
    scripted.replace(scripted.find("<kuid:424242:101>"), 17, "<kuid:424242:301>");
    // The script tags are appended only in the written file; scripted itself keeps the plain box
    // text.
    Write("scripted/config.txt", scripted + "script \"main\"\nclass \"Box\"\n");
    Write("scripted/main.gs", "class Box\n{\n};\n");
    // broken is built from scripted, which has no script tags yet. After swapping in KUID 302, the
    // script lines are appended exactly once.
    Write("broken/config.txt", Replace(scripted, "<kuid:424242:301>", "<kuid:424242:302>") +
                                   "script \"main\"\nclass \"Box\"\n");
    // "int ;" declares a member with no name, so compiling this script fails.
    Write("broken/main.gs", "class Box\n{\n  int ;\n};\n");
    Install();
    ExpectValidate("<kuid:424242:101>",
                   OneError("<kuid:424242:101> : The sides of image 'art/box.bmp' must be powers "
                            "of two."));
    // Without the native libraries, the scripted asset only gets the no-script-system error. The
    // compile and cache checks below cannot run, so the test stops here.
    if (!tree.ShipsNativeScriptLibraries()) {
        ExpectValidate("<kuid:424242:301>",
                       OneError(std::string("<kuid:424242:301> : ") + kNoScriptSystem));
        return;
    }
    // The script compiles, and the compiled result fills exactly one file in this asset's library
    // cache folder.
    ExpectValidate("<kuid:424242:301>", kClean);
    EXPECT_EQ(tree.FilesBelow(tree.Root() + "/UserData/cache/libraries/kuid 424242 301").size(),
              1u);
    // Calls Run directly because the syntax error's text continues past the part that is matched
    // here. The test checks that part and the summary separately, not the whole output.
    const std::string out = Run({"validate", "<kuid:424242:302>"}).out;
    EXPECT_NE(out.find("- <kuid:424242:302> : HalvexBaseSpec::CacheScripts> Syntax error in "
                       "script of asset 'kuid 424242 302"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("OK (1 Errors, 0 Warnings)"), std::string::npos) << out;
}

// Configs of build 2.8 whose common tags (kuid, kind, username, ...) the shipped templates
// define once, in a definition every kind inherits, and whose description comes before them:
// the upgrade keeps those tags and the asset validates clean, as it does at build 2.9.
TEST_F(Validate, OldConfigsKeepTheTagsTheirKindInherits) {
    // The three category tags, shared by all three configs.
    const std::string categories =
        "category-class \"BD\"\ncategory-region \"UK\"\ncategory-era \"1950s\"\n";
    // Starts with description, so the common tags come only after it.
    const std::string firstLine =
        "description \"A plain hut\"\nkuid <kuid:424242:501>\n"
        "kind \"scenery\"\nusername \"Hut\"\nhalvex-build 2.8\n" +
        categories;
    // Uses name where the other configs use username, and puts description after kind.
    const std::string named =
        "kuid <kuid:424242:502>\nkind \"scenery\"\nname \"Hut\"\n"
        "description \"A plain hut\"\nhalvex-build 2.8\n" +
        categories;
    Write("hut28/config.txt", firstLine);
    // "2.8" appears only in the halvex-build line of firstLine, so this gives the same asset at
    // build 2.9 under KUID 503.
    Write("hut29/config.txt", Replace(Replace(firstLine, "2.8", "2.9"), ":501>", ":503>"));
    Write("named/config.txt", named);
    Install();
    for (const char* kuid : {"<kuid:424242:501>", "<kuid:424242:502>", "<kuid:424242:503>"})
        ExpectValidate(kuid, kClean);
}

// Builds the bytes of an indexed mesh with a single quad submesh, using the test mesh writer.
// Every .im file below gets these bytes.
std::vector<uint8_t> QuadFile() {
    meshtesting::IdxmFile file;
    file.subMeshes.push_back(meshtesting::QuadSubMesh());
    return meshtesting::WriteIdxm(file);
}

// Assets written for build 2.8 the old way are upgraded in memory before the check: what is
// left are the findings of today's data, and no config on disk changes.
TEST_F(Validate, OldAssetsAreUpgradedBeforeTheCheck) {
    // An old asset: its config, the files placed beside it, and its expected output. The out value
    // "<script>" is resolved later according to the install.
    struct Old {
        const char* folder;
        std::string config;
        std::vector<std::string> files;  // beside the config
        std::string out;
    };
    // Lines "E text" or "W text" as the command prints them for the asset "<K>".
    auto Out = [](const std::vector<std::string>& lines) {
        // Turns "E text" and "W text" lines into printed findings with "<K>". Lines not marked 'E'
        // count as warnings. For example, Out({pm, pm}) gives two "! <K> : Progressive meshes ..."
        // lines followed by "OK (0 Errors, 2 Warnings)\n".
        std::string out;
        int errors = 0;
        for (const std::string& l : lines) {
            errors += l[0] == 'E';
            out += (l[0] == 'E' ? "- <K> : " : "! <K> : ") + l.substr(2) + "\n";
        }
        return out + "OK (" + std::to_string(errors) + " Errors, " +
               std::to_string(lines.size() - errors) + " Warnings)\n";
    };
    const std::string pm = "W Progressive meshes (.pm) are no longer supported.";
    // The category tags with -0 and -1 suffixes and build 2.8, appended to every old config.
    const std::string settled =
        "category-region-0 \"AU\"\ncategory-region-1 \"NZ\"\ncategory-era-0 \"1950s\"\n"
        "category-era-1 \"1960s\"\nhalvex-build 2.8\n";
    const std::vector<Old> olds = {
        {"bogey",
         "kuid <kuid:424242:401>\nkind \"bogey\"\nasset-filename \"b1\"\nlight 1\n"
         "origin \"Works\"\ncopyright 2004\n" +
             settled,
         {"b1.pm", "b1_shadow/b1_shadow.pm"},
         Out({pm, pm})},
        {"traincar",
         "kuid <kuid:424242:402>\nkind \"traincar\"\nname \"Old Shunter\"\n"
         "asset-filename \"loco\"\nbogey <kuid:424242:401>\nbogey-1-r <kuid:424242:401>\n"
         "mass 40000\nlicence \"free\"\n" +
             settled,
         {"loco_body/loco_body.pm", "loco_shadow/loco_shadow.pm"},
         Out({pm, pm})},
        {"mojunction",
         "kuid <kuid:424242:403>\nkind \"mojunction\"\nusername \"Old Lever\"\n"
         "asset-filename \"j\"\nmode0 \"Left\"\nmode1 \"Right\"\n" +
             settled,
         {"Left/Left.im", "Right/Right.im"},
         Out({"W The mesh table has no 'shadow' mesh."})},
        {"scenery",
         "kuid <kuid:424242:404>\nkind \"scenery\"\nusername \"Old Shed\"\n"
         "description A shed by the line\nicon-texture \"icon.tga\"\nauteur \"Someone\"\n" +
             settled,
         {"icon.tga"},
         kClean},
        {"interior",
         "kuid <kuid:424242:405>\nkind \"interior\"\nusername \"Old Cab\"\n"
         "asset-filename \"cab\"\nmesh \"cab.im\"\ncamera 0,1,2\n" +
             settled,
         {"cab.im"},
         Out({"W The mesh table has no 'shadow' mesh."})},
        {"behavior",
         "kuid <kuid:424242:406>\nkind \"behavior\"\nusername \"Old Rule\"\n"
         "script \"rule\"\nclass \"Rule\"\nversion 2\n" +
             settled,
         {"rule.gs"},
         "<script>"},
        {"alias",
         "kuid <kuid:424242:407>\nkind \"scenery\"\nusername \"Old Alias\"\n"
         "alias <kuid:424242:404>\nasset-filename \"house\"\n" +
             settled,
         {"house.im"},
         Out({"W This asset has an 'alias' tag, so mesh problems are not reported.",
              "W The mesh table has no 'shadow' mesh."})},
    };
    // Indexed meshes are real (a textured quad) and pass the mesh checks; a progressive mesh
    // is refused by its name alone.
    const std::vector<uint8_t> quad = QuadFile();
    // .im files get the real quad and .gs files get a script that defines class Rule. All other
    // files, such as .pm and .tga, only need to exist, so they get placeholder text.
    for (const Old& o : olds) {
        Write(std::string("old/") + o.folder + "/config.txt", o.config);
        for (const std::string& f : o.files) {
            Write(std::string("old/") + o.folder + "/" + f,
                  f.ends_with(".im")   ? std::string(quad.begin(), quad.end())
                  : f.ends_with(".gs") ? "class Rule\n{\n};\n"
                                       : "not read");
        }
    }
    Install();
    for (const Old& o : olds) {
        // Every config starts with "kuid " (5 characters). For "kuid <kuid:424242:401>", '>' is at
        // index 21, so the substring length is 21 - 4 = 17, which yields the whole
        // "<kuid:424242:401>".
        const std::string kuid = o.config.substr(5, o.config.find('>') - 4);
        // "<kuid:424242:" is 13 characters, so the next 3 characters are the content number, for
        // example 401. They name the installed folder.
        const std::string installed =
            tree.Root() + "/UserData/local/kuid 424242 " + kuid.substr(13, 3) + "/config.txt";
        // Read before validating, so the check below can show that the in-memory upgrade left the
        // installed config unchanged.
        const std::string before = tree.ReadFile(installed);
        // The behavior asset's expected output depends on the install. It validates clean where
        // the script libraries ship, and otherwise gets the no-script-system error.
        const std::string out = o.out != "<script>"                 ? o.out
                                : tree.ShipsNativeScriptLibraries() ? kClean
                                                                    : OneError(kNoScriptSystem);
        ExpectValidate(kuid, Replace(out, "<K>", kuid));
        EXPECT_EQ(tree.ReadFile(installed), before) << o.folder;
        // A non-empty config shows that the comparison above was made on a real installed file.
        EXPECT_FALSE(before.empty()) << installed;
    }
}

}  // namespace
