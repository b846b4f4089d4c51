// Test helpers: evaluate an expression and show the result as "type|value" (numbers in their
// shortest form, dates as yyyymmdd, logicals T/F), or "!" followed by the error message, so
// that tests can be tables of expression -> expected text.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "xbase/expr/exp_handler.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::testing {

inline std::string Show(const TxbExpValue& value) {
    std::string text = std::to_string(static_cast<int>(value.type)) + "|";
    switch (value.type) {
        case TxbExpType::kBoolean:
            return text + (value.logical ? "T" : "F");
        case TxbExpType::kDate:
            if (value.number >= kBlankDate) return text + "blank";
            return text + expplatform::DayToStorage(exptext::TruncToInt(value.number));
        case TxbExpType::kText:
        case TxbExpType::kMemo:
            return text + std::string(value.text);
        default:
            if (IsNumericType(value.type)) return text + exptext::FormatGeneral(value.number);
            return text;
    }
}

inline std::string Eval(std::string_view expression, TxbExpUserLink* link = nullptr,
                        const TxbExpOptions& options = {}) {
    try {
        TxbExpHandler handler(link, expression, options);
        return Show(handler.Evaluate());
    } catch (const EKestrelError& e) {
        return std::string("!") + e.what();
    }
}

struct EvalCase {
    std::string_view expression;
    std::string_view expected;
};

// Checks every row; a failing row names its expression.
inline void ExpectAll(std::initializer_list<EvalCase> cases, TxbExpUserLink* link = nullptr,
                      const TxbExpOptions& options = {}) {
    for (const EvalCase& c : cases)
        EXPECT_EQ(Eval(c.expression, link, options), c.expected) << "expression: " << c.expression;
}

}  // namespace kestrel::testing
