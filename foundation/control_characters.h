// Text from files, archives and configs printed as data: a name is printed on one line whatever
// bytes it holds, so that a name holding a line end cannot pass for a line of output of its own
// (an install, a summary) to the user or to a script reading the output, whether that script
// splits lines at the ASCII line ends alone or at every line end Unicode knows.
#pragma once

#include <string>
#include <string_view>

// The text with every control character written out:
//   - a line feed as the two characters "\n";
//   - every other byte 0x00-0x1F (a tab and a carriage return among them) and 0x7F as "\x" and
//     two upper-case hex digits;
//   - a C1 control, the UTF-8 of U+0080-U+009F (C2 80 to C2 9F), as "\x" and the two upper-case
//     hex digits of its code point (U+0085, the next line, as "\x85");
//   - the line and paragraph separators U+2028 and U+2029 as "\u2028" and "\u2029".
// Every other byte is kept as it is: the rest of UTF-8 text (a Windows-1252 text converted, its
// euro sign and quotes, included), and every byte of a malformed sequence.
std::string EscapeControlCharacters(std::string_view text);

// True when the text holds a character EscapeControlCharacters writes out.
bool HasControlCharacters(std::string_view text);
