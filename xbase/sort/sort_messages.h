// The key sort's message texts, in fmt syntax. The sort raises them as EKestrelError
// (xbase/kestrel_errors.h).
#pragma once

namespace kestrel {

namespace msg {
inline constexpr const char* kSortKeyLength = "Sort key length must be 1-{} bytes, is {}";
inline constexpr const char* kVariantNotSortable = "Variant type cannot be sorted";
inline constexpr const char* kSortKeysAfterRetrieval =
    "Cannot add sort keys after beginning retrieval";
}  // namespace msg

}  // namespace kestrel
