// The key sort's message texts and the one place that raises them. The sort reports every failure
// as the engine's table error with one of these texts.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel {

namespace msg {
inline constexpr const char* kSortKeyLength = "Sort key length must be 1-{} bytes, is {}";
inline constexpr const char* kVariantNotSortable = "Variant type cannot be sorted";
inline constexpr const char* kSortKeysAfterRetrieval =
    "Cannot add sort keys after beginning retrieval";
}  // namespace msg

// Raises the engine's table error with an already formatted message.
[[noreturn]] void ThrowSortError(const std::string& message);

}  // namespace kestrel
