// The upgrader as config text in, config text out: each case's input is upgraded at its build
// and written in the text form, and compared byte for byte with its expected text in the same
// form (the expectation is parsed and written, so it can be typed without the form's padding).
#include "validation/config_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "configdata/config_text.h"
#include "configdata/tdb_container_tag.h"
#include "validation/data_manager.h"
#include "validation/validation_test_support.h"

namespace {

// The known top-level tags are those a kind's subpossibilities list, and those of every
// definition it inherits, at any depth ("asset-base", then "asset-root", which inherits
// "asset-base" back); "common" is no kind and inherited by none, so what it lists is not known.
constexpr const char* kKinds = R"(
scenery
{
  top-level 1
  inherit { asset-base 1 }
  subpossibilities { kind { } description { } asset-name { } author { } }
}
asset-base { inherit { asset-root 1 } subpossibilities { kuid { } username { } } }
asset-root
{
  inherit { asset-base 1 }
  subpossibilities { halvex-build { } category-era { } category-class { } category-region { } }
}
common { subpossibilities { stray-known { } } }
)";

// A small category-class table: "BIN" fits every kind, "ASC" traincars only.
Kiv::String FakeCategoryClass(const char* kind, const char* code) {
    // Stands in for the category-class lookup that CategoryDefaults calls: an empty result means
    // the code does not fit the kind, and the upgrade then writes "ZX" in its place. Both the code
    // and the kind are compared ignoring case, so "asc" for "TrainCar" still returns "ASC" and
    // stays, while "asc" for "scenery" returns nothing and is replaced.
    const std::string_view k = kind, c = code;
    // "BIN" matches whatever the kind is, which is why kSettled uses it: cases built on kSettled
    // never have their class replaced.
    if (Kiv::EqualsIgnoreCase(c, "BIN")) return "BIN";
    // An empty kind is accepted as a traincar here, so an "ASC" code in a config that has no kind
    // tag is kept.
    if (Kiv::EqualsIgnoreCase(c, "ASC") && (k.empty() || Kiv::EqualsIgnoreCase(k, "traincar")))
        return "ASC";
    // An empty result is the "does not fit" answer that CategoryDefaults tests with IsEmpty.
    return {};
}

// A parse failure is reported together with the offending text. EXPECT is used rather than ASSERT,
// so the case still runs and its comparison fails visibly instead of stopping the whole test.
TDBTagRef Parse(const std::string& text) {
    TDBTagRef tree;
    EXPECT_TRUE(ParseTagTreeText(tree, text, true)) << text;
    return tree;
}

// Both sides of every comparison pass through this writer, so they differ only where the trees
// themselves differ.
std::string Form(const TDBTagRef& tree) {
    std::string out;
    EXPECT_TRUE(AppendTagTreeText(tree, out));
    return out;
}

// A case's text: "{ " and " }" open and close a container on lines of their own, and " | "
// parts the values of one line, so that nested containers fit on a line of the case.
std::string Lines(std::string text) {
    // Rewrites the one-line case notation into the parser's layout, in the order "{ ", " }", " |
    // ". For example, "a { b 1 | c 2 }" becomes "a {\nb 1\nc 2\n}". "bogeys { }" becomes "bogeys
    // {\n}", an empty container, because the first rule already consumes the space.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"{ ", "{\n"}, {" }", "\n}"}, {" | ", "\n"}}) {
        // The search resumes at the start of each replacement rather than after it. This still
        // ends, because no replacement text contains its own pattern.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to);
    }
    return text;
}

// The text as the writer puts it.
std::string Form(const std::string& text) {
    // The expected text goes through Lines, the parser and the writer, exactly as the upgraded
    // tree does. A case can therefore be typed without the writer's indentation.
    return Form(Parse(Lines(text)));
}

// Settled tags most cases carry, so that only what the case is about changes.
constexpr const char* kSettled =
    "category-era \"1950s\"\ncategory-class \"BIN\"\n"
    "category-region \"AU\"\n";

// One upgrade case. The expected texts show that a tag the upgrade writes or replaces lands at the
// end of its container, which is why set tags such as "username" or "halvex-build 2.9" appear
// after kSettled in the outputs.
struct Case {
    // Printed with a failing comparison, so that the case among many in a RunAll list can be
    // identified.
    const char* name;
    float build;  // as the asset gives it; the check stores it plus 0.001
    // Written in the notation that Lines expands. It is upgraded at the case's build.
    std::string in;
    std::string out;
};

// The fixture gives the data manager a small template set taken from kKinds, and swaps the
// category-class lookup for FakeCategoryClass for the duration of each test.
class Upgrade : public duvtest::Validator {
protected:
    void SetUp() override {
        Validator::SetUp();
        // The template text is supplied as kind.txt, along with an empty lists/empty.txt. The
        // templates are loaded only at the end of SetUp, after the files are given and the lookup
        // is swapped.
        StartOn({{"kind.txt", kKinds}, {"lists/empty.txt", ""}});
        // The services are read and set through free functions, so the previous ones are kept here
        // and put back in TearDown. Otherwise the fake lookup would stay in force after the test.
        saved_ = DUVLib::GetAssetFolderServices();
        DUVLib::AssetFolderServices services = saved_;
        // Only the category-class entry is replaced. Every other service is the copy of what was
        // already there.
        services.categoryClass = FakeCategoryClass;
        DUVLib::SetAssetFolderServices(services);
        Manager().LoadTemplates();
    }
    void TearDown() override {
        // Restored before the base class tears down, which reverses the order of SetUp.
        DUVLib::SetAssetFolderServices(saved_);
        Validator::TearDown();
    }
    std::string Run(float build, const std::string& in) {
        // UpgradeConfig multiplies the build by 100 and truncates it. The added 0.001 keeps a
        // float like 2.9 from landing just under 290 through rounding. 2.89 becomes 2.891, that is
        // 289, which is still below 290.
        Manager().SetBuild(build + 0.001f);
        TDBTagRef tree = Parse(Lines(in));
        // Upgraded in place. The same tree is then written out for the comparison.
        UpgradeConfig(tree);
        return Form(tree);
    }
    void RunAll(const std::vector<Case>& cases) {
        // Every case runs even after one fails, and each failure is labelled with its case name.
        for (const Case& c : cases)
            EXPECT_EQ(Run(c.build, c.in), Form(c.out)) << c.name;
    }

private:
    DUVLib::AssetFolderServices saved_;
};

// Traces of the thresholds: 2.8 gives 280, which runs the 2.9 rewrite (the licence goes, and era,
// class and region are filled) and then stamps 2.9; after that, the 3.5 step finds no empty
// category to remove. 2.9 gives 290, so only the empty category-region and category-era go and the
// licence stays. 3.5 gives 350, and nothing runs.
TEST_F(Upgrade, TheBuildDecidesWhichStepsRun) {
    const std::string junk =
        "kind \"scenery\"\nlicence \"x\"\ncategory-region \"\"\n"
        "category-era \"\"\n";
    // The outputs list era, class and region in the order CategoryDefaults sets them, not the
    // order the input gave them, because each set tag is moved to the end.
    RunAll({
        {"2.8: both steps, the 2.9 stamp last", 2.8f, junk,
         "kind \"scenery\"\ncategory-era \"1800s\"\ncategory-class \"ZX\"\n"
         "category-region \"00\"\nhalvex-build 2.9\n"},
        {"2.89 still below 2.90", 2.89f, junk,
         "kind \"scenery\"\ncategory-era \"1800s\"\ncategory-class \"ZX\"\n"
         "category-region \"00\"\nhalvex-build 2.9\n"},
        {"2.9: empty categories go, nothing else", 2.9f, junk, "kind \"scenery\"\nlicence \"x\"\n"},
        {"3.49 as 2.9", 3.49f, junk, "kind \"scenery\"\nlicence \"x\"\n"},
        {"3.5: nothing", 3.5f, junk, junk},
        {"a category that is a name alone does not exist", 3.0f,
         "kind \"scenery\"\ncategory-region\n", "kind \"scenery\"\ncategory-region\n"},
        {"no halvex-build counts as 1.3", 1.3f, "kind \"scenery\"\n",
         "kind \"scenery\"\ncategory-era \"1800s\"\ncategory-class \"ZX\"\n"
         "category-region \"00\"\nhalvex-build 2.9\n"},
    });
}

// Each case adds kSettled so that CategoryDefaults leaves the categories alone and only the
// rewrite under test shows in the output.
TEST_F(Upgrade, GeneralRewrites) {
    const std::string s = kSettled;
    // "kind \"Map\"" keeps its null region for two reasons. Step 2 compares the kind exactly, so
    // "Map" is not "map". Step 14 removes the region only from non-maps, and it compares ignoring
    // case. For CheckRgb, "1,2" leaves "2" after the first comma and nothing after a second, so
    // the tag goes; "1,2," leaves an empty rest and goes too.
    RunAll({
        {"username from name", 2.8f, "username \"\"\nname \"N\"\nasset-filename \"af\"\n" + s,
         s + "username \"N\"\nhalvex-build 2.9\n"},
        {"username from asset-filename", 2.8f, "name \"\"\nasset-filename \"af\"\n" + s,
         s + "username \"af\"\nhalvex-build 2.9\n"},
        {"a map's null region goes", 2.8f, "kind \"map\"\nregion <NULL>\n" + s,
         "kind \"map\"\n" + s + "halvex-build 2.9\n"},
        {"a Map keeps its null region", 2.8f, "kind \"Map\"\nregion <NULL>\n" + s,
         "kind \"Map\"\nregion <NULL>\n" + s + "halvex-build 2.9\n"},
        {"a region outside maps goes", 2.8f, "kind \"map\"\nregion <kuid:1:2>\n" + s,
         "kind \"map\"\nregion <kuid:1:2>\n" + s + "halvex-build 2.9\n"},
        {"a region outside maps goes", 2.8f, "kind \"x\"\nregion <kuid:1:2>\n" + s,
         "kind \"x\"\n" + s + "halvex-build 2.9\n"},
        {"tool leftovers", 2.8f, "thumbnail 1\n.cache 2\n__filename 3\n__dir 4\nstays 5\n" + s,
         "stays 5\n" + s + "halvex-build 2.9\n"},
        {"empty license", 2.8f, "license \"\"\n" + s, s + "halvex-build 2.9\n"},
        {"rgb needs three parts", 2.8f, "rgb \"1,2\"\n" + s, s + "halvex-build 2.9\n"},
        {"rgb of three parts stays", 2.8f, "rgb 1,2,3\n" + s,
         "rgb 1,2,3\n" + s + "halvex-build 2.9\n"},
        {"rgb with nothing after the second comma", 2.8f, "rgb \"1,2,\"\n" + s,
         s + "halvex-build 2.9\n"},
        {"script and class under their new names", 2.8f,
         "script \"old\"\nscriptlibrary \"lib\"\nclasslibrary \"C\"\n" + s,
         s + "script \"lib\"\nclass \"C\"\nhalvex-build 2.9\n"},
        {"font tags and type", 2.8f, "fontsize 3\nfontcolor \"1,2,3\"\ntype \"x\"\n" + s,
         s + "halvex-build 2.9\n"},
        {"function of a speed board", 2.8f, "kind \"MOSpeedBoard\"\nfunction \"f\"\n" + s,
         "kind \"MOSpeedBoard\"\n" + s + "halvex-build 2.9\n"},
        {"function of a trackside object", 2.8f, "kind \"x\"\ntrackside 1\nfunction \"f\"\n" + s,
         "kind \"x\"\ntrackside 1\n" + s + "halvex-build 2.9\n"},
        {"function of a signal stays", 2.8f, "kind \"mosignal\"\ntrackside 1\nfunction \"f\"\n" + s,
         "kind \"mosignal\"\ntrackside 1\nfunction \"f\"\n" + s + "halvex-build 2.9\n"},
        {"comment tags", 2.8f, "; 1\n\" 2\nrem 3\n! 4\n" + s, "! 4\n" + s + "halvex-build 2.9\n"},
        {"the stored build replaces the old one", 2.8f, "halvex-build 2.8\n" + s,
         s + "halvex-build 2.9\n"},
    });
}

// MergeNumbered traces. With only region-1, index 0 is passed over and 1 is taken, giving "US".
// With 0 and 2, the loop stops at the empty 1, so region-2 is left. With only region-2, 0 is
// skipped and 1 ends the loop with nothing taken, so the plain "AU" stays.
TEST_F(Upgrade, NumberedRegionsAndErasMerge) {
    const std::string c = "category-class \"BIN\"\n";
    // In the last case, era-0 is a container, so its text is empty. It is skipped at index 0 and
    // left in place, while 1 and 2 merge as "1950s;1960s" because Plural adds the missing "s".
    RunAll({
        {"regions 0 and 1", 2.8f,
         "category-region \"XX\"\ncategory-region-0 \"au\"\ncategory-region-1 \"nz\"\n"
         "category-era \"1950s\"\n" +
             c,
         "category-era \"1950s\"\n" + c + "category-region \"AU;NZ\"\nhalvex-build 2.9\n"},
        {"a lone region 1", 2.8f, "category-region-1 \"us\"\ncategory-era \"1950s\"\n" + c,
         "category-era \"1950s\"\n" + c + "category-region \"US\"\nhalvex-build 2.9\n"},
        {"a gap at 2 stops", 2.8f,
         "category-region-0 \"au\"\ncategory-region-2 \"nz\"\ncategory-era \"1950s\"\n" + c,
         "category-region-2 \"nz\"\ncategory-era \"1950s\"\n" + c +
             "category-region \"AU\"\nhalvex-build 2.9\n"},
        {"without tag 0 or 1 nothing merges", 2.8f,
         "category-region-2 \"nz\"\ncategory-region \"AU\"\ncategory-era \"1950s\"\n" + c,
         "category-region-2 \"nz\"\ncategory-region \"AU\"\ncategory-era \"1950s\"\n" + c +
             "halvex-build 2.9\n"},
        {"eras get their s", 2.8f,
         "category-era-0 \"1950\"\ncategory-era-1 \"1960s\"\ncategory-region \"AU\"\n" + c,
         "category-region \"AU\"\n" + c + "category-era \"1950s;1960s\"\nhalvex-build 2.9\n"},
        {"a numbered container is no text: the loop ends there", 2.8f,
         "category-era-0 { a 1 }\ncategory-era-1 \"1950\"\ncategory-era-2 \"1960\"\n"
         "category-region \"AU\"\n" +
             c,
         "category-era-0 { a 1 }\ncategory-region \"AU\"\n" + c +
             "category-era \"1950s;1960s\"\nhalvex-build 2.9\n"},
    });
}

// The first case's "bogeys { }" is given up front, so the container that the traincar rewrite
// would add stays in its place. Only the three defaults then show at the end.
TEST_F(Upgrade, CategoryDefaults) {
    // "EU;AU" is compared as one whole string, so it matches none of the worldwide names and
    // stays. Both "eu" and the mixed-case worldwide phrase match ignoring case and become "00".
    RunAll({
        {"era, class and region filled", 2.8f, "kind \"traincar\"\nbogeys { }\n",
         "kind \"traincar\"\nbogeys { }\ncategory-era \"1800s\"\ncategory-class \"ZX\"\n"
         "category-region \"00\"\nhalvex-build 2.9\n"},
        {"a class of another kind is replaced", 2.8f,
         "kind \"scenery\"\ncategory-class \"asc\"\ncategory-era \"1950s\"\n"
         "category-region \"AU\"\n",
         "kind \"scenery\"\ncategory-era \"1950s\"\ncategory-region \"AU\"\n"
         "category-class \"ZX\"\nhalvex-build 2.9\n"},
        {"a class of this kind stays", 2.8f,
         "kind \"TrainCar\"\nbogeys { }\ncategory-class \"asc\"\ncategory-era \"1950s\"\n"
         "category-region \"AU\"\n",
         "kind \"TrainCar\"\nbogeys { }\ncategory-class \"asc\"\ncategory-era \"1950s\"\n"
         "category-region \"AU\"\nhalvex-build 2.9\n"},
        {"worldwide regions become 00", 2.8f,
         "category-region \"eu\"\ncategory-era \"1950s\"\ncategory-class \"BIN\"\n",
         "category-era \"1950s\"\ncategory-class \"BIN\"\ncategory-region \"00\"\n"
         "halvex-build 2.9\n"},
        {"any region in the world", 2.8f,
         "category-region \"Any Region In The World\"\ncategory-era \"1950s\"\n"
         "category-class \"BIN\"\n",
         "category-era \"1950s\"\ncategory-class \"BIN\"\ncategory-region \"00\"\n"
         "halvex-build 2.9\n"},
        {"a merged list with EU stays", 2.8f,
         "category-region \"EU;AU\"\ncategory-era \"1950s\"\ncategory-class \"BIN\"\n",
         "category-region \"EU;AU\"\ncategory-era \"1950s\"\ncategory-class \"BIN\"\n"
         "halvex-build 2.9\n"},
    });
}

// RebuildSoundLists trace. "horn.wav" has no text, so at index 0 it becomes 0 "horn.wav". "b.wav"
// keeps its text "x". The container "sub" at index 2 yields no text and becomes 2 "sub". "n 5" is
// rewritten as the text "5". The rebuilt "sound" is put after "other".
TEST_F(Upgrade, SoundListsAndThumbnails) {
    const std::string s = kSettled;
    // A "sound" that is a text rather than a container is left as it is, because GetContainer
    // finds no container and the entry is skipped.
    RunAll({
        {"bare sound names are numbered", 2.8f,
         "soundscript\n{\n  horn\n  {\n    sound\n    {\n      horn.wav\n      b.wav \"x\"\n"
         "      sub { a 1 }\n      n 5\n    }\n    other 1\n  }\n  flat 3\n}\n" +
             s,
         "soundscript\n{\n  horn\n  {\n    other 1\n    sound\n    {\n      0 \"horn.wav\"\n"
         "      b.wav \"x\"\n      2 \"sub\"\n      n \"5\"\n    }\n  }\n  flat 3\n}\n" +
             s + "halvex-build 2.9\n"},
        {"a sound that is no container stays", 2.8f,
         "soundscript { horn { sound \"a.wav\" } }\n" + s,
         "soundscript { horn { sound \"a.wav\" } }\n" + s + "halvex-build 2.9\n"},
        {"thumbnails from an icon for any kind", 2.8f,
         "kind \"scenery\"\nicon-texture \"i.tga\"\n" + s,
         "kind \"scenery\"\n" + s +
             "thumbnails { 0 { image \"i.tga\" | width 64 | height 64 } }\nhalvex-build 2.9\n"},
        {"behavior with both keeps both", 2.8f,
         "kind \"behavior\"\nicon-texture \"i.tga\"\nthumbnails { }\n" + s,
         "kind \"behavior\"\nicon-texture \"i.tga\"\nthumbnails { }\n" + s + "halvex-build 2.9\n"},
    });
}

// Step 10 removes asset-filename before RewriteByKind runs, so the cases without it show what each
// kind does with no file name. The "bogey" case gets its username "b1" from step 1, which falls
// back on asset-filename.
TEST_F(Upgrade, RewritesByKind) {
    const std::string s = kSettled;
    // The traincar cases: the plain and numbered bogey tags, with "-r" meaning reversed, become
    // numbered entries under "bogeys" until the first gap. bogey-3 after a missing 2 stays, as
    // does a bogey-1 of <NULL>. A traincar with no bogey tags still gets an empty "bogeys".
    RunAll({
        {"bogey mesh table", 2.8f, "kind \"bogey\"\nasset-filename \"b1\"\nlight 1\n" + s,
         "kind \"bogey\"\n" + s +
             "username \"b1\"\n"
             "mesh-table { default { mesh \"b1.pm\" | auto-create 1 }"
             " shadow { mesh \"b1_shadow/b1_shadow.pm\" | auto-create 0 } }\n"
             "halvex-build 2.9\n"},
        {"bogey without af loses its light", 2.8f, "kind \"Bogey\"\nlight 1\n" + s,
         "kind \"Bogey\"\n" + s + "halvex-build 2.9\n"},
        {"a mesh table present is kept", 2.8f,
         "kind \"bogey\"\nasset-filename \"b1\"\nmesh-table { a 1 }\nusername \"u\"\n" + s,
         "kind \"bogey\"\nmesh-table { a 1 }\nusername \"u\"\n" + s + "halvex-build 2.9\n"},
        {"traincar meshes and bogeys", 2.8f,
         "kind \"traincar\"\nusername \"u\"\nasset-filename \"loco\"\nbogey <kuid:1:1>\n"
         "bogey-0 <kuid:1:9>\nbogey-1 <kuid:1:2>\nbogey-1-r <kuid:1:3>\nbogey-3 <kuid:1:4>\n"
         "running-numbers { a 1 }\n" +
             s,
         "kind \"traincar\"\nusername \"u\"\nbogey-0 <kuid:1:9>\nbogey-3 <kuid:1:4>\n" + s +
             "mesh-table { default { mesh \"loco_body/loco_body.pm\" | auto-create 1 }"
             " shadow { mesh \"loco_shadow/loco_shadow.pm\" | auto-create 0 } }\n"
             "bogeys { 0 { bogey <kuid:1:1> | reversed 0 } 1 { bogey <kuid:1:2> | reversed 0 }"
             " 2 { bogey <kuid:1:3> | reversed 1 } }\nhalvex-build 2.9\n"},
        {"traincar with a mesh table still gets bogeys", 2.8f,
         "kind \"traincar\"\nusername \"u\"\nmesh-table { }\nbogey-r <kuid2:1:1:2>\n"
         "bogey-1 <NULL>\nrunning-numbers 3\n" +
             s,
         "kind \"traincar\"\nusername \"u\"\nmesh-table { }\nbogey-1 <NULL>\n"
         "running-numbers 3\n" +
             s + "bogeys { 0 { bogey <kuid2:1:1:2> | reversed 1 } }\nhalvex-build 2.9\n"},
        {"traincar numbered from 0 without a plain bogey", 2.8f,
         "kind \"traincar\"\nusername \"u\"\nbogey-0-r <kuid:1:5>\nbogey-1 <kuid:1:6>\n" + s,
         "kind \"traincar\"\nusername \"u\"\n" + s +
             "bogeys { 0 { bogey <kuid:1:5> | reversed 1 } 1 { bogey <kuid:1:6> | reversed 0 } }\n"
             "halvex-build 2.9\n"},
        {"traincar without bogey tags", 2.8f, "kind \"traincar\"\nusername \"u\"\n" + s,
         "kind \"traincar\"\nusername \"u\"\n" + s + "bogeys { }\nhalvex-build 2.9\n"},
        {"junction meshes", 2.8f,
         "kind \"mojunction\"\nusername \"u\"\nasset-filename \"j\"\nmode0 \"Left\"\n"
         "mode1 \"Right\"\n" +
             s,
         "kind \"mojunction\"\nusername \"u\"\n" + s +
             "mesh-table { left { mesh \"Left/Left.im\" | auto-create \"1\" }"
             " right { mesh \"Right/Right.im\" | auto-create \"0\" } }\nhalvex-build 2.9\n"},
        {"junction without modes gets an empty table", 2.8f,
         "kind \"mojunction\"\nusername \"u\"\nasset-filename \"j\"\n" + s,
         "kind \"mojunction\"\nusername \"u\"\n" + s + "mesh-table { }\nhalvex-build 2.9\n"},
        {"turntable whose meshes do not load", 2.8f,
         "kind \"turntable\"\nusername \"u\"\nasset-filename \"t\"\nmode0 \"pit\"\n"
         "mode1 \"deck\"\ntrack <kuid:1:7>\n" +
             s,
         "kind \"turntable\"\nusername \"u\"\ntrack <kuid:1:7>\n" + s +
             "mesh-table { default { mesh \"pit/pit.im\" | auto-create 1 }"
             " turntable { mesh \"deck/deck.im\" } }\nhalvex-build 2.9\n"},
        {"crossing whose mesh does not load", 2.8f,
         "kind \"mocrossing\"\nusername \"u\"\nasset-filename \"c\"\nmode1 \"x\"\n"
         "track <kuid:1:7>\nroad <kuid:1:8>\n" +
             s,
         "kind \"mocrossing\"\nusername \"u\"\n" + s +
             "mesh-table { default { mesh \"mode0/mode0.im\" | anim \"mode0/anim.kin\""
             " | auto-create 1 } }\nhalvex-build 2.9\n"},
        {"crossing without af loses track and road", 2.8f,
         "kind \"mocrossing\"\nusername \"u\"\ntrack <kuid:1:7>\nroad <kuid:1:8>\n" + s,
         "kind \"mocrossing\"\nusername \"u\"\n" + s + "halvex-build 2.9\n"},
        {"groundtexture", 2.8f,
         "kind \"groundtexture\"\nusername \"u\"\nasset-filename \"g\"\nrgb 1,2,3\nlight 1\n" + s,
         "kind \"groundtexture\"\nusername \"u\"\n" + s +
             "texture \"g.texture\"\nhalvex-build 2.9\n"},
        {"texture keeps its texture", 2.8f,
         "kind \"texture\"\nusername \"u\"\nasset-filename \"g\"\ntexture \"t.texture\"\n" + s,
         "kind \"texture\"\nusername \"u\"\ntexture \"t.texture\"\n" + s + "halvex-build 2.9\n"},
        {"mesh loses its light", 2.8f, "kind \"mesh\"\nlight 1\n" + s,
         "kind \"mesh\"\n" + s + "halvex-build 2.9\n"},
        {"track with af", 2.8f,
         "kind \"track\"\nusername \"u\"\nasset-filename \"t\"\nheight 1\nmini \"m\"\n" + s,
         "kind \"track\"\nusername \"u\"\n" + s + "halvex-build 2.9\n"},
        {"bridge with af keeps its height", 2.8f,
         "kind \"bridge\"\nusername \"u\"\nasset-filename \"t\"\nheight 1\nmini \"m\"\n" + s,
         "kind \"bridge\"\nusername \"u\"\nheight 1\n" + s + "halvex-build 2.9\n"},
        {"track without af keeps both", 2.8f, "kind \"track\"\nheight 1\nmini \"m\"\n" + s,
         "kind \"track\"\nheight 1\nmini \"m\"\n" + s + "halvex-build 2.9\n"},
        {"scenery whose mesh does not load", 2.8f,
         "kind \"scenery\"\nusername \"u\"\nasset-filename \"house\"\nauto-animation 1\n"
         "bendy 1\nnight \"lit\"\nfontsize 3\n" +
             s,
         "kind \"scenery\"\nusername \"u\"\n" + s +
             "mesh-table { default { auto-create 1 | mesh \"house.im\" | anim \"anim.kin\""
             " | animation-loop-speed 1.0 } night { mesh \"house/lit.im\""
             " | night-mesh-base \"default\" } }\nhalvex-build 2.9\n"},
        {"buildable without animation", 2.8f,
         "kind \"buildable\"\nusername \"u\"\nasset-filename \"b\"\nauto-animation 0\n"
         "bendy 1\n" +
             s,
         "kind \"buildable\"\nusername \"u\"\nbendy 1\n" + s +
             "mesh-table { default { auto-create 1 | mesh \"b.im\" } }\nhalvex-build 2.9\n"},
        {"a night beside a mesh table goes", 2.8f,
         "kind \"scenery\"\nusername \"u\"\nmesh-table { }\nnight \"lit\"\n" + s,
         "kind \"scenery\"\nusername \"u\"\nmesh-table { }\n" + s + "halvex-build 2.9\n"},
        {"interior", 2.8f,
         "kind \"interior\"\nusername \"u\"\nasset-filename \"i\"\nmesh \"cab.im\"\n"
         "attachment { a { att \"a.x\" } b { att \"a.y\" | att-parent \"p\" } c 5 }\n"
         "camera 1,2,3\ncameralist { camera0 1 | camera1 2 }\n" +
             s,
         "kind \"interior\"\nusername \"u\"\n"
         "cameralist { camera0 1 | camera1 2 | camera2 1,2,3,0,0 }\n" +
             s +
             "mesh-table { a { att \"a.x\" | att-parent \"default\" }"
             " b { att \"a.y\" | att-parent \"p\" } c { } default { mesh \"cab.im\" | auto-create "
             "1 } }\n"
             "cameradefault 0\nhalvex-build 2.9\n"},
        {"interior camera without a list", 2.8f,
         "kind \"interior\"\nusername \"u\"\ncamera 1,2,3\ncameradefault 2\n" + s,
         "kind \"interior\"\nusername \"u\"\ncameradefault 2\n" + s +
             "cameralist { camera0 1,2,3,0,0 }\nhalvex-build 2.9\n"},
        {"interior camera that is no list of numbers stays", 2.8f,
         "kind \"interior\"\nusername \"u\"\ncamera { a 1 }\ncameralist 4\n" + s,
         "kind \"interior\"\nusername \"u\"\ncamera { a 1 }\ncameralist 4\n" + s +
             "cameradefault 0\nhalvex-build 2.9\n"},
    });
}

// NameEffects only runs beside a mesh table (step 13). e1 gets its own tag name. e2 keeps the name
// it has. e3's kind "Name" differs in case and is left alone. e4 is no container.
TEST_F(Upgrade, NameEffectsTakeTheirTagName) {
    const std::string s = kSettled;
    RunAll({
        {"unnamed name effects", 2.8f,
         "username \"u\"\nmesh-table { default { effects { e1 { kind \"name\" }"
         " e2 { kind \"name\" | name \"kept\" } e3 { kind \"Name\" } e4 3 } } other 1 }\n" +
             s,
         "username \"u\"\nmesh-table { default { effects { e1 { kind \"name\" | name \"e1\" }"
         " e2 { kind \"name\" | name \"kept\" } e3 { kind \"Name\" } e4 3 } } other 1 }\n" +
             s + "halvex-build 2.9\n"},
    });
}

// Each case sets a username, so that step 1 and the username rules stay out of the way of the junk
// rules being checked.
TEST_F(Upgrade, JunkAndAuthorTags) {
    const std::string s = kSettled;
    // In the walk after "description", unknown bare words are removed until a known tag or a
    // container is reached. "author" stops it at once, so "more" stays, and "for" is removed by
    // the second junk list instead. Among the malformed names, "ab_1" and "_a" are the only
    // survivors.
    RunAll({
        {"first junk list", 2.8f,
         "username \"u\"\nlicence 1\nname-de \"x\"\nobjremarks \"y\"\nhalvex 1\nversion 2\n"
         "obsolete 3\nlicence 4\n" +
             s,
         "username \"u\"\n" + s + "halvex-build 2.9\n"},
        {"auteur overwrites author", 2.8f, "username \"u\"\nauthor \"old\"\nauteur \"new\"\n" + s,
         "username \"u\"\n" + s + "author \"new\"\nhalvex-build 2.9\n"},
        {"name next to a username goes", 2.8f, "username \"u\"\nname \"n\"\n" + s,
         "username \"u\"\n" + s + "halvex-build 2.9\n"},
        {"user-name and organization", 2.8f,
         "username \"\"\nuser-name \"x\"\norganization \"o\"\norganisation \"kept\"\n" + s,
         "username \"\"\norganisation \"kept\"\n" + s + "halvex-build 2.9\n"},
        {"user-name fills an absent username", 2.8f, "user-name \"x\"\n" + s,
         s + "username \"x\"\nhalvex-build 2.9\n"},
        {"description: alone becomes description", 2.8f, "username \"u\"\ndescription: \"d\"\n" + s,
         "username \"u\"\n" + s + "description \"d\"\nhalvex-build 2.9\n"},
        {"stray words after description", 2.8f,
         "username \"u\"\ndescription \"A\"\nlovely\nwords\nkind \"scenery\"\nfor\n" + s,
         "username \"u\"\ndescription \"A\"\nkind \"scenery\"\n" + s + "halvex-build 2.9\n"},
        {"a known tag at once stops the walk; for goes with the second list", 2.8f,
         "username \"u\"\ndescription \"A\"\nauthor \"a\"\nmore\nfor\n" + s,
         "username \"u\"\ndescription \"A\"\nauthor \"a\"\nmore\n" + s + "halvex-build 2.9\n"},
        {"a container stops the walk", 2.8f,
         "username \"u\"\ndescription \"A\"\nw1\nbox { }\nw2\n" + s,
         "username \"u\"\ndescription \"A\"\nbox { }\nw2\n" + s + "halvex-build 2.9\n"},
        {"tags a kind inherits are known, however deep", 2.8f,
         "description \"A plain hut\"\nkuid <kuid:1:2>\nkind \"scenery\"\nusername \"u\"\n"
         "halvex-build 2.8\n" +
             s,
         "description \"A plain hut\"\nkuid <kuid:1:2>\nkind \"scenery\"\nusername \"u\"\n" + s +
             "halvex-build 2.9\n"},
        {"a user name made from \"name\" after the description stays", 2.8f,
         "kuid <kuid:1:2>\nkind \"scenery\"\nname \"Hut\"\ndescription \"A plain hut\"\n" + s,
         "kuid <kuid:1:2>\nkind \"scenery\"\ndescription \"A plain hut\"\n" + s +
             "username \"Hut\"\nhalvex-build 2.9\n"},
        {"a tag known only to a non-kind entry is stray", 2.8f,
         "username \"u\"\ndescription \"A\"\nstray-known 1\nkind \"scenery\"\n" + s,
         "username \"u\"\ndescription \"A\"\nkind \"scenery\"\n" + s + "halvex-build 2.9\n"},
        {"asset- tags", 2.8f,
         "username \"u\"\nasset 1\nasset-name \"kept\"\nasset-x 2\nasset- 3\nasse 4\n"
         "assetx 5\n" +
             s,
         "username \"u\"\nasset-name \"kept\"\nasse 4\nassetx 5\n" + s + "halvex-build 2.9\n"},
        {"second junk list", 2.8f,
         "username \"u\"\nby 1\nyou 2\nthe 3\n- 4\n// 5\n* 6\nfeel 7\nkeep 8\nkeeper 9\n" + s,
         "username \"u\"\nkeeper 9\n" + s + "halvex-build 2.9\n"},
        {"malformed names", 2.8f,
         "username \"u\"\n0 1\n___ 2\nit's 3\na{b 4\n12 5\nab_1 6\nx\"y 7\n_a 8\n" + s,
         "username \"u\"\nab_1 6\n_a 8\n" + s + "halvex-build 2.9\n"},
    });
}

// In kKinds only scenery carries "top-level 1". The asset-base and asset-root entries inherit each
// other, so following inheritance has to stop on the cycle and still collect both entries' tags.
TEST_F(Upgrade, TheIsKnownTopLevelSetFollowsTheTemplates) {
    const std::pair<const char*, bool> names[] = {
        {"asset-name", true},   {"author", true},        // the kind's own
        {"username", true},     {"kuid", true},          // inherited
        {"category-era", true}, {"halvex-build", true},  // inherited by what it inherits
        {"stray-known", false},                          // an entry no kind inherits
        {"scenery", false},     {"asset-base", false},   // names of definitions
    };
    // Each name is checked against its expected answer, and any mismatch is labelled with the
    // name.
    for (const auto& [name, known] : names)
        EXPECT_EQ(DUVLib::upgrade::IsKnownTopLevelTag(Kiv::PString(name)), known) << name;
}

// A container where a text is expected has empty text, so the step that reads it does nothing with
// it. scriptlibrary still exists, so "script" is written as empty text and scriptlibrary removed.
// asset-filename is removed by step 10 whatever its shape.
TEST_F(Upgrade, ValuesOfTheWrongShapeLeaveTheirStepAlone) {
    const std::string s = kSettled;
    // The empty tree returns before any step runs, so it gets no halvex-build stamp either.
    RunAll({
        {"containers where texts are expected", 2.8f,
         "username { a 1 }\nname { b 2 }\nkind { c 3 }\nasset-filename { d 4 }\n"
         "scriptlibrary { e 5 }\n" +
             s,
         "username { a 1 }\nkind { c 3 }\n" + s + "script \"\"\nhalvex-build 2.9\n"},
        {"texts where containers are expected", 2.8f,
         "username \"u\"\nsoundscript \"s\"\nattachment \"a\"\n" + s,
         "username \"u\"\nsoundscript \"s\"\nattachment \"a\"\n" + s + "halvex-build 2.9\n"},
        {"an empty tree stays empty", 2.8f, "", ""},
    });
}

// Set up so that each cleaning step meets a large count. There are 40000 stray words for the walk
// after "description", which stops at "kind"; 30000 "asset-" tags; 30000 names that start with a
// digit; and 2000 numbered regions.
TEST_F(Upgrade, AHundredThousandJunkTagsAreCleaned) {
    // Every one of them goes by a walk that removes tags in bulk: the test finishes at once
    // where removing them one by one would take minutes.
    std::string in = "username \"u\"\ndescription \"A\"\n";
    for (int i = 0; i < 40000; ++i)
        in += "w" + std::to_string(i) + "\n";
    in += "kind \"scenery\"\n";
    for (int i = 0; i < 30000; ++i)
        in += "asset-" + std::to_string(i) + " 1\n";
    for (int i = 0; i < 30000; ++i)
        in += std::to_string(i) + " 1\n";
    // All 2000 regions have text, so MergeNumbered takes every one, upper-cases each "r", and
    // overwrites kSettled's "AU" with the merged list.
    for (int i = 0; i < 2000; ++i)
        in += "category-region-" + std::to_string(i) + " \"r\"\n";
    in += kSettled;
    std::string out =
        "username \"u\"\ndescription \"A\"\nkind \"scenery\"\n"
        "category-era \"1950s\"\ncategory-class \"BIN\"\ncategory-region \"R";
    // The first "R" is written above, so 1999 more give the 2000 merged parts, and the list lands
    // after the class as a set tag.
    for (int i = 1; i < 2000; ++i)
        out += ";R";
    out += "\"\nhalvex-build 2.9\n";
    EXPECT_EQ(Run(2.8f, in), Form(out));
}

}  // namespace
