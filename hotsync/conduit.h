#pragma once
// The conduit that lets HotSync reach the handheld application's tables: checking that the
// desktop's registry settings hold an entry for it, and asking the installer tool to enter one.
// Builds on platform/windows_env.h (the registry files, the system and Program Files folders) and
// platform/process.h (the installer started without a shell); reports to the log and through
// message boxes that the main window shows. Plain C++, no Qt; user-interface thread only.
//
// The entries read, under the current user (user.reg):
//   Software\U.S. Robotics\Pilot Desktop\Application<n>   n = 0, 1, 2, ... up to the first gap
//   Software\U.S. Robotics\Pilot Desktop\ApplicationSatForms_OEM_<creator code>
// each with the text "Conduit" (the library, perhaps with a path) and the dword "Creator" (the
// creator code's four characters, most significant byte first).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_file.h"
#include "settings/log.h"

namespace qpc {

// The generation of the conduit software this build uses; it picks the row of kConduitVariants.
inline constexpr const char* kSatelliteFormsGeneration = "5.2";

// What each generation installs: its conduit library (in the system folder), the folder of its
// installer tool under Program Files ("\" between folder names, as the desktop writes it), and
// the tool's name without ".exe".
struct ConduitVariant {
    std::string_view generation;
    std::string_view library;
    std::string_view tool_folder;
    std::string_view installer;
};
inline constexpr ConduitVariant kConduitVariants[] = {
    {"3.5", "SFrmCS35.dll", "Satellite Forms SE 3.5\\Bin", "RDKINSTS"},
    {"4.0", "SFrmCE40.dll", "Satellite Forms EE 4.0\\Bin", "RDKINSTE"},
    {"5.2", "SFrmCn52.dll", "Satellite Forms Runtime\\Palm", "RDKINST"},
};
// The row of a generation; every field empty for an unknown one.
ConduitVariant ConduitVariantOf(std::string_view generation);

inline constexpr const char* kConduitKeyPrefix =
    "Software\\U.S. Robotics\\Pilot Desktop\\Application";
inline constexpr const char* kOemKeyInfix = "SatForms_OEM_";
inline constexpr const char* kConduitValue = "Conduit";
inline constexpr const char* kCreatorValue = "Creator";

// Whether a "Creator" number stands for creator_code: the number in upper-case hexadecimal with at
// least four digits equals the code's character codes in upper-case hexadecimal, each without
// leading zeros, joined.
bool CreatorMatches(std::uint32_t creator, std::string_view creator_code);
// The "Creator" number of a four-character code: its characters, most significant byte first.
std::uint32_t CreatorNumber(std::string_view creator_code);

// A conduit entry whose library matches but whose "Creator" is missing or no dword: the check
// ends without a result.
class ERegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Message boxes with one OK button, shown by the main window (without a display: the text on the
// terminal), and the beep.
class UserNotices {
  public:
    enum class Kind { kError, kWarning };
    virtual ~UserNotices() = default;
    virtual void ShowMessage(Kind kind, const std::string& text) = 0;
    virtual void Beep() = 0;
};

// Starting the installer tool: program, arguments, working folder; not waited for. False when it
// could not be started.
class ProgramStarter {
  public:
    virtual ~ProgramStarter() = default;
    virtual bool Start(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& working_folder) = 0;
};
// The real one, through platform::StartProgram.
ProgramStarter& SystemProgramStarter();

// The conduit check over the current user's registry (user.reg of the Windows environment, or
// the given one). Logs the check and, when found, the conduit, creator and version; shows an
// error box when not. Throws ERegistryError as described above.
bool CheckConduit(Log& log, UserNotices& notices,
                  std::string_view generation = kSatelliteFormsGeneration);
bool CheckConduit(Log& log, UserNotices& notices, const platform::RegistryFile& user_registry,
                  std::string_view generation = kSatelliteFormsGeneration);

// The conduit registration: starts the generation's installer tool twice (first removing the
// desktop's standard entries, then entering the conduit for the creator code), beeps, tells the
// user to restart, and logs it; or, when the tool or the library is missing, reports that.
void RegisterConduit(Log& log, UserNotices& notices, ProgramStarter& starter,
                     const std::string& application_folder,
                     std::string_view generation = kSatelliteFormsGeneration);

// The installer tool's two argument vectors, in the order they are started.
std::vector<std::vector<std::string>> InstallerArguments(const std::string& library_path);

}  // namespace qpc
