// The script world by compile-load-run: scripts run in a HalvexScriptContext against the real
// wexdaemon of a temporary install tree, reaching assets, security tokens, scriptable objects,
// script libraries and a native plug-in of our own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "assetdb/asset_status.h"
#include "assetdb/request_ids.h"
#include "assetdb/request_test_support.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_edit.h"
#include "configdata/tdb_container_tag.h"
#include "script/natives/gso_kuid.h"
#include "script/natives/native_scripts_test_support.h"
#include "script/vm/gs_call.h"
#include "script/world/world_test_support.h"

namespace {

namespace fs = std::filesystem;
using GSRuntime::ER_Done;
using HalvexWorld::HalvexScriptContext;

// Each method wraps one native so the fixture can call it by signature through Run. Those whose
// native may give null (Clone, Facts, TableAsset, Rule, Parent, ImageWidth, Strings) turn that
// null into a marker string or -1. The C++ side then compares plain text or ints instead of
// following a null object.
const char* const kTest = R"(include "Halvex.gs"

class Test isclass HalvexScriptBase
{
  public float Normalized() { return GetNormalizedSystemTime(); }
  public string Date() { return GetSystemYear() + "-" + GetSystemMonth() + "-" + GetSystemDate() + " " + GetSystemHour() + ":" + GetSystemMinute() + ":" + GetSystemSecond(); }
  public float Version() { return GetHalvexVersion(); }
  public int Build() { return GetHalvexBuild(); }
  public void Say(string text) { Log(text); }
  public bool NoURL() { return OpenURL("http://example.invalid/"); }
  public bool NoSystemCall() { return HalvexSystemCall("x", null) == null; }
  public string Clone(KUID k) { KUID c = CloneKUID(k); if (!c) return "<null>"; return c.GetHTMLString(); }

  public bool SameAsset(KUID k) { Asset a = FindAsset(k); return a and a == FindAsset(k); }
  public Asset Find(KUID k) { return FindAsset(k); }
  public string Facts(KUID k)
  {
    Asset a = FindAsset(k);
    if (!a) return "<null>";
    return a.GetKUID().GetHTMLString() + "|" + a.GetLocalisedName() + "|" + a.GetLocalisedDescription() + "|" + a.GetCategoryRegion() + "|" + a.GetCategoryEra() + "|" + a.GetInfoURL() + "|" + a.IsLocallyModified() + "|" + a.IsBuiltIn() + "|" + a.IsOnTheVendrix();
  }
  public string Table(KUID k, string name) { return FindAsset(k).LookupKUIDTable(name).GetHTMLString(); }
  public string TableAsset(KUID k, string name) { Asset b = FindAsset(k).FindAsset(name); if (!b) return "<null>"; return b.GetLocalisedName(); }
  public bool Favorite(KUID k) { return FindAsset(k).GetIsFavorite(); }
  public bool SetFavorite(KUID k, bool f) { Asset a = FindAsset(k); a.SetIsFavorite(f); return a.GetIsFavorite(); }
  public bool Supports(KUID k, float v) { return FindAsset(k).SupportsHalvexBuildVersion(v); }
  public void SetLocked(KUID k) { FindAsset(k).GetConfigSoup().SetNamedTag("x", 1); }
  public string ConfigName(KUID k) { return FindAsset(k).GetConfigSoup().GetNamedTag("username"); }
  public string Rule(KUID k, string n) { Soup s = FindAsset(k).GetSessionRuleData(n); if (!s) return "<none>"; return s.GetNamedTag("x"); }
  public string Parent(KUID k) { Asset p = FindAsset(k).GetParent(); if (!p) return "<none>"; return "some"; }
  public int Dependencies(KUID k) { return FindAsset(k).GetDependencyList().CountKUIDs(); }
  public int ImageWidth(KUID k, string file) { Image i = FindAsset(k).LoadImage(file); if (!i) return -1; return i.GetWidth(); }
  public string Strings(KUID k, string name) { StringTable t = FindAsset(k).GetStringTable(); if (!t) return "<none>"; return t.GetString(name); }
  public int CountOf(string kind) { Asset[] list = GetAssetList(kind); return list.size(); }
};
)";

// Gives the bit pattern of a float as the 32-bit argument word that a script float parameter
// takes. memcpy copies the four bytes without breaking aliasing rules, so FloatWord(3.6f) hands
// the script exactly 3.6f.
uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// Fixture giving each test the script world of the base, with kTest compiled and helpers to wrap
// KUIDs and call class Test.
class ScriptWorld : public worldtest::ScriptWorldTest {
protected:
    void SetUp() override {
        worldtest::ScriptWorldTest::SetUp();
        // The base SetUp may end with a fatal failure; returning here keeps BuildLibraries from
        // running against a world that was not made.
        if (HasFatalFailure()) return;
        // Compiled once per test, so every test of this fixture and of its subclasses can call
        // class Test.
        BuildLibraries({{"t.gs", kTest}});
    }
    // Wraps the KUID in a new script KUID object of context c. Returns its instance word, the form
    // a KUID parameter takes in an argument list.
    uint32_t Kuid(GSRuntime::GSContext* c, const KUID& k) {
        return ScriptNatives::GSOKUID::NewKUIDObject(c, k)->instance;
    }
    worldtest::ScriptResult Run(GSRuntime::GSContext* c, const char* signature,
                                const std::vector<uint32_t>& args = {}) {
        return Call(c, "Test", signature, args);
    }
};

// The record the installed reader hands back; tests change it between calls so each native sees a
// fixed clock.
HalvexWorld::LocalTimeRecord gNow;

TEST_F(ScriptWorld, TheDateAndTimeNativesReadTheLocalClock) {
    // The reader returns gNow when called, not when installed, so setting gNow before each Run
    // changes what the next native reads.
    HalvexWorld::SetLocalTimeReader([] { return gNow; });
    HalvexScriptContext* c = NewContext();
    const struct {
        int hour, minute, second;
        float normalized;
    } cases[] = {{18, 0, 0, 0.25f}, {0, 0, 0, 0.5f}, {12, 0, 0, 0.0f}, {6, 0, 0, 0.75f}};
    for (const auto& tc : cases) {
        gNow = {2026, 12, 11, tc.hour, tc.minute, tc.second};
        worldtest::ScriptResult r = Run(c, "$float@Test::Normalized()");
        ASSERT_EQ(r.result, ER_Done);
        EXPECT_FLOAT_EQ(r.AsFloat(), tc.normalized) << tc.hour;
    }
    // One second before noon is the last moment before the value wraps to 0. It gives 86399/86400,
    // about 0.99999, which lies between 0.999 and 1.
    gNow = {2026, 12, 11, 11, 59, 59};
    const float justBefore = Run(c, "$float@Test::Normalized()").AsFloat();
    EXPECT_LT(justBefore, 1.0f);
    EXPECT_GT(justBefore, 0.999f);
    gNow = {2027, 2, 3, 4, 5, 6};
    // Date joins the fields with no zero padding, so month 2, hour 4 and the other small fields
    // show as single digits.
    EXPECT_EQ(Run(c, "$string@Test::Date()").text, "2027-2-3 4:5:6");
    // Removes the reader so later tests read the real local clock instead of gNow.
    HalvexWorld::SetLocalTimeReader(nullptr);
}

TEST_F(ScriptWorld, TheScriptBaseAnswersWhatThisProgramHasNoHostFor) {
    HalvexScriptContext* c = NewContext();
    // This context answers the version and build natives with fixed numbers of its own.
    EXPECT_FLOAT_EQ(Run(c, "$float@Test::Version()").AsFloat(), 3.6f);
    EXPECT_EQ(Run(c, "$int@Test::Build()").AsInt(), 49922);
    // OpenURL reports false. HalvexSystemCall gives null, which NoSystemCall reports as 1.
    EXPECT_EQ(Run(c, "$bool@Test::NoURL()").AsInt(), 0);
    EXPECT_EQ(Run(c, "$bool@Test::NoSystemCall()").AsInt(), 1);
    // The text reaches the log unchanged: "%s" stays literal rather than being read as a format.
    worldtest::ScriptResult said = Run(c, "$void@Test::Say(string)", {Str("hello %s")});
    EXPECT_EQ(said.result, ER_Done);
    EXPECT_TRUE(said.Logged("hello %s"));
    // CloneKUID keeps the version of <kuid2:12:34:2>. A null KUID (word 0) clones to null, which
    // Clone reports as "<null>".
    EXPECT_EQ(Run(c, "$string@Test::Clone(KUID)", {Kuid(c, KUID{12, 34, 2})}).text,
              "<kuid2:12:34:2>");
    EXPECT_EQ(Run(c, "$string@Test::Clone(KUID)", {0}).text, "<null>");
}

TEST_F(ScriptWorld, AScriptBaseNativeInAnotherKindOfContextFailsItsBinding) {
    // A plain GSContext is not a HalvexScriptContext, so the script-base native cannot be bound
    // and the call ends with a result other than ER_Done.
    GSRuntime::GSContext plain;
    worldtest::ScriptResult r = Run(&plain, "$int@Test::Build()");
    EXPECT_NE(r.result, ER_Done);
    // The same call in a HalvexScriptContext succeeds, so the failure above comes from the kind of
    // context and not from the script.
    EXPECT_EQ(Run(NewContext(), "$int@Test::Build()").AsInt(), 49922);
}

}  // namespace

namespace {

// Three KUIDs under one user number. AssetWorld installs shed and loco; kMissing is installed only
// by the test that adds it late.
const KUID kShed(424242, 1);
const KUID kLoco(424242, 2);
const KUID kMissing(424242, 99);

// Shed config: loco sits in kuid-table, and spare (<kuid:424242:3>) sits in optional-kuid-table
// but is never installed. rule-data and string-table give one entry each for the rule and string
// tests.
std::string ShedConfig() {
    return "kuid <kuid:424242:1>\n"
           "kind \"scenery\"\n"
           "username \"Test Shed\"\n"
           "description \"A shed for tests.\"\n"
           "category-region \"AU\"\n"
           "category-era \"1950s\"\n"
           "info-url \"http://example.invalid/shed\"\n"
           "halvex-build 3.6\n"
           "kuid-table\n{\n  loco <kuid:424242:2>\n}\n"
           "optional-kuid-table\n{\n  spare <kuid:424242:3>\n}\n"
           "rule-data\n{\n  night\n  {\n    x \"dark\"\n  }\n}\n"
           "string-table\n{\n  greeting \"hello\"\n}\n";
}

class AssetWorld : public ScriptWorld {
protected:
    void SetUp() override {
        ScriptWorld::SetUp();
        if (HasFatalFailure()) return;
        // Installs the shed with a 3x2 picture and a bare loco, both of kind scenery, so a scenery
        // list holds exactly these two.
        InstallText("shed", ShedConfig(), {{"pic.tga", Tga(3, 2)}});
        InstallText("loco", "kuid <kuid:424242:2>\nkind \"scenery\"\nusername \"Test Loco\"\n");
    }
    void InstallText(const std::string& name, const std::string& config,
                     const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // Each asset gets its own source folder named after it. config.txt and any extra files go
        // in before Install, and binary mode keeps the bytes as written.
        const std::string folder = Source(name);
        fs::create_directories(folder);
        std::ofstream(folder + "/config.txt", std::ios::binary) << config;
        for (const auto& [file, body] : files)
            std::ofstream(folder + "/" + file, std::ios::binary) << body;
        Install(folder);
    }
    // An uncompressed true-colour TGA of the size.
    static std::string Tga(int w, int h) {
        // An 18-byte TGA header. Byte 2 holds the image type, bytes 12 and 14 the low bytes of
        // width and height, and byte 16 the bits per pixel, so only sizes up to 255 fit.
        std::string t(18, '\0');
        t[2] = 2;
        t[12] = static_cast<char>(w);
        t[14] = static_cast<char>(h);
        t[16] = 32;
        // Four bytes per pixel for 32 bits per pixel; Tga(3, 2) is 18 + 3*2*4 = 42 bytes.
        t += std::string(static_cast<size_t>(w * h * 4), '\x7f');
        return t;
    }
};

TEST_F(AssetWorld, OneObjectPerAssetAndContext) {
    HalvexScriptContext* a = NewContext();
    // SameAsset compares two FindAsset results inside one script call.
    EXPECT_EQ(Run(a, "$bool@Test::SameAsset(KUID)", {Kuid(a, kShed)}).AsInt(), 1);
    worldtest::ScriptResult first = Run(a, "$Asset@Test::Find(KUID)", {Kuid(a, kShed)});
    worldtest::ScriptResult again = Run(a, "$Asset@Test::Find(KUID)", {Kuid(a, kShed)});
    EXPECT_NE(first.word, 0u);
    // Two separate calls in one context give the same object word.
    EXPECT_EQ(first.word, again.word);
    HalvexScriptContext* b = NewContext();
    worldtest::ScriptResult other = Run(b, "$Asset@Test::Find(KUID)", {Kuid(b, kShed)});
    EXPECT_NE(other.word, 0u);
    // Another context gets an object of its own for the same asset.
    EXPECT_NE(other.word, first.word);
    // Each Find result carried a reference for the test. Once these are released, only the
    // context's own reference remains, which is why the count below is still 1.
    for (uint32_t w : {first.word, again.word})
        GSRuntime::ReleaseReference(w);
    GSRuntime::ReleaseReference(other.word);
    EXPECT_EQ(HalvexWorld::AssetObjectCount(a), 1u);
    // DropContext tears a down; its asset objects go, while b's stay.
    DropContext(a);
    EXPECT_EQ(HalvexWorld::AssetObjectCount(a), 0u) << "a context's teardown releases its own";
    EXPECT_EQ(HalvexWorld::AssetObjectCount(b), 1u);
}

TEST_F(AssetWorld, FactsComeFromTheDatabase) {
    HalvexScriptContext* c = NewContext();
    // Nine fields joined by "|". The three trailing flags print false for a freshly installed
    // shed.
    EXPECT_EQ(Run(c, "$string@Test::Facts(KUID)", {Kuid(c, kShed)}).text,
              "<kuid:424242:1>|Test Shed|A shed for tests.|AU|1950s|"
              "http://example.invalid/shed|false|false|false");
    EXPECT_EQ(Run(c, "$string@Test::ConfigName(KUID)", {Kuid(c, kShed)}).text, "Test Shed");
    EXPECT_EQ(Run(c, "$string@Test::Parent(KUID)", {Kuid(c, kShed)}).text, "<none>");
    // "PIC.tga" finds the installed "pic.tga", so file names in an asset folder match regardless
    // of case. The 3 is the width that Tga(3, 2) wrote.
    EXPECT_EQ(
        Run(c, "$int@Test::ImageWidth(KUID,string)", {Kuid(c, kShed), Str("PIC.tga")}).AsInt(), 3);
    EXPECT_EQ(Run(c, "$string@Test::Strings(KUID,string)", {Kuid(c, kShed), Str("greeting")}).text,
              "hello");
}

// A script only reads an asset's folder (its pictures, its spec): an asset that is not open for
// edit is left so, and one that is open is read in its editing copy and left open, edits and all.
TEST_F(AssetWorld, ReadingAnAssetsFilesLeavesItAsItWas) {
    // Asks the database for the shed's status and reports whether the asset is open for edit.
    auto openForEdit = [] {
        WEXAssetInfo info;
        EXPECT_TRUE(WEXClient::GetAssetInfo(kShed, info, kWEXInfoStatus));
        return info.Has(kWEXStatusOpenForEdit);
    };
    auto width = [this](HalvexScriptContext* c) {
        return Run(c, "$int@Test::ImageWidth(KUID,string)", {Kuid(c, kShed), Str("pic.tga")})
            .AsInt();
    };
    HalvexScriptContext* c = NewContext();
    EXPECT_EQ(width(c), 3);
    EXPECT_EQ(Run(c, "$string@Test::Strings(KUID,string)", {Kuid(c, kShed), Str("greeting")}).text,
              "hello");
    EXPECT_FALSE(openForEdit());
    // The editing area stays empty: reading the picture and the string table made no editing copy.
    EXPECT_TRUE(fs::is_empty(Root() + "/editing"));

    // Receives the folder of the editing copy that OpenAssetForEdit makes.
    Kiv::String copy;
    {
        // The handle ends with this block, yet the checks below expect the asset still open for
        // edit.
        WEXAssetHandle edit = WEXClient::OpenAssetForEdit(kShed, false, 0, &copy);
        ASSERT_TRUE(edit.IsValid());
    }
    // Puts a 5-wide picture into the editing copy, so a width of 5 shows the read came from the
    // copy.
    std::ofstream(copy.str() + "/pic.tga", std::ios::binary) << Tga(5, 2);
    // A new context reads the shed from its editing copy and leaves it open.
    EXPECT_EQ(width(NewContext()), 5);
    EXPECT_TRUE(openForEdit());
    std::ifstream kept(copy.str() + "/pic.tga", std::ios::binary);
    // The copy's picture holds exactly the bytes written above, so reading changed nothing.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), Tga(5, 2));
}

TEST_F(AssetWorld, TheAssetListOfAKindAndItsWarningWhenThereIsNone) {
    HalvexScriptContext* c = NewContext();
    // "Scenery" matches kind "scenery" of both installed assets. A list that is not empty logs no
    // warning.
    worldtest::ScriptResult scenery = Run(c, "$int@Test::CountOf(string)", {Str("Scenery")});
    EXPECT_EQ(scenery.AsInt(), 2);
    EXPECT_FALSE(scenery.Logged("found zero assets"));
    worldtest::ScriptResult none = Run(c, "$int@Test::CountOf(string)", {Str("traincar")});
    EXPECT_EQ(none.AsInt(), 0);
    // A kind with no assets gives an empty list and a warning that names the kind as the script
    // wrote it.
    EXPECT_TRUE(none.Logged("World.GetAssetList> warning: found zero assets of type 'traincar'"))
        << ::testing::PrintToString(none.log);
}

TEST_F(AssetWorld, KUIDTablesAreReadInLowerCaseAndTheOptionalTableToo) {
    HalvexScriptContext* c = NewContext();
    // "LOCO" is looked up as "loco".
    EXPECT_EQ(Run(c, "$string@Test::Table(KUID,string)", {Kuid(c, kShed), Str("LOCO")}).text,
              "<kuid:424242:2>");
    // A name found only in optional-kuid-table still resolves.
    EXPECT_EQ(Run(c, "$string@Test::Table(KUID,string)", {Kuid(c, kShed), Str("spare")}).text,
              "<kuid:424242:3>");
    EXPECT_EQ(Run(c, "$string@Test::TableAsset(KUID,string)", {Kuid(c, kShed), Str("Loco")}).text,
              "Test Loco");
    // spare is listed in a table but has no installed asset, so FindAsset by name gives null.
    EXPECT_EQ(Run(c, "$string@Test::TableAsset(KUID,string)", {Kuid(c, kShed), Str("spare")}).text,
              "<null>")
        << "listed but not installed";
    // Both methods go through LookupKUIDTable, so an unknown name fails the call with the same log
    // line, which shows the name in lower case. An empty name is refused as an empty parameter.
    for (const char* sig :
         {"$string@Test::Table(KUID,string)", "$string@Test::TableAsset(KUID,string)"}) {
        worldtest::ScriptResult r = Run(c, sig, {Kuid(c, kShed), Str("Nothing")});
        EXPECT_NE(r.result, ER_Done);
        EXPECT_TRUE(r.Logged("Asset.LookupKUIDTable> unable to find 'nothing' in kuid-table"));
        worldtest::ScriptResult empty = Run(c, sig, {Kuid(c, kShed), Str("")});
        EXPECT_TRUE(empty.Logged("empty string at parameter 1"));
    }
}

TEST_F(AssetWorld, FavouritesBuildsRulesAndTheLockedSoup) {
    HalvexScriptContext* c = NewContext();
    // The shed starts out as no favourite.
    EXPECT_EQ(Run(c, "$bool@Test::Favorite(KUID)", {Kuid(c, kShed)}).AsInt(), 0);
    EXPECT_EQ(Run(c, "$bool@Test::SetFavorite(KUID,bool)", {Kuid(c, kShed), 1}).AsInt(), 1)
        << "the record is fetched again";
    EXPECT_EQ(Run(c, "$bool@Test::SetFavorite(KUID,bool)", {Kuid(c, kShed), 0}).AsInt(), 0);
    // The shed declares halvex-build 3.6, so it supports 3.6 but not 3.7. The loco declares none
    // and still supports 1.0.
    EXPECT_EQ(Run(c, "$bool@Test::Supports(KUID,float)", {Kuid(c, kShed), FloatWord(3.6f)}).AsInt(),
              1);
    EXPECT_EQ(Run(c, "$bool@Test::Supports(KUID,float)", {Kuid(c, kShed), FloatWord(3.7f)}).AsInt(),
              0);
    EXPECT_EQ(Run(c, "$bool@Test::Supports(KUID,float)", {Kuid(c, kLoco), FloatWord(1.0f)}).AsInt(),
              1);
    // Builds whose hundredths no int holds: no asset supports the far newer one, every asset the
    // far older one.
    EXPECT_EQ(
        Run(c, "$bool@Test::Supports(KUID,float)", {Kuid(c, kShed), FloatWord(1e30f)}).AsInt(), 0);
    EXPECT_EQ(
        Run(c, "$bool@Test::Supports(KUID,float)", {Kuid(c, kShed), FloatWord(-1e30f)}).AsInt(), 1);
    EXPECT_EQ(Run(c, "$string@Test::Rule(KUID,string)", {Kuid(c, kShed), Str("NIGHT")}).text,
              "dark");
    EXPECT_EQ(Run(c, "$string@Test::Rule(KUID,string)", {Kuid(c, kShed), Str("day")}).text,
              "<none>");
    // The soup from GetConfigSoup is locked: setting a tag fails the call and logs a message
    // holding "locked".
    worldtest::ScriptResult locked = Run(c, "$void@Test::SetLocked(KUID)", {Kuid(c, kShed)});
    EXPECT_NE(locked.result, ER_Done);
    EXPECT_TRUE(locked.Logged("locked"));
}

TEST_F(AssetWorld, AnAssetTheDatabaseDoesNotResolveIsRememberedAsNone) {
    HalvexScriptContext* c = NewContext();
    // kMissing is not installed, so Find gives 0, and the context records that answer.
    EXPECT_EQ(Run(c, "$Asset@Test::Find(KUID)", {Kuid(c, kMissing)}).word, 0u);
    // Installs kMissing under the name "late"; c still answers 0 from its record.
    InstallText("late", "kuid <kuid:424242:99>\nkind \"scenery\"\nusername \"Late\"\n");
    EXPECT_EQ(Run(c, "$Asset@Test::Find(KUID)", {Kuid(c, kMissing)}).word, 0u)
        << "the recorded resolution is used without asking again";
    // Dropping c drops its recorded answers, so d asks the database afresh and finds the asset.
    DropContext(c);
    HalvexScriptContext* d = NewContext();
    worldtest::ScriptResult found = Run(d, "$Asset@Test::Find(KUID)", {Kuid(d, kMissing)});
    EXPECT_NE(found.word, 0u) << "the resolutions go with the context's teardown";
    GSRuntime::ReleaseReference(found.word);
}

// The database may answer a KUID with another: the object is the answer's, and the first KUID
// goes straight to it from then on without asking again.
TEST_F(AssetWorld, AKUIDTheDatabaseAnswersWithAnotherIsLookedUpUnderTheAnswer) {
    HalvexScriptContext* c = NewContext();
    const KUID asked(424242, 77);
    GSRuntime::Ref first = 0, again = 0, direct = 0;
    {
        // While it lives, the scripted transport answers every resolve request with
        // <kuid:424242:1>. The block ends it before the checks.
        requesttest::ScriptedTransport daemon;
        daemon.Answer(kWEXRequestResolveAssetId, requesttest::Wire().Kuid(424242, 1).bytes());
        // The asked KUID twice, then the shed directly: all three lookups must end at one object.
        first = HalvexWorld::AssetScriptObject(c, asked);
        again = HalvexWorld::AssetScriptObject(c, asked);
        direct = HalvexWorld::AssetScriptObject(c, kShed);
        // One resolve request for three lookups. The second lookup follows the recorded answer,
        // and the direct one finds the object already made for kShed.
        EXPECT_EQ(daemon.SentWithId(kWEXRequestResolveAssetId).size(), 1u);
    }
    ASSERT_NE(first, 0u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(direct, first);
    // The word's owner is a GSOAsset of the shed, not of the KUID that was asked.
    auto* object = dynamic_cast<HalvexWorld::GSOAsset*>(GSRuntime::GetOwner(first));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Kuid(), kShed);
    EXPECT_EQ(HalvexWorld::AssetObjectCount(c), 1u);
    // Each of the three words carried a reference of its own.
    for (GSRuntime::Ref r : {first, again, direct})
        GSRuntime::ReleaseReference(r);
}

TEST(AssetFavourites, RatingsFourAndFiveAreFavourites) {
    // An int counter because a uint8_t counter would wrap from 255 to 0, making "rating <= 255"
    // never false. All 256 ratings are checked, and only 4 and 5 count as favourites.
    for (int rating = 0; rating <= 255; ++rating)
        EXPECT_EQ(HalvexWorld::IsFavoriteRating(static_cast<uint8_t>(rating)),
                  rating == 4 || rating == 5)
            << rating;
}

}  // namespace

namespace {

// Holder, instantiated once per ScriptableObject, wraps the token natives. This lets the C++ side
// issue, re-issue, validate and merge tokens as the game object of a chosen asset.
const char* const kHolders = R"(include "Halvex.gs"

game class Holder isclass HalvexGameObject
{
  public SecurityToken Issue(KUID k, string[] words) { return IssueSecurityToken(k, words); }
  public SecurityToken Reissue(SecurityToken t, KUID k, string[] words) { return IssueSecurityToken(t, k, words); }
  public bool Check(SecurityToken t, HalvexGameObject grantor, string word) { return Validate(t, grantor, word); }
  public bool CheckByKUID(SecurityToken t, KUID grantor, string word) { return Validate(t, grantor, word); }
  public SecurityToken Merge(SecurityToken[] tokens) { return MergeSecurityTokens(tokens); }
  public bool OwnerModified(SecurityToken t) { return t.IsOwnerLocallyModified(); }
};
)";

// Fixture holding one context, the holders made in it and the token words the tests keep.
class TokenWorld : public AssetWorld {
protected:
    void SetUp() override {
        AssetWorld::SetUp();
        if (HasFatalFailure()) return;
        // One context for every holder and call of a test.
        context_ = NewContext();
    }
    // A scriptable object of the asset, instantiated as a Holder.
    HalvexWorld::ScriptableObject* Holder(const KUID& asset) {
        // Instantiate needs the class from h.gsl, so each test builds kHolders before its first
        // Holder.
        auto* object = new HalvexWorld::ScriptableObject(HalvexWorld::FindOrLoadSpec(asset));
        EXPECT_TRUE(object->Instantiate(Class("h.gsl", "Holder"), context_));
        // Recorded so that TearDown releases each instance before the base tears the world down.
        holders_.push_back(object);
        return object;
    }
    void TearDown() override {
        // Releasing the instance is what lets each holder go.
        for (auto* h : holders_)
            GSRuntime::ReleaseReference(h->instance);
        AssetWorld::TearDown();
    }
    worldtest::ScriptResult On(HalvexWorld::ScriptableObject* o, const char* signature,
                               const std::vector<uint32_t>& args) {
        return CallOn(context_, o, signature, args);
    }
    // A string array of the words (null for a null element), handed to the call.
    uint32_t Words(const std::vector<const char*>& words) {
        // Sized to the word list. Each non-null word becomes a new script string; a null word
        // leaves element 0, which the issuing natives skip.
        GSRuntime::Ref array = GSRuntime::GSArray::Make(context_, 1);
        auto* a = GSRuntime::GSArray::From(array);
        a->Resize(static_cast<int32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i)
            a->elements[i] = words[i] ? GSRuntime::GSString::Make(words[i]) : 0;
        return array;
    }
    uint32_t Tokens(const std::vector<uint32_t>& tokens) {
        GSRuntime::Ref array = GSRuntime::GSArray::Make(context_, 1);
        auto* a = GSRuntime::GSArray::From(array);
        a->Resize(static_cast<int32_t>(tokens.size()));
        // Each element gets its own reference through Hold, so the array can let its elements go
        // while the test keeps its own references.
        for (size_t i = 0; i < tokens.size(); ++i)
            a->elements[i] = Hold(tokens[i]);
        return array;
    }
    // Another reference to a token the test keeps, for handing to a call.
    static uint32_t Hold(uint32_t ref) {
        // Zero stays zero and adds nothing, so null tokens can go into arrays and calls.
        if (ref) GSRuntime::AddReference(ref);
        return ref;
    }
    uint32_t Issue(HalvexWorld::ScriptableObject* by, const KUID& to,
                   const std::vector<const char*>& words) {
        // Holder `by` grants `words` to asset `to`. The returned token word is also pushed to
        // kept_.
        worldtest::ScriptResult r = On(by, "$SecurityToken@Holder::Issue(KUID,string[])",
                                       {Kuid(context_, to), Words(words)});
        EXPECT_EQ(r.result, ER_Done);
        kept_.push_back(r.word);
        return r.word;
    }
    uint32_t Reissue(HalvexWorld::ScriptableObject* by, uint32_t token, const KUID& to,
                     const std::vector<const char*>& words) {
        worldtest::ScriptResult r =
            On(by, "$SecurityToken@Holder::Reissue(SecurityToken,KUID,string[])",
               {Hold(token), Kuid(context_, to), Words(words)});
        EXPECT_EQ(r.result, ER_Done);
        kept_.push_back(r.word);
        return r.word;
    }
    bool Check(HalvexWorld::ScriptableObject* by, uint32_t token,
               HalvexWorld::ScriptableObject* grantor, const char* word) {
        // The grantor's instance goes into the call the way Hold hands in a token, so it first
        // gets a reference of its own and the holder keeps its reference.
        GSRuntime::AddReference(grantor->instance);
        return On(by, "$bool@Holder::Check(SecurityToken,HalvexGameObject,string)",
                  {Hold(token), grantor->instance, Str(word)})
                   .AsInt() != 0;
    }
    bool CheckByKUID(HalvexWorld::ScriptableObject* by, uint32_t token, const KUID& grantor,
                     const char* word) {
        // The grantor is named only by KUID here, so any grantor whose asset has that KUID can
        // match.
        return On(by, "$bool@Holder::CheckByKUID(SecurityToken,KUID,string)",
                  {Hold(token), Kuid(context_, grantor), Str(word)})
                   .AsInt() != 0;
    }
    static HalvexWorld::GSOSecurityToken* Token(uint32_t ref) {
        // Null for word 0. Otherwise the cast gives the token that owns the word, or null if the
        // owner is not a token.
        return ref ? dynamic_cast<HalvexWorld::GSOSecurityToken*>(GSRuntime::GetOwner(ref))
                   : nullptr;
    }

    // Shared by every Holder, On, Words and Tokens call of one test.
    HalvexScriptContext* context_ = nullptr;
    std::vector<HalvexWorld::ScriptableObject*> holders_;
    // Token words the tests were handed: issued, re-issued and merged.
    std::vector<uint32_t> kept_;
};

TEST_F(TokenWorld, AGrantIsSeenOnlyByTheAssetItWasGivenTo) {
    BuildLibraries({{"h.gs", kHolders}});
    // x and shed are two holders of the same asset: x grants and shed checks.
    auto* x = Holder(kShed);
    auto* shed = Holder(kShed);
    auto* loco = Holder(kLoco);
    const uint32_t t = Issue(x, kShed, {"a", "b"});
    EXPECT_TRUE(Check(shed, t, x, "a"));
    EXPECT_FALSE(Check(shed, t, x, "c"));
    // An empty word matches no permission.
    EXPECT_FALSE(Check(shed, t, x, ""));
    // The loco's holder checks a token granted to kShed and sees nothing.
    EXPECT_FALSE(Check(loco, t, x, "a"));
    EXPECT_FALSE(Check(shed, t, loco, "a")) << "loco granted nothing";
    // By KUID, a grantor whose asset is kShed counts; x is one.
    EXPECT_TRUE(CheckByKUID(shed, t, kShed, "b"));
    EXPECT_FALSE(CheckByKUID(shed, t, kLoco, "b"));
    // A permission array holding x, null and x again gives the set of the one word x.
    const uint32_t once = Issue(x, kShed, {"x", nullptr, "x"});
    // GetGrants is keyed by grantor. Each grant's table maps an asset KUID to its permission set.
    const auto& grants = Token(once)->GetGrants();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants.begin()->second.table.at(kShed),
              HalvexWorld::GSOSecurityToken::PermissionSet{"x"});
}

TEST_F(TokenWorld, ValidateByKUIDTakesTheFirstGrantorInKeyOrder) {
    BuildLibraries({{"h.gs", kHolders}});
    // Both holders' asset is kLoco, so a check against kLoco by KUID matches either grantor.
    auto* x1 = Holder(kLoco);
    auto* x2 = Holder(kLoco);
    auto* shed = Holder(kShed);
    const uint32_t merged = On(x1, "$SecurityToken@Holder::Merge(SecurityToken[])",
                               {Tokens({Issue(x1, kShed, {"one"}), Issue(x2, kShed, {"two"})})})
                                .word;
    kept_.push_back(merged);
    // The grants are ordered by grantor address, and the check by KUID reads the first one. So
    // "one" passes only when x1 has the lower address, and "two" only when x2 does.
    const bool x1First = static_cast<const void*>(x1) < static_cast<const void*>(x2);
    EXPECT_EQ(CheckByKUID(shed, merged, kLoco, "one"), x1First);
    EXPECT_EQ(CheckByKUID(shed, merged, kLoco, "two"), !x1First);
}

TEST_F(TokenWorld, ReIssuingNeedsTheRightToAndGrantsNoMoreThanItHolds) {
    BuildLibraries({{"h.gs", kHolders}});
    auto* x = Holder(kShed);
    auto* holder = Holder(kLoco);
    auto* stranger = Holder(kLoco);
    auto* shed = Holder(kShed);
    // plain gives the shed "a" but not the right to re-issue.
    const uint32_t plain = Issue(x, kShed, {"a"});
    {
        testsupport::LogLines log;
        // A holder with no grant in the token cannot re-issue it: the result is 0, and the log
        // names the holder's asset.
        EXPECT_EQ(Reissue(stranger, plain, kShed, {"a"}), 0u);
        ASSERT_FALSE(log.lines.empty());
        EXPECT_NE(log.lines.back().find("GSOSecurityToken::ReIssueToken> Unauthorised attempt "
                                        "made to re-issue security token (<kuid:424242:2>)"),
                  std::string::npos);
    }
    {
        testsupport::LogLines log;
        // Asking for nothing, or only for null words, gives no token and, unlike the stranger's
        // attempt, logs nothing.
        EXPECT_EQ(Reissue(x, plain, kShed, {}), 0u);
        EXPECT_EQ(Reissue(x, plain, kShed, {nullptr, nullptr}), 0u);
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }
    // The holder's grant carries "duplicate-token" and a: asking for a and b grants only a.
    const uint32_t right = Issue(x, kLoco, {"duplicate-token", "a"});
    const uint32_t passed = Reissue(holder, right, kShed, {"a", "b"});
    ASSERT_NE(passed, 0u);
    EXPECT_TRUE(Check(shed, passed, holder, "a"));
    EXPECT_FALSE(Check(shed, passed, holder, "b"));
    // The right to re-issue passes on only when it is asked for.
    EXPECT_FALSE(Check(shed, passed, holder, "duplicate-token"));
    const uint32_t onward = Reissue(holder, right, kShed, {"duplicate-token"});
    EXPECT_TRUE(Check(shed, onward, holder, "duplicate-token"));
    EXPECT_FALSE(Check(shed, onward, holder, "a"));
    // A grantor without the right narrows its own grant for its own asset and adds nothing.
    const uint32_t own = Issue(x, kShed, {"a", "b", "c"});
    // x re-issues its own grant to kShed, naming kLoco, and asks for b and z. Only b, which it
    // already held, is kept.
    const uint32_t narrowed = Reissue(x, own, kLoco, {"b", "z"});
    ASSERT_NE(narrowed, 0u);
    EXPECT_TRUE(Check(shed, narrowed, x, "b"));
    EXPECT_FALSE(Check(shed, narrowed, x, "a"));
    EXPECT_FALSE(Check(shed, narrowed, x, "z"));
    // The narrowed grant from x has no table entry for kLoco.
    EXPECT_EQ(Token(narrowed)->GetGrants().at(x).table.count(kLoco), 0u);
    // The shed still holds "a" through the original token.
    EXPECT_TRUE(Check(shed, own, x, "a")) << "the token it came from is unchanged";
}

TEST_F(TokenWorld, MergingUnitesTheGrantsOfEveryToken) {
    BuildLibraries({{"h.gs", kHolders}});
    auto* x = Holder(kShed);
    auto* y = Holder(kLoco);
    auto* shed = Holder(kShed);
    const uint32_t t1 = Issue(x, kShed, {"a"});
    const uint32_t t2 = Issue(x, kShed, {"b"});
    const uint32_t t3 = Issue(y, kShed, {"c"});
    const uint32_t merged =
        On(shed, "$SecurityToken@Holder::Merge(SecurityToken[])", {Tokens({0, t1, t2, t3})}).word;
    kept_.push_back(merged);
    ASSERT_NE(merged, 0u);
    // x's two separate grants to the shed are united in one.
    for (const char* w : {"a", "b"})
        EXPECT_TRUE(Check(shed, merged, x, w)) << w;
    EXPECT_TRUE(Check(shed, merged, y, "c"));
    EXPECT_FALSE(Check(shed, t1, x, "b")) << "merging changes no token";
    // An array holding only nulls merges to no token.
    EXPECT_EQ(On(shed, "$SecurityToken@Holder::Merge(SecurityToken[])", {Tokens({0, 0})}).word, 0u);
    // The merged token's grants are all to the unmodified shed, so its owner is not locally
    // modified.
    EXPECT_EQ(On(shed, "$bool@Holder::OwnerModified(SecurityToken)", {Hold(merged)}).AsInt(), 0);
}

}  // namespace

namespace {

TEST(ScriptableObjectWrapper, TheWrapperTextOfAnAssetWithAndWithoutAScript) {
    std::string text, error;
    // The wrapper includes the named script and derives CustomObject from the named class, with an
    // Init that calls inherited first.
    ASSERT_TRUE(
        HalvexWorld::ScriptableObject::MakeWrapperText("MyShed.gse", "MyShed", text, error));
    EXPECT_EQ(
        text,
        "include \"Halvex.gs\"\n\ninclude \"MyShed.gs\"\n\nclass CustomObject isclass MyShed\n"
        "{\n  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n");
    // With no script and no class, the wrapper falls back to gs.gs and GameObject.
    ASSERT_TRUE(HalvexWorld::ScriptableObject::MakeWrapperText("", "", text, error));
    EXPECT_EQ(
        text,
        "include \"Halvex.gs\"\n\ninclude \"gs.gs\"\n\nclass CustomObject isclass GameObject\n"
        "{\n  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n");
}

TEST(ScriptableObjectWrapper, NamesThatWouldChangeTheSourceAreRefusedNotPasted) {
    // Each name holds a quote, a line break, a path separator, a space, braces or a second word.
    // Any of these pasted into the wrapper would change its source.
    const struct {
        const char* file;
        const char* cls;
    } refused[] = {{"a\"b.gs", "A"},  {"a\nb.gs", "A"}, {"a\rb.gs", "A"}, {"sub/a.gs", "A"},
                   {"..\\a.gs", "A"}, {"a.gs", "A\""},  {"a.gs", "A\n"},  {"a.gs", "A B"},
                   {"a.gs", "A{}"},   {"a.gs", "x/y"}};
    for (const auto& r : refused) {
        // The "untouched" text must survive a refused call, and the error must say something.
        std::string text = "untouched", error;
        EXPECT_FALSE(HalvexWorld::ScriptableObject::MakeWrapperText(r.file, r.cls, text, error))
            << r.file << " " << r.cls;
        EXPECT_EQ(text, "untouched");
        EXPECT_FALSE(error.empty());
    }
}

// Seen records Init and then SetProperties in order, so one string shows that Init ran first and
// that SetProperties ran once.
const char* const kShedScript = R"(include "Halvex.gs"

game class ShedScript isclass HalvexGameObject
{
  public string seen = "";
  public void Init(Asset asset) { inherited(asset); seen = seen + "init:" + GetAsset().GetLocalisedName(); }
  public void SetProperties(Soup soup) { seen = seen + "|colour:" + soup.GetNamedTag("colour"); }
  public string Seen() { return seen; }
};
)";

// MyLib counts its Init runs and forwards Echo and Nothing to its native plug-in. Deepen sets
// levels to 40, so GetProperties gives a tree that, doubling at each level, would expand to 2^40
// leaf copies.
const char* const kLibraryScript = R"(include "Halvex.gs"
include "sharedsoups.gs"

game class MyLib isclass Library
{
  public int inits = 0;
  public void Init(Asset asset) { inherited(asset); inits = inits + 1; }
  public string Inits(string[] s, GSObject[] o) { return "" + inits; }
  public string Echo(string[] s, GSObject[] o) { return LibraryCallNative("Echo", s, o); }
  public string Nothing(string[] s, GSObject[] o) { return LibraryCallNative("NoSuchFunction", s, o); }
  public string Online(string[] s, GSObject[] o) { GetOnlineAccess(); return "reached"; }
  public string Menus(string[] s, GSObject[] o) { AddSystemMenuIcon(null, "a", "b"); BlinkSystemMenuIcon(2); RemoveSystemMenuIcon(); HideSystemMenuIconMenu(); return "quiet"; }
  // Properties of `levels` soups above a leaf, each holding the one below twice.
  public int levels = 0;
  public string Deepen(string[] s, GSObject[] o) { levels = 40; return ""; }
  public Soup GetProperties() { return SharedSoups.Doubled(levels); }
};
)";

// Init reads a tag of a null soup, so every Init ends in a script exception.
const char* const kFailingLibrary = R"(include "Halvex.gs"

game class BadLib isclass Library
{
  public void Init(Asset asset) { Soup none = null; none.GetNamedTag("refused"); }
};
)";

// A library whose Init first gets another library (its kuid-table's "mylib") and then fails.
const char* const kNestingLibrary = R"(include "Halvex.gs"

class NestFinder isclass HalvexScriptBase
{
  public Library Lib(KUID k) { return GetLibrary(k); }
};

game class NestLib isclass Library
{
  public void Init(Asset asset)
  {
    NestFinder finder = new NestFinder();
    finder.Lib(asset.LookupKUIDTable("mylib"));
    Soup none = null;
    none.GetNamedTag("refused");
  }
};
)";

// User lets a plain script object call GetLibrary, which is how Lib reaches it.
const char* const kLibraryUser = R"(include "Halvex.gs"

class User isclass HalvexScriptBase
{
  public Library Lib(KUID k) { return GetLibrary(k); }
};
)";

class ObjectWorld : public ScriptWorld {
protected:
    void SetUp() override {
        ScriptWorld::SetUp();
        if (HasFatalFailure()) return;
        // The test plug-in goes into bin/plugins as mylib.so; the native-call and plug-in-memory
        // checks below expect MyLib's calls to reach it.
        const fs::path plugins = fs::path(Install()) / "bin/plugins";
        fs::create_directories(plugins);
        fs::copy_file(fs::path(HALVEX_TEST_PLUGIN_DIR) / "hnitest.so", plugins / "mylib.so");
        // All scripts are built into libraries before the assets that name them are installed.
        BuildLibraries({{"shedscript.gs", kShedScript},
                        {"sharedsoups.gs", ScriptNatives::testing::kSharedSoupsModule},
                        {"mylib.gs", kLibraryScript},
                        {"badlib.gs", kFailingLibrary},
                        {"nestlib.gs", kNestingLibrary},
                        {"u.gs", kLibraryUser}});
        InstallScripted("scripted", kScripted, "scenery", "shedscript.gs", "ShedScript",
                        kShedScript);
        InstallScripted("mylib", kLib, "library", "mylib.gs", "MyLib", kLibraryScript);
        InstallScripted("badlib", kBadLib, "library", "badlib.gs", "BadLib", kFailingLibrary);
        // NestLib's kuid-table names kLib as "mylib", the name its Init looks up.
        InstallScripted("nestlib", kNestLib, "library", "nestlib.gs", "NestLib", kNestingLibrary,
                        "kuid-table { mylib " + kLib.ToString().str() + " }\n");
    }
    void InstallScripted(const std::string& name, const KUID& kuid, const char* kind,
                         const char* script, const char* cls, const char* text,
                         const std::string& more = {}) {
        const std::string folder = Source(name);
        fs::create_directories(folder);
        // The config names the kind, the script file and the class. The extra text in `more` is
        // appended as it stands.
        std::ofstream(folder + "/config.txt", std::ios::binary)
            << "kuid " << kuid.ToString().c_str() << "\nkind \"" << kind << "\"\nusername \""
            << name << "\"\nscript \"" << script << "\"\nclass \"" << cls << "\"\n"
            << more;
        // The script text goes into the asset folder under the file name the config gives.
        std::ofstream(folder + "/" + script, std::ios::binary) << text;
        Install(folder);
    }
    // A script method found in the object's class or its bases; its string result.
    std::string CallString(GSRuntime::GSContext* c, GSRuntime::GSObject* o, const char* sig,
                           GSRuntime::Ref strings = 0, bool withArrays = false) {
        uint32_t result = 0;
        // Methods that take (string[], GSObject[]) get the strings first and a null object array
        // second.
        uint32_t args[2] = {strings, 0};
        // The call runs in the context c.
        GSRuntime::SetCurrentContext(c);
        const bool ran = GSRuntime::CallMethodBySignature(
            c, GSRuntime::GetHeader(o->instance)->cls, o->instance, sig,
            withArrays ? args : nullptr, withArrays ? 2 : 0, &result);
        // A method that could not be found or run gives "<failed>", so callers still compare text.
        if (!ran) return "<failed>";
        // A null string result reads as "<null>"; the text is copied before the reference is
        // released.
        std::string text = result ? GSRuntime::GSString::From(result)->text : "<null>";
        GSRuntime::ReleaseReference(result);
        return text;
    }

    // GetLibrary of the KUID, run by a script of the context.
    worldtest::ScriptResult Lib(HalvexScriptContext* c, const KUID& kuid) {
        // Calls GetLibrary through a User object of context c and returns its result.
        return Call(c, "User", "$Library@User::Lib(KUID)", {Kuid(c, kuid)});
    }

    // KUIDs of the scripted assets SetUp installs. 13 is left free for the unsafe-name test, which
    // installs its own.
    static inline const KUID kScripted{424242, 10};
    static inline const KUID kLib{424242, 11};
    static inline const KUID kBadLib{424242, 12};
    static inline const KUID kNestLib{424242, 14};
};

TEST_F(ObjectWorld, AScriptedAssetIsCompiledInstantiatedInitialisedAndGivenItsProperties) {
    HalvexScriptContext* c = NewContext();
    auto* object = new HalvexWorld::ScriptableObject(HalvexWorld::FindOrLoadSpec(kScripted));
    // The colour is set before BringUp, so the SetProperties that BringUp runs finds it.
    TDBContainerTag::SetString(object->properties, Kiv::PString("colour"), Kiv::PString("red"));
    testsupport::LogLines log;
    // Lines logged during BringUp are printed if it fails.
    ASSERT_TRUE(object->BringUp(c, Scripts())) << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(object->state & HalvexWorld::ScriptableObject::kInstantiated);
    EXPECT_TRUE(object->propertiesSet);
    // BringUp writes the compiled wrapper into the cache folder of the install.
    EXPECT_TRUE(fs::exists(fs::path(Install()) / "UserData/cache/temp_object.gsl"));
    // Init ran with the asset name "scripted", then SetProperties ran once with "red".
    EXPECT_EQ(CallString(c, object, "$string@ShedScript::Seen()"), "init:scripted|colour:red");
    // A second SetProperties reports success but runs nothing: Seen is unchanged.
    EXPECT_TRUE(object->SetProperties()) << "given once";
    EXPECT_EQ(CallString(c, object, "$string@ShedScript::Seen()"), "init:scripted|colour:red");
    GSRuntime::ReleaseReference(object->instance);
}

// The context brings up what it makes as the clients of its staged set-up: each stage is done
// only when its work succeeded, a stage after a failed one is not run, and nothing is left
// waiting in the context's list.
TEST_F(ObjectWorld, TheContextCompletesTheStagesOfWhatItBringsUp) {
    using Client = DelayedInitClient;
    HalvexScriptContext* c = NewContext();
    struct Case {
        const char* what;
        KUID asset;
        bool broughtUp;
        uint8_t stages;
    };
    // kBadLib compiles but its Init throws, so only stage 1 is done. kMissing has no asset, so no
    // stage is done.
    const Case cases[] = {
        {"a scripted asset", kScripted, true, Client::kAllStagesDone},
        {"a script whose Init fails", kBadLib, false, Client::kStage1Done},
        {"an asset that is not installed", kMissing, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto* object = new HalvexWorld::ScriptableObject(HalvexWorld::FindOrLoadSpec(k.asset));
        // BringUp leaves nothing waiting, whether it succeeded or not.
        EXPECT_EQ(object->BringUp(c, Scripts()), k.broughtUp);
        EXPECT_EQ(object->GetState(), k.stages);
        EXPECT_FALSE(object->IsWaiting());
        EXPECT_EQ(c->GetWaitingCount(), 0u);
        EXPECT_EQ(object->instance != 0, k.broughtUp);
        // An object that got an instance goes with its last reference; one that did not is deleted
        // here.
        if (object->instance != 0)
            GSRuntime::ReleaseReference(object->instance);
        else
            delete object;
    }
    // The library objects it makes: compiled, listed, initialised, through the same stages.
    worldtest::ScriptResult got = Lib(c, kLib);
    ASSERT_NE(got.word, 0u) << ::testing::PrintToString(got.log);
    ASSERT_EQ(c->Libraries().size(), 1u);
    EXPECT_EQ(c->Libraries()[0]->GetState(), Client::kAllStagesDone);
    EXPECT_FALSE(c->Libraries()[0]->IsWaiting());
    EXPECT_EQ(c->GetWaitingCount(), 0u);
    GSRuntime::ReleaseReference(got.word);
}

TEST_F(ObjectWorld, AnObjectWithItsOwnSourceCompilesThatText) {
    HalvexScriptContext* c = NewContext();
    auto* object = new HalvexWorld::ScriptableObject(HalvexWorld::FindOrLoadSpec(kScripted));
    // ownSource replaces the wrapper, so the class compiled is this CustomObject with its Own
    // method.
    object->ownSource =
        "include \"Halvex.gs\"\n\ngame class CustomObject isclass HalvexGameObject\n{\n"
        "  public string Own() { return \"own\"; }\n};\n";
    ASSERT_TRUE(object->Compile(c, Scripts()));
    EXPECT_EQ(CallString(c, object, "$string@CustomObject::Own()"), "own");
    GSRuntime::ReleaseReference(object->instance);
}

TEST_F(ObjectWorld, AnUnsafeScriptNameLeavesTheObjectWithoutAScript) {
    HalvexScriptContext* c = NewContext();
    const std::string folder = Source("unsafe");
    fs::create_directories(folder);
    // The script name holds an escaped quote and a line break followed by another include. Compile
    // refuses the name rather than pasting it into a wrapper.
    std::ofstream(folder + "/config.txt", std::ios::binary)
        << "kuid <kuid:424242:13>\nkind \"scenery\"\nusername \"unsafe\"\n"
           "script \"x.gs\\\"\\ninclude \\\"evil.gs\"\nclass \"ShedScript\"\n";
    Install(folder);
    auto* object = new HalvexWorld::ScriptableObject(HalvexWorld::FindOrLoadSpec(KUID(424242, 13)));
    testsupport::LogLines log;
    EXPECT_FALSE(object->BringUp(c, Scripts()));
    EXPECT_EQ(object->instance, 0u);
    bool refused = false;
    // The refusal shows up as a line logged from ScriptableObject::Compile.
    for (const std::string& l : log.lines)
        refused |= l.find("ScriptableObject::Compile>") != std::string::npos;
    EXPECT_TRUE(refused);
    delete object;
}

TEST_F(ObjectWorld, ALibraryIsOneObjectPerContextWhoseInitRunsOnce) {
    HalvexScriptContext* c = NewContext();
    worldtest::ScriptResult first = Lib(c, kLib);
    // A second GetLibrary in the same context gives the same word.
    worldtest::ScriptResult second = Lib(c, kLib);
    ASSERT_NE(first.word, 0u) << ::testing::PrintToString(first.log);
    EXPECT_EQ(first.word, second.word);
    ASSERT_EQ(c->Libraries().size(), 1u);
    HalvexWorld::GSOLibrary* lib = c->Libraries()[0];
    // Init ran once: both the script method and LibraryCall by name report 1.
    EXPECT_EQ(CallString(c, lib, "$string@MyLib::Inits(string[],GSObject[])", 0, true), "1");
    EXPECT_EQ(lib->LibraryCall("Inits", 0, 0), "1");
    HalvexScriptContext* other = NewContext();
    worldtest::ScriptResult elsewhere = Lib(other, kLib);
    // Another context makes a library object of its own.
    EXPECT_NE(elsewhere.word, first.word);
    for (uint32_t w : {first.word, second.word, elsewhere.word})
        GSRuntime::ReleaseReference(w);
}

TEST_F(ObjectWorld, LibraryFailuresAreLoggedAndGiveNoLibrary) {
    HalvexScriptContext* c = NewContext();
    testsupport::LogLines log;
    // A failing Init and an absent asset each give no library.
    EXPECT_EQ(Lib(c, kBadLib).word, 0u);
    EXPECT_EQ(Lib(c, kMissing).word, 0u);
    // A null KUID makes the script call end in an exception instead of returning null.
    EXPECT_EQ(Call(c, "User", "$Library@User::Lib(KUID)", {0}).result, GSRuntime::ER_Exception);
    EXPECT_TRUE(c->Libraries().empty());
    const std::vector<std::string> expected = {
        "GSOLibrary::CallScriptInit> script Init failed for kuid 424242 12",
        "HalvexScriptContext::GetScriptLibrary> script failure on Library kuid 424242 12",
        "HalvexScriptContext::GetScriptLibrary> unable to find Library kuid 424242 99",
    };
    for (const std::string& line : expected) {
        bool found = false;
        for (const std::string& l : log.lines)
            found |= l.find(line) != std::string::npos;
        EXPECT_TRUE(found) << line;
    }
    // With the list locked, GetLibrary refuses even a library that would load, and logs why.
    c->listLocked = true;
    EXPECT_EQ(Lib(c, kLib).word, 0u);
    bool locked = false;
    for (const std::string& l : log.lines)
        locked |= l.find("HalvexScriptContext::GetScriptLibrary> attempted while list is locked") !=
                  std::string::npos;
    EXPECT_TRUE(locked);
}

// A library whose Init got another library before it failed: the one that failed leaves the
// context's list and goes, the other stays there, the one library of its asset, whose Init ran
// once.
TEST_F(ObjectWorld, ALibraryThatFailsAfterGettingAnotherLeavesTheOtherListed) {
    HalvexScriptContext* c = NewContext();
    // NestLib's Init gets mylib and then fails. NestLib gives 0, yet mylib stays listed.
    EXPECT_EQ(Lib(c, kNestLib).word, 0u);
    ASSERT_EQ(c->Libraries().size(), 1u);
    worldtest::ScriptResult got = Lib(c, kLib);
    ASSERT_NE(got.word, 0u) << ::testing::PrintToString(got.log);
    ASSERT_EQ(c->Libraries().size(), 1u);
    // The next GetLibrary of kLib returns the listed object, and its Init count of 1 shows Init
    // did not run again.
    EXPECT_EQ(static_cast<GSRuntime::GSObject*>(c->Libraries()[0]), GSRuntime::GetOwner(got.word));
    EXPECT_EQ(c->Libraries()[0]->spec->Kuid(), kLib);
    EXPECT_EQ(
        CallString(c, c->Libraries()[0], "$string@MyLib::Inits(string[],GSObject[])", 0, true),
        "1");
    GSRuntime::ReleaseReference(got.word);
}

// A library asset that is an alias gives the library it names; aliases that name each other
// in a ring give none after a bounded number of steps, never a walk without end.
TEST_F(ObjectWorld, AnAliasGivesTheLibraryItNamesAndARingOfAliasesGivesNone) {
    // toLib aliases kLib, while ringA and ringB alias each other.
    const KUID toLib(424242, 20), ringA(424242, 21), ringB(424242, 22);
    for (const auto& [name, kuid, to] :
         {std::tuple{"tolib", toLib, kLib}, std::tuple{"ringa", ringA, ringB},
          std::tuple{"ringb", ringB, ringA}}) {
        const std::string folder = Source(name);
        fs::create_directories(folder);
        std::ofstream(folder + "/config.txt", std::ios::binary)
            << "kuid " << kuid.ToString().c_str() << "\nkind \"library\"\nusername \"" << name
            << "\"\nalias " << to.ToString().c_str() << "\n";
        Install(folder);
    }
    HalvexScriptContext* c = NewContext();
    testsupport::LogLines log;
    EXPECT_EQ(Lib(c, ringA).word, 0u);
    bool stopped = false;
    for (const std::string& l : log.lines)
        stopped |= l.find(
                       "HalvexScriptContext::GetScriptLibrary> alias loop at Library kuid "
                       "424242 2") != std::string::npos;
    EXPECT_TRUE(stopped) << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(c->Libraries().empty());

    // Following the alias gives kLib's library, listed under kLib and not under toLib.
    worldtest::ScriptResult via = Lib(c, toLib);
    EXPECT_NE(via.word, 0u) << ::testing::PrintToString(via.log);
    ASSERT_EQ(c->Libraries().size(), 1u);
    EXPECT_EQ(c->Libraries()[0]->spec->Kuid(), kLib);
    GSRuntime::ReleaseReference(via.word);
}

TEST_F(ObjectWorld, LibraryCallsByNameAndIntoTheNativePlugIn) {
    HalvexScriptContext* c = NewContext();
    worldtest::ScriptResult got = Lib(c, kLib);
    ASSERT_NE(got.word, 0u);
    HalvexWorld::GSOLibrary* lib = c->Libraries()[0];
    testsupport::LogLines log;
    // An unknown function gives an empty string and a log line naming it.
    EXPECT_EQ(lib->LibraryCall("NoSuch", 0, 0), "");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.back().find(
                  "Library.LibraryCall> unknown function 'NoSuch' was called on object"),
              std::string::npos);
    // The word array and its strings are made in context c.
    GSRuntime::SetCurrentContext(c);
    GSRuntime::Ref words = GSRuntime::GSArray::Make(c, 1);
    auto* a = GSRuntime::GSArray::From(words);
    a->Resize(2);
    a->elements[0] = GSRuntime::GSString::Make("left");
    a->elements[1] = GSRuntime::GSString::Make("right");
    // Echo hands both words to the plug-in and gets "left|right" back.
    EXPECT_EQ(lib->LibraryCall("Echo", words, 0), "left|right");
    // An unknown native function gives an empty string.
    EXPECT_EQ(lib->LibraryCall("Nothing", words, 0), "");
    // The menu natives run without failing the call, so the method still returns "quiet".
    EXPECT_EQ(lib->LibraryCall("Menus", 0, 0), "quiet");
    // This world has no OnlineAccess class: the library gets none, and says why.
    testsupport::LogLines online;
    // GetOnlineAccess does not end the call: the method returns "reached", and the reason is
    // logged.
    EXPECT_EQ(lib->LibraryCall("Online", 0, 0), "reached");
    bool unloaded = false;
    for (const std::string& l : online.lines)
        unloaded |= l.find("Library.GetOnlineAccess> the OnlineAccess class is not loaded") !=
                    std::string::npos;
    EXPECT_TRUE(unloaded);
    GSRuntime::ReleaseReference(words);
    GSRuntime::ReleaseReference(got.word);
    // After DropContext, the plug-in reports no bytes still allocated.
    DropContext(c);
    EXPECT_EQ(HalvexPlugins::PluginAllocatedBytes(), 0) << "the library let go of its plug-in";
}

// A library's properties are copied out of the script; shared sub-soups that would expand past
// the soup walk's cap are refused (an empty tree and a log line), never copied.
TEST_F(ObjectWorld, LibraryPropertiesThatSharedSoupsWouldExplodeAreRefused) {
    HalvexScriptContext* c = NewContext();
    worldtest::ScriptResult got = Lib(c, kLib);
    ASSERT_NE(got.word, 0u);
    HalvexWorld::GSOLibrary* lib = c->Libraries()[0];
    GSRuntime::SetCurrentContext(c);
    // With levels at 0, the copied properties hold "leaf" as 1.
    EXPECT_EQ(TDBContainerTag::GetInt(lib->GetProperties(), Kiv::PString("leaf"), 0), 1);

    // Deepen returns an empty string after raising levels to 40.
    EXPECT_EQ(lib->LibraryCall("Deepen", 0, 0), "");
    testsupport::LogLines log;
    // The refused copy is still a tree, but an empty one.
    const TDBTagRef refused = lib->GetProperties();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetChildCount(), 0u);
    bool said = false;
    for (const std::string& l : log.lines)
        said |= l.find(
                    "GSOLibrary::GetProperties> properties of kuid 424242 11 hold more than "
                    "1000000 tags") != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(log.lines);
    // The refusal logs exactly one line.
    EXPECT_EQ(log.lines.size(), 1u) << ::testing::PrintToString(log.lines);
    GSRuntime::ReleaseReference(got.word);
    DropContext(c);
}

}  // namespace

namespace {

TEST_F(TokenWorld, AnOwnerIsLocallyModifiedWhenAnAssetItGrantsToIs) {
    BuildLibraries({{"h.gs", kHolders}});
    // Opens the loco for edit, appends a description and commits, so the loco becomes locally
    // modified.
    WEXAssetHandle handle = WEXClient::OpenAssetForEdit(kLoco, false, 0);
    Kiv::String folder;
    ASSERT_TRUE(WEXClient::GetHandlePath(handle, folder));
    // Append mode adds the line at the end and leaves the rest of the config as it was.
    std::ofstream(folder.str() + "/config.txt", std::ios::app) << "description \"edited\"\n";
    ASSERT_TRUE(WEXClient::CommitAsset(handle, 0, nullptr, nullptr));
    ASSERT_TRUE(WEXAssetIsLocallyModified(kLoco));
    auto* x = Holder(kShed);
    const uint32_t toShed = Issue(x, kShed, {"a"});
    const uint32_t toLoco = Issue(x, kLoco, {"a"});
    // Same grantor x for both tokens: granted to the unmodified shed it reports 0, and granted to
    // the modified loco it reports 1.
    EXPECT_EQ(On(x, "$bool@Holder::OwnerModified(SecurityToken)", {Hold(toShed)}).AsInt(), 0);
    EXPECT_EQ(On(x, "$bool@Holder::OwnerModified(SecurityToken)", {Hold(toLoco)}).AsInt(), 1);
}

}  // namespace
