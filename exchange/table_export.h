// The lines of the SAVE Quadrant inventory file (exchange.h's ExportCountsSave writes them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/cursor/dataset_field.h"

namespace qpc {

// "1", the store code without trailing blanks right-justified in 3 with "0" (its last 3
// characters when longer), 8 blanks, today as dd/mm/yy with the regional date separator.
std::string SaveStoreHeader(std::string_view store, const kestrel::TxbDate& today);
// "3", the product code without trailing blanks left-justified in 20 (its first 20 characters
// when longer), the count right-justified in 6 with "0" (its last 6 characters when longer).
std::string SaveCountDetail(std::string_view product, int64_t count);

}  // namespace qpc
