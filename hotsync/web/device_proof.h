// The registry's own use of the proof scheme and of hashes (device_registry.h declares the two
// sides a phone's stand-in needs). Plain C++ over OpenSSL; no state.
#pragma once

#include <string>
#include <string_view>

namespace qpc::web {

// Whether proof answers nonce for name under stored_key (all raw bytes), compared in constant time.
bool ProofMatches(std::string_view stored_key, std::string_view nonce, std::string_view name,
                  std::string_view proof);
// SHA-256 of bytes as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view bytes);
// Bytes as lowercase hex digits.
std::string HexOf(std::string_view bytes);
// Equal sizes and bytes, compared in constant time.
bool SameSecretBytes(std::string_view a, std::string_view b);

}  // namespace qpc::web
