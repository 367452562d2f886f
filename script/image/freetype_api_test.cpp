#include "script/image/freetype_api.h"

#include <gtest/gtest.h>

namespace {

using namespace ScriptImage;

// The calls are had from the packages' libraries; a library that is missing, or that lacks a
// function the binding calls, is named in the reason and binds nothing usable.
TEST(FreeTypeCallsTest, BindFromTheLibrariesOrSayWhatIsMissing) {
    struct Case {
        const char* freetype;
        const char* fontconfig;
        std::string reason;  // empty: bound
    };
    const Case cases[] = {
        {kFreeTypeLibrary, kFontconfigLibrary, ""},
        {"libfreetype-missing.so.6", kFontconfigLibrary,
         "libfreetype-missing.so.6 could not be loaded: "},
        {kFreeTypeLibrary, "libfontconfig-missing.so.1",
         "libfontconfig-missing.so.1 could not be loaded: "},
        {kFreeTypeLibrary, "libm.so.6", "libm.so.6 has no FcFini"},
        {"libm.so.6", kFontconfigLibrary, "libm.so.6 has no FT_Init_FreeType"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.freetype) + " " + c.fontconfig);
        FreeTypeCalls calls;
        std::string error;
        const bool bound = BindFreeTypeCalls(c.freetype, c.fontconfig, calls, error);
        if (c.reason.empty()) {
            ASSERT_TRUE(bound) << error;
#define HALVEX_EXPECT_BOUND(name) EXPECT_NE(calls.name, nullptr) << #name;
            HALVEX_FREETYPE_CALLS(HALVEX_EXPECT_BOUND)
            HALVEX_FONTCONFIG_CALLS(HALVEX_EXPECT_BOUND)
#undef HALVEX_EXPECT_BOUND
        } else {
            EXPECT_FALSE(bound);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
    std::string error;
    EXPECT_NE(LoadFreeTypeCalls(error), nullptr) << error;
    EXPECT_EQ(error, "");
}

}  // namespace
