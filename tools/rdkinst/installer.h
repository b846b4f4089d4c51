#pragma once
// The installer tool of the conduit software as far as the registration needs it: a native
// program named RDKINST.exe that enters the conduit for a creator code in the current user's
// registry file (user.reg of the Windows environment). Builds on platform/registry_file.h to read
// the file and on platform/file_system.h for the lock, the new file and the rename.
//
// Command lines:
//   RDKINST.exe -remstdreg -quiet
//       removes the desktop software's standard registration entries. This environment has
//       none, and the tool never removes an entry that -crtreg writes, so the two command lines
//       give the same result in either order.
//   RDKINST.exe -condpath LIB -crtreg CODE -restarths -quiet
//       adds, unless an entry with that conduit and creator exists, the key
//       Software\U.S. Robotics\Pilot Desktop\Application<n> with the first free n, the text
//       "Conduit"=LIB and the dword "Creator" (CODE's four characters, most significant first).
//       -restarths asks for the HotSync manager to be restarted; the stand-in reads the registry
//       afresh at each HotSync, so there is nothing to restart.
//   -quiet keeps the tool from printing what it did; errors are printed always.
// Exit status: 0 done (also when the entry existed already), 2 failed (a usage error, the lock
// not taken, the file not read or not written).
//
// Two copies may run at once (the registration does not wait for the first): each takes an
// exclusive lock on user.reg.lock beside the file, reads the file, and moves the whole new text
// into place over user.reg (platform/publish_file.h: a temporary of its own, synced, renamed, the
// folder synced). Every byte outside the added
// key stays as it was.

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace qpc::rdkinst {

// How long a copy waits for the other to release the lock before it gives up.
inline constexpr int kLockWaitMs = 30000;
inline constexpr int kLockRetryMs = 10;

// The text of a registry file with the conduit entry added, or nothing when an equal entry (same
// conduit, without regard to case, and same creator number) exists. An empty text gets a header
// of Wine's format first. `now` stamps the new key as Wine does.
std::optional<std::string> WithConduitEntry(std::string_view registry_text,
                                            const std::string& library,
                                            std::string_view creator_code, std::time_t now);

// Runs the tool: argv as given to main. Returns the exit status (0 done, 1 failed, 2 usage).
int RunRdkinst(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace qpc::rdkinst
