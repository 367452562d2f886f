/*
 * Runs commands under the call guard and prints their results. RunBatch hands each batch line to
 * RunLoggedCommand, which gives that line a fresh log, runs it through RunCommandGuarded and
 * prints the summary. RunCommandGuarded falls back to RunCommand writing to the given streams when
 * no command is passed. The ignored-arguments warning and the script log hook print outside any
 * command's log.
 */
#include "cli/command_loop.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "cli/batch_file.h"
#include "cli/command_context.h"
#include "cli/results_summary.h"
#include "cli/run_command.h"
#include "cli/startup.h"
#include "foundation/call_guard.h"
#include "foundation/logging.h"
#include "validation/results_log.h"

namespace {

int RunCommandToStreams(ResultsLog& log, EngineRecord& engine, int argc, char** argv,
                        std::ostream& out, std::ostream& err) {
    return RunCommand(log, engine, argc, argv, out, err);
}

}  // namespace

int RunCommandGuarded(ResultsLog& log, EngineRecord& engine, int argc, char** argv) {
    return RunCommandGuarded(log, engine, argc, argv, std::cout, std::cerr, nullptr);
}

int RunCommandGuarded(ResultsLog& log, EngineRecord& engine, int argc, char** argv,
                      std::ostream& out, std::ostream& err, GuardedCommand command) {
    // A null command, which the defaults of RunLoggedCommand and RunBatch pass, means the real
    // dispatcher.
    if (command == nullptr) command = RunCommandToStreams;
    SetCallGuards(true);
    return RunGuarded([&] { return command(log, engine, argc, argv, out, err); });
}

int RunLoggedCommand(EngineRecord& engine, int argc, char** argv, std::ostream& out,
                     std::ostream& err, GuardedCommand command) {
    ResultsLog log;
    int exitCode = RunCommandGuarded(log, engine, argc, argv, out, err, command);
    // The summary is printed after a failed command too; the exit code comes back unchanged.
    PrintResultsSummary(log, out);
    return exitCode;
}

int RunBatch(EngineRecord& engine, std::string_view name, const char* argv0, std::ostream& out,
             std::ostream& err, GuardedCommand command) {
    return RunBatchFile(
        name, GetSavedWorkingDirectory(), argv0,
        [&](int argc, char** argv) {
            return RunLoggedCommand(engine, argc, argv, out, err, command);
        },
        out, err);
}

void PrintIgnoredArguments(std::string_view word, int argc, char** argv, std::ostream& out) {
    const std::string text =
        IgnoredArgumentsText("The command " + std::string(word), "no arguments", argc, argv, 2);
    if (text.empty()) return;
    ResultsLog log;
    AddCommandWarning(log, text);
    PrintResultsMessages(log, out);
    out.flush();
}

void ScriptLogCallback(const char* format, ...) {
    char buffer[kScriptLogBufferSize];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer text to fit and always ends the buffer with a terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    LogOutputf("ScriptLog> %s", buffer);
}
