/*
 * Checks and builds the frames that pass between the server and the phone. A text frame is a JSON
 * object that DecodePhoneMessage bounds by size and nesting before parsing. It then hands the
 * frame to the decoder that kPhoneMessages pairs with its "t", and that decoder checks fields
 * through HasOnlyFields, GetString, GetInteger and ToTableText. Binary counts are fixed 28-byte
 * records, written by EncodeCounts and read by DecodePhoneBinary. The product table is a
 * length-prefixed layout written by EncodeProducts, optionally wrapped by Deflate, and read back
 * by DecodeProducts, which inflates first. Server texts go out through Dump, and reasons meant for
 * a person are first shortened by Reason.
 */
#include "hotsync/web/handheld_protocol.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "hotsync/web/base64.h"
#include "platform/codepage.h"

namespace qpc::web {
namespace {

using Json = nlohmann::json;

// The deepest a message nests: the message object, its items array, one item.
constexpr int kMaxNesting = 3;

// Stores text in *why only when the caller passed somewhere to put it, and returns false so a
// check can fail in one statement; the decoders that return nullopt call it just for that side
// effect.
bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// How deep arrays and objects nest, without building anything: a frame of a million "[" must not
// reach the parser, whose value would then take as long to free as to build.
int NestingDepth(std::string_view frame) {
    // depth counts the brackets open outside strings and deepest is the most it reached; the scan
    // stops once deepest passes kMaxNesting, since the exact depth beyond that does not matter.
    // {"items":[[...]]} reaches 3.
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : frame) {
        // Inside a string brackets are text, so a value such as "[[[[" adds no depth; a backslash
        // skips the next character, so an escaped quote does not end the string.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > kMaxNesting) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The message's fields other than "t" are exactly these.
bool HasOnlyFields(const Json& message, std::initializer_list<const char*> fields,
                   std::string* why) {
    // The first pass refuses any key other than "t" that is not in fields, and the second refuses
    // a listed field that is absent. The key quoted in why is cut to 20 characters, so a long key
    // cannot swell the message.
    for (auto it = message.begin(); it != message.end(); ++it) {
        const std::string& key = it.key();
        if (key == "t") continue;
        if (std::none_of(fields.begin(), fields.end(), [&key](const char* f) { return key == f; }))
            return Fail(why, "unknown field \"" + key.substr(0, 20) + "\"");
    }
    for (const char* field : fields)
        if (!message.contains(field)) return Fail(why, std::string("missing field ") + field);
    return true;
}

// Called only after HasOnlyFields has confirmed that field is present, so at() finds it.
bool GetString(const Json& message, const char* field, std::string* out, std::string* why) {
    const Json& value = message.at(field);
    if (!value.is_string()) return Fail(why, std::string(field) + ": not a string");
    *out = value.get<std::string>();
    return true;
}

// A JSON integer (never a fraction, a float spelling such as 1.0, a bool or a string) in
// [low, high].
bool GetInteger(const Json& value, std::int64_t low, std::int64_t high, std::int64_t* out) {
    // The parser keeps non-negative integers as unsigned, so comparing with high before the cast
    // stops a value such as 18446744073709551615 from wrapping to -1 and passing. Floats, 3.0
    // included, reach the else branch and fail.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(high)) return false;
        *out = static_cast<std::int64_t>(v);
    } else if (value.is_number_integer()) {
        *out = value.get<std::int64_t>();
    } else {
        return false;
    }
    return *out >= low && *out <= high;
}

bool IsHexToken(std::string_view token) {
    // Exactly kTokenHexDigits characters, lowercase only: an uppercase A is refused, so a token
    // has a single spelling.
    return token.size() == kTokenHexDigits && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool IsBatch(std::string_view batch) {
    return !batch.empty() && batch.size() <= kMaxBatchChars &&
           std::all_of(batch.begin(), batch.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

// Windows-1252 bytes that are control characters: C0, DEL, and the five bytes the code page
// leaves undefined (which the conversion takes as the C1 controls of their number).
bool IsControlByte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
           byte == 0x90 || byte == 0x9D;
}

// UTF-8 text of the phone as the table's Windows-1252 bytes, 1..max_chars of them, none a control.
bool ToTableText(const Json& value, std::size_t max_chars, std::string* out, const char* what,
                 std::string* why) {
    if (!value.is_string()) return Fail(why, std::string(what) + ": not a string");
    const auto& utf8 = value.get_ref<const std::string&>();
    // Windows-1252 has one byte per character and UTF-8 at most four: longer cannot fit.
    if (utf8.size() > max_chars * 4) return Fail(why, std::string(what) + ": too long");
    // Any result other than kConverted is refused, so a character the code page lacks fails
    // instead of being altered.
    const auto conversion = platform::Utf8ToAnsiExact(utf8, out);
    if (conversion.result != platform::AnsiConversion::Result::kConverted)
        return Fail(why, std::string(what) + ": a character Windows-1252 lacks");
    // The length is checked after conversion because it counts Windows-1252 bytes: "é" takes two
    // UTF-8 bytes but one here, so a 4-character store may arrive as 8 bytes of UTF-8.
    if (out->empty() || out->size() > max_chars)
        return Fail(why, std::string(what) + ": 1 to " + std::to_string(max_chars) + " characters");
    if (std::any_of(out->begin(), out->end(),
                    [](char c) { return IsControlByte(static_cast<unsigned char>(c)); }))
        return Fail(why, std::string(what) + ": a control character");
    return true;
}

void PutLittle(std::string& out, std::uint32_t value, int bytes) {
    // Least significant byte first: the value 0x1234 with bytes 2 appends 0x34, then 0x12.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetLittle(std::string_view bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    // Reads from the highest byte down and shifts each earlier one up, so the bytes 34 12 give
    // 0x1234. The caller keeps at + size within bytes.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A store or code field of a binary count: blanks on the right are padding; what is left must be
// 1..width characters with no control character.
bool FromPaddedField(std::string_view field, std::string* out, const char* what,
                     std::string* why) {
    // Only blanks on the right are padding; a blank on the left stays. A field of nothing but
    // blanks has no last non-blank and is refused as empty. The caller's slice bounds the width,
    // so no upper length check is needed.
    const std::size_t end = field.find_last_not_of(' ');
    if (end == std::string_view::npos) return Fail(why, std::string(what) + ": empty");
    out->assign(field.substr(0, end + 1));
    if (std::any_of(out->begin(), out->end(),
                    [](char c) { return IsControlByte(static_cast<unsigned char>(c)); }))
        return Fail(why, std::string(what) + ": a control character");
    return true;
}

// ---- One decoder per message type ------------------------------------------------------------

using Decoder = std::function<std::optional<PhoneMessage>(const Json&, std::string*)>;

std::optional<PhoneMessage> DecodePair(const Json& m, std::string* why) {
    Pair pair;
    // The || chain runs in order, so GetString only runs once HasOnlyFields has proven "token" is
    // present.
    if (!HasOnlyFields(m, {"token"}, why) || !GetString(m, "token", &pair.token, why))
        return std::nullopt;
    if (!IsHexToken(pair.token)) {
        Fail(why, "token: not " + std::to_string(kTokenHexDigits) + " lowercase hex digits");
        return std::nullopt;
    }
    return pair;
}

std::optional<PhoneMessage> DecodeHello(const Json& m, std::string* why) {
    Hello hello;
    std::string proof;
    if (!HasOnlyFields(m, {"device", "proof"}, why) ||
        !GetString(m, "device", &hello.device, why) || !GetString(m, "proof", &proof, why))
        return std::nullopt;
    if (!IsDeviceName(hello.device)) {
        Fail(why, "device: not a device name");
        return std::nullopt;
    }
    // The proof must decode and be exactly kProofBytes long; the raw bytes are kept for the caller
    // to verify.
    auto raw = DecodeBase64(proof);
    if (!raw || raw->size() != kProofBytes) {
        Fail(why, "proof: not base64 of " + std::to_string(kProofBytes) + " bytes");
        return std::nullopt;
    }
    hello.proof = std::move(*raw);
    return hello;
}

std::optional<PhoneMessage> DecodeLoad(const Json& m, std::string* why) {
    // An empty field list means any key besides "t" fails.
    if (!HasOnlyFields(m, {}, why)) return std::nullopt;
    return Load{};
}

std::optional<PhoneMessage> DecodeUnload(const Json& m, std::string* why) {
    Unload unload;
    std::int64_t total = 0;
    if (!HasOnlyFields(m, {"batch", "total"}, why) || !GetString(m, "batch", &unload.batch, why))
        return std::nullopt;
    if (!IsBatch(unload.batch)) {
        Fail(why, "batch: 1 to " + std::to_string(kMaxBatchChars) + " of [A-Za-z0-9_-]");
        return std::nullopt;
    }
    // The range stops at kMaxCountsPerSync, so the cast to a 32-bit count below is exact.
    if (!GetInteger(m.at("total"), 0, kMaxCountsPerSync, &total)) {
        Fail(why, "total: not an integer from 0 to " + std::to_string(kMaxCountsPerSync));
        return std::nullopt;
    }
    unload.total = static_cast<std::uint32_t>(total);
    return unload;
}

std::optional<PhoneMessage> DecodeCounts(const Json& m, std::string* why) {
    if (!HasOnlyFields(m, {"items"}, why)) return std::nullopt;
    const Json& items = m.at("items");
    // An empty array is refused, as is one longer than kMaxItemsPerMessage, the same bound the
    // binary frame has.
    if (!items.is_array() || items.empty() || items.size() > kMaxItemsPerMessage) {
        Fail(why, "items: not an array of 1 to " + std::to_string(kMaxItemsPerMessage));
        return std::nullopt;
    }
    Counts counts;
    counts.items.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        // Items are numbered from 1 in errors. Store and code failures first go into detail, so
        // that why gets the item prefix.
        const std::string at = "item " + std::to_string(i + 1);
        std::string detail;
        Count count;
        std::int64_t quantity = 0;
        if (!item.is_array() || item.size() != 3) {
            Fail(why, at + ": not [store, code, quantity]");
            return std::nullopt;
        }
        if (!ToTableText(item[0], kMaxStoreChars, &count.store, "store", &detail) ||
            !ToTableText(item[1], kMaxCodeChars, &count.code, "code", &detail)) {
            Fail(why, at + ": " + detail);
            return std::nullopt;
        }
        if (!GetInteger(item[2], 0, kMaxQuantity, &quantity)) {
            Fail(why, at + ": quantity not an integer from 0 to " + std::to_string(kMaxQuantity));
            return std::nullopt;
        }
        // quantity is at most kMaxQuantity (999999), so the 32-bit cast is exact.
        count.quantity = static_cast<std::int32_t>(quantity);
        counts.items.push_back(std::move(count));
    }
    return counts;
}

// The phone's messages: the type's name and its decoder.
const struct {
    // Compared with the frame's "t" by exact text; a type may appear once, since the first match
    // wins.
    const char* type;
    Decoder decode;
} kPhoneMessages[] = {
    {"pair", DecodePair},     {"hello", DecodeHello},   {"load", DecodeLoad},
    {"unload", DecodeUnload}, {"counts", DecodeCounts},
};

// ---- Encoding --------------------------------------------------------------------------------

std::string Dump(const Json& message) {
    // Texts are ours and UTF-8; a stray byte becomes U+FFFD rather than a throw.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A person's text cut to kMaxReasonChars bytes, never inside a UTF-8 character.
std::string Reason(std::string_view reason) {
    // Text at or under kMaxReasonChars bytes passes unchanged.
    if (reason.size() <= kMaxReasonChars) return std::string(reason);
    std::size_t cut = kMaxReasonChars;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    return std::string(reason.substr(0, cut));
}

}  // namespace

std::optional<PhoneMessage> DecodePhoneMessage(std::string_view frame, std::string* why) {
    // The order matters: the size bound, then the cheap nesting scan, and only then the parser.
    if (frame.size() > kMaxFrameBytes) {
        Fail(why, "frame over " + std::to_string(kMaxFrameBytes) + " bytes");
        return std::nullopt;
    }
    if (NestingDepth(frame) > kMaxNesting) {
        Fail(why, "nested too deeply");
        return std::nullopt;
    }
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
    const Json message = Json::parse(frame, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        Fail(why, "not JSON");
        return std::nullopt;
    }
    if (!message.is_object()) {
        Fail(why, "not an object");
        return std::nullopt;
    }
    const auto t = message.find("t");
    if (t == message.end() || !t->is_string()) {
        Fail(why, "no message type");
        return std::nullopt;
    }
    for (const auto& entry : kPhoneMessages)
        if (*t == entry.type) return entry.decode(message, why);
    Fail(why, "unknown message type");
    return std::nullopt;
}

std::optional<PhoneMessage> DecodePhoneBinary(std::string_view frame, std::string* why) {
    if (frame.size() > kMaxFrameBytes) {
        Fail(why, "frame over " + std::to_string(kMaxFrameBytes) + " bytes");
        return std::nullopt;
    }
    if (frame.empty() || frame[0] != kCountsFrame) {
        Fail(why, "not a counts frame");
        return std::nullopt;
    }
    // Everything after the type byte must be whole records. 57 bytes is 1 + 2 * 28, which makes
    // two records; 58 leaves a remainder and is refused, and so is a lone 'C'.
    const std::size_t records = (frame.size() - 1) / kCountRecordBytes;
    if ((frame.size() - 1) % kCountRecordBytes != 0 || records == 0 ||
        records > kMaxItemsPerMessage) {
        Fail(why, "counts: not 1 to " + std::to_string(kMaxItemsPerMessage) + " records of " +
                      std::to_string(kCountRecordBytes) + " bytes");
        return std::nullopt;
    }
    Counts counts;
    counts.items.resize(records);
    for (std::size_t i = 0; i < records; ++i) {
        // Record i begins at 1 + 28i: the store in bytes 0..3, the code in 4..23, the quantity in
        // 24..27.
        const std::string_view record = frame.substr(1 + i * kCountRecordBytes, kCountRecordBytes);
        Count& count = counts.items[i];
        std::string detail;
        if (!FromPaddedField(record.substr(0, kMaxStoreChars), &count.store, "store", &detail) ||
            !FromPaddedField(record.substr(kMaxStoreChars, kMaxCodeChars), &count.code, "code",
                             &detail)) {
            Fail(why, "item " + std::to_string(i + 1) + ": " + detail);
            return std::nullopt;
        }
        // Read as unsigned, so a negative 32-bit value shows as something above kMaxQuantity (-1
        // reads as 4294967295) and is refused.
        const std::uint32_t quantity = GetLittle(record, kMaxStoreChars + kMaxCodeChars, 4);
        if (quantity > kMaxQuantity) {
            Fail(why, "item " + std::to_string(i + 1) + ": quantity over " +
                          std::to_string(kMaxQuantity));
            return std::nullopt;
        }
        count.quantity = static_cast<std::int32_t>(quantity);
    }
    return counts;
}

std::string EncodeCounts(const std::vector<Count>& items) {
    // The inverse of DecodePhoneBinary. Each store and code must be no longer than its width,
    // since the blank padding is width minus size.
    std::string frame(1, kCountsFrame);
    frame.reserve(1 + items.size() * kCountRecordBytes);
    for (const Count& count : items) {
        frame += count.store;
        frame.append(kMaxStoreChars - count.store.size(), ' ');
        frame += count.code;
        frame.append(kMaxCodeChars - count.code.size(), ' ');
        // Four bytes, little-endian: 1000 gives E8 03 00 00.
        PutLittle(frame, static_cast<std::uint32_t>(count.quantity), 4);
    }
    return frame;
}

std::string EncodeChallenge(std::string_view nonce) {
    return Dump({{"t", "challenge"}, {"nonce", EncodeBase64(nonce)}});
}

std::string EncodePaired(std::string_view device, std::string_view secret) {
    return Dump({{"t", "paired"}, {"device", device}, {"secret", EncodeBase64(secret)}});
}

std::string EncodeWelcome(std::string_view device) {
    return Dump({{"t", "welcome"}, {"device", device}});
}

// The reason is cut to kMaxReasonChars bytes at a character boundary before it goes out.
std::string EncodeRefused(std::string_view reason) {
    return Dump({{"t", "refused"}, {"reason", Reason(reason)}});
}

std::string EncodeBusy(std::string_view reason) {
    return Dump({{"t", "busy"}, {"reason", Reason(reason)}});
}

bool FitsProductsFrame(const Product& product) {
    // The two per-product limits DecodeProducts enforces, in bytes, which in Windows-1252 are also
    // characters.
    return product.code.size() <= kMaxCodeChars &&
           product.description.size() <= kMaxDescriptionChars;
}

std::string EncodeProducts(const std::vector<Product>& items) {
    std::size_t text_bytes = 0;
    // text_bytes only sizes the reservation; ProductsFrameBytes adds the 3-byte head and 3 length
    // bytes per product.
    for (const Product& product : items) text_bytes += product.code.size() + product.description.size();
    std::string frame(1, kProductsFrame);
    frame.reserve(ProductsFrameBytes(items.size(), text_bytes));
    // The layout is the count, then every code length, then every description length, then the
    // texts in order. Products "A"/"Box" and "BC"/"" give P, 02 00, 01 02, 03 00 00 00, "ABoxBC":
    // 15 bytes, ProductsFrameBytes(2, 6).
    PutLittle(frame, static_cast<std::uint32_t>(items.size()), 2);
    // A code length fits one byte only because a code is at most kMaxCodeChars; FitsProductsFrame
    // is how a caller checks that.
    for (const Product& product : items) frame += static_cast<char>(product.code.size());
    for (const Product& product : items)
        PutLittle(frame, static_cast<std::uint32_t>(product.description.size()), 2);
    for (const Product& product : items) {
        frame += product.code;
        frame += product.description;
    }
    return frame;
}

std::string Deflate(std::string_view frame) {
    // compressBound is the largest zlib output for this input; compress2 lowers size to the bytes
    // it actually wrote.
    uLongf size = compressBound(static_cast<uLong>(frame.size()));
    // The buffer starts filled with kDeflatedFrame so its first byte is the marker; zlib writes
    // from the second byte on.
    std::string deflated(1 + size, kDeflatedFrame);
    // The fastest level: it already takes a real product table to a quarter, and a load waits
    // on every frame.
    if (compress2(reinterpret_cast<Bytef*>(deflated.data() + 1), &size,
                  reinterpret_cast<const Bytef*>(frame.data()), static_cast<uLong>(frame.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw std::bad_alloc();
    // Keeps the marker plus the stream, dropping the unused end of the bound.
    deflated.resize(1 + size);
    return deflated;
}

namespace {

// The zlib stream after the first byte, inflated to at most kMaxFrameBytes; nullopt when it is not
// a whole stream or inflates to more.
std::optional<std::string> Inflate(std::string_view deflated) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    // One byte past the limit: a stream that inflates to exactly kMaxFrameBytes can still reach
    // Z_STREAM_END, while a larger one fills the buffer without ending and fails below.
    std::string out(kMaxFrameBytes + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    // Whole means the stream ended, used every input byte (nothing trails it) and stayed within
    // the limit.
    const bool whole = result == Z_STREAM_END && z.avail_in == 0 && z.total_out <= kMaxFrameBytes;
    out.resize(z.total_out);
    // Frees zlib's state on every path once inflateInit has succeeded.
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<Product>> DecodeProducts(std::string_view frame, std::string* why) {
    if (!frame.empty() && frame[0] == kDeflatedFrame) {
        const auto inflated = Inflate(frame.substr(1));
        // A frame that inflates to another deflated frame is refused, so the recursion below goes
        // at most one level deep. An empty result is passed on and fails the size check there.
        if (!inflated || (!inflated->empty() && (*inflated)[0] == kDeflatedFrame)) {
            Fail(why, "products: not a deflated products frame");
            return std::nullopt;
        }
        return DecodeProducts(*inflated, why);
    }
    // The 3 bytes are the type byte and the 16-bit count.
    if (frame.size() < 3 || frame[0] != kProductsFrame || frame.size() > kMaxFrameBytes) {
        Fail(why, "not a products frame");
        return std::nullopt;
    }
    const std::size_t n = GetLittle(frame, 1, 2);
    // The head and all length bytes, 3 + 3n, must fit before any length is read, so the reads
    // below stay inside the frame.
    if (n > kMaxProductsPerFrame || ProductsFrameBytes(n, 0) > frame.size()) {
        Fail(why, "products: a count the frame cannot hold");
        return std::nullopt;
    }
    std::vector<Product> items(n);
    std::size_t at = ProductsFrameBytes(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Code length i is at 3 + i and description length i at 3 + n + 2i. With n = 2 the code
        // lengths sit at 3 and 4, the description lengths at 5 and 7, and the text starts at 9.
        const std::size_t code = static_cast<unsigned char>(frame[3 + i]);
        const std::size_t description = GetLittle(frame, 3 + n + 2 * i, 2);
        if (code > kMaxCodeChars || description > kMaxDescriptionChars ||
            frame.size() - at < code + description) {
            Fail(why, "products: item " + std::to_string(i + 1) + " does not fit");
            return std::nullopt;
        }
        items[i].code = frame.substr(at, code);
        items[i].description = frame.substr(at + code, description);
        at += code + description;
    }
    // Every byte must belong to some product; anything after the last text fails.
    if (at != frame.size()) {
        Fail(why, "products: bytes after the last item");
        return std::nullopt;
    }
    return items;
}

std::string EncodeEnd(bool ok, std::string_view reason, const std::string* batch,
                      const std::uint64_t* products) {
    // Every end carries all five fields: a null batch or products pointer is sent as JSON null,
    // and the reason is empty whenever ok is true.
    return Dump({{"t", "end"},
                 {"ok", ok},
                 {"reason", ok ? std::string() : Reason(reason)},
                 {"batch", batch ? Json(*batch) : Json(nullptr)},
                 {"products", products ? Json(*products) : Json(nullptr)}});
}

bool IsDeviceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxDeviceNameChars) return false;
    // Blanks may appear inside but not at either end, so "Van 2" passes and " Van" does not.
    if (name.front() == ' ' || name.back() == ' ') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == ' ' || c == '_' || c == '-';
    });
}

}  // namespace qpc::web
