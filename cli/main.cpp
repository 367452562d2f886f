// HalvexUtil: the command-line content-management utility. Runs the help text, one command or a
// batch file of commands between start-up and shutdown, and ends the process with the command's
// exit code.
#include <iostream>

#include "cli/command_loop.h"
#include "cli/engine_objects.h"
#include "cli/help_text.h"
#include "cli/startup.h"
#include "foundation/crash.h"
#include "foundation/main_thread.h"
#include "foundation/random.h"
#include "platform/kiv/base/pstring.h"
#include "platform/system/process.h"
#include "script/vm/vm_statics.h"

namespace {

int PrintHelp(int exitCode, int argc, char** argv) {
    std::cout << GetHelpText() << std::endl;
    PrintIgnoredArguments("help", argc, argv, std::cout);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Sys::OpenClosedStandardDescriptors();
    SeedRandomGenerators();
    if (argc < 2) return PrintHelp(-1, argc, argv);
    static const Kiv::PString kHelpWord("help");
    if (Kiv::PStringCache::Create(argv[1]).ToLower() == kHelpWord) return PrintHelp(0, argc, argv);

    EngineRecord engine;
    if (!InitEngine(engine, argc, argv, std::cerr)) {
        std::cerr << "- Init failed" << std::endl;
        ShutdownEngine(engine);
        return -1;
    }
    InitProcessGlobals(kEngineAppName.data());
    SetScriptLogHook(ScriptLogCallback);

    int exitCode = 0;
    if (argv[1][0] == '@') {
        exitCode = RunBatch(engine, argv[1] + 1, argv[0], std::cout, std::cerr);
        // Said once the batch has run, as a command says it after it has run.
        PrintIgnoredArguments(argv[1], argc, argv, std::cout);
    } else {
        exitCode = RunLoggedCommand(engine, argc, argv, std::cout, std::cerr);
    }
    ShutdownEngine(engine);
    EndProcess(exitCode);
}
