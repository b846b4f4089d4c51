/*
 * Converts single-byte text between CP850 and Windows-1252, and between Windows-1252 and UTF-8.
 * iconv is used only to build lookup tables, except in Utf8ToAnsi, which runs iconv on each call.
 * The byte maps and the UTF-8 table are function-local statics built on first use, so later calls
 * are plain lookups. Utf8ToAnsiExact builds its reverse map from AnsiToUtf8, so the two directions
 * agree byte for byte, including on bytes Windows-1252 leaves undefined. DecodeUtf8 is the single
 * validator behind IsValidUtf8 and Utf8ToAnsiExact.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>

namespace platform {
namespace {

using ByteMap = std::array<char, 256>;

// Converts one byte between two single-byte code pages; '?' when it has no equivalent.
ByteMap BuildMap(const char* to, const char* from) {
    ByteMap map{};
    // When iconv_open fails, the map is still built: ASCII bytes map to themselves and every byte
    // from 0x80 up becomes '?'.
    iconv_t cd = iconv_open(to, from);
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char out = '?';
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char* in_ptr = &in;
            char* out_ptr = &out;
            size_t in_left = 1;
            size_t out_left = 1;
            // Resets the conversion state before each byte, so a byte that failed leaves nothing
            // pending for the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
                // A byte iconv cannot convert keeps its value only below 0x80; from 0x80 up it
                // becomes '?'.
                out = b < 0x80 ? in : '?';
            }
        } else {
            out = b < 0x80 ? in : '?';
        }
        map[static_cast<size_t>(b)] = out;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return map;
}

std::string Translate(std::string_view text, const ByteMap& map) {
    // The output has exactly one byte per input byte, so lengths and field offsets are kept.
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        out[i] = map[static_cast<unsigned char>(text[i])];
    }
    return out;
}

// The UTF-8 form of every Windows-1252 byte (at most three bytes each).
struct Utf8Table {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<unsigned char, 256> length{};
};

const Utf8Table& AnsiUtf8Table() {
    // Built once, on first use, and all 256 entries are filled, so a lookup never needs a presence
    // check.
    static const Utf8Table table = [] {
        Utf8Table t;
        iconv_t cd = iconv_open("UTF-8", "CP1252");
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out[4] = {};
            char* in_ptr = &in;
            char* out_ptr = out;
            size_t in_left = 1;
            size_t out_left = sizeof out;
            bool ok = cd != reinterpret_cast<iconv_t>(-1) &&
                      iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1);
            if (ok) {
                // The length is the number of bytes iconv wrote, which is sizeof out minus what is
                // left.
                t.length[b] = static_cast<unsigned char>(sizeof out - out_left);
                for (int i = 0; i < 4; ++i) t.bytes[b][i] = out[i];
            } else {
                // Undefined in Windows-1252 (0x81, 0x8D, ...): the code point of the same number.
                t.length[b] = 2;
                // This is the two-byte UTF-8 form of the code point b. For 0x81, 0xC0|(0x81>>6)
                // gives 0xC2 and 0x80|(0x81&0x3F) gives 0x81, so the sequence is C2 81.
                t.bytes[b][0] = static_cast<char>(0xC0 | (b >> 6));
                t.bytes[b][1] = static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        return t;
    }();
    return table;
}

}  // namespace

std::string OemToAnsi(std::string_view oem) {
    static const ByteMap map = BuildMap("CP1252", "CP850");
    return Translate(oem, map);
}

std::string AnsiToOem(std::string_view ansi) {
    static const ByteMap map = BuildMap("CP850", "CP1252");
    return Translate(ansi, map);
}

void AppendAnsiAsUtf8(std::string& out, std::string_view ansi) {
    const Utf8Table& table = AnsiUtf8Table();
    for (char c : ansi) {
        auto b = static_cast<unsigned char>(c);
        // ASCII bytes are the same in UTF-8, so only bytes from 0x80 up go through the table.
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.append(table.bytes[b].data(), table.length[b]);
        }
    }
}

namespace {

// One UTF-8 character at text[*at]: its code point, *at moved past it; -1 when malformed.
long DecodeUtf8(std::string_view text, size_t* at) {
    // The caller must keep *at below text.size(), since text[*at] is read without a check.
    const auto lead = static_cast<unsigned char>(text[*at]);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || *at + length > text.size()) return -1;
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    long code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[*at + i]);
        if ((next & 0xC0) != 0x80) return -1;
        code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, code points past U+10FFFF and surrogates. For example, C0 80 decodes
    // to 0, which is below the two-byte minimum of 0x80, so it returns -1.
    static constexpr long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    *at += length;
    // *at moves only on success, so after -1 it still points at the bad character.
    return code;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        if (DecodeUtf8(text, &at) < 0) return false;
    }
    return true;
}

AnsiConversion Utf8ToAnsiExact(std::string_view utf8, std::string* ansi) {
    // Code point to byte for 0x80..0xFF, from the same table the other direction uses.
    static const std::map<long, char> kToAnsi = [] {
        std::map<long, char> map;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string one = AnsiToUtf8(std::string(1, static_cast<char>(b)));
            size_t at = 0;
            const long code = DecodeUtf8(one, &at);
            if (code >= 0) map.emplace(code, static_cast<char>(b));
        }
        return map;
    }();
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        const size_t start = at;
        const long code = DecodeUtf8(utf8, &at);
        if (code < 0) return {AnsiConversion::Result::kInvalidUtf8, {}};
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
            continue;
        }
        const auto found = kToAnsi.find(code);
        // A character with no Windows-1252 byte is reported with its UTF-8 bytes, and *ansi is
        // left untouched, as it is on invalid input.
        if (found == kToAnsi.end())
            return {AnsiConversion::Result::kMissingCharacter,
                    std::string(utf8.substr(start, at - start))};
        out.push_back(found->second);
    }
    *ansi = std::move(out);
    return {AnsiConversion::Result::kConverted, {}};
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    AppendAnsiAsUtf8(out, ansi);
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    iconv_t cd = iconv_open("CP1252", "UTF-8");
    // Without a converter, the input comes back unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    // Each UTF-8 character yields at most one Windows-1252 byte, so an output as long as the input
    // is enough.
    std::string out(utf8.size(), '\0');
    char* in_ptr = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    bool valid = true;
    while (in_left > 0) {
        // A call that returns without error has converted all of the remaining input.
        if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
        if (errno == EILSEQ && in_left > 0) {
            // A character Windows-1252 lacks, or bytes that are not UTF-8 at all.
            unsigned char lead = static_cast<unsigned char>(*in_ptr);
            // The skip length comes from the lead byte alone. A lead below 0xC0, meaning ASCII or
            // a continuation byte, cannot be skipped and ends the conversion.
            size_t skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            if (skip == 0 || skip > in_left) {
                valid = false;
                break;
            }
            *out_ptr++ = '?';
            --out_left;
            in_ptr += skip;
            in_left -= skip;
        } else {
            valid = false;
            break;
        }
    }
    iconv_close(cd);
    // Undecodable or truncated input, or any other iconv error, returns the input unchanged rather
    // than a partial conversion.
    if (!valid) return std::string(utf8);
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace platform
