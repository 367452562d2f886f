/*
 * Out-of-line parts of asset specs and spec factories: the folder path, the display text, the
 * build-number test, and each factory's listing in the spec registry for as long as the factory
 * lives.
 */
#include "script/host/asset_spec.h"

#include "configdata/build_number.h"
#include "configdata/tdb_container_tag.h"
#include "platform/kiv/base/path.h"
#include "script/host/spec_registry_host.h"
#include "validation/tag_vocabulary.h"

ZuravedavaSpec::ZuravedavaSpec(const KUID& kuid, Kiv::String folder, Kiv::String name,
                               TDBTagRef config)
    : kuid_(kuid), parent_(std::move(folder)), name_(std::move(name)), config_(std::move(config)) {}

ZuravedavaSpec::~ZuravedavaSpec() = default;

std::string ZuravedavaSpec::Folder() const {
    // With no parent folder the name alone is the folder; otherwise the two are joined as path
    // parts.
    if (parent_.IsEmpty()) return std::string(name_.view());
    Kiv::File::Path path(parent_.view());
    path.AddPath(name_.view());
    return path.str();
}

std::string ZuravedavaSpec::Description() const {
    std::string text(kuid_.ToDisplayString().view());
    text += " \"";
    text += name_.view();
    text += '"';
    return text;
}

bool HalvexBaseSpec::IsBuildAtLeast(float build) const {
    float own = TDBContainerTag::GetFloat(Config(), Voc(TagWord::kHalvexBuild), 0.0f);
    // Both numbers are scaled by 100 and passed through TruncateBuildNumber before the compare, so
    // only hundredths count; a missing tag reads 0.
    return TruncateBuildNumber(own * 100.0f) >= TruncateBuildNumber(build * 100.0f);
}

KTSpecFactory::KTSpecFactory(const char* name) : name_(name) {
    // When no registry exists yet, the factory is not listed; the destructor checks for a registry
    // the same way.
    if (ScriptSpecRegistry* registry = ScriptSpecRegistry::Get()) registry->RegisterFactory(this);
}

KTSpecFactory::~KTSpecFactory() {
    if (ScriptSpecRegistry* registry = ScriptSpecRegistry::Get()) registry->UnregisterFactory(this);
}
