// compile: hands the command line to the script compiler's driver, in the directory the user
// ran the program from, so that the compiler's relative paths are the user's.
#include <atomic>
#include <string>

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
    std::string empty;
    char* word = context.argv[1];
    context.argv[1] = empty.data();
    std::string writeFailure;
    int result = driver(context.argc, context.argv, &writeFailure);
    context.argv[1] = word;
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
