/*
 * Tests conversion between code pages and UTF-8, and how a table's code page is picked. Each case
 * builds a TextCodec from an iconv-style name, decodes bytes to UTF-8, then encodes back into an
 * out-parameter and checks the returned Issue. The last test writes a .cpg file into a temporary
 * directory beside a table path. It checks the order of choice: explicit name, then the header
 * mark, then the .cpg file, then CP1252.
 */
#include "xbase/text_codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// Every byte of a single-byte code page comes back as itself through UTF-8, undefined ones too.
TEST(TextCodec, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    // Holds byte values 1 through 255 in order; zero is left out.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (const char* name : {"CP1252", "CP850", "CP437", "CP1250", "CP1251", "CP866", "CP874",
                             "CP1255", "MACINTOSH"}) {
        SCOPED_TRACE(name);
        TextCodec codec(name);
        std::string utf8 = codec.Decode(all);
        EXPECT_TRUE(IsValidUtf8(utf8));
        std::string back;
        // Encode without the lossy flag must report kNone and give back exactly the original
        // bytes.
        EXPECT_EQ(codec.Encode(back, utf8), TextCodec::Issue::kNone);
        EXPECT_EQ(back, all);
    }
}

// Double-byte code pages: a value decodes whole, so both bytes of a character stay together (they
// once came out a character per byte); a lead byte cut off at the end becomes U+FFFD.
TEST(TextCodec, DoubleByteCodePagesDecodeWholeValues) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string utf8;
    };
    // The last row cuts a CP936 lead byte off at the end, so the expected text is "a" followed by
    // U+FFFD.
    const Row rows[] = {
        {"CP936", "\xB2\xE2\xCA\xD4\xD6\xD0\xCE\xC4  ", "\u6D4B\u8BD5\u4E2D\u6587  "},
        {"CP950", "\xA4\xA4\xA4\xE5", "\u4E2D\u6587"},
        {"CP932", "\x93\xFA\x96\x7B", "\u65E5\u672C"},
        {"CP949", "\xC7\xD1\xB1\xB9", "\uD55C\uAD6D"},
        {"CP936", "a\xB2", "a\xEF\xBF\xBD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextCodec codec(row.name);
        EXPECT_EQ(codec.Decode(row.bytes), row.utf8);
        std::string back;
        // Skips encoding for rows whose expected text holds U+FFFD, because the cut-off byte is
        // gone from the decoded text.
        if (IsValidUtf8(row.utf8) && row.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(codec.Encode(back, row.utf8), TextCodec::Issue::kNone);
            EXPECT_EQ(back, row.bytes);
        }
    }
}

TEST(TextCodec, KnownCharactersAndProblems) {
    struct Row {
        const char* code_page;
        std::string bytes;
        std::string utf8;
    };
    for (const Row& row : {Row{"CP1252", "p\xE3o \x80", "p\xC3\xA3o \xE2\x82\xAC"},
                           Row{"CP850", "a\x87\xA3", "a\xC3\xA7\xC3\xBA"},
                           Row{"CP1251", "\xCC\xEE", "\xD0\x9C\xD0\xBE"},
                           Row{"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"}}) {
        SCOPED_TRACE(row.code_page);
        TextCodec codec(row.code_page);
        EXPECT_EQ(codec.Decode(row.bytes), row.utf8);
        std::string back;
        EXPECT_EQ(codec.Encode(back, row.utf8), TextCodec::Issue::kNone);
        EXPECT_EQ(back, row.bytes);
    }
    TextCodec cp1252("CP1252");
    std::string out;
    // U+0416 has no CP1252 byte, so strict encoding reports kNotInCodePage.
    EXPECT_EQ(cp1252.Encode(out, "\xD0\x96"), TextCodec::Issue::kNotInCodePage);
    out.clear();
    // With the lossy flag set, the unmappable character becomes '?' and its neighbours are kept,
    // yet the issue is still reported.
    EXPECT_EQ(cp1252.Encode(out,
                            "a\xD0\x96"
                            "b",
                            true),
              TextCodec::Issue::kNotInCodePage);
    EXPECT_EQ(out, "a?b") << "lossy";
    // Covers a byte that never occurs in UTF-8, a truncated sequence, an overlong form, a
    // surrogate and a value above U+10FFFF.
    for (const char* broken : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        out.clear();
        EXPECT_EQ(cp1252.Encode(out, broken), TextCodec::Issue::kInvalidUtf8) << broken;
    }
    // Decoding marks a bad byte with U+FFFD instead of failing.
    EXPECT_EQ(TextCodec("UTF-8").Decode("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_THROW(TextCodec("NO-SUCH-CODE-PAGE"), std::runtime_error);
}

TEST(TextCodec, CodePageOfMarkCpgFileAndOverride) {
    EXPECT_EQ(CodePageOfMark(0x03), 1252);
    EXPECT_EQ(CodePageOfMark(0xC9), 1251);
    // 0x03 and 0x57 both give 1252, so the loop below checks the round trip only from the code
    // page side.
    EXPECT_EQ(CodePageOfMark(0x57), 1252);
    EXPECT_EQ(CodePageOfMark(0x00), 0);
    for (int code_page : {437, 850, 852, 866, 874, 1250, 1251, 1252, 1253, 1254, 1255, 10000}) {
        EXPECT_EQ(CodePageOfMark(MarkOfCodePage(code_page)), code_page);
    }
    // Line endings are trimmed; bare numbers, an "ANSI" prefix and lower case are accepted.
    EXPECT_EQ(IconvNameOfCpg("UTF-8\r\n"), "UTF-8");
    EXPECT_EQ(IconvNameOfCpg("1251"), "CP1251");
    EXPECT_EQ(IconvNameOfCpg("ANSI 1250"), "CP1250");
    EXPECT_EQ(IconvNameOfCpg("88591"), "ISO-8859-1");
    EXPECT_EQ(IconvNameOfCpg("cp866"), "CP866");

    testing::TempDir dir;
    std::string table = dir.File("T.dbf");
    std::string source;
    // With no name, no mark and no .cpg file, CP1252 is used; source reports where a choice came
    // from.
    EXPECT_EQ(ChooseCodePage("", 0, table, &source), "CP1252");
    std::ofstream(dir.File("T.cpg")) << "UTF-8\n";
    EXPECT_EQ(ChooseCodePage("", 0, table, &source), "UTF-8");
    EXPECT_EQ(source, "T.cpg");
    EXPECT_EQ(ChooseCodePage("", 0xC9, table), "CP1251") << "the mark before the .cpg file";
    EXPECT_EQ(ChooseCodePage("CP850", 0xC9, table), "CP850") << "--encoding over all";
}

}  // namespace
}  // namespace kestrel
