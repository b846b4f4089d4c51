// The phone handhelds paired with this Quorvel PC: pairing tokens, the devices and the proof each
// connection gives (handheld_protocol.h has the scheme). Shared by the running program and the
// quorvel-devices command through two small files in the web state folder (web_paths.h), each
// written whole and renamed into place under the folder's lock file, so either process sees the
// other's changes at its next call. Plain C++ over OpenSSL's hashes and random bytes.
//
//   devices.txt  "QRVL-DEVICES 1", then per device: NAME TAB StoredKey (64 hex) TAB paired at
//                ("YYYY-MM-DD HH:MM:SS" local time)
//   tokens.txt   "QRVL-TOKENS 1", then per token not yet used: SHA-256 of the token (64 hex) TAB
//                NAME TAB expiry (seconds since the epoch); expired ones are dropped on write
//
// Neither file holds a secret: a token is kept as its hash, a device as its StoredKey. A damaged
// line is passed over (its device must pair again), never trusted. A new token for a name replaces
// that name's unused one, so only the last code shown can pair.
//
// The lock: writers (MakePairingToken, Redeem, Revoke) hold a write lock on byte 0 of
// kStateLockFile (platform::File::TryLock, an open-file-description lock) from reading the files to
// renaming the new ones in, waiting up to kStateLockWaitMs for another holder; readers (Verify,
// List, Find) take no lock, since each file changes only by a rename and is always whole. A used
// token is written away before its device is stored: a crash between the two costs a new pairing,
// never a second use of one token.
//
// Threading: no state beyond the folder's name; each call reads the files anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpc::web {

inline constexpr const char* kDevicesFile = "devices.txt";
inline constexpr const char* kTokensFile = "tokens.txt";
inline constexpr const char* kStateLockFile = "state.lock";
inline constexpr int kStateLockWaitMs = 5000;
// Neither file is read past this size (a damaged or hostile file is not loaded whole).
inline constexpr std::size_t kMaxStateFileBytes = 1 << 20;

struct Device {
    std::string name;
    std::string stored_key;  // raw, kProofBytes
    std::string paired_at;
};

class DeviceRegistry {
  public:
    explicit DeviceRegistry(std::string folder);

    // A new pairing token for name (IsDeviceName), valid kTokenLifetimeSeconds from now; pairing
    // an existing name replaces that device once the token is used. Throws std::invalid_argument
    // for a name that is not a device name, std::runtime_error when the folder cannot be written
    // or stays locked.
    std::string MakePairingToken(const std::string& name);
    // Uses a token: on success the device is stored (replacing one of that name) and its name is
    // returned with the new secret in *secret; an unknown, used or expired token gives nullopt.
    // Throws std::runtime_error like MakePairingToken.
    std::optional<std::string> Redeem(std::string_view token, std::string* secret);
    // Whether proof answers nonce for a paired device of that name.
    bool Verify(std::string_view name, std::string_view nonce, std::string_view proof) const;
    std::vector<Device> List() const;
    std::optional<Device> Find(std::string_view name) const;
    // Removes the device and any token waiting for its name; false when there was no device of that
    // name. Throws like MakePairingToken.
    bool Revoke(std::string_view name);

    const std::string& Folder() const { return folder_; }

  private:
    std::string folder_;
};

// The scheme's two sides, for the phone's stand-ins in tests and for Verify.
std::string StoredKeyFor(std::string_view secret);
std::string ProofFor(std::string_view secret, std::string_view nonce, std::string_view name);
// Random bytes from the operating system's generator.
std::string RandomBytes(std::size_t count);

}  // namespace qpc::web
