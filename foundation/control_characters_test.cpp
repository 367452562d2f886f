#include "foundation/control_characters.h"

#include <gtest/gtest.h>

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
         "e \xE2\x80\xA8",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\xA8"},
        {"back\\slash.txt", "back\\slash.txt"},
        {"\x80\xFF", "\x80\xFF"},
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

}  // namespace
