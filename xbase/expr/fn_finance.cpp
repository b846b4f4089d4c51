// Future and present value of a series of payments: one body, the mode picks the formula.
#include <cmath>

#include "xbase/expr/exp_library.h"
#include "xbase/expr/exp_text.h"

namespace kestrel {

namespace {

using namespace fnargs;

enum Value { kFuture, kPresent };

// FV(pmt, rate, n [, pv [, t]]) and PV(pmt, rate, n [, fv [, t]]); t = 1 pays at the start of
// each period, 0 or -1 at the end.
void ValueBody(TxbExpCall& c) {
    const double payment = c[0].number;
    const double rate = c[1].number;
    const double periods = static_cast<double>(exptext::TruncToInt(c[2].number));
    const double other = c.OptionalNumber(3, 0);
    const std::int64_t timing = exptext::TruncToInt(c.OptionalNumber(4, 0));
    if (timing < -1 || timing > 1) TxbExpCall::FailArgument("FV PaymentTime", "0 or 1");
    // The growth factor (1 + rate)^n has no meaning for a rate of -1 or below.
    if (rate <= -1) TxbExpCall::FailArgument(c.Mode() == kFuture ? "FV Rate" : "PV Rate", "> -1");
    if (rate == 0) {
        c.Number(std::fabs(other + payment * periods));
        return;
    }
    const double growth = std::pow(1 + rate, periods);
    const double annuity = payment * (1 + rate * static_cast<double>(timing)) * (growth - 1) / rate;
    c.Number(c.Mode() == kFuture ? std::fabs(other * growth + annuity)
                                 : std::fabs((other + annuity) / growth));
}

constexpr TxbFunctionRow kRows[] = {
    {"FV", {N, N, N}, ValueBody, kFuture},
    {"PV", {N, N, N}, ValueBody, kPresent},
};

}  // namespace

std::span<const TxbFunctionRow> FinanceFunctions() {
    return kRows;
}

}  // namespace kestrel
