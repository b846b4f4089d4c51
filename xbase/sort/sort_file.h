// SortTable: the table handler's sort into a new table, a free function over XBO_dBHandler so
// that the handler knows nothing of the key sort (xbase/sort/txb_sort.h) or of expressions. It
// compiles the key with the expression layer and drives XBobjSortDB.
//
// Threading: the caller's thread, one handler at a time, like the handler itself.
#pragma once

#include <string>

#include "xbase/db_handler.h"
#include "xbase/sort/sort_order.h"

namespace kestrel {

// Writes a new table (target trimmed, ".dbf" added when it has no extension, replaced when it
// exists) with the structure of source and the records its navigation shows, in the order of
// key_expression; enciphered with password when
// it is not empty. Progress goes through the source's ReportStatus; the source ends on the record
// it stood on.
void SortTable(XBO_dBHandler& source, const std::string& target, const std::string& password,
               TxbSortOrder order, const std::string& key_expression);

}  // namespace kestrel
