/*
 * Tests the collection of an asset's dependency KUIDs and obsolete KUIDs from a configuration
 * tree, and the KUID collection that keeps a set beside its list. Each collecting test runs the
 * same call twice, once into a plain KUIDBlockList and once into a CdpKUIDCollection, and requires
 * both to end with the same KUIDs in the same order. Cases are table-driven, and SCOPED_TRACE
 * names the failing rule or configuration.
 */
#include "archive/cdp_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "archive/cdp_test_support.h"
#include "configdata/config_text.h"
#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"

// KUIDs print as their text in failure messages.
void PrintTo(const KUID& kuid, std::ostream* os) {
    *os << kuid.ToString().str();
}

namespace {

using cdptest::Config;
using cdptest::Nested;

// Copies in iteration order, so each comparison checks order as well as membership.
std::vector<KUID> ToVector(const KUIDBlockList& list) {
    std::vector<KUID> out;
    for (const KUID& k : list)
        out.push_back(k);
    return out;
}

void Fill(KUIDBlockList& list, const std::vector<KUID>& kuids) {
    for (const KUID& k : kuids)
        list.Append(k);
}

// Add drops null and repeated KUIDs: the truncation test below expects {1:1, 2:2, null, 1:1} to
// become {1:1, 2:2}.
CdpKUIDCollection Collection(const std::vector<KUID>& kuids) {
    CdpKUIDCollection out;
    for (const KUID& k : kuids)
        out.Add(k);
    return out;
}

// The list after collecting, into a plain list and into a collection that keeps its set: both
// must end the same, as an archive's tables are collected into the second.
std::vector<KUID> Dependencies(const KUID& asset, const TDBTagRef& config,
                               const std::vector<KUID>& before = {}) {
    // Both runs must return the empty text, and they must agree element for element; the plain
    // list's result is returned.
    KUIDBlockList list;
    Fill(list, before);
    EXPECT_EQ(CdpCollectDependencies(asset, config, list).str(), "");
    CdpKUIDCollection kept = Collection(before);
    EXPECT_EQ(CdpCollectDependencies(asset, config, kept).str(), "");
    EXPECT_EQ(kept.KUIDs(), ToVector(list));
    return ToVector(list);
}

// One rule's case: a configuration, the list before and the list after collecting from it.
struct CollectCase {
    const char* rule;
    const char* config;
    std::vector<KUID> before;
    std::vector<KUID> expected;
};

// The asset being collected for; a configuration's own <kuid:100:1> entries are therefore left out
// of the results.
constexpr KUID kAsset(100, 1);
// Its text keeps only two numbers, as checked below, so the third is not shown in messages.
constexpr KUID kDefaultInterior(-10, 172, 127);

// Traced from the first case: 100:1 is the asset itself; 5:6 comes from inside mesh-table before
// the later top-level tags; "note kuid:7:8" counts as a keyword form; the bare "label 9:10" does
// not. The fourth case keeps 32:1:2 because the optional table holds 32:1:1, which differs in its
// third field.
TEST(CdpCollectDependencies, FollowsEachRule) {
    const CollectCase cases[] = {
        {"every KUID anywhere, depth first; texts only in a keyword form",
         R"(kuid <kuid:100:1>
            mesh-table
            {
              default
              {
                mesh "body.im"
                texture-kuid <kuid:5:6>
              }
            }
            note kuid:7:8
            label 9:10
            track <kuid2:11:12:3>
         )",
         {},
         {KUID(5, 6), KUID(7, 8), KUID(11, 12, 3)}},
        {"kuid-table entries read loosely, after the whole-tree search",
         R"(kuid-table
            {
              0 1:2
              1 <kuid:4:5>
            }
            shadow <kuid:6:7>
         )",
         {},
         {KUID(4, 5), KUID(6, 7), KUID(1, 2)}},
        {"single tags read loosely, in their fixed order, null ones skipped",
         R"(enginesound 20:1
            bogey 21:1
            alias 22:1
            map-kuid <NULL>
            interior 23:1
            name 24:1
         )",
         {},
         {KUID(22, 1), KUID(21, 1), KUID(23, 1), KUID(20, 1)}},
        {"the asset itself, its obsoletes and its optional KUIDs are left out, "
         "matching all three fields",
         R"(kuid <kuid:100:1>
            alias <kuid:100:1>
            obsoletes-kuid <kuid:33:1>
            kuid-table
            {
              0 <kuid:100:1>
              1 <kuid:30:1>
              2 <kuid:31:1>
              3 <kuid2:32:1:2>
              4 <kuid:33:1>
            }
            obsolete-table
            {
              0 <kuid:30:1>
            }
            optional-kuid-table
            {
              0 <kuid:31:1>
              1 <kuid2:32:1:1>
            }
         )",
         {},
         {KUID(32, 1, 2)}},
        {"the list keeps its entries, excluded ones too, and gains each KUID once",
         R"(a <kuid:41:1>
            b <kuid:42:1>
            c
            {
              d <kuid:42:1>
              e <kuid:40:1>
            }
            obsolete-table
            {
              0 <kuid:30:1>
            }
         )",
         {KUID(40, 1), KUID(30, 1), KUID(41, 1)},
         {KUID(40, 1), KUID(30, 1), KUID(41, 1), KUID(42, 1)}},
        {"an empty configuration needs nothing", "", {KUID(1, 1)}, {KUID(1, 1)}},
    };
    for (const CollectCase& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(Dependencies(kAsset, Config(c.config), c.before), c.expected);
    }
}

// A default interior is added only when kind is traincar (matched regardless of letter case or
// quotes) and engine is 1, and interior is absent or null. Engine 0, no engine line, an explicit
// interior or another kind all leave it out.
TEST(CdpCollectDependencies, ADrivenTraincarWithoutInteriorNeedsTheDefaultOne) {
    struct Case {
        const char* config;
        bool needsDefault;
    };
    const Case cases[] = {
        {"kind traincar\nengine 1\n", true},
        {"kind \"TrainCar\"\nengine 1\n", true},
        {"kind traincar\nengine 1\ninterior <NULL>\n", true},
        {"kind traincar\nengine 0\n", false},
        {"kind traincar\n", false},  // engine defaults to -1
        {"kind traincar\nengine 1\ninterior <kuid:50:1>\n", false},
        {"kind scenery\nengine 1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        std::vector<KUID> deps = Dependencies(kAsset, Config(c.config));
        bool hasDefault = std::find(deps.begin(), deps.end(), kDefaultInterior) != deps.end();
        EXPECT_EQ(hasDefault, c.needsDefault);
    }
    // Its text form is the two-number one, so a reader sees <kuid:-10:172>.
    EXPECT_EQ(kDefaultInterior.ToString().str(), "<kuid:-10:172>");
    // A given interior stands in for the default, and it is then the only dependency.
    EXPECT_EQ(Dependencies(kAsset, Config("kind traincar\nengine 1\ninterior <kuid:50:1>\n")),
              std::vector<KUID>{KUID(50, 1)});
}

// Expected order: the tree search gives 5:6 and 7:8, with 30:1 dropped as obsolete. The loose
// kuid-table read adds 1:2, the single tag bogey adds 21:1, and the default interior comes last.
TEST(CdpCollectDependencies, ALoadedBinaryConfigGivesWhatItsTreeGives) {
    TDBTagRef tree = Config(R"(kuid <kuid:100:1>
        kind traincar
        engine 1
        bogey 21:1
        mesh-table
        {
          default
          {
            texture-kuid <kuid:5:6>
            note kuid:7:8
          }
        }
        kuid-table
        {
          0 1:2
          1 <kuid:30:1>
        }
        obsolete-table
        {
          0 <kuid:30:1>
        }
    )");
    std::vector<KUID> expected = {KUID(5, 6), KUID(7, 8), KUID(1, 2), KUID(21, 1),
                                  kDefaultInterior};
    ASSERT_EQ(Dependencies(kAsset, tree), expected);
    // The tree is written to binary form and read back as a view; the ASSERT stops the test if
    // reading fails.
    TDBTagRef view = souptest::Read(souptest::Write(tree));
    ASSERT_TRUE(view);
    EXPECT_EQ(Dependencies(kAsset, view), expected);
}

// A chain of containers `depth` deep below the root whose innermost holds a KUID.
TEST(CdpCollectDependencies, RefusesATreeTooDeepToSearchWholeAndKeepsTheList) {
    // One level less than the limit is still searched whole. At the limit the call returns an
    // error and leaves the list exactly as it was.
    EXPECT_EQ(Dependencies(kAsset, Nested(kMaxTagTreeDepth - 1, KUID(7, 7))),
              std::vector<KUID>{KUID(7, 7)});

    KUIDBlockList list;
    list.Append(KUID(1, 1));
    Kiv::PString error = CdpCollectDependencies(kAsset, Nested(kMaxTagTreeDepth, KUID(7, 7)), list);
    EXPECT_EQ(error.str(),
              "Unable to collect the dependencies of <kuid:100:1>: its configuration nests "
              "deeper than 1000 levels");
    EXPECT_EQ(ToVector(list), std::vector<KUID>{KUID(1, 1)});
}

// A container holding itself must end with an error rather than recurse without end, and nothing
// is added to the list.
TEST(CdpCollectDependencies, AContainerHeldInsideItselfEndsWithAnError) {
    TDBTagRef root = Config("alias <kuid:5:5>\n");
    TDBContainerTag::SetContainer(root, Kiv::PString("self"), root);
    KUIDBlockList list;
    EXPECT_NE(CdpCollectDependencies(kAsset, root, list).str(), "");
    EXPECT_TRUE(list.IsEmpty());
    TDBContainerTag::RemoveTag(root, Kiv::PString("self"));  // break the cycle
}

// Half of the 25000 table entries are obsolete. The survivors must be 12500 KUIDs with odd second
// numbers in ascending order, deps[0] = 1:1 through deps[12499] = 1:24999.
TEST(CdpCollectDependencies, AHugeTableAgainstAHugeObsoleteTable) {
    constexpr uint32_t kCount = 25000;
    std::vector<KUID> deps = Dependencies(kAsset, cdptest::HalfObsoleteConfig(kCount));
    ASSERT_EQ(deps.size(), kCount / 2);
    for (uint32_t i = 0; i < deps.size(); ++i)
        ASSERT_EQ(deps[i], KUID(1, static_cast<int32_t>(2 * i + 1)));
}

// Each collector adds three KUIDs to the two already held. For dependencies these are alias 3:3,
// bogey 4:4 and interior 5:5, since 6:6, 7:7 and 8:8 are obsolete; for obsoletes they are 6:6, 7:7
// and 8:8. A bound of 5 fits. A bound of 4 or 0 fails and leaves the list unchanged, so a bound of
// 0 is not treated as unbounded.
TEST(CdpCollect, AListIsNeverFilledPastItsBound) {
    // Three new KUIDs each, onto a list of two.
    TDBTagRef config = Config(R"(alias <kuid:3:3>
        bogey <kuid:4:4>
        interior <kuid:5:5>
        obsolete-table
        {
          0 <kuid:6:6>
          1 <kuid:7:7>
        }
        obsoletes-kuid <kuid:8:8>
    )");
    struct Case {
        const char* which;
        uint32_t max;
        bool fits;
    };
    const Case cases[] = {
        {"dependencies", 5, true}, {"dependencies", 4, false}, {"dependencies", 0, false},
        {"obsoletes", 5, true},    {"obsoletes", 4, false},
    };
    const std::vector<KUID> before = {KUID(1, 1), KUID(2, 2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.which) + " " + std::to_string(c.max));
        KUIDBlockList list;
        Fill(list, before);
        CdpKUIDCollection kept = Collection(before);
        // The asset 9:9 appears nowhere in the configuration, so no entry is excluded as the asset
        // itself.
        bool deps = std::string(c.which) == "dependencies";
        Kiv::PString error = deps ? CdpCollectDependencies(KUID(9, 9), config, list, c.max)
                                  : CdpCollectObsoletes(config, list, c.max);
        Kiv::PString keptError = deps ? CdpCollectDependencies(KUID(9, 9), config, kept, c.max)
                                      : CdpCollectObsoletes(config, kept, c.max);
        // Both list kinds must agree on the error text and on the contents, success or failure.
        EXPECT_EQ(keptError.str(), error.str());
        EXPECT_EQ(kept.KUIDs(), ToVector(list));
        if (c.fits) {
            EXPECT_EQ(error.str(), "");
            EXPECT_EQ(list.Count(), 5u);
        } else {
            // For example, "Unable to collect dependencies: the list would hold more than 4
            // KUIDs".
            EXPECT_EQ(error.str(), "Unable to collect " + std::string(c.which) +
                                       ": the list would hold more than " + std::to_string(c.max) +
                                       " KUIDs");
            EXPECT_EQ(ToVector(list), before);
        }
    }
}

// Obsoletes come from obsolete-table entries in order, read loosely, with a null entry skipped. A
// container nested inside the table is not searched, so 8:8 is absent; alias is ignored;
// obsoletes-kuid is added last.
TEST(CdpCollectObsoletes, TakesTheTableThenTheSingleTag) {
    const CollectCase cases[] = {
        {"table entries in order, read loosely, then obsoletes-kuid",
         R"(obsoletes-kuid <kuid:3:3>
            obsolete-table
            {
              0 <kuid:1:1>
              1 2:2
              2 <NULL>
              nested
              {
                0 <kuid:8:8>
              }
            }
            alias <kuid:9:9>
         )",
         {},
         {KUID(1, 1), KUID(2, 2), KUID(3, 3)}},
        {"each KUID once, earlier entries kept",
         R"(obsolete-table
            {
              0 <kuid:1:1>
              1 <kuid:1:1>
              2 <kuid:4:4>
            }
            obsoletes-kuid <kuid:4:4>
         )",
         {KUID(4, 4)},
         {KUID(4, 4), KUID(1, 1)}},
        {"a null obsoletes-kuid adds nothing", "obsoletes-kuid <NULL>\n", {}, {}},
        {"an empty configuration obsoletes nothing", "", {}, {}},
    };
    for (const CollectCase& c : cases) {
        SCOPED_TRACE(c.rule);
        KUIDBlockList list;
        Fill(list, c.before);
        EXPECT_EQ(CdpCollectObsoletes(Config(c.config), list).str(), "");
        EXPECT_EQ(ToVector(list), c.expected);
        CdpKUIDCollection kept = Collection(c.before);
        EXPECT_EQ(CdpCollectObsoletes(Config(c.config), kept).str(), "");
        EXPECT_EQ(kept.KUIDs(), c.expected);
    }
}

// Truncate removes entries from the set as well as the list, so a dropped KUID such as 2:2 can be
// added again and is appended at the end.
TEST(CdpKUIDCollection, TruncatingForgetsWhatItDropped) {
    CdpKUIDCollection list = Collection({KUID(1, 1), KUID(2, 2), KUID::kNull, KUID(1, 1)});
    EXPECT_EQ(list.KUIDs(), (std::vector<KUID>{KUID(1, 1), KUID(2, 2)}));
    list.Add(KUID(3, 3));
    list.Truncate(1);
    EXPECT_EQ(list.KUIDs(), std::vector<KUID>{KUID(1, 1)});
    EXPECT_FALSE(list.Holds(KUID(2, 2)));
    list.Add(KUID(2, 2));
    EXPECT_EQ(list.KUIDs(), (std::vector<KUID>{KUID(1, 1), KUID(2, 2)}));
}

}  // namespace
