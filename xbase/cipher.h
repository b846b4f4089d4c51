// TxbTableCipher: the cipher of enciphered tables. Enciphers and deciphers records, the field
// descriptor area and memo contents in place, keeping their length, with a key derived from the
// table's password. Uses libsodium (Argon2id, BLAKE2b, XChaCha20); the scheme is described in
// cipher.cpp.
//
// Threading: a cipher object is immutable after construction and may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel {

class TxbTableCipher {
  public:
    // Which file the enciphered bytes live in; part of the tweak, so that equal bytes at equal
    // offsets of the table file and of its memo file encipher differently.
    enum class Area : uint8_t { kTableFile = 1, kMemoFile = 2 };

    // Derives the key from the password (deliberately slow: a memory-hard key derivation).
    explicit TxbTableCipher(std::string_view password);
    ~TxbTableCipher();
    TxbTableCipher(const TxbTableCipher&) = delete;
    TxbTableCipher& operator=(const TxbTableCipher&) = delete;

    // In place, n bytes that lie at position (byte offset) in the given file. The result has the
    // same length; the same bytes at another position encipher differently.
    void Encipher(uint8_t* data, size_t n, Area area, uint64_t position) const;
    void Decipher(uint8_t* data, size_t n, Area area, uint64_t position) const;

    // A value that only this key gives (a keyed hash of a fixed label), stored in an enciphered
    // table's header so that a wrong password is refused before anything is deciphered.
    static constexpr size_t kKeyCheckSize = 8;
    void KeyCheck(uint8_t (&out)[kKeyCheckSize]) const;

  private:
    void Feistel(uint8_t* data, size_t n, Area area, uint64_t position, bool encipher) const;
    void Round(uint8_t round, const uint8_t* source, size_t source_n, uint8_t* target,
               size_t target_n, size_t total, Area area, uint64_t position) const;

    static constexpr size_t kKeySize = 32;
    uint8_t hash_key_[kKeySize];
    uint8_t stream_key_[kKeySize];
};

}  // namespace kestrel
