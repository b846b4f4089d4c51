/*
 * Tests XBO_dBaseFld against real tables that CreateTable writes into a temporary directory. Most
 * tests use the FldTest fixture, which creates a ten-field table and blanks the record buffer;
 * each test then puts a value through one accessor and checks the raw bytes, or the value another
 * accessor reads back. ErrorOf yields the message of the error thrown, and an empty text when
 * nothing is thrown, so both failures and non-failures are checked by text. The free-standing
 * tests build their own tables: one for the blank record, one-field tables for deleting and
 * recalling, and one patched byte by byte into a version 0x30 table for the binary types.
 */
#include "xbase/dbase_fld.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::ErrorOf;

class FldTest : public ::testing::Test {
  protected:
    // The deletion byte is at offset 0 and CODIGO takes bytes 1 to 20, so LOJA starts at 21, as
    // the lookup test expects.
    void SetUp() override {
        path_ = dir_.File("CAMPOS.DBF");
        CreateTable(path_, "", 3,
                    {"CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0", "PRECO;N;8;2", "PEQ;N;3;0",
                     "TAXA;F;6;1", "DATA;D;8;0", "OK;L;1;0", "NOTA;C;5;0", "GRANDE;N;20;0"});
        table_ = std::make_unique<XBO_dBaseFld>(path_, false, true);
        // Blanking first gives every test a known buffer: C, D and L fields blank, N and F fields
        // holding zero.
        table_->BlankRecord();
    }

    testing::TempDir dir_;
    std::string path_;
    std::unique_ptr<XBO_dBaseFld> table_;
};

TEST_F(FldTest, PutNumberFormatsRightJustified) {
    struct Case {
        const char* field;
        double value;
        const char* raw;
    };
    // Each value is rounded to the field's decimals and right-justified. PRECO (8,2) turns 12.5
    // into "12.50" behind three blanks. -0.4 in ESTOQUE rounds to 0 and shows no sign. The exact
    // halves 0.125 and 3.25 come out as "0.12" and "3.2", not rounded up.
    const Case cases[] = {{"ESTOQUE", 12, "    12"},    {"PRECO", 12.5, "   12.50"},
                          {"PEQ", -5, " -5"},           {"ESTOQUE", -0.4, "     0"},
                          {"PRECO", 0.125, "    0.12"}, {"TAXA", 3.25, "   3.2"}};
    for (const Case& c : cases) {
        table_->PutNumber(c.field, c.value);
        EXPECT_EQ(table_->GetRaw(c.field), c.raw) << c.field << " " << c.value;
    }
    // A known value makes it visible that the refused put below leaves the field as it was.
    table_->PutRaw("ESTOQUE", "    77");
    // 1234567 needs seven characters, and ESTOQUE holds six.
    EXPECT_EQ(ErrorOf([&] { table_->PutNumber("ESTOQUE", 1234567); }),
              "numeric value too big in field 1234567 - ESTOQUE");
    EXPECT_EQ(table_->GetRaw("ESTOQUE"), "    77") << "a failed put stores nothing";
    EXPECT_EQ(ErrorOf([&] { table_->PutNumber("CODIGO", 1); }),
              "Field CODIGO is the incorrect type");
}

TEST_F(FldTest, GetNumberParsesTheStoredText) {
    struct Case {
        std::string_view raw;
        double value;
    };
    // Some writers pad with NULs instead of blanks.
    const Case cases[] = {{"", 0},        {"  1.5e2", 150}, {"-3", -3},
                          {"+4.5", 4.5},  {".5", 0.5},      {std::string_view("1234.\0\0", 7), 1234},
                          {std::string_view("\0\0\0", 3), 0}};
    for (const Case& c : cases) {
        table_->PutRaw("PRECO", c.raw);
        EXPECT_DOUBLE_EQ(table_->GetNumber("PRECO"), c.value) << std::string(c.raw);
    }
    // A decimal comma, an inner blank, "inf", a doubled sign and hex are all refused.
    for (const char* bad : {"12,5", "1 2", "inf", "--1", "0x10"}) {
        table_->PutRaw("PRECO", bad);
        EXPECT_EQ(ErrorOf([&] { table_->GetNumber("PRECO"); }),
                  fmt::format("Invalid numeric value in field CAMPOS->PRECO ({})", bad))
            << bad;
    }
    // By number there is no type check, so the text of a C field parses; by name the type is
    // checked first.
    table_->PutRaw("CODIGO", "42");
    EXPECT_EQ(table_->GetNumber(1), 42) << "by number any field parses";
    EXPECT_EQ(ErrorOf([&] { table_->GetNumber("CODIGO"); }), "Field CODIGO is the incorrect type");
}

// Whole numbers take a path of their own; it must read what the general one reads, and leave
// to it whatever it does not take (too many digits, stray bytes, a NUL before the digits).
TEST_F(FldTest, GetNumberReadsWholeNumbersAsTheGeneralPathDoes) {
    struct Case {
        std::string_view raw;  // the field's 20 bytes, blank-padded on the right
        double value;
    };
    const Case cases[] = {
        {"  12", 12},
        {"-7", -7},
        {"+7", 7},
        {std::string_view("  12\0 9", 7), 12},  // what follows a NUL does not count
        {std::string_view("\0 12", 4), 0},
        {"123456789012345", 123456789012345},
        {"1234567890123456", 1234567890123456},
        {"12345678901234567890", 12345678901234567890.0},
    };
    const TxbFieldDesc& f = table_->FindField("GRANDE");
    auto put = [&](std::string_view raw) {
        // Writing straight into the buffer skips PutRaw's justification, so a leading NUL or a
        // trailing "9" lands exactly where the case puts it.
        std::memset(table_->RecordBuffer() + f.offset, ' ', f.length);
        std::memcpy(table_->RecordBuffer() + f.offset, raw.data(), raw.size());
    };
    for (const Case& c : cases) {
        put(c.raw);
        EXPECT_DOUBLE_EQ(table_->GetNumber("GRANDE"), c.value) << std::string(c.raw);
    }
    // -0.0 equals 0, so only signbit can show the sign was kept.
    put("-0");
    EXPECT_TRUE(std::signbit(table_->GetNumber("GRANDE")));
    // Only the presence of an error is checked here, since the two paths may word it differently.
    for (const char* bad : {"- 5", "5-", "1 2", "-", "7x"}) {
        put(bad);
        EXPECT_NE(ErrorOf([&] { table_->GetNumber("GRANDE"); }), "") << bad;
    }
}

TEST_F(FldTest, PutRawJustifiesByType) {
    table_->PutRaw("ESTOQUE", "12");
    EXPECT_EQ(table_->GetRaw("ESTOQUE"), "    12");
    table_->PutRaw("DATA", "12");
    // A D field is left-justified, so a short text keeps its blanks on the right.
    EXPECT_EQ(table_->GetRaw("DATA"), "12      ");
    table_->PutString("CODIGO", "ABC");
    EXPECT_EQ(table_->GetRaw("CODIGO"), "ABC" + std::string(17, ' '));
    // 25 characters are cut to the field's 20.
    table_->PutString("CODIGO", "1234567890123456789012345");
    EXPECT_EQ(table_->GetRaw("CODIGO"), "12345678901234567890");
    EXPECT_TRUE(table_->FieldChanged(1));
}

TEST_F(FldTest, GetStringByType) {
    // A blank N field shows zero with all its decimals, as "0.00" for PRECO.
    EXPECT_EQ(table_->GetString("PRECO"), "0.00");
    table_->PutRaw("PRECO", "");
    EXPECT_EQ(table_->GetString("PRECO"), "0.00") << "a blank N field shows zero";
    table_->PutRaw("ESTOQUE", "  12  ");
    EXPECT_EQ(table_->GetString("ESTOQUE"), "12");
    EXPECT_EQ(table_->GetString("DATA"), "");
    table_->PutRaw("DATA", "20260105");
    // The stored year-month-day text is shown day first, which is the regional format in this
    // test's setting.
    EXPECT_EQ(table_->GetString("DATA"), "05/01/2026");
    table_->PutRaw("OK", "y");
    EXPECT_EQ(table_->GetString("OK"), "T");
    table_->PutRaw("OK", "?");
    EXPECT_EQ(table_->GetString("OK"), "F");
    table_->PutRaw("CODIGO", "  AB  ");
    // Trailing blanks of a C field are cut and leading blanks stay.
    EXPECT_EQ(table_->GetString("CODIGO"), "  AB");
}

TEST_F(FldTest, PutStringConvertsForDatesLogicalsAndNumbers) {
    table_->PutString("DATA", "05/01/2026");
    EXPECT_EQ(table_->GetRaw("DATA"), "20260105");
    // 2461046 is the day number of the date stored above.
    EXPECT_EQ(table_->GetDate("DATA"), 2461046);
    table_->PutString("DATA", "");
    EXPECT_EQ(table_->GetRaw("DATA"), "        ");
    struct Logical {
        const char* text;
        const char* raw;
    };
    // The first character decides: "yes" and "J" store T; "n", the empty text and "0" store F; the
    // digit "2" stores T.
    for (Logical c :
         {Logical{"yes", "T"}, {"J", "T"}, {"n", "F"}, {"", "F"}, {"2", "T"}, {"0", "F"}}) {
        table_->PutString("OK", c.text);
        EXPECT_EQ(table_->GetRaw("OK"), c.raw) << c.text;
    }
    // "talvez" starts with "t" and is taken as true, so no error is raised.
    EXPECT_EQ(ErrorOf([&] { table_->PutString("OK", "talvez"); }), "");  // "t" is true
    EXPECT_EQ(ErrorOf([&] { table_->PutString("OK", "?"); }), "Invalid Logical value for field OK");
    table_->PutString("ESTOQUE", "15  ");
    EXPECT_EQ(table_->GetRaw("ESTOQUE"), "    15");
    table_->PutString("ESTOQUE", "");
    // An empty text puts zero into an N field, not blanks.
    EXPECT_EQ(table_->GetRaw("ESTOQUE"), "     0");
    EXPECT_EQ(ErrorOf([&] { table_->PutString("ESTOQUE", "1,5"); }),
              "Invalid Number value for field ESTOQUE");
    // An F field stores the text unparsed, so "abc" is right-justified as it is.
    table_->PutString("TAXA", "abc");  // F takes the text as it is
    EXPECT_EQ(table_->GetRaw("TAXA"), "   abc");
}

TEST_F(FldTest, DatesAndLogicalsAreTypeChecked) {
    EXPECT_EQ(ErrorOf([&] { table_->GetDate("CODIGO"); }), "Field CODIGO is the incorrect type");
    // The message keeps the name as the caller spelled it.
    EXPECT_EQ(ErrorOf([&] { table_->PutLogical("codigo", true); }),
              "Field codigo is the incorrect type");
    // By number the type is not checked up front, so the logical value itself is refused for the C
    // field.
    EXPECT_EQ(ErrorOf([&] { table_->PutLogical(1, true); }),
              "Invalid Logical value for field CODIGO");
    EXPECT_FALSE(table_->PutDate(1, 2461046)) << "a date into a C field stores nothing";
    // A negative day number is refused, while 0 would blank the field.
    EXPECT_EQ(ErrorOf([&] { table_->PutDate("DATA", -1); }), "Invalid Date value for field DATA");
    table_->PutRaw("DATA", "2026xx05");
    EXPECT_EQ(ErrorOf([&] { table_->GetDate("DATA"); }),
              "Invalid date in field CAMPOS->DATA (2026xx05)");
    EXPECT_TRUE(table_->PutLogical("OK", true));
    EXPECT_TRUE(table_->GetLogical("OK"));
}

TEST_F(FldTest, FieldLookupAndNumbersOutOfRange) {
    // Lookup ignores case and a trailing blank.
    EXPECT_EQ(table_->FindField("codigo ").number, 1);
    EXPECT_EQ(table_->FindField("Loja").offset, 21u);
    EXPECT_EQ(ErrorOf([&] { table_->FindField("PRECOX"); }),
              fmt::format("There is no field name {}->PRECOX", path_));
    // Numbers 0, 99 and -1 are all outside 1..10, so getters return empty or zero and setters
    // return false.
    EXPECT_EQ(table_->GetString(0), "");
    EXPECT_EQ(table_->GetNumber(99), 0);
    EXPECT_FALSE(table_->PutString(99, "x"));
    EXPECT_FALSE(table_->PutRaw(-1, "x"));
    EXPECT_EQ(table_->FieldLength(4), 8);
    EXPECT_EQ(table_->FieldDecimals(4), 2);
    EXPECT_EQ(table_->FieldDecimals(1), 0);
    EXPECT_EQ(table_->FieldType(7), 'D');
    EXPECT_EQ(table_->FieldName(9), "NOTA");
}

TEST(FldBlank, CountTableBlankRecord) {
    testing::TempDir dir;
    CreateTable(dir.File("C.DBF"), "", 3, testing::kCountTableFields);
    XBO_dBaseFld table(dir.File("C.DBF"), false, true);
    table.BlankRecord();
    // The first 31 bytes of the blanked record are 30 blanks followed by one "0".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.RecordBuffer()), 31),
              std::string(30, ' ') + "0");
    EXPECT_TRUE(table.FieldChanged(0));
    EXPECT_TRUE(table.FieldChanged(3));
}

TEST(FldDelete, DeleteAndRecallWriteTheMark) {
    testing::TempDir dir;
    CreateTable(dir.File("C.DBF"), "", 3, {"CODIGO;C;20;0"});
    XBO_dBaseFld table(dir.File("C.DBF"), false, true);
    table.BlankRecord();
    table.Append();
    table.DeleteRecord();
    EXPECT_TRUE(table.Deleted());
    // With one field the header is 32 + 32 + 1 = 65 bytes, so byte 65 is the deletion byte of the
    // first record, and the check reads the file, not the buffer.
    EXPECT_EQ(testing::ReadBytes(dir.File("C.DBF"))[65], '*');
    table.RecallRecord();
    EXPECT_EQ(testing::ReadBytes(dir.File("C.DBF"))[65], ' ');
    // Recalling only clears the mark; the record is still counted.
    EXPECT_EQ(table.RecordCount(), 1);
}

// Version 0x30 tables keep B, G, I, M, T, Y in binary.
TEST(FldBinary, VisualFoxTypesRoundTrip) {
    testing::TempDir dir;
    std::string path = dir.File("V.DBF");
    CreateTable(path, "", 3,
                {"I;I;4;0", "Y;Y;8;4", "T;T;8;0", "B;B;8;0", "M;M;4;0", "G;G;4;0", "C;C;3;0"});
    auto bytes = testing::ReadBytes(path);
    // Turn the file into a 0x30 table: widen the header by the 263-byte area and fix lengths.
    bytes[0] = 0x30;
    const int lengths[] = {4, 8, 8, 8, 4, 4};
    for (int i = 0; i < 6; ++i) bytes[32 * (i + 1) + 16] = static_cast<uint8_t>(lengths[i]);
    // The 263 zero bytes go in at the old header length, after the terminator and before the
    // records, and the header length in bytes 8 and 9 grows by as much.
    bytes.insert(bytes.begin() + GetLE16(&bytes[8]), 263, 0);
    PutLE16(&bytes[8], static_cast<uint16_t>(GetLE16(&bytes[8]) + 263));
    // The record length is the deletion byte plus the seven field lengths: 1 + 4 + 8 + 8 + 8 + 4 +
    // 4 + 3 = 40.
    PutLE16(&bytes[10], 1 + 4 + 8 + 8 + 8 + 4 + 4 + 3);
    testing::WriteBytes(path, bytes);

    XBO_dBaseFld table(path, false, true);
    table.BlankRecord();
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(table.GetNumber(n), 0) << n;
    EXPECT_EQ(table.RawView(1), std::string(4, '\0'));
    table.PutNumber("I", -123.9);
    EXPECT_EQ(table.GetNumber("I"), -123);
    // Y keeps four decimals, so 12.34567 reads back as 12.3457.
    table.PutNumber(2, 12.34567);
    EXPECT_DOUBLE_EQ(table.GetNumber(2), 12.3457);
    // The stamp is the day 2461046, counted in milliseconds from day 1721425, plus 3723004 ms,
    // which is 1 h 2 min 3.004 s. The check below finds the day number itself in the first four
    // bytes.
    double stamp = (2461046.0 - 1721425) * 86400000 + 3723004;
    table.PutNumber(3, stamp);
    EXPECT_EQ(GetLE32(table.RecordBuffer() + table.FieldOffset(3)), 2461046u);
    EXPECT_EQ(table.GetNumber(3), stamp);
    // B holds a double, so 0.1 comes back bit for bit.
    table.PutNumber("B", 0.1);
    EXPECT_EQ(table.GetNumber("B"), 0.1);
    table.PutString("M", "17");  // the .fpt beside it takes the text, its block is binary
    EXPECT_EQ(table.MemoBlock(5), 8u);
    EXPECT_EQ(GetLE32(table.RecordBuffer() + table.FieldOffset(5)), 8u);
    EXPECT_EQ(table.GetString("M"), "17");
    table.PutRaw("I", "    ");
    // Blanks, not NULs, in a binary field also read as zero.
    EXPECT_EQ(table.GetNumber("I"), 0) << "four blanks read as zero";
    EXPECT_EQ(std::string(table.GetString("G")), "-general--");
    table.Append();
    // Appending writes the record and Go(1) reads it back from disk, so the Y value must survive
    // the file.
    table.Go(1);
    EXPECT_EQ(table.GetNumber(2), 12.3457);
}

}  // namespace
}  // namespace kestrel
