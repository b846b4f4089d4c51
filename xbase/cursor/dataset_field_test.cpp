/*
 * Checks the field layer against real tables. One table-driven test covers FieldKindFor over type
 * letters, lengths, decimals and the large-integer setting. A fixture rewrites a one-row,
 * six-field table and reopens the dataset for each case. Reading cases compare AsVariant, AsString
 * and IsNull together. Writing cases set values through SetAsVariant in edit mode and compare the
 * raw stored bytes, cancelling after each case. Expected text such as "2,5" and "05/01/2026"
 * depends on the regional settings in effect.
 */
#include "xbase/cursor/dataset_field.h"

#include <gtest/gtest.h>

#include "xbase/cursor/dataset.h"
#include "xbase/cursor/dataset_test_util.h"
#include "xbase/dbf_object.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {
namespace {

using testing::ErrorOf;

// The cases sit on both sides of the 5-digit and 10-digit boundaries, and include each
// large-integer setting and an unknown type letter.
TEST(FieldKind, ByTypeLengthDecimalsAndLargeIntegerAs) {
    struct Case {
        char type;
        int length, decimals;
        TxbIntFields large;
        std::optional<TxbFieldKind> kind;
    };
    const auto I = TxbIntFields::asInteger;
    const Case cases[] = {
        {'C', 20, 0, I, TxbFieldKind::kText},
        {'D', 8, 0, I, TxbFieldKind::kDate},
        {'N', 8, 2, I, TxbFieldKind::kFloat},
        {'F', 4, 0, I, TxbFieldKind::kSmallInt},
        {'N', 5, 0, I, TxbFieldKind::kInteger},
        {'N', 9, 0, I, TxbFieldKind::kInteger},
        {'N', 10, 0, I, TxbFieldKind::kInteger},
        {'N', 10, 0, TxbIntFields::asLargeInt, TxbFieldKind::kLargeInt},
        {'N', 18, 0, TxbIntFields::asFloat, TxbFieldKind::kFloat},
        {'I', 4, 0, I, TxbFieldKind::kInteger},
        {'L', 1, 0, I, TxbFieldKind::kBoolean},
        {'M', 10, 0, I, TxbFieldKind::kMemo},
        {'B', 10, 0, I, TxbFieldKind::kBlob},
        {'G', 10, 0, I, TxbFieldKind::kBlob},
        {'T', 8, 0, I, TxbFieldKind::kDateTime},
        {'Y', 8, 4, I, TxbFieldKind::kCurrency},
        {'X', 3, 0, I, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldKindFor(c.type, c.length, c.decimals, c.large), c.kind)
            << c.type << c.length << "," << c.decimals;
    }
}

class FieldValues : public ::testing::Test {
  protected:
    // Each entry gives the name, type letter, length and decimals of one field, in the order the
    // raw row values follow.
    static constexpr const char* kFields[] = {"CODIGO;C;10;0", "ESTOQUE;N;6;0", "PRECO;N;8;1",
                                              "DATA;D;8;0",    "ATIVO;L;1;0",   "NUM;F;6;1"};

    // The dataset is closed before the file is rewritten, and translation is set before Open so
    // the new setting applies to this open.
    void Open(const std::vector<std::string>& raw, bool translate = false) {
        ds_.Close();
        testing::MakeTable(dir_.File("V.DBF"),
                           std::vector<std::string>(std::begin(kFields), std::end(kFields)), {raw});
        testing::ConfigureLikeApplication(ds_, dir_.Path().string(), "V");
        ds_.SetTranslateASCII(translate);
        ds_.Open();
    }

    testing::TempDir dir_;
    TKestrelDataSet ds_;
};

TEST_F(FieldValues, ReadingRulesPerKind) {
    struct Case {
        std::vector<std::string> raw;  // CODIGO, ESTOQUE, PRECO, DATA, ATIVO, NUM
        const char* field;
        TxbFieldValue value;
        const char* text;
    };
    // Notable cases: trailing blanks are trimmed from "AB  ", all-blank text is null, lowercase
    // "y" reads true, and a malformed or impossible date reads as null with empty text.
    const Case cases[] = {
        {{"AB  ", "    12"}, "ESTOQUE", int64_t{12}, "12"},
        {{"", ""}, "ESTOQUE", int64_t{0}, "0"},
        {{"", "", "     2.5"}, "PRECO", 2.5, "2,5"},
        {{"", "", "", "", "", "   2.5"}, "NUM", 2.5, "2,5"},
        {{"AB  "}, "CODIGO", std::string("AB"), "AB"},
        {{"   "}, "CODIGO", std::monostate{}, ""},
        {{"", "", "", "20260105"}, "DATA", TxbDate{2026, 1, 5}, "05/01/2026"},
        {{"", "", "", "20261340"}, "DATA", std::monostate{}, ""},
        {{"", "", "", "00000000"}, "DATA", std::monostate{}, ""},
        {{"", "", "", "2026015"}, "DATA", std::monostate{}, ""},
        {{"", "", "", "2026O105"}, "DATA", std::monostate{}, ""},
        {{"", "", "", "", "y"}, "ATIVO", true, "True"},
        {{"", "", "", "", "N"}, "ATIVO", false, "False"},
    };
    for (const Case& c : cases) {
        Open(c.raw);
        TKestrelField& f = ds_.FieldByName(c.field);
        // All three readers are checked on the same row, so the variant, the text and the null
        // test must agree.
        EXPECT_EQ(f.AsVariant(), c.value) << c.field << " " << c.raw.back();
        EXPECT_EQ(f.AsString(), c.text) << c.field << " " << c.raw.back();
        EXPECT_EQ(f.IsNull(), std::holds_alternative<std::monostate>(c.value)) << c.field;
    }
}

// These cases use NUM, an F field with one decimal, so the stored number carries the half that
// gets rounded.
TEST_F(FieldValues, IntegersRoundHalvesToEven) {
    const std::pair<const char*, int64_t> cases[] = {
        {"   2.5", 2}, {"   3.5", 4}, {"  -2.5", -2}, {"   2.6", 3}, {"  -0.4", 0}};
    for (const auto& [raw, expected] : cases) {
        Open({"", "", "", "", "", raw});
        EXPECT_EQ(ds_.FieldByName("NUM").AsInteger(), expected) << raw;
    }
}

TEST_F(FieldValues, TextIsTranslatedBetweenOemAndAnsi) {
    const std::string oem = "P\x87O";  // CP850 c-cedilla
    Open({oem});
    // Without translation, the OEM bytes come back unchanged.
    EXPECT_EQ(ds_.FieldByName("CODIGO").AsString(), oem);
    Open({oem}, true);
    EXPECT_EQ(ds_.FieldByName("CODIGO").AsString(), "P\xE7O");  // CP1252 c-cedilla
    ds_.Edit();
    ds_.FieldByName("CODIGO").SetAsString("\xC7");  // CP1252 capital C-cedilla
    // The converted byte is padded with blanks to the field's 10 characters.
    EXPECT_EQ(ds_.Handler().GetRaw("CODIGO"), std::string("\x80") + std::string(9, ' '));
    ds_.Cancel();
}

TEST_F(FieldValues, WritingRulesPerKind) {
    struct Case {
        const char* field;
        TxbFieldValue value;
        const char* stored;
    };
    // Notable cases: an integer in a text field is stored left-aligned; 2.4 in a whole-number
    // field stores 2; "3,75" in a one-decimal field stores 3.8; February 30 stores blanks; "n"
    // stores F.
    const Case cases[] = {
        {"CODIGO", std::string("ABC"), "ABC       "},
        {"CODIGO", int64_t{42}, "42        "},
        {"CODIGO", std::monostate{}, "          "},
        {"ESTOQUE", int64_t{12}, "    12"},
        {"ESTOQUE", std::string(" 7 "), "     7"},
        {"ESTOQUE", std::monostate{}, "     0"},
        {"ESTOQUE", 2.4, "     2"},
        {"PRECO", std::string("3,75"), "     3.8"},
        {"PRECO", 12.5, "    12.5"},
        {"DATA", TxbDate{2026, 1, 5}, "20260105"},
        {"DATA", TxbDate{2026, 2, 30}, "        "},
        {"DATA", std::monostate{}, "        "},
        {"DATA", std::string("05/01/2026"), "20260105"},
        {"ATIVO", true, "T"},
        {"ATIVO", std::monostate{}, "F"},
        {"ATIVO", std::string("n"), "F"},
    };
    // Every starting value differs from the values written, so each comparison shows a real write.
    Open({"XXXX", "    99", "     9.9", "20200101", "T", "   1.0"});
    for (const Case& c : cases) {
        ds_.Edit();
        ds_.FieldByName(c.field).SetAsVariant(c.value);
        EXPECT_EQ(ds_.Handler().GetRaw(c.field), c.stored) << c.field;
        ds_.Cancel();
    }
    // After Cancel the dataset is out of edit mode, so the write throws before touching the
    // record.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.FieldByName("CODIGO").SetAsString("X"); }),
              "Dataset not in edit or insert mode");
    ds_.Edit();
    // "1x" neither parses nor is blank, so the number path raises the error naming the field.
    EXPECT_EQ(ErrorOf([&] { ds_.FieldByName("ESTOQUE").SetAsString("1x"); }),
              "Invalid Number value for field ESTOQUE");
    ds_.Cancel();
}

}  // namespace
}  // namespace kestrel
