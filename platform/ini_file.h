#pragma once
// A Windows-style INI file (the private-profile semantics): section and key names without regard
// to case, unknown keys, comments, order, backslashes and raw bytes kept; writing a key replaces it
// in place, deleting a key removes its line. Built on SimpleIni's CSimpleIniA; the one INI reader
// and writer of the program (the settings file, the engine's alias file). Files go through
// Files() (file_system.h).

#include <SimpleIni.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// An INI file (the settings file) that could not be written (or whose present content could not be
// read back before rewriting it, which would lose it). The message names the file and the reason.
class ESettingsFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class IniFile {
  public:
    // Larger files are not settings or alias files; reading one would only waste memory.
    static constexpr std::size_t kMaxFileSize = 1 << 20;

    IniFile();

    // Reads `path`. A missing file loads as empty and counts as loaded. A file that cannot be read,
    // is larger than kMaxFileSize or holds a NUL byte also loads as empty, but returns false with
    // the reason in *error, because rewriting it would destroy what it holds.
    bool Load(const std::string& path, std::string* error = nullptr);

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    // Removes the key's line; the section stays, as it does on Windows.
    void Delete(const std::string& section, const std::string& key);

    // Writes the whole file next to `path` and moves it into place, so a crash never leaves a
    // half-written settings file. Throws ESettingsFileError.
    void Save(const std::string& path) const;

    // Every key of a section with its value, in the order of the file, as Windows reads a section:
    // a key written twice keeps the value of its first line. A file that is missing, unreadable,
    // larger than kMaxFileSize or holds a NUL byte reads as having no keys.
    static std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& path,
                                                                        const std::string& section);

  private:
    CSimpleIniA ini_;
};

}  // namespace platform
