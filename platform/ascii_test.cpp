/*
 * Checks that case mapping moves only the letters a to z, and that each trim function strips
 * exactly its own set of bytes at the ends while leaving inner bytes and bytes above 0x7F alone.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Ascii, CaseMappingTouchesOnlyTheLettersAToZ) {
    // Accented Windows-1252 letters, digits and punctuation must pass unchanged, so that a name
    // compares the same in every code page.
    EXPECT_EQ(AsciiUpper(std::string_view("a\xE7z_9@[`{\xE1")), "A\xE7Z_9@[`{\xE1");
    EXPECT_EQ(AsciiLower('Z'), 'z');
    // A byte above 0x7F passes through AsciiLower unchanged, even where char is signed and the
    // byte is negative.
    EXPECT_EQ(AsciiLower('\xC7'), '\xC7');
}

TEST(Ascii, EachTrimRemovesExactlyItsOwnCharacters) {
    struct Case {
        const char* name;
        std::string_view (*trim)(std::string_view);
        std::string_view input;
        std::string_view expected;
    };
    using namespace std::string_view_literals;
    // The case with a NUL needs the sv literal, because a plain literal would end at the NUL,
    // before the a.
    const Case cases[] = {
        {"blanks, both ends", TrimBlanks, "  a b  ", "a b"},
        {"blanks only", TrimBlanks, "   ", ""},
        {"blanks keep a tab", TrimBlanks, "\t a \t", "\t a \t"},
        {"blanks, left", TrimBlanksLeft, "  a  ", "a  "},
        {"blanks, right", TrimBlanksRight, "  a  ", "  a"},
        {"control, both ends", TrimControl, "\t\r\n\0 a\x01 b\x1F "sv, "a\x01 b"},
        {"control keeps bytes above 0x7F", TrimControl, " \xA0\xFF ", "\xA0\xFF"},
        {"control, left", TrimControlLeft, "\n a\n", "a\n"},
        {"control, right", TrimControlRight, "\n a\n", "\n a"},
        {"whitespace", TrimWhitespace, " \t=x\r\n", "=x"},
        {"whitespace keeps other controls", TrimWhitespace, "\x01 x \x01", "\x01 x \x01"},
        {"empty", TrimControl, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.trim(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace platform
