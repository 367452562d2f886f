/*
 * Formats compiler diagnostics for a parse state and hands each one as a single line to its sink.
 * ReportMessage and ReportMessageAt both go through Report, which updates the error and warning
 * counts, then builds "file(line) : text". Print sends bare text and counts nothing.
 */
#include "script/compiler/gs_parse_state.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/control_characters.h"

namespace GSCompiler {

namespace {

constexpr size_t kMessageBuffer = 256;

void Report(GSParseState& state, bool isError, bool isWarning, const char* file, uint32_t line,
            const char* format, va_list args) {
    // Counting happens before the sink check, so a state without a sink still tallies errors and
    // warnings.
    if (isError) ++state.errors;
    if (isWarning) ++state.warnings;
    if (state.sink == nullptr) return;
    char text[kMessageBuffer];
    // Formatted text longer than 255 characters is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    // The file's name as data: the message stays one line whatever the name holds.
    std::string out = EscapeControlCharacters(file != nullptr ? file : "");
    out += '(';
    // The line is printed as signed, so 4294967295 shows as -1.
    out += std::to_string(static_cast<int32_t>(line));
    out += ") : ";
    out += text;
    state.sink->AddLine(out);
}

}  // namespace

void ReportMessage(GSParseState& state, bool isError, bool isWarning, uint32_t line,
                   const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Uses the state's own file name; ReportMessageAt lets the caller name another file.
    Report(state, isError, isWarning, state.fileName.c_str(), line, format, args);
    va_end(args);
}

void ReportMessageAt(GSParseState& state, bool isError, bool isWarning, const char* file,
                     uint32_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report(state, isError, isWarning, file, line, format, args);
    va_end(args);
}

void Print(GSParseState& state, const char* format, ...) {
    if (state.sink == nullptr) return;
    char text[kMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    state.sink->AddLine(text);
}

}  // namespace GSCompiler
