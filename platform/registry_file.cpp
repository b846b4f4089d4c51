/*
 * Parses Wine registry text and regedit exports into maps of keys and values that ignore case, and
 * writes texts and key paths back in the escaped form the parser reads. Parse splits the text into
 * lines and checks the first non-blank line to decide whether section paths are plain (regedit) or
 * escaped (Wine). It then walks the lines with a current key: a section line picks or creates that
 * key, and a value line, joined with its continuations, is split into name and data and stored
 * through ParseData. Unescape and TextBuilder turn quoted names, paths and texts into UTF-8, and
 * QuoteRegistryText does the reverse.
 */
#include "platform/registry_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/ascii.h"

namespace platform {
namespace {

// These are matched, ignoring case, only at the start of the first non-blank line; either one
// marks a regedit export.
constexpr std::string_view kRegeditHeaders[] = {"REGEDIT4", "Windows Registry Editor"};
// A section path that starts with one of these, followed by "\" or by the end of the path, has it
// dropped.
constexpr std::string_view kRootNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKCU",
                                           "HKLM"};
constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kExpandTextPrefix = "str(2):";  // REG_EXPAND_SZ in Wine's files
// Eight hexadecimal digits fill exactly 32 bits, so a dword number cannot overflow.
constexpr std::size_t kMaxDwordDigits = 8;
// With at most four hexadecimal or three octal digits, "\x00e9\x41" gives two units, and "\1012"
// gives "A" followed by "2".
constexpr std::size_t kMaxHexEscapeDigits = 4;
constexpr std::size_t kMaxOctalEscapeDigits = 3;

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// Returns 0 to 15 for a hexadecimal digit in either case, or -1, which callers use to stop reading
// or to reject the data.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Encodes one code point in one to four bytes; U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9 (0x80
// | 0x29).
void AppendUtf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Collects escaped UTF-16 code units and raw bytes into UTF-8, joining surrogate pairs; a lone
// surrogate becomes U+FFFD.
class TextBuilder {
  public:
    // A high surrogate is held back until the next unit shows whether it is the first half of a
    // pair.
    void Unit(std::uint32_t unit) {
        if (pending_high_) {
            const std::uint32_t high = *pending_high_;
            pending_high_.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // The units 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
                // which is written as four bytes.
                AppendUtf8(text_, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                return;
            }
            // A high surrogate that is not followed by a low one becomes U+FFFD, and the current
            // unit is then handled on its own below.
            AppendUtf8(text_, 0xFFFD);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending_high_ = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(text_, 0xFFFD);
        } else {
            AppendUtf8(text_, unit);
        }
    }
    // Raw bytes are copied unencoded; any pending high surrogate is written as U+FFFD first, so
    // the order is kept.
    void Byte(char c) {
        Flush();
        text_ += c;
    }
    std::string Take() {
        Flush();
        return std::move(text_);
    }

  private:
    void Flush() {
        if (pending_high_) AppendUtf8(text_, 0xFFFD);
        pending_high_.reset();
    }
    std::string text_;
    std::optional<std::uint32_t> pending_high_;
};

// Reads an escaped text from `text` up to the unescaped `terminator`; `*end` is set to the index
// just past the terminator. Nothing when the terminator is missing.
std::optional<std::string> Unescape(std::string_view text, char terminator, std::size_t* end) {
    TextBuilder out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        // Only an unescaped terminator ends the text; an escaped one reaches the default case
        // below as a plain byte.
        if (c == terminator) {
            *end = i;
            return out.Take();
        }
        // A backslash as the last character has nothing to escape, so it is kept as a byte.
        if (c != '\\' || i == text.size()) {
            out.Byte(c);
            continue;
        }
        const char e = text[i++];
        switch (e) {
            case 'a': out.Unit(7); break;
            case 'b': out.Unit(8); break;
            case 'e': out.Unit(27); break;
            case 'f': out.Unit(12); break;
            case 'n': out.Unit(10); break;
            case 'r': out.Unit(13); break;
            case 't': out.Unit(9); break;
            case 'v': out.Unit(11); break;
            case 'x': {
                std::uint32_t unit = 0;
                std::size_t digits = 0;
                while (digits < kMaxHexEscapeDigits && i < text.size() && HexDigit(text[i]) >= 0) {
                    unit = unit * 16 + static_cast<std::uint32_t>(HexDigit(text[i++]));
                    ++digits;
                }
                // A "\x" with no hexadecimal digit after it stands for the letter x.
                if (digits == 0)
                    out.Byte('x');
                else
                    out.Unit(unit);
                break;
            }
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                std::uint32_t unit = static_cast<std::uint32_t>(e - '0');
                std::size_t digits = 1;
                while (digits < kMaxOctalEscapeDigits && i < text.size() && text[i] >= '0' &&
                       text[i] <= '7') {
                    unit = unit * 8 + static_cast<std::uint32_t>(text[i++] - '0');
                    ++digits;
                }
                // For example, \101 gives 1*64 + 0*8 + 1 = 65, the letter A.
                out.Unit(unit);
                break;
            }
            default: out.Byte(e); break;  // \\ and \" and anything else: the character itself
        }
    }
    // Running out of text before the terminator means an unclosed quote or bracket, and every
    // caller then drops the name, path or value.
    return std::nullopt;
}

// The path of a key without leading and trailing "\".
std::string_view TrimDelimiters(std::string_view path) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return path;
}

// The key path of a section line, or nothing for a line that names no readable key.
std::optional<std::string> SectionPath(std::string_view line, bool regedit_export) {
    line.remove_prefix(1);  // '['
    std::string path;
    if (regedit_export) {
        // Exports write paths unescaped, so the last "]" ends the path and any text after it is
        // ignored.
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos) return std::nullopt;
        path.assign(line.substr(0, close));
        // Returning nothing for a deleted key leaves the values that follow without a key, so they
        // are skipped.
        if (!path.empty() && path.front() == '-') return std::nullopt;  // a deletion
    } else {
        std::size_t end = 0;
        // Wine paths end at the first unescaped "]", which leaves the time stamp after it unread;
        // a doubled backslash between names becomes a single one.
        auto unescaped = Unescape(line, ']', &end);
        if (!unescaped) return std::nullopt;
        path = std::move(*unescaped);
    }
    std::string_view view = TrimDelimiters(path);
    for (std::string_view root : kRootNames) {
        // The root must be a whole name: "HKCU\A" becomes "A", while "HKCUX\A" keeps its first
        // name.
        if (StartsWithIgnoringCase(view, root) &&
            (view.size() == root.size() || view[root.size()] == '\\')) {
            view = TrimDelimiters(view.substr(root.size()));
            break;
        }
    }
    // A section that names only the root, or holds only delimiters, reads as no key.
    if (view.empty()) return std::nullopt;
    return std::string(view);
}

// The value of the data after "=", or nothing when it cannot be read.
std::optional<RegistryValue> ParseData(std::string_view data) {
    data = TrimWhitespace(data);
    RegistryValue value;
    // Once the expand-text prefix is dropped, its quoted text reads as a plain text value.
    if (StartsWithIgnoringCase(data, kExpandTextPrefix)) data.remove_prefix(kExpandTextPrefix.size());
    if (!data.empty() && data.front() == '"') {
        std::size_t end = 0;
        auto text = Unescape(data.substr(1), '"', &end);
        // Anything but whitespace after the closing quote makes the whole value unreadable, rather
        // than a shortened text.
        if (!text || !TrimWhitespace(data.substr(1 + end)).empty()) return std::nullopt;
        value.type = RegistryValue::Type::kText;
        value.text = std::move(*text);
        return value;
    }
    if (StartsWithIgnoringCase(data, kDwordPrefix)) {
        const std::string_view digits = data.substr(kDwordPrefix.size());
        if (digits.empty() || digits.size() > kMaxDwordDigits) return std::nullopt;
        std::uint32_t number = 0;
        for (char c : digits) {
            const int digit = HexDigit(c);
            if (digit < 0) return std::nullopt;
            number = number * 16 + static_cast<std::uint32_t>(digit);
        }
        value.type = RegistryValue::Type::kDword;
        value.dword = number;
        return value;
    }
    // hex:, hex(n):, str(n): and the like: present, of another type.
    const std::size_t colon = data.find(':');
    // Data with a type name before a colon is kept as kOther, so the value counts as present; data
    // without one is dropped.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    value.type = RegistryValue::Type::kOther;
    return value;
}

}  // namespace

// Bytes are ordered after AsciiLower, so "CONDUIT" and "conduit" are the same map key for find,
// erase and insert.
bool RegistryKey::LessIgnoringCase::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return AsciiLower(x) < AsciiLower(y);
    });
}

const RegistryValue* RegistryKey::Find(std::string_view name) const {
    auto it = values.find(std::string(name));
    return it == values.end() ? nullptr : &it->second;
}

RegistryFile RegistryFile::Parse(std::string_view text) {
    RegistryFile file;
    // Oversized text gives an empty registry before any line is split.
    if (text.size() > kMaxRegistryFileSize) return file;

    std::vector<std::string_view> lines;
    // Lines end only at "\n"; a last line without one is still taken, and a trailing newline adds
    // no empty line.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (std::string_view line : lines) {
        const std::string_view trimmed = TrimWhitespace(line);
        if (trimmed.empty()) continue;
        for (std::string_view header : kRegeditHeaders)
            if (StartsWithIgnoringCase(trimmed, header)) file.regedit_export_ = true;
        // Only the first non-blank line is examined, so header-like lines further down change
        // nothing.
        break;
    }

    RegistryKey* key = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = TrimWhitespace(lines[i]);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // The key is cleared first so that values under an unreadable or deleted section do
            // not go to the previous key.
            key = nullptr;
            if (auto path = SectionPath(line, file.regedit_export_)) {
                // A key seen before is reused, so a repeated section adds to it and its path stays
                // as first written.
                auto [it, added] = file.keys_.try_emplace(*path);
                if (added) it->second.path = *path;
                key = &it->second;
            }
            continue;
        }
        // A value: its name (quoted, or "@" for the unnamed one), "=", its data; data of a line
        // ending in "\" goes on in the next line, unless it is a complete quoted text.
        std::string joined;
        std::string_view entry = line;
        while (entry.back() == '\\' && i + 1 < lines.size()) {
            const std::size_t equals = entry.find('=');
            // Data that starts with a quote is taken as a complete text whose own last character
            // may be a backslash, so the next line is not swallowed.
            if (equals != std::string_view::npos &&
                TrimWhitespace(entry.substr(equals + 1)).starts_with('"'))
                break;
            joined.assign(entry.substr(0, entry.size() - 1));
            joined += TrimWhitespace(lines[++i]);
            entry = joined;
            // Stopping here means entry.back() is never read on an empty string.
            if (entry.empty()) break;
        }
        // Continuation lines are used up even when there is no current key, so their pieces are
        // never read as values of their own.
        if (!key || entry.empty()) continue;
        std::string name;
        std::size_t after_name = 0;
        if (entry.front() == '@') {
            // The unnamed value keeps the empty name, which is what Find("") looks up.
            after_name = 1;
        } else if (entry.front() == '"') {
            std::size_t end = 0;
            auto unescaped = Unescape(entry.substr(1), '"', &end);
            if (!unescaped) continue;
            name = std::move(*unescaped);
            after_name = 1 + end;
        } else {
            continue;
        }
        const std::string_view rest = TrimWhitespace(entry.substr(after_name));
        if (rest.empty() || rest.front() != '=') continue;
        const std::string_view data = TrimWhitespace(rest.substr(1));
        // Erasing uses the comparator that ignores case, so "v"=- removes "V"; a name that is not
        // there is simply ignored.
        if (data == "-") {  // a regedit deletion
            key->values.erase(name);
            continue;
        }
        // insert_or_assign lets a later line or section win over an earlier value of the same
        // name.
        if (auto value = ParseData(data)) key->values.insert_or_assign(std::move(name), *value);
    }
    return file;
}

RegistryFile RegistryFile::Load(const std::string& path) {
    std::error_code error;
    // The size is checked before reading, so an oversized file is never loaded into memory.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxRegistryFileSize) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Shrinks the text to what was actually read, in case the file got shorter after its size was
    // taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return Parse(text);
}

const RegistryKey* RegistryFile::FindKey(std::string_view path) const {
    // Leading and trailing backslashes are trimmed, as in stored paths; a root name in the lookup
    // path is not removed.
    auto it = keys_.find(std::string(TrimDelimiters(path)));
    return it == keys_.end() ? nullptr : &it->second;
}

std::string QuoteRegistryText(std::string_view utf8) {
    std::string out = "\"";
    auto escape_unit = [&out](std::uint32_t unit) {
        char buffer[8];
        // Writing four digits every time means a hexadecimal character that follows in the text is
        // not taken into the escape, since Unescape reads at most four digits.
        std::snprintf(buffer, sizeof buffer, "\\x%04x", unit);
        out += buffer;
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Decode one UTF-8 sequence; a byte that starts none stands for itself (Latin-1).
            std::uint32_t code_point = c;
            std::size_t length = 1;
            // Only 0xC2 to 0xF4 can begin a valid sequence; other lead bytes and stray
            // continuation bytes are escaped as single Latin-1 code points.
            if (c >= 0xC2 && c <= 0xF4) {
                const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                // The lead byte keeps its low bits: 0x1F for two bytes, 0x0F for three and 0x07
                // for four.
                std::uint32_t decoded = c & (0x7F >> need);
                bool ok = i + need <= utf8.size();
                for (std::size_t k = 1; ok && k < need; ++k) {
                    const auto next = static_cast<unsigned char>(utf8[i + k]);
                    ok = (next & 0xC0) == 0x80;
                    decoded = (decoded << 6) | (next & 0x3F);
                }
                // A truncated or malformed sequence, a value past U+10FFFF or a surrogate falls
                // back to the lead byte alone, and the bytes after it are handled on their own.
                if (ok && decoded <= 0x10FFFF && !(decoded >= 0xD800 && decoded <= 0xDFFF)) {
                    code_point = decoded;
                    length = need;
                }
            }
            // Above 16 bits a pair is written: for U+1F600, 0xF600 >> 10 gives 0xD83D and 0xF600 &
            // 0x3FF gives 0xDE00, which TextBuilder joins back together.
            if (code_point >= 0x10000) {
                escape_unit(0xD800 + ((code_point - 0x10000) >> 10));
                escape_unit(0xDC00 + ((code_point - 0x10000) & 0x3FF));
            } else {
                escape_unit(code_point);
            }
            i += length;
        }
    }
    out += '"';
    return out;
}

std::string EscapeRegistryPath(std::string_view path) {
    // Reuses the text escapes with the enclosing quotes removed, and "]" becomes \x005d, which
    // Unescape reads back as one "]" unit.
    const std::string quoted = QuoteRegistryText(path);
    std::string out;
    // A "]" would end the section name early.
    for (char c : std::string_view(quoted).substr(1, quoted.size() - 2))
        out += c == ']' ? std::string("\\x005d") : std::string(1, c);
    return out;
}

}  // namespace platform
