/*
 * Finds and removes leftover temporaries beside a final file name. RemoveStaleTemporaries lists
 * the folder, ParseTemporaryName accepts only the exact temporary shape and pulls out its process
 * id, and ProcessEnded asks the system whether that process is gone. A file is removed only when
 * all three agree, so aside names, names of other stems and files of running processes stay.
 */
#include "platform/stale_temporaries.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/file_system.h"

namespace platform {
namespace {

// Empty text is not digits, so an empty pid or counter makes the shape fail.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A process that is certainly gone; a process of another user (EPERM) still runs.
bool ProcessEnded(long pid) {
    // Zero and negative ids would address process groups in kill, and the own process's
    // temporaries may still be in use.
    if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
    // Signal 0 sends nothing and only checks; only ESRCH proves the process is gone, since EPERM
    // or success mean it exists.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string AsideNameBeside(const std::string& path, const std::string& extension) {
    return TemporaryNameBeside(path, ".old" + extension);
}

bool ParseTemporaryName(const std::string& name, const std::string& stem, long* pid) {
    // "~" stem "." pid "-" counter [extension without a further dot]
    if (name.size() < stem.size() + 5 || name[0] != '~') return false;
    if (!SameNameIgnoringCase(name.substr(1, stem.size()), stem)) return false;
    std::string_view rest(name);
    rest.remove_prefix(1 + stem.size());
    if (rest.empty() || rest[0] != '.') return false;
    rest.remove_prefix(1);
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !AllDigits(rest.substr(0, dash))) return false;
    std::string_view counter = rest.substr(dash + 1);
    const size_t dot = counter.find('.');
    if (dot != std::string_view::npos) {
        // One extension only: an aside name carries ".old" before its extension.
        if (counter.find('.', dot + 1) != std::string_view::npos) return false;
        counter = counter.substr(0, dot);
    }
    // At most nine pid digits keep stol within long, so "~TEMPSORT.12345678901-4.DBF" fails here.
    if (!AllDigits(counter) || dash > 9) return false;
    *pid = std::stol(std::string(rest.substr(0, dash)));
    return true;
}

int RemoveStaleTemporaries(const std::string& path) {
    const std::filesystem::path p(path);
    // For "PRODUTOS.DBF" the stem is "PRODUTOS", which matches temporaries of any extension.
    const std::string stem = p.stem().string();
    std::string folder = p.parent_path().string();
    if (folder.empty()) folder = ".";
    std::vector<FolderEntry> entries;
    // An unlistable folder counts as nothing removed.
    if (stem.empty() || !Files().List(folder, &entries)) return 0;
    int removed = 0;
    for (const FolderEntry& entry : entries) {
        long pid = 0;
        if (entry.kind != FolderEntry::Kind::kFile) continue;
        if (!ParseTemporaryName(entry.name, stem, &pid) || !ProcessEnded(pid)) continue;
        // A failed removal is passed over and not counted.
        if (Files().Remove((std::filesystem::path(folder) / entry.name).string())) ++removed;
    }
    return removed;
}

}  // namespace platform
