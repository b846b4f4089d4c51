/*
 * Builds the link for one open table: a field variable for every field, plus the table function
 * rows bound to this link. Each field variable reads the table's current record on every Evaluate,
 * converting the field according to its type letter.
 */
#include "xbase/expr/exp_link.h"

#include <memory>

#include "xbase/db_handler.h"
#include "xbase/expr/exp_library.h"

namespace kestrel {

TxbExpUserLink::TxbExpUserLink(XBO_dBHandler& table) : table_(&table) {
    for (const TxbFieldDesc& field : table.Fields())
        variables_.Add(std::make_unique<TxblDBFFieldVars>(table, field));
    for (const TxbFunctionRow& row : TableFunctions())
        functions_.Add(std::make_unique<TxbUDFBuiltin>(row, this));
}

TxblDBFFieldVars::TxblDBFFieldVars(XBO_dBHandler& table, const TxbFieldDesc& field)
    : TxbUserDefFieldVar(field.name + ";" + table.BareName() + "." + field.name,
                         static_cast<int>(field.length), kVarKindTableField),
      table_(table),
      number_(field.number),
      type_(field.type),
      offset_(field.offset),
      length_(field.length) {
    // Before the first Evaluate, the value is empty text.
    value_.SetText({});
}

const TxbExpValue& TxblDBFFieldVars::Evaluate() {
    switch (type_) {
        case 'C':
            // A view straight into the record buffer, with no copy, covering the full field width
            // including padding; it stays valid only while that record stays loaded.
            value_.text = {reinterpret_cast<const char*>(table_.RecordBuffer()) + offset_, length_};
            break;
        case 'D':
            value_.SetNumber(table_.GetDate(number_), TxbExpType::kDate);
            break;
        case 'F':
        case 'N':
            value_.SetNumber(table_.GetNumber(number_));
            break;
        case 'L':
            value_.SetLogical(table_.GetLogical(number_));
            break;
        case 'M': {
            // Copied into the kept buffer: another node reading this field in the same
            // evaluation may still hold a view of it, and the text is the same.
            const std::string text = table_.GetString(number_);
            // memo_ keeps the text alive after the local string is destroyed, because value_ only
            // views it.
            memo_.assign(text.data(), text.size());
            value_.SetText(memo_);
        } break;
        default:
            value_.SetText(table_.RawView(number_), TxbExpType::kMemo);
            break;
    }
    return value_;
}

}  // namespace kestrel
