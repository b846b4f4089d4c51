/*
 * Derives the Windows folders of a Wine-style prefix from environment variables, maps Windows
 * drive paths into the prefix, and reads the Program Files folder from the prefix's system.reg.
 * Each call recomputes from the environment and keeps nothing between calls.
 */
#include "platform/windows_env.h"

#include <cctype>
#include <cstdlib>

#include "platform/ascii.h"

namespace platform {
namespace {

constexpr const char* kCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kProgramFilesValue = "ProgramFilesDir";

// An unset variable and an empty one both give "", so callers treat them alike.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A lone "/" is kept so the root does not become an empty path; "/tmp//" becomes "/tmp".
std::string WithoutTrailingDelimiter(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string WinePrefix() {
    if (std::string prefix = Environment("WINEPREFIX"); !prefix.empty())
        return WithoutTrailingDelimiter(prefix);
    // With HOME unset this gives "/.wine".
    return Environment("HOME") + "/.wine";
}

std::string DriveC() {
    return WinePrefix() + "/drive_c";
}

std::string WindowsFolder() {
    return DriveC() + "/windows";
}

std::string SystemFolder() {
    return WindowsFolder() + "/system32";
}

std::string TempFolder() {
    if (std::string folder = Environment("TMPDIR"); !folder.empty())
        return WithoutTrailingDelimiter(folder);
    return "/tmp";
}

std::string MapWindowsPath(std::string_view path) {
    std::string mapped;
    // Only a letter, a colon and a delimiter count as a drive, so "C:x" or "C:" is left as text.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/')) {
        // The drive letter is lowered, so "D:/x" maps to "<prefix>/drive_d/x".
        mapped = WinePrefix() + "/drive_" + AsciiLower(path[0]) + "/";
        path.remove_prefix(3);
    }
    for (char c : path) mapped += c == '\\' ? '/' : c;
    return mapped;
}

std::string RegistryFilePath(RegistryRoot root) {
    return WinePrefix() + (root == RegistryRoot::kCurrentUser ? "/user.reg" : "/system.reg");
}

RegistryFile LoadRegistry(RegistryRoot root) {
    return RegistryFile::Load(RegistryFilePath(root));
}

std::string ProgramFilesFolder() {
    const RegistryFile registry = LoadRegistry(RegistryRoot::kLocalMachine);
    const RegistryKey* key = registry.FindKey(kCurrentVersionKey);
    const RegistryValue* value = key ? key->Find(kProgramFilesValue) : nullptr;
    // A value of another type, such as a dword, counts as missing.
    if (!value || value->type != RegistryValue::Type::kText || value->text.empty()) return "";
    // "C:\Program Files\" maps to "<prefix>/drive_c/Program Files/" and loses its trailing slash
    // here.
    return WithoutTrailingDelimiter(MapWindowsPath(value->text));
}

}  // namespace platform
