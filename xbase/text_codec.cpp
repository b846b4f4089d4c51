/*
 * Converts text between a table's code page and UTF-8 through iconv, and decides which code page a
 * table uses. The TextCodec constructor probes all 256 byte values through iconv: when each byte
 * decodes alone to at most one character, it fills a byte-to-UTF-8 array and a reverse map, and
 * Decode and Encode then use only those tables. For UTF-8 itself, both directions just validate
 * with NextCodePoint. Any other code page keeps one open iconv descriptor and decodes a whole
 * value in one call, falling back to short pieces when that fails. The mark table, the ".cpg"
 * parsing and ChooseCodePage turn a table's header and neighbouring files into an iconv name.
 */
#include "xbase/text_codec.h"

#include <fmt/format.h>
#include <iconv.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/ascii.h"

namespace kestrel {
namespace {

// An iconv descriptor owned for one conversion direction.
class Iconv {
  public:
    // iconv_open reports failure by returning (iconv_t)-1 rather than throwing, so callers must
    // check ok().
    Iconv(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    // Closes the descriptor only while still owned: after Release, cd_ is -1 and nothing is
    // closed.
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts one whole piece; false when any byte of it cannot be converted (error() then says
    // why: EILSEQ for a byte no character has, EINVAL for a character cut short).
    int error() const { return error_; }
    // Hands the descriptor to the caller, who must then close it.
    iconv_t Release() {
        iconv_t cd = cd_;
        cd_ = reinterpret_cast<iconv_t>(-1);
        return cd;
    }
    bool Convert(std::string_view in, std::string& out) {
        error_ = 0;
        // Resets the shift state, so a conversion that failed earlier leaves nothing behind for
        // this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        // Output passes through this 64-byte buffer; E2BIG only means the buffer filled, so
        // whatever was written is kept and the loop goes on.
        char buffer[64];
        while (src_left > 0) {
            char* dst = buffer;
            size_t dst_left = sizeof buffer;
            size_t done = iconv(cd_, &src, &src_left, &dst, &dst_left);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (done == static_cast<size_t>(-1) && errno != E2BIG) {
                error_ = errno;
                return false;
            }
        }
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        // The flush call writes any closing shift sequence that a stateful encoding still owes.
        if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
        out.append(buffer, static_cast<size_t>(dst - buffer));
        return true;
    }

  private:
    iconv_t cd_;
    int error_ = 0;
};

// Writes one code point as 1 to 4 bytes, e.g. U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Reads one UTF-8 character at text[i], strictly (no overlong forms, no surrogates); advances i.
// False at an invalid sequence (i then steps over one byte).
bool NextCodePoint(std::string_view text, size_t& i, char32_t& c) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        c = b;
        ++i;
        return true;
    }
    // Lead bytes C0 and C1 could only start overlong forms, and F5 or above would pass U+10FFFF,
    // so they count as invalid.
    int extra = b >= 0xC2 && b <= 0xDF   ? 1
                : b >= 0xE0 && b <= 0xEF ? 2
                : b >= 0xF0 && b <= 0xF4 ? 3
                                         : -1;
    // All continuation bytes must lie inside text, e.g. a lone 0xC3 as the last byte fails here.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
        ++i;
        return false;
    }
    // Keeps the payload bits of the lead byte: the masks are 0x1F, 0x0F and 0x07 for 1, 2 and 3
    // continuation bytes.
    c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800) and surrogates (ED A0 80 decodes
    // to 0xD800).
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += static_cast<size_t>(extra) + 1;
    return true;
}

// Code-page marks (header byte 29) and the code pages they stand for. Several marks name one
// code page; the first of them is the one create writes.
struct MarkRow {
    uint8_t mark;
    int code_page;
};
// Both lookups scan from the top and stop at the first match, so row order decides which mark a
// code page maps to.
constexpr MarkRow kMarks[] = {
    {0x03, 1252},  {0x01, 437},   {0x02, 850},  {0x04, 10000}, {0x64, 852},  {0x65, 866},
    {0x66, 865},   {0x67, 861},   {0x6A, 737},  {0x6B, 857},   {0x6C, 863},  {0x78, 950},
    {0x79, 949},   {0x7A, 936},   {0x7B, 932},  {0x7C, 874},   {0x7D, 1255}, {0x7E, 1256},
    {0x96, 10007}, {0x97, 10029}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253},
    {0xCC, 1257},  {0x08, 865},   {0x09, 437},  {0x0A, 850},   {0x0B, 437},  {0x0D, 437},
    {0x0E, 850},   {0x0F, 437},   {0x10, 850},  {0x11, 437},   {0x12, 850},  {0x13, 932},
    {0x14, 850},   {0x15, 437},   {0x16, 850},  {0x17, 865},   {0x18, 437},  {0x19, 437},
    {0x1A, 850},   {0x1B, 437},   {0x1C, 863},  {0x1D, 850},   {0x1F, 852},  {0x22, 852},
    {0x23, 852},   {0x24, 860},   {0x25, 850},  {0x26, 866},   {0x37, 850},  {0x40, 852},
    {0x4D, 936},   {0x4E, 949},   {0x4F, 950},  {0x50, 874},   {0x57, 1252}, {0x58, 1252},
    {0x59, 1252},
};

// False on empty text, so a bare "8859" is not taken for a numbered ISO set.
bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Opening both directions is the test that iconv knows the name at all; the descriptors are reused
// for probing.
TextCodec::TextCodec(const std::string& name) : name_(name) {
    Iconv to_utf8("UTF-8", name);
    Iconv from_utf8(name, "UTF-8");
    if (!to_utf8.ok() || !from_utf8.ok()) {
        throw std::runtime_error(fmt::format("unknown encoding {}", name));
    }
    const std::string upper = platform::AsciiUpper(name);
    // UTF-8 needs no tables.
    utf8_ = upper == "UTF-8" || upper == "UTF8";
    if (utf8_) return;
    // A code page is single-byte when every byte converts alone (undefined bytes aside) and no
    // byte is the start of a longer character.
    single_byte_ = true;
    std::vector<int> undefined;
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        std::string utf8;
        // A conversion that fails or yields nothing marks the byte as not convertible alone.
        if (!to_utf8.Convert(std::string_view(&byte, 1), utf8) || utf8.empty()) {
            // A byte cut short is the first of a double-byte character: GBK, Big5, Shift-JIS.
            if (b < 0x80 || to_utf8.error() == EINVAL) {
                single_byte_ = false;
                break;
            }
            // Any other failure is an undefined byte, which decodes to the code point of its own
            // number, e.g. 0x81 becomes C2 81.
            utf8.clear();
            AppendUtf8(utf8, static_cast<char32_t>(b));
            decode_[b] = utf8;
            undefined.push_back(b);
            continue;
        }
        size_t i = 0;
        char32_t c;
        // The result must be exactly one code point; a byte that yields two characters makes the
        // page multibyte.
        if (!NextCodePoint(utf8, i, c) || i != utf8.size()) {
            single_byte_ = false;
            break;
        }
        decode_[b] = utf8;
        // emplace keeps the lowest byte when two bytes decode to the same character.
        encode_.emplace(c, static_cast<uint8_t>(b));
    }
    // Undefined bytes decode to the character of their number; they encode back to that byte.
    if (single_byte_) {
        // Added after the loop, so a defined byte that already maps to that code point keeps
        // priority.
        for (int b : undefined) encode_.emplace(static_cast<char32_t>(b), uint8_t(b));
        return;
    }
    // Multibyte: the tables are emptied and the decoder is kept; Release stops the local Iconv
    // from closing it.
    decode_ = {};
    encode_.clear();
    to_utf8_ = to_utf8.Release();
}

TextCodec::~TextCodec() {
    if (to_utf8_) iconv_close(static_cast<iconv_t>(to_utf8_));
}

void TextCodec::Decode(std::string& out, std::string_view bytes) const {
    if (single_byte_) {
        for (char c : bytes) {
            auto b = static_cast<unsigned char>(c);
            // An ASCII byte whose entry is one byte long is pushed directly, skipping the string
            // append.
            if (b < 0x80 && decode_[b].size() == 1) {
                out.push_back(c);
            } else {
                out += decode_[b];
            }
        }
        return;
    }
    size_t i = 0;
    if (utf8_) {
        while (i < bytes.size()) {
            size_t start = i;
            char32_t c;
            // Valid sequences are copied unchanged; NextCodePoint steps over one bad byte, which
            // becomes U+FFFD.
            if (NextCodePoint(bytes, i, c)) {
                out.append(bytes.substr(start, i - start));
            } else {
                out += "\xEF\xBF\xBD";
            }
        }
        return;
    }
    // The whole value in one call, the common case; only a value with a byte that starts no
    // character goes the slow way below.
    auto cd = static_cast<iconv_t>(to_utf8_);
    {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t mark = out.size();
        // Reserves three output bytes per input byte plus 8, e.g. 38 bytes for a 10-byte value.
        out.resize(mark + bytes.size() * 3 + 8);
        char* src = const_cast<char*>(bytes.data());
        size_t src_left = bytes.size();
        char* dst = out.data() + mark;
        size_t dst_left = out.size() - mark;
        // Success needs both the conversion and the flush.
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1)) {
            out.resize(static_cast<size_t>(dst - out.data()));
            return;
        }
        // Drops the partial output; the slow path below starts again from byte 0, since i is still
        // 0.
        out.resize(mark);
    }
    Iconv to_utf8("UTF-8", name_);
    // Converts as much as it can; a byte that cannot start a character becomes U+FFFD.
    while (i < bytes.size()) {
        size_t end = i;
        std::string piece;
        // Grows the piece one byte at a time until it converts, e.g. a two-byte character fails at
        // one byte (cut short) and succeeds at two.
        while (end < bytes.size()) {
            ++end;
            piece.clear();
            if (to_utf8.Convert(bytes.substr(i, end - i), piece)) break;
            // After four bytes it gives up; resetting end to i marks the failure.
            if (end - i >= 4) {
                end = i;
                break;
            }
        }
        // A piece that converted to nothing is treated like a failure, so each step consumes at
        // least one byte.
        if (end == i || piece.empty()) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out += piece;
        i = end;
    }
}

std::string TextCodec::Decode(std::string_view bytes) const {
    std::string out;
    Decode(out, bytes);
    return out;
}

TextCodec::Issue TextCodec::Encode(std::string& out, std::string_view utf8, bool lossy) const {
    Issue first = Issue::kNone;
    // Records only the first issue; its return value tells the caller whether to keep going.
    auto note = [&](Issue issue) {
        if (first == Issue::kNone) first = issue;
        return lossy;
    };
    if (single_byte_ || utf8_) {
        size_t i = 0;
        while (i < utf8.size()) {
            size_t start = i;
            char32_t c;
            // NextCodePoint has already stepped over the bad byte, so continuing drops it.
            if (!NextCodePoint(utf8, i, c)) {
                if (!note(Issue::kInvalidUtf8)) return first;
                continue;
            }
            if (utf8_) {
                out.append(utf8.substr(start, i - start));
            } else if (c < 0x80 && decode_[c].size() == 1 && decode_[c][0] == char(c)) {
                out.push_back(static_cast<char>(c));
            } else if (auto found = encode_.find(c); found != encode_.end()) {
                out.push_back(static_cast<char>(found->second));
            } else {
                if (!note(Issue::kNotInCodePage)) return first;
                // Reached only when lossy; otherwise the return above has already ended the
                // encoding.
                out.push_back('?');
            }
        }
        return first;
    }
    // Converts one character at a time, so a character that fails can be replaced while the rest
    // are still converted.
    Iconv from_utf8(name_, "UTF-8");
    size_t i = 0;
    while (i < utf8.size()) {
        size_t start = i;
        char32_t c;
        if (!NextCodePoint(utf8, i, c)) {
            if (!note(Issue::kInvalidUtf8)) return first;
            continue;
        }
        if (!from_utf8.Convert(utf8.substr(start, i - start), out)) {
            if (!note(Issue::kNotInCodePage)) return first;
            out.push_back('?');
        }
    }
    return first;
}

// Empty text counts as valid.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    char32_t c;
    while (i < text.size()) {
        if (!NextCodePoint(text, i, c)) return false;
    }
    return true;
}

// Mac code pages have iconv names of their own; the others become "CP" plus the number, e.g. 866
// gives "CP866".
std::string IconvNameOfCodePage(int code_page) {
    switch (code_page) {
        case 10000:
            return "MACINTOSH";
        case 10007:
            return "MAC-CYRILLIC";
        case 10029:
            return "MAC-CENTRALEUROPE";
        case 65001:
            return "UTF-8";
        case 0:
            return "";
        default:
            return fmt::format("CP{}", code_page);
    }
}

int CodePageOfMark(uint8_t mark) {
    for (const MarkRow& row : kMarks) {
        if (row.mark == mark) return row.code_page;
    }
    return 0;
}

// The first matching row wins, e.g. 850 gives 0x02 rather than the later marks for 850.
uint8_t MarkOfCodePage(int code_page) {
    for (const MarkRow& row : kMarks) {
        if (row.code_page == code_page) return row.mark;
    }
    return 0;
}

// e.g. "ansi 1251" becomes "1251" and then "CP1251"; "88591" becomes "ISO-8859-1"; blank text
// gives "".
std::string IconvNameOfCpg(std::string_view text) {
    std::string upper = platform::AsciiUpper(platform::TrimWhitespace(text));
    if (upper.rfind("ANSI ", 0) == 0) upper = platform::TrimWhitespace(upper.substr(5));
    if (upper.rfind("8859", 0) == 0 && AllDigits(upper.substr(4))) {
        return "ISO-8859-" + upper.substr(4);
    }
    // Only the first six digits go to stoi, so a long run of digits stays within int range.
    if (AllDigits(upper)) return IconvNameOfCodePage(std::stoi(upper.substr(0, 6)));
    return upper;
}

std::string ChooseCodePage(const std::string& encoding, uint8_t mark, const std::string& table_file,
                           std::string* source) {
    auto from = [&](const std::string& where) {
        if (source) *source = where;
    };
    if (!encoding.empty()) {
        from("--encoding");
        return encoding;
    }
    if (int code_page = CodePageOfMark(mark); code_page != 0) {
        from(fmt::format("code-page mark 0x{:02X}", mark));
        return IconvNameOfCodePage(code_page);
    }
    namespace fs = std::filesystem;
    fs::path path(table_file);
    // Tries three spellings, since the file system may compare names by case.
    for (const char* extension : {".cpg", ".CPG", ".Cpg"}) {
        fs::path cpg = fs::path(path).replace_extension(extension);
        std::error_code error;
        // The error_code overload keeps a path that cannot be read from throwing; that spelling is
        // just skipped.
        if (!fs::is_regular_file(cpg, error)) continue;
        std::ifstream in(cpg);
        std::string text;
        std::getline(in, text);
        // Reads only the first line, cut to 64 characters.
        std::string name = IconvNameOfCpg(text.substr(0, 64));
        // A name that resolves to "" (a blank line, or "0") ends the search, and the default is
        // used.
        if (name.empty()) break;
        from(cpg.filename().string());
        return name;
    }
    from(mark != 0 ? fmt::format("unknown code-page mark 0x{:02X}; the default", mark)
                   : "the default");
    return "CP1252";
}

}  // namespace kestrel
