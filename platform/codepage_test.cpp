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
