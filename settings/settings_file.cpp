/*
 * Moves the settings between the INI file, SettingsValues and the options controls. ReadIni fills
 * the values from the file, with fallbacks for missing keys. ControlsFromSettings and
 * DefaultControls build the controls. ApplyOptions loads the file, writes the controls into it,
 * saves it and calls ReadIni so the values match what was stored.
 */
#include "settings/settings_file.h"

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/ini_file.h"

namespace qpc {
namespace {

// The values in the order of kFormatKeys; V is SettingsValues or const SettingsValues.
template <class V>
auto UseFlags(V& v) {
    return std::array{&v.use_sdf, &v.use_csv, &v.use_dbase, &v.use_save_quadrant};
}

template <class V>
auto Folders(V& v) {
    return std::array{&v.sdf_folder, &v.csv_folder, &v.dbase_folder, &v.save_quadrant_folder};
}

}  // namespace

void ReadIni(SettingsValues& values) {
    platform::IniFile ini;
    ini.Load(values.settings_file);  // what cannot be read reads as missing keys
    auto text = [&](const char* section, const char* key, const std::string& fallback) {
        return ini.Get(section, key).value_or(fallback);
    };
    // A format counts as used unless its key holds exactly kNotUsedValue; a missing key is
    // compared as empty text.
    const auto use = UseFlags(values);
    for (std::size_t i = 0; i < kFormatCount; ++i)
        *use[i] = text(kSectionDo, kFormatKeys[i], "") != kNotUsedValue;
    const auto folders = Folders(values);
    for (std::size_t i = 0; i < kFormatCount; ++i)
        *folders[i] = text(kSectionDir, kFormatKeys[i], values.application_folder);
    // Any value other than kUnifyValue, or none at all, reads as off.
    values.unify_same_day = text(kSectionDo, kUnifyKey, "") == kUnifyValue;
    values.web_port = text(kSectionWeb, kWebPortKey, "");
    values.web_http_port = text(kSectionWeb, kWebHttpPortKey, "");
    values.web_address = text(kSectionWeb, kWebAddressKey, "");
}

OptionsControls ControlsFromSettings(const SettingsValues& values) {
    OptionsControls controls;
    const auto use = UseFlags(values);
    const auto folders = Folders(values);
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        // The controls show the opposite of the use flags.
        controls.not_used[i] = !*use[i];
        controls.folders[i] = *folders[i];
    }
    controls.unify_same_day = values.unify_same_day;
    return controls;
}

OptionsControls DefaultControls(const std::string& application_folder) {
    OptionsControls controls;
    // The fourth format in kFormatKeys order starts as not used, and every folder starts as the
    // application folder.
    controls.not_used = {false, false, false, true};
    controls.folders.fill(application_folder);
    controls.unify_same_day = false;
    return controls;
}

void ApplyOptions(const OptionsControls& controls, SettingsValues& values) {
    const std::string& file = values.settings_file;
    platform::IniFile ini;
    std::string reason;
    // Rewriting a file we could not read would destroy whatever it holds.
    if (!ini.Load(file, &reason))
        throw platform::ESettingsFileError(
            fmt::format("Não foi possível ler o arquivo de configurações {}: {}", file, reason));
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        // A used format has its key deleted, because ReadIni reads a missing key as used.
        if (controls.not_used[i])
            ini.Set(kSectionDo, kFormatKeys[i], kNotUsedValue);
        else
            ini.Delete(kSectionDo, kFormatKeys[i]);
    }
    // Both sides are upper-cased so the comparison below ignores ASCII letter case.
    const std::string application_folder = platform::AsciiUpper(values.application_folder);
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        // A folder with a line break throws before Save, so the file on disk is left as it was.
        const std::string& folder = controls.folders[i];
        // A line break would end the value and turn the rest into a line of its own.
        if (folder.find_first_of("\r\n") != std::string::npos)
            throw platform::ESettingsFileError(fmt::format(
                "Não foi possível gravar o arquivo de configurações {}: a pasta \"{}\" contém uma "
                "quebra de linha",
                file, folder));
        // A folder equal to the application folder is deleted so it reads back through the
        // fallback; "c:\qpc" against "C:\QPC" removes the key.
        if (platform::AsciiUpper(folder) == application_folder)
            ini.Delete(kSectionDir, kFormatKeys[i]);
        else
            ini.Set(kSectionDir, kFormatKeys[i], folder);
    }
    if (controls.unify_same_day)
        ini.Set(kSectionDo, kUnifyKey, kUnifyValue);
    else
        ini.Delete(kSectionDo, kUnifyKey);
    // If Save throws, ReadIni is skipped and the values keep their old contents.
    ini.Save(file);
    // Rereading makes the values match the file, with deleted keys showing their fallbacks.
    ReadIni(values);
}

}  // namespace qpc
