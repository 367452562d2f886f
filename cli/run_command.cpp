#include "cli/run_command.h"

#include <iostream>
#include <vector>

#include "cli/command_handlers.h"
#include "cli/own_options.h"
#include "foundation/paths.h"
#include "validation/results_log.h"

namespace {

using enum CommandId;
using enum ArgumentForm;

// What the commands read after their word.
constexpr ArgumentsRead kNothing{0, "no arguments"};
constexpr ArgumentsRead kAnyNumber{kAnyNumberOfArguments, ""};
constexpr ArgumentsRead kAssetId{1, "one asset identifier"};
constexpr ArgumentsRead kArchivePath{1, "one archive path"};
constexpr ArgumentsRead kFolderPath{1, "one folder path"};
constexpr ArgumentsRead kFilePath{1, "one file path"};

// Every command word's handling. A path argument keeps its letter case; every other argument
// is lower-cased, as the words themselves are matched.
constexpr CommandHandler kHandlers[] = {
    {Version, Lowered, kNothing, RunVersionCommand},
    {InstalledVersionLo, Lowered, kNothing, RunInstalledNumberCommand},
    {InstalledVersionHi, Lowered, kNothing, RunInstalledNumberCommand},
    {InstalledBuildNumberLo, Lowered, kNothing, RunInstalledNumberCommand},
    {InstalledBuildNumberHi, Lowered, kNothing, RunInstalledNumberCommand},
    {Echo, AsTyped, kAnyNumber, RunEchoCommand},
    {InstalledVersion, Lowered, kNothing, RunInstalledNumberCommand},
    {InstalledBuildNumber, Lowered, kNothing, RunInstalledNumberCommand},
    {RegisterAccount, AsTyped, {2, "a user name and a password"}, RunRegisterAccountCommand},
    {CloseWexDaemon, Lowered, kNothing, RunCloseWexDaemonCommand},
    {InstallCdp, AsTyped, kArchivePath, RunInstallCdpCommand},
    {InstallFromPath, AsTyped, kFolderPath, RunInstallFromPathCommand},
    {InstallFromVdx, Lowered, kAssetId, RunInstallFromVdxCommand},
    {ImportConsists, AsTyped, kFilePath, RunImportConsistsCommand},
    {Edit, Lowered, kAssetId, RunEditCommand},
    {PrintConfig, Lowered, kAssetId, RunPrintConfigCommand},
    {Compile, AsTyped, kAnyNumber, RunCompileCommand},
    {WexCommandHost, Lowered, kNothing, RunWexCommandHostCommand},
    {Encrypt, AsTyped, kFilePath, RunEncryptCommand},
    {ListBuilds, AsTyped, kFilePath, RunListBuildsCommand},
    {Commit, Lowered, kAssetId, RunCommitCommand},
    {Revert, Lowered, kAssetId, RunRevertCommand},
    {Delete, Lowered, kAssetId, RunDeleteCommand},
    {GenerateKuid, Lowered, kNothing, RunGenerateKuidCommand},
    {RepairDatabase, Lowered, {1, "one optional mode word"}, RunRepairDatabaseCommand},
    {CompressTexture, AsTyped, kFolderPath, RunCompressTextureCommand},
    {Authors, Lowered, kNothing, RunAuthorsCommand},
    {SearchByCategory,
     Lowered,
     {1, "one category list, after an optional \"-a\"", "-a"},
     RunSearchByCategoryCommand},
    {Status, Lowered, kAssetId, RunStatusCommand},
    {Validate, Lowered, kAssetId, RunValidateCommand},
    {CreateCdp, AsTyped, kAnyNumber, RunCreateCdpCommand},
    {VdxParse, AsTyped, kArchivePath, RunVdxParseCommand},
    {VdxParseFolder, AsTyped, kFolderPath, RunVdxParseFolderCommand},
    {VdxDeleteAll, Lowered, kNothing, RunVdxDeleteAllCommand},
    // The keyword files have fixed names: a name given is not taken.
    {BackupKeywords, Lowered, kNothing, RunBackupKeywordsCommand},
    {ImportKeywords, Lowered, kNothing, RunImportKeywordsCommand},
};

std::string LowerCased(std::string_view text) {
    std::string lower(text);
    LowerCaseText(lower.data(), lower.size());
    return lower;
}

// Arguments a command does not read are not silently dropped: "delete A B" deletes A alone, and
// the user must learn that B is still there.
void WarnOfIgnoredArguments(const CommandContext& context, const CommandHandler& handler,
                            std::string_view word) {
    const ArgumentsRead& reads = handler.reads;
    if (reads.count == kAnyNumberOfArguments) return;
    int read = reads.count;
    if (reads.flag != nullptr && context.argument == reads.flag) ++read;
    const std::string text = IgnoredArgumentsText("The command " + std::string(word), reads.what,
                                                  context.argc, context.argv, 2 + read);
    if (!text.empty()) AddCommandWarning(context.log, text);
}

// The command line as a command reads it: the program's own options are read at start-up
// wherever they stand and are none of the command's arguments, so they are left out from the
// arguments on. The command word stays as it is: an option standing first is still taken for a
// word and refused. The list ends with a null entry, as argv does.
std::vector<char*> WithoutOwnOptions(int argc, char** argv) {
    std::vector<char*> line;
    line.reserve(static_cast<size_t>(argc) + 1);
    for (int i = 0; i < argc; ++i)
        if (i < 2 || argv[i] == nullptr || !IsOwnOption(argv[i])) line.push_back(argv[i]);
    line.push_back(nullptr);
    return line;
}

}  // namespace

std::string IgnoredArgumentsText(std::string_view subject, std::string_view what, int argc,
                                 char** argv, int first) {
    std::string ignored;
    for (int i = first; i < argc; ++i) {
        const char* arg = argv[i];
        // Empty arguments (a batch line's trailing blank) carry nothing to lose.
        if (arg == nullptr || *arg == '\0' || IsOwnOption(arg)) continue;
        ignored += ignored.empty() ? "\"" : ", \"";
        ignored += arg;
        ignored += '"';
    }
    if (ignored.empty()) return {};
    return std::string(subject) + " reads " + std::string(what) + "; ignored: " + ignored + ".";
}

const CommandHandler* FindCommandHandler(CommandId id) {
    for (const CommandHandler& h : kHandlers)
        if (h.id == id) return &h;
    return nullptr;
}

int RunCommand(ResultsLog& log, EngineRecord& engine, int argc, char** argv) {
    return RunCommand(log, engine, argc, argv, std::cout, std::cerr);
}

int RunCommand(ResultsLog& log, EngineRecord& engine, int fullArgc, char** fullArgv,
               std::ostream& out, std::ostream& err) {
    std::vector<char*> line = WithoutOwnOptions(fullArgc, fullArgv);
    const int argc = static_cast<int>(line.size()) - 1;
    char** argv = line.data();
    const char* word = argc > 1 && argv[1] != nullptr ? argv[1] : "";
    const CommandWord* found = FindCommandWord(word, argc);
    const CommandHandler* handler = found != nullptr ? FindCommandHandler(found->id) : nullptr;
    if (handler == nullptr) {
        AddCommandError(log, kInvalidArgumentMessage);
        return kCommandFailed;
    }
    std::string argument;
    if (argc > 2 && argv[2] != nullptr)
        argument = handler->argument == AsTyped ? std::string(argv[2]) : LowerCased(argv[2]);
    CommandContext context{handler->id, log, engine, argc, argv, std::move(argument), out, err};
    BeginNoReplyWatch();
    const uint32_t errors = log.GetErrorCount();
    int code = handler->run(context);
    // A request that got no reply is never a success, whatever the handling made of it; a
    // command that failed already keeps its own code.
    if (ReportUnsettledNoReply(context) && code == 0) code = kCommandFailed;
    // A failure whose summary counted no error would read "OK (0 Errors...": it is said.
    if (code == kCommandFailed && log.GetErrorCount() == errors)
        ReportSilentFailure(context, found->word);
    // Said after the command has run: a command may replace its log with the one of the task
    // it ran.
    WarnOfIgnoredArguments(context, *handler, found->word);
    return code;
}
