// The operator table of the expression language: every spelling an operator may be written
// in, with its operator, precedence (2 binds first, 8 last) and own text.
#pragma once

#include <string_view>

#include "xbase/expr/exp_nodes.h"

namespace kestrel {

struct TxbOperatorRow {
    std::string_view written;  // upper case for word operators
    TxbExpOp op;
    int precedence;
};

inline constexpr int kNotPrecedence = 6;
inline constexpr int kFirstPrecedence = 2;
inline constexpr int kLastPrecedence = 8;

// The row for a spelling (word operators in upper case, with or without their dots), or null.
const TxbOperatorRow* FindOperator(std::string_view written);
// The own text of an operator ("^", "#", "in string", ".AND.", ...).
std::string_view OperatorText(TxbExpOp op);

}  // namespace kestrel
