/*
 * Builds a small script around an asset's configured script file and class, compiles it into a
 * library in the cache folder, creates that library's CustomObject instance and then runs the
 * instance's set-up in three stages. Stage 1 runs Compile; stage 2 runs any planned before-init
 * step and then InitWork; stage 3 runs PropertiesWork. Each stage is gated on the one before
 * through the bits of GetState(). BringUp either hands the object to a DelayedInitManager or runs
 * the stages itself, and undoes the instance when they do not all finish. The object also serves
 * the security-token natives registered for HalvexGameObject scripts.
 */
#include "script/world/scriptable_object.h"

#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "assetdb/data_folders.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/logging.h"
#include "platform/kiv/base/path.h"
#include "script/compiler/compile_state.h"
#include "script/compiler/compiler_driver.h"
#include "script/natives/gso_kuid.h"
#include "script/natives/gso_soup.h"
#include "script/natives/native_frame.h"
#include "script/vm/gs_call.h"
#include "script/vm/gs_context.h"
#include "script/vm/gs_machine.h"
#include "script/vm/gs_native.h"
#include "script/vm/gs_string_array.h"
#include "script/world/asset_objects.h"
#include "script/world/security_token.h"

namespace HalvexWorld {

using GSRuntime::GSStack;
using ScriptNatives::GetNativeObjectParam;

namespace {

// The name is spliced between quotes on an include line, so a quote or line end would break the
// generated text. Slashes and backslashes are refused as well. The explicit length of 6 keeps the
// NUL in the search set.
bool PlainFileName(std::string_view name) {
    return name.find_first_of(std::string_view("\"\r\n/\\\0", 6)) == std::string_view::npos;
}

// Only ASCII letters, digits and underscore pass. An empty name returns true, but MakeWrapperText
// never asks about one.
bool PlainClassName(std::string_view name) {
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// The script array at parameter `slot`; a null one raises the null-object error.
bool ArrayParam(GSStack& frame, uint32_t slot, GSRuntime::Ref& out) {
    // A zero word is a null reference; any other word must be owned by a GSArray.
    out = frame.GetWord(slot);
    if (out == 0) {
        ScriptNatives::RaiseNativeError("null object at parameter %d", static_cast<int>(slot));
        return false;
    }
    if (dynamic_cast<GSRuntime::GSArray*>(GSRuntime::GetOwner(out)) == nullptr) {
        ScriptNatives::RaiseNativeError("incorrect parameter type at parameter %d",
                                        static_cast<int>(slot));
        return false;
    }
    return true;
}

void PushToken(GSStack& frame, GSOSecurityToken* token) {
    ScriptNatives::PushNewObject(frame, token, ScriptNatives::kSecurityToken);
}

}  // namespace

ScriptableObject::ScriptableObject(SpecPointer s) : spec(std::move(s)) {}

ScriptableObject::~ScriptableObject() = default;

// Each failure fills `error` and leaves `out` untouched. For example, an empty file and the class
// name "MyBase" give an include of "gs.gs" and the line "class CustomObject isclass MyBase". With
// both empty, the base is GameObject.
bool ScriptableObject::MakeWrapperText(std::string_view scriptFile, std::string_view className,
                                       std::string& out, std::string& error) {
    std::string include = "gs.gs";
    if (!scriptFile.empty()) {
        if (!PlainFileName(scriptFile)) {
            error = "the script file name '" + std::string(scriptFile) +
                    "' holds a quote, a line end or a path separator";
            return false;
        }
        // The file keeps its folder part, but its extension is set to gs, so a configured "train"
        // is included as a .gs file.
        Kiv::File::Path file(scriptFile);
        file.SetExt("gs");
        include = file.str();
    }
    std::string base = "GameObject";
    if (!className.empty()) {
        if (!PlainClassName(className)) {
            error = "the script class name '" + std::string(className) + "' is not a plain name";
            return false;
        }
        base = className;
    }
    // Halvex.gs is always included first, ahead of the asset's own file. The class name
    // CustomObject must match the lookup in Compile.
    out = "include \"Halvex.gs\"\n\ninclude \"";
    out += include;
    out += "\"\n\nclass ";
    out += "CustomObject";
    out += " isclass ";
    out += base;
    out += "\n{\n  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n";
    return true;
}

// Source held in ownSource wins over the config. Otherwise the wrapper is built from the config's
// "script" and "class" strings. Without a spec, an empty tag ref is queried.
bool ScriptableObject::GetSourceText(std::string& out, std::string& error) const {
    if (!ownSource.empty()) {
        out = ownSource;
        return true;
    }
    static const Kiv::PString kScript("script");
    static const Kiv::PString kClass("class");
    TDBTagRef config = spec ? spec->Config() : TDBTagRef();
    return MakeWrapperText(TDBContainerTag::GetString(config, kScript).view(),
                           TDBContainerTag::GetString(config, kClass).view(), out, error);
}

KUID ScriptableObject::AssetKuid() const {
    return spec ? spec->Kuid() : KUID::kNull;
}

// The output library always goes to the same path, temp_object.gsl in the cache folder, so each
// compile overwrites the previous one. The library is added to the shared machine and then
// instantiated into `target`. Every failure is logged and returns false without setting
// kInstantiated.
bool ScriptableObject::Compile(GSRuntime::GSContext* target, const std::string& folder) {
    std::string text;
    std::string error;
    if (!GetSourceText(text, error)) {
        LogOutputf("ScriptableObject::Compile> %s", error.c_str());
        return false;
    }
    const std::string cache = GetCacheFolder().str();
    std::error_code made;
    std::filesystem::create_directories(cache, made);  // start-up makes it; a test tree may not
    Kiv::File::Path library(cache);
    library.AddPath("temp_object.gsl");
    // Include search order: the cache folder, then the caller's folder, then the asset's own
    // folder when there is a spec.
    std::vector<std::string> includes{cache, folder};
    if (spec) includes.push_back(spec->Folder());
    GSCompiler::MessageLog messages;
    int errors;
    {
        // The source is handed to the compiler from memory, under its fixed name.
        auto& sources = GSCompiler::MemorySources();
        // Whatever another user had registered under the same name is saved here and put back
        // after compiling. Without this, a compile would silently replace or delete that entry.
        const bool hadOwn = sources.count(kWrapperName) != 0;
        std::string saved = hadOwn ? sources[kWrapperName] : std::string();
        sources[kWrapperName] = text;
        GSCompiler::IncludeFolderScope scope(includes);
        // The return value is an error count; zero means success.
        errors = GSCompiler::CompileForCache(kWrapperName, library.c_str(), &messages);
        if (hadOwn) {
            sources[kWrapperName] = saved;
        } else {
            sources.erase(kWrapperName);
        }
    }
    if (errors != 0) {
        LogOutputf("ScriptableObject::Compile> %d error(s) compiling %s", errors, kWrapperName);
        for (const std::string& line : messages.Lines())
            LogOutputf("%s", line.c_str());
        return false;
    }
    GSRuntime::GSMachine& machine = GSRuntime::GSMachine::Instance();
    GSRuntime::GSLibraryId id;
    // The library is loaded back by the same file name and folder that the compile just wrote to.
    if (!machine.AddLibrary("temp_object.gsl", cache, "temp_object.gsl", &id)) {
        LogOutputf("ScriptableObject::Compile> unable to add %s", library.c_str());
        return false;
    }
    GSRuntime::GSLibrary* loaded = machine.GetLibrary(id);
    GSRuntime::GSClass* cls = loaded ? loaded->FindClass("CustomObject") : nullptr;
    if (cls == nullptr) {
        LogOutputf("ScriptableObject::Compile> class CustomObject not found in %s",
                   library.c_str());
        return false;
    }
    if (!Instantiate(cls, target)) {
        LogOutputf("ScriptableObject::Compile> unable to instantiate CustomObject");
        return false;
    }
    state |= kInstantiated;
    return true;
}

// Returns false until Compile has produced an instance in a context. The single argument word is
// the script object of this asset's KUID.
bool ScriptableObject::RunInit() {
    if (instance == 0 || context == nullptr) return false;
    uint32_t asset = AssetScriptObject(context, AssetKuid());  // handed to the call's frame
    const GSRuntime::GSClass* cls = GSRuntime::GetHeader(instance)->cls;
    return GSRuntime::CallMethodBySignature(context, cls, instance,
                                            "$void@HalvexGameObject::Init(Asset)", &asset, 1);
}

// Repeat calls after one success return true without calling the script again. A failed call
// leaves propertiesSet clear, so it can be retried.
bool ScriptableObject::SetProperties() {
    if (propertiesSet) return true;
    if (instance == 0 || context == nullptr) return false;
    auto* soup = new (std::nothrow) ScriptNatives::GSOSoup(context, properties, false);
    // A wrapper that failed to make its script instance is deleted here. Past this point, its
    // lifetime follows the script reference count.
    if (soup == nullptr || soup->instance == 0) {
        delete soup;
        return false;
    }
    uint32_t word = soup->instance;
    GSRuntime::AddReference(word);  // the call's frame releases its argument
    const GSRuntime::GSClass* cls = GSRuntime::GetHeader(instance)->cls;
    const bool ran = GSRuntime::CallMethodBySignature(
        context, cls, instance, "$void@PropertyObject::SetProperties(Soup)", &word, 1);
    GSRuntime::ReleaseReference(soup->instance);  // frees the wrapper unless the script kept it
    if (ran) propertiesSet = true;
    return ran;
}

// Only records what the stages will use. Nothing runs until InitStage1.
void ScriptableObject::PlanBringUp(GSRuntime::GSContext* target, std::string folder,
                                   std::function<void()> beforeInit) {
    plannedContext_ = target;
    plannedFolder_ = std::move(folder);
    beforeInit_ = std::move(beforeInit);
}

void ScriptableObject::BeforeInit() {
    // Taken out before it runs, so that it runs once.
    if (std::function<void()> step = std::exchange(beforeInit_, nullptr)) step();
}

void ScriptableObject::InitStage1() {
    // The base stage is reached only after a successful compile.
    if (Compile(plannedContext_, plannedFolder_)) DelayedInitClient::InitStage1();
}

void ScriptableObject::InitStage2() {
    // Stage 2 does nothing unless stage 1 is recorded as done. The before-init step runs ahead of
    // InitWork even if InitWork then fails.
    if ((GetState() & kStage1Done) == 0) return;
    BeforeInit();
    if (InitWork()) DelayedInitClient::InitStage2();
}

void ScriptableObject::InitStage3() {
    if ((GetState() & kStage2Done) != 0 && PropertiesWork()) DelayedInitClient::InitStage3();
}

// Success means every bit of kAllStagesDone is set after the stages have been driven, whether by
// the manager or inline.
bool ScriptableObject::BringUp(GSRuntime::GSContext* target, const std::string& folder) {
    PlanBringUp(target, folder);
    if (auto* manager = dynamic_cast<DelayedInitManager*>(target)) {
        manager->AddClient(this);
        manager->CompleteClient(this);
    } else {
        InitStage1();
        InitStage2();
        InitStage3();
    }
    if ((GetState() & kAllStagesDone) == kAllStagesDone) return true;
    if (instance != 0) {
        // On failure, a created instance is handed back through Instantiate with a null class and
        // context, and the kInstantiated bit is cleared. The next BringUp then starts from
        // nothing.
        Instantiate(nullptr, nullptr);
        state &= static_cast<uint8_t>(~kInstantiated);
    }
    return false;
}

// Script arguments: 1 is the grantee KUID and 2 the permission words. A bad argument raises a
// native error and returns with nothing pushed.
void ScriptableObject::IssueSecurityToken(GSStack& frame) {
    ScriptNatives::GSOKUID* kuid = nullptr;
    GSRuntime::Ref words = 0;
    if (!GetNativeObjectParam(frame, 1, kuid, false) || !ArrayParam(frame, 2, words)) return;
    PushToken(frame,
              new (std::nothrow) GSOSecurityToken(context, this, AssetKuid(), *kuid,
                                                  GSOSecurityToken::PermissionsFromArray(words)));
}

// Arguments: 1 is the existing token, 2 the KUID and 3 the permission words. This backs the
// three-argument IssueSecurityToken overload in script.
void ScriptableObject::ReIssueSecurityToken(GSStack& frame) {
    GSOSecurityToken* token = nullptr;
    ScriptNatives::GSOKUID* kuid = nullptr;
    GSRuntime::Ref words = 0;
    if (!GetNativeObjectParam(frame, 1, token, false) ||
        !GetNativeObjectParam(frame, 2, kuid, false) || !ArrayParam(frame, 3, words))
        return;
    PushToken(frame, GSOSecurityToken::ReIssueToken(*token, this, AssetKuid(), *kuid,
                                                    GSOSecurityToken::PermissionsFromArray(words),
                                                    context));
}

// The single argument must be a non-null array of tokens; combining them is left to
// GSOSecurityToken::Merge.
void ScriptableObject::MergeSecurityTokens(GSStack& frame) {
    GSRuntime::Ref tokens = 0;
    if (!ArrayParam(frame, 1, tokens)) return;
    PushToken(frame, GSOSecurityToken::Merge(context, tokens));
}

// Pushes 1 when the token grants `word` from `grantor` to this asset, otherwise 0.
void ScriptableObject::ValidateByObject(GSStack& frame) {
    GSOSecurityToken* token = nullptr;
    ScriptableObject* grantor = nullptr;
    std::string word;
    if (!GetNativeObjectParam(frame, 1, token, false) ||
        !GetNativeObjectParam(frame, 2, grantor, false) ||
        !ScriptNatives::GetNativeStringParam(frame, 3, word, true))
        return;
    frame.Push(token->HasPermission(grantor, AssetKuid(), word) ? 1 : 0);
}

void ScriptableObject::ValidateByKUID(GSStack& frame) {
    GSOSecurityToken* token = nullptr;
    ScriptNatives::GSOKUID* kuid = nullptr;
    std::string word;
    if (!GetNativeObjectParam(frame, 1, token, false) ||
        !GetNativeObjectParam(frame, 2, kuid, false) ||
        !ScriptNatives::GetNativeStringParam(frame, 3, word, true))
        return;
    // The grantor is looked up from the KUID inside the token. If the token has no grantor for
    // that asset, the answer is 0 without checking the permission.
    const void* grantor = token->FindGrantorByAsset(*kuid);
    frame.Push(grantor != nullptr && token->HasPermission(grantor, AssetKuid(), word) ? 1 : 0);
}

// Each script signature maps to one member function. The two script overloads of
// IssueSecurityToken and of Validate are told apart by their parameter lists and go to different
// C++ methods.
void RegisterHalvexGameObjectNatives(GSRuntime::GSNativeRegistry& registry) {
    using Binding = GSRuntime::GSCPPNativeFunction<ScriptableObject>;
    using S = ScriptableObject;
    const GSRuntime::NativeRow<Binding> rows[] = {
        {"$SecurityToken@HalvexGameObject::IssueSecurityToken(KUID,string[])",
         &S::IssueSecurityToken},
        {"$SecurityToken@HalvexGameObject::IssueSecurityToken(SecurityToken,KUID,string[])",
         &S::ReIssueSecurityToken},
        {"$SecurityToken@HalvexGameObject::MergeSecurityTokens(SecurityToken[])",
         &S::MergeSecurityTokens},
        {"$bool@HalvexGameObject::Validate(SecurityToken,HalvexGameObject,string)",
         &S::ValidateByObject},
        {"$bool@HalvexGameObject::Validate(SecurityToken,KUID,string)", &S::ValidateByKUID},
    };
    GSRuntime::AddNativeRows(registry, "HalvexGameObject", rows);
}

}  // namespace HalvexWorld
