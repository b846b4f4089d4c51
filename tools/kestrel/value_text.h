// Field values as the kestrel tool shows and accepts them, in UTF-8 (table bytes are
// Windows-1252): C, N, F as the handler's display text; D as its stored "yyyymmdd" ("" for no
// date); L as "T" or "F"; M through the memo file when there is one, else its block number; B and
// G as their block numbers; in version 0x30 tables I as an integer, Y with four decimals, T as
// "yyyy-mm-ddThh:mm:ss.mmm" ("" for none) and B as the shortest text of its double.
#pragma once

#include <string>
#include <string_view>

#include "xbase/db_handler.h"

namespace kestrel::cli {

// Appends the value of field f of the current record to out, without allocating for the common
// types (the dump's hot path).
void AppendFieldText(std::string& out, XBO_dBHandler& table, const TxbFieldDesc& f);

// Stores a value given in the same text form into field f of the record buffer. Engine errors
// ("Invalid Number value for field %s", ...) for text that does not fit the field.
void PutFieldText(XBO_dBHandler& table, const TxbFieldDesc& f, std::string_view utf8);

}  // namespace kestrel::cli
