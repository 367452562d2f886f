// FreeType and fontconfig as the font binding calls them: through a table of their functions,
// bound on the first font a process makes. A command that draws no text never loads either
// library (nor the libraries they bring); one that cannot load them makes no font and says
// why in the font log.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H

#include <string>

namespace ScriptImage {

// The library files, by the names their packages install them under.
inline constexpr const char* kFreeTypeLibrary = "libfreetype.so.6";
inline constexpr const char* kFontconfigLibrary = "libfontconfig.so.1";

// Every call the binding makes, with the library it comes from.
#define HALVEX_FREETYPE_CALLS(X) \
    X(FT_Init_FreeType)          \
    X(FT_New_Face)               \
    X(FT_Done_Face)              \
    X(FT_Request_Size)           \
    X(FT_Load_Char)              \
    X(FT_Render_Glyph)           \
    X(FT_Outline_Embolden)       \
    X(FT_Outline_Transform)      \
    X(FT_Outline_Get_CBox)       \
    X(FT_MulFix)
#define HALVEX_FONTCONFIG_CALLS(X) \
    X(FcFini)                      \
    X(FcPatternCreate)             \
    X(FcPatternDestroy)            \
    X(FcPatternAddString)          \
    X(FcPatternAddInteger)         \
    X(FcPatternAddBool)            \
    X(FcPatternGetString)          \
    X(FcPatternGetInteger)         \
    X(FcPatternGetCharSet)         \
    X(FcPatternGetLangSet)         \
    X(FcConfigSubstitute)          \
    X(FcDefaultSubstitute)         \
    X(FcFontMatch)                 \
    X(FcCharSetHasChar)            \
    X(FcLangSetHasLang)

struct FreeTypeCalls {
#define HALVEX_FONT_CALL_SLOT(name) decltype(&::name) name = nullptr;
    HALVEX_FREETYPE_CALLS(HALVEX_FONT_CALL_SLOT)
    HALVEX_FONTCONFIG_CALLS(HALVEX_FONT_CALL_SLOT)
#undef HALVEX_FONT_CALL_SLOT
};

// The calls, bound from the two libraries on the first call in the process; later calls give
// the same answer. Null with the reason (the library or the function missing) when they
// cannot be had.
const FreeTypeCalls* LoadFreeTypeCalls(std::string& error);

// Binds the calls from the libraries of those file names (the first call above uses the
// packages' names); false with the reason, naming the library and the function.
bool BindFreeTypeCalls(const char* freetypeFile, const char* fontconfigFile, FreeTypeCalls& calls,
                       std::string& error);

}  // namespace ScriptImage
