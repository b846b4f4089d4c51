/*
 * Checks the code-page conversions against fixed byte strings: OEM and ANSI both ways, ANSI and
 * UTF-8 both ways, and the three results of Utf8ToAnsiExact. Every case of the table test also
 * checks that IsValidUtf8 agrees with the conversion, and that a failed conversion leaves the
 * caller's string as it was.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CodePage, OemAndAnsiRoundTripTheLettersOfPortuguese) {
    const std::string ansi = "A\xC7\xC3O \xE9\xE7\xE3o";  // "AÇÃO éção" in Windows-1252
    const std::string oem = AnsiToOem(ansi);
    EXPECT_EQ(oem, "A\x80\xC7O \x82\x87\xC6o");
    EXPECT_EQ(OemToAnsi(oem), ansi);
    EXPECT_EQ(OemToAnsi("\xC9"), "?");  // a box-drawing corner has no Windows-1252 equivalent
}

TEST(CodePage, AnsiAndUtf8RoundTrip) {
    EXPECT_EQ(AnsiToUtf8("p\xE3o \x80"), "p\xC3\xA3o \xE2\x82\xAC");  // "pão €"
    EXPECT_EQ(Utf8ToAnsi("p\xC3\xA3o \xE2\x82\xAC"), "p\xE3o \x80");
    EXPECT_EQ(Utf8ToAnsi("\xE2\x86\x92"), "?");  // an arrow Windows-1252 lacks
    EXPECT_EQ(Utf8ToAnsi("p\xE3o"), "p\xE3o");   // not UTF-8: taken as Windows-1252
    EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");   // undefined byte kept as its C1 control
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(CodePage, Utf8ToAnsiExactConvertsOrNamesWhatItCannot) {
    const struct {
        const char* name;
        std::string_view utf8;
        AnsiConversion::Result result;
        std::string_view ansi_or_missing;
    } cases[] = {
        {"ascii", "ARROZ 5KG", AnsiConversion::Result::kConverted, "ARROZ 5KG"},
        {"portuguese", "FEIJÃO açúcar", AnsiConversion::Result::kConverted,
         "FEIJ\xC3O a\xE7\xFA"
         "car"},
        {"euro and dash from the 0x80 row", "€ – ™", AnsiConversion::Result::kConverted,
         "\x80 \x96 \x99"},
        {"cjk lacks", "CHÁ 茶", AnsiConversion::Result::kMissingCharacter, "茶"},
        {"emoji lacks", "x😀", AnsiConversion::Result::kMissingCharacter, "😀"},
        {"latin-1 byte is not utf-8", "FEIJ\xC3O", AnsiConversion::Result::kInvalidUtf8, ""},
        {"overlong slash", "\xC0\xAF", AnsiConversion::Result::kInvalidUtf8, ""},
        {"surrogate", "\xED\xA0\x80", AnsiConversion::Result::kInvalidUtf8, ""},
        {"cut at the end", "a\xE2\x82", AnsiConversion::Result::kInvalidUtf8, ""},
    };
    for (const auto& c : cases) {
        // A sentinel value: any write to ansi on a failed conversion shows up as a mismatch below.
        std::string ansi = "unchanged";
        const AnsiConversion got = Utf8ToAnsiExact(c.utf8, &ansi);
        EXPECT_EQ(got.result, c.result) << c.name;
        // IsValidUtf8 must be false exactly for the kInvalidUtf8 cases, so a character that 1252
        // lacks still counts as valid UTF-8.
        EXPECT_EQ(IsValidUtf8(c.utf8), c.result != AnsiConversion::Result::kInvalidUtf8) << c.name;
        if (c.result == AnsiConversion::Result::kConverted)
            EXPECT_EQ(ansi, c.ansi_or_missing) << c.name;
        else
            EXPECT_EQ(ansi, "unchanged") << c.name;
        // missing is checked only for kMissingCharacter; in the other cases its value is not
        // compared.
        if (c.result == AnsiConversion::Result::kMissingCharacter)
            EXPECT_EQ(got.missing, c.ansi_or_missing) << c.name;
    }
}

}  // namespace
}  // namespace platform
