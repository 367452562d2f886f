// status: one line about an asset: its KUID, seven status letters, its category codes and its
// name (the "username" its config gives it).
#include <ostream>

#include "assetdb/asset_status.h"
#include "assetdb/wex_client_assets.h"
#include "cli/command_handlers.h"
#include "foundation/control_characters.h"

bool PrintAssetStatus(const KUID& asset, ResultsLog& log, std::ostream& out) {
    WEXAssetInfo info;
    NoReplyMark mark;
    // The daemon answers an asset it does not hold with the null KUID and the "unknown" bit: a
    // line of empty fields would look like an answer.
    if (!WEXClient::GetAssetInfo(asset, info, kWEXInfoEverything) || !info.IsKnown()) {
        if (mark.Any())
            ReportNoReply(log, asset);
        else
            AddAssetError(log, kUnknownAssetIdMessage, asset);
        return false;
    }
    // M and F are questions of their own: a daemon gone before it answered them would have its
    // silence printed as letters it never said. The line holds only answers, or is not printed.
    const Kiv::String letters = WEXAssetStatusLetters(info);
    if (mark.Any()) {
        ReportNoReply(log, asset);
        return false;
    }
    // The codes and the name are the config's text: each stays on the asset's one line.
    out << "+ " << asset.ToString().view() << " : " << letters.view() << " : "
        << EscapeControlCharacters(info.categoryCodes.view()) << " : "
        << EscapeControlCharacters(info.userName.view()) << std::endl;
    return true;
}

int RunStatusCommand(CommandContext& context) {
    KUID asset;
    if (!TakeAssetArgument(context, asset)) return kCommandFailed;
    return PrintAssetStatus(asset, context.log, context.out) ? 0 : kCommandFailed;
}
