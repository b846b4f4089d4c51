// The pairing proof's arithmetic (handheld_protocol.h) and the random bytes every secret, token
// and nonce comes from, over OpenSSL.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "hotsync/web/device_proof.h"
#include "hotsync/web/device_registry.h"
#include "hotsync/web/handheld_protocol.h"

namespace qpc::web {
namespace {

// The secret is used as the HMAC key over this label, and the result is the ClientKey.
constexpr std::string_view kClientKeyLabel = "Client Key";

std::string Sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; any other result throws instead of returning an empty
    // digest.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 indisponível");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string HmacSha256(std::string_view key, std::string_view bytes) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC returns null on failure, which becomes an exception; the key length is passed as an
    // int.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mac, &length))
        throw std::runtime_error("HMAC-SHA-256 indisponível");
    return std::string(reinterpret_cast<const char*>(mac), length);
}

std::string ClientKeyFor(std::string_view secret) {
    return HmacSha256(secret, kClientKeyLabel);
}

// HMAC(StoredKey, nonce || name): what the proof is masked with.
std::string Mask(std::string_view stored_key, std::string_view nonce, std::string_view name) {
    std::string message(nonce);
    message += name;
    return HmacSha256(stored_key, message);
}

// The result keeps a's length: bytes past the end of b stay as they were.
std::string Xor(std::string a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] ^= b[i];
    return a;
}

}  // namespace

// StoredKey = SHA-256(ClientKey). The registry keeps only this value, and the secret cannot be
// read back from it.
std::string StoredKeyFor(std::string_view secret) {
    return Sha256(ClientKeyFor(secret));
}

// Proof = ClientKey XOR HMAC(StoredKey, nonce || name). A verifier that holds only StoredKey can
// rebuild the mask and so recover ClientKey.
std::string ProofFor(std::string_view secret, std::string_view nonce, std::string_view name) {
    return Xor(ClientKeyFor(secret), Mask(StoredKeyFor(secret), nonce, name));
}

bool ProofMatches(std::string_view stored_key, std::string_view nonce, std::string_view name,
                  std::string_view proof) {
    // The sizes are checked first so that Xor and CRYPTO_memcmp read kProofBytes from both values;
    // a short or empty proof is rejected here.
    if (stored_key.size() != kProofBytes || proof.size() != kProofBytes) return false;
    // Removing the mask recovers ClientKey only when nonce and name match the ones the proof was
    // made for; otherwise the hash below differs from stored_key.
    const std::string client_key = Xor(std::string(proof), Mask(stored_key, nonce, name));
    const std::string candidate = Sha256(client_key);
    // CRYPTO_memcmp takes the same time wherever the first differing byte is.
    return CRYPTO_memcmp(candidate.data(), stored_key.data(), kProofBytes) == 0;
}

std::string RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // A count of 0 returns an empty string without calling RAND_bytes; any failure of the
    // generator throws.
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("O gerador de números aleatórios do sistema falhou");
    return bytes;
}

std::string Sha256Hex(std::string_view bytes) {
    return HexOf(Sha256(bytes));
}

std::string HexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first: byte 0xA7 gives "a7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

bool SameSecretBytes(std::string_view a, std::string_view b) {
    // The sizes are compared openly, and only the bytes themselves are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qpc::web
