/*
 * Supplies the default material plug-in behaviour, the one-texture plug-in and the table of the
 * engine's built-in material types. A OneTextureMaterialPlugin makes a material in two steps: it
 * first fills its caches from the render kernel, then builds a material that shares them.
 * EngineMaterialPlugin swaps that second step for a function pointer taken from the table.
 * Register files a plug-in with PluginBase and its traits with MaterialLoader under "m." plus the
 * plug-in's name, and Find looks it up again by name within the material family.
 */
#include "platform/kiv/display/material_plugin.h"

#include <string>

#include "platform/kiv/display/one_texture_material.h"

namespace Kiv {

const UId& MaterialPluginFamily() {
    // Parsed once, on first call; the reference stays valid for the rest of the program.
    static const UId family = *UId::Parse("4C414E80-BBDA-11d4-9AD7-0001025364B9");
    return family;
}

// The base accepts every display and never sets the fallback name.
bool MaterialPlugin::IsSupported(const Display& /*display*/, PString& /*fallback*/) const {
    return true;
}

std::shared_ptr<Material> MaterialPlugin::Create(MaterialManager& /*manager*/,
                                                 Display& /*display*/) {
    // The base makes no material, so callers get null.
    return nullptr;
}

// Needs are met when the display has at least textureUnits units and supports every listed
// capability. Without a fallback name the check still returns true, so only a need that has a
// fallback can fail. For example, needing 2 units on a 1-unit display with a fallback set writes
// that name and returns false.
bool DisplayNeeds::AreMet(const Display& display, PString& fallbackName) const {
    bool met = display.GetTextureUnits() >= textureUnits;
    for (int capability : capabilities)
        met = met && display.SupportsCapability(capability);
    if (met || fallback == nullptr) return true;
    fallbackName = PString(fallback);
    return false;
}

std::shared_ptr<Material> OneTextureMaterialPlugin::Create(MaterialManager& manager,
                                                           Display& display) {
    if (!CreatePluginResources(display.GetRenderKernel())) return nullptr;
    return CreateMaterial(manager);
}

bool OneTextureMaterialPlugin::CreatePluginResources(RenderKernel* kernel) {
    // Without a kernel the caches stay as they are; either way the step reports success.
    if (kernel != nullptr) FindOrAddMaterialCaches(caches_, &MakeEngineMaterialCache);
    return true;
}

std::shared_ptr<Material> OneTextureMaterialPlugin::CreateMaterial(MaterialManager& /*manager*/) {
    return std::make_shared<OneTextureMaterial>(caches_);
}

namespace {

// A one-texture material under a type name of its own, so that equality and copies keep
// the type a mesh asked for.
class NamedOneTextureMaterial : public OneTextureMaterial {
public:
    NamedOneTextureMaterial(const char* type, const MaterialCaches& caches)
        : OneTextureMaterial(caches), type_(type) {}
    const char* GetPluginName() const override { return type_; }
    std::shared_ptr<Material> CreateInstance() const override {
        // Starts from empty caches, then InitInstance takes this material's state from it; the
        // type name is passed on, so the copy reports the same plug-in name.
        auto copy = std::make_shared<NamedOneTextureMaterial>(type_, MaterialCaches{});
        copy->InitInstance(*this);
        return copy;
    }

private:
    // Points at a string literal, so it outlives every instance.
    const char* type_;  // a literal of the table below
};

// The engine's own types: each plug-in makes its material.
class EngineMaterialPlugin : public OneTextureMaterialPlugin {
public:
    using Make = std::shared_ptr<Material> (*)(const MaterialCaches&);
    EngineMaterialPlugin(std::string_view name, const UId& uid, Make make)
        : OneTextureMaterialPlugin(name, uid), make_(make) {}

protected:
    std::shared_ptr<Material> CreateMaterial(MaterialManager& /*manager*/) override {
        return make_(GetCaches());
    }

private:
    // A captureless lambda from the table, converted to a plain function pointer.
    Make make_;
};

}  // namespace

bool MaterialPlugin::Register(std::shared_ptr<MaterialPlugin> plugin,
                              const MaterialTraits& traits) {
    if (plugin == nullptr) return false;
    // A plug-in named "gloss" is filed with the loader as "m.gloss".
    const std::string type = "m." + std::string(plugin->GetName().view());
    if (!PluginBase::RegisterPluginType(plugin)) return false;
    // The loader learns the type only after the plug-in registered, so a refused plug-in leaves no
    // loader entry.
    MaterialLoader::RegisterType(type, traits);
    return true;
}

std::shared_ptr<MaterialPlugin> MaterialPlugin::Find(std::string_view name) {
    // Null when no plug-in of that name exists in the family, or when the one found is not a
    // MaterialPlugin.
    return std::dynamic_pointer_cast<MaterialPlugin>(
        PluginBase::LookupPluginType(MaterialPluginFamily(), name));
}

void RegisterEngineMaterialPlugins() {
    struct Engine {
        const char* name;
        const char* uid;
        MaterialTraits traits;
        EngineMaterialPlugin::Make make;
    };
    // Every one makes vertex types; all but "notex" take a texture.
    static const Engine kEngine[] = {
        {"notex",
         "4C414E80-BBDA-11d4-9AD7-000102536401",
         {true, false},
         [](const MaterialCaches&) {
             // Ignores the caches, since this material takes no texture.
             return std::shared_ptr<Material>(std::make_shared<NoTextureMaterial>());
         }},
        {"onetex",
         "4C414E80-BBDA-11d4-9AD7-000102536402",
         {true, true},
         [](const MaterialCaches& caches) {
             return std::shared_ptr<Material>(std::make_shared<OneTextureMaterial>(caches));
         }},
        {"gloss",
         "4C414E80-BBDA-11d4-9AD7-000102536403",
         {true, true},
         [](const MaterialCaches& caches) {
             // "gloss" and "reflect" share ReflectiveMaterial and are told apart by the type name
             // passed in.
             return std::shared_ptr<Material>(
                 std::make_shared<ReflectiveMaterial>("gloss", caches));
         }},
        {"reflect",
         "4C414E80-BBDA-11d4-9AD7-000102536404",
         {true, true},
         [](const MaterialCaches& caches) {
             return std::shared_ptr<Material>(
                 std::make_shared<ReflectiveMaterial>(ReflectiveMaterial::kType, caches));
         }},
        // The engine's coloured-bump and ground types, which the product's meshes name and the
        // validator loads a dummy of: this engine draws them as one-texture materials (the
        // gloss one with its reflection slot).
        {"tbumpcoltex",
         "4C414E80-BBDA-11d4-9AD7-000102536405",
         {true, true},
         [](const MaterialCaches& caches) {
             return std::shared_ptr<Material>(
                 std::make_shared<NamedOneTextureMaterial>("tbumpcoltex", caches));
         }},
        {"tbumpglosscol",
         "4C414E80-BBDA-11d4-9AD7-000102536406",
         {true, true},
         [](const MaterialCaches& caches) {
             return std::shared_ptr<Material>(
                 std::make_shared<ReflectiveMaterial>("tbumpglosscol", caches));
         }},
        {"tgroundonetex",
         "4C414E80-BBDA-11d4-9AD7-000102536407",
         {true, true},
         [](const MaterialCaches& caches) {
             return std::shared_ptr<Material>(
                 std::make_shared<NamedOneTextureMaterial>("tgroundonetex", caches));
         }},
        {"tgroundonetexvs",
         "4C414E80-BBDA-11d4-9AD7-000102536408",
         {true, true},
         [](const MaterialCaches& caches) {
             return std::shared_ptr<Material>(
                 std::make_shared<NamedOneTextureMaterial>("tgroundonetexvs", caches));
         }},
    };
    // A name already registered, by an earlier call or by the program's own plug-ins, is kept, so
    // repeated Init calls register nothing twice.
    for (const Engine& e : kEngine)
        if (MaterialPlugin::Find(e.name) == nullptr)
            MaterialPlugin::Register(
                std::make_shared<EngineMaterialPlugin>(e.name, *UId::Parse(e.uid), e.make),
                e.traits);
}

}  // namespace Kiv
