// Expressions compiled against a table and evaluated on its current record: field variables
// under both names, the table functions, the field list and EvaluateInto.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/expr/exp_link.h"
#include "xbase/expr/exp_test_support.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::ExpectAll;

// Each test gets a new table in its own temporary directory, with two records and the second one
// marked deleted. Every test starts from the same data and reopens the file itself.
class ExpTable : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("CONTAGEM.DBF");
        // The third part of each descriptor is the field width the tests rely on: LOJA's 4 plus
        // CODIGO's 20 gives the 24-character keys checked below.
        ASSERT_TRUE(CreateTable(path_, "", 3,
                                {"CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0", "PRECO;F;8;2",
                                 "DATA;D;8;0", "ATIVO;L;1;0"}));
        XBO_dBHandler table(path_, false, true);
        // Every appended record gets PRECO 1.25, so PRECO reads the same on both records.
        auto add = [&table](const char* codigo, const char* loja, double estoque, const char* data,
                            bool ativo) {
            table.BlankRecord();
            table.PutString("CODIGO", codigo);
            table.PutString("LOJA", loja);
            table.PutNumber("ESTOQUE", estoque);
            table.PutNumber("PRECO", 1.25);
            table.PutString("DATA", data);
            table.PutLogical("ATIVO", ativo);
            table.Append();
        };
        add("789", "AB", 12, "20260105", true);
        // The second record keeps DATA empty and a negative stock; the tests read these back as an
        // all-blank date and as -3.
        add("123", "02", -3, "", false);
        // Deleting record 2 lets DELETED() be checked, while the key loop in
        // HandlerOwnsItsLinkAndListsFields still visits it and collects its key.
        table.Go(2);
        table.DeleteRecord();
    }

    testing::TempDir dir_;
    std::string path_;
};

TEST_F(ExpTable, FieldsUnderTheirNameAndQualifiedNames) {
    XBO_dBHandler table(path_, false, false);
    TxbExpUserLink link(table);
    table.Go(1);
    // Type code 3, then both fields at full width: "AB" plus two blanks, then "789" plus 17
    // blanks.
    const std::string key = "3|AB  789" + std::string(17, ' ');
    // Field names match in any case, and also with a table qualifier written as "." or "->". LOJA
    // - CODIGO moves LOJA's two trailing blanks to the end: "AB789" followed by 2 + 17 = 19
    // blanks, still 24 characters. A qualifier naming another table fails like an unknown name.
    ExpectAll(
        {
            {"LOJA+CODIGO", key},
            {"loja+codigo", key},
            {"CONTAGEM.LOJA+CONTAGEM.CODIGO", key},
            {"contagem->loja+Contagem->Codigo", key},
            {"LEN(LOJA+CODIGO)", "4|24"},
            {"ESTOQUE * 2", "4|24"},
            {"PRECO", "4|1.25"},
            {"DATA", "6|20260105"},
            {"ATIVO", "8|T"},
            {"LOJA = 'AB'", "8|T"},
            {"INLIST(LOJA, 'AB')", "8|T"},
            {"LOJA - CODIGO", "3|AB789" + std::string(19, ' ')},
            {"NOSUCH", "!There is no function for NOSUCH"},
            {"CONTAGEM.NOSUCH", "!There is no function for CONTAGEM.NOSUCH"},
            {"OUTRA->LOJA", "!There is no function for OUTRA->LOJA"},
        },
        &link);
    // The empty DATA does not read as the blank date, for which Show prints "blank". It reads as a
    // date whose storage form is eight blanks, and EMPTY still counts it as empty.
    table.Go(2);
    ExpectAll({{"DATA", "6|        "}, {"EMPTY(DATA)", "8|T"}, {"ESTOQUE", "4|-3"}}, &link);
}

TEST_F(ExpTable, TableFunctions) {
    XBO_dBHandler table(path_, false, false);
    TxbExpUserLink link(table);
    // Record 2 is the last one and is deleted, so DELETED() is true and neither BOF() nor EOF()
    // is.
    table.Go(2);
    // TYPE ignores case and trailing blanks in the name. FIELDNO counts fields from 1, gives 0 for
    // an unknown name and refuses a number argument.
    ExpectAll(
        {
            {"RECNO()", "4|2"},
            {"DELETED()", "8|T"},
            {"BOF()", "8|F"},
            {"EOF()", "8|F"},
            {"TYPE('loja ')", "3|C"},
            {"TYPE('DATA')", "3|D"},
            {"FIELDNO('ESTOQUE')", "4|3"},
            {"FIELDNO('NADA')", "4|0"},
            {"FIELDNO(1)", "!Text needed for Argument 1 of FIELDNO"},
        },
        &link);
    // Only the start and the end of this message are fixed; the text between them is not checked.
    EXPECT_THAT(testing::Eval("TYPE('NADA')", &link),
                ::testing::AllOf(::testing::StartsWith("!There is no field name "),
                                 ::testing::EndsWith("->NADA")));
    // Moving past the last record sets EOF().
    table.Go(kGoNext);
    ExpectAll({{"EOF()", "8|T"}}, &link);
    // Table functions exist only with a table.
    EXPECT_EQ(testing::Eval("RECNO()"), "!There is no function for RECNO");
}

TEST_F(ExpTable, HandlerOwnsItsLinkAndListsFields) {
    XBO_dBHandler table(path_, false, false);
    // The handler is built from the table, with no link passed in. The qualified name, mixed case
    // and blanks are accepted as in the field tests.
    TxbExpHandler handler(table, "contagem->loja + codigo + STR(ESTOQUE) + PI");
    // Each field read appears once, unqualified and in upper case, each followed by ";". PI is a
    // variable, not a field, so it is not listed.
    EXPECT_EQ(handler.FieldList(), "LOJA;CODIGO;ESTOQUE;");
    // Text gives the expression upper-cased, with the qualifier and the blanks removed.
    EXPECT_EQ(handler.Text(), "LOJA+CODIGO+STR(ESTOQUE)+PI");
    TxbVariant key(256);
    std::vector<std::string> keys;
    // A handler is compiled for each record, and EvaluateInto puts its text result in key. Both
    // records, the deleted one included, add a key.
    for (table.Go(kGoFirst); !table.Eof(); table.Go(kGoNext)) {
        TxbExpHandler loja_codigo(table, "LOJA+CODIGO");
        loja_codigo.EvaluateInto(key);
        EXPECT_EQ(loja_codigo.ResultType(), TxbExpType::kText);
        keys.emplace_back(key.Bytes());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"AB  789" + std::string(17, ' '),
                                              "02  123" + std::string(17, ' ')}));
}

TEST(ExpTableMemo, MemoFieldsReadTheirTextAndOtherTypesTheirStoredText) {
    testing::TempDir dir;
    const std::string path = dir.File("NOTAS.DBF");
    // NOTA is a memo field (M). OUTRO has type X, which the tests expect back as stored text of
    // type 9.
    ASSERT_TRUE(CreateTable(path, "", 3, {"NOTA;M;10;0", "OUTRO;X;3;0"}));
    XBO_dBHandler table(path, false, true);
    // A long memo text lets NOTA + NOTA show whether reading the field a second time keeps the
    // first operand's text whole.
    const std::string memo = "a memo text well beyond any small-string buffer";
    table.BlankRecord();
    table.PutString("NOTA", memo);
    // Two bytes go into the three-byte field; the tests expect them back as " ab", and OUTRO +
    // OUTRO as " ab ab".
    table.PutRaw("OUTRO", "ab");
    table.Append();
    table.BlankRecord();
    table.Append();
    TxbExpUserLink link(table);
    table.Go(1);
    // Both operands read the same field: each must still see the whole text.
    ExpectAll({{"NOTA + NOTA", "3|" + memo + memo},
               {"OUTRO", "9| ab"},
               {"OUTRO + OUTRO", "9| ab ab"},
               {"OUTRO + 'c'", "!The two sides of an operation do not match"}},
              &link);
    // The second record was appended blank, so NOTA reads as an empty text of length 0.
    table.Go(2);
    ExpectAll({{"NOTA", "3|"}, {"LEN(NOTA)", "4|0"}}, &link);
}

}  // namespace
}  // namespace kestrel
