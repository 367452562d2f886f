// "createcdp": an archive of installed assets, each exported by the daemon and made into an
// archive entry by the archive builder, written to the output file through a twin.
#include <optional>
#include <string>
#include <vector>

#include "archive/cdp_extract.h"
#include "archive/cdp_install.h"
#include "archive/cdp_write.h"
#include "assetdb/asset_info.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_install.h"
#include "cli/asset_identifier.h"
#include "cli/command_handlers.h"
#include "cli/results_summary.h"
#include "configdata/tdb_container_tag.h"

namespace {

// The daemon's export mode for the archive commands.
constexpr uint32_t kExportModeArchive = 3;
// The first asset identifier on the command line, after the word and the output file.
constexpr int kFirstAssetArgument = 3;

// The daemon gave no entry for an installed asset: said, rather than leaving it out of the
// archive unannounced.
constexpr const char* kExportFailedMessage = "Unable to export the asset.";

// An archive of nothing written over a file of that name would lose the archive there for no
// gain: a command with no asset is far likelier a slip than a wish for an empty archive.
constexpr const char* kNoAssetMessage =
    "No asset identifier was given: name the assets to pack after the output file.";

// An entry an install of the archive would skip, packed all the same.
std::string PackedNoteLine(const CdpExtractNote& note) {
    return "Packed " + CdpNoteEntry(note) + ", which installing the archive skips: " + note.reason +
           ".";
}
constexpr CdpNoteCountWords kPackedNoteWords{"could not be packed",
                                             "was packed, which installing the archive skips",
                                             "were packed, which installing the archive skips"};

bool IsInstalled(const KUID& asset) {
    WEXAssetInfo info;
    return WEXClient::GetAssetInfo(asset, info, kWEXInfoEverything) && info.IsKnown() &&
           info.Has(kWEXStatusInstalled);
}

}  // namespace

int RunCreateCdpCommand(CommandContext& context) {
    if (context.MissingArgument()) {
        AddCommandError(context.log, "Missing output path parameter.");
        return kCommandFailed;
    }
    const Kiv::File::Path output(context.argv[2]);
    if (!output.IsExt("cdp")) {
        AddCommandError(context.log, "The output filename must have a .cdp extension.");
        return kCommandFailed;
    }
    // Every identifier is read before the daemon is asked anything.
    std::vector<KUID> assets;
    for (std::string_view word : context.ListedWords(kFirstAssetArgument)) {
        const std::optional<KUID> asset = ReadAssetIdentifier(word);
        if (!asset) {
            AddCommandError(context.log, "Invalid AssetID. " + NotAnAssetIdentifierMessage(word));
            return kCommandFailed;
        }
        assets.push_back(*asset);
    }
    if (assets.empty()) {
        AddCommandError(context.log, kNoAssetMessage);
        return kCommandFailed;
    }

    CdpArchiveBuilder archive;
    for (const KUID& asset : assets) {
        NoReplyMark mark;
        if (!IsInstalled(asset)) {
            if (mark.Any())
                ReportNoReply(context.log, asset);
            else
                AddAssetError(context.log, "Asset is not local.", asset);
            return kCommandFailed;
        }
        TDBTagRef options = MakeCounted<TDBContainerTag>();
        CdpArchive exported{
            WEXClient::ExportAssetToArchive(asset, kExportModeArchive, options, &context.log)};
        TDBTagRef entry = CdpGetAsset(exported, 0);
        if (!entry) {
            if (mark.Any())
                ReportNoReply(context.log, asset);
            else
                AddAssetError(context.log, kExportFailedMessage, asset);
            return kCommandFailed;
        }
        // Packed, it would be refused by the very install the archive is for.
        std::string tooLarge;
        if (!CdpConfigFitsInstall(entry, &tooLarge)) {
            AddAssetError(context.log, tooLarge, asset);
            return kCommandFailed;
        }
        Kiv::PString error = archive.Add(entry);
        if (!error.IsEmpty()) {
            AddAssetError(context.log, error.view(), asset);
            return kCommandFailed;
        }
        // Packed all the same (the archive holds the asset as it is), but said: an install
        // would leave these out without the user ever learning they were there. The first few
        // are named and the rest counted, as the install itself tells of them.
        for (const std::string& line : CdpNoteLines(CdpFindSkippedEntries(CdpAssetFiles(entry)),
                                                    PackedNoteLine, kPackedNoteWords))
            AddAssetWarning(context.log, line, asset);
    }
    Kiv::PString error = CdpWrite(archive.Archive(), output.view());
    if (!error.IsEmpty()) {
        // Standard error has it as callers of the command know it; the summary counts it.
        context.err << PrintableMessageText(error.view()) << std::endl;
        AddCommandError(context.log, error.view());
        return kCommandFailed;
    }
    return 0;
}
