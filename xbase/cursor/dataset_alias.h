// Where the dataset cursor finds its tables: the process-wide alias list (names standing for
// folders, read once from kestrel.cfg in the Windows folder, section "Alias"), the folder of the
// running program for "Default Directory", and the rule that turns a DatabaseName into a folder.
// The Windows environment (its folder, its paths) and the INI file come from platform/
// (windows_env.h, ini_file.h); platform/file_system.h finds names without regard to case.
//
// Threading: the list is guarded by a mutex; everything else is pure.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr const char* kDefaultDirectory = "Default Directory";
inline constexpr const char* kAliasFileName = "kestrel.cfg";
inline constexpr const char* kAliasSection = "Alias";

class TxbAliasList {
  public:
    // The process-wide list, filled from kestrel.cfg in the Windows folder on first use, unless
    // a test installed another.
    static TxbAliasList& Instance();
    // Installs a replacement (null restores the process-wide list) and returns the one installed
    // before; the caller keeps ownership. Tests install one through platform::ScopedOverride.
    static TxbAliasList* SetInstance(TxbAliasList* replacement);

    // An empty list holding only "Default Directory".
    TxbAliasList();

    // Adds the name=folder lines of the "Alias" section of an INI file (a missing file adds
    // nothing), each folder a path of the Windows environment (platform::MapWindowsPath). Names
    // are matched without regard to case; the first entry of a name stays.
    void Load(const std::string& ini_path);
    // The folder of an alias; nullopt when the list has no such name, or its value is empty.
    std::optional<std::string> Find(std::string_view name) const;
    // Adds folder=folder unless an entry of that name exists.
    void AddFolder(const std::string& folder);
    bool Contains(std::string_view name) const;

  private:
    struct LessIgnoringCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::string, LessIgnoringCase> entries_;
};

// The folder of a DatabaseName: the program's folder for "Default Directory" (any case), else the
// alias's folder, else the name itself; a non-empty folder ends with "/".
std::string ResolveDatabaseFolder(std::string_view database_name, const TxbAliasList& aliases);

}  // namespace kestrel
