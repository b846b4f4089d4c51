// The messages between Quorvel PC (the server, hotsync/web/server/) and the phone handheld (the
// web application in web/handheld/) over one WebSocket: message layouts, limits, the order of one
// HotSync, and the checks every message passes before it is used. Plain C++ over nlohmann-json; the
// server, its tests and the fuzz target share it, and web/handheld/protocol.js speaks the same.
//
// Transport: wss://HOST:PORT/sync, one message per frame. Most messages are text frames, one
// JSON object each, UTF-8. The two bulk messages, the product table and the counts, are binary
// frames of the table's own Windows-1252 bytes: a load of 100,000 products as JSON cost more to
// write, convert and parse than the rest of the HotSync together. A frame over kMaxFrameBytes, a
// text frame that is not an object of a known type "t", a binary frame that is not a counts frame,
// a field missing, unknown, of the wrong type or out of its range, nesting deeper than an item of
// a list, or a message out of its place below drops the peer. Numbers are JSON integers: 3.0 is
// not one. Base64 is the standard alphabet with padding, in its one canonical spelling (base64.h).
//
//   t          from    fields
//   challenge  server  nonce: base64 of kNonceBytes random bytes (fresh for each connection)
//   pair       phone   token: the pairing token (kTokenHexDigits lowercase hex digits)
//   paired     server  device: NAME; secret: base64 of kSecretBytes, sent this once
//   hello      phone   device: NAME; proof: base64 of kProofBytes (below)
//   welcome    server  device: NAME
//   refused    server  reason: text for a person; the server closes after it
//   load       phone   (none): asks for a load ("Carga")
//   unload     phone   batch: kBatch chars [A-Za-z0-9_-], 1..kMaxBatchChars; total: counts that
//                      follow, 0..kMaxCountsPerSync
//   counts     phone   binary: the byte 'C', then 1..kMaxItemsPerMessage records of
//                      kCountRecordBytes: store (4 bytes) and code (20 bytes) in Windows-1252,
//                      padded with blanks, 1..4 and 1..20 characters with no control character,
//                      and the quantity 0..999999 as a 32-bit little-endian integer. (The JSON
//                      form, items: arrays [store, code, quantity], is still taken from phones
//                      whose cached page predates the binary one.)
//   busy       server  reason: another HotSync runs; the phone may ask again later
//   products   server  binary: the byte 'P', the number n of products (0..kMaxProductsPerFrame)
//                      as a 16-bit little-endian integer, n code lengths (one byte each,
//                      0..kMaxCodeChars), n description lengths (16-bit little-endian,
//                      0..kMaxDescriptionChars), then each product's code and description, in
//                      Windows-1252 as the table holds them, blanks on the right removed; no
//                      frame over kMaxFrameBytes (a load only). Sent deflated: the byte 'Z' and
//                      the frame as a zlib stream (RFC 1950), a quarter of the bytes or less of
//                      a real product table, which is what a phone's WebSocket spends its time on.
//   end        server  ok: bool; reason: text (empty when ok); batch: the unload's batch when
//                      Quorvel PC has its counts safe (the phone removes exactly those counts),
//                      else null; products: how many products were sent when a load sent the
//                      product table, else null
//
// Pairing and proof. A pairing token is made for a device NAME (quorvel-devices pair, or the
// devices dialog), valid kTokenLifetimeSeconds and used once. The phone trades it for a device
// secret S (kSecretBytes random bytes); Quorvel PC keeps only StoredKey, never S:
//
//   ClientKey = HMAC-SHA-256(key S, "Client Key")
//   StoredKey = SHA-256(ClientKey)
//   proof     = ClientKey XOR HMAC-SHA-256(key StoredKey, nonce bytes || NAME as UTF-8)
//
// The server recovers ClientKey = proof XOR HMAC(StoredKey, nonce || NAME) and accepts when
// SHA-256(ClientKey) equals StoredKey (compared in constant time). The secret never crosses the
// wire after pairing, and a proof is good for its connection's nonce only.
//
// One connection:
//
//   server: challenge
//   phone:  pair        -> server: paired (the connection now speaks for NAME), or refused
//   or      hello       -> server: welcome, or refused (unknown or revoked NAME, wrong proof)
//   then, as often as the phone likes, one HotSync at a time:
//     phone:  load                        or  unload, counts... (until total counts arrived)
//     server: busy (nothing happened)     or  the HotSync runs: products... (a load), then end
//
// A HotSync of the phone runs through the exchange handler like any other: the load or unload
// becomes the handheld's request table COMUNICA.DBF (OPERACAO "C" or "D"), the counts its count
// table CONTAGEM.DBF (CODIGO C 20, LOJA C 4, ESTOQUE N 6), and the batch travels with the count
// table into the count ledger, where a batch taken once is never counted again: a phone that lost
// the answer sends the same batch again and is told it is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qpc::web {

inline constexpr std::size_t kMaxFrameBytes = 1 << 20;
inline constexpr std::size_t kMaxItemsPerMessage = 2000;
// Products go in fewer, larger frames: a phone spends a fixed time on each frame it inflates.
inline constexpr std::size_t kMaxProductsPerFrame = 20000;
inline constexpr std::uint32_t kMaxCountsPerSync = 100'000;
inline constexpr std::uint32_t kMaxProductsPerSync = 1'000'000;
inline constexpr std::size_t kMaxBatchChars = 64;
inline constexpr std::size_t kMaxDeviceNameChars = 32;
inline constexpr std::size_t kMaxReasonChars = 1024;
inline constexpr std::size_t kNonceBytes = 32;
inline constexpr std::size_t kSecretBytes = 32;
inline constexpr std::size_t kProofBytes = 32;
inline constexpr std::size_t kTokenHexDigits = 32;  // 128 random bits
inline constexpr int kTokenLifetimeSeconds = 10 * 60;
// What the count table holds.
inline constexpr std::size_t kMaxStoreChars = 4;
inline constexpr std::size_t kMaxCodeChars = 20;
inline constexpr std::int64_t kMaxQuantity = 999'999;
inline constexpr std::size_t kMaxDescriptionChars = 1000;
// The first byte of each binary frame, and the size of a count in one.
inline constexpr char kProductsFrame = 'P';
inline constexpr char kCountsFrame = 'C';
inline constexpr char kDeflatedFrame = 'Z';
inline constexpr std::size_t kCountRecordBytes = kMaxStoreChars + kMaxCodeChars + 4;

// A count as the phone sends it; store and code in Windows-1252 bytes after decoding.
struct Count {
    std::string store, code;
    std::int32_t quantity = 0;
    bool operator==(const Count&) const = default;
};

// Phone to server.
struct Pair {
    std::string token;
};
struct Hello {
    std::string device;
    std::string proof;  // kProofBytes raw bytes
};
struct Load {};
struct Unload {
    std::string batch;
    std::uint32_t total = 0;
};
struct Counts {
    std::vector<Count> items;
};
using PhoneMessage = std::variant<Pair, Hello, Load, Unload, Counts>;

// Decodes one text frame from the phone; nullopt with *why set when it breaks a rule above.
std::optional<PhoneMessage> DecodePhoneMessage(std::string_view frame, std::string* why);
// The same for a binary frame, which only a counts message is.
std::optional<PhoneMessage> DecodePhoneBinary(std::string_view frame, std::string* why);
// The binary counts frame of items, as the phone writes it (each within the limits above).
std::string EncodeCounts(const std::vector<Count>& items);

// Server to phone, encoded as frames. Texts are UTF-8; product texts are given in Windows-1252
// (as the table holds them) and converted here.
std::string EncodeChallenge(std::string_view nonce);
std::string EncodePaired(std::string_view device, std::string_view secret);
std::string EncodeWelcome(std::string_view device);
std::string EncodeRefused(std::string_view reason);
std::string EncodeBusy(std::string_view reason);
struct Product {
    std::string code, description;  // Windows-1252, trailing blanks removed
    bool operator==(const Product&) const = default;
};
// The binary products frame of items: at most kMaxProductsPerFrame, each within its limits, and
// no more than ProductsFrameBytes allows.
std::string EncodeProducts(const std::vector<Product>& items);
// The size of the products frame that holds items of these lengths in all.
inline std::size_t ProductsFrameBytes(std::size_t items, std::size_t text_bytes) {
    return 3 + 3 * items + text_bytes;
}
bool FitsProductsFrame(const Product& product);
// The frame deflated, as it is sent.
std::string Deflate(std::string_view frame);
// A products frame read back, deflated or not, as the phone reads it; nullopt with *why when it
// is not one.
std::optional<std::vector<Product>> DecodeProducts(std::string_view frame, std::string* why);
std::string EncodeEnd(bool ok, std::string_view reason, const std::string* batch,
                      const std::uint64_t* products);

// A device name that can be a HotSync user and its folder: 1..kMaxDeviceNameChars of
// [A-Za-z0-9 _-], not starting or ending with a blank.
bool IsDeviceName(std::string_view name);

}  // namespace qpc::web
