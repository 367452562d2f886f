// The reading of asset identifiers typed as command arguments: the whole text names the asset
// or nothing does.
#include "cli/asset_identifier.h"

#include <gtest/gtest.h>

namespace {

TEST(AssetIdentifier, EveryFormAUserTypesNamesItsAsset) {
    struct Case {
        const char* text;
        KUID asset;
    };
    const Case cases[] = {
        {"<kuid:424242:101>", KUID(424242, 101, 0)},
        {"<KUID:424242:101>", KUID(424242, 101, 0)},
        {"<kuid2:424242:101:3>", KUID(424242, 101, 3)},
        {"<Kuid2:424242:101:0>", KUID(424242, 101, 0)},
        {"<kuid2:424242:101:127>", KUID(424242, 101, 127)},
        {"kuid:424242:101", KUID(424242, 101, 0)},
        {"KUID2:424242:101:3", KUID(424242, 101, 3)},
        {"424242:101", KUID(424242, 101, 0)},
        // A negative user id goes with version 127, in every two-number form.
        {"<kuid:-3:7>", KUID(-3, 7, 127)},
        {"kuid:-3:7", KUID(-3, 7, 127)},
        {"-3:7", KUID(-3, 7, 127)},
        {"<kuid:0:0>", KUID(0, 0, 0)},
        {"<kuid:33554431:2147483647>", KUID(33554431, 2147483647, 0)},
    };
    for (const Case& c : cases) {
        const std::optional<KUID> read = ReadAssetIdentifier(c.text);
        ASSERT_TRUE(read.has_value()) << c.text;
        EXPECT_EQ(*read, c.asset) << c.text;
    }
}

TEST(AssetIdentifier, AnyOtherTextNamesNoAsset) {
    const char* const cases[] = {
        // What the lenient reading takes for <kuid:424242:1> or <kuid:424242:10>.
        "<kuid:424242:1O1>",
        "<kuid:424242:10l>",
        "<kuid:424242:101:0>",
        "kuid:424242:101:0",
        "424242:101:0",
        "<kuid:424242:101>x",
        "<kuid:424242:101> ",
        " <kuid:424242:101>",
        "<kuid:424242:101",
        "kuid:424242:101>",
        "<kuid:424242 :101>",
        "424242: 101",
        // Numbers missing, or written other than a number is written.
        "<kuid:424242:>",
        "<kuid::101>",
        "<kuid2:424242:101>",
        "kuid2:424242:101",
        "<kuid:+424242:101>",
        "<kuid:0424242:101>",
        // Out of range, or a negative user id in the three-number form.
        "<kuid2:-3:7:127>",
        "<kuid2:424242:101:128>",
        "<kuid:33554432:1>",
        "<kuid:424242:4294967296>",
        "<kuid2:3:7:-1>",
        // The short form names only the version its user id implies.
        "<kuid:-3:7:127>",
        // Forms the lenient reading takes that no one types for an asset.
        "<424242:101>",
        "101",
        "<NULL>",
        "<null>",
        "kuid 424242 101",
        "",
        " ",
        "kuid",
    };
    for (const char* text : cases)
        EXPECT_FALSE(ReadAssetIdentifier(text).has_value()) << '"' << text << '"';
}

TEST(AssetIdentifier, TheRefusalQuotesTheTextAsTyped) {
    EXPECT_EQ(NotAnAssetIdentifierMessage("<KUID:424242:1O1>"),
              "\"<KUID:424242:1O1>\" is not an asset identifier.");
}

}  // namespace
