// The commands on one asset or on the database that the daemon carries out: installing an
// archive, opening an asset for editing, printing its configuration, committing, reverting and
// deleting it, a new KUID, and the list of installed builds.
#include <sys/stat.h>

#include "assetdb/asset_info.h"
#include "assetdb/command_host.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_database.h"
#include "assetdb/wex_client_edit.h"
#include "assetdb/wex_client_install.h"
#include "cli/command_handlers.h"
#include "configdata/config_file.h"
#include "configdata/config_text.h"
#include "foundation/control_characters.h"
#include "foundation/file_utils.h"
#include "validation/results_log.h"

namespace {

// The daemon's install mode for an archive named on the command line.
constexpr uint32_t kInstallModeCommand = 2;

// Why the config of the asset folder cannot be read, as the daemon refuses one: the file the
// daemon reads (the text form when it is a regular file, else the binary form; else the first
// of them there as another kind of entry) and the reader's reason ("unreadable config <path>:
// it is not a regular file"); "no config.txt or config.chump in <folder>" when neither is
// there. Empty when the config reads.
std::string WhyConfigUnreadable(const std::string& folder) {
    std::string file;
    for (const char* name : {"config.txt", "config.chump"}) {
        const std::string path = Kiv::File::ResolveCase(folder + "/" + name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        const bool regular = S_ISREG(st.st_mode);
        if (file.empty() || regular) file = path;
        if (regular) break;
    }
    if (file.empty()) return "no config.txt or config.chump in " + folder;
    TDBTagRef config;
    std::string why;
    if (ReadAssetConfigFile({}, file, config, {}, nullptr, &why) && config) return {};
    return "unreadable config " + file + (why.empty() ? "" : ": " + why);
}

}  // namespace

int RunInstallCdpCommand(CommandContext& context) {
    if (context.MissingArgument()) {
        AddCommandError(context.log, "Missing input filepath parameter.");
        return kCommandFailed;
    }
    // The daemon reports the install into the log as it goes.
    Kiv::File::Path path = ResolveFromStartFolder(context.argument);
    const uint32_t errors = context.log.GetErrorCount();
    NoReplyMark mark;
    bool installed = WEXClient::InstallArchive(path.view(), kInstallModeCommand, false, nullptr,
                                               &context.log, nullptr);
    if (installed) return 0;
    // An asset left out without a word from the daemon is still a failure the summary counts.
    if (!mark.Any() && context.log.GetErrorCount() == errors)
        AddCommandError(context.log, "Not every asset of " + path.str() + " was installed.");
    return kCommandFailed;
}

int RunWexCommandHostCommand(CommandContext&) {
    WEXCommandHost();
    // The host ends when its daemon goes: a keep-alive the departing daemon left unanswered is
    // its normal end, not a failure.
    SettleNoReply();
    return 0;
}

int RunEditCommand(CommandContext& context) {
    KUID asset;
    WEXAssetHandle handle;
    if (!OpenArgumentAssetForEdit(context, asset, handle)) return kCommandFailed;
    Kiv::String folder;
    WEXClient::GetHandlePath(handle, folder);
    context.out << "+ " << asset.ToString().view() << " : "
                << EscapeControlCharacters(folder.view()) << std::endl;
    return 0;
}

int RunPrintConfigCommand(CommandContext& context) {
    KUID asset;
    if (!TakeAssetArgument(context, asset)) return kCommandFailed;
    NoReplyMark mark;
    TDBTagRef config = WEXClient::GetAssetConfig(asset);
    if (config.IsEmpty()) {
        if (mark.Any()) {
            ReportNoReply(context.log, asset);
            return kCommandFailed;
        }
        // The daemon gives no config for an asset it holds when the config cannot be read:
        // said as such, where the asset is there.
        Kiv::String folder;
        std::string why;
        if (WEXClient::ResolveAssetPath(asset, false, folder) && !folder.IsEmpty())
            why = WhyConfigUnreadable(folder.str());
        AddAssetError(context.log, why.empty() ? std::string("Asset is not local.") : why, asset);
        return kCommandFailed;
    }
    // A value may hold any bytes: its control characters are written out, so that each line
    // printed is one of the dump.
    std::string text;
    AppendTagTreeDisplayText(config, text);
    const std::string_view name = asset.ToString().view();
    context.out << "+ Start of " << name << " dump\n"
                << text << "+ End of " << name << " dump" << std::endl;
    return 0;
}

int RunListBuildsCommand(CommandContext& context) {
    if (context.MissingArgument()) {
        AddCommandError(context.log, "Missing path parameter.");
        return kCommandFailed;
    }
    // Written through a twin, so that a failure keeps whatever file was there. The daemon is
    // asked only once the file can be made.
    bool opened = false;
    NoReplyMark mark;
    bool written = WriteFileReplacing(context.argument, [&](TStream& out) {
        opened = true;
        std::string line(WEXClient::ListInstalledBuilds().view());
        // An unanswered list is no list: the file stays as it was.
        if (mark.Any()) return false;
        line += "\r\n";
        return out.Write(line.data(), static_cast<uint32_t>(line.size())) == line.size();
    });
    if (written) return 0;
    if (mark.Any()) {
        ReportNoReply(context.log, "The request for the list of installed builds");
        return kCommandFailed;
    }
    AddCommandError(context.log,
                    opened ? "Failed to write output file." : "Failed to open output file.");
    return kCommandFailed;
}

int RunCommitCommand(CommandContext& context) {
    KUID asset;
    WEXAssetHandle handle;
    if (!OpenArgumentAssetForEdit(context, asset, handle)) return kCommandFailed;
    NoReplyMark mark;
    bool committed = WEXClient::CommitAsset(handle, 0, nullptr, &context.log);
    if (!mark.Any()) return committed ? 0 : kCommandFailed;
    // A landed commit leaves the asset closed for edit.
    auto closed = [](const WEXAssetInfo& info) {
        return info.IsKnown() && !info.Has(kWEXStatusOpenForEdit);
    };
    return ConfirmAfterNoReply(context.log, asset, "the commit", closed) ? 0 : kCommandFailed;
}

int RunRevertCommand(CommandContext& context) {
    KUID asset;
    WEXAssetHandle handle;
    if (!OpenArgumentAssetForEdit(context, asset, handle)) return kCommandFailed;
    WEXAssetHandle copy(handle);
    NoReplyMark mark;
    bool reverted = WEXClient::RevertAsset(copy, &context.log);
    if (!mark.Any()) return reverted ? 0 : kCommandFailed;
    auto closed = [](const WEXAssetInfo& info) {
        return info.IsKnown() && !info.Has(kWEXStatusOpenForEdit);
    };
    return ConfirmAfterNoReply(context.log, asset, "the revert", closed) ? 0 : kCommandFailed;
}

int RunDeleteCommand(CommandContext& context) {
    KUID asset;
    if (!TakeAssetArgument(context, asset)) return kCommandFailed;
    NoReplyMark mark;
    bool deleted = WEXClient::DeleteAsset(asset, false, &context.log);
    if (!mark.Any()) return deleted ? 0 : kCommandFailed;
    auto gone = [](const WEXAssetInfo& info) {
        return !info.IsKnown() || !info.Has(kWEXStatusInstalled);
    };
    return ConfirmAfterNoReply(context.log, asset, "the delete", gone) ? 0 : kCommandFailed;
}

int RunGenerateKuidCommand(CommandContext& context) {
    NoReplyMark mark;
    std::string whyNot;
    KUID kuid = WEXClient::GenerateKUID(KUID::kNull, &whyNot);
    context.out << "<KUID2:" << kuid.userId << ':' << static_cast<uint32_t>(kuid.contentId) << ':'
                << static_cast<uint32_t>(kuid.version) << '>' << std::endl;
    if (!kuid.IsNull()) return 0;
    // A daemon that answered with no KUID could not store its counter (it says why), or has no
    // user id to make one from (a lost reply is reported by the dispatcher).
    if (!whyNot.empty())
        AddCommandError(context.log, "No KUID was generated: " + whyNot + ".");
    else if (!mark.Any())
        AddCommandError(context.log,
                        "No KUID was generated: the asset database has no valid user id to make "
                        "one from.");
    return kCommandFailed;
}
