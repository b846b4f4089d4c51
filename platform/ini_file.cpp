#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "platform/file_system.h"
#include "platform/publish_file.h"

namespace platform {
namespace {

constexpr const char* kWriteFailed = "Não foi possível gravar o arquivo de configurações {}: {}";

[[noreturn]] void ThrowWriteError(const std::string& path, const std::string& reason) {
    throw ESettingsFileError(fmt::format(kWriteFailed, path, reason));
}

// The permissions of the file being replaced; a new file gets the usual 0666 & ~umask. File
// modes are not part of the file interface: they are read and set on the disk directly.
void KeepPermissions(const std::string& target, const std::string& temp) {
    struct stat old_stat {};
    mode_t mode = 0;
    if (stat(target.c_str(), &old_stat) == 0) {
        mode = old_stat.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    struct stat temp_stat {};
    if (stat(temp.c_str(), &temp_stat) != 0) return;  // not on the disk (a test's file system)
    if (chmod(temp.c_str(), mode) != 0) ThrowWriteError(target, std::strerror(errno));
}

// Reads the text of an INI file that exists: false with the reason in *error when it cannot be
// read, is larger than IniFile::kMaxFileSize or holds a NUL byte.
bool ReadIniText(const std::string& path, std::string* data, std::string* error) {
    bool too_big = false;
    errno = 0;
    if (!ReadWholeFile(path, IniFile::kMaxFileSize, data, &too_big)) {
        if (error) *error = too_big ? "arquivo grande demais" : std::strerror(errno ? errno : EIO);
        return false;
    }
    if (data->find('\0') != std::string::npos) {
        if (error) *error = "arquivo com conteúdo binário";
        return false;
    }
    return true;
}

}  // namespace

IniFile::IniFile() : ini_(/*bIsUtf8=*/false, /*bMultiKey=*/false, /*bMultiLine=*/false) {
    ini_.SetUnicode(false);
    ini_.SetSpaces(false);  // "KEY=value", as Windows writes it
}

bool IniFile::Load(const std::string& path, std::string* error) {
    ini_.Reset();
    auto fail = [&](const std::string& reason) {
        ini_.Reset();
        if (error) *error = reason;
        return false;
    };
    if (!Files().Exists(path)) return true;
    std::string data;
    std::string reason;
    if (!ReadIniText(path, &data, &reason)) return fail(reason);
    if (ini_.LoadData(data) < 0) return fail("conteúdo ilegível");
    return true;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSection(const std::string& path,
                                                                      const std::string& section) {
    // Repeated keys are all kept here, so that the first line of a key can be told from later ones.
    CSimpleIniA ini(/*bIsUtf8=*/false, /*bMultiKey=*/true, /*bMultiLine=*/false);
    ini.SetUnicode(false);
    std::string data;
    if (!Files().Exists(path) || !ReadIniText(path, &data, nullptr) || ini.LoadData(data) < 0) {
        return {};
    }
    const CSimpleIniA::TKeyVal* keys = ini.GetSection(section.c_str());
    if (!keys) return {};
    // The section holds its keys ordered by name, the lines of one key in file order: the first of
    // each run is the key's first line.
    std::vector<std::pair<CSimpleIniA::Entry, const char*>> lines;
    const CSimpleIniA::Entry::KeyOrder name_less;
    for (const auto& line : *keys) {
        if (lines.empty() || name_less(lines.back().first, line.first)) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return CSimpleIniA::Entry::LoadOrder()(a.first, b.first);
    });
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(lines.size());
    for (const auto& [key, value] : lines) entries.emplace_back(key.pItem, value);
    return entries;
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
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
    if (ini_.Save(data) < 0) ThrowWriteError(path, "sem memória");
    PublishFile out;
    if (!out.Create(path)) ThrowWriteError(path, "não foi possível criar um arquivo temporário");
    errno = 0;
    if (!out.file().WriteAt(0, data.data(), data.size()))
        ThrowWriteError(path, std::strerror(errno ? errno : EIO));
    KeepPermissions(path, out.TemporaryPath());
    if (!out.Publish()) ThrowWriteError(path, std::strerror(errno ? errno : EIO));
}

}  // namespace platform
