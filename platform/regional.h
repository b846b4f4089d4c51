// The regional settings the program formats dates and numbers with. They are fixed to Brazilian
// Portuguese rather than read from the system, in one process-wide object that tests may replace.
#pragma once

#include <string>

namespace platform {

struct RegionalSettings {
    std::string short_date_format = "dd/MM/yyyy";
    char date_separator = '/';
    char decimal_separator = ',';
    char thousand_separator = '.';
};

// The process-wide settings: Brazilian Portuguese unless a test installed others.
const RegionalSettings& Regional();
// Installs a replacement (null restores the Brazilian settings) and returns the one installed
// before (null for the Brazilian settings). The caller keeps ownership. Tests install one through
// ScopedOverride (scoped_override.h).
const RegionalSettings* SetRegional(const RegionalSettings* replacement);

}  // namespace platform
