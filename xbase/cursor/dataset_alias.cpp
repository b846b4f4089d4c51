/*
 * Turns a database name into a folder. It keeps a map from alias names to folders, compared
 * without regard to case and filled from the alias section of an INI file. One process-wide
 * instance is built on first use, and a test can install another. ResolveDatabaseFolder tries the
 * default-directory name first, then the aliases, then treats the name as a path. Every map access
 * holds the instance's mutex.
 */
#include "xbase/cursor/dataset_alias.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/scoped_override.h"
#include "platform/windows_env.h"

namespace kestrel {
namespace {

bool IsDelimiter(char c) {
    return c == '/' || c == '\\';
}

platform::OverrideSlot<TxbAliasList> g_replacement;

}  // namespace

// Compares byte by byte after AsciiLower, so "DADOS" and "dados" are the same key, and emplace
// keeps whichever came first.
bool TxbAliasList::LessIgnoringCase::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return platform::AsciiLower(x) < platform::AsciiLower(y);
    });
}

TxbAliasList::TxbAliasList() {
    // Holds an empty value, so Contains reports the name but Find returns nullopt;
    // ResolveDatabaseFolder catches this name before calling Find.
    entries_.emplace(kDefaultDirectory, "");
}

TxbAliasList& TxbAliasList::Instance() {
    // Built and loaded once, under the thread-safe initialisation of a function-local static, and
    // never deleted.
    static TxbAliasList* list = [] {
        auto* created = new TxbAliasList();  // lives to the end of the process
        created->Load(
            platform::ResolveCaseInsensitive(platform::WindowsFolder() + "/" + kAliasFileName));
        return created;
    }();
    return g_replacement.Get(*list);
}

TxbAliasList* TxbAliasList::SetInstance(TxbAliasList* replacement) {
    return g_replacement.Set(replacement);
}

void TxbAliasList::Load(const std::string& ini_path) {
    // The file is read before the lock is taken, so file input does not hold the mutex.
    const auto lines = platform::IniFile::ReadSection(ini_path, kAliasSection);
    std::lock_guard lock(mutex_);
    for (const auto& [name, folder] : lines) {
        // Lines with an empty name are skipped; emplace never overwrites, so the first line for a
        // name wins, in any case.
        if (!name.empty()) entries_.emplace(name, platform::MapWindowsPath(folder));
    }
}

std::optional<std::string> TxbAliasList::Find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(name));
    // An empty value counts as no alias, so the caller falls through to treating the name as a
    // path.
    if (it == entries_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

bool TxbAliasList::Contains(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return entries_.count(std::string(name)) != 0;
}

void TxbAliasList::AddFolder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    // Registers a folder as its own alias; an existing entry of that name, in any case, is left
    // unchanged.
    entries_.emplace(folder, folder);
}

std::string ResolveDatabaseFolder(std::string_view database_name, const TxbAliasList& aliases) {
    std::string folder;
    if (platform::SameNameIgnoringCase(std::string(database_name), kDefaultDirectory)) {
        folder = platform::ProgramFolder();
    } else if (auto alias = aliases.Find(database_name)) {
        folder = *alias;
    } else {
        // No alias matches, so the name itself is mapped as a Windows path; an empty name yields
        // an empty folder.
        folder = platform::MapWindowsPath(database_name);
    }
    // For example, "/some/folder" becomes "/some/folder/", while an empty result stays empty with
    // no slash added.
    if (!folder.empty() && !IsDelimiter(folder.back())) folder += '/';
    return folder;
}

}  // namespace kestrel
