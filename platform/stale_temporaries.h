// Temporaries that a killed process left behind. A file written under a name from
// TemporaryNameBeside is moved into place only when complete, so a process that dies first leaves
// the temporary behind: never read, but taking space and cluttering the user's folders. The next
// process that writes beside the same final name removes those of processes that no longer run.
// Uses Files() (List, Remove) and kill(pid, 0) to ask whether a process runs.
//
// Names of files moved aside while a replacement goes in (AsideNameBeside) are never removed
// here: after a crash in the middle of a replacement they may hold the only complete copy.
#pragma once

#include <string>

namespace platform {

// A name beside path for an existing file that is moved out of the way while its replacement goes
// in: like TemporaryNameBeside, with ".old" before the extension.
std::string AsideNameBeside(const std::string& path, const std::string& extension);

// Removes, in path's folder, every "~" + stem + "." + pid + "-" + counter + extension file that
// TemporaryNameBeside gave for a final name of path's stem (letter case aside, any extension) to a
// process that no longer runs. Returns how many were removed; failures are passed over.
int RemoveStaleTemporaries(const std::string& path);

// Whether name has the shape TemporaryNameBeside gives for stem (letter case aside), and if so the
// process id in it.
bool ParseTemporaryName(const std::string& name, const std::string& stem, long* pid);

}  // namespace platform
