#include "xbase/replacement_files.h"

#include <fmt/format.h>

#include <filesystem>

#include "platform/file_system.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {
namespace {

std::string ExtensionOf(const std::string& name) {
    return std::filesystem::path(name).extension().string();
}

std::string FolderOf(const std::string& name) {
    return std::filesystem::path(name).parent_path().string();
}

}  // namespace

ReplacementFiles::~ReplacementFiles() {
    if (committed_) return;
    for (const auto& [final_name, temp_name] : added_) platform::Files().Remove(temp_name);
}

void ReplacementFiles::Displace(const std::string& existing_name) {
    if (platform::Files().Exists(existing_name)) displaced_.push_back(existing_name);
}

std::string ReplacementFiles::Add(const std::string& final_name, std::string temp_name) {
    if (temp_name.empty()) {
        platform::RemoveStaleTemporariesBeside(final_name);
        temp_name = platform::TemporaryNameBeside(final_name, ExtensionOf(final_name));
    }
    added_.emplace_back(final_name, temp_name);
    return temp_name;
}

// Renames back, newest first: the new files to their temporary names, the displaced files to
// their own names. Best effort: the error that led here is the one reported.
void ReplacementFiles::Undo(std::vector<std::pair<std::string, std::string>>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        platform::Files().Rename(it->second, it->first);
    }
    moved.clear();
}

void ReplacementFiles::Commit() {
    std::vector<std::pair<std::string, std::string>> moved;  // (from, to) in the order done
    std::vector<std::string> asides;
    for (const std::string& name : displaced_) {
        std::string aside = platform::AsideNameBeside(name, ExtensionOf(name));
        if (!platform::Files().Rename(name, aside)) {
            Undo(moved);
            throw EKestrelError(fmt::format(msg::kRename, name));
        }
        moved.emplace_back(name, aside);
        asides.push_back(aside);
    }
    for (const auto& [final_name, temp_name] : added_) {
        if (!platform::Files().Rename(temp_name, final_name)) {
            Undo(moved);
            throw EKestrelError(fmt::format(msg::kRename, temp_name));
        }
        moved.emplace_back(temp_name, final_name);
    }
    committed_ = true;
    // The new names are in place; a folder that cannot be synced costs durability at a power cut
    // only, and the operation itself has succeeded.
    if (!added_.empty()) platform::Files().SyncFolder(FolderOf(added_.front().first));
    for (const std::string& aside : asides) platform::Files().Remove(aside);
}

}  // namespace kestrel
