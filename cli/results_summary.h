// What the user sees of a command's results log: each message on a line of its own with a
// one-character severity prefix and the asset it concerns, then the summary line
// "OK (n Errors, n Warnings)" (the "OK" stands whatever the counts are; callers read the
// counts).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

class ResultsLog;

// Prints the log's messages in the order they were added, "<prefix><KUID> : <text>", and the
// summary line, under the log's lock; the log is then marked reported. A message without an
// asset shows "<NULL>". Every message is one line (PrintableMessageText), wherever it was made:
// here, in the daemon or in its command host.
void PrintResultsSummary(ResultsLog& log, std::ostream& out);
// The messages alone, as the summary prints them, without the summary line.
void PrintResultsMessages(ResultsLog& log, std::ostream& out);

// A message's text as it is printed: its control characters written out
// (EscapeControlCharacters), so that a name from a file, an archive or a config holding a line
// end cannot print a line of its own; then converted for the console. The program's few fixed
// texts that end in a line end of their own are printed as they are.
std::string PrintableMessageText(std::string_view text);

// The text converted from UTF-8 for the console (whose code set is UTF-8 on this platform, so
// valid text passes unchanged and every byte of a malformed sequence shows as '?').
std::string Utf8ToConsoleText(std::string_view text);
