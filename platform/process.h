// Starting another program without waiting for it: the path of the program, its arguments as a
// vector (never a command line a shell would read) and the folder it starts in. Uses fork and
// execv; the started program is handed to init at once, so nothing is left to reap.
//
// Threading: safe to call from any thread; between fork and exec only async-signal-safe calls run.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts `program` with `arguments` (argv[1...]; argv[0] is the program's path) in
// `working_folder`. A working folder that cannot be entered leaves the program in the caller's
// current folder. Returns false when the program could not be started (not found, not executable,
// out of processes); what the program does afterwards is not followed.
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& working_folder);

}  // namespace platform
