/*
 * Checks EscapeControlCharacters on a table of lines, and checks that a MemoryLog receives a line
 * holding a newline as one escaped line.
 */
#include "settings/log.h"

#include <gtest/gtest.h>

namespace qpc {
namespace {

struct EscapeCase {
    const char* name;
    std::string_view line;
    std::string_view shown;
};

// The cut case ends in a partial E2 80 sequence, which is no separator and passes unchanged; the
// NUL case needs an explicit length.
const EscapeCase kEscapeCases[] = {
    {"plain_line_unchanged", "> Arquivo CONTAGEM.DBF recebido!",
     "> Arquivo CONTAGEM.DBF recebido!"},
    {"utf8_kept", "> Sincronização do Palm João ®", "> Sincronização do Palm João ®"},
    {"backslash_kept", "Software\\U.S. Robotics", "Software\\U.S. Robotics"},
    {"newline_named", "Joana\n> forged", "Joana\\n> forged"},
    {"cr_and_tab_named", "a\rb\tc", "a\\rb\\tc"},
    {"escape_and_nul_in_hex", std::string_view("a\x1b[2Jb\0c", 8), "a\\x1b[2Jb\\x00c"},
    {"del_in_hex", "a\x7f", "a\\x7f"},
    {"unicode_line_breaks",
     "a\xC2\x85"
     "b\xE2\x80\xA8"
     "c\xE2\x80\xA9",
     "a\\u0085b\\u2028c\\u2029"},
    {"cut_sequence_passes", "a\xE2\x80", "a\xE2\x80"},
};

TEST(EscapeControlCharacters, ShowsEveryControlCharacterOnOneLine) {
    for (const EscapeCase& c : kEscapeCases) {
        EXPECT_EQ(EscapeControlCharacters(c.line), c.shown) << c.name;
    }
}

TEST(Log, EverySinkGetsTheLineEscaped) {
    MemoryLog log;
    // A name with a line break must not produce a second line that starts like an event.
    log.Append("> Iniciando sincronização do Palm Joana\n> forged...");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "> Iniciando sincronização do Palm Joana\\n> forged...");
}

}  // namespace
}  // namespace qpc
