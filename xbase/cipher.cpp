#include "xbase/cipher.h"

#include <sodium.h>

#include <mutex>
#include <new>
#include <stdexcept>

namespace kestrel {

// The table cipher
// ================
//
// Records, the descriptor area and memo contents must be enciphered in place: a record keeps its
// length (every other record stays where it is) and the file format stays intact. So the cipher
// is length-preserving and deterministic, and its tweak is the position of the bytes in their
// file (the record's offset in the table file, the descriptor area's offset, a memo's block
// offset in the memo file): equal records at different positions encipher differently.
//
// Key. Argon2id (crypto_pwhash, interactive limits) turns the password into 64 bytes: a 32-byte
// hash key and a 32-byte stream key. The salt is the fixed 16 bytes "kestrel-table-v1": the table
// header has no room of its own for a salt (its reserved bytes belong to other writers), and the
// same password must give the same key whichever copy of a table is opened. The price is that one
// password gives one key for every table; the memory-hard derivation is what protects a weak
// password. The password itself is never written anywhere; only the derived keys are held, and
// they are wiped when the cipher is destroyed.
//
// Cipher. A four-round balanced Feistel network over the whole buffer (a wide-block cipher, so
// changing one byte of a record changes all of its enciphered bytes). The buffer is split into
// a left half of n / 2 bytes and a right half of the rest; the rounds are
//
//     round 0: R ^= F(0, L)    round 1: L ^= F(1, R)
//     round 2: R ^= F(2, L)    round 3: L ^= F(3, R)
//
// and deciphering runs them in reverse order. The round function F(i, X) is the XChaCha20 key
// stream under the stream key, with a 24-byte nonce that is the keyed BLAKE2b hash (hash key) of
// the round number, the area (table file or memo file), the position, the buffer length and X.
// With a pseudo-random round function, four Feistel rounds give a strong pseudo-random
// permutation (Luby-Rackoff). A one-byte buffer (left half empty) is enciphered by XOR with a
// key stream that depends on its position only.
//
// Key check. Enciphered tables carry TxbTableCipher::KeyCheck in eight reserved header bytes
// (xbase/dbf_format.h), so a wrong password is refused at once; before it, the only test was that
// the deciphered field lengths add up, which a random key passes about once in 256 tries.
//
// Worked example: a 31-byte record at offset 129 has L = bytes 0-14 and R = bytes 15-30; round 0
// XORs R with 16 bytes of key stream whose nonce hashes (0, table file, 129, 31, L).

namespace {

constexpr unsigned char kSalt[crypto_pwhash_SALTBYTES] = {'k', 'e', 's', 't', 'r', 'e', 'l', '-',
                                                          't', 'a', 'b', 'l', 'e', '-', 'v', '1'};
constexpr int kRounds = 4;

void InitSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    });
}

void PutLE64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TxbTableCipher::TxbTableCipher(std::string_view password) {
    InitSodium();
    uint8_t derived[2 * kKeySize];
    if (crypto_pwhash(derived, sizeof derived, password.data(), password.size(), kSalt,
                      crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::bad_alloc();  // the derivation fails only when its memory is not available
    }
    std::copy(derived, derived + kKeySize, hash_key_);
    std::copy(derived + kKeySize, derived + 2 * kKeySize, stream_key_);
    sodium_memzero(derived, sizeof derived);
}

TxbTableCipher::~TxbTableCipher() {
    sodium_memzero(hash_key_, sizeof hash_key_);
    sodium_memzero(stream_key_, sizeof stream_key_);
}

void TxbTableCipher::Round(uint8_t round, const uint8_t* source, size_t source_n, uint8_t* target,
                           size_t target_n, size_t total, Area area, uint64_t position) const {
    if (target_n == 0) return;
    uint8_t tweak[1 + 1 + 8 + 8];
    tweak[0] = round;
    tweak[1] = static_cast<uint8_t>(area);
    PutLE64(tweak + 2, position);
    PutLE64(tweak + 10, total);
    crypto_generichash_state state;
    uint8_t nonce[crypto_stream_xchacha20_NONCEBYTES];
    crypto_generichash_init(&state, hash_key_, sizeof hash_key_, sizeof nonce);
    crypto_generichash_update(&state, tweak, sizeof tweak);
    crypto_generichash_update(&state, source, source_n);
    crypto_generichash_final(&state, nonce, sizeof nonce);
    crypto_stream_xchacha20_xor(target, target, target_n, nonce, stream_key_);
}

// The label keeps the check apart from every nonce the rounds hash (those start with a round
// number below kRounds). A wrong key matches with a chance of 2^-64.
void TxbTableCipher::KeyCheck(uint8_t (&out)[kKeyCheckSize]) const {
    static constexpr char kLabel[] = "\xffkestrel-key-check";
    crypto_generichash(out, kKeyCheckSize, reinterpret_cast<const uint8_t*>(kLabel),
                       sizeof kLabel - 1, hash_key_, sizeof hash_key_);
}

void TxbTableCipher::Encipher(uint8_t* data, size_t n, Area area, uint64_t position) const {
    Feistel(data, n, area, position, true);
}

void TxbTableCipher::Decipher(uint8_t* data, size_t n, Area area, uint64_t position) const {
    Feistel(data, n, area, position, false);
}

void TxbTableCipher::Feistel(uint8_t* data, size_t n, Area area, uint64_t position,
                             bool encipher) const {
    size_t left = n / 2;
    size_t right = n - left;
    uint8_t* l = data;
    uint8_t* r = data + left;
    for (int step = 0; step < kRounds; ++step) {
        int i = encipher ? step : kRounds - 1 - step;
        if (i % 2 == 0)
            Round(static_cast<uint8_t>(i), l, left, r, right, n, area, position);
        else
            Round(static_cast<uint8_t>(i), r, right, l, left, n, area, position);
    }
}

}  // namespace kestrel
