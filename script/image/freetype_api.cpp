/*
 * Loads FreeType and fontconfig at run time and fills a FreeTypeCalls table from their exported
 * functions. LoadFreeTypeCalls does this once per process for the packages' library names and
 * hands every caller the same table or the same failure reason.
 */
#include "script/image/freetype_api.h"

#include <memory>
#include <mutex>

#include "platform/system/shared_library.h"

namespace ScriptImage {

bool BindFreeTypeCalls(const char* freetypeFile, const char* fontconfigFile, FreeTypeCalls& calls,
                       std::string& error) {
    std::unique_ptr<Sys::SharedLibrary> freetype = Sys::SharedLibrary::Load(freetypeFile, error);
    if (freetype == nullptr) return false;
    std::unique_ptr<Sys::SharedLibrary> fontconfig =
        Sys::SharedLibrary::Load(fontconfigFile, error);
    if (fontconfig == nullptr) return false;
// Expands, for each listed name, into a Bind into the same-named field of calls. It returns false
// at the first function the library lacks, with error set by Bind. The local `library` decides
// which file each list binds from.
#define HALVEX_BIND_FONT_CALL(name) \
    if (!library->Bind(calls.name, #name, error)) return false;
    {
        const Sys::SharedLibrary* library = freetype.get();
        HALVEX_FREETYPE_CALLS(HALVEX_BIND_FONT_CALL)
    }
    {
        const Sys::SharedLibrary* library = fontconfig.get();
        HALVEX_FONTCONFIG_CALLS(HALVEX_BIND_FONT_CALL)
    }
#undef HALVEX_BIND_FONT_CALL
    return true;
}

const FreeTypeCalls* LoadFreeTypeCalls(std::string& error) {
    static std::once_flag once;
    static FreeTypeCalls calls;
    static bool bound = false;
    static std::string reason;
    // call_once makes concurrent first callers wait for the one binding. Every caller then gets
    // the stored result and copies the stored reason, even after a failure.
    std::call_once(once, [] {
        bound = BindFreeTypeCalls(kFreeTypeLibrary, kFontconfigLibrary, calls, reason);
    });
    error = reason;
    return bound ? &calls : nullptr;
}

}  // namespace ScriptImage
