/*
 * Checks Parse against a table of Wine and regedit snippets. Each entry names a key and a value to
 * look up, together with the expected type and content, or states that nothing must be found.
 * Separate tests check the size limit and that text written by QuoteRegistryText and
 * EscapeRegistryPath reads back unchanged.
 */
#include "platform/registry_file.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using Type = RegistryValue::Type;

// The ";;" and "#" lines of this preamble are comments, so each case built on it yields only the
// keys of its own body.
constexpr const char* kWineHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-1-2-3-1000\n\n"
    "#arch=win64\n\n";
constexpr const char* kPilotKey = "Software\\U.S. Robotics\\Pilot Desktop\\Application0";

struct Case {
    const char* name;
    std::string text;
    const char* key;
    const char* value;
    Type type;              // expected type when found
    // Dwords are compared as decimal strings, so hexadecimal constants go through std::to_string.
    std::string expected;   // text, or the dword in decimal
    // False means the lookup must yield no value at all; type and expected are then not checked.
    bool found = true;
};

std::string Wine(const std::string& body) {
    return kWineHeader + body;
}

// In the escapes case, \x00e9 is U+00E9, \x41 and \101 are both "A", \xd83d\xde00 is U+1F600, the
// lone \xd800 becomes U+FFFD and \q is "q"; binary_garbage passes an explicit length so its
// embedded NUL stays in the string.
const Case kCases[] = {
    {"wine_text", Wine("[Software\\\\U.S. Robotics\\\\Pilot Desktop\\\\Application0] 1700000000\n"
                       "#time=1d9a0b0c0d0e0f0\n\"Conduit\"=\"C:\\\\windows\\\\system32\\\\x.dll\"\n"),
     kPilotKey, "Conduit", Type::kText, "C:\\windows\\system32\\x.dll"},
    {"wine_dword", Wine("[Software\\\\U.S. Robotics\\\\Pilot Desktop\\\\Application0] 1\n"
                        "\"Creator\"=dword:5152564c\n"),
     kPilotKey, "Creator", Type::kDword, std::to_string(0x5152564c)},
    {"names_ignore_case", Wine("[software\\\\u.s. robotics\\\\PILOT desktop\\\\application0]\n"
                               "\"CONDUIT\"=\"a\"\n"),
     kPilotKey, "conduit", Type::kText, "a"},
    {"regedit_export", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot "
                       "Desktop\\Application0]\r\n\"Conduit\"=\"a\\\\b \\\"q\\\"\"\r\n",
     kPilotKey, "Conduit", Type::kText, "a\\b \"q\""},
    {"escapes", Wine("[K]\n\"V\"=\"t\\tn\\n\\x00e9\\x41\\101\\xd83d\\xde00|\\xd800|\\q\"\n"), "K",
     "V", Type::kText, "t\tn\n\xC3\xA9" "AA\xF0\x9F\x98\x80|\xEF\xBF\xBD|q"},
    {"unnamed_value", Wine("[K]\n@=\"default\"\n"), "K", "", Type::kText, "default"},
    {"expand_text", Wine("[K]\n\"V\"=str(2):\"%SystemRoot%\"\n"), "K", "V", Type::kText,
     "%SystemRoot%"},
    {"hex_continued_then_value",
     Wine("[K]\n\"B\"=hex:01,02,\\\n  03,04\n\"V\"=dword:00000010\n"), "K", "V", Type::kDword,
     "16"},
    {"hex_is_other", Wine("[K]\n\"B\"=hex(7):41,00,\\\n  00,00\n"), "K", "B", Type::kOther, ""},
    {"later_section_wins", Wine("[K]\n\"V\"=\"one\"\n\n[Other]\n\"V\"=\"x\"\n[K]\n\"V\"=\"two\"\n"),
     "K", "V", Type::kText, "two"},
    {"leading_delimiter_in_lookup", Wine("[K\\\\Sub]\n\"V\"=\"s\"\n"), "\\K\\Sub", "V",
     Type::kText, "s"},
    // Malformed input reads as missing values, never as something else.
    {"dword_bad_digit", Wine("[K]\n\"V\"=dword:5152564g\n"), "K", "V", Type::kOther, "", false},
    {"dword_too_long", Wine("[K]\n\"V\"=dword:123456789\n"), "K", "V", Type::kOther, "", false},
    {"dword_empty", Wine("[K]\n\"V\"=dword:\n"), "K", "V", Type::kOther, "", false},
    {"unterminated_text", Wine("[K]\n\"V\"=\"open\n"), "K", "V", Type::kOther, "", false},
    {"text_then_garbage", Wine("[K]\n\"V\"=\"a\" b\n"), "K", "V", Type::kOther, "", false},
    {"unterminated_name", Wine("[K]\n\"V=\"a\"\n"), "K", "V", Type::kOther, "", false},
    {"value_outside_section", Wine("\"V\"=\"a\"\n[K]\n"), "K", "V", Type::kOther, "", false},
    {"broken_section_ends_key", Wine("[K]\n[Broken\n\"V\"=\"a\"\n"), "K", "V", Type::kOther, "",
     false},
    {"regedit_deleted_key", "REGEDIT4\n[-HKEY_CURRENT_USER\\K]\n\"V\"=\"a\"\n", "K", "V",
     Type::kOther, "", false},
    {"regedit_deleted_value", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"a\"\n\"V\"=-\n", "K", "V",
     Type::kOther, "", false},
    {"binary_garbage", std::string("[K]\n\"V\"=\"\0\xff\"\n\x01\x02[", 14), "K", "V", Type::kText,
     std::string("\0\xff", 2)},
    {"trailing_backslash_at_end", Wine("[K]\n\"V\"=hex:01,\\"), "K", "V", Type::kOther, ""},
};

// For cases that must not be found only absence is checked; for kOther cases only the type is
// compared.
TEST(RegistryFileTest, ReadsEachCase) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const RegistryFile file = RegistryFile::Parse(c.text);
        const RegistryKey* key = file.FindKey(c.key);
        const RegistryValue* value = key ? key->Find(c.value) : nullptr;
        if (!c.found) {
            EXPECT_EQ(value, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(value, nullptr) << c.text;
        EXPECT_EQ(value->type, c.type);
        if (c.type == Type::kText) {
            EXPECT_EQ(value->text, c.expected);
        } else if (c.type == Type::kDword) {
            EXPECT_EQ(std::to_string(value->dword), c.expected);
        }
    }
}

// Padding with ";" comment characters keeps the text valid, so only its size, one byte over the
// limit, makes it read as empty.
TEST(RegistryFileTest, OversizedTextReadsAsEmpty) {
    std::string text = Wine("[K]\n\"V\"=\"a\"\n");
    text.resize(kMaxRegistryFileSize + 1, ';');
    EXPECT_TRUE(RegistryFile::Parse(text).keys().empty());
}

// Each text is checked both as the last key name and as a value, covering backslashes, quotes with
// "]", and UTF-8 with control characters.
TEST(RegistryFileTest, QuotedTextReadsBackTheSame) {
    for (std::string text : {std::string("C:\\Program Files\\x.dll"), std::string("\"q\" ]"),
                             std::string("ação \xF0\x9F\x98\x80 \t\n")}) {
        SCOPED_TRACE(text);
        // The "A\" prefix makes the text the last key name under A, with the " 1" after the
        // section in the place of Wine's time stamp.
        const std::string path = std::string("A\\").append(text);
        std::string section = "[";
        section.append(EscapeRegistryPath(path)).append("] 1\n\"V\"=");
        section.append(QuoteRegistryText(text)).append("\n");
        const RegistryFile file = RegistryFile::Parse(section);
        const RegistryKey* key = file.FindKey(path);
        ASSERT_NE(key, nullptr);
        ASSERT_NE(key->Find("V"), nullptr);
        EXPECT_EQ(key->Find("V")->text, text);
    }
}

}  // namespace
}  // namespace platform
