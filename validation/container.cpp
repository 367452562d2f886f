/*
 * Checks an asset configuration (the soup) against a kind definition taken from the data manager's
 * templates. CheckAsset resets the root's per-check caches and reads and normalises the build
 * number. It then upgrades the config and derives a definition name from the kind, with bridge
 * height and older track builds choosing variants. It stores root state and runs SetupDefinition,
 * SetupContainerRules and CheckTags in that order. SetupDefinition merges a definition's
 * inherited, subpossibility, tagarray and element lists once per check and turns them into element
 * definitions and tags. The destructor frees tags and sub-containers and unregisters from the
 * error handler and data manager, and a parentless container clears shared registries.
 */
#include "validation/container.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "configdata/build_number.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/logging.h"
#include "foundation/substitute.h"
#include "validation/config_upgrade.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"
#include "validation/finding_text.h"
#include "validation/tag.h"
#include "validation/tag_vocabulary.h"
#include "validation/template_lookup.h"

namespace DUVLib {

namespace {

// Incremented by each constructor and decremented by each destructor, so LiveCount reports
// containers not yet destroyed.
std::atomic<int64_t> gLiveContainers{0};

// Used when the soup has no build tag or holds NaN.
constexpr float kDefaultBuild = 1.3f;
// Builds are compared in hundredths, so 270 stands for build 2.70, matching the "2.7" substituted
// into the obsolete-asset warning.
constexpr int kObsoleteBuild = 270;
constexpr int kTrackBuild = 290;

// Callers use the handler as a reference, so a missing instance is fatal here rather than a null
// dereference later.
ErrorHandler& Handler() {
    ErrorHandler* handler = ErrorHandler::Instance();
    if (handler == nullptr) FatalError("DUVLib::ErrorHandler> error handler not initialised");
    return *handler;
}

// Merges one entry into a working container: the entry of the same name goes, the new one is
// appended, so a later definition replaces an earlier entry whole.
void MergeEntry(TDBTagRef& into, const Kiv::PString& name, const TDBTagRef& entry) {
    into.EnsureContainer();
    // Removing first keeps one child per name in the merged list.
    TDBContainerTag::RemoveTag(into, name);
    into->AddChild(name, entry.Copy());
}

// Walks from in child order, skipping unreadable or null entries; a later child of the same name
// replaces an earlier one through MergeEntry, and an empty from leaves into untouched.
void MergeChildren(TDBTagRef& into, const TDBTagRef& from) {
    const uint32_t n = TDBContainerTag::CountChildren(from);
    for (uint32_t i = 0; i < n; ++i) {
        Kiv::PString name;
        TDBTagRef entry;
        if (!from->GetChildAt(i, name, entry) || entry.Get() == nullptr) continue;
        MergeEntry(into, name, entry);
    }
}

}  // namespace

Container::Container() {
    ++gLiveContainers;
}

int64_t Container::LiveCount() {
    return gLiveContainers.load();
}

// Follows parent_ links to the top; shared caches such as mergedDefinitions_ live on that
// container.
Container* Container::Root() {
    Container* c = this;
    while (c->parent_ != nullptr)
        c = c->parent_;
    return c;
}

Container::~Container() {
    // Element-form objects whose type had no definition: the root keeps them until now, after
    // the findings they own were read.
    for (auto& orphan : orphans_)
        orphan->parent_ = this;
    orphans_.clear();

    extensions_.reset();
    // Unregistered before the tags are deleted, so the handler and manager drop this container
    // before its owned objects go.
    if (ErrorHandler* handler = ErrorHandler::Instance()) handler->ForgetContainer(this);
    DataManager* manager = DataManager::Peek();
    if (manager != nullptr) manager->ForgetContainer(this);
    --gLiveContainers;

    for (std::vector<Tag*>* list : {&tags_, &headTags_, &pendingTags_}) {
        // Each list is moved out before deleting, so a destructor that reaches back into this
        // container sees an empty list rather than freed pointers.
        std::vector<Tag*> dying = std::move(*list);
        list->clear();
        for (Tag* tag : dying)
            delete tag;
    }
    if (manager != nullptr) manager->ForgetNamedContainer(this);

    // Moving the list out means each sub-container's destructor, which erases itself from this
    // list, finds nothing and leaves the local copy intact; sort and unique make a pointer listed
    // twice be deleted once.
    std::vector<Container*> subs = std::move(subContainers_);
    subContainers_.clear();
    std::sort(subs.begin(), subs.end());
    subs.erase(std::unique(subs.begin(), subs.end()), subs.end());
    for (Container* sub : subs)
        delete sub;

    // A child only detaches from its parent; a parentless container with a live manager also
    // purges unused resources and clears three name registries.
    if (parent_ != nullptr) {
        auto& siblings = parent_->subContainers_;
        auto it = std::find(siblings.begin(), siblings.end(), this);
        if (it != siblings.end()) siblings.erase(it);
    } else if (manager != nullptr) {
        manager->PurgeUnusedResources();
        manager->ClearNameRegistry(Voc(TagWord::kMeshTable));
        manager->ClearNameRegistry(Voc(TagWord::kAttachedTrack));
        manager->ClearNameRegistry(Voc(TagWord::kQueues));
    }
}

// Returns false when the kind tag or its definition is missing, otherwise the result of CheckTags;
// the caches are cleared first because the same container may check another asset.
bool Container::CheckAsset(TDBTagRef soup) {
    DataManager& manager = DataManager::Instance();
    ErrorHandler& handler = Handler();
    subpossibilityOverlay_.clear();
    entryInfo_.clear();
    mergedDefinitions_.clear();
    compulsoryLists_.clear();
    depth_ = 0;

    float read = TDBContainerTag::GetFloat(soup, Voc(TagWord::kHalvexBuild), kDefaultBuild);
    // NaN (a binary config holds any float) names no build: it reads as an absent one, so that
    // every later check, whole hundredths or float compare alike, sees the same old build.
    if (std::isnan(read)) read = kDefaultBuild;
    // The 0.001 lifts float error below a whole hundredth: a default 1.3 becomes 1.301, giving
    // about 130 hundredths, below 270, so the obsolete warning is given.
    const float build = read + 0.001f;
    manager.SetBuild(build);
    if (TruncateBuildNumber(build * 100.0 + 0.1) < kObsoleteBuild) {
        Kiv::String text(LocalisedText("$duv_obsolete_asset").view());
        SubstituteVariable(text, "LOWEST_HALVEXBUILD", "2.7");
        handler.Warning(Kiv::PString(text.view()));
    }

    // The config is upgraded before the kind and later tags are read, so they come from the
    // upgraded form.
    UpgradeConfig(soup);

    const Kiv::PString kind = TDBContainerTag::GetString(soup, Voc(TagWord::kKind));
    if (kind.IsEmpty()) {
        handler.Error(LocalisedText("$duv_container_nokindtag"));
        return false;
    }

    Kiv::PString name = kind;
    // Height splits the bridge kind three ways: below -0.001 stays bridge, from -0.001 to 0.001
    // becomes double track, above that tunnel; a missing height reads as 0.0 and gives double
    // track.
    if (kind == Voc(TagWord::kBridge)) {
        const float height = TDBContainerTag::GetFloat(soup, Voc(TagWord::kHeight), 0.0f);
        if (height < -0.001f) {
            name = Voc(TagWord::kBridge);
        } else if (height <= 0.001f) {
            name = Voc(TagWord::kDoubleTrack);
        } else {
            name = Voc(TagWord::kTunnel);
        }
    } else if (kind == Voc(TagWord::kTrack)) {
        // Only tracks below build 290 hundredths pick a variant from their mesh tags; later tracks
        // keep the kind name.
        if (TruncateBuildNumber(build * 100.0) < kTrackBuild) {
            if (TDBContainerTag::HasTag(soup, Voc(TagWord::kChunkyMeshUnderscore)))
                name = Voc(TagWord::kChunkyTrack);
            else if (TDBContainerTag::HasTag(soup, Voc(TagWord::kUnitMeshUnderscore)))
                name = Voc(TagWord::kMeshReducingTrack);
            else
                name = Voc(TagWord::kObsoleteTrack);
        }
    } else if (kind == Voc(TagWord::kScenery)) {
        if (TDBContainerTag::HasTag(soup, Voc(TagWord::kTrackside)))
            name = Voc(TagWord::kSceneryTrackside);
    }

    const TDBTagRef definition = FindKindDefinition(name);
    if (!IsValidEntry(definition)) {
        handler.Error(LocalisedText("$duv_container_nokindspecification"));
        return false;
    }

    // Root state is stored only once a definition is found, so both failure returns leave these
    // fields as they were.
    soup_ = soup;
    templates_ = manager.GetTemplates();
    definition_ = definition;
    parent_ = nullptr;
    index_ = 0;
    name_ = name;
    typeName_ = name;
    isRoot_ = true;

    // Runs before the rules and tag check so the tags and element definitions it makes are in
    // place when they run.
    SetupDefinition(definition, true);
    SetupContainerRules(definition, this);

    if (TDBContainerTag::HasTag(soup, Voc(TagWord::kAlias))) {
        manager.meshMessagesSuppressed = true;
        handler.Warning(LocalisedText("$duv_container_alias"));
    }
    return CheckTags(soup, definition, this);
}

// Returns false only when a value tag cannot be made; tags added before that failure stay on the
// container.
bool Container::SetupDefinition(const TDBTagRef& definition, bool isKind) {
    // The merged lists depend on the definition alone, so one check merges each definition
    // once (until an older asset's obsolete entries change what it allows).
    MergedDefinition& merged = Root()->mergedDefinitions_[definition.Get()];
    if (!merged.made) {
        merged.made = true;
        // Names MergeInheritedDefinitions appends are cut into the cache and trimmed off, then
        // re-added below on every call, so fresh and cached calls leave the same list: with 3
        // names before and 2 merged, the cache keeps 2, the list drops back to 3, then ends at 5.
        const size_t namesBefore = inheritedNames_.size();
        const TDBTagRef inherit = TDBContainerTag::GetContainer(definition, Voc(TagWord::kInherit));
        if (IsValidEntry(inherit))
            MergeInheritedDefinitions(merged.subs, merged.tagarray, merged.elements, inherit);
        merged.inheritedNames.assign(inheritedNames_.begin() + namesBefore, inheritedNames_.end());
        inheritedNames_.resize(namesBefore);
        // Own subpossibilities and tagarray entries are merged after inherited ones, so a
        // same-named own entry replaces the inherited one.
        MergeChildren(merged.subs, Root()->Subpossibilities(definition));
        MergeChildren(merged.tagarray,
                      TDBContainerTag::GetContainer(definition, Voc(TagWord::kTagarray)));
        const TDBTagRef ownElements =
            TDBContainerTag::GetContainer(definition, Voc(TagWord::kArrayElement));
        // Own element keys are written over the inherited ones by name.
        for (uint32_t i = 0, n = TDBContainerTag::CountChildren(ownElements); i < n; ++i) {
            const Kiv::PString key = TDBContainerTag::GetChildName(ownElements, i);
            TDBContainerTag::SetString(merged.elements, key,
                                       TDBContainerTag::GetString(ownElements, key));
        }
    }
    inheritedNames_.insert(inheritedNames_.end(), merged.inheritedNames.begin(),
                           merged.inheritedNames.end());
    // Copies of the references: the set-up below may start a nested merge.
    const TDBTagRef subs = merged.subs;
    const TDBTagRef tagarray = merged.tagarray;
    const TDBTagRef elements = merged.elements;

    if (IsValidEntry(subs)) {
        for (uint32_t i = 0, n = TDBContainerTag::CountChildren(subs); i < n; ++i) {
            Kiv::PString name;
            TDBTagRef entry;
            if (!subs->GetChildAt(i, name, entry) || !IsValidEntry(entry) || name.IsEmpty())
                continue;
            const Kiv::PString kind = TDBContainerTag::GetString(entry, Voc(TagWord::kKind));
            // Only value entries use compulsory to choose a path; element entries just mark the
            // type compulsory.
            const int compulsory = TDBContainerTag::GetInt(entry, Voc(TagWord::kCompulsory), 0);
            if (kind == Voc(TagWord::kElement)) {
                const Kiv::PString type =
                    TDBContainerTag::GetString(entry, Voc(TagWord::kElementType));
                if (compulsory != 0) AddCompulsoryElement(type);
                AddElementDefinition(name, type);
            } else if (kind == Voc(TagWord::kValue) && compulsory == 0) {
                // An optional tag, made without the configuration: the tag check drops it when
                // the configuration holds the tag.
                Tag* tag = TypeSpecification(this, name, entry, TDBTagRef());
                if (tag == nullptr) return false;
                tag->SetupValidators(entry);
                pendingTags_.push_back(tag);
            } else if (kind == Voc(TagWord::kValue) && isKind) {
                // A compulsory tag, made now with the configuration's value; a missing one is
                // reported against it by the tag check.
                Tag* tag = TypeSpecification(this, name, entry, soup_);
                if (tag == nullptr) return false;
                tag->SetupValidators(entry);
                AddTag(tag);
            }
        }
    }

    // An invalid merged tagarray leaves any earlier tagArray_ in place.
    if (IsValidEntry(tagarray)) tagArray_ = tagarray;
    if (IsValidEntry(elements)) {
        for (uint32_t i = 0, n = TDBContainerTag::CountChildren(elements); i < n; ++i) {
            const Kiv::PString key = TDBContainerTag::GetChildName(elements, i);
            AddElementDefinition(key, TDBContainerTag::GetString(elements, key));
        }
    }
    return true;
}

}  // namespace DUVLib
