// Folders as the data exchange needs them: wildcard searches with the attribute test of a
// directory search, creating a folder with its parents, comparing two folder names, making a
// folder's entries durable, and a file's identity for telling a file from a later one of the same
// name, and the running program's folder. Uses opendir/readdir, lstat, mkdir, fsync on the
// folder and /proc/self/exe.
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Whether name matches pattern, where "*" stands for any run of characters (also none) and
// letters compare without regard to case (a-z only).
bool MatchesWildcard(const std::string& pattern, const std::string& name);

// The names in folder that match pattern and pass the attribute test: regular files and folders
// pass; links, devices, sockets and pipes are passed over. Sorted by name (byte order) so that
// every search of an unchanged folder returns the same order. An unreadable folder gives none.
std::vector<std::string> FindEntries(const std::string& folder, const std::string& pattern);

// Creates folder and every missing parent; true when it exists as a folder afterwards.
bool MakeFolders(const std::string& folder);

// The folder of the running program, without trailing delimiter (the current folder when the
// program's own file cannot be found).
std::string ProgramFolder();

// Whether the folder exists.
bool FolderExists(const std::string& folder);

// Whether a and b name the same folder: the same folder on disk when both exist, else the same
// text once trimmed, stripped of trailing delimiters and upper-cased (a-z).
bool SameFolder(const std::string& a, const std::string& b);

// Makes the entries of folder (renames, new and removed names) durable; false on failure.
bool SyncFolder(const std::string& folder);

// A text that changes when the file at path is replaced by another one (device, inode, size and
// modification time); nullopt when there is no such file.
std::optional<std::string> FileIdentity(const std::string& path);

}  // namespace platform
