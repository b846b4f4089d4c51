// The code page of a table's text, for every caller that shows it or takes text from outside (the
// kestrel tool, the data exchange): the table holds bytes in its code page, the outside speaks
// UTF-8. A TextCodec converts between the two through iconv; the table's bytes are never
// rewritten, only what is shown or read from outside is converted. Double-byte code pages (936,
// 950, 932, 949) are decoded a whole value at a time, so a character's two bytes stay together.
// Threading: a TextCodec keeps its iconv state and is used by one thread at a time.
//
// Which code page a table has: --encoding when given, else the code-page mark of header byte 29,
// else a ".cpg" file beside the table, else Windows-1252 (ChooseCodePage).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrel {

class TextCodec {
  public:
    // name is an iconv name ("CP1251", "UTF-8", "MACINTOSH", ...); std::runtime_error when iconv
    // does not know it.
    explicit TextCodec(const std::string& name);

    const std::string& Name() const { return name_; }

    // Appends the UTF-8 form of table bytes to out. Single-byte code pages map every byte (a byte
    // the code page leaves undefined becomes the C1 control or Latin-1 character of its number,
    // so nothing is lost); multibyte ones turn a byte that starts no character into U+FFFD.
    void Decode(std::string& out, std::string_view bytes) const;
    std::string Decode(std::string_view bytes) const;

    enum class Issue { kNone, kInvalidUtf8, kNotInCodePage };
    // Appends the table bytes of UTF-8 text to out. Stops at the first problem and returns it,
    // unless lossy: then a character that cannot be stored becomes "?" (an invalid byte is
    // dropped) and the first problem is still returned.
    Issue Encode(std::string& out, std::string_view utf8, bool lossy = false) const;

    TextCodec(const TextCodec&) = delete;
    TextCodec& operator=(const TextCodec&) = delete;
    ~TextCodec();

  private:
    // The multibyte decoder, opened once: one iconv_open per value would cost more than the value.
    void* to_utf8_ = nullptr;
    bool single_byte_ = false;
    bool utf8_ = false;
    std::string name_;
    std::array<std::string, 256> decode_;           // single-byte: byte to UTF-8
    std::unordered_map<char32_t, uint8_t> encode_;  // single-byte: code point to byte
};

// Whether text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The iconv name of a Windows code-page number (1252 -> "CP1252", 10000 -> "MACINTOSH"), or ""
// when the tool does not know it.
std::string IconvNameOfCodePage(int code_page);
// The code page a header code-page mark stands for (0x03 -> 1252, 0xC9 -> 1251), 0 for none.
int CodePageOfMark(uint8_t mark);
// The mark of a code page (1251 -> 0xC9), 0 when it has none.
uint8_t MarkOfCodePage(int code_page);
// The iconv name a ".cpg" file's text names ("UTF-8", "1251", "ANSI 1251", "88591").
std::string IconvNameOfCpg(std::string_view text);

// The code page for a table: encoding when not empty, else the mark, else the ".cpg" file
// beside table_file, else Windows-1252. source receives where it came from, for info.
std::string ChooseCodePage(const std::string& encoding, uint8_t mark, const std::string& table_file,
                           std::string* source = nullptr);

}  // namespace kestrel
