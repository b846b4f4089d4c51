#pragma once
// The process-wide settings values: which repository formats receive the counts, their folders,
// and whether a day's counts are unified. Plain values; the INI file behind them is
// settings_file.h.

#include <string>

namespace qpc {

struct SettingsValues {
    // Set once from the program file when the main window is created (SetProgramFile).
    std::string application_folder;  // without trailing delimiter
    std::string settings_file;       // application folder + "/" + program name with ".ini"

    // Loaded by ReadIni. Folders are held as the user entered them; callers add a delimiter
    // before a file name where it is missing.
    bool use_sdf = false;
    bool use_csv = false;
    bool use_dbase = false;
    bool use_save_quadrant = false;
    bool unify_same_day = false;
    std::string sdf_folder;
    std::string csv_folder;
    std::string dbase_folder;  // also where the product table and the received counts live
    std::string save_quadrant_folder;
    // Where the phone handheld is served ([WEB] PORT, HTTPPORT, ADDRESS), as the file writes
    // them; empty when missing. hotsync/web/web_paths.h checks them and supplies the defaults,
    // so that a wrong value is reported with its text rather than lost in a conversion here.
    std::string web_port;
    std::string web_http_port;
    std::string web_address;
};

// The one instance every layer reads; it lives from the first load to the end of the process.
// Everything runs on the user-interface thread, so it needs no lock.
SettingsValues& Settings();
// Installs a replacement for Settings() (null restores the process-wide values) and returns the
// one installed before; the caller keeps ownership. Tests install one through
// platform::ScopedOverride (platform/scoped_override.h).
SettingsValues* SetSettings(SettingsValues* replacement);

// Application folder := the folder of program_file without trailing delimiter; settings file :=
// that folder, "/", and the program file's name with its extension replaced by ".ini".
void SetProgramFile(SettingsValues& values, const std::string& program_file);

}  // namespace qpc
