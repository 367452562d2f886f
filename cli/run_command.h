// The command dispatcher: the whole command vocabulary of the program. The command word
// (argv[1]) is matched, ignoring letter case, against the words in their fixed order; the first
// that matches runs. A word that matches nothing is an error.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_context.h"

class ResultsLog;
struct EngineRecord;

// Runs the command of argv[1] with its arguments; the commands that print write to standard
// output. The program's own options (own_options.h) are no command's arguments: the command
// reads the line without them, wherever they stand after its word. Returns the command's exit
// code: 0 success, -1 failure, unless a command gives another.
int RunCommand(ResultsLog& log, EngineRecord& engine, int argc, char** argv);
// The same with the printing sent to the given streams.
int RunCommand(ResultsLog& log, EngineRecord& engine, int argc, char** argv, std::ostream& out,
               std::ostream& err);

// How a command takes its argument: lower-cased, or as typed (a path).
enum class ArgumentForm : uint8_t { Lowered, AsTyped };

// What a command reads after its word: so many arguments, a list of any length
// (kAnyNumberOfArguments), and one more after a flag word that stands first. Arguments past
// those are named in a warning; the program's own options (own_options.h) are not arguments.
inline constexpr int kAnyNumberOfArguments = -1;
struct ArgumentsRead {
    int count;
    const char* what;            // as the warning says it: "one asset identifier"
    const char* flag = nullptr;  // lower case
};

struct CommandHandler {
    CommandId id;
    ArgumentForm argument;
    ArgumentsRead reads;
    CommandHandlerFunction run;
};

// The warning that names what a command line held beyond what its subject reads: "<subject>
// reads <what>; ignored: "<arg>", "<arg>"." for argv[first] to argv[argc - 1], the program's
// own options and empty arguments left out. Empty when nothing is left.
std::string IgnoredArgumentsText(std::string_view subject, std::string_view what, int argc,
                                 char** argv, int first);

// The handling of the word (never null for a word of GetCommandWords()).
const CommandHandler* FindCommandHandler(CommandId id);

// The text of "Invalid argument..." as it is added (it ends with a line feed).
inline constexpr const char* kInvalidArgumentMessage =
    "Invalid argument, please check the help for the list of valid argument\n";
