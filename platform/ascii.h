// The ASCII text rules every layer shares, written once: case mapping of the letters a to z alone
// and trimming. Text here is single-byte (Windows-1252 and the other table code pages); bytes above
// 0x7F pass unchanged, so a name or keyword compares the same in every code page. Case mapping
// that knows the accented letters belongs to the expression layer (xbase/expr/exp_text.h).
//
// Everything is inline: field decoding, key building and expression evaluation call these in
// their inner loops.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline void AsciiUpperInPlace(std::string& text) {
    for (char& c : text) c = AsciiUpper(c);
}
// A copy with the letters a to z in upper case.
inline std::string AsciiUpper(std::string_view text) {
    std::string upper(text);
    AsciiUpperInPlace(upper);
    return upper;
}

// Blanks (0x20) only: the padding of fixed-width fields and of names typed in a list.
constexpr std::string_view TrimBlanksLeft(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ') ++begin;
    return text.substr(begin);
}
constexpr std::string_view TrimBlanksRight(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end);
}
constexpr std::string_view TrimBlanks(std::string_view text) {
    return TrimBlanksLeft(TrimBlanksRight(text));
}

// Blanks and control characters (every byte up to 0x20): text that came from outside, where a tab,
// a line end or a stray NUL carries no meaning at either end.
constexpr bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}
constexpr std::string_view TrimControlLeft(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && IsBlankOrControl(text[begin])) ++begin;
    return text.substr(begin);
}
constexpr std::string_view TrimControlRight(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && IsBlankOrControl(text[end - 1])) --end;
    return text.substr(0, end);
}
constexpr std::string_view TrimControl(std::string_view text) {
    return TrimControlLeft(TrimControlRight(text));
}

// Blanks, tabs and line ends: the lines of text files (settings, registry files, code-page names).
constexpr std::string_view TrimWhitespace(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(kWhitespace);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kWhitespace) - begin + 1);
}

}  // namespace platform
