// The Windows environment the program lives in: a Wine-style prefix ($WINEPREFIX, else ~/.wine)
// whose drive_c holds the Windows folder, its system folder and the Program Files folder, and whose
// user.reg and system.reg hold the registry keys of the current user and of the local machine.
// Read only. Builds on registry_file.h for the two registry files and on the environment
// variables WINEPREFIX, HOME and TMPDIR.
//
// Every function reads the environment afresh, so a test may point WINEPREFIX at a folder of its
// own. Called on one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_file.h"

namespace platform {

// The prefix folder, without trailing delimiter.
std::string WinePrefix();
// The prefix's drive C: ("<prefix>/drive_c").
std::string DriveC();
// "<prefix>/drive_c/windows" and "<prefix>/drive_c/windows/system32".
std::string WindowsFolder();
std::string SystemFolder();
// The system's temporary folder without trailing delimiter: $TMPDIR, else /tmp.
std::string TempFolder();

// A Windows path of the environment ("C:\DADOS") as a path here ("<prefix>/drive_c/DADOS"); any
// other text is returned with its backslashes as slashes.
std::string MapWindowsPath(std::string_view path);

// Which registry file a key is read from.
enum class RegistryRoot { kCurrentUser, kLocalMachine };

// The file of a root: "<prefix>/user.reg" or "<prefix>/system.reg".
std::string RegistryFilePath(RegistryRoot root);

// Reads a root's registry file once; a missing, unreadable, malformed or oversized file gives an
// empty registry, in which every key is missing.
RegistryFile LoadRegistry(RegistryRoot root);

// The Program Files folder: the local machine's "Software\Microsoft\Windows\CurrentVersion" value
// "ProgramFilesDir" mapped into the prefix; empty when the key or the value is missing.
std::string ProgramFilesFolder();

}  // namespace platform
