/*
 * Wraps POSIX directory calls and std::filesystem for folder work: wildcard listing, creating
 * folders, comparing folders, making folder entries durable and building a file identity text. The
 * functions share no state. FindEntries filters names through MatchesWildcard. SameFolder falls
 * back to the text form from NormalisedFolder when either folder cannot be stat'ed.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/ascii.h"

namespace platform {
namespace {

std::string NormalisedFolder(const std::string& folder) {
    std::string text(TrimBlanks(folder));
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    AsciiUpperInPlace(text);
    return text;
}

}  // namespace

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
    // Greedy matching with one back-tracking point: the last "*" seen.
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && AsciiUpper(pattern[p]) == AsciiUpper(name[n])) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            // No direct match, so the last "*" swallows one more name character and the rest of
            // the pattern is retried: "A*B" against "aXb" fails 'B' on 'X', then resumes at 'b'
            // and matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> FindEntries(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !MatchesWildcard(pattern, name)) continue;
        struct stat st {};
        // Links are not followed, so a link is judged as a link and skipped whatever it points to;
        // an entry that fstatat cannot stat is skipped too.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool MakeFolders(const std::string& folder) {
    std::error_code error;
    // The error is ignored: the result comes from FolderExists, so a folder that already existed
    // also counts as success.
    std::filesystem::create_directories(folder, error);
    return FolderExists(folder);
}

std::string ProgramFolder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path().string();
    return exe.parent_path().string();
}

bool FolderExists(const std::string& folder) {
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
        // Device and inode together pick out one folder, whatever spelling or links either path
        // uses.
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return NormalisedFolder(a) == NormalisedFolder(b);
}

bool SyncFolder(const std::string& folder) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

std::optional<std::string> FileIdentity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    // Formatted as device:inode:size:seconds.nanoseconds, the last two from the modification time.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace platform
