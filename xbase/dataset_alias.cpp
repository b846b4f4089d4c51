/*
 * Keeps a process-wide list of folder aliases whose names compare without regard to ASCII case,
 * and turns a DatabaseName into a folder path. Instance builds the list on first use from the
 * alias section of an INI file in the Windows folder, and every lookup or addition takes the
 * list's mutex. ResolveDatabaseFolder tries the default-directory name first, then an alias, then
 * the name itself as a mapped Windows path, and ends any non-empty result with a delimiter.
 */
#include "xbase/dataset_alias.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/windows_env.h"

namespace kestrel {
namespace {

bool IsDelimiter(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

bool TxbAliasList::LessIgnoringCase::operator()(const std::string& a, const std::string& b) const {
    // Lowers each ASCII character before comparing, so "Dados" and "DADOS" are one key in
    // entries_.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return platform::AsciiLower(x) < platform::AsciiLower(y);
    });
}

TxbAliasList::TxbAliasList() {
    // Its empty target makes Contains report the name while Find reports nothing;
    // ResolveDatabaseFolder checks this name before asking Find.
    entries_.emplace(kDefaultDirectory, "");
}

TxbAliasList& TxbAliasList::Instance() {
    // C++ static-local rules run this once, even if several threads call Instance first at the
    // same time.
    static TxbAliasList* list = [] {
        auto* created = new TxbAliasList();  // lives to the end of the process
        created->Load(platform::ResolveCaseInsensitive(WindowsFolder() + "/" + kAliasFileName));
        return created;
    }();
    return *list;
}

// Windows profile semantics: section names without regard to case, ";" starts a comment line,
// lines without "=" are ignored, blanks around names and values do not count.
void TxbAliasList::Load(const std::string& ini_path) {
    // An alias file is a few lines; one larger than this is not one.
    constexpr size_t kMaxAliasFileSize = 1 << 20;
    std::string data;
    // If ReadWholeFile fails, the list keeps only what it already holds.
    if (!platform::ReadWholeFile(ini_path, kMaxAliasFileSize, &data)) return;
    std::istringstream in(data);
    std::lock_guard lock(mutex_);
    bool in_section = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = platform::TrimWhitespace(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            size_t close = text.find(']');
            std::string_view name = platform::TrimWhitespace(text.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            in_section = platform::SameNameIgnoringCase(std::string(name), kAliasSection);
            continue;
        }
        size_t equals = text.find('=');
        // Lines outside the alias section, and lines with no "=", add nothing.
        if (!in_section || equals == std::string_view::npos) continue;
        std::string name(platform::TrimWhitespace(text.substr(0, equals)));
        if (name.empty()) continue;
        // emplace keeps an existing key, so with two lines for one name the first wins, and no
        // line can replace an entry already present.
        entries_.emplace(name, MapWindowsPath(platform::TrimWhitespace(text.substr(equals + 1))));
    }
}

std::optional<std::string> TxbAliasList::Find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(name));
    // An empty target counts as no alias.
    if (it == entries_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

bool TxbAliasList::Contains(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return entries_.count(std::string(name)) != 0;
}

void TxbAliasList::AddFolder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    entries_.emplace(folder, folder);
}

std::string WindowsFolder() {
    return platform::WindowsFolder();
}

std::string ProgramFolder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the executable's link cannot be read, the current working folder is used instead.
    if (error) return std::filesystem::current_path().string();
    return exe.parent_path().string();
}

std::string MapWindowsPath(std::string_view path) {
    return platform::MapWindowsPath(path);
}

std::string ResolveDatabaseFolder(std::string_view database_name, const TxbAliasList& aliases) {
    std::string folder;
    if (platform::SameNameIgnoringCase(std::string(database_name), kDefaultDirectory)) {
        folder = ProgramFolder();
    } else if (auto alias = aliases.Find(database_name)) {
        folder = *alias;
    } else {
        folder = MapWindowsPath(database_name);
    }
    // A folder that already ends in "/" or "\" is left as is; any other non-empty folder gets a
    // "/".
    if (!folder.empty() && !IsDelimiter(folder.back())) folder += '/';
    return folder;
}

}  // namespace kestrel
