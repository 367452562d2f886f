/*
 * Runs the compile job for one asset folder. It reads the asset's configuration, brings the script
 * system up, finds the asset's spec in the spec registry or loads one, and runs that spec's
 * compile step, logging an error for each refusal. The registration function is held in a
 * function-local static and can be replaced. Once a registry is found, the spec is handed back to
 * it on every path.
 */
#include "script/host/compile_asset.h"

#include <memory>
#include <mutex>

#include "configdata/config_file.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/data_root.h"
#include "platform/kiv/base/path.h"
#include "script/host/asset_spec.h"
#include "script/host/spec_registry_host.h"
#include "script/natives/native_libraries.h"
#include "script/vm/gs_machine.h"
#include "validation/results_log.h"
#include "validation/tag_vocabulary.h"

namespace {

// The native classes are bound and the program's own script libraries ("bin/libraries" of the
// install, built from its "scripts") join the link table: asset scripts link against them.
bool RegisterProgramScripts() {
    Kiv::File::Path libraries = GetInstallRoot();
    // Without an install root, only the native classes are registered and no program libraries
    // folder is added.
    if (libraries.IsEmpty()) return ScriptNatives::RegisterNativeLibraries();
    libraries.AddPath("bin");
    libraries.AddPath("libraries");
    return ScriptNatives::RegisterNativeLibraries(GSRuntime::GSMachine::Instance(),
                                                  libraries.view());
}

struct ScriptSystem {
    ScriptSystemRegistration registration = &RegisterProgramScripts;
    bool ready = false;
};

ScriptSystem& TheScriptSystem() {
    static ScriptSystem system;
    return system;
}

void AddError(ResultsLog& log, const char* text) {
    AddMessage(log, 3, HalvexPropertyRef(), Kiv::String(text));
}

}  // namespace

void SetScriptSystemRegistration(ScriptSystemRegistration registration) {
    ScriptSystem& system = TheScriptSystem();
    // A null registration restores the default, and clearing ready makes the next compile run the
    // new registration.
    system.registration = registration != nullptr ? registration : &RegisterProgramScripts;
    system.ready = false;
}

bool LoadAssetConfig(std::string_view folder, TDBTagRef& config) {
    // The binary config.chump is tried before config.txt, and the first one that reads wins. When
    // neither reads, config is left untouched.
    for (const char* name : {"config.chump", "config.txt"}) {
        Kiv::File::Path path(folder);
        path.AddPath(name);
        TDBTagRef read;
        if (ReadAssetConfigFile("", path.view(), read)) {
            config = std::move(read);
            return true;
        }
    }
    return false;
}

bool WEXCompileAsset(std::string_view folder, ResultsLog& log) {
    TDBTagRef config;
    if (!LoadAssetConfig(folder, config)) {
        AddError(log, "WEXCompileAsset unable to load asset config");
        return false;
    }
    const KUID kuid = TDBContainerTag::GetKUID(config, Voc(TagWord::kKuid), KUID());
    if (kuid.IsNull()) {
        AddError(log, "WEXCompileAsset unable to determine asset KUID");
        return false;
    }
    // An asset that names no script needs no script system: it compiles as it is, whether or
    // not this build's native libraries register.
    if (TDBContainerTag::GetString(config, Voc(TagWord::kScript)).view().empty()) return true;
    ScriptSystem& system = TheScriptSystem();
    // Only a registration that returned true is remembered, so a failed one runs again on the next
    // compile that needs scripts.
    if (!system.ready) system.ready = system.registration();
    if (!system.ready) {
        AddError(log, "WEXCompileAsset unable to initialise script system");
        return false;
    }
    ScriptSpecRegistry* registry = ScriptSpecRegistry::Get();
    if (registry == nullptr) {
        AddError(log, "Failed to load asset for compilation");
        return false;
    }

    bool result = false;
    // The factory lives only for this call. It is the registry's current factory while a spec is
    // loaded from the folder.
    std::unique_ptr<WEXScript_HalvexBaseSpecFactory> factory;
    ZuravedavaSpec* spec = nullptr;
    {
        // Held until the reference is taken, so that no purge deletes the asset spec in between.
        std::lock_guard<SpecMutex> hold(SpecLock());
        spec = registry->Find(kuid);
        if (spec != nullptr) spec->AddRef();
    }
    if (spec == nullptr) {
        factory = std::make_unique<WEXScript_HalvexBaseSpecFactory>();
        registry->SetCurrentFactory(factory.get());
        spec = registry->LoadSpecFromFolder(folder);
    }
    if (spec == nullptr) {
        AddError(log, "Failed to load asset for compilation");
    } else if (auto* scripted = dynamic_cast<HalvexBaseSpec*>(spec); scripted == nullptr) {
        AddError(log, "Asset of wrong spec type for compilation");
    } else {
        const uint32_t before = log.GetCount();
        result = scripted->CompileScripts(log);
        // The fallback error is added only when the step failed and the log's count did not
        // change, so it never follows an error the step already reported.
        if (!result && log.GetCount() == before) AddError(log, "Failed to compile asset");
    }
    // Cleared before the factory is destroyed, so that the registry is not left holding a pointer
    // to a deleted factory.
    registry->SetCurrentFactory(nullptr);
    factory.reset();
    // Gives back the reference this call holds, whether it was taken through Find or came from
    // loading.
    registry->Release(spec);
    return result;
}
