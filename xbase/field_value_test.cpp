/*
 * Checks each value codec against table files built byte by byte, in both directions: text stored
 * with FieldWriter and read back with FieldReader, PutNumber against Put of the same number's
 * text, and a level 7 table's binary fields read from hand-made records. Each test makes its table
 * in its own temporary directory. The first and last tests patch or write the header bytes
 * directly, so they do not depend on the builder knowing those field types.
 */
#include "xbase/field_value.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "xbase/dbf_build.h"
#include "xbase/dbf_format.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// The binary types of version 0x30 tables as text, both ways.
TEST(FieldValue, VisualFoxBinaryTypesRoundTrip) {
    testing::TempDir dir;
    std::string path = dir.File("V.DBF");
    CreateTable(path, "", 3, {"I;C;4;0", "Y;C;8;0", "T;C;8;0", "B;C;8;0"});
    auto bytes = testing::ReadBytes(path);
    // The first byte marks the table as version 0x30, the one whose binary types I, Y, T and B the
    // test exercises.
    bytes[0] = 0x30;
    const char types[] = "IYTB";
    for (int i = 0; i < 4; ++i) {
        bytes[32 * (i + 1) + 11] = static_cast<uint8_t>(types[i]);
        bytes[32 * (i + 1) + 16] = i == 0 ? 4 : 8;
    }
    // Inserts 263 zero bytes where the records began and moves the 16-bit header length at offset
    // 8 on by the same amount, so records are still found after the grown header.
    bytes.insert(bytes.begin() + GetLE16(&bytes[8]), 263, 0);
    PutLE16(&bytes[8], static_cast<uint16_t>(GetLE16(&bytes[8]) + 263));
    // The record length becomes the deletion byte plus the four field lengths: 1 + 4 + 8 + 8 + 8 =
    // 29.
    PutLE16(&bytes[10], 1 + 4 + 8 + 8 + 8);
    testing::WriteBytes(path, bytes);

    XBO_dBHandler t(path, false, true);
    TextCodec codec("CP1252");
    FieldWriter writer(t, codec);
    FieldReader reader(t, codec);
    writer.Blank();
    const char* texts[] = {"-42", "-12.3400", "2026-01-05T01:02:03.004", "0.1"};
    const ValueKind kinds[] = {ValueKind::kNumber, ValueKind::kNumber, ValueKind::kDateTime,
                               ValueKind::kNumber};
    // An empty reason means each text was stored exactly as given.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(writer.Put(t.Fields()[i], texts[i], false), "");
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.clear();
        EXPECT_EQ(reader.Read(t.Fields()[i], out), kinds[i]);
        // Each value reads back as the very text stored, so the currency keeps its four decimals
        // as "-12.3400".
        EXPECT_EQ(out, texts[i]);
    }
    writer.Blank();
    out.clear();
    // After Blank the date-time field holds no value and reads as null, not as a zero date-time.
    EXPECT_EQ(reader.Read(t.Fields()[2], out), ValueKind::kNull) << "no date-time";
    EXPECT_NE(writer.Put(t.Fields()[2], "2026-13-05T00:00:00", false), "");
    // An integer field refuses a fraction rather than cutting it.
    EXPECT_NE(writer.Put(t.Fields()[0], "1.5", false), "");
}

// The cases cover the fifteen-digit limit: 10 * 1.1 gives "11", not 11.000000000000002; 1e15 has
// sixteen digits and so turns to exponent form; -0.0 keeps its sign.
TEST(FieldValue, NumberTextHasFifteenDigits) {
    const std::pair<double, const char*> cases[] = {
        {10 * 1.1, "11"}, {0.1 + 0.2, "0.3"},  {1.0 / 3, "0.333333333333333"},
        {-0.0, "-0"},     {-42, "-42"},        {123456789012345, "123456789012345"},
        {1e15, "1e+15"},  {2.5e-7, "2.5e-07"}, {1e300, "1e+300"}};
    for (const auto& [value, text] : cases) {
        char out[kNumberTextSize];
        EXPECT_EQ(NumberText(value, out), text) << value;
    }
}

// PutNumber stores what Put stores for the number's text, byte for byte and reason for reason,
// whole numbers (which skip the text) and the rest, in fields that take them as they are, with
// decimals to add, only without them, or not at all.
TEST(FieldValue, PutNumberStoresWhatPutStoresForTheText) {
    testing::TempDir dir;
    const std::string path = dir.File("N.DBF");
    CreateTable(
        path, "", 3,
        {"QTD;N;6;0", "PRECO;N;8;2", "PEQ;N;3;0", "TAXA;F;6;1", "GRANDE;N;20;0", "NOME;C;8;0"});
    XBO_dBHandler t(path, false, true);
    TextCodec codec("CP1252");
    FieldWriter writer(t, codec);
    const double values[] = {0,      -0.0,     5,      -5,      12,
                             999,    1000,     -99,    -100,    123456,
                             999999, 1e6,      -99999, 1e14,    999999999999999,
                             1e15,   0.5,      2.675,  1.1 * 3, -1.25,
                             1e300,  HUGE_VAL, NAN};
    for (const TxbFieldDesc& f : t.Fields()) {
        for (double value : values) {
            for (bool lossy : {false, true}) {
                char text[kNumberTextSize];
                // Blanking before each store keeps the previous value out of the snapshot taken on
                // the next line.
                writer.Blank();
                const std::string expected_reason = writer.Put(f, NumberText(value, text), lossy);
                const std::string expected(reinterpret_cast<const char*>(t.RecordBuffer()),
                                           t.RecordLength());
                writer.Blank();
                EXPECT_EQ(writer.PutNumber(f, value, lossy), expected_reason)
                    << f.name << " " << value << (lossy ? " lossy" : "");
                EXPECT_EQ(
                    std::string(reinterpret_cast<const char*>(t.RecordBuffer()), t.RecordLength()),
                    expected)
                    << f.name << " " << value << (lossy ? " lossy" : "");
            }
        }
    }
    writer.Blank();
    // 123456 needs 9 characters with its two decimals in N(8,2), so it is stored as a whole number
    // with an empty reason.
    EXPECT_EQ(writer.PutNumber(t.Fields()[1], 123456, false), "");
    EXPECT_EQ(t.GetRaw("PRECO"), "  123456") << "without its decimals when they do not fit";
    // -100 needs four characters, one more than N(3,0) holds.
    EXPECT_EQ(writer.PutNumber(t.Fields()[2], -100, false), "too big for N(3,0)");
}

// A level 7 table from its bytes: 48-byte descriptors with long names after the 68-byte header,
// big-endian binary numbers (a long with its sign bit flipped), a timestamp counted in ms from
// year 1. A long or timestamp of zero bytes was never written: null.
TEST(FieldValue, Level7TableFromBytes) {
    struct Field {
        const char* name;
        char type;
        uint8_t length;
    };
    const Field fields[] = {{"NOME_DO_PRODUTO_LONGO", 'C', 10},
                            {"QTD", 'I', 4},
                            {"PRECO", 'O', 8},
                            {"QUANDO", '@', 8},
                            {"DIA", 'D', 8},
                            {"ID", '+', 4}};
    // 43 bytes: the deletion byte, then NOME 10, QTD 4, PRECO 8, QUANDO 8, DIA 8 and ID 4.
    const uint16_t record_length = 1 + 10 + 4 + 8 + 8 + 8 + 4;
    // The header, six descriptors and one terminator byte.
    const uint16_t header_length = kLevel7HeaderSize + 6 * kLevel7DescriptorSize + 1;
    std::vector<uint8_t> bytes(header_length, 0);
    bytes[kHdrVersion] = kVersionDbase4;
    PutLE32(&bytes[kHdrRecordCount], 2);
    PutLE16(&bytes[kHdrHeaderLength], header_length);
    PutLE16(&bytes[kHdrRecordLength], record_length);
    std::memcpy(&bytes[kHdrLevel7Driver], "DBWINUS0", 8);
    for (size_t i = 0; i < 6; ++i) {
        uint8_t* d = &bytes[kLevel7HeaderSize + i * kLevel7DescriptorSize];
        std::memcpy(d + kFld7Name, fields[i].name, std::strlen(fields[i].name));
        d[kFld7Type] = static_cast<uint8_t>(fields[i].type);
        d[kFld7Length] = fields[i].length;
    }
    bytes[header_length - 1] = kTerminator;

    std::vector<uint8_t> record(record_length, ' ');
    uint8_t* p = record.data() + 1;
    std::memcpy(p, "Arroz", 5);
    PutLevel7Int(p + 10, -42);
    PutBEDouble(p + 14, 12.5);
    // 2026-01-05 01:02:03.004: Julian day 2461046.
    PutBEDouble(p + 22, double((2461046LL - kLevel7StampDayZero) * 86400000LL + 3723004));
    std::memcpy(p + 30, "20260105", 8);
    PutLevel7Int(p + 38, 1);
    bytes.insert(bytes.end(), record.begin(), record.end());
    std::memset(&record[1], ' ', 10);
    // Zeroes everything from QTD (record byte 11) to the end; the next lines put back the blank
    // date and the ID.
    std::fill(record.begin() + 11, record.end(), 0);  // never written: zero bytes, blank date
    // Record bytes 31 to 38 are DIA (p + 30), which is blanked rather than zeroed.
    std::memset(&record[31], ' ', 8);
    // The second record is marked deleted, which the loop checks with Deleted().
    record[0] = '*';
    PutLevel7Int(&record[39], 2);
    bytes.insert(bytes.end(), record.begin(), record.end());
    // The end-of-file byte follows the last record.
    bytes.push_back(kEndOfFile);

    testing::TempDir dir;
    std::string path = dir.File("L7.DBF");
    testing::WriteBytes(path, bytes);
    XBO_dBHandler t(path, false, false);
    ASSERT_TRUE(t.IsLevel7());
    ASSERT_EQ(t.FieldCount(), 6);
    EXPECT_EQ(t.Fields()[0].name, "NOME_DO_PRODUTO_LONGO");
    TextCodec codec("CP1252");
    FieldReader reader(t, codec);
    struct Expected {
        ValueKind kind;
        const char* text;
    };
    const Expected rows[2][6] = {
        {{ValueKind::kText, "Arroz"},
         {ValueKind::kNumber, "-42"},
         {ValueKind::kNumber, "12.5"},
         {ValueKind::kDateTime, "2026-01-05T01:02:03.004"},
         {ValueKind::kDate, "20260105"},
         {ValueKind::kNumber, "1"}},
        {{ValueKind::kText, ""},
         {ValueKind::kNull, ""},
         {ValueKind::kNumber, "0"},
         {ValueKind::kNull, ""},
         {ValueKind::kNull, ""},
         {ValueKind::kNumber, "2"}},
    };
    for (int r = 0; r < 2; ++r) {
        // Records are numbered from 1.
        t.Go(r + 1);
        EXPECT_EQ(t.Deleted(), r == 1);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(fmt::format("record {}, field {}", r + 1, fields[i].name));
            std::string out;
            EXPECT_EQ(reader.Read(t.Fields()[i], out), rows[r][i].kind);
            EXPECT_EQ(out, rows[r][i].text);
        }
    }
}

}  // namespace
}  // namespace kestrel
