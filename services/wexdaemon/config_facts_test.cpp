// What a record caches from an asset's config.
#include "services/wexdaemon/config_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"
#include "services/wexdaemon/config_source.h"
#include "tests/support/temp_dir.h"

namespace {

const KUID kAsset(5, 6);

TDBTagRef Config(const KUID& kuid) {
    TDBTagRef root;
    TDBContainerTag::SetKUID(root, Kiv::PString("kuid"), kuid);
    return root;
}

TEST(ConfigFactsTest, NamesKindCategoriesBuildAndLists) {
    TDBTagRef config = Config(kAsset);
    TDBContainerTag::SetString(config, Kiv::PString("name"), Kiv::PString("loco_one"));
    TDBContainerTag::SetString(config, Kiv::PString("kind"), Kiv::PString("Traincar"));
    TDBContainerTag::SetString(config, Kiv::PString("category-class"), Kiv::PString("AH"));
    TDBContainerTag::SetInt(config, Kiv::PString("engine"), 1);
    TDBContainerTag::SetString(config, Kiv::PString("script"), Kiv::PString("loco.gs"));
    TDBContainerTag::SetString(config, Kiv::PString("class"), Kiv::PString("Loco"));
    TDBTagRef table;
    TDBContainerTag::SetKUID(table, Kiv::PString("0"), KUID(7, 7));
    TDBContainerTag::SetContainer(config, Kiv::PString("obsolete-table"), table);

    wexd::ConfigFacts f = wexd::FactsFromConfig(kAsset, config);
    EXPECT_TRUE(f.read);
    EXPECT_FALSE(f.faulty);
    EXPECT_EQ(f.name, "");
    EXPECT_EQ(f.title, "loco_one");
    EXPECT_TRUE(f.hasScript);
    // No "halvex-build", but a script class: build 2.0.
    EXPECT_EQ(static_cast<int>(f.build * 100 + 0.5f), 200);
    // A driven traincar without an interior needs the default one; what it makes obsolete
    // is no dependency.
    EXPECT_EQ(f.dependencies, (std::vector<KUID>{KUID(-10, 172, 127)}));
    EXPECT_EQ(f.obsoletes, (std::vector<KUID>{KUID(7, 7)}));
    // An old one-class code stands for its list; the kind adds its own codes for the search.
    EXPECT_EQ(wexd::CategoryClassCodes(f), "TR;TV;LOC;DIES");
    EXPECT_EQ(wexd::SearchCategoryCodes(f), "TR;TV;LOC;DIES");
    f.categoryClass = "TR;ROLL";
    EXPECT_EQ(wexd::CategoryClassCodes(f), "TR;ROLL");
}

TEST(ConfigFactsTest, AConfigNamingAnotherAssetIsFaulty) {
    EXPECT_TRUE(wexd::FactsFromConfig(kAsset, Config(KUID(5, 7))).faulty);
    EXPECT_TRUE(wexd::FactsFromConfig(kAsset, Config(KUID::kNull)).faulty);
    EXPECT_FALSE(wexd::FactsFromConfig(kAsset, Config(kAsset)).faulty);
}

TEST(ConfigFactsTest, TextTagsWithoutBytesGiveNoKuidAndNoUserName) {
    TDBTagRef config = souptest::NewContainer();
    souptest::AddValue(config, "kuid", kTagText, "");
    souptest::AddValue(config, "username", kTagText, "");
    config = souptest::Read(souptest::Write(config));
    EXPECT_EQ(wexd::ConfigKUID(config), KUID::kNull);
    EXPECT_EQ(wexd::ConfigUserName(config), "");
    EXPECT_TRUE(wexd::FactsFromConfig(kAsset, config).faulty);
}

// The config a folder is read by: the text form in any case before the binary one, each by its
// name as written when that is there, else the first of its spellings in byte order; only a
// regular file (or a link to one) counts.
TEST(ConfigSourceTest, TheTextFormInAnyCaseComesBeforeTheBinaryOne) {
    const struct {
        const char* what;
        std::vector<const char*> files;
        std::vector<const char*> folders;
        const char* chosen;  // empty: none
    } cases[] = {
        {"the binary form alone", {"config.chump"}, {}, "config.chump"},
        {"the text form in capitals beside the binary",
         {"CONFIG.TXT", "config.chump"},
         {},
         "CONFIG.TXT"},
        {"two spellings of the text form", {"config.TXT", "Config.txt"}, {}, "Config.txt"},
        {"the name as written beside another", {"Config.txt", "config.txt"}, {}, "config.txt"},
        {"the binary form in another case", {"Config.Chump"}, {}, "Config.Chump"},
        {"a folder of the text form's name", {"config.chump"}, {"config.txt"}, "config.chump"},
        {"neither form", {"body.im"}, {}, ""},
    };
    testsupport::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir / ("case" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        for (const char* file : c.files)
            dir.Write("case" + std::to_string(n) + "/" + file, "kuid <kuid:5:6>\n");
        for (const char* sub : c.folders)
            std::filesystem::create_directories(folder + "/" + sub);
        const std::string expected = *c.chosen == '\0' ? "" : folder + "/" + c.chosen;
        EXPECT_EQ(wexd::AssetConfigFile(folder), expected);
    }
    // A folder named in another case than its own is found as the case-blind look-up finds it.
    dir.Write("Named/config.txt", "kuid <kuid:5:6>\n");
    EXPECT_EQ(wexd::AssetConfigFile(dir / "NAMED"), dir / "Named/config.txt");
}

}  // namespace
