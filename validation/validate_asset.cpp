/*
 * Validates one asset's configuration file and then, separately, the textures of an asset folder,
 * copying what the shared ErrorHandler records into a ResultsLog with the asset's KUID as each
 * message's parameter. ValidateAssetConfig reads the config into a tag soup and turns away future
 * builds and obsolete kinds before the container check. A container can be passed in and kept, so
 * that CheckAssetTextures can run later on the same soup. Both entries clear the handler before
 * checking, so each copy holds only that run's findings.
 */
#include "validation/validate_asset.h"

#include <memory>

#include "configdata/build_number.h"
#include "configdata/config_file.h"
#include "configdata/kuid.h"
#include "configdata/property.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/logging.h"
#include "validation/asset_paths.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"
#include "validation/finding_text.h"
#include "validation/results_log.h"
#include "validation/tag_vocabulary.h"

namespace DUVLib {

namespace {

constexpr float kDefaultBuild = 1.3f;

// Every finding passes through the single handler instance, so running without one stops the
// program rather than losing findings.
ErrorHandler& Handler() {
    ErrorHandler* handler = ErrorHandler::Instance();
    if (handler == nullptr) FatalError("DUVLib::ErrorHandler> error handler not initialised");
    return *handler;
}

// The asset's KUID as the parameter of its messages. A configuration without one gives none,
// so that the log's context (the asset the command names) shows instead of "<NULL>".
HalvexPropertyRef AssetParameter(const TDBTagRef& soup) {
    const KUID kuid = TDBContainerTag::GetKUID(soup, Voc(TagWord::kKuid), KUID::kNull);
    if (kuid.IsNull()) return HalvexPropertyRef();
    return HalvexPropertyRef::MakeAssetID(Voc(TagWord::kEmpty), kuid);
}

// Writes one finding straight to the log, bypassing the handler, with the text turned into the
// log's string type.
void Report(ResultsLog& log, const TDBTagRef& soup, uint32_t severity, const Kiv::PString& text) {
    AddMessage(log, severity, AssetParameter(soup), Kiv::String(text.view()));
}

// The handler's errors and warnings, in the order found; its notes stay behind.
void CopyFindings(ResultsLog& log, const TDBTagRef& soup) {
    const HalvexPropertyRef parameter = AssetParameter(soup);
    for (const ErrorRecord& record : Handler().GetRecords())
        if (record.severity != kSeverityMessage)
            AddMessage(log, record.severity, parameter, Kiv::String(record.key.view()));
}

}  // namespace

bool ValidateAssetConfig(const Kiv::PString& source, Kiv::File::Path configPath, ResultsLog& log,
                         Container* container) {
    DataManager& manager = DataManager::Instance();
    manager.LoadTemplates();
    manager.SetValidationAssetFolder(source, configPath.GetFolder());
    // Cleared before reading, so that findings from reading the file belong to this run.
    Handler().Clear();

    // An unreadable file, or one larger than an asset's config may be, leaves the soup empty; its
    // check then reports what is missing.
    TDBTagRef soup;
    ReadAssetConfigFile(source.view(), configPath.view(), soup);

    // An absent build tag reads as 1.3, which is never newer than this program; the container
    // check judges how old it is.
    const float build = TDBContainerTag::GetFloat(soup, Voc(TagWord::kHalvexBuild), kDefaultBuild);
    // Computed in double: 3.6f is 3.5999999 as a double, so 359.9999 plus 0.1 gives 360.0999,
    // which truncates to 360 and not 359. For 3.61, 361.1 gives 361, which the tests treat as
    // newer than the newest build.
    if (TruncateBuildNumber(build * 100.0 + 0.1) > kNewestBuild) {
        Report(log, soup, kSeverityError, LocalisedText("$duv_future_asset"));
        return false;
    }
    // Lower-cased, so "Water" and "TINTWERK-SKIN" match too.
    const Kiv::PString kind = TDBContainerTag::GetString(soup, Voc(TagWord::kKind)).ToLower();
    if (kind.view() == "water") {
        Report(log, soup, kSeverityWarning, LocalisedText("$duv_obsolete_water"));
        // Obsolete kinds warn and count as passed without any check.
        return true;
    }
    if (kind.view() == "tintwerk-skin") {
        Report(log, soup, kSeverityWarning, LocalisedText("$duv_obsolete_tintwerk"));
        return true;
    }

    // Owns a container only when the caller gave none, and frees it on return; a given container
    // stays with the caller, loaded for CheckAssetTextures.
    std::unique_ptr<Container> made;
    if (container == nullptr) {
        made = std::make_unique<Container>();
        container = made.get();
    }
    manager.LoadTemplates();
    // The result is the container's own verdict; an error such as a missing compulsory tag can
    // still leave it true.
    const bool result = container->CheckAsset(soup);
    CopyFindings(log, soup);
    return result;
}

bool CheckAssetTextures(Container& container, ResultsLog& log) {
    const TDBTagRef& soup = container.GetSoup();
    // A container that never loaded an asset has nothing to check, and passes with an empty log.
    if (TDBContainerTag::CountChildren(soup) == 0) return true;
    Handler().Clear();

    const Kiv::File::Path folder = AssetFolderPath();
    // The texture check runs first and always; export and rules may stop early, but its findings
    // are still copied.
    const bool textures = container.CheckTextureFile(folder, folder);
    TDBTagRef exported = TDBTagRef::Adopt(new TDBContainerTag());
    const bool wrote = container.Export(exported);
    // The rules run only on a soup that exported.
    const bool rules = wrote && container.RunContainerRules();

    CopyFindings(log, soup);
    return wrote && rules && textures;
}

}  // namespace DUVLib
