/*
 * Turns field bytes into text that fits in line-based and JSON output: escaping of control
 * characters, lower-case hex, and standard base64 with "=" padding. Each function appends to out
 * and never clears it, so callers can build a whole line in one buffer.
 */
#include "tools/kestrel/value_text.h"

#include <cstdint>

namespace kestrel::cli {

void AppendLineEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // Doubling the backslash keeps the escapes unambiguous: a stored backslash followed by
            // "n" comes out as three characters, while a real line break comes out as two.
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
}

// Each byte gives two digits, high nibble first: the byte 0xA7 appends "a7", and an empty input
// appends nothing.
void AppendHex(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
}

void AppendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t n = bytes.size();
    auto byte = [&](size_t i) { return uint32_t(static_cast<uint8_t>(bytes[i])); };
    // Each group of three input bytes becomes four characters, and a short last group is padded
    // with "=". For the single byte "M" (77), v is 77 << 16, which gives the indexes 19 and 16 and
    // so "TQ==".
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v =
            byte(i) << 16 | (i + 1 < n ? byte(i + 1) << 8 : 0) | (i + 2 < n ? byte(i + 2) : 0);
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(i + 1 < n ? kAlphabet[v >> 6 & 63] : '=');
        out.push_back(i + 2 < n ? kAlphabet[v & 63] : '=');
    }
}

}  // namespace kestrel::cli
