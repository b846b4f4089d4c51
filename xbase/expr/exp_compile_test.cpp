// The tokenizer, the operator table, the tree builder and the compile errors.
#include <string>

#include <gtest/gtest.h>

#include "xbase/expr/exp_link.h"
#include "xbase/expr/exp_test_support.h"

namespace kestrel {
namespace {

using testing::Eval;
using testing::ExpectAll;

// Subtraction and division group from the left (10-4-3 is 3, 12/2/3 is 2), ^ and ** bind tighter
// than * (2*3^2 is 18), and a minus after an operator is read as a sign (2--3 is 5).
TEST(ExpCompile, PrecedenceAndGrouping) {
    ExpectAll({
        {"2+3*4", "4|14"},
        {"10-4-3", "4|3"},
        {"2^3", "4|8"},
        {"2**3", "4|8"},
        {"2*3^2", "4|18"},
        {"(2+3)*4", "4|20"},
        {"12/2/3", "4|2"},
        {"2--3", "4|5"},
        {"2*-3", "4|-6"},
        {"1+2=3", "8|T"},
        {"1<2 .AND. 2<1 .OR. 1=1", "8|T"},
        {".T. .OR. .F. .AND. .F.", "8|T"},
        {"  7  ", "4|7"},
    });
}

TEST(ExpCompile, NotAppliesToTheRestOfItsGroup) {
    // A .AND. .NOT. B .OR. C is A .AND. ((.NOT. B) .OR. C); .NOT. A .AND. B is (.NOT. A) .AND. B.
    struct Row {
        bool a, b, c;
    };
    // bits runs through all eight combinations of A, B and C, one bit each.
    for (int bits = 0; bits < 8; ++bits) {
        const Row r{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        auto lit = [](bool v) { return std::string(v ? ".T." : ".F."); };
        const std::string first = lit(r.a) + " .AND. .NOT. " + lit(r.b) + " .OR. " + lit(r.c);
        const bool want_first = r.a && (!r.b || r.c);
        EXPECT_EQ(Eval(first), want_first ? "8|T" : "8|F") << first;
        const std::string second = ".NOT. " + lit(r.a) + " .AND. " + lit(r.b);
        EXPECT_EQ(Eval(second), (!r.a && r.b) ? "8|T" : "8|F") << second;
    }
    // .NOT. 1 = 2 gives T, so the comparison is grouped before NOT applies to it.
    ExpectAll({
        {"!.T.", "8|F"},
        {"NOT .F.", "8|T"},
        {"not.f.", "8|T"},
        {"!!.T.", "8|T"},
        {".NOT. 1 = 2", "8|T"},
        {".T. .AND. NOT .F.", "8|T"},
    });
}

// => and =< are accepted beside >= and <=, and keyword spellings match in any case, even with no
// spaces around their dots.
TEST(ExpCompile, EverySpellingOfEachOperator) {
    ExpectAll({
        {"3 EQ 3", "8|T"},     {"3 = 3", "8|T"},       {"3 <> 4", "8|T"},
        {"3 != 4", "8|T"},     {"3 # 4", "8|T"},       {"3 ne 4", "8|T"},
        {"4 > 3", "8|T"},      {"4 GT 3", "8|T"},      {"3 < 4", "8|T"},
        {"3 lt 4", "8|T"},     {"3 >= 3", "8|T"},      {"3 => 3", "8|T"},
        {"3 GE 4", "8|F"},     {"3 <= 3", "8|T"},      {"3 =< 2", "8|F"},
        {"3 LE 3", "8|T"},     {".T. AND .T.", "8|T"}, {".T..and..F.", "8|F"},
        {".F. OR .T.", "8|T"}, {".F..Or..F.", "8|F"},  {"'B' $ 'ABC'", "8|T"},
    });
}

// A date literal is read as {YYYYMMDD} or {DD/MM/YYYY}, both giving 20260105, and {} is a blank
// date; malformed numbers such as + and 1.2.3 give 0 rather than an error.
TEST(ExpCompile, Literals) {
    ExpectAll({
        {"\"AB\"", "3|AB"},
        {"'A\"B'", "3|A\"B"},
        {"[it's]", "3|it's"},
        {"{20260105}", "6|20260105"},
        {"{05/01/2026}", "6|20260105"},
        {"{}", "6|        "},
        {".t.", "8|T"},
        {".F.", "8|F"},
        {"1.5", "4|1.5"},
        {"-2", "4|-2"},
        {"+", "4|0"},
        {"1.2.3", "4|0"},
        {"TRUE", "8|T"},
        {"false", "8|F"},
        {"PI", "4|3.141592653589793"},
    });
}

// Unknown names are told apart by what follows: a name with ( is looked up as a function, any
// other as a field or variable.
TEST(ExpCompile, Errors) {
    ExpectAll({
        {"\"ABC", "!Missing closing \"\"\" on literal"},
        {"'ABC", "!Missing closing \"'\" on literal"},
        {"[ABC", "!Missing closing \"[\" on literal"},
        {"{2026", "!Missing closing \"{\" on literal"},
        {".X.", "!Expecting \".T.\" or \".F.\""},
        {".T", "!Missing closing period"},
        {"(1+2", "!Missing closing parentheses"},
        {"LEFT('A',1", "!Missing closing parentheses"},
        {"LEFT('A)',1", "!Missing closing parentheses"},
        {"1+", "!Syntax Error in expression \"1+\""},
        {"1 2", "!Syntax Error in expression \"1 2\""},
        {"1 + * 2", "!Syntax Error in expression \"1 + * 2\""},
        {"1 ! 2", "!Syntax Error in expression \"1 ! 2\""},
        {"1 <=> 2", "!Syntax Error in expression \"1 <=> 2\""},
        {"1 FOO 2", "!Syntax Error in expression \"1 FOO 2\""},
        {"@", "!Syntax Error in expression \"@\""},
        {"!", "!Syntax Error in expression \"!\""},
        {"()", "!Expression cannot be evaluated"},
        {"NOSUCH(1)", "!There is no function for NOSUCH"},
        {"NoSuch", "!Field/variable NoSuch is unknown"},
        {"T.X->Y", "!Field/variable T.X->Y is unknown"},
        {"1 .AND. 2", "!A assigned value is required but invalid"},
    });
    // A group is cut at the first closing parenthesis, even a quoted one.
    EXPECT_EQ(Eval("(\"a)b\")"), "!Missing closing \"\"\" on literal");
}

// With a table link present, an unknown bare name is reported as a missing function instead of an
// unknown field.
TEST(ExpCompile, NameWithATableLinkThatIsNotThereIsNoFunction) {
    TxbExpUserLink link;
    EXPECT_EQ(Eval("NOSUCH", &link), "!There is no function for NOSUCH");
}

// Blank text compiles to no tree; evaluating it gives kUnknown, and EvaluateInto turns a numeric
// variant into an empty character one.
TEST(ExpCompile, EmptyTextHasNoTree) {
    TxbExpHandler handler(nullptr, "   ");
    EXPECT_FALSE(handler.HasTree());
    EXPECT_EQ(handler.Evaluate().type, TxbExpType::kUnknown);
    TxbVariant variant;
    variant.SetNumber(3);
    handler.EvaluateInto(variant);
    EXPECT_EQ(variant.Type(), TxbVarType::kCharacter);
    EXPECT_TRUE(variant.IsEmpty());
}

// After the failure the handler keeps neither the new text nor the tree of the earlier 1+1.
TEST(ExpCompile, FailedCompileLeavesNoTree) {
    TxbExpHandler handler(nullptr, "1+1");
    EXPECT_THROW(handler.SetExpression("1+"), EKestrelExpression);
    EXPECT_FALSE(handler.HasTree());
    EXPECT_EQ(handler.Text(), "");
}

// Quoted (, ) and commas inside an argument do not split it, and a blank date cannot be added to
// text.
TEST(ExpCompile, FunctionArgumentsDropEmptyPieces) {
    // Two commas in a row give one argument fewer: IIF gets its condition and one branch.
    ExpectAll({
        {"IIF(.T.,,'A')", "3|A"},
        {"IIF(.F.,'A',)", "1|"},
        {"LEFT( 'ABC' , 2 )", "3|AB"},
        {"AT(',', 'a,b')", "4|2"},
        {"LEN('(' + \")\" + [,] + {})", "!The two sides of an operation do not match"},
        {"LEN(\"(\" + ')' + [,])", "4|3"},
    });
}

// The rebuilt text drops spaces, upper-cases names and keywords, puts NOT in parentheses, writes
// <> as # and $ as in string, keeps the decimals as written and shows dates as DD/MM/YYYY.
TEST(ExpCompile, TextIsRebuiltFromTheTree) {
    struct Row {
        std::string_view expression, text;
    };
    for (const Row& row : std::initializer_list<Row>{
             {"1 + 2*3", "1+2*3"},
             {"(1+2) * 3", "(1+2)*3"},
             {".t. and not .f.", ".T..AND.(.NOT..F.)"},
             {"'a' $ \"b\"", "\"a\"in string\"b\""},
             {"1.50 <> 2", "1.50#2"},
             {"upper( 'x' )", "UPPER(\"x\")"},
             {"{20260105}", "{05/01/2026}"},
         }) {
        TxbExpHandler handler(nullptr, row.expression);
        EXPECT_EQ(handler.Text(), row.text) << row.expression;
    }
}

// Each limit ends in an error or inf, never a crash: depth limits for parentheses, operator
// chains, NOT chains and nested calls, overflow to inf for huge numbers, and a 65535-character cap
// on text and on SPACE results.
TEST(ExpCompile, HostileTextsFailCleanly) {
    const std::string deep_open(5000, '(');
    EXPECT_EQ(Eval(deep_open + "1" + std::string(5000, ')')), "!Expression is nested too deeply");
    EXPECT_EQ(Eval(deep_open), "!Missing closing parentheses");
    std::string chain = "1";
    for (int i = 0; i < 3000; ++i) chain += "+1";
    EXPECT_EQ(Eval(chain), "!Expression is nested too deeply");
    std::string nots;
    for (int i = 0; i < 3000; ++i) nots += ".T. .AND. .NOT. ";
    EXPECT_EQ(Eval(nots + ".T."), "!Expression is nested too deeply");
    std::string calls;
    for (int i = 0; i < 3000; ++i) calls += "ABS(";
    EXPECT_EQ(Eval(calls + "1" + std::string(3000, ')')), "!Expression is nested too deeply");
    // A 400-digit number overflows the numeric range to inf instead of failing.
    EXPECT_EQ(Eval(std::string(400, '9')), "4|inf");
    EXPECT_EQ(Eval("2^99999999999999999999"), "4|inf");
    // Exponent notation is not accepted, so this is a syntax error rather than a length error from
    // SPACE.
    EXPECT_EQ(Eval("SPACE(1e9)"), "!Syntax Error in expression \"SPACE(1e9)\"");
    EXPECT_EQ(Eval("SPACE(999999999)"), "!Result of SPACE is longer than 65535 characters");
    EXPECT_EQ(Eval("LEN(SPACE(65535))"), "4|65535");
    // 65533 characters between two quotes make exactly 65535 characters of text, the largest
    // accepted; one more character is refused.
    const std::string literal(65533, 'x');
    EXPECT_EQ(Eval("'" + literal + "'"), "3|" + literal);
    EXPECT_EQ(Eval("'" + literal + "x'"), "!Expression is longer than 65535 characters");
}

}  // namespace
}  // namespace kestrel
