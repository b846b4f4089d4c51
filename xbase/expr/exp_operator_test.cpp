// Evaluation of operators over logical, numeric, date and text operands.
#include <gtest/gtest.h>

#include "xbase/expr/exp_link.h"
#include "xbase/expr/exp_test_support.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::Eval;
using testing::ExpectAll;

TEST(ExpOperator, Numbers) {
    // Following the order of TypeName's table, the number before the bar is the result type's code
    // (3 Text, 4 Number, 6 Date, 8 Boolean) and a leading '!' is the error message. Powers with
    // exponents of 1 or below return the base, and 2^3.9 truncates to 2^3 = 8.
    ExpectAll({
        {"7/2", "4|3.5"},
        {"2^0", "4|2"},
        {"2^-3", "4|2"},
        {"2^1", "4|2"},
        {"2^3.9", "4|8"},
        {"1.5^2", "4|2.25"},
        {"3 > 2", "8|T"},
        {"3 < 2", "8|F"},
        {"2 >= 2", "8|T"},
        {"2 # 2", "8|F"},
        {"1/0", "!Floating point division by zero"},
        {"1 $ 2", "!A assigned value is required but invalid"},
        {"1 == 1", "!A assigned value is required but invalid"},
        {"NOT 1", "!A assigned value is required but invalid"},
    });
}

TEST(ExpOperator, DatesMixWithNumbersAndTakeTheRightOperandsType) {
    // Date and number operands mix freely, and the sum takes whichever type stands on the right.
    // The difference of two dates is a plain number of days.
    ExpectAll({
        {"{20260105} + 1", "4|2461047"},
        {"1 + {20260105}", "6|20260106"},
        {"{20260105} - {20260101} = 4", "8|T"},
        {"{20260105} > {20260101}", "8|T"},
        {"{20260105} = 2461046", "8|T"},
    });
}

TEST(ExpOperator, Logicals) {
    // Arithmetic on logicals fails with the number message, while ordering and == fail with the
    // assigned message.
    ExpectAll({
        {".T. = .T.", "8|T"},
        {".T. # .F.", "8|T"},
        {".T. + .T.", "!A number value is required but invalid"},
        {".T. ^ .T.", "!A number value is required but invalid"},
        {".T. > .F.", "!A assigned value is required but invalid"},
        {".T. == .T.", "!A assigned value is required but invalid"},
    });
}

TEST(ExpOperator, Texts) {
    // In subtraction the left side's trailing blanks move to the end of the result. Comparisons
    // ignore trailing blanks and, by default, respect case.
    ExpectAll({
        {"'AB' + 'CD'", "3|ABCD"},
        {"'ABC  ' - 'DE'", "3|ABCDE  "},
        {"'   ' - 'A'", "3|A   "},
        {"'AB  ' = 'AB'", "8|T"},
        {"'AB' = 'AB  '", "8|T"},
        {"'' = ''", "8|T"},
        {"'' < 'A'", "8|T"},
        {"'A' > ''", "8|T"},
        {"'ab' = 'AB'", "8|F"},
        {"'a' < 'B'", "8|T"},
        {"'b' > 'A'", "8|T"},
        {"'a' < 'A'", "8|T"},
        {"'ABC' $ 'XXABCXX'", "8|T"},
        {"'ABD' $ 'XXABCXX'", "8|F"},
        {"'AB' * 'CD'", "!A assigned value is required but invalid"},
        {"'AB' == 'AB'", "!A assigned value is required but invalid"},
        {"'AB' .AND. 'CD'", "!A assigned value is required but invalid"},
        {"'1' = 1", "!The two sides of an operation do not match"},
        {"1 = '1'", "!The two sides of an operation do not match"},
        {".T. = 1", "!The two sides of an operation do not match"},
    });
}

TEST(ExpOperator, PatternMatch) {
    ExpectAll({
        {"'JOHN' = 'JO*'", "8|T"},
        {"'JOHN' = '*OH*'", "8|T"},
        {"'JOHN' = '*HN'", "8|T"},
        {"'JOHN' = 'J?H*'", "8|T"},
        {"'JOHN' = 'J?X*'", "8|F"},
        {"'JOHN' < 'JX*'", "8|T"},  // no match counts as less
        {"'JOHN' = '*'", "8|T"},
        {"'JO' = 'JO*'", "8|F"},     // a value shorter than the pattern never matches
        {"'XJOHN' = 'JO*'", "8|T"},  // the prefix is found anywhere
        {"'JOHN' = 'J?HN'", "8|F"},  // without a star the text compares as written
    });
    // With wildcards off, the star is compared as an ordinary character, so the match fails.
    TxbExpOptions plain;
    plain.wildcards = false;
    ExpectAll({{"'JOHN' = 'JO*'", "8|F"}}, nullptr, plain);
}

TEST(ExpOperator, CaseInsensitiveOption) {
    TxbExpOptions options;
    options.case_insensitive = true;
    ExpectAll(
        {
            {"'ab' = 'AB'", "8|T"},
            {"'john' = 'JO*'", "8|T"},
            {"'\xE7' = '\xC7'", "8|T"},  // c cedilla in both cases
        },
        nullptr, options);
}

TEST(ExpOperator, TargetMissingIsReportedWithTheOperatorsText) {
    // Only reachable through a tree built by hand: the compiler always gives both operands.
    TxbExpOperator op(TxbExpOp::kContained, 5, {});
    // A null left with a non-NOT operator reaches the missing-target error before either operand
    // is evaluated.
    op.Bind(nullptr, std::make_unique<TxbExpBlnLit>(true));
    EXPECT_EQ(testing::ErrorOf<EKestrelExpression>([&] { op.Evaluate(); }),
              "Target value missing for in string operation");
}

TEST(ExpOperator, UserVariablesInALink) {
    TxbExpUserLink link;
    auto name = std::make_unique<TxbUserDefFieldVar>("NOME;CLIENTE.NOME", 10);
    TxbUserDefFieldVar* variable = name.get();
    // Both names are entered, so Add returns 2, and the use count rises by the same amount.
    EXPECT_EQ(link.Variables().Add(std::move(name)), 2);
    EXPECT_EQ(variable->UseCount(), 2);
    variable->SetText("MARIA     ");
    ExpectAll(
        {
            {"nome", "3|MARIA     "},
            {"CLIENTE.NOME + '!'", "3|MARIA     !"},
            {"cliente->nome = 'MARIA'", "8|T"},
            {"CLIENTE.OUTRO", "!There is no function for CLIENTE.OUTRO"},
        },
        &link);
    // A name already present is refused.
    EXPECT_EQ(link.Variables().Add(std::make_unique<TxbUserDefFieldVar>("NOME", 1)), 0);
    TxbExpHandler handler(&link, "NOME + CLIENTE->NOME");
    // Each reference to the variable adds its own text once; both spellings resolve to the same
    // variable and list as NOME.
    EXPECT_EQ(handler.FieldList(kVarKindPlain), "NOME;NOME;");
    EXPECT_EQ(handler.FieldList(), "");
}

TEST(ExpOperator, EvaluateIntoStoresByType) {
    struct Row {
        std::string_view expression;
        TxbVarType type;
        TxbExpType result;
    };
    // EvaluateInto stores the result in a variant whose type follows the expression's result type.
    // An IIF with empty branches leaves both untyped.
    for (const Row& row : std::initializer_list<Row>{
             {"'AB'", TxbVarType::kCharacter, TxbExpType::kText},
             {"1.5", TxbVarType::kNumeric, TxbExpType::kNumber},
             {"{20260105}", TxbVarType::kDate, TxbExpType::kDate},
             {"CTOD('')", TxbVarType::kDate, TxbExpType::kDate},
             {".T.", TxbVarType::kLogical, TxbExpType::kBoolean},
             {"IIF(.T.,,)", TxbVarType::kNone, TxbExpType::kUnknown},
         }) {
        TxbExpHandler handler(nullptr, row.expression);
        TxbVariant variant;
        handler.EvaluateInto(variant);
        EXPECT_EQ(variant.Type(), row.type) << row.expression;
        EXPECT_EQ(handler.ResultType(), row.result) << row.expression;
    }
    TxbExpHandler date(nullptr, "{20260105}");
    TxbVariant variant;
    date.EvaluateInto(variant);
    // A date result is stored as its day number, and a blank CTOD gives day 0.
    EXPECT_EQ(variant.AsDate(), 2461046);
    TxbExpHandler blank(nullptr, "CTOD('')");
    blank.EvaluateInto(variant);
    EXPECT_EQ(variant.AsDate(), 0);
}

}  // namespace
}  // namespace kestrel
