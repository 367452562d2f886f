/*
 * Holds the validator's single DataManager in a file-static pointer, and the vertex-type
 * registration in file-static state, so that static calls can reach both without an object.
 * Startup creates the manager. Instance hands it out and, on its first call, reads the personal
 * details from the data folder. Shutdown reads those details if they were never read, saves them,
 * unlinks the scene root, unloads the templates and deletes the manager. LoadTemplates merges
 * three template files, collects the allowed top-level tag names through inheritance, then reads
 * the list files. The Add, Keep and Forget calls update the registries, kept meshes and
 * attachment-name counts together, and most of them notify through an empty virtual hook.
 */
#include "validation/data_manager.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "configdata/config_file.h"
#include "configdata/config_text.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "foundation/logging.h"
#include "foundation/tbuffer.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/find.h"
#include "platform/kiv/display/materials.h"
#include "platform/kiv/display/render_kernel.h"
#include "platform/kiv/scene/particle.h"
#include "platform/kiv/scene/scene.h"
#include "validation/container.h"
#include "validation/error_handler.h"
#include "validation/finding_text.h"
#include "validation/tag_vocabulary.h"

namespace DUVLib {

namespace {

// Set by Startup, deleted and reset by Shutdown. Peek returns it as it is, null included, while
// Instance ends the process when it is null.
DataManager* gManager = nullptr;
// Function pointers installed by SetAssetFolderServices. Each one used in this file is
// null-checked first, so an unset service gives no database, no release and an empty builtin
// folder.
AssetFolderServices gServices;

// The program's material types: one dummy of each is loaded at start-up so that the engine
// knows its vertex layout before any mesh is read.
constexpr const char* kDummyMaterials[] = {
    "HalvexDummyLoad.m.tbumptex",       "HalvexDummyLoad.m.tbumpcoltex",
    "HalvexDummyLoad.m.tbumpglosscol",  "HalvexDummyLoad.m.tbumpenv",
    "HalvexDummyLoad.m.tgroundonetex",  "HalvexDummyLoad.m.tgroundonetexvs",
    "HalvexDummyLoad.m.tonetexnoalpha", "HalvexDummyLoad.m.tbumpgloss",
    "HalvexDummyLoad.m.tglossrust",     "HalvexDummyLoad.m.notex",
    "HalvexDummyLoad.m.onetex",         "HalvexDummyLoad.m.nofogtex",
    "HalvexDummyLoad.m.gloss",          "HalvexDummyLoad.m.reflect"};
// Fourteen names. The indices below pick entries by position, so reordering this table changes
// which materials get a texture or a vertex type.
constexpr size_t kDummyCount = std::size(kDummyMaterials);
// Positions in kDummyMaterials: 9 is the "m.notex" entry, 10 "m.onetex", 12 "m.gloss" and 13
// "m.reflect".
constexpr size_t kNotex = 9, kOnetex = 10, kGloss = 12, kReflect = 13;
// The program's two alpha-blend caches, made by the material plug-ins that provide them.
constexpr const char* kProgramCaches[] = {"HalvexAlphaBlendCache", "AlphaBlendCacheUnsorted"};

// State of the single vertex-type registration: the dummy materials and caches it holds references
// to, the vertex types it made, and a kernel on which it may still be pending.
struct VertexTypes {
    // Set on entry, before anything is loaded, so a second call returns at once even when the
    // first one failed partway; only UnregisterHalvexBumpVertexTypes clears it.
    bool registered = false;
    Kiv::LoadedMaterial* materials[kDummyCount] = {};
    // Slots 0 and 1 come from kProgramCaches through the plug-ins; slot 2 is created directly.
    Kiv::RenderingCache* caches[3] = {};
    // At most four entries, one for each material at kNotex, kOnetex, kGloss and kReflect that
    // loaded and gave a type, in that order.
    std::vector<Kiv::VertexType*> types;
    Kiv::RenderKernel* pendingOn = nullptr;  // the kernel whose first use registers them
};
VertexTypes gVertex;

// ReadListFile passes one less than this, 255, to ReadLine as the longest part of a line it keeps.
constexpr size_t kListLineBuffer = 256;

// Builds the path of a data-folder file by appending the name to the folder as a path component.
std::string JoinData(const Kiv::PString& folder, std::string_view name) {
    Kiv::File::Path path(folder.view());
    path.AddPath(name);
    return path.str();
}

}  // namespace

void SetAssetFolderServices(const AssetFolderServices& services) {
    gServices = services;
}

const AssetFolderServices& GetAssetFolderServices() {
    return gServices;
}

// Private, so only Startup constructs one. The folder is stored as given, and nothing is read
// until Instance or Shutdown.
DataManager::DataManager(std::string_view dataFolder) : dataFolder_(dataFolder) {}

// Drops the kept meshes and the file cache, then hands the resource database back through the
// release service when both exist.
DataManager::~DataManager() {
    PurgeUnusedResources();
    if (database_ != nullptr && gServices.release != nullptr) gServices.release(database_);
    database_ = nullptr;
}

// A second call while a manager exists keeps the first one and its data folder, and still returns
// true.
bool DataManager::Startup(std::string_view dataFolder) {
    if (gManager == nullptr) gManager = new DataManager(dataFolder);
    return true;
}

// The details are read on the first Instance call only. firstUse_ is set before the read, so an
// Instance call made during the read does not start the read again.
DataManager& DataManager::Instance() {
    if (gManager == nullptr) FatalError("DataManager::Instance> datamanger not initialised");
    if (!gManager->firstUse_) {
        gManager->firstUse_ = true;
        gManager->LoadPersonalDetailsOnce();
    }
    return *gManager;
}

DataManager* DataManager::Peek() {
    return gManager;
}

// When the data folder is not a directory, the details keep their defaults: empty texts with the
// input box on.
void DataManager::LoadPersonalDetailsOnce() {
    if (Kiv::File::IsDirectory(dataFolder_.view())) LoadPersonalDetails();
}

// The order matters. The details are read (if needed) and saved while the manager still exists,
// the scene root is unlinked from the scene before it is destroyed, and the templates are unloaded
// before the manager is deleted.
void DataManager::Shutdown() {
    if (gManager == nullptr) return;
    // Details never read would be saved as empty texts over the user's own.
    if (!gManager->firstUse_) {
        gManager->firstUse_ = true;
        gManager->LoadPersonalDetailsOnce();
    }
    // The result is ignored. An unreadable file or a failed write leaves the file on disk as it
    // was.
    gManager->SavePersonalDetails();
    // Without a kernel or a scene there is nothing to unlink, and the root is simply destroyed
    // below.
    if (gManager->sceneRoot_ != nullptr && gManager->renderKernel_ != nullptr &&
        gManager->renderKernel_->GetScene() != nullptr)
        gManager->renderKernel_->GetScene()->UnlinkScene(gManager->sceneRoot_.get());
    // Does nothing unless templates were loaded. The destructor purges and releases the database
    // either way.
    gManager->Unload();
    gManager->sceneRoot_.reset();
    delete gManager;
    gManager = nullptr;
}

// Undoes LoadTemplates and also drops the unique and plain tag lists, the lists and the resource
// database. The group and name registries are left untouched.
void DataManager::Unload() {
    if (!templatesLoaded_) return;
    // Clearing the flag lets a later LoadTemplates read the files again.
    templatesLoaded_ = false;
    PurgeUnusedResources();
    if (database_ != nullptr && gServices.release != nullptr) gServices.release(database_);
    database_ = nullptr;
    uniqueTags_.Clear();
    tags_.Clear();
    lists_.clear();
    templates_ = TDBTagRef();
    topLevelTags_.clear();
}

// Keeps the engine pointers and creates the scene root that Shutdown unlinks. Without a kernel or
// a scene, the root exists but is not added to any scene. Always returns true.
bool DataManager::Initialise(const Environment& environment) {
    resourceSystem_ = environment.resourceSystem;
    renderKernel_ = environment.renderKernel;
    sceneRoot_ = std::make_unique<Kiv::Particle>();
    if (renderKernel_ != nullptr && renderKernel_->GetScene() != nullptr)
        renderKernel_->GetScene()->AddScene(sceneRoot_.get());
    return true;
}

// Registers the alpha-blend caches, loads every dummy material, and creates vertex types from four
// of them. Each failure is logged and skipped instead of ending the registration.
void DataManager::RegisterHalvexBumpVertexType() {
    if (gVertex.registered) return;
    gVertex.registered = true;

    Kiv::RenderingCacheManager& caches = Kiv::RenderingCacheManager::Instance();
    // The plug-in caches are looked up by name, and each missing one is logged.
    for (size_t i = 0; i < 2; ++i) {
        gVertex.caches[i] = Kiv::RenderingCacheManager::MakeCache(kProgramCaches[i]);
        if (gVertex.caches[i] == nullptr)
            LogOutputf(
                "DataManager::RegisterHalvexBumpVertexType> no material plug-in provides '%s'",
                kProgramCaches[i]);
        caches.AddCache(gVertex.caches[i]);
    }
    gVertex.caches[2] = new Kiv::UnsortedAlphaBlendCache(1);
    caches.AddCache(gVertex.caches[2]);

    // Releases any vertex types still listed before new ones are made.
    for (Kiv::VertexType* type : gVertex.types)
        type->ReleaseReference();
    gVertex.types.clear();

    // Loads the dummies in table order. A material that fails to load stays null at its index and
    // is skipped below.
    for (size_t i = 0; i < kDummyCount; ++i) {
        gVertex.materials[i] = Kiv::MaterialLoader::Load(kDummyMaterials[i]);
        if (gVertex.materials[i] == nullptr)
            LogOutputf("DataManager::RegisterHalvexBumpVertexType> Unable to load '%s'",
                       kDummyMaterials[i] + std::string_view("HalvexDummyLoad.").size());
    }

    // Shared texture 0 is given to the gloss and reflect materials. The local reference is
    // released only at the end, after both have received it.
    Kiv::Texture* texture = Kiv::SharedTextureCollection::GetTexture(0);
    if (texture == nullptr)
        LogOutputf("DataManager::RegisterHalvexBumpVertexType> SharedTextureCollection failed");
    for (size_t i : {kGloss, kReflect})
        if (gVertex.materials[i] != nullptr) gVertex.materials[i]->SetTexture(9, texture, 1.0f);

    // One hint is shared by all four CreateVertexType calls. Its flags are the constructor's
    // defaults with some bits masked and one set.
    Kiv::StandardChunkHint hint(4, 24);
    hint.flags = (hint.flags & 0xF2) | 0x02;
    hint.vertexUsage = 1;
    // This list fixes the order of gVertex.types, and so of VertexTypeMaterial. With only notex
    // and gloss loaded, index 0 is "m.notex" and index 1 is "m.gloss".
    for (size_t i : {kNotex, kOnetex, kGloss, kReflect}) {
        if (gVertex.materials[i] == nullptr) continue;
        Kiv::VertexType* type = gVertex.materials[i]->CreateVertexType(hint, 3, 1, 3, 0, 0);
        if (type != nullptr) gVertex.types.push_back(type);
    }
    if (texture != nullptr) texture->ReleaseReference();
}

// With no manager or no kernel, registration runs at once. Otherwise the kernel is remembered in
// pendingOn and given the registration function to run before its first use.
void DataManager::RegisterHalvexBumpVertexTypeBeforeFirstUse() {
    Kiv::RenderKernel* kernel = gManager != nullptr ? gManager->renderKernel_ : nullptr;
    if (kernel == nullptr) return RegisterHalvexBumpVertexType();
    gVertex.pendingOn = kernel;
    kernel->SetMaterialPreparation(&RegisterHalvexBumpVertexType);
}

// Works whether registration ran, is still pending or never happened, and a repeat call does
// nothing. A pending callback is withdrawn only when the kernel still reports it pending; then
// every held reference is released and its slot cleared.
void DataManager::UnregisterHalvexBumpVertexTypes() {
    // pendingOn is cleared in the same step, so a repeat call does not touch the kernel again.
    if (Kiv::RenderKernel* kernel = std::exchange(gVertex.pendingOn, nullptr);
        kernel != nullptr && kernel->IsMaterialPreparationPending())
        kernel->SetMaterialPreparation(nullptr);
    if (!gVertex.registered) return;
    gVertex.registered = false;
    for (Kiv::VertexType* type : gVertex.types)
        type->ReleaseReference();
    gVertex.types.clear();
    for (Kiv::LoadedMaterial*& material : gVertex.materials) {
        if (material != nullptr) material->ReleaseReference();
        material = nullptr;
    }
    // Each cache is removed from the cache manager before its reference is released, which undoes
    // the AddCache calls made at registration.
    for (Kiv::RenderingCache*& cache : gVertex.caches) {
        if (cache == nullptr) continue;
        Kiv::RenderingCacheManager::Instance().RemoveCache(cache);
        cache->ReleaseReference();
        cache = nullptr;
    }
}

size_t DataManager::VertexTypeCount() {
    return gVertex.types.size();
}

// An index out of range gives an empty text.
const char* DataManager::VertexTypeMaterial(size_t index) {
    return index < gVertex.types.size() ? gVertex.types[index]->GetMaterial().c_str() : "";
}

// operator[] creates the key's group on first use, so from then on GetGroup returns an array
// (possibly empty) for that key, never null.
void DataManager::AddToGroupRegistry(const Kiv::PString& key, Tag* tag) {
    groupRegistry_[key].Append(tag);
    RegistryChanged();
}

// names counts the containers under each name, so a name shared by two containers stays registered
// until both are forgotten. A null container is appended but counted under no name.
void DataManager::AddToNameRegistry(const Kiv::PString& key, Container* container) {
    NamedContainers& named = nameRegistry_[key];
    named.containers.Append(container);
    if (container != nullptr) ++named.names[container->GetName()];
    RegistryChanged();
}

// Duplicates are ignored and do not notify. AddTag, by contrast, appends on every call, so the
// same tag can appear several times in tags_.
void DataManager::AddUniqueTag(Tag* tag) {
    if (uniqueTags_.Contains(tag)) return;
    uniqueTags_.Append(tag);
    UniqueTagsChanged();
}

void DataManager::AddTag(Tag* tag) {
    tags_.Append(tag);
    TagsChanged();
}

// Null only when nothing was ever added under the key.
const RegistryArray<Tag>* DataManager::GetGroup(const Kiv::PString& key) const {
    auto it = groupRegistry_.find(key);
    return it == groupRegistry_.end() ? nullptr : &it->second;
}

const RegistryArray<Container>* DataManager::GetNamed(const Kiv::PString& key) const {
    auto it = nameRegistry_.find(key);
    return it == nameRegistry_.end() ? nullptr : &it->second.containers;
}

// Removes every occurrence from every group, from the unique list and from the plain list. No
// change hook is called.
void DataManager::ForgetTag(const Tag* tag) {
    for (auto& [key, tags] : groupRegistry_)
        tags.EraseAll(tag);
    uniqueTags_.EraseAll(tag);
    tags_.EraseAll(tag);
}

// Acts only when the container has a kept mesh. It clears currentMesh_ if that mesh is current,
// subtracts the mesh's attachment names, destroys the mesh and notifies both tag hooks.
void DataManager::ForgetContainer(const Container* container) {
    auto it = meshes_.find(container);
    if (it == meshes_.end()) return;
    if (currentMesh_ == it->second.get()) currentMesh_ = nullptr;
    // This must run before erase, while the mesh still exists.
    CountAttachmentPoints(it->second.get(), -1);
    meshes_.erase(it);
    UniqueTagsChanged();
    TagsChanged();
}

// Takes the container out of each key's list and lowers its name's count by the number of copies
// removed, dropping the name at zero. A container registered twice under one key subtracts 2.
void DataManager::ForgetNamedContainer(const Container* container) {
    for (auto& [key, named] : nameRegistry_) {
        const size_t erased = named.containers.EraseAll(container);
        if (erased == 0) continue;
        auto it = named.names.find(container->GetName());
        if (it != named.names.end() && (it->second -= static_cast<uint32_t>(erased)) == 0)
            named.names.erase(it);
    }
}

// Resets the key's containers and name counts together but keeps the key itself. An unknown key
// stays absent.
void DataManager::ClearNameRegistry(const Kiv::PString& key) {
    auto it = nameRegistry_.find(key);
    if (it != nameRegistry_.end()) it->second = NamedContainers();
}

// Adjusts the per-name counts across all kept meshes. A name whose count reaches zero is erased,
// so count() in IsRegisteredName reports it as absent.
void DataManager::CountAttachmentPoints(const MeshData* mesh, int delta) {
    if (mesh == nullptr) return;
    // A name the mesh has twice counts once, so that a mesh going takes away what it brought.
    std::unordered_set<Kiv::PString, Kiv::PStringHash> seen;
    for (const MeshData::AttachmentPoint& p : mesh->GetAttachmentPoints()) {
        if (!seen.insert(p.name).second) continue;
        // A name seen for the first time starts at 0 before delta is added.
        auto it = attachmentNames_.try_emplace(p.name, 0).first;
        it->second += delta;
        if (it->second == 0) attachmentNames_.erase(it);
    }
}

// Drops every kept mesh and every attachment-name count. The registries and templates are left
// untouched.
void DataManager::PurgeUnusedResources() {
    meshes_.clear();
    attachmentNames_.clear();
    currentMesh_ = nullptr;
    // The validation is over: the next one reads the asset's files afresh.
    files_.Clear();
    Kiv::PStringCache::CollectGarbage();
    if (renderKernel_ != nullptr && renderKernel_->GetScene() != nullptr)
        renderKernel_->GetScene()->PurgeDeathRow();
}

// Releases the previous database before acquiring the one for the new location. acquire is given
// the builtin folder followed by the location: builtin "/b/" and location "x" give "/b/x".
void DataManager::SetValidationAssetFolder(const Kiv::PString& location, std::string_view path) {
    // What was learnt of another asset's files (and its resources, of the database that goes
    // now) is not this one's.
    files_.Clear();
    if (database_ != nullptr && gServices.release != nullptr) gServices.release(database_);
    database_ = nullptr;
    assetLocation_ = location;
    assetFolder_ = Kiv::File::Path(path);
    std::string folder = gServices.builtinFolder != nullptr ? gServices.builtinFolder() : "";
    folder += location.view();
    if (gServices.acquire != nullptr) database_ = gServices.acquire(location, folder);
}

// The key's container names are checked first. Otherwise an attachment point of that name on any
// kept mesh matches, whatever the key.
bool DataManager::IsRegisteredName(const Kiv::PString& name, const Kiv::PString& key) const {
    auto named = nameRegistry_.find(key);
    if (named != nameRegistry_.end() && named->second.names.count(name) != 0) return true;
    return attachmentNames_.count(name) != 0;
}

// The slot is created when absent. The old mesh's names are subtracted and the new one's added
// before the swap, so a mesh that replaces another leaves only its own names counted. The new mesh
// becomes the current one, even when it is null.
void DataManager::KeepMesh(Container* container, std::unique_ptr<MeshData> mesh) {
    auto& slot = meshes_[container];
    if (currentMesh_ == slot.get()) currentMesh_ = nullptr;
    CountAttachmentPoints(slot.get(), -1);
    CountAttachmentPoints(mesh.get(), +1);
    slot = std::move(mesh);
    currentMesh_ = slot.get();
    MeshChanged();
}

// --- templates ----------------------------------------------------------------------------

bool DataManager::LoadTemplates() {
    // Loaded once per process: a failed load is not repeated, and keeps answering as it did.
    if (templatesLoaded_) return templatesResult_;
    // Set before any file is read, so every later call returns templatesResult_ without reading.
    templatesLoaded_ = true;
    templatesResult_ = false;
    // Starts from an empty tree, which EnsureContainer turns into a container only when a first
    // entry arrives. With no entries the tree stays empty and the load fails.
    templates_ = TDBTagRef();

    // Names already merged: only those need their older definition removed.
    std::unordered_set<Kiv::PString, Kiv::PStringHash> merged;
    // Files are merged in this fixed order, and one that is missing or unreadable is skipped. A
    // name defined again, in the same file or a later one, replaces the earlier definition whole
    // and moves to the end.
    for (const char* file : {"inheritance.txt", "kind.txt", "container.txt"}) {
        TDBTagRef tree;
        if (!ReadConfigFile("", JoinData(dataFolder_, file), tree, "txt")) continue;
        const uint32_t n = TDBContainerTag::CountChildren(tree);
        for (uint32_t i = 0; i < n; ++i) {
            const Kiv::PString name = TDBContainerTag::GetChildName(tree, i);
            TDBTagRef child = TDBContainerTag::GetContainerAt(tree, i);
            // A plain value at the top level becomes an empty definition.
            if (child.IsEmpty()) child = TDBTagRef::Adopt(new TDBContainerTag());
            templates_.EnsureContainer();
            // Only names already seen need RemoveTag; a first occurrence is added directly.
            if (!merged.insert(name).second) TDBContainerTag::RemoveTag(templates_, name);
            templates_->AddChild(name, child);
        }
    }
    // With no definitions the load fails before the lists are read, so lists_ stays empty.
    if (templates_.IsEmpty() || templates_.IsNullChunk()) return false;
    CollectTopLevelTags();
    // From here on the load's result is the lists' result.
    templatesResult_ = LoadLists();
    return templatesResult_;
}

void DataManager::CollectTopLevelTags() {
    topLevelTags_.clear();
    // The tags a kind allows are its own and those of every definition it inherits, however
    // deep: the common tags (kuid, kind, username, description, ...) are defined once and
    // inherited. Each inherited definition is read once, so a cycle in the templates ends.
    std::unordered_set<Kiv::PString, Kiv::PStringHash> inherited;
    // Only entries whose top-level value is nonzero start a walk. The inherited set is shared by
    // all those walks, so a base inherited by several kinds is read once.
    const uint32_t n = TDBContainerTag::CountChildren(templates_);
    for (uint32_t i = 0; i < n; ++i) {
        const TDBTagRef entry = TDBContainerTag::GetContainerAt(templates_, i);
        if (TDBContainerTag::GetInt(entry, Voc(TagWord::kTopLevel), 0) != 0)
            CollectAllowedTags(entry, inherited);
    }
}

void DataManager::CollectAllowedTags(
    const TDBTagRef& definition, std::unordered_set<Kiv::PString, Kiv::PStringHash>& inherited) {
    const TDBTagRef names =
        TDBContainerTag::GetContainer(definition, Voc(TagWord::kSubpossibilities));
    for (uint32_t j = 0, m = TDBContainerTag::CountChildren(names); j < m; ++j)
        topLevelTags_.insert(TDBContainerTag::GetChildName(names, j));
    const TDBTagRef inherit = TDBContainerTag::GetContainer(definition, Voc(TagWord::kInherit));
    for (uint32_t j = 0, m = TDBContainerTag::CountChildren(inherit); j < m; ++j) {
        const Kiv::PString base = TDBContainerTag::GetChildName(inherit, j);
        if (inherited.insert(base).second)
            CollectAllowedTags(TDBContainerTag::GetContainer(templates_, base), inherited);
    }
}

// Reads each entry of the data folder's lists folder into lists_, keyed by its file name with the
// extension, such as "words.txt". The first subfolder or unreadable file returns false at once.
// Lists read before it stay, and later ones are not read.
bool DataManager::LoadLists() {
    Kiv::File::Path pattern(dataFolder_.view());
    pattern.AddPath("lists");
    pattern.AddPath("*.*");
    pattern.ReplaceForwardSlashes();
    Kiv::File::Find find;
    // When the lists folder cannot be opened, the template load fails.
    if (!find.Open(pattern.view())) return false;
    for (bool more = find.IsValid(); more; more = find.Next()) {
        const Kiv::PString name(find.GetName());
        if (name == Voc(TagWord::kDot) || name == Voc(TagWord::kDotDot)) continue;
        List list;
        if (find.IsDirectory() || !ReadListFile(find.GetNameAndPath(), list)) return false;
        lists_[name] = std::move(list);
    }
    return true;
}

// Reads the file line by line and splits each line at its first space into key and value.
bool ReadListFile(std::string_view path, List& list) {
    Kiv::File file;
    if (!file.Open(path, Kiv::File::kModeRead)) return false;
    list.clear();
    std::string line;
    bool truncated = false;
    // ReadLine is given 255 and sets truncated when the line was longer than that.
    while (file.ReadLine(line, kListLineBuffer - 1, &truncated)) {
        // The line buffer holds 255 bytes: the rest of a longer line is dropped, never read as
        // a line of its own.
        std::string rest;
        bool more = truncated;
        // Reads the rest of an over-long line in pieces until ReadLine reports the line's end, so
        // the next pass starts on a new line.
        while (more && file.ReadLine(rest, 4096, &more)) {
        }
        // What the buffer holds is a C text: it ends at a NUL byte.
        line.resize(std::min(line.size(), line.find('\0')));
        ListEntry entry;
        const size_t space = line.find(' ');
        // Everything after the first space is the value, further spaces included: "three word
        // value" gives the key "three" and the value "word value".
        std::string text = space == std::string::npos ? line : line.substr(space + 1);
        // Line ends are cut from the end, never the first character.
        while (text.size() > 1 && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        // Without a space, the trimmed line is the key and the value stays null.
        if (space == std::string::npos) {
            entry.key = Kiv::PString(text);
        } else {
            // The key is cut from the untrimmed line, but it ends at the space, before any line
            // end.
            entry.key = Kiv::PString(std::string_view(line).substr(0, space));
            entry.value = Kiv::PString(text);
        }
        list.push_back(std::move(entry));
    }
    // True even for an empty file, which gives an empty list.
    return true;
}

const List* DataManager::GetList(const Kiv::PString& name) const {
    auto it = lists_.find(name);
    return it == lists_.end() ? nullptr : &it->second;
}

// --- personal details ------------------------------------------------------------------------

void DataManager::LoadPersonalDetails() {
    // A missing file is not an error. The defaults stay, and a later save creates the file.
    const std::string path = JoinData(dataFolder_, "personalDetails.txt");
    if (!Kiv::File::IsPresent(path)) return;
    TDBTagRef tree;
    if (!ReadConfigFile("", path, tree, "txt")) {
        // Saving would put empty details over a file we could not read.
        personalUnreadable_ = true;
        LogOutputf("DataManager::LoadPersonalDetails> cannot read '%s'; it is left as it is",
                   path.c_str());
        return;
    }
    personal_.author = TDBContainerTag::GetString(tree, Voc(TagWord::kAuthor)).str();
    personal_.organisation = TDBContainerTag::GetString(tree, Voc(TagWord::kOrganisation)).str();
    personal_.email = TDBContainerTag::GetString(tree, Voc(TagWord::kEmail)).str();
    personal_.website = TDBContainerTag::GetString(tree, Voc(TagWord::kWebsite)).str();
    personal_.license = TDBContainerTag::GetString(tree, Voc(TagWord::kLicense)).str();
    // A missing tag reads as 0, so the flag is off here, while the struct's own default is on.
    personal_.inputBoxOn = TDBContainerTag::GetInt(tree, Voc(TagWord::kIsinputboxon), 0) != 0;
}

// Writes six tags in a fixed order: author, organisation, email, website, license, isinputboxon.
bool DataManager::SavePersonalDetails() {
    // A file that existed but could not be read is never overwritten.
    if (personalUnreadable_) return false;
    TDBTagRef tree;
    TDBContainerTag::SetString(tree, Voc(TagWord::kAuthor), Kiv::PString(personal_.author));
    TDBContainerTag::SetString(tree, Voc(TagWord::kOrganisation),
                               Kiv::PString(personal_.organisation));
    TDBContainerTag::SetString(tree, Voc(TagWord::kEmail), Kiv::PString(personal_.email));
    TDBContainerTag::SetString(tree, Voc(TagWord::kWebsite), Kiv::PString(personal_.website));
    TDBContainerTag::SetString(tree, Voc(TagWord::kLicense), Kiv::PString(personal_.license));
    TDBContainerTag::SetInt(tree, Voc(TagWord::kIsinputboxon), personal_.inputBoxOn ? 1 : 0);
    TBuffer text;
    if (!WriteTagTreeText(text, tree)) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(text.GetData()),
                                 text.GetDataLength());
    // Every run ends here: a run that changed nothing leaves the file, and the disk, alone. The
    // file then holds exactly what a write would have put there.
    const std::string path = JoinData(dataFolder_, "personalDetails.txt");
    std::string current;
    // The whole serialized text is compared, so a file with the same values in another layout
    // differs and is rewritten.
    if (Kiv::File::IsRegularFile(path) && Kiv::File::Load(path, current) && current == bytes)
        return true;
    // The writer reports success only when every byte was written.
    return WriteFileReplacing(path, [&](TStream& out) {
        return out.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
    });
}

}  // namespace DUVLib
