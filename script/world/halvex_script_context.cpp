/*
 * Implements HalvexScriptContext: its clock and date natives, its asset search natives and its
 * cache of script libraries. The date and time natives read through ReadLocalTime, which
 * SetLocalTimeReader can redirect. The asset natives build database filters, search, and turn each
 * KUID found into an Asset object through asset_objects, packing the references into a new script
 * array. GetScriptLibrary reuses a listed library by spec, follows alias chains, or creates a
 * GSOLibrary. It drives the new library's staged set-up with this context as manager, listing the
 * library before Init runs and unlisting it when Init fails. The destructor releases the
 * libraries, the plug-in handles and the context's asset objects, in that order.
 */
#include "script/world/halvex_script_context.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "assetdb/asset_search.h"
#include "assetdb/category_codes.h"
#include "assetdb/data_folders.h"
#include "assetdb/filter_bool.h"
#include "assetdb/filter_group.h"
#include "assetdb/filter_string.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_database.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/logging.h"
#include "foundation/main_thread.h"
#include "script/natives/gso_kuid.h"
#include "script/natives/gso_online_access.h"
#include "script/natives/gso_soup.h"
#include "script/natives/native_frame.h"
#include "script/vm/gs_native.h"
#include "script/vm/gs_router.h"
#include "script/vm/gs_string_array.h"
#include "script/vm/script_log.h"
#include "script/world/asset_objects.h"
#include "script/world/gso_library.h"
#include "script/world/spec_lookup.h"

namespace HalvexWorld {

namespace {

// Reads the wall clock in the process's local time zone. tm counts years from 1900 and months from
// 0, hence the +1900 and +1.
LocalTimeRecord SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Null until SetLocalTimeReader sets one; while it is null, ReadLocalTime uses the system clock.
LocalTimeReader gLocalTimeReader = nullptr;

// An alias chain longer than this is taken for a loop.
constexpr int kMaxAliasDepth = 16;

// A new script array of the references, each handed to it; 0 when it cannot be made.
GSRuntime::Ref MakeReferenceArray(GSRuntime::GSContext* context,
                                  const std::vector<GSRuntime::Ref>& refs) {
    const GSRuntime::Ref array = GSRuntime::GSArray::Make(context, 1);
    // Takes over the given references in every case. On either failure each one is released, so
    // none is left without a holder.
    if (array == 0) {
        for (GSRuntime::Ref r : refs)
            GSRuntime::ReleaseReference(r);
        return 0;
    }
    GSRuntime::GSArray* a = GSRuntime::GSArray::From(array);
    // The array is sized to exactly the references given, so an empty list gives an empty array
    // when the resize succeeds.
    if (!a->Resize(static_cast<int32_t>(refs.size()))) {
        for (GSRuntime::Ref r : refs)
            GSRuntime::ReleaseReference(r);
        GSRuntime::ReleaseReference(array);
        return 0;
    }
    // The references pass into the array as they are, with no new ones added.
    for (size_t i = 0; i < refs.size(); ++i)
        a->elements[i] = refs[i];
    return array;
}

}  // namespace

// Every date and time native reads through the reader set here.
void SetLocalTimeReader(LocalTimeReader reader) {
    gLocalTimeReader = reader;
}

LocalTimeRecord ReadLocalTime() {
    return gLocalTimeReader ? gLocalTimeReader() : SystemLocalTime();
}

float NormalizedTimeOfDay(const LocalTimeRecord& time) {
    // Seconds since midnight over a whole day, shifted by half a day. For example, 06:00 gives
    // 21600/86400 + 0.5 = 0.75, and 23:59:59 gives 86399/86400 + 0.5 - 1, just under 0.5.
    double t = (time.hour * 3600 + time.minute * 60 + time.second) / 86400.0 + 0.5;
    if (t >= 1.0) t -= 1.0;
    return static_cast<float>(t);
}

HalvexScriptContext::HalvexScriptContext() {
    // Script methods called from native code (a library's Init) need the context's router.
    router = new GSRuntime::GSRouter(this);
}

HalvexScriptContext::~HalvexScriptContext() {
    ReleaseScriptLibraries();
    HalvexPlugins::ReleasePlugins(plugins);
    // Asset objects are kept per context address: this context's go with it, so a later
    // context at the same address finds none of them.
    ReleaseAssetObjects(this);
}

void HalvexScriptContext::Update() {
    ScriptNatives::UpdateOnlineAccess();
}

// This base accepts every asset, so FindAssetObject's check refuses assets only in a derived
// context that overrides it.
bool HalvexScriptContext::IsRunning(const KUID&) {
    return true;
}

TDBTagRef HalvexScriptContext::SystemCall(const Kiv::PString&, const TDBTagRef&) {
    return {};
}

bool HalvexScriptContext::OpenURL(const Kiv::PString&) {
    return false;
}

void HalvexScriptContext::GetSeconds(GSRuntime::GSStack& frame) {
    frame.PushFloat(GetIdleClockF());
}

void HalvexScriptContext::GetNormalizedSystemTime(GSRuntime::GSStack& frame) {
    frame.PushFloat(NormalizedTimeOfDay(ReadLocalTime()));
}

void HalvexScriptContext::GetSystemYear(GSRuntime::GSStack& frame) {
    // Each date and time native reads the clock afresh, so parts taken by separate calls can come
    // from different moments, for example either side of midnight.
    frame.Push(static_cast<uint32_t>(ReadLocalTime().year));
}
void HalvexScriptContext::GetSystemMonth(GSRuntime::GSStack& frame) {
    frame.Push(static_cast<uint32_t>(ReadLocalTime().month));
}
void HalvexScriptContext::GetSystemDate(GSRuntime::GSStack& frame) {
    frame.Push(static_cast<uint32_t>(ReadLocalTime().day));
}
void HalvexScriptContext::GetSystemHour(GSRuntime::GSStack& frame) {
    frame.Push(static_cast<uint32_t>(ReadLocalTime().hour));
}
void HalvexScriptContext::GetSystemMinute(GSRuntime::GSStack& frame) {
    frame.Push(static_cast<uint32_t>(ReadLocalTime().minute));
}
void HalvexScriptContext::GetSystemSecond(GSRuntime::GSStack& frame) {
    frame.Push(static_cast<uint32_t>(ReadLocalTime().second));
}

void HalvexScriptContext::NativeOpenURL(GSRuntime::GSStack& frame) {
    Kiv::PString url;
    if (!ScriptNatives::GetNativeStringParam(frame, 1, url, true)) return;
    frame.Push(OpenURL(url) ? 1 : 0);
}

void HalvexScriptContext::QueryVendrixAccess(GSRuntime::GSStack& frame) {
    uint32_t level = 0;
    // level starts at 0, and whatever the query leaves in it is pushed.
    WEXClient::QueryVendrixAccess(&level);
    frame.Push(level);
}

void HalvexScriptContext::Log(GSRuntime::GSStack& frame) {
    std::string text;
    // A string that cannot be read is neither logged nor answered with a push.
    if (!ScriptNatives::GetNativeStringParam(frame, 1, text, true)) return;
    GS_SCRIPT_LOG("%s", text.c_str());
}

void HalvexScriptContext::GetHalvexVersion(GSRuntime::GSStack& frame) {
    frame.PushFloat(3.6f);
}

void HalvexScriptContext::GetHalvexBuild(GSRuntime::GSStack& frame) {
    frame.Push(49922);
}

GSOLibrary* HalvexScriptContext::GetScriptLibrary(const KUID& kuid) {
    return GetScriptLibrary(kuid, 0);
}

GSOLibrary* HalvexScriptContext::GetScriptLibrary(const KUID& kuid, int aliasDepth) {
    // A null KUID gives null without a log line; a KUID with no spec is logged and also gives
    // null.
    if (kuid.IsNull()) return nullptr;
    SpecPointer spec = FindOrLoadSpec(kuid);
    if (!spec) {
        LogOutputf("HalvexScriptContext::GetScriptLibrary> unable to find Library %s",
                   kuid.ToDisplayString().c_str());
        return nullptr;
    }
    // Libraries are matched by spec rather than by KUID, so two KUIDs that find the same spec
    // share one library. A listed library still goes through CallScriptInit, and gives null when
    // that fails.
    for (GSOLibrary* library : libraries_) {
        if (library->spec.get() == spec.get()) {
            DropSpec(spec);
            return library->CallScriptInit() ? library : nullptr;
        }
    }
    static const Kiv::PString kAlias("alias");
    // An asset with an alias entry is not instantiated itself; the request moves to the alias one
    // level deeper. For example, if A aliases B and B aliases C, the call for C runs at depth 2.
    // An alias met at depth 16 is logged as a loop and gives null.
    const KUID alias = TDBContainerTag::GetKUID(spec->Config(), kAlias, KUID::kNull);
    if (!alias.IsNull()) {
        DropSpec(spec);
        if (aliasDepth >= kMaxAliasDepth) {
            LogOutputf("HalvexScriptContext::GetScriptLibrary> alias loop at Library %s",
                       kuid.ToDisplayString().c_str());
            return nullptr;
        }
        return GetScriptLibrary(alias, aliasDepth + 1);
    }
    // While listLocked is set, only libraries already listed can be had; making a new one is
    // refused and logged.
    if (listLocked) {
        LogOutputf("HalvexScriptContext::GetScriptLibrary> attempted while list is locked");
        DropSpec(spec);
        return nullptr;
    }
    auto* library = new (std::nothrow) GSOLibrary(spec);
    DropSpec(spec);
    // Its set-up runs as its stages, which this context completes as their manager: it is
    // compiled and instantiated, then listed here, then its Init runs (so that an Init that asks
    // for its own library finds it).
    if (library != nullptr) {
        // The callback lists the library between its compile and its Init. AddClient and
        // CompleteClient run its stages now rather than leaving them for the context's owner.
        library->PlanBringUp(this, GetScriptsFolder().str(),
                             [this, library] { libraries_.push_back(library); });
        AddClient(library);
        CompleteClient(library);
    }
    // Without stage 1 there is no usable instance, so the object is deleted directly rather than
    // through a reference. A null library from a failed allocation reaches the same branch, and
    // deleting null does nothing.
    if (library == nullptr || (library->GetState() & DelayedInitClient::kStage1Done) == 0) {
        delete library;
        LogOutputf("HalvexScriptContext::GetScriptLibrary> unable to create instance of Library %s",
                   kuid.ToDisplayString().c_str());
        return nullptr;
    }
    // Reaching here with stage 2 not done means stage 1 completed but Init failed.
    if ((library->GetState() & DelayedInitClient::kStage2Done) == 0) {
        LogOutputf("HalvexScriptContext::GetScriptLibrary> script failure on Library %s",
                   kuid.ToDisplayString().c_str());
        // Its Init may have added other libraries after it, which stay.
        if (auto it = std::find(libraries_.begin(), libraries_.end(), library);
            it != libraries_.end())
            libraries_.erase(it);
        GSRuntime::ReleaseReference(library->instance);  // the creation's reference: it goes
        return nullptr;
    }
    return library;
}

void HalvexScriptContext::ReleaseScriptLibraries() {
    std::vector<GSOLibrary*> libraries;
    // The member list is emptied before any library goes, so code run while they go finds an empty
    // list and never touches the list being walked.
    libraries.swap(libraries_);
    for (GSOLibrary* library : libraries) {
        // A library with a script instance is let go through its reference; one without an
        // instance has no reference to drop and is deleted directly.
        if (library->instance != 0) {
            GSRuntime::ReleaseReference(library->instance);
        } else {
            delete library;
        }
    }
}

void HalvexScriptContext::GetLibrary(GSRuntime::GSStack& frame) {
    ScriptNatives::GSOKUID* kuid = nullptr;
    // When the KUID argument cannot be read, the native returns without pushing.
    if (!ScriptNatives::GetNativeObjectParam(frame, 1, kuid, false)) return;
    GSOLibrary* library = GetScriptLibrary(*kuid);
    // No reference is added here, so the reference the library was created with stays where it is.
    // Null is pushed when the lookup gives no library.
    frame.PushObject(library, ScriptNatives::GetClassSlot(ScriptNatives::kLibrary));
}

void HalvexScriptContext::FindAsset(GSRuntime::GSStack& frame) {
    ScriptNatives::GSOKUID* kuid = nullptr;
    if (!ScriptNatives::GetNativeObjectParam(frame, 1, kuid, false)) return;
    // The reference FindAssetObject handed out passes to the stack.
    frame.PushObjectAs(FindAssetObject(this, *kuid),
                       ScriptNatives::GetClassSlot(ScriptNatives::kAsset));
}

void HalvexScriptContext::PushAssetList(GSRuntime::GSStack& frame, const Kiv::PString& kind,
                                        const std::string* categories) {
    // The kind is lower-cased and turned into category codes for the first filter; a categories
    // string adds a second category filter to the same group.
    WEXFilterElementGroup filter(std::make_unique<WEXFilterElementString>(
        kWEXCategoryList, Kiv::PString(KindToFilterCodes(kind.ToLower(), Kiv::PString()).str())));
    if (categories != nullptr)
        filter.Add(
            std::make_unique<WEXFilterElementString>(kWEXCategoryList, Kiv::PString(*categories)));
    KUIDBlockList found;
    WEXClient::SearchAssets(filter, found);
    std::vector<GSRuntime::Ref> refs;
    for (const KUID& k : found) {
        // KUIDs for which no Asset object can be had are skipped, so the array can be shorter than
        // the search result.
        if (GSRuntime::Ref r = AssetScriptObject(this, k)) refs.push_back(r);
    }
    // An empty result is logged but still pushed, as an empty array, or as 0 when the array cannot
    // be made.
    if (refs.empty())
        GS_SCRIPT_LOG("World.GetAssetList> warning: found zero assets of type '%s'", kind.c_str());
    frame.Push(MakeReferenceArray(this, refs));
}

void HalvexScriptContext::GetAssetList(GSRuntime::GSStack& frame) {
    Kiv::PString kind;
    if (!ScriptNatives::GetNativeStringParam(frame, 1, kind, false)) return;
    PushAssetList(frame, kind, nullptr);
}

void HalvexScriptContext::GetAssetListCategory(GSRuntime::GSStack& frame) {
    Kiv::PString kind;
    std::string categories;
    if (!ScriptNatives::GetNativeStringParam(frame, 1, kind, false) ||
        !ScriptNatives::GetNativeStringParam(frame, 2, categories, false))
        return;
    PushAssetList(frame, kind, &categories);
}

void HalvexScriptContext::SearchAssets(GSRuntime::GSStack& frame) {
    std::string text;
    if (!ScriptNatives::GetNativeStringParam(frame, 1, text, true)) return;
    // The flag asks for assets of this install only.
    const bool localOnly = frame.GetWord(2) != 0;
    WEXFilterElementGroup filter(
        std::make_unique<WEXFilterElementString>(kWEXAssetName, Kiv::PString(text)));
    if (localOnly) filter.Add(std::make_unique<WEXFilterElementBool>(kWEXLocal));
    KUIDBlockList found;
    WEXClient::SearchAssets(filter, found);
    std::vector<GSRuntime::Ref> refs;
    for (const KUID& k : found) {
        // The results are KUID objects rather than Asset objects, so this search neither looks up
        // nor creates asset objects.
        if (auto* object = ScriptNatives::GSOKUID::NewKUIDObject(this, k))
            refs.push_back(object->instance);
    }
    frame.Push(MakeReferenceArray(this, refs));
}

void HalvexScriptContext::FindUpdatedAssets(GSRuntime::GSStack& frame) {
    WEXFilterElementGroup filter(std::make_unique<WEXFilterElementBool>(kWEXUpToDate));
    // Negating the up-to-date filter selects assets that are not up to date. Each one is mapped to
    // its updated asset's KUID before the Asset object is looked up, and KUIDs that give no object
    // are skipped.
    filter.SetNegated(true);
    KUIDBlockList found;
    WEXClient::SearchAssets(filter, found);
    std::vector<GSRuntime::Ref> refs;
    for (const KUID& k : found) {
        if (GSRuntime::Ref r = AssetScriptObject(this, WEXClient::GetUpdatedAsset(k)))
            refs.push_back(r);
    }
    frame.Push(MakeReferenceArray(this, refs));
}

void HalvexScriptContext::HalvexSystemCall(GSRuntime::GSStack& frame) {
    Kiv::PString name;
    ScriptNatives::GSOSoup* soup = nullptr;
    if (!ScriptNatives::GetNativeStringParam(frame, 1, name, true) ||
        !ScriptNatives::GetNativeObjectParam(frame, 2, soup, true))
        return;
    // A missing soup passes an empty tag. The host's SystemCall override gives the answer, and
    // this base gives an empty one.
    const TDBTagRef answer = SystemCall(name, soup ? soup->GetSoup() : TDBTagRef());
    // An empty answer is pushed as 0, the null object.
    if (answer.IsEmpty()) {
        frame.Push(0);
        return;
    }
    ScriptNatives::PushNewObject(frame,
                                 new (std::nothrow) ScriptNatives::GSOSoup(this, answer, false),
                                 ScriptNatives::kSoup);
}

void HalvexScriptContext::CloneKUID(GSRuntime::GSStack& frame) {
    ScriptNatives::GSOKUID* kuid = nullptr;
    if (!ScriptNatives::GetNativeObjectParam(frame, 1, kuid, true)) return;
    // A null KUID argument gives the null object. Otherwise GSOKUID::Push pushes a KUID object for
    // the same value in this context.
    if (kuid == nullptr) {
        frame.Push(0);
        return;
    }
    ScriptNatives::GSOKUID::Push(frame, this, *kuid);
}

void RegisterScriptBaseNatives(GSRuntime::GSNativeRegistry& registry) {
    using Binding = GSRuntime::GSCPPContextNativeFunction<HalvexScriptContext>;
    using C = HalvexScriptContext;
    // Each row's member runs on the HalvexScriptContext that makes the call. The two GetAssetList
    // rows share a script name and differ only in their argument lists. Rows are added under
    // HalvexScriptBase in table order.
    const GSRuntime::NativeRow<Binding> rows[] = {
        {"$float@HalvexScriptBase::GetSeconds()", &C::GetSeconds},
        {"$float@HalvexScriptBase::GetNormalizedSystemTime()", &C::GetNormalizedSystemTime},
        {"$int@HalvexScriptBase::GetSystemYear()", &C::GetSystemYear},
        {"$int@HalvexScriptBase::GetSystemMonth()", &C::GetSystemMonth},
        {"$int@HalvexScriptBase::GetSystemDate()", &C::GetSystemDate},
        {"$int@HalvexScriptBase::GetSystemHour()", &C::GetSystemHour},
        {"$int@HalvexScriptBase::GetSystemMinute()", &C::GetSystemMinute},
        {"$int@HalvexScriptBase::GetSystemSecond()", &C::GetSystemSecond},
        {"$Library@HalvexScriptBase::GetLibrary(KUID)", &C::GetLibrary},
        {"$Asset@HalvexScriptBase::FindAsset(KUID)", &C::FindAsset},
        {"$Asset[]@HalvexScriptBase::GetAssetList(string)", &C::GetAssetList},
        {"$Asset[]@HalvexScriptBase::GetAssetList(string,string)", &C::GetAssetListCategory},
        {"$KUID[]@HalvexScriptBase::SearchAssets(string,bool)", &C::SearchAssets},
        {"$Asset[]@HalvexScriptBase::FindUpdatedAssets()", &C::FindUpdatedAssets},
        {"$Soup@HalvexScriptBase::HalvexSystemCall(string,Soup)", &C::HalvexSystemCall},
        {"$bool@HalvexScriptBase::OpenURL(string)", &C::NativeOpenURL},
        {"$int@HalvexScriptBase::QueryVendrixAccess()", &C::QueryVendrixAccess},
        {"$void@HalvexScriptBase::Log(string)", &C::Log},
        {"$float@HalvexScriptBase::GetHalvexVersion()", &C::GetHalvexVersion},
        {"$int@HalvexScriptBase::GetHalvexBuild()", &C::GetHalvexBuild},
        {"$KUID@HalvexScriptBase::CloneKUID(KUID)", &C::CloneKUID},
    };
    GSRuntime::AddNativeRows(registry, "HalvexScriptBase", rows);
}

}  // namespace HalvexWorld
