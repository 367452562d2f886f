/*
 * Checks GetAssetBuildVersion against a table of configurations whose build is given as a float,
 * as text, or not at all, with an optional child, covering builds from negative and NaN up to
 * infinity. Each case names its expected value, and EXPECT_FLOAT_EQ allows the small rounding from
 * adding 0.005.
 */
#include "assetdb/asset_build_version.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"

namespace {

// A config with the build as a float, or as text, and one container child; each may be absent.
TDBTagRef Config(const char* buildText, float build, const char* child) {
    TDBTagRef config = souptest::NewContainer();
    const Kiv::PString buildTag("halvex-build");
    // Text takes precedence over the float, and a float of 0 means "no build tag", which lets the
    // cases with no build use 0.
    if (buildText != nullptr)
        TDBContainerTag::SetString(config, buildTag, Kiv::PString(buildText));
    else if (build != 0.0f)
        TDBContainerTag::SetFloat(config, buildTag, build);
    // Adds an empty container child under that name. Only its presence matters to the function.
    if (child != nullptr) souptest::AddContainer(config, child);
    return config;
}

TEST(AssetBuildVersion, ComesFromTheBuildTagElseFromWhatTheConfigHolds) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        TDBTagRef config;
        float expected;
    };
    // "2.9x" cannot be read as a number and is treated like an absent build, so with no child it
    // lands on 1.3. The largest float and +infinity are both capped at kNewestBuildVersion, while
    // 1e30 itself passes through unchanged.
    const Case cases[] = {
        {"a build", Config(nullptr, 3.6f, nullptr), 3.6f + 0.005f},
        {"the lowest build taken", Config(nullptr, 1.0f, "mesh-table"), 1.005f},
        {"a build as text", Config("2.9", 0, nullptr), 2.9f + 0.005f},
        {"below 1 with a mesh table", Config(nullptr, 0.5f, "mesh-table"), 2.0f},
        // Builds past every known one stay newer than them all, finite for the index.
        {"100 and a class", Config(nullptr, 100.0f, "class"), 100.0f},
        {"100 alone", Config(nullptr, 100.0f, nullptr), 100.0f},
        {"99999999", Config(nullptr, 99999999.0f, nullptr), 99999999.0f},
        {"99999999 as text", Config("99999999", 0, nullptr), 99999999.0f},
        {"1e30", Config(nullptr, 1e30f, nullptr), 1e30f},
        {"the largest float", Config(nullptr, kMax, nullptr), kNewestBuildVersion},
        {"+infinity", Config(nullptr, kInf, "class"), kNewestBuildVersion},
        // What names no build, or none after 1.0, is placed by what the config holds.
        {"-infinity", Config(nullptr, -kInf, nullptr), 1.3f},
        {"negative, with a mesh table", Config(nullptr, -3.0f, "mesh-table"), 2.0f},
        {"NaN", Config(nullptr, kNaN, nullptr), 1.3f},
        {"NaN and a class", Config(nullptr, kNaN, "class"), 2.0f},
        {"no build, a script class", Config(nullptr, 0, "scriptclass"), 2.0f},
        {"no build, another child", Config(nullptr, 0, "mesh"), 1.3f},
        {"unreadable build text", Config("2.9x", 0, nullptr), 1.3f},
        {"no config at all", TDBTagRef(), 1.3f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(GetAssetBuildVersion(c.config), c.expected) << c.what;
}

}  // namespace
