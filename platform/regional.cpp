#include "platform/regional.h"

namespace platform {
namespace {
const RegionalSettings* g_replacement = nullptr;
}

const RegionalSettings& Regional() {
    static const RegionalSettings brazilian;
    return g_replacement ? *g_replacement : brazilian;
}

void SetRegional(const RegionalSettings* replacement) {
    g_replacement = replacement;
}

}  // namespace platform
