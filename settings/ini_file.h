#pragma once
// A Windows-style INI file (the private-profile semantics): section and key names without regard
// to case, unknown keys, comments, order, backslashes and raw bytes kept; writing a key replaces it
// in place, deleting a key removes its line. Built on SimpleIni's CSimpleIniA.

#include <SimpleIni.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace qpc {

// A settings file that could not be written (or whose present content could not be read back
// before rewriting it, which would lose it). The message names the file and the reason.
class ESettingsFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class IniFile {
  public:
    // Larger files are not settings files; reading one would only waste memory.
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

  private:
    CSimpleIniA ini_;
};

}  // namespace qpc
