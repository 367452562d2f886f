#include "foundation/control_characters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(ControlCharacters, EachIsWrittenOutAndEveryOtherByteKept) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"x\n+ <kuid:1:2> : Asset <kuid:1:2> was installed.\nOK",
         "x\\n+ <kuid:1:2> : Asset <kuid:1:2> was installed.\\nOK"},
        {"\n", "\\n"},
        {"a\r\nb", "a\\x0D\\nb"},
        {"tab\there", "tab\\x09here"},
        {std::string_view("nul\0end", 7), "nul\\x00end"},
        {"\x01\x1B[31mred\x1F", "\\x01\\x1B[31mred\\x1F"},
        {"del\x7F", "del\\x7F"},
        // The bytes around the control range are text: the blank, UTF-8 and a backslash (a
        // folder name of the original platform's paths) stay as they are.
        {" ~", " ~"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"back\\slash.txt", "back\\slash.txt"},
        {"\x80\xFF", "\x80\xFF"},
        // The C1 controls and Unicode's own line ends, which a reader of Unicode lines splits
        // at: written out by their code points.
        {"x\xC2\x85+ <kuid:1:2> : Asset <kuid:1:2> was installed.\xE2\x80\xA8OK",
         "x\\x85+ <kuid:1:2> : Asset <kuid:1:2> was installed.\\u2028OK"},
        {"\xC2\x80\xC2\x9B"
         "31m\xC2\x9F",
         "\\x80\\x9B"
         "31m\\x9F"},
        {"a\xE2\x80\xA9z", "a\\u2029z"},
        // The characters beside them are text: U+00A0, U+2027, U+202A, and what a Windows-1252
        // text converted holds (the euro sign, the ellipsis, curly quotes).
        {"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA"},
        {"\xE2\x82\xAC 5\xE2\x80\xA6 \xE2\x80\x9Cq\xE2\x80\x9D",
         "\xE2\x82\xAC 5\xE2\x80\xA6 \xE2\x80\x9Cq\xE2\x80\x9D"},
        // Only a whole sequence is a control: a lead byte cut off, or a lone continuation byte
        // of the C1 range, is kept (the console shows it as a malformed byte).
        {"\xC2", "\xC2"},
        {"\x85\x9F", "\x85\x9F"},
        {"\xE2\x80", "\xE2\x80"},
        {"\xE2\x80\n", "\xE2\x80\\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.in;
        EXPECT_EQ(HasControlCharacters(c.in), c.in != c.out) << c.in;
    }
}

TEST(ControlCharacters, EveryControlByteAndNoOther) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        const bool control = byte < 0x20 || byte == 0x7F;
        EXPECT_EQ(HasControlCharacters(text), control) << byte;
        const std::string escaped = EscapeControlCharacters(text);
        if (!control)
            EXPECT_EQ(escaped, text) << byte;
        else if (byte == '\n')
            EXPECT_EQ(escaped, "\\n");
        else
            EXPECT_EQ(escaped.size(), 4u) << byte;
        // Nothing written out holds a control byte of its own.
        EXPECT_FALSE(HasControlCharacters(escaped)) << byte;
    }
}

// Every code point of two bytes in UTF-8, and the three-byte ones around the separators: only
// U+0080-U+009F, U+2028 and U+2029 are written out, each as "\x" and two digits or "\u" and
// four, and what is written out holds no control of its own.
TEST(ControlCharacters, EveryCodePointOfTheC1RangeAndTheSeparatorsAndNoOther) {
    auto utf8 = [](unsigned cp) {
        std::string s;
        if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        s += static_cast<char>(0x80 | (cp & 0x3F));
        return s;
    };
    std::vector<unsigned> points;
    for (unsigned cp = 0x80; cp < 0x800; ++cp)
        points.push_back(cp);
    for (unsigned cp = 0x2000; cp < 0x2100; ++cp)
        points.push_back(cp);
    for (unsigned cp : points) {
        const std::string text = "a" + utf8(cp) + "b";
        const bool control = cp <= 0x9F || cp == 0x2028 || cp == 0x2029;
        EXPECT_EQ(HasControlCharacters(text), control) << std::hex << cp;
        const std::string escaped = EscapeControlCharacters(text);
        char shown[16];
        std::snprintf(shown, sizeof shown,
                      cp <= 0x9F ? "a\\x%02X"
                                   "b"
                                 : "a\\u%04X"
                                   "b",
                      cp);
        EXPECT_EQ(escaped, control ? std::string(shown) : text) << std::hex << cp;
        EXPECT_FALSE(HasControlCharacters(escaped)) << std::hex << cp;
    }
}

}  // namespace
