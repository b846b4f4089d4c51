/*
 * Loads and saves INI settings through CSimpleIniA. Load reads the whole file in chunks; it
 * refuses oversized, binary or unparsable content by leaving the object empty and returning false.
 * Save first renders everything to a string. TempFile then writes it to a fresh file beside the
 * target, gives it the old permissions, flushes it to disk and renames it over the target. If any
 * step throws, TempFile's destructor closes and deletes the temporary, so the target keeps its old
 * content.
 */
#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace qpc {
namespace {

constexpr const char* kWriteFailed = "Não foi possível gravar o arquivo de configurações {}: {}";

[[noreturn]] void ThrowWriteError(const std::string& path, const std::string& reason) {
    throw ESettingsFileError(fmt::format(kWriteFailed, path, reason));
}

// Closes the descriptor and removes the temporary file unless it was moved into place.
class TempFile {
  public:
    // mkstemp replaces the six X's with a unique suffix and creates the file in the target's
    // folder, so the later rename stays on one file system.
    explicit TempFile(const std::string& target) : name_(target + ".XXXXXX") {
        fd_ = mkstemp(name_.data());
        if (fd_ < 0) ThrowWriteError(target, std::strerror(errno));
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        // Runs on every throw after creation, so no temporary is left behind unless it became the
        // target.
        if (!moved_) unlink(name_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void WriteAll(const std::string& target, const std::string& data) {
        const char* p = data.data();
        std::size_t left = data.size();
        // write may take only part of the data, so the loop advances by what was written; an
        // interrupted call is retried.
        while (left > 0) {
            const ssize_t n = write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ThrowWriteError(target, std::strerror(errno));
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
        struct stat old_stat {};
        mode_t mode = 0;
        // Only the permission bits, 07777, are copied.
        if (stat(target.c_str(), &old_stat) == 0) {
            mode = old_stat.st_mode & 07777;
        } else {
            // umask can only be read by setting it, so it is set and put straight back.
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        // fsync puts the bytes on disk before the rename makes them the settings file.
        if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0 || close(fd_) != 0) {
            // The descriptor is dropped before throwing so the destructor does not close it a
            // second time.
            fd_ = -1;
            ThrowWriteError(target, std::strerror(errno));
        }
        fd_ = -1;
    }

    void MoveTo(const std::string& target) {
        // rename replaces the target in one step. moved_ is set only after it succeeds, so a
        // failed rename still unlinks the temporary.
        if (rename(name_.c_str(), target.c_str()) != 0)
            ThrowWriteError(target, std::strerror(errno));
        moved_ = true;
    }

  private:
    std::string name_;
    int fd_ = -1;
    bool moved_ = false;
};

}  // namespace

IniFile::IniFile() : ini_(/*bIsUtf8=*/false, /*bMultiKey=*/false, /*bMultiLine=*/false) {
    ini_.SetUnicode(false);
    ini_.SetSpaces(false);  // "KEY=value", as Windows writes it
}

bool IniFile::Load(const std::string& path, std::string* error) {
    // Resetting first means a reused object keeps nothing of a previous file.
    ini_.Reset();
    auto fail = [&](const std::string& reason) {
        ini_.Reset();
        if (error) *error = reason;
        return false;
    };
    std::error_code ec;
    // Only a missing file that could be checked counts as empty and loaded. When exists fails,
    // opening is tried and reports the error.
    if (!std::filesystem::exists(path, ec) && !ec) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::strerror(errno));
    std::string data;
    char buffer[4096];
    // The last chunk is short, so read fails while gcount still holds its bytes; the loop ends
    // when gcount is 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checking after each 4096-byte chunk stops the read soon after 1 MiB, instead of reading
        // a huge file whole.
        if (data.size() > kMaxFileSize) return fail("arquivo grande demais");
    }
    if (in.bad()) return fail(std::strerror(errno));
    if (data.find('\0') != std::string::npos) return fail("arquivo com conteúdo binário");
    if (ini_.LoadData(data) < 0) return fail("conteúdo ilegível");
    return true;
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
    // A null default tells a missing key from an empty value.
    const char* value = ini_.GetValue(section.c_str(), key.c_str(), nullptr);
    if (!value) return std::nullopt;
    return std::string(value);
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
    ini_.SetValue(section.c_str(), key.c_str(), value.c_str());
}

void IniFile::Delete(const std::string& section, const std::string& key) {
    ini_.Delete(section.c_str(), key.c_str(), /*bRemoveEmpty=*/false);
}

void IniFile::Save(const std::string& path) const {
    std::string data;
    // Rendering before the temporary exists means a failure here leaves no file behind.
    if (ini_.Save(data) < 0) ThrowWriteError(path, "sem memória");
    TempFile temp(path);
    temp.WriteAll(path, data);
    temp.MoveTo(path);
}

}  // namespace qpc
