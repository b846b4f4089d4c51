// Functions over values of any type: choice (IIF), membership and range (INLIST, BETWEEN),
// extremes (MIN, MAX), EMPTY and DESCEND.
#include <fmt/format.h>

#include "platform/ascii.h"
#include "xbase/expr/exp_library.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

namespace {

using namespace fnargs;

// Day number subtracted from to reverse the order of dates.
constexpr double kDescendDateBase = 5231808;

bool SameFamily(TxbExpType a, TxbExpType b) {
    return a == b || (IsNumericType(a) && IsNumericType(b));
}

// Order of two values of one family: numbers by value, texts as the comparison operators
// order them (trailing blanks ignored), logicals false before true.
int Order(const TxbExpValue& a, const TxbExpValue& b) {
    if (IsNumericType(a.type)) return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
    if (IsTextType(a.type)) {
        const std::string_view x = platform::TrimBlanksRight(a.text);
        const std::string_view y = platform::TrimBlanksRight(b.text);
        if (x.empty() || y.empty()) return x.empty() ? (y.empty() ? 0 : -1) : 1;
        const int order = exptext::LocaleCompare(x, y);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    if (a.type == TxbExpType::kBoolean)
        return static_cast<int>(a.logical) - static_cast<int>(b.logical);
    return 0;
}

void IifBody(TxbExpCall& c) {
    c.Value(c.Arg(c[0].logical ? 1 : 2));
}

void BetweenBody(TxbExpCall& c) {
    const TxbExpValue& x = c.Arg(0);
    const TxbExpValue& low = c.Arg(1, x.type);
    const TxbExpValue& high = c.Arg(2, x.type);
    c.Logical(Order(low, x) <= 0 && Order(x, high) <= 0);
}

// A text x loses its trailing blanks, the candidates do not; comparison is exact.
void InlistBody(TxbExpCall& c) {
    if (c.Count() == 0) {
        c.Logical(false);
        return;
    }
    const TxbExpValue& x = c.Arg(0);
    const std::string_view x_text = platform::TrimBlanksRight(x.text);
    bool found = false;
    for (std::size_t i = 1; i < c.Count() && !found; ++i) {
        const TxbExpValue& candidate = c.Arg(i);
        if (!SameFamily(x.type, candidate.type)) continue;
        if (IsTextType(x.type))
            found = x_text == candidate.text;
        else if (IsNumericType(x.type))
            found = x.number == candidate.number;
        else if (x.type == TxbExpType::kBoolean)
            found = x.logical == candidate.logical;
    }
    c.Logical(found);
}

// MAX and MIN: the first among equals, with the type of the first argument. The mode is the sign
// an ordering must have for a value to replace the best so far.
enum ExtremeKind { kMin = -1, kMax = 1 };

void ExtremeBody(TxbExpCall& c) {
    const std::string_view name = c.Mode() == kMax ? "Max()" : "Min()";
    if (c.Count() == 0) throw EKestrelExpression(fmt::format(msg::kValueRequiredFor, name));
    const TxbExpValue& first = c.Arg(0);
    const TxbExpValue* best = &first;
    for (std::size_t i = 1; i < c.Count(); ++i) {
        const TxbExpValue& value = c.Arg(i);
        if (!SameFamily(first.type, value.type))
            throw EKestrelExpression(fmt::format(msg::kArgumentsOfOneType, name));
        if (Order(value, *best) * c.Mode() > 0) best = &value;
    }
    c.Value(*best);
    if (IsNumericType(first.type)) c.Number(best->number, first.type);
}

void EmptyBody(TxbExpCall& c) {
    const TxbExpValue& x = c.Arg(0);
    bool empty = false;
    if (x.type == TxbExpType::kDate)
        empty = x.number == 0 || x.number >= kBlankDate;
    else if (IsNumericType(x.type))
        empty = x.number == 0;
    else if (x.type == TxbExpType::kText)
        empty = platform::TrimBlanksRight(x.text).empty();
    else if (x.type == TxbExpType::kBoolean)
        empty = !x.logical;
    c.Logical(empty);
}

// A value that sorts in reverse order of x.
void DescendBody(TxbExpCall& c) {
    const TxbExpValue& x = c.Arg(0);
    if (x.type == TxbExpType::kDate) {
        c.Number(x.number >= kBlankDate ? x.number : kDescendDateBase - x.number, x.type);
    } else if (IsNumericType(x.type)) {
        c.Number(x.number == 0 ? 0.0 : -x.number, x.type);
    } else if (IsTextType(x.type)) {
        std::string& out = c.Buffer();
        out.assign(x.text);
        for (char& ch : out) ch = static_cast<char>(256 - static_cast<unsigned char>(ch));
        c.TextFromBuffer(x.type);
    } else if (x.type == TxbExpType::kBoolean) {
        c.Logical(!x.logical);
    } else {
        c.Logical(false);
    }
}

constexpr TxbFunctionRow kRows[] = {
    {"BETWEEN", {}, BetweenBody},   {"DESCEND", {}, DescendBody}, {"EMPTY", {}, EmptyBody},
    {"IIF", {L}, IifBody},          {"INLIST", {}, InlistBody},   {"MAX", {}, ExtremeBody, kMax},
    {"MIN", {}, ExtremeBody, kMin},
};

}  // namespace

std::span<const TxbFunctionRow> GeneralFunctions() {
    return kRows;
}

}  // namespace kestrel
