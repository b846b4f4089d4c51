// A read-only view of one registry file in the text format that Wine stores and regedit exports.
// Plain C++ over std::string; the files themselves are found by windows_env.h.
//
// The format, as far as it is read here:
//
//   WINE REGISTRY Version 2                          first line (or "REGEDIT4", or
//   ;; All keys relative to \\User\\S-1-5-21-...      "Windows Registry Editor Version 5.00")
//   #arch=win64                                      "#" and ";" lines are comments
//
//   [Software\\U.S. Robotics\\Pilot Desktop] 1700000000    a key: its path, escaped like a
//   #time=1d9a...                                          string, then a time stamp
//   "Conduit"="C:\\windows\\system32\\lib.dll"            a text value
//   "Creator"=dword:5152564c                              a 32-bit value, hexadecimal
//   "Blob"=hex:01,02,\                                    other types; a line ending in "\"
//     03,04                                                 continues on the next one
//   @="default"                                           the key's unnamed value
//
// In Wine's files section paths are escaped ("\\" between key names) and relative to the file's
// root; in regedit exports they are written plainly and open with the root's name
// ("[HKEY_CURRENT_USER\Software\...]"), which is dropped here. Quoted texts take Wine's escapes:
// \\ \" \a \b \e \f \n \r \t \v, \x with up to four hexadecimal digits and up to three octal
// digits, both giving a UTF-16 code unit (kept here as UTF-8).
//
// Key and value names are compared without regard to the case of a to z. A key written twice
// gets the values of both sections, the later winning. The file is outside input: a line that
// cannot be read is passed over, a text larger than kMaxRegistryFileSize reads as empty; parsing
// never throws anything but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform {

// Larger files are not read at all: a real user.reg is a few megabytes.
inline constexpr std::size_t kMaxRegistryFileSize = std::size_t{64} << 20;

struct RegistryValue {
    enum class Type { kText, kDword, kOther };
    Type type = Type::kOther;
    std::string text;         // kText: the decoded text, UTF-8
    std::uint32_t dword = 0;  // kDword
};

class RegistryKey {
  public:
    struct LessIgnoringCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Values = std::map<std::string, RegistryValue, LessIgnoringCase>;

    // The value of that name ("" for the unnamed one), or null.
    const RegistryValue* Find(std::string_view name) const;

    std::string path;  // as first written, "\" between key names, root dropped
    Values values;
};

class RegistryFile {
  public:
    using Keys = std::map<std::string, RegistryKey, RegistryKey::LessIgnoringCase>;

    // Reads the text of a registry file.
    static RegistryFile Parse(std::string_view text);
    // Reads a file; a missing, unreadable or oversized one gives an empty registry.
    static RegistryFile Load(const std::string& path);

    // The key at path ("Software\U.S. Robotics\Pilot Desktop", "\" between key names, a leading
    // "\" allowed), or null.
    const RegistryKey* FindKey(std::string_view path) const;

    const Keys& keys() const { return keys_; }
    // True for a regedit export, whose section paths are written plainly with the root's name.
    bool regedit_export() const { return regedit_export_; }

  private:
    Keys keys_;
    bool regedit_export_ = false;
};

// A text written as a quoted registry string: the quotes, and "\" and """ escaped; bytes of 0x80
// and above and control characters as Wine's \x escapes of their code units, so that what Parse
// reads back is the same text.
std::string QuoteRegistryText(std::string_view utf8);

// A key path written as a Wine section name: escaped as QuoteRegistryText does, without the quotes,
// and "]" escaped too.
std::string EscapeRegistryPath(std::string_view path);

}  // namespace platform
