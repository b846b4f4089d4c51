// Every function of the library: its main path, its argument checks and the boundaries.
#include <gtest/gtest.h>

#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_registry.h"
#include "xbase/expr/exp_test_support.h"

namespace kestrel {
namespace {

using testing::Eval;
using testing::ExpectAll;

// The count is exact, so adding or removing any global function changes it; PI is checked as a
// variable here and is also called as the function PI() in the other tests.
TEST(FnLibrary, RegistersEveryGlobalFunctionAndVariable) {
    EXPECT_EQ(GlobalFunctions().Count(), 55u);
    for (const char* name : {"TRUE", "FALSE", "PI"})
        EXPECT_NE(GlobalVariables().Find(name), nullptr) << name;
}

// Expected strings starting with "!" are error messages; otherwise the number before "|" follows
// the result type in these cases: 3 for text, 4 for numbers, 6 for dates, 8 for logicals. A
// missing argument gives the same message as one of the wrong type, and function names match in
// any case.
TEST(FnLibrary, ArgumentChecks) {
    ExpectAll({
        {"IIF(1, 2, 3)", "!Boolean needed for Argument 1 of IIF"},
        {"LEFT('ABC')", "!Number needed for Argument 2 of LEFT"},
        {"UPPER(1)", "!Text needed for Argument 1 of UPPER"},
        {"ABS('1')", "!Number needed for Argument 1 of ABS"},
        {"ABS()", "!Number needed for Argument 1 of ABS"},
        {"DTOS(2461046)", "3|20260105"},  // a number passes where a date is asked for
        {"abs(-2)", "4|2"},
    });
}

// The cases sit on the domain edges. MOD(7.9, 3.9) truncates both operands to 7 and 3 before
// taking the remainder, giving 1. INT truncates toward zero (-1.7 gives -1) while FLOOR rounds
// down (-1.2 gives -2). The ATN2 bounds pick the quadrant: atan2(1, -1) is about 2.356 and
// atan2(-1, -1) about -2.356.
TEST(FnLibrary, Math) {
    ExpectAll({
        {"ABS(-2.5)", "4|2.5"},
        {"ACOS(1)", "4|0"},
        {"ACOS(1.5)", "!Argument for ACOS must be -1 to +1"},
        {"ASIN(-2)", "!Argument for ASIN must be -1 to +1"},
        {"ASIN(0)", "4|0"},
        {"ATAN(0)", "4|0"},
        {"ATN2(1, -1) > 2.35", "8|T"},
        {"ATN2(-1, -1) < -2.35", "8|T"},
        {"CEILING(1.2)", "4|2"},
        {"CEILING(-1.2)", "4|-1"},
        {"FLOOR(-1.2)", "4|-2"},
        {"INT(-1.7)", "4|-1"},
        {"COS(0)", "4|1"},
        {"SIN(0)", "4|0"},
        {"TAN(0)", "4|0"},
        {"DTOR(180) = PI()", "8|T"},
        {"RTOD(PI())", "4|180"},
        {"LOG(1)", "4|0"},
        {"LOG(0)", "!Argument for LOG must be > 0"},
        {"LOG10(1000)", "4|3"},
        {"LOG10(-1)", "!Argument for LOG10 must be > 0"},
        {"MOD(7, 3)", "4|1"},
        {"MOD(-7, 3)", "4|-1"},
        {"MOD(7.9, 3.9)", "4|1"},
        {"MOD(7, 0)", "!Division by zero"},
        {"PI()", "4|3.141592653589793"},
    });
}

TEST(FnLibrary, Text) {
    ExpectAll({
        {"ALLTRIM('  AB  ')", "3|AB"},
        {"LTRIM('  AB  ')", "3|AB  "},
        {"TRIM('  AB  ')", "3|  AB"},
        {"RTRIM('AB' + CHR(9) + ' ')", "3|AB"},
        {"ASC('A')", "4|65"},
        {"ASC('')", "4|0"},
        {"AT('B', 'ABCB')", "4|2"},
        {"AT('B', 'ABCB', 2)", "4|4"},
        {"AT('B', 'ABCB', 5)", "4|4"},  // more than there are: the last one found
        {"AT('X', 'ABCB')", "4|0"},
        {"AT('', 'ABC')", "4|0"},
        {"ATC('b', 'aBc')", "4|2"},
        {"ATC('\xE9', '\xC9')", "4|0"},  // accents are not upper-cased
        {"CHR(65)", "3|A"},
        {"CHR(64.6)", "3|A"},
        {"CHR(256)", "!A Byte value is required but invalid"},
        {"CHR(-1)", "!A Byte value is required but invalid"},
        {"LEFT('ABC', 2)", "3|AB"},
        {"LEFT('ABC', 0.01)", "3|"},
        {"LEFT('ABC', 9)", "3|ABC"},
        {"RIGHT('ABC', 2)", "3|BC"},
        {"RIGHT('ABC', 9)", "3|ABC"},
        {"RIGHT('ABC', 0)", "3|ABC"},
        {"LEN('AB  ')", "4|4"},
        {"UPPER('a\xE7\xE3o')", "3|A\xC7\xC3O"},
        {"LOWER('A\xC7\xC3O')", "3|a\xE7\xE3o"},
        {"PADC('AB', 5, '*')", "3|*AB**"},
        {"PADL('AB', 4)", "3|  AB"},
        {"PADR('AB', 4, '-')", "3|AB--"},
        {"PADL('ABCDE', 3)", "3|ABCDE"},
        {"PADL(12, 4, '0')", "3|0012"},
        {"PADR(.T., 2)", "3|T "},
        {"PADL('A', 99999)", "!Result of PADL is longer than 65535 characters"},
        {"PROPER('jOAO da-silva')", "3|Joao Da-Silva"},
        {"PROPER(\"o'neil\")", "3|O'neil"},
        {"SOUNDEX('ROBERT')", "3|R163"},
        {"SOUNDEX('Rupert')", "3|R163"},
        {"SOUNDEX('A')", "3|A000"},
        {"SOUNDEX('')", "3|0000"},
        {"SOUNDEX('Tymczak')", "3|T520"},  // letters without a digit are dropped first
        {"SPACE(3) + '|'", "3|   |"},
        {"SPACE(-1)", "3|"},
        {"STRTRAN('ABAB', 'B', 'x')", "3|AxAx"},
        {"STRTRAN('ABAB', 'B')", "3|AA"},
        {"STRTRAN('ABABAB', 'B', 'x', 2)", "3|ABAxAx"},
        {"STRTRAN('ABABAB', 'B', 'x', 2, 1)", "3|ABAxAB"},
        {"STRTRAN('ABAB', 'B', 1)", "3|AA"},
        {"STRTRAN('', 'B', 'x')", "3|"},
        {"STRTRAN('AB', '', 'x')", "3|AB"},
        {"STRTRAN('aaa', 'aa', 'b')", "3|ba"},
        {"STRTRAN(SPACE(60000), ' ', '  ')", "!Result of STRTRAN is longer than 65535 characters"},
        {"SUBSTR('ABCDE', 2, 3)", "3|BCD"},
        {"SUBSTR('ABCDE', 6)", "3|"},
        {"SUBSTR('ABCDE', 4, 10)", "3|DE"},
        {"SUBSTR('ABCDE', 0)", "3|"},
        {"SUBSTR('ABCDE', 2)", "3|BCDE"},
        {"SUBSTR('ABCDE', 2, 0)", "3|"},
    });
}

// STR rounds halves away from zero (2.5 gives 3, -2.5 gives -3), pads to a default width of 10,
// and fills the width with asterisks when the value does not fit. STRZERO only turns leading
// blanks into zeros, so the minus sign stays inside. The VAL cases expect a comma as the decimal
// separator, so '3.5' gives 0. CTOD and DTOC put the day before the month.
TEST(FnLibrary, Conversions) {
    ExpectAll({
        {"STR(3.14159, 6, 2)", "3|  3.14"},
        {"STR(123456, 3)", "3|***"},
        {"STR(42)", "3|        42"},
        {"STR(2.5, 3)", "3|  3"},
        {"STR(-2.5, 3)", "3| -3"},
        {"STR(0.125, 5, 2)", "3| 0.13"},
        {"STR(9.999, 5, 2)", "3|10.00"},
        {"STR(-0.001, 5, 2)", "3| 0.00"},
        {"STR(1, 3, 3)", "3|***"},
        {"STR(1, 0)", "3|"},
        {"STR(1, 99999)", "!Result of STR is longer than 65535 characters"},
        {"STR(1/3, 10, 100)", "3|**********"},
        {"STRZERO(5, 4)", "3|0005"},
        {"STRZERO(-5, 4)", "3|00-5"},
        {"VAL('3,5')", "4|3.5"},
        {"VAL(' -12 ')", "4|-12"},
        {"VAL('3.5')", "4|0"},
        {"VAL('abc')", "4|0"},
        {"VAL('')", "4|0"},
        {"CTOD('')", "6|blank"},
        {"CTOD('05/01/2026')", "6|20260105"},
        {"CTOD('20260105')", "6|20260105"},
        {"CTOD('00000000')", "6|        "},
        {"CTOD('31/02/2026')", "!'31/02/2026' is not a valid date"},
        {"DTOS(CTOD(''))", "3|        "},
        {"DTOS({20260105})", "3|20260105"},
        {"DTOS(0)", "3|        "},
        {"DTOC({20260105})", "3|05/01/2026"},
        {"DTOC({20260105}, 1)", "3|20260105"},
        {"DTOC(CTOD(''))", "3|          "},
        {"DTOC(CTOD(''), 1)", "3|        "},
        {"DOW({20260105})", "4|2"},  // a Monday
        {"DOW(CTOD(''))", "4|0"},
        {"DOW(0)", "4|0"},
        {"DATE() > {20200101}", "8|T"},
    });
    // The day is checked against the platform's own clock and storage form, so this holds on
    // whatever day the test runs.
    EXPECT_EQ(Eval("DATE()"), "6|" + expplatform::DayToStorage(expplatform::Today()));
}

// With rate 0, FV is payment × periods (100 × 12 = 1200) plus the value given as argument 4. At
// 10% over 2 periods the payments grow to 100 × (1.1² − 1) / 0.1 = 210. Paying at the start
// multiplies this by 1.1, giving 231. Adding 1000 × 1.21 gives 1420. PV gives 100 × (1 − 1.1⁻²) /
// 0.1 ≈ 173.55. Adding 0.5 before INT rounds away floating error. The PV time check reports its
// error under FV's name.
TEST(FnLibrary, Finance) {
    ExpectAll({
        {"FV(100, 0, 12)", "4|1200"},
        {"FV(100, 0, 12, 50)", "4|1250"},
        {"ROUND(1)", "!There is no function for ROUND"},
        {"INT(FV(100, 0.1, 2) * 100)", "4|21000"},
        {"INT(FV(100, 0.1, 2, 0, 1) * 100 + 0.5)", "4|23100"},
        {"INT(FV(100, 0.1, 2, 1000) * 100 + 0.5)", "4|142000"},
        {"PV(100, 0, 12)", "4|1200"},
        {"INT(PV(100, 0.1, 2) * 100 + 0.5)", "4|17355"},
        {"INT(PV(100, 0.1, 2, 0, 1) * 100 + 0.5)", "4|19091"},
        {"FV(100, 0.1, 2, 0, 2)", "!Argument for FV PaymentTime must be 0 or 1"},
        {"PV(100, 0.1, 2, 0, -2)", "!Argument for FV PaymentTime must be 0 or 1"},
        {"FV(100, -1, 2)", "!Argument for FV Rate must be > -1"},
        {"FV(100, 0.1)", "!Number needed for Argument 3 of FV"},
    });
}

// IIF takes its result type from the chosen branch. BETWEEN needs its bounds to be of the first
// argument's type. In INLIST a value with trailing blanks matches a shorter item, but not the
// other way round. MAX accepts a number beside a date and returns the date. DESCEND negates
// numbers, inverts logicals and keeps a blank date blank.
TEST(FnLibrary, General) {
    ExpectAll({
        {"IIF(.T., 'A', 1)", "3|A"},
        {"IIF(.F., 'A', 1)", "4|1"},
        {"IIF(.T., 'A', 1/0)", "3|A"},  // only the chosen argument is evaluated
        {"BETWEEN(2, 1, 3)", "8|T"},
        {"BETWEEN(4, 1, 3)", "8|F"},
        {"BETWEEN('B', 'A', 'C')", "8|T"},
        {"BETWEEN(2, 'A', 3)", "!Number needed for Argument 2 of BETWEEN"},
        {"INLIST('AB  ', 'X', 'AB')", "8|T"},
        {"INLIST('AB', 'AB  ')", "8|F"},
        {"INLIST(2, 1, 2)", "8|T"},
        {"INLIST(2, '2')", "8|F"},
        {"INLIST()", "8|F"},
        {"MAX(1, 3, 2)", "4|3"},
        {"MIN(3, 1, 2)", "4|1"},
        {"MAX('B', 'C', 'A')", "3|C"},
        {"MAX()", "!A value is required for Max()"},
        {"MIN()", "!A value is required for Min()"},
        {"MAX(1, 'A')", "!All arguments for Max() must be of the same type"},
        {"MIN(.T., 1)", "!All arguments for Min() must be of the same type"},
        {"MAX({20260105}, 1)", "6|20260105"},
        {"EMPTY(CTOD(''))", "8|T"},
        {"EMPTY({})", "8|T"},
        {"EMPTY({20260105})", "8|F"},
        {"EMPTY(0)", "8|T"},
        {"EMPTY(0.1)", "8|F"},
        {"EMPTY('   ')", "8|T"},
        {"EMPTY(' A ')", "8|F"},
        {"EMPTY(.F.)", "8|T"},
        {"EMPTY(.T.)", "8|F"},
        {"DESCEND(0)", "4|0"},
        {"DESCEND(2)", "4|-2"},
        {"DESCEND(.T.)", "8|F"},
        {"DESCEND({20260105})", "6|" + std::string(expplatform::DayToStorage(5231808 - 2461046))},
        {"DESCEND(CTOD(''))", "6|blank"},
        {"DESCEND(CHR(1) + CHR(0) + CHR(255)) = CHR(255) + CHR(0) + CHR(1)", "8|T"},
        {"DESCEND('A') > DESCEND('B')", "8|T"},
    });
}

}  // namespace
}  // namespace kestrel
