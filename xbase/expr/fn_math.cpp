// Numeric functions: one body per shape (a plain function of one number, a checked domain),
// the C library doing the arithmetic.
#include <cmath>
#include <numbers>

#include "xbase/expr/exp_library.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

namespace {

using namespace fnargs;

// Unary functions selected by the row's mode.
enum Unary { kAbs, kAtan, kCeiling, kCos, kDtor, kFloor, kInt, kRtod, kSin, kTan };

// Reads only the first argument. The row's mode picks the operation, and any result, infinite or
// NaN included, is returned unchecked.
void UnaryBody(TxbExpCall& c) {
    const double n = c[0].number;
    double r = 0;
    switch (c.Mode()) {
        case kAbs:
            r = std::fabs(n);
            break;
        case kAtan:
            r = std::atan(n);
            break;
        case kCeiling:
            r = std::ceil(n);
            break;
        case kCos:
            r = std::cos(n);
            break;
        case kDtor:
            // The conversion uses the same constant that PI returns, so DTOR(180) equals PI()
            // exactly.
            r = n * std::numbers::pi / 180.0;
            break;
        case kFloor:
            r = std::floor(n);
            break;
        case kInt:
            // Truncates toward zero, unlike FLOOR: -1.7 gives -1.
            r = std::trunc(n);
            break;
        case kRtod:
            r = n * 180.0 / std::numbers::pi;
            break;
        case kSin:
            r = std::sin(n);
            break;
        case kTan:
            r = std::tan(n);
            break;
    }
    c.Number(r);
}

// Arc cosine and sine: defined for -1 to +1 only.
enum ArcKind { kArcCos, kArcSin };

// The check runs before the call, so out-of-range input raises the library's argument error and
// never returns NaN.
void ArcBody(TxbExpCall& c) {
    const double n = c[0].number;
    if (n < -1 || n > 1) TxbExpCall::FailArgument(c.Name(), "-1 to +1");
    c.Number(c.Mode() == kArcCos ? std::acos(n) : std::asin(n));
}

// Natural and decimal logarithms: defined above 0 only.
enum LogBase { kLogNatural, kLogDecimal };

void LogBody(TxbExpCall& c) {
    const double n = c[0].number;
    // The condition is written negated so that a NaN argument also fails, since NaN > 0 is false.
    if (!(n > 0)) TxbExpCall::FailArgument(c.Name(), "> 0");
    c.Number(c.Mode() == kLogNatural ? std::log(n) : std::log10(n));
}

void Atn2Body(TxbExpCall& c) {
    c.Number(std::atan2(c[0].number, c[1].number));
}

// Truncated operands, remainder with the sign of the dividend.
void ModBody(TxbExpCall& c) {
    // Both operands are truncated first. For 7.9 and 3.9 the remainder is 7 % 3 = 1. C++ % keeps
    // the dividend's sign, so -7 and 3 give -1.
    const std::int64_t a = exptext::TruncToInt(c[0].number);
    const std::int64_t b = exptext::TruncToInt(c[1].number);
    if (b == 0) throw EKestrelExpression(msg::kDivisionByZero);
    // A remainder by -1 is always 0; returning it directly avoids computing INT64_MIN % -1, which
    // C++ leaves undefined.
    c.Number(b == -1 ? 0.0 : static_cast<double>(a % b));
}

void PiBody(TxbExpCall& c) {
    c.Number(std::numbers::pi);
}

// Each row gives a name, the expected arguments, the body and an optional mode that the body reads
// through Mode(). Bodies index their arguments within the listed count.
constexpr TxbFunctionRow kRows[] = {
    {"ABS", {N}, UnaryBody, kAbs},      {"ACOS", {N}, ArcBody, kArcCos},
    {"ASIN", {N}, ArcBody, kArcSin},    {"ATAN", {N}, UnaryBody, kAtan},
    {"ATN2", {N, N}, Atn2Body},         {"CEILING", {N}, UnaryBody, kCeiling},
    {"COS", {N}, UnaryBody, kCos},      {"DTOR", {N}, UnaryBody, kDtor},
    {"FLOOR", {N}, UnaryBody, kFloor},  {"INT", {N}, UnaryBody, kInt},
    {"LOG", {N}, LogBody, kLogNatural}, {"LOG10", {N}, LogBody, kLogDecimal},
    {"MOD", {N, N}, ModBody},           {"PI", {}, PiBody},
    {"RTOD", {N}, UnaryBody, kRtod},    {"SIN", {N}, UnaryBody, kSin},
    {"TAN", {N}, UnaryBody, kTan},
};

}  // namespace

// The span refers to the static table, so it stays valid for the program's lifetime.
std::span<const TxbFunctionRow> MathFunctions() {
    return kRows;
}

}  // namespace kestrel
