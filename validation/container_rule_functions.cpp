// The four container rules a template attaches to a container under "validation": unique names
// inside the container, a texture file in an accepted form, and, on the asset's root only, a
// "shadow" mesh and a visible mesh in its mesh table.
#include <string>
#include <unordered_map>

#include "configdata/tdb_container_tag.h"
#include "platform/kiv/base/file.h"
#include "validation/asset_paths.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"
#include "validation/finding_text.h"
#include "validation/tag.h"
#include "validation/tag_vocabulary.h"

namespace DUVLib {

namespace {

// The overloads let UniqueNames read names from containers and tags alike.
const Kiv::PString& NameOf(const Container* c) {
    return c->GetName();
}
const Kiv::PString& NameOf(const Tag* t) {
    return t->name;
}

// Reports every later holder of a name already held, ordered as pairs (first holder, later
// one) are met: by the first holder, then by the later one. A holder met by two earlier ones
// gets one finding, as the error handler keeps one text per owner.
template <typename Item, typename Report>
bool UniqueNames(const std::vector<Item*>& items, Report report) {
    // Indices are grouped by name, and order records first appearance so findings follow item
    // order, not hash order: names a, b, a, b, a give a at 0, 2, 4 and b at 1, 3, reporting items
    // 2, 4, then 3.
    std::unordered_map<Kiv::PString, std::vector<size_t>, Kiv::PStringHash> byName;
    std::vector<Kiv::PString> order;
    for (size_t i = 0; i < items.size(); ++i) {
        const Kiv::PString& name = NameOf(items[i]);
        auto [it, made] = byName.try_emplace(name);
        if (made) order.push_back(name);
        it->second.push_back(i);
    }
    bool result = true;
    for (const Kiv::PString& name : order) {
        const std::vector<size_t>& at = byName[name];
        // Starting at 1 leaves the first holder of each name unreported.
        for (size_t k = 1; k < at.size(); ++k) {
            report(items[at[k]], name);
            result = false;
        }
    }
    return result;
}

// Both scans run before the results are combined, so duplicate tags are reported even when
// sub-containers already failed; without a handler nothing is reported but the result is still
// false.
bool UniqueNamesRule(Container* container, TDBTagRef*) {
    ErrorHandler* h = ErrorHandler::Instance();
    const bool subs = UniqueNames(container->GetSubContainers(), [&](Container* c,
                                                                     const Kiv::PString& name) {
        if (h)
            h->Error(FindingText("$duv_val_duplicatecontainername", {name, container->GetName()}),
                     c);
    });
    const bool tags = UniqueNames(container->GetTags(), [&](Tag* t, const Kiv::PString& name) {
        if (h) h->Error(FindingText("$duv_val_duplicatetagname", {name, container->GetName()}), t);
    });
    return subs && tags;
}

bool HasValidTextureFile(Container* container, TDBTagRef*) {
    ErrorHandler* h = ErrorHandler::Instance();
    DataManager& manager = DataManager::Instance();
    const std::string dataFolder = LocationDataFolder(manager.GetAssetLocation());
    // A file named like the data folder, trailing separator removed and extension set to ja,
    // passes the rule without looking at any texture tag.
    if (!dataFolder.empty()) {
        Kiv::File::Path marked(dataFolder);
        marked.RemoveTrailingSeparator();
        marked.SetExt("ja");
        if (manager.Files().IsPresent(marked.view())) return true;
    }
    Tag* texture = nullptr;
    // The first tag named texture or asset filename, in tag order, is checked.
    for (Tag* t : container->GetTags())
        if (t->name == Voc(TagWord::kTexture) || t->name == Voc(TagWord::kAssetFilename)) {
            texture = t;
            break;
        }
    if (texture == nullptr) {
        if (h) h->Error(LocalisedText("$duv_val_texturefilenotspecified"));
        return false;
    }
    const Kiv::PString lower = texture->value.ToLower();
    const bool inside = StaysInsideAsset(lower.view());
    Kiv::File::Path path = AssetFolderPath();
    path.AddPath(lower.view());
    // These formats pass with a warning only below build 3.49 when the path stays inside the asset
    // and the file exists; otherwise they are an error.
    if (path.IsExt("tga") || path.IsExt("bmp") || path.IsExt("jpg")) {
        const Kiv::PString text = FindingText("$duv_val_texturefilewrongformat", {texture->value});
        if (manager.GetBuild() < 3.49f && inside && manager.Files().IsPresent(path.view())) {
            if (h) h->Warning(text, texture);
            return true;
        }
        if (h) h->Error(text, texture);
        return false;
    }
    // A path leaving the asset skips every file lookup and gets the not-found error.
    if (inside) {
        path.SetExt("texture");
        if (manager.Files().IsPresent(path.view())) return true;
        path.SetExt("texture.txt");
        if (manager.Files().IsPresent(path.view())) return true;
    }
    if (h) h->Error(FindingText("$duv_val_texturefiledne", {texture->value}), texture);
    return false;
}

// Returns the first sub-container named as the mesh table, or null.
const Container* MeshTable(const Container* container) {
    for (const Container* sub : container->GetSubContainers())
        if (sub->GetName() == Voc(TagWord::kMeshTable)) return sub;
    return nullptr;
}

// Passes on non-root containers and when there is no mesh table; a missing shadow mesh is a
// warning, though the rule still returns false.
bool MeshTableHasShadow(Container* container, TDBTagRef*) {
    if (!container->IsRoot()) return true;
    const Container* table = MeshTable(container);
    if (table == nullptr) return true;
    for (const Container* mesh : table->GetSubContainers())
        if (mesh->GetName() == Voc(TagWord::kShadow)) return true;
    if (ErrorHandler* h = ErrorHandler::Instance())
        h->Warning(LocalisedText("$duv_val_shadow_missing"), container);
    return false;
}

bool MeshTableHasVisibleMesh(Container* container, TDBTagRef*) {
    if (!container->IsRoot()) return true;
    const Container* table = MeshTable(container);
    if (table == nullptr) return true;
    // Only a mesh's first autocreate tag counts: a non-zero value passes, zero moves to the next
    // mesh, and a mesh without one never counts as visible.
    for (const Container* mesh : table->GetSubContainers())
        for (const Tag* t : mesh->GetTags())
            if (t->name == Voc(TagWord::kAutoCreate)) {
                if (t->value != Voc(TagWord::kZero)) return true;
                break;
            }
    if (ErrorHandler* h = ErrorHandler::Instance())
        h->Warning(LocalisedText("$duv_val_no_visible_mesh"), container);
    return false;
}

}  // namespace

// Built on first call; the function-local static makes that construction happen once.
const std::vector<ContainerRuleRow>& ContainerRuleTable() {
    static const std::vector<ContainerRuleRow> table = {
        {Kiv::PString("uniquenames"), UniqueNamesRule},
        {Kiv::PString("hasvalidtexturefile"), HasValidTextureFile},
        {Kiv::PString("meshtablehasshadow"), MeshTableHasShadow},
        {Kiv::PString("meshtablehasvisiblemesh"), MeshTableHasVisibleMesh},
    };
    return table;
}

// Calling the table here builds it during static initialisation, before main runs.
[[maybe_unused]] static const std::vector<ContainerRuleRow>& gContainerRulesBeforeMain =
    ContainerRuleTable();

}  // namespace DUVLib
