/*
 * Keeps the registry's two state files. Every call reads the files anew, parses each line strictly
 * and drops any line that breaks a rule. Writers hold a StateLock on byte 0 of the lock file and
 * replace a whole file through PublishWholeFile. MakePairingToken and Revoke rewrite tokens
 * (Revoke also rewrites devices), and Redeem writes the used token away before it stores the
 * device with the StoredKey of a fresh secret. Verify, List and Find only read devices.txt and
 * take no lock.
 */
#include "hotsync/web/device_registry.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "hotsync/web/device_proof.h"
#include "hotsync/web/handheld_protocol.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/publish_file.h"

namespace qpc::web {
namespace {

// The first line of each file must equal its magic exactly; a file with any other first line reads
// as empty.
constexpr std::string_view kDevicesMagic = "QRVL-DEVICES 1";
constexpr std::string_view kTokensMagic = "QRVL-TOKENS 1";
constexpr int kLockPollMs = 20;
constexpr std::size_t kHashHexDigits = 64;
// Each random byte becomes two hex digits, so a token of kTokenHexDigits digits comes from half as
// many bytes.
constexpr std::size_t kTokenBytes = kTokenHexDigits / 2;

struct TokenEntry {
    std::string hash_hex;  // SHA-256 of the token
    std::string name;
    std::int64_t expiry = 0;  // seconds since the epoch
};

std::string JoinPath(const std::string& folder, const char* name) {
    return folder + "/" + name;
}

// Now in seconds since the epoch, through the replaceable clock (tests move it past an expiry).
std::int64_t NowSeconds() {
    const platform::LocalTime now = platform::CurrentClock().Now();
    std::tm broken = {};
    broken.tm_year = now.year - 1900;
    broken.tm_mon = now.month - 1;
    broken.tm_mday = now.day;
    broken.tm_hour = now.hour;
    broken.tm_min = now.minute;
    broken.tm_sec = now.second;
    // tm_isdst -1 lets mktime decide whether daylight saving applies to that local time.
    broken.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&broken));
}

std::string NowText() {
    const platform::LocalTime t = platform::CurrentClock().Now();
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

// Only exact-length lowercase hex passes, so the stored hash text compares byte for byte with what
// Sha256Hex writes.
bool IsLowerHex(std::string_view text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The digit lambda handles only 0-9 and a-f, so callers check IsLowerHex first: "a7" gives 10 << 4
// | 7 = 0xA7.
std::string BytesOfHex(std::string_view hex) {
    std::string bytes(hex.size() / 2, '\0');
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
    return bytes;
}

bool IsPairedAt(std::string_view text) {
    // Only the form is checked: each 'd' must be a digit and every other character must match the
    // pattern exactly.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i])
            return false;
    return true;
}

// n tabs give n + 1 fields, empty ones included: "a\t\tb" gives three fields, and a trailing tab
// adds an empty last field.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

// The lines after the first of a state file; none when it is missing, too large or not ours.
std::vector<std::string> ReadBody(const std::string& path, std::string_view magic) {
    std::string bytes;
    // A missing file and a failed read (including one over kMaxStateFileBytes) both give no lines.
    if (!platform::Files().Exists(path) ||
        !platform::ReadWholeFile(path, kMaxStateFileBytes, &bytes))
        return {};
    std::vector<std::string> lines;
    std::size_t at = 0;
    bool first = true;
    // A last line without a newline is still taken and empty lines are skipped. A CR is not
    // stripped, so a file with CRLF line ends fails the magic check.
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != magic) return {};
            first = false;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<Device> ReadDevices(const std::string& folder) {
    std::vector<Device> devices;
    for (const std::string& line : ReadBody(JoinPath(folder, kDevicesFile), kDevicesMagic)) {
        const auto f = SplitTabs(line);
        // Each line needs exactly three fields: a device name, 64 lowercase hex digits for the
        // StoredKey, and a paired-at time in the expected shape.
        if (f.size() != 3 || !IsDeviceName(f[0]) || !IsLowerHex(f[1], kHashHexDigits) ||
            !IsPairedAt(f[2]))
            continue;
        // The last line of a name counts: a writer never leaves two, but a person editing might.
        std::erase_if(devices, [&](const Device& d) { return d.name == f[0]; });
        devices.push_back({std::string(f[0]), BytesOfHex(f[1]), std::string(f[2])});
    }
    return devices;
}

std::vector<TokenEntry> ReadTokens(const std::string& folder) {
    std::vector<TokenEntry> tokens;
    for (const std::string& line : ReadBody(JoinPath(folder, kTokensFile), kTokensMagic)) {
        const auto f = SplitTabs(line);
        if (f.size() != 3 || !IsLowerHex(f[0], kHashHexDigits) || !IsDeviceName(f[1]) ||
            f[2].empty() || f[2].size() > 18 ||
            !std::all_of(f[2].begin(), f[2].end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        tokens.push_back({std::string(f[0]), std::string(f[1]), std::stoll(std::string(f[2]))});
    }
    return tokens;
}

void Publish(const std::string& path, const std::string& bytes) {
    // A failed publish becomes std::runtime_error, which every writer lets its caller see.
    if (!platform::PublishWholeFile(path, bytes))
        throw std::runtime_error("Não foi possível gravar " + path);
}

void WriteDevices(const std::string& folder, const std::vector<Device>& devices) {
    std::string bytes = std::string(kDevicesMagic) + "\n";
    for (const Device& d : devices)
        bytes += d.name + "\t" + HexOf(d.stored_key) + "\t" + d.paired_at + "\n";
    Publish(JoinPath(folder, kDevicesFile), bytes);
}

// Writes the tokens still valid at now.
void WriteTokens(const std::string& folder, const std::vector<TokenEntry>& tokens,
                 std::int64_t now) {
    std::string bytes = std::string(kTokensMagic) + "\n";
    for (const TokenEntry& t : tokens)
        if (t.expiry > now)
            bytes += t.hash_hex + "\t" + t.name + "\t" + std::to_string(t.expiry) + "\n";
    Publish(JoinPath(folder, kTokensFile), bytes);
}

// Holds the state folder's lock file while alive (the header lists the protocol).
class StateLock {
  public:
    // The folder is created, and made 0700, only when it does not exist yet; the permissions of an
    // existing folder are left as they are.
    explicit StateLock(const std::string& folder) {
        if (!platform::FolderExists(folder)) {
            if (!platform::MakeFolders(folder))
                throw std::runtime_error("Não foi possível criar a pasta " + folder);
            ::chmod(folder.c_str(), 0700);  // the owner's alone, like the keys beside it
        }
        const std::string path = JoinPath(folder, kStateLockFile);
        platform::FileSystem& files = platform::Files();
        // With kLockPollMs 20 and a wait of 5000 ms, the lock is tried at waited = 0, 20, ...,
        // 5000 (251 tries with 250 sleeps), and the throw comes after the last failed try.
        for (int waited = 0;; waited += kLockPollMs) {
            platform::OpenError error = platform::OpenError::kNone;
            file_ = files.Open(path, true, platform::ShareMode::kShared, &error);
            if (!file_ && error == platform::OpenError::kNotFound) {
                // The result of Create is not checked: if another process created the file
                // meanwhile, the second Open still succeeds.
                if (auto created = files.Create(path, &error)) created->Close();
                file_ = files.Open(path, true, platform::ShareMode::kShared, &error);
            }
            if (!file_) throw std::runtime_error("Não foi possível abrir " + path);
            if (file_->TryLock(0, 1)) return;
            // The file is closed on each failed try, and the next pass opens it afresh.
            file_->Close();
            file_.reset();
            if (waited >= kStateLockWaitMs)
                throw std::runtime_error("A pasta " + folder +
                                         " está em uso por outro processo; tente de novo.");
            platform::CurrentClock().SleepMs(kLockPollMs);
        }
    }
    ~StateLock() {
        // Closing the file gives up the lock on byte 0.
        if (file_) file_->Close();
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

  private:
    std::unique_ptr<platform::File> file_;
};

}  // namespace

DeviceRegistry::DeviceRegistry(std::string folder) : folder_(std::move(folder)) {}

std::string DeviceRegistry::MakePairingToken(const std::string& name) {
    // The name is checked before the lock is taken, so an invalid name touches no file.
    if (!IsDeviceName(name))
        throw std::invalid_argument("\"" + name + "\" não é um nome de aparelho válido");
    StateLock lock(folder_);
    const std::int64_t now = NowSeconds();
    // Only the token's SHA-256 goes into the file; the token in the clear exists only in the
    // return value.
    const std::string token = HexOf(RandomBytes(kTokenBytes));
    std::vector<TokenEntry> tokens = ReadTokens(folder_);
    std::erase_if(tokens, [&](const TokenEntry& t) { return t.name == name; });
    tokens.push_back({Sha256Hex(token), name, now + kTokenLifetimeSeconds});
    // The token of the same name was erased just above, so only the newest token of a name can
    // pair.
    WriteTokens(folder_, tokens, now);
    return token;
}

std::optional<std::string> DeviceRegistry::Redeem(std::string_view token, std::string* secret) {
    // A token with the wrong form is rejected before the lock and any file read.
    if (!IsLowerHex(token, kTokenHexDigits)) return std::nullopt;
    StateLock lock(folder_);
    const std::int64_t now = NowSeconds();
    const std::string hash = Sha256Hex(token);
    std::vector<TokenEntry> tokens = ReadTokens(folder_);
    const auto found = std::find_if(tokens.begin(), tokens.end(), [&](const TokenEntry& t) {
        // Hex hashes of equal length are compared in constant time.
        return SameSecretBytes(t.hash_hex, hash);
    });
    if (found == tokens.end()) return std::nullopt;
    const TokenEntry used = *found;
    tokens.erase(found);
    WriteTokens(folder_, tokens, now);  // gone before anything else: a token serves once
    // An expired token has already been removed from the file above, so it cannot be tried again
    // either.
    if (used.expiry <= now) return std::nullopt;

    // Only StoredKeyFor(fresh) is written; the secret itself leaves this method through *secret
    // alone.
    std::string fresh = RandomBytes(kSecretBytes);
    std::vector<Device> devices = ReadDevices(folder_);
    std::erase_if(devices, [&](const Device& d) { return d.name == used.name; });
    devices.push_back({used.name, StoredKeyFor(fresh), NowText()});
    WriteDevices(folder_, devices);
    // A null secret is allowed: the device is stored anyway and its secret is lost.
    if (secret) *secret = std::move(fresh);
    return used.name;
}

bool DeviceRegistry::Verify(std::string_view name, std::string_view nonce,
                            std::string_view proof) const {
    // Reads devices.txt without the lock; the proof is checked against the name as it was asked
    // for.
    const std::optional<Device> device = Find(name);
    return device && ProofMatches(device->stored_key, nonce, name, proof);
}

std::vector<Device> DeviceRegistry::List() const {
    return ReadDevices(folder_);
}

std::optional<Device> DeviceRegistry::Find(std::string_view name) const {
    // ReadDevices keeps at most one entry per name, so the first match is the only one.
    for (Device& device : ReadDevices(folder_))
        if (device.name == name) return std::move(device);
    return std::nullopt;
}

bool DeviceRegistry::Revoke(std::string_view name) {
    StateLock lock(folder_);
    // A token still waiting for the name goes too: revoking means the name has no way in.
    std::vector<TokenEntry> tokens = ReadTokens(folder_);
    // tokens.txt is rewritten only when a token was removed; if there is no device of that name,
    // the method returns false after that write and leaves devices.txt alone.
    if (std::erase_if(tokens, [&](const TokenEntry& t) { return t.name == name; }) > 0)
        WriteTokens(folder_, tokens, NowSeconds());
    std::vector<Device> devices = ReadDevices(folder_);
    if (std::erase_if(devices, [&](const Device& d) { return d.name == name; }) == 0) return false;
    WriteDevices(folder_, devices);
    return true;
}

}  // namespace qpc::web
