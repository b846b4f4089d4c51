// TxbExpUserLink: what one open table adds to the names an expression can use: its own
// function registry (the table functions) and variable registry (the table's fields), and the
// default width of STR. A link without a table holds only user variables and functions.
#pragma once

#include "xbase/expr/exp_registry.h"

namespace kestrel {

class TxbExpUserLink {
  public:
    TxbExpUserLink() = default;
    TxbExpUserLink(const TxbExpUserLink&) = delete;
    TxbExpUserLink& operator=(const TxbExpUserLink&) = delete;

    TxbFunctionReg& Functions() { return functions_; }
    TxbFieldVarReg& Variables() { return variables_; }
    int DefaultStrWidth() const { return default_str_width_; }

  private:
    TxbFunctionReg functions_;
    TxbFieldVarReg variables_;
    int default_str_width_ = 10;
};

}  // namespace kestrel
