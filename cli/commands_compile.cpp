// compile: hands the command line to the script compiler's driver, in the directory the user
// ran the program from, so that the compiler's relative paths are the user's.
#include <atomic>
#include <string>
#include <vector>

#include "cli/command_handlers.h"
#include "cli/compiler_entry.h"
#include "cli/startup.h"
#include "cli/working_directory.h"
#include "platform/kiv/base/text.h"
#include "script/compiler/compiler_driver.h"

namespace {

std::atomic<CompilerCommandLineMain> gDriver{&GSCompiler::CommandLineMain};

}  // namespace

void SetCompilerCommandLineMain(CompilerCommandLineMain driver) {
    gDriver.store(driver != nullptr ? driver : &GSCompiler::CommandLineMain);
}

CompilerCommandLineMain GetCompilerCommandLineMain() {
    return gDriver.load();
}

int RunCompileCommand(CommandContext& context) {
    if (context.MissingArgument()) {
        AddCommandError(context.log, "Invalid file path.");
        return kCommandFailed;
    }
    CompilerCommandLineMain driver = gDriver.load();
    WorkingDirectoryScope inStartFolder(GetSavedWorkingDirectory());
    // The compiler takes its last word without a dash for the source: an empty word (a batch
    // line's trailing blank) would be taken for a source of no name.
    std::string empty;
    std::vector<std::string> words{context.argv[0] != nullptr ? context.argv[0] : "", empty};
    for (std::string_view word : context.ListedWords(2))
        words.emplace_back(word);
    std::vector<char*> line;
    for (std::string& word : words)
        line.push_back(word.data());
    line.push_back(nullptr);
    std::string writeFailure;
    int result = driver(static_cast<int>(words.size()), line.data(), &writeFailure);
    if (result == 0) return 0;
    // A library that compiled but could not be written is no fault of the source: the summary
    // names the file and the reason (also when "-s" kept the compiler's own messages quiet).
    if (!writeFailure.empty()) {
        AddCommandError(context.log, writeFailure);
        return kCommandFailed;
    }
    // The compiler printed its messages itself; the summary counts the failure they explain.
    AddCommandError(context.log, result > 0
                                     ? Kiv::String::Printf("The compile failed with %d error%s.",
                                                           result, result == 1 ? "" : "s")
                                           .str()
                                     : std::string("The compile failed."));
    return kCommandFailed;
}
