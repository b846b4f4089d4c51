/*
 * Checks whether the Satellite Forms conduit for this program's creator code is registered in the
 * user's registry, and registers it by running the installer tool. CheckConduit scans the numbered
 * conduit keys and then one OEM key, testing each with EntryMatches and CreatorMatches, and
 * reports to the log and, on failure, through a user notice. RegisterConduit locates the tool and
 * the conduit library of the chosen generation and runs the tool once per argument set from
 * InstallerArguments through a ProgramStarter, which callers may replace. Both resolve the
 * generation text through ConduitVariantOf.
 */
#include "hotsync/conduit.h"

#include <filesystem>

#include <fmt/format.h>

#include "hotsync/sync_control.h"
#include "platform/ascii.h"
#include "platform/process.h"
#include "platform/windows_env.h"
#include "settings/settings_file.h"

namespace qpc {
namespace {

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing.
bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A folder name written with "\" between its parts, as a path here.
std::string LocalPath(std::string_view windows_relative) {
    std::string path(windows_relative);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Whether the key is an entry of this conduit for the creator code (step C of the comparison);
// throws when the library matches and "Creator" cannot be read as a number.
bool EntryMatches(const platform::RegistryKey& key, const std::string& upper_library) {
    const platform::RegistryValue* conduit = key.Find(kConduitValue);
    const std::string text = conduit && conduit->type == platform::RegistryValue::Type::kText
                                 ? platform::AsciiUpper(conduit->text)
                                 : std::string();
    // The test is an uppercase substring search, so an empty library, as from an unknown
    // generation, is found in every non-empty Conduit text. Creator is required only after this
    // match.
    if (text.empty() || text.find(upper_library) == std::string::npos) return false;
    const platform::RegistryValue* creator = key.Find(kCreatorValue);
    if (!creator || creator->type != platform::RegistryValue::Type::kDword)
        throw ERegistryError(fmt::format("Valor \"{}\" inválido ou ausente na chave {}",
                                         kCreatorValue, key.path));
    return CreatorMatches(creator->dword, kCreatorCode);
}

class PlatformProgramStarter : public ProgramStarter {
  public:
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& working_folder) override {
        return platform::StartProgram(program, arguments, working_folder);
    }
};

}  // namespace

// An unknown generation gets a variant that carries that generation with empty texts.
ConduitVariant ConduitVariantOf(std::string_view generation) {
    for (const ConduitVariant& variant : kConduitVariants)
        if (variant.generation == generation) return variant;
    return {generation, "", "", ""};
}

// Each character of the code becomes its uppercase hex digits without padding, and the number is
// printed with at least four hex digits: the code "AB" gives "4142", which the creator 0x4142
// matches.
bool CreatorMatches(std::uint32_t creator, std::string_view creator_code) {
    std::string code;
    for (char c : creator_code) code += fmt::format("{:X}", static_cast<unsigned char>(c));
    return fmt::format("{:04X}", creator) == code;
}

std::uint32_t CreatorNumber(std::string_view creator_code) {
    std::uint32_t number = 0;
    // Packs up to four characters big-endian: "ABCD" gives 0x41424344 and "AB" gives 0x4142.
    for (char c : creator_code.substr(0, 4)) number = (number << 8) | static_cast<unsigned char>(c);
    return number;
}

// One starter shared by the process; callers that need another pass their own ProgramStarter.
ProgramStarter& SystemProgramStarter() {
    static PlatformProgramStarter starter;
    return starter;
}

bool CheckConduit(Log& log, UserNotices& notices, std::string_view generation) {
    return CheckConduit(log, notices, platform::LoadRegistry(platform::RegistryRoot::kCurrentUser),
                        generation);
}

bool CheckConduit(Log& log, UserNotices& notices, const platform::RegistryFile& user_registry,
                  std::string_view generation) {
    log.Append("> Checando o registro do condutor Satellite Forms...");
    log.Append("");
    const ConduitVariant variant = ConduitVariantOf(generation);
    const std::string upper_library = platform::AsciiUpper(std::string(variant.library));

    bool found = false;
    // Every numbered entry up to the first gap is looked at, even after a match.
    for (int n = 0;; ++n) {
        const platform::RegistryKey* key =
            user_registry.FindKey(kConduitKeyPrefix + std::to_string(n));
        if (!key) break;
        // EntryMatches may throw ERegistryError, which ends the scan with only the two header
        // lines logged.
        if (EntryMatches(*key, upper_library)) found = true;
    }
    // The OEM key, named with the creator code, is consulted only when no numbered entry matched.
    if (!found) {
        const platform::RegistryKey* key = user_registry.FindKey(
            std::string(kConduitKeyPrefix) + kOemKeyInfix + kCreatorCode);
        if (key && EntryMatches(*key, upper_library)) found = true;
    }

    // On failure nothing beyond the header is logged; the error reaches the user only as a notice.
    if (!found) {
        notices.ShowMessage(UserNotices::Kind::kError,
                            fmt::format("Condutor Satellite Forms {} para aplicações {} não "
                                        "registrado.",
                                        generation, kCreatorCode));
        return false;
    }
    log.Append(fmt::format("> Conduit: {}", variant.library));
    log.Append(fmt::format("> Creator: {}", kCreatorCode));
    log.Append(fmt::format("> ApplVer: {}.{}", kApplVersionMajor, kApplVersionMinor));
    log.Append("");
    return true;
}

// Two runs in this order: the first with the standard-registration removal arguments, the second
// with the library path and creator code.
std::vector<std::vector<std::string>> InstallerArguments(const std::string& library_path) {
    return {{"-remstdreg", "-quiet"},
            {"-condpath", library_path, "-crtreg", kCreatorCode, "-restarths", "-quiet"}};
}

void RegisterConduit(Log& log, UserNotices& notices, ProgramStarter& starter,
                     const std::string& application_folder, std::string_view generation) {
    log.Append("> Registering the Satellite Forms conduit...");
    log.Append("");
    const ConduitVariant variant = ConduitVariantOf(generation);
    const std::string library_path = platform::SystemFolder() + "/" + std::string(variant.library);
    const std::string tool_folder =
        platform::ProgramFilesFolder() + "/" + LocalPath(variant.tool_folder);
    const std::string tool_name = std::string(variant.installer) + ".exe";
    std::string tool = tool_folder + "/" + tool_name;
    // A tool missing under Program Files is looked for in the application folder, but the working
    // folder stays the Program Files one either way.
    if (!IsFile(tool)) tool = application_folder + "/" + tool_name;

    // Both the tool and the library must exist; otherwise nothing is started and the error is
    // shown and logged.
    if (IsFile(tool) && IsFile(library_path)) {
        // The tool's outcome is not followed: the texts say "probably".
        for (const auto& arguments : InstallerArguments(library_path))
            starter.Start(tool, arguments, tool_folder);
        notices.Beep();
        notices.ShowMessage(UserNotices::Kind::kWarning,
                            fmt::format("Conduit for Satellite Forms {} applications probably "
                                        "registered.\rYou have to restart this application.",
                                        generation));
        log.Append(fmt::format("> Conduit for Satellite Forms {} applications probably registered!",
                               generation));
    } else {
        const std::string text =
            fmt::format("Conduit for Satellite Forms {} applications of {} not registered.",
                        generation, kCreatorCode);
        notices.Beep();
        notices.ShowMessage(UserNotices::Kind::kError, text);
        log.Append("> " + text);
    }
    log.Append("");
}

}  // namespace qpc
