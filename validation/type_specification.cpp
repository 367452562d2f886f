// Making a Tag for one tag of the configuration from its template entry, and binding it to the
// datatype the entry's "type" names, with the preparation each datatype needs and the findings
// the binding itself makes.
#include "configdata/acs_converter.h"
#include "configdata/build_number.h"
#include "configdata/kuid.h"
#include "configdata/tdb_container_tag.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"
#include "validation/finding_text.h"
#include "validation/tag.h"
#include "validation/tag_vocabulary.h"
#include "validation/template_lookup.h"

namespace DUVLib {

namespace {

// Pairs a vocabulary word with the datatype code stored on the Tag.
struct TypeRow {
    TagWord word;
    int code;
};
// The datatype codes by the template's "type", in the order they are matched.
constexpr TypeRow kTypes[] = {{TagWord::kString, 1},        {TagWord::kInt, 3},
                              {TagWord::kFloat, 0},         {TagWord::kBool, 4},
                              {TagWord::kListbox, 12},      {TagWord::kCombobox, 10},
                              {TagWord::kIntcombobox, 11},  {TagWord::kKuid, 14},
                              {TagWord::kFilepath, 15},     {TagWord::kFilepathedit, 16},
                              {TagWord::kVector2, 5},       {TagWord::kVector3, 6},
                              {TagWord::kRgb, 6},           {TagWord::kVector4, 7},
                              {TagWord::kVector5, 8},       {TagWord::kFloatlist, 9},
                              {TagWord::kDoublestring, 13}, {TagWord::kStringkuid, 17},
                              {TagWord::kKuidbrowser, 18},  {TagWord::kStringkuidbrowser, 19}};
// Code for any type not in the table; CheckBasicType treats such a tag as undefined.
constexpr int kUndefined = 20;

// Linear scan where the first match wins; "rgb" shares code 6 with vector3.
int CodeOf(const Kiv::PString& type) {
    for (const TypeRow& row : kTypes)
        if (Voc(row.word) == type) return row.code;
    return kUndefined;
}

ErrorHandler* Handler() {
    return ErrorHandler::Instance();
}

// A value node as text, as TDBContainerTag::GetString reads a named child.
Kiv::PString NodeText(const TDBTagRef& node) {
    if (node.IsEmpty()) return Voc(TagWord::kEmpty);
    // The raw node is converted to its text form, and a failed conversion gives the empty word.
    const ACSRawDataRef value = ConvertRawData(node->GetType(), node->GetRawData(), kTagText);
    if (!value) return Voc(TagWord::kEmpty);
    return Kiv::PString(TextOfData(value.GetData(), value.GetSize()));
}

}  // namespace

Tag* Container::CreateTag(int index, Container* container, const Kiv::PString& name) {
    return new Tag(index, container, name);
}

Tag* Container::TypeSpecification(Container* container, const Kiv::PString& name,
                                  const TDBTagRef& entry, const TDBTagRef& configuration) {
    // A name already recorded in tagNames_ gets no new tag. The index is the number of tags
    // already in the container.
    if (container->tagNames_.count(name) != 0) return nullptr;
    Tag* tag = CreateTag(static_cast<int>(container->tags_.size()), container, name);
    if (tag == nullptr) return nullptr;

    const EntryInfo& info = Root()->InfoOf(entry);
    const ValueHint& hint = Root()->valueHint_;
    // The hint gives a node read in advance. It is used only when its soup, the configuration and
    // the name all match; otherwise the value is looked up by name.
    const Kiv::PString configured =
        hint.soup != nullptr && hint.soup == configuration.Get() && hint.name == name
            ? NodeText(hint.node)
            : TDBContainerTag::GetString(configuration, name);
    // A configured value that is empty falls back to the default. A default of "parent" takes the
    // container's name, and with neither the value is the empty word.
    if (configuration.Get() != nullptr && !configured.IsEmpty()) {
        tag->value = configured;
    } else if (info.hasDefault) {
        tag->value =
            info.defaultValue == Voc(TagWord::kParent) ? container->GetName() : info.defaultValue;
    } else {
        tag->value = Voc(TagWord::kEmpty);
    }

    // For a tag that is not compulsory and has a configuration, a pending tag of the same name is
    // deleted.
    if (info.compulsory == 0 && configuration.Get() != nullptr) container->RemovePendingTag(name);

    ErrorHandler* handler = Handler();
    if (handler != nullptr && handler->WantsNotices())
        handler->TypeSpecificationNotice(
            FindingText("$duv_container_typespecification", {tag->name, info.type}), tag);

    // Binding comes after the value is set, because the datatype steps read and may clear it.
    CheckBasicType(tag, entry, configuration, container);
    return tag;
}

// Cached per entry node on whichever container is called; callers here use Root(), so all
// containers share one cache. try_emplace fills the entry only on its first lookup.
const Container::EntryInfo& Container::InfoOf(const TDBTagRef& entry) {
    auto [it, made] = entryInfo_.try_emplace(entry.Get());
    if (!made) return it->second;
    EntryInfo& info = it->second;
    info.type = TDBContainerTag::GetString(entry, Voc(TagWord::kType));
    info.compulsory = TDBContainerTag::GetInt(entry, Voc(TagWord::kCompulsory), 0);
    info.hasDefault = TDBContainerTag::HasTag(entry, Voc(TagWord::kDefault));
    info.defaultValue = TDBContainerTag::GetString(entry, Voc(TagWord::kDefault));
    info.disabled = TDBContainerTag::GetInt(entry, Voc(TagWord::kDisabled), 0) != 0;
    info.hasFilter = TDBContainerTag::HasTag(entry, Voc(TagWord::kFilter));
    info.filter = TDBContainerTag::GetString(entry, Voc(TagWord::kFilter));
    return info;
}

void Container::RemovePendingTag(const Kiv::PString& name) {
    // Only the first match is removed. The pointer is erased before deletion and the loop returns
    // at once, so the iterator is never used after erase.
    for (auto it = pendingTags_.begin(); it != pendingTags_.end(); ++it) {
        if ((*it)->name != name) continue;
        Tag* dying = *it;
        pendingTags_.erase(it);
        delete dying;
        return;
    }
}

void Container::CheckBasicType(Tag* tag, const TDBTagRef& entry, const TDBTagRef& configuration,
                               Container* container) {
    DataManager& manager = DataManager::Instance();
    ErrorHandler* handler = Handler();
    // The template entry and datatype are recorded for every tag before the switch.
    tag->templateEntry = entry;
    const EntryInfo& info = Root()->InfoOf(entry);
    const int code = CodeOf(info.type);
    tag->datatype = code;
    const bool hasConfiguration = configuration.Get() != nullptr;

    switch (code) {
        case 1:
        case 3:
        case 0: {
            // A text tag with no configuration is filled from the personal details by its name.
            if (code == 1 && !hasConfiguration) {
                const PersonalDetails& details = manager.GetPersonalDetails();
                const Kiv::PString& n = tag->name;
                if (n == Voc(TagWord::kLicense))
                    tag->value = Kiv::PString(details.license);
                else if (n == Voc(TagWord::kAuthor))
                    tag->value = Kiv::PString(details.author);
                else if (n == Voc(TagWord::kContactEmail))
                    tag->value = Kiv::PString(details.email);
                else if (n == Voc(TagWord::kContactWebsite) || n == Voc(TagWord::kWebsite))
                    tag->value = Kiv::PString(details.website);
                else if (n == Voc(TagWord::kOrganisation))
                    tag->value = Kiv::PString(details.organisation);
            }
            if (info.disabled) tag->disabled = true;
            if (code == 1 && info.hasFilter) tag->filter = info.filter;
            return;
        }
        case 4: {
            const std::string_view v = tag->value.view();
            // Any value other than empty, "0" or "1" draws a warning but is kept.
            if (!v.empty() && v != "0" && v != "1" && handler != nullptr)
                handler->Warning(
                    FindingText("$duv_container_notboolean", {tag->name, container->GetName()}),
                    tag);
            return;
        }
        case 12:
            // A value that is not among the possibilities is cleared without a finding.
            if (!tag->value.IsEmpty() && !container->IsListboxPossibility(tag->value, entry))
                tag->value = Voc(TagWord::kEmpty);
            return;
        case 11:
            if (!tag->value.IsEmpty() && !container->IsIntComboboxPossibility(tag->value, entry))
                tag->value = Voc(TagWord::kEmpty);
            return;
        case 10: {
            const Kiv::PString source = TDBContainerTag::GetString(entry, Voc(TagWord::kSource));
            // Tags with these sources are registered with the manager and keep their value, with
            // no possibility check.
            if (source == Voc(TagWord::kAttachment)) {
                if (TDBContainerTag::GetInt(entry, Voc(TagWord::kUnique), 0) != 0)
                    manager.AddTag(tag);
                else
                    manager.AddUniqueTag(tag);
                tag->source = source;
                tag->hasSource = true;
                return;
            }
            if (source == Voc(TagWord::kMeshTable) || source == Voc(TagWord::kAttachedTrack) ||
                source == Voc(TagWord::kQueues)) {
                manager.AddToGroupRegistry(source, tag);
                tag->source = source;
                tag->hasSource = true;
                return;
            }
            if (!tag->value.IsEmpty() && !container->IsComboboxPossibility(tag->value, entry))
                tag->value = Voc(TagWord::kEmpty);
            return;
        }
        case 14:
            // An empty KUID becomes the null KUID's text.
            if (tag->value.IsEmpty()) tag->value = KUID::kNull.ToString();
            return;
        case 15:
        case 16: {
            tag->fileDatatype = TDBContainerTag::GetString(entry, Voc(TagWord::kDatatype));
            tag->isFile = true;
            // Script tags stop after being marked as files. When the configuration has
            // "mesh-asset", mesh messages are switched off and nothing is loaded.
            if (tag->name == Voc(TagWord::kScript)) return;
            if (hasConfiguration &&
                TDBContainerTag::HasTag(configuration, Voc(TagWord::kMeshAsset))) {
                manager.meshMessagesSuppressed = true;
                return;
            }
            // A tag that names no file has nothing to load.
            if (tag->value.IsEmpty()) return;
            // The path is the asset folder plus the lowered value. A loaded mesh is given to the
            // tag's container.
            Kiv::File::Path path(manager.GetAssetFolder());
            path.AddPath(tag->value.ToLower().view());
            if (MeshData* mesh = manager.LoadMesh(path.view(), container))
                tag->container->SetMesh(mesh);
            return;
        }
        case 18:
            if (TDBContainerTag::HasTag(entry, Voc(TagWord::kCategory)))
                tag->category = TDBContainerTag::GetString(entry, Voc(TagWord::kCategory));
            if (TDBContainerTag::HasTag(entry, Voc(TagWord::kFilter)))
                tag->filter = TDBContainerTag::GetString(entry, Voc(TagWord::kFilter));
            return;
        // Undefined types go on to the checks below, while other codes such as vectors and float
        // lists need no preparation.
        case kUndefined:
            break;
        default:
            return;
    }

    // A tag the templates do not define.
    const Kiv::PString& n = tag->name;
    const bool comment =
        n == Voc(TagWord::kSemicolon) || n == Voc(TagWord::kBang) || n == Voc(TagWord::kRem);
    // The comment names ";", "!" and "rem" pass silently below build 2.5.
    if (comment && manager.GetBuild() < 2.5f) return;
    if (handler == nullptr) return;
    const std::string_view text = n.view();
    const std::vector<Kiv::PString>& obsolete = Root()->obsolete_;
    // The obsolete list is the root's, and the region and era category prefixes count as obsolete
    // too. Below 290 hundredths this is a warning, and from 290 it is an error.
    if (std::find(obsolete.begin(), obsolete.end(), n) != obsolete.end() ||
        text.substr(0, 16) == "category-region-" || text.substr(0, 13) == "category-era-") {
        const Kiv::PString finding =
            FindingText("$duv_container_obsoletetag", {n, container->GetName()});
        if (TruncateBuildNumber(static_cast<double>(manager.GetBuild()) * 100.0) < 290)
            handler->Warning(finding, tag);
        else
            handler->Error(finding, tag);
        return;
    }
    // Any other name the templates lack is always an error.
    handler->Error(FindingText("$duv_container_nodefinition", {n, container->GetName()}), tag);
}

}  // namespace DUVLib
