// The order a table sort writes its records in, and the integer code that the sort operation of
// the handler and the cursor takes for it (their signature keeps that shape for their callers):
// 2 is ascending, any other code descending.
#pragma once

namespace kestrel {

enum class TxbSortOrder { kDescending, kAscending };

inline constexpr int kSortAscending = 2;
inline constexpr int kSortDescending = 0;

constexpr TxbSortOrder SortOrderFromCode(int code) {
    return code == kSortAscending ? TxbSortOrder::kAscending : TxbSortOrder::kDescending;
}

}  // namespace kestrel
