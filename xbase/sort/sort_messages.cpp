#include "xbase/sort/sort_messages.h"

namespace kestrel {

// Local stand-in until the engine's exception header is in the tree.
void ThrowSortError(const std::string& message) {
    throw std::runtime_error(message);
}

}  // namespace kestrel
