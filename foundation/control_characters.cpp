/*
 * Finds and escapes control bytes, C1 controls and the Unicode line and paragraph separators.
 * ControlLength recognises one such character at the start of a view, HasControlCharacters tries
 * it at each byte offset, and EscapeControlCharacters walks the text with it, writing each match
 * out through AppendHex.
 */
#include "foundation/control_characters.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The length of the control character at the start of `text` (1 to 3 bytes), 0 when it starts
// with anything else.
size_t ControlLength(std::string_view text) {
    // Callers pass only text.substr(i) with i below the size, so text is never empty here.
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    // Bytes past the end read as 0, so a sequence cut off at the end matches nothing and is kept.
    auto at = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    // U+0080-U+009F: C2 80 to C2 9F.
    if (byte == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (byte == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) return 3;
    return 0;
}

void AppendHex(std::string& out, unsigned value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0x0F];
}

}  // namespace

bool HasControlCharacters(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (ControlLength(text.substr(i)) != 0) return true;
    return false;
}

std::string EscapeControlCharacters(std::string_view text) {
    if (!HasControlCharacters(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const size_t length = ControlLength(text.substr(i));
        const auto byte = static_cast<unsigned char>(text[i]);
        if (length == 0) {
            out += text[i];
            ++i;
            continue;
        }
        if (byte == '\n') {
            out += "\\n";
        } else if (length == 1) {
            out += "\\x";
            AppendHex(out, byte, 2);
        } else if (length == 2) {
            out += "\\x";
            // The second byte of C2 80 to C2 9F equals the code point, so C2 85 becomes "\x85".
            AppendHex(out, static_cast<unsigned char>(text[i + 1]), 2);
        } else {
            out += "\\u";
            AppendHex(out, 0x2000u | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu), 4);
        }
        i += length;
    }
    return out;
}
