/*
 * Holds the process-wide SettingsValues, lets a replacement stand in for them, and derives the
 * application folder and settings file from the program path.
 */
#include "settings/settings_values.h"

#include <filesystem>

#include "platform/scoped_override.h"

namespace qpc {

namespace {
platform::OverrideSlot<SettingsValues> g_replacement;
}

// Gives back the installed replacement when there is one, else the function-local static, which is
// built on the first call.
SettingsValues& Settings() {
    static SettingsValues values;
    return g_replacement.Get(values);
}

SettingsValues* SetSettings(SettingsValues* replacement) {
    return g_replacement.Set(replacement);
}

void SetProgramFile(SettingsValues& values, const std::string& program_file) {
    const std::filesystem::path program(program_file);
    std::string folder = program.parent_path().string();
    // The root folder is "/" as a path but "" without its trailing delimiter.
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    values.application_folder = folder;
    values.settings_file =
        folder + "/" + std::filesystem::path(program.filename()).replace_extension(".ini").string();
}

}  // namespace qpc
