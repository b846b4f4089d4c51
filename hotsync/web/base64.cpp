/*
 * Encodes bytes as padded standard base64 and decodes that text back strictly. A 256-entry table
 * built at compile time maps each character to its 6-bit value or to kNotInAlphabet. Encoding
 * packs up to three bytes into a 24-bit group and writes four characters for it. Decoding reverses
 * this one four-character group at a time, and rejects padding outside the last group as well as
 * any nonzero bits that the padding leaves over.
 */
#include "hotsync/web/base64.h"

#include <array>
#include <cstdint>

namespace qpc::web {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> DecodeTable() {
    std::array<int, 256> table{};
    // Every entry starts as kNotInAlphabet, and '=' keeps that value, so padding gets past
    // decoding only at the positions that pads counts.
    for (int& value : table) value = kNotInAlphabet;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<int, 256> kDecode = DecodeTable();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t left = bytes.size() - at;
        std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // When the last group has one byte, only two characters carry bits and "==" follows; with
        // two bytes, one '=' follows.
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : kPad;
        out += left > 2 ? kAlphabet[group & 63] : kPad;
    }
    return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    // Any length that is not a multiple of 4 is rejected; empty text passes and decodes to an
    // empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += 4) {
        // pads is counted only in the last group. "xx=x" gives pads 0, so its '=' reaches the
        // table lookup and fails; "x===" gives pads 2, so the '=' at its second position fails the
        // same way.
        const bool last = at + 4 == text.size();
        // Padding only at the end of the last group: "xx==" or "xxx=".
        const int pads =
            last ? (text[at + 3] == kPad) + (text[at + 2] == kPad && text[at + 3] == kPad) : 0;
        std::uint32_t group = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at + i];
            int value = 0;
            // Padded positions add zero bits, so the group still shifts through all four places
            // and the data bytes stay in bits 23..0.
            if (i >= 4 - pads) {
                value = 0;
            } else {
                value = kDecode[static_cast<unsigned char>(c)];
                if (value == kNotInAlphabet) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits the padding leaves over must be zero, else two texts would give the same bytes.
        if ((pads == 1 && (group & 0xFF) != 0) || (pads == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        // pads 2 leaves one byte and pads 1 leaves two; a group without padding gives three.
        out += static_cast<char>(group >> 16);
        if (pads < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pads < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

}  // namespace qpc::web
