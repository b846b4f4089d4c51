// TxbExpUserLink: what one open table adds to the names an expression can use: its own
// function registry (the table functions RECNO, DELETED, BOF, EOF, TYPE, FIELDNO) and variable
// registry (one TxblDBFFieldVars per field, under the field name and under "TABLE.FIELD"), and
// the default width of STR. Field variables read the handler's current record buffer
// (XBO_dBaseFld's typed getters and RawView), so a link lives no longer than its table.
// A link made without a table holds only the variables and functions added to it.
#pragma once

#include <string>

#include "xbase/expr/exp_registry.h"

namespace kestrel {

class XBO_dBHandler;
struct TxbFieldDesc;

class TxbExpUserLink {
  public:
    TxbExpUserLink() = default;
    // Registers the table's fields and the table functions.
    explicit TxbExpUserLink(XBO_dBHandler& table);
    TxbExpUserLink(const TxbExpUserLink&) = delete;
    TxbExpUserLink& operator=(const TxbExpUserLink&) = delete;

    TxbFunctionReg& Functions() { return functions_; }
    TxbFieldVarReg& Variables() { return variables_; }
    int DefaultStrWidth() const { return default_str_width_; }
    // The table the link belongs to, or null.
    XBO_dBHandler* Table() const { return table_; }

  private:
    XBO_dBHandler* table_ = nullptr;
    TxbFunctionReg functions_;
    TxbFieldVarReg variables_;
    int default_str_width_ = 10;
};

// One field of a table as an expression variable; its value is read from the current record
// on every evaluation: C -> Text (full width, as stored), D -> Date, F and N -> Number,
// L -> Boolean, M -> Text (the memo), any other type -> Memo (the stored text).
class TxblDBFFieldVars : public TxbUserDefFieldVar {
  public:
    TxblDBFFieldVars(XBO_dBHandler& table, const TxbFieldDesc& field);
    const TxbExpValue& Evaluate() override;

  private:
    XBO_dBHandler& table_;
    int number_;
    char type_;
    std::size_t offset_;  // C fields are read straight from the record buffer
    std::size_t length_;
    std::string memo_;
};

}  // namespace kestrel
