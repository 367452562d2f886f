// Text from files, archives and configs printed as data: a name is printed on one line whatever
// bytes it holds, so that a name holding a line end cannot pass for a line of output of its own
// (an install, a summary) to the user or to a script reading the output.
#pragma once

#include <string>
#include <string_view>

// The text with every control character written out: a line feed as the two characters "\n",
// every other byte 0x00-0x1F (a tab and a carriage return among them) and 0x7F as "\x" and two
// upper-case hex digits. Every other byte, those of UTF-8 sequences included, is kept as it is.
std::string EscapeControlCharacters(std::string_view text);

// True when the text holds a byte EscapeControlCharacters writes out.
bool HasControlCharacters(std::string_view text);
