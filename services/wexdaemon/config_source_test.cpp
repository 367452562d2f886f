// Reading an asset's config from its folder: what is refused says why, and one larger than an
// asset's config may be is refused before it is read.
#include "services/wexdaemon/config_source.h"

#include <gtest/gtest.h>

#include <string>

#include "configdata/config_file.h"
#include "configdata/soup_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using souptest::Header;

// A text of `size` bytes naming the asset, padded by a long description.
std::string ConfigOfSize(size_t size) {
    const std::string head = "kuid <kuid:5:6>\ndescription \"";
    return head + std::string(size - head.size() - 2, 'd') + "\"\n";
}

std::string Nested(int containers) {
    std::string text;
    for (int i = 0; i < containers; ++i)
        text += "a {\n";
    for (int i = 0; i < containers; ++i)
        text += "}\n";
    return text;
}

// Every refusal starts "unreadable config <file>" and goes on with the reader's reason, whether
// the folder's file is read or the bytes kept from its copy.
TEST(ConfigSource, ARefusedConfigSaysWhyAndWhere) {
    testsupport::TempDir dir;
    struct Case {
        const char* folder;
        const char* name;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"deep", "config.txt", Nested(1001),
         "containers nested deeper than 1000 levels at line 1000"},
        {"empty", "config.txt", "\n", "it holds no tags"},
        {"magic", "config.chump", "kuid <kuid:5:6>\n",
         "it is not a soup file: it does not begin with \"ACS$\""},
        {"short", "config.chump", Header(1, 64) + "kuid",
         "it is cut short: its header gives a body of 64 bytes, and 4 follow the header"},
        {"header", "config.chump", Header(1, 64).substr(0, 9), "it ends inside its 16-byte header"},
        {"large", "config.txt", ConfigOfSize(kMaxAssetConfigBytes + 1),
         "it holds 16777217 bytes, more than the 16777216 (16 MiB) an asset's config may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string file = dir.Write(std::string(c.folder) + "/" + c.name, c.bytes);
        const std::string expected = "unreadable config " + file + ": " + c.why;
        wexd::AssetConfig config;
        std::string error;
        EXPECT_FALSE(wexd::ReadAssetConfig(dir / c.folder, config, error));
        EXPECT_EQ(error, expected);
        EXPECT_FALSE(config.root);
        EXPECT_TRUE(config.file.empty());
        error.clear();
        EXPECT_FALSE(wexd::ReadAssetConfigBytes(c.bytes, file, 1, config, error));
        EXPECT_EQ(error, expected);
        EXPECT_FALSE(config.root);
        // Said before anything copies it, only of the one too large.
        error.clear();
        EXPECT_EQ(wexd::AssetConfigFits(file, error), c.folder != std::string("large"));
        EXPECT_EQ(error, c.folder == std::string("large") ? expected : "");
    }
}

// The cap is the only bound: a config of exactly the cap's size reads, and one that nests to the
// limit does too.
TEST(ConfigSource, AConfigAtTheCapReads) {
    testsupport::TempDir dir;
    for (const auto& [folder, bytes] : {std::pair{"at", ConfigOfSize(kMaxAssetConfigBytes)},
                                        std::pair{"nested", "kuid <kuid:5:6>\n" + Nested(999)}}) {
        SCOPED_TRACE(folder);
        const std::string file = dir.Write(std::string(folder) + "/config.txt", bytes);
        wexd::AssetConfig config;
        std::string error;
        ASSERT_TRUE(wexd::ReadAssetConfig(dir / folder, config, error)) << error;
        EXPECT_EQ(wexd::ConfigKUID(config.root), KUID(5, 6));
        EXPECT_EQ(config.file, file);
        EXPECT_EQ(config.bytes, bytes.size());
        EXPECT_TRUE(wexd::AssetConfigFits(file, error));
        // Emptied, it holds nothing of what it read.
        config.Clear();
        EXPECT_FALSE(config.root);
        EXPECT_EQ(config.bytes, 0u);
        EXPECT_TRUE(config.file.empty());
    }
}

}  // namespace
