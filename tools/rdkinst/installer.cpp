/*
 * Registers a conduit for a creator code in the current user's registry file. RunRdkinst parses
 * the arguments, takes an exclusive lock on a file beside the registry, reads the registry whole,
 * asks WithConduitEntry for the new text and publishes it over the old file. The lock is held from
 * the read to the publish, so two copies cannot both choose the same key number. WithConduitEntry
 * works on strings only and appends the new key after the unchanged text.
 */
#include "tools/rdkinst/installer.h"

#include <unistd.h>

#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "hotsync/conduit.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/publish_file.h"
#include "platform/registry_file.h"
#include "platform/windows_env.h"

namespace qpc::rdkinst {
namespace {

// Used as the whole starting text when the registry file is missing or empty.
constexpr const char* kWineHeader = "WINE REGISTRY Version 2\n;; All keys relative to "
                                    "\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
constexpr const char* kRegeditRoot = "HKEY_CURRENT_USER\\";
// Seconds from 1601-01-01 (Windows file times) to 1970-01-01.
constexpr std::uint64_t kFileTimeEpochOffset = 11644473600ULL;
// File times count 100 ns ticks, ten million per second.
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000ULL;

bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Only keys named by the prefix plus a decimal number count, compared without regard to case:
// ...Application12 is checked, while ...ApplicationX and the bare prefix are skipped. A key
// matches when its conduit is text equal to library ignoring case and its creator is a dword with
// the same number; a creator stored as text never matches.
bool EqualEntryExists(const platform::RegistryFile& file, const std::string& library,
                      std::uint32_t creator) {
    const std::string_view prefix = kConduitKeyPrefix;
    for (const auto& [path, key] : file.keys()) {
        if (path.size() <= prefix.size() ||
            !platform::SameNameIgnoringCase(path.substr(0, prefix.size()), std::string(prefix)) ||
            !IsDigits(std::string_view(path).substr(prefix.size())))
            continue;
        const platform::RegistryValue* conduit = key.Find(kConduitValue);
        const platform::RegistryValue* number = key.Find(kCreatorValue);
        if (conduit && conduit->type == platform::RegistryValue::Type::kText &&
            platform::SameNameIgnoringCase(conduit->text, library) && number &&
            number->type == platform::RegistryValue::Type::kDword && number->dword == creator)
            return true;
    }
    return false;
}

// Holds user.reg.lock exclusively while alive.
class RegistryLock {
  public:
    explicit RegistryLock(const std::string& path) {
        platform::FileSystem& files = platform::Files();
        // Tries every kLockRetryMs up to kLockWaitMs, 3001 tries in all. A missing lock file is
        // created and retried at once without sleeping, though that try still counts. When every
        // try fails, file_ stays null and held() reports it.
        for (int waited = 0; waited <= kLockWaitMs; waited += kLockRetryMs) {
            platform::OpenError error = platform::OpenError::kNone;
            file_ = files.Open(path, true, platform::ShareMode::kShared, &error);
            if (!file_ && error == platform::OpenError::kNotFound) {
                if (auto created = files.Create(path, &error)) created->Close();
                continue;
            }
            if (file_ && file_->TryLock(0, 1)) return;
            // A copy that cannot lock closes its handle before sleeping, so it holds nothing open
            // while it waits.
            if (file_) file_->Close();
            file_.reset();
            platform::CurrentClock().SleepMs(kLockRetryMs);
        }
    }
    ~RegistryLock() {
        if (file_) file_->Close();
    }
    bool held() const { return file_ != nullptr; }

  private:
    std::unique_ptr<platform::File> file_;
};

// A missing file is not an error: it gives an empty text with *missing set, which WithConduitEntry
// turns into a new text with the Wine header. Any other open failure, a size above
// kMaxRegistryFileSize or a short read gives nothing.
std::optional<std::string> ReadWhole(const std::string& path, bool* missing) {
    platform::OpenError error = platform::OpenError::kNone;
    auto file = platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
    *missing = !file && error == platform::OpenError::kNotFound;
    if (!file) return *missing ? std::optional<std::string>("") : std::nullopt;
    const std::int64_t size = file->Size();
    if (size < 0 || static_cast<std::uint64_t>(size) > platform::kMaxRegistryFileSize)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (file->ReadAt(0, text.data(), text.size()) != size) return std::nullopt;
    file->Close();
    return text;
}

struct Options {
    bool remove_standard = false;
    bool quiet = false;
    bool restart_hotsync = false;
    std::optional<std::string> library;
    std::optional<std::string> creator;
};

// Options may come in any order, and a repeated one keeps its last value. -condpath and -crtreg
// take the next argument, so -crtreg as the last argument is a missing value. The two must come
// together, and the code must be four bytes. A line with neither -remstdreg nor -crtreg prints the
// usage.
std::optional<Options> ParseArguments(int argc, const char* const* argv, std::ostream& err) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (argument == "-remstdreg") {
            options.remove_standard = true;
        } else if (argument == "-quiet") {
            options.quiet = true;
        } else if (argument == "-restarths") {
            options.restart_hotsync = true;
        } else if (argument == "-condpath") {
            ok = value(options.library);
        } else if (argument == "-crtreg") {
            ok = value(options.creator);
        } else {
            err << "RDKINST: opção desconhecida: " << argument << "\n";
            return std::nullopt;
        }
        if (!ok) {
            err << "RDKINST: falta o valor de " << argument << "\n";
            return std::nullopt;
        }
    }
    if (options.creator.has_value() != options.library.has_value() ||
        (options.creator && options.creator->size() != 4)) {
        err << "RDKINST: -crtreg pede um código de 4 caracteres e -condpath a biblioteca\n";
        return std::nullopt;
    }
    if (!options.remove_standard && !options.creator) {
        err << "uso: RDKINST.exe -remstdreg -quiet\n"
               "     RDKINST.exe -condpath BIBLIOTECA -crtreg CODIGO -restarths -quiet\n";
        return std::nullopt;
    }
    return options;
}

}  // namespace

std::optional<std::string> WithConduitEntry(std::string_view registry_text,
                                            const std::string& library,
                                            std::string_view creator_code, std::time_t now) {
    const platform::RegistryFile file = platform::RegistryFile::Parse(registry_text);
    const std::uint32_t creator = CreatorNumber(creator_code);
    if (EqualEntryExists(file, library, creator)) return std::nullopt;
    // Takes the lowest free number: with Application0 and Application2 present, n is 1.
    int n = 0;
    while (file.FindKey(kConduitKeyPrefix + std::to_string(n))) ++n;
    const std::string path = kConduitKeyPrefix + std::to_string(n);

    std::string text(registry_text.empty() ? std::string_view(kWineHeader) : registry_text);
    // The new key follows the file's own line ends: one CRLF anywhere makes every added line end
    // in CRLF.
    const bool crlf = text.find("\r\n") != std::string::npos;
    const char* eol = crlf ? "\r\n" : "\n";
    // text is never empty here. A missing final newline is added first, then a blank line
    // separates the new key.
    if (text.back() != '\n') text += eol;
    text += eol;
    // A regedit export names the key from the root with no timestamp. A Wine file gets the escaped
    // path, the Unix seconds and a #time line in file-time ticks; now 0 gives
    // #time=19db1ded53e8000.
    if (file.regedit_export()) {
        text += fmt::format("[{}{}]{}", kRegeditRoot, path, eol);
    } else {
        const auto seconds = static_cast<std::uint64_t>(now < 0 ? 0 : now);
        text += fmt::format("[{}] {}{}#time={:x}{}", platform::EscapeRegistryPath(path), seconds,
                            eol, (seconds + kFileTimeEpochOffset) * kFileTimeTicksPerSecond, eol);
    }
    text += fmt::format("\"{}\"={}{}", kConduitValue, platform::QuoteRegistryText(library), eol);
    // The {:08x} format pads, so creator 0x41 is written as dword:00000041.
    text += fmt::format("\"{}\"=dword:{:08x}{}", kCreatorValue, creator, eol);
    return text;
}

// -remstdreg alone returns 0 before the lock or the file is touched. An equal entry returns 0 with
// nothing written. Bad arguments, a lock not taken within the wait, or a file not read or not
// published give 2.
int RunRdkinst(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    const std::optional<Options> options = ParseArguments(argc, argv, err);
    if (!options) return 2;
    // Nothing of the desktop's standard registration exists here: -remstdreg has nothing to do.
    if (!options->creator) return 0;

    const std::string path = platform::RegistryFilePath(platform::RegistryRoot::kCurrentUser);
    RegistryLock lock(path + ".lock");
    if (!lock.held()) {
        err << "RDKINST: " << path << " está bloqueado por outro programa\n";
        return 2;
    }
    bool missing = false;
    const std::optional<std::string> text = ReadWhole(path, &missing);
    if (!text) {
        err << "RDKINST: não foi possível ler " << path << "\n";
        return 2;
    }
    const std::optional<std::string> changed =
        WithConduitEntry(*text, *options->library, *options->creator, std::time(nullptr));
    if (!changed) {
        if (!options->quiet) out << "Conduit already registered for " << *options->creator << "\n";
        return 0;
    }
    if (!platform::PublishWholeFile(path, *changed)) {
        err << "RDKINST: não foi possível gravar " << path << "\n";
        return 2;
    }
    if (!options->quiet) out << "Conduit registered for " << *options->creator << "\n";
    return 0;
}

}  // namespace qpc::rdkinst
