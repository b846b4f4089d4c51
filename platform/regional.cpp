/*
 * Serves the process-wide regional settings: the static Brazilian defaults, unless a replacement
 * has been installed in the override slot.
 */
#include "platform/regional.h"

#include "platform/scoped_override.h"

namespace platform {
namespace {
OverrideSlot<const RegionalSettings> g_replacement;
}

const RegionalSettings& Regional() {
    static const RegionalSettings brazilian;
    return g_replacement.Get(brazilian);
}

const RegionalSettings* SetRegional(const RegionalSettings* replacement) {
    return g_replacement.Set(replacement);
}

}  // namespace platform
