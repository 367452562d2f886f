/*
 * Gives scripts one Asset object per asset KUID and script context, and implements the natives of
 * the script class Asset. In this file objects are made only in FindAssetObject, which maps a
 * requested KUID through a process-wide cache of database resolutions and reuses the context's
 * tabled object when there is one. Otherwise it creates the object and tables it: the table keeps
 * the creation's reference and each caller gets one more. An object leaves its context's table
 * when it is destroyed, and ReleaseAssetObjects deletes a whole context's set at once. The natives
 * read the asset's info and config through caches on the object that are filled on first use.
 */
#include "script/world/asset_objects.h"

#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "assetdb/asset_handle.h"
#include "assetdb/asset_status.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_edit.h"
#include "configdata/build_number.h"
#include "configdata/tdb_container_tag.h"
#include "platform/kiv/base/path.h"
#include "script/natives/gso_image.h"
#include "script/natives/gso_kuid.h"
#include "script/natives/gso_kuid_list.h"
#include "script/natives/gso_soup.h"
#include "script/natives/gso_string_table.h"
#include "script/natives/native_frame.h"
#include "script/vm/gs_native.h"
#include "script/world/halvex_script_context.h"
#include "script/world/spec_lookup.h"

namespace HalvexWorld {

using GSRuntime::GSStack;
using ScriptNatives::GetNativeObjectParam;
using ScriptNatives::GetNativeStringParam;

namespace {

// KUIDs the database resolved to another KUID, and the objects of each context.
std::map<KUID, KUID>& Resolutions() {
    // Allocated once and never freed, so the map outlives static destruction at exit. It is shared
    // by all contexts and only ReleaseAssetObjects empties it. A null KUID as the value records
    // that the database resolved the key to nothing.
    static auto* map = new std::map<KUID, KUID>;
    return *map;
}
std::map<GSRuntime::GSContext*, std::map<KUID, GSOAsset*>>& ObjectMaps() {
    // Also never freed. The outer key is the context's address and the inner key the resolved
    // KUID. Each inner map holds the creation reference of every object in it. An inner map is
    // removed when its last object is destroyed, but FindAssetObject's operator[] lookups can
    // leave an empty one behind.
    static auto* maps = new std::map<GSRuntime::GSContext*, std::map<KUID, GSOAsset*>>;
    return *maps;
}

// Gives the caller its own script reference on top of the table's, and stamps the object as used;
// the stamp is always 0 here.
GSOAsset* HandOut(GSOAsset* object) {
    GSRuntime::AddReference(object->instance);
    object->lastUse = CurrentUseStamp();
    return object;
}

void PushAsset(GSStack& frame, GSOAsset* object) {
    // The lookup's reference goes to the stack.
    frame.PushObjectAs(object, ScriptNatives::GetClassSlot(ScriptNatives::kAsset));
}

}  // namespace

// Because of this, every object's lastUse is 0.
uint32_t CurrentUseStamp() {
    // Nothing in this program advances it.
    return 0;
}

// Keeps the context as the key the destructor uses to find its table entry, then creates the
// script instance of class Asset. If that fails, FindAssetObject sees instance 0 and deletes the
// object untabled.
GSOAsset::GSOAsset(GSRuntime::GSContext* context, const KUID& kuid)
    : kuid_(kuid), keyContext_(context) {
    lastUse = CurrentUseStamp();
    Instantiate(ScriptNatives::GetClassSlot(ScriptNatives::kAsset), context);
}

GSOAsset::~GSOAsset() {
    // GetStringTable pushes the table without handing out a reference, so the object has kept the
    // table's reference until now and drops it here.
    if (stringTable_ != nullptr && stringTable_->instance != 0)
        GSRuntime::ReleaseReference(stringTable_->instance);
    auto& maps = ObjectMaps();
    auto m = maps.find(keyContext_);
    if (m != maps.end()) {
        auto it = m->second.find(kuid_);
        // Only an entry that still points at this object is erased. Deleting an object that was
        // never tabled, such as one whose instance failed, leaves another object under the same
        // KUID in place.
        if (it != m->second.end() && it->second == this) m->second.erase(it);
        // An emptied inner map is removed, so no entry for the context outlives its last object.
        if (m->second.empty()) maps.erase(m);
    }
}

// Returns an object carrying a new reference for the caller. It returns null for a null context or
// KUID, a KUID the database resolves to null, a KUID the context's IsRunning refuses, or a failed
// creation.
GSOAsset* FindAssetObject(GSRuntime::GSContext* context, const KUID& requested) {
    if (context == nullptr || requested.IsNull()) return nullptr;
    KUID k = requested;
    // A cached resolution replaces the request before any table lookup. For example, once A was
    // found to resolve to B, a later request for A goes straight to B's object without asking the
    // database.
    auto resolved = Resolutions().find(k);
    if (resolved != Resolutions().end()) {
        k = resolved->second;
        if (k.IsNull()) return nullptr;
    }
    auto& objects = ObjectMaps()[context];
    if (auto it = objects.find(k); it != objects.end()) return HandOut(it->second);
    // Only KUIDs with no cached resolution reach the database. An answer equal to the request is
    // not cached, so the table alone remembers that KUID.
    const KUID answer = WEXClient::ResolveAssetId(k);
    if (!(answer == k)) {
        Resolutions()[k] = answer;
        if (answer.IsNull()) return nullptr;
        k = answer;
    }
    // The resolved KUID may already have an object, made when it was requested directly, so the
    // table is checked again before creating. References into std::map stay valid across
    // insertions, so this is the same inner map as before.
    auto& again = ObjectMaps()[context];
    if (auto it = again.find(k); it != again.end()) return HandOut(it->second);
    // Only a HalvexScriptContext is asked. A context of any other type gets the object without
    // this check.
    if (auto* host = dynamic_cast<HalvexScriptContext*>(context); host && !host->IsRunning(k))
        return nullptr;
    auto* object = new (std::nothrow) GSOAsset(context, k);
    if (object == nullptr) return nullptr;
    // An object whose script instance could not be made is never tabled, so its destructor finds
    // no entry pointing at it.
    if (object->instance == 0) {
        delete object;
        return nullptr;
    }
    again[k] = object;  // the creation's reference stays with the table
    return HandOut(object);
}

// The returned reference belongs to the caller; the result is 0 when no object is found.
GSRuntime::Ref AssetScriptObject(GSRuntime::GSContext* context, const KUID& kuid) {
    GSOAsset* object = FindAssetObject(context, kuid);
    return object ? object->GetInstance() : 0;
}

// Copies the context's objects out and erases its entry before deleting them, so no destructor
// edits the map while it is walked. The resolution cache is shared by all contexts and is cleared
// whole.
void ReleaseAssetObjects(GSRuntime::GSContext* context) {
    auto& maps = ObjectMaps();
    auto m = maps.find(context);
    if (m != maps.end()) {
        std::vector<GSOAsset*> objects;
        for (auto& [kuid, object] : m->second)
            objects.push_back(object);
        maps.erase(m);
        for (GSOAsset* object : objects)
            delete object;
    }
    Resolutions().clear();
}

size_t AssetObjectCount(GSRuntime::GSContext* context) {
    auto m = ObjectMaps().find(context);
    return m == ObjectMaps().end() ? 0 : m->second.size();
}

const WEXAssetInfo& GSOAsset::Info() {
    // Loaded on first use and kept until SetIsFavorite clears infoLoaded_. info_ is reset first,
    // so fields the database leaves unset keep no old values.
    if (!infoLoaded_) {
        info_ = WEXAssetInfo();
        WEXClient::GetAssetInfo(kuid_, info_, kWEXInfoEverything);
        infoLoaded_ = true;
    }
    return info_;
}

const TDBTagRef& GSOAsset::Config() {
    // Fetched again while the cached tag is empty or a null chunk, so a missing config is retried
    // on every call; a non-empty config is kept for the object's life.
    if (config_.IsEmpty() || config_.IsNullChunk()) {
        TDBTagRef fresh = WEXClient::GetAssetConfig(kuid_);
        config_ = fresh;
    }
    return config_;
}

// The caller passes the name already lower-cased. kuid-table is tried first, and
// optional-kuid-table only when that gives the null KUID, so a name found in both resolves through
// kuid-table.
KUID GSOAsset::LookupKUIDTable(const Kiv::PString& lowerName) {
    static const Kiv::PString kTable("kuid-table");
    static const Kiv::PString kOptional("optional-kuid-table");
    const TDBTagRef& config = Config();
    KUID k = TDBContainerTag::GetKUID(TDBContainerTag::GetContainer(config, kTable), lowerName,
                                      KUID::kNull);
    if (k.IsNull())
        k = TDBContainerTag::GetKUID(TDBContainerTag::GetContainer(config, kOptional), lowerName,
                                     KUID::kNull);
    return k;
}

bool GSOAsset::TableParam(GSStack& frame, KUID& out) {
    Kiv::PString name;
    // When argument 1 cannot be read, the calling native returns without pushing anything.
    if (!GetNativeStringParam(frame, 1, name, false)) return false;
    const Kiv::PString lower = name.ToLower();
    out = LookupKUIDTable(lower);
    // A name found in neither table raises a script error, and the calling native pushes nothing.
    if (out.IsNull()) {
        ScriptNatives::RaiseNativeError(
            "Asset.LookupKUIDTable> unable to find '%s' in kuid-table\n", lower.c_str());
        return false;
    }
    return true;
}

void GSOAsset::GetKUID(GSStack& frame) {
    ScriptNatives::GSOKUID::Push(frame, context, kuid_);
}

void GSOAsset::GetLocalisedName(GSStack& frame) {
    frame.PushPString(Kiv::PString(Info().name.str()));
}

void GSOAsset::GetLocalisedDescription(GSStack& frame) {
    // Unlike the name, the description is asked of the database on every call rather than read
    // from the cached info.
    frame.PushPString(Kiv::PString(WEXClient::GetAssetDescription(kuid_).str()));
}

void GSOAsset::GetCreatorName(GSStack& frame) {
    frame.PushPString(Info().authorName);
}

void GSOAsset::NativeLookupKUIDTable(GSStack& frame) {
    KUID k;
    if (!TableParam(frame, k)) return;
    ScriptNatives::GSOKUID::Push(frame, context, k);
}

void GSOAsset::FindAsset(GSStack& frame) {
    KUID k;
    if (!TableParam(frame, k)) return;
    // The table's KUID goes through FindAssetObject in this asset's context, so the result shares
    // that context's cache and table.
    PushAsset(frame, FindAssetObject(context, k));
}

void GSOAsset::GetStringTable(GSStack& frame) {
    // Without a spec for the asset nothing is pushed. The spec is held while the table is built
    // and dropped at the end.
    SpecPointer spec = FindOrLoadSpec(kuid_);
    if (!spec) return;
    const TDBTagRef& config = Config();
    // Built once from the config and kept. A table whose script instance failed is deleted and
    // stringTable_ stays null, so the next call tries again.
    if (stringTable_ == nullptr) {
        auto* table = new (std::nothrow) ScriptNatives::GSOStringTable(context, config);
        if (table != nullptr && table->instance == 0) {
            delete table;
            table = nullptr;
        }
        stringTable_ = table;
    }
    if (stringTable_ != nullptr) {
        // No reference is added before pushing: the object keeps the table's reference until its
        // destructor releases it.
        frame.PushObject(stringTable_, ScriptNatives::GetClassSlot(ScriptNatives::kStringTable));
    } else {
        // 0 stands for the null object when no table could be made.
        frame.Push(0);
    }
    DropSpec(spec);
}

void GSOAsset::GetConfigSoup(GSStack& frame) {
    const TDBTagRef& config = Config();
    ScriptNatives::PushNewObject(frame,
                                 new (std::nothrow) ScriptNatives::GSOSoup(context, config, true),
                                 ScriptNatives::kSoup);
}

void GSOAsset::GetDependencyList(GSStack& frame) {
    KUIDBlockList list;
    WEXClient::GetDependencyList(0, kuid_, list);
    ScriptNatives::PushNewObject(frame,
                                 new (std::nothrow) ScriptNatives::GSOKUIDList(context, list),
                                 ScriptNatives::kKUIDList);
}

void GSOAsset::SupportsHalvexBuildVersion(GSStack& frame) {
    const float wanted = frame.GetFloat(1);
    const WEXAssetInfo& info = Info();
    if (!info.buildKnown) {
        frame.Push(0);
        return;
    }
    // Both versions are scaled to hundredths before TruncateBuildNumber turns them into ints for
    // the comparison. For example, build 3.6 against a wanted 3.5 passes about 360.0 and 350.0,
    // and the native answers true because have >= need.
    const int have = TruncateBuildNumber(info.build * 100.0);
    const int need = TruncateBuildNumber(wanted * 100.0);
    frame.Push(have >= need ? 1 : 0);
}

void GSOAsset::LoadImage(GSStack& frame) {
    Kiv::PString name;
    // When the name cannot be read, nothing is pushed.
    if (!GetNativeStringParam(frame, 1, name, false)) return;
    const Kiv::PString lower = name.ToLower();
    // Only read: the asset is left as it was (an asset open for edit is read in its copy).
    WEXAssetHandle handle = WEXClient::OpenAssetToRead(kuid_);
    Kiv::String folder;
    if (!WEXClient::GetHandlePath(handle, folder)) return;  // the handle goes with the scope
    Kiv::File::Path path(folder.str());
    // The lower-cased name is joined to the asset's folder, so the file found does not depend on
    // the case the script used.
    path.AddPath(lower.view());
    ScriptNatives::PushNewObject(frame, ScriptNatives::GSOImage::FromFile(context, path.str()),
                                 ScriptNatives::kImage);
}

void GSOAsset::IsLocallyModified(GSStack& frame) {
    frame.Push(WEXAssetIsLocallyModified(kuid_) ? 1 : 0);
}

void GSOAsset::GetInfoURL(GSStack& frame) {
    static const Kiv::PString kInfoUrl("info-url");
    // Reads the config afresh instead of through Config(), so it sees the info-url the database
    // holds now.
    const TDBTagRef fresh = WEXClient::GetAssetConfig(kuid_);
    frame.PushString(TDBContainerTag::GetString(fresh, kInfoUrl).view());
}

void GSOAsset::GetIsFavorite(GSStack& frame) {
    frame.Push(IsFavoriteRating(Info().rating) ? 1 : 0);
}

void GSOAsset::SetIsFavorite(GSStack& frame) {
    // Argument 1 is the script bool. Dropping the info cache makes the next GetIsFavorite reload
    // the rating from the database.
    WEXClient::SetAssetFavorite(kuid_, frame.GetWord(1) != 0);
    infoLoaded_ = false;
}

void GSOAsset::GetParent(GSStack& frame) {
    // A null parent KUID makes FindAssetObject return null, which is what gets pushed.
    PushAsset(frame, FindAssetObject(context, Info().parent));
}

void GSOAsset::GetCategoryEra(GSStack& frame) {
    frame.PushPString(Kiv::PString(Info().era.str()));
}

void GSOAsset::GetCategoryRegion(GSStack& frame) {
    frame.PushPString(Kiv::PString(Info().region.str()));
}

void GSOAsset::GetSessionRuleData(GSStack& frame) {
    static const Kiv::PString kRuleData("rule-data");
    Kiv::PString name;
    if (!GetNativeStringParam(frame, 1, name, false)) return;
    const Kiv::PString lower = name.ToLower();
    // A missing rule-data container, or no child under the lower-cased argument, leaves nothing
    // pushed.
    const TDBTagRef ruleData = TDBContainerTag::GetContainer(Config(), kRuleData);
    if (ruleData.IsEmpty()) return;
    const TDBTagRef child = TDBContainerTag::GetContainer(ruleData, lower);
    if (child.IsEmpty()) return;
    ScriptNatives::PushNewObject(frame,
                                 new (std::nothrow) ScriptNatives::GSOSoup(context, child, true),
                                 ScriptNatives::kSoup);
}

void GSOAsset::IsBuiltIn(GSStack& frame) {
    frame.Push(WEXAssetIsBuiltIn(kuid_) ? 1 : 0);
}

void GSOAsset::IsOnTheVendrix(GSStack& frame) {
    frame.Push((Info().statusA & kWEXStatusOnVendrix) != 0 ? 1 : 0);
}

void RegisterAssetNatives(GSRuntime::GSNativeRegistry& registry) {
    using Binding = GSRuntime::GSCPPNativeFunction<GSOAsset>;
    using A = GSOAsset;
    // Each row binds a script signature, written as $return@Class::Method(arguments), to a
    // GSOAsset member. The rows are added under the class name Asset in table order.
    const GSRuntime::NativeRow<Binding> rows[] = {
        {"$KUID@Asset::GetKUID()", &A::GetKUID},
        {"$string@Asset::GetLocalisedName()", &A::GetLocalisedName},
        {"$string@Asset::GetLocalisedDescription()", &A::GetLocalisedDescription},
        {"$string@Asset::GetCreatorName()", &A::GetCreatorName},
        {"$KUID@Asset::LookupKUIDTable(string)", &A::NativeLookupKUIDTable},
        {"$Asset@Asset::FindAsset(string)", &A::FindAsset},
        {"$StringTable@Asset::GetStringTable()", &A::GetStringTable},
        {"$Soup@Asset::GetConfigSoup()", &A::GetConfigSoup},
        {"$KUIDList@Asset::GetDependencyList()", &A::GetDependencyList},
        {"$bool@Asset::SupportsHalvexBuildVersion(float)", &A::SupportsHalvexBuildVersion},
        {"$Image@Asset::LoadImage(string)", &A::LoadImage},
        {"$bool@Asset::IsLocallyModified()", &A::IsLocallyModified},
        {"$string@Asset::GetInfoURL()", &A::GetInfoURL},
        {"$bool@Asset::GetIsFavorite()", &A::GetIsFavorite},
        {"$void@Asset::SetIsFavorite(bool)", &A::SetIsFavorite},
        {"$Asset@Asset::GetParent()", &A::GetParent},
        {"$string@Asset::GetCategoryEra()", &A::GetCategoryEra},
        {"$string@Asset::GetCategoryRegion()", &A::GetCategoryRegion},
        {"$Soup@Asset::GetSessionRuleData(string)", &A::GetSessionRuleData},
        {"$bool@Asset::IsBuiltIn()", &A::IsBuiltIn},
        {"$bool@Asset::IsOnTheVendrix()", &A::IsOnTheVendrix},
    };
    GSRuntime::AddNativeRows(registry, "Asset", rows);
}

}  // namespace HalvexWorld
