#pragma once
// Loading the settings values from the settings file (ReadIni) and writing the choices of the
// options dialog back to it ("Aplicar"). The dialog's controls are held here as plain values so
// that the rules are testable without a window; the file itself goes through platform::IniFile.

#include <array>
#include <string>

#include "settings/settings_values.h"

namespace qpc {

// The four repository formats, in the order of the dialog's rows and of the file's keys.
enum class RepositoryFormat { kSdf = 0, kCsv = 1, kDbase = 2, kSaveQuadrant = 3 };
inline constexpr std::size_t kFormatCount = 4;

// Layout of the settings file: section [DO] holds the switches, [DIR] the folders; one key per
// format in each, plus [DO] UNI.
inline constexpr const char* kSectionDo = "DO";
inline constexpr const char* kSectionDir = "DIR";
inline constexpr std::array<const char*, kFormatCount> kFormatKeys = {"TXT", "CSV", "DBF", "SVQ"};
inline constexpr const char* kUnifyKey = "UNI";
inline constexpr const char* kNotUsedValue = "N";  // exact, case-sensitive
inline constexpr const char* kUnifyValue = "Y";    // exact, case-sensitive
// Section [WEB]: the phone handheld's HTTPS port, its plain-HTTP port and the address listened
// on. The options dialog does not show them; a person edits the file.
inline constexpr const char* kSectionWeb = "WEB";
inline constexpr const char* kWebPortKey = "PORT";
inline constexpr const char* kWebHttpPortKey = "HTTPPORT";
inline constexpr const char* kWebAddressKey = "ADDRESS";

// The options dialog's controls. A ticked "not used" box means the format is not used.
struct OptionsControls {
    std::array<bool, kFormatCount> not_used{};
    std::array<std::string, kFormatCount> folders;
    bool unify_same_day = false;

    bool operator==(const OptionsControls&) const = default;
};

// Loads every settings value but the application folder and the settings file from
// values.settings_file. A missing, unreadable or malformed file reads as all keys missing: every
// format used, no unification, every folder the application folder, the web values empty. A key
// present with an empty value gives an empty folder.
void ReadIni(SettingsValues& values);

// What the dialog shows when it opens: the current settings values.
OptionsControls ControlsFromSettings(const SettingsValues& values);

// "Configuração padrão": every format but SAVE Quadrant used, every folder the application folder,
// no unification.
OptionsControls DefaultControls(const std::string& application_folder);

// "Aplicar": writes the controls to values.settings_file (a "not used" box as [DO] key = "N", else
// the key deleted; a folder equal to the application folder, compared with only a-z upper-cased, as
// a deleted [DIR] key, else its text unchanged; unification as [DO] UNI = "Y", else deleted), then
// reloads the values with ReadIni so they follow the file at once. Throws
// platform::ESettingsFileError when the file cannot be written; the values are then left as they
// were.
void ApplyOptions(const OptionsControls& controls, SettingsValues& values);

}  // namespace qpc
