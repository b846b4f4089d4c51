// Text functions. Results that are a piece of an argument are returned as views into it;
// the others are built in the call's buffer, bounded by kMaxTextLength.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "xbase/expr/exp_library.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

namespace {

using namespace fnargs;
using exptext::TruncToInt;

std::size_t Clamp(std::int64_t n, std::size_t size) {
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), size);
}

// ALLTRIM, LTRIM, RTRIM and TRIM: which ends are trimmed.
enum TrimEnds { kTrimBoth, kTrimLeading, kTrimTrailing };

void TrimBody(TxbExpCall& c) {
    std::string_view text = c[0].text;
    if (c.Mode() != kTrimTrailing) text = platform::TrimControlLeft(text);
    if (c.Mode() != kTrimLeading) text = platform::TrimControlRight(text);
    c.Text(text);
}

void AscBody(TxbExpCall& c) {
    const std::string_view text = c[0].text;
    c.Number(text.empty() ? 0 : static_cast<unsigned char>(text[0]));
}

// AT and ATC (both texts upper-cased first). With a repeat count, each search starts after the
// previous find and the last position found is the result.
enum AtCase { kAtExact, kAtIgnoringCase };

void AtBody(TxbExpCall& c) {
    std::string_view find = c[0].text;
    std::string_view text = c[1].text;
    std::int64_t repeat = 1;
    if (c.Count() > 2) {
        const TxbExpValue& count = c.Arg(2);
        if (IsNumericType(count.type)) repeat = TruncToInt(count.number);
    }
    if (c.Mode() == kAtIgnoringCase) {
        c.Buffer().assign(find);
        c.Scratch().assign(text);
        platform::AsciiUpperInPlace(c.Buffer());
        platform::AsciiUpperInPlace(c.Scratch());
        find = c.Buffer();
        text = c.Scratch();
    }
    std::size_t found = 0;
    if (!find.empty()) {
        std::size_t from = 0;
        for (std::int64_t i = 0; i < repeat; ++i) {
            const std::size_t at = text.find(find, from);
            if (at == std::string_view::npos) break;
            found = at + 1;
            from = at + 1;
        }
    }
    c.Number(static_cast<double>(found));
}

void ChrBody(TxbExpCall& c) {
    const std::int64_t code = exptext::RoundToInt(c[0].number);
    if (code < 0 || code > 255) throw EKestrelExpression(fmt::format(msg::kValueInvalid, "Byte"));
    c.Buffer().assign(1, static_cast<char>(code));
    c.TextFromBuffer();
}

void LeftBody(TxbExpCall& c) {
    const std::string_view text = c[0].text;
    const double n = c[1].number;
    c.Text(n <= 0.01 ? std::string_view{} : text.substr(0, Clamp(TruncToInt(n), text.size())));
}

// A count of 0 or less, or at least the length, gives the whole text.
void RightBody(TxbExpCall& c) {
    const std::string_view text = c[0].text;
    const std::int64_t n = TruncToInt(c[1].number);
    c.Text(n <= 0 || static_cast<std::uint64_t>(n) >= text.size()
               ? text
               : text.substr(text.size() - static_cast<std::size_t>(n)));
}

void LenBody(TxbExpCall& c) {
    c.Number(static_cast<double>(c[0].text.size()));
}

// UPPER and LOWER, by the locale's rules.
enum CaseMapping { kToUpper, kToLower };

void CaseBody(TxbExpCall& c) {
    std::string& out = c.Buffer();
    out.assign(c[0].text);
    for (char& ch : out)
        ch = c.Mode() == kToUpper ? exptext::UpperChar(ch) : exptext::LowerChar(ch);
    c.TextFromBuffer();
}

// The value of any type as text, for the padding functions.
std::string_view ValueText(const TxbExpValue& value, std::string& scratch) {
    switch (value.type) {
        case TxbExpType::kText:
        case TxbExpType::kMemo:
            return value.text;
        case TxbExpType::kDate:
            scratch = expplatform::DayToDisplay(TruncToInt(value.number));
            return scratch;
        case TxbExpType::kNumber:
        case TxbExpType::kInteger:
        case TxbExpType::kDateTime:
            scratch = exptext::FormatGeneral(value.number);
            return scratch;
        case TxbExpType::kBoolean:
            return value.logical ? "T" : "F";
        default:
            return {};
    }
}

// PADL, PADC, PADR (mode: where the fill goes; see the rows).
enum Pad { kPadLeft, kPadCentre, kPadRight };

void PadBody(TxbExpCall& c) {
    const std::string_view text = ValueText(c[0], c.Scratch());
    const std::int64_t width = exptext::RoundToInt(c[1].number);
    char fill = ' ';
    if (c.Count() > 2) {
        const TxbExpValue& fill_arg = c.Arg(2);
        if (IsTextType(fill_arg.type) && !fill_arg.text.empty()) fill = fill_arg.text[0];
    }
    if (width <= 0 || static_cast<std::uint64_t>(width) <= text.size()) {
        c.Text(text);
        return;
    }
    exptext::CheckTextLength(static_cast<std::size_t>(width), c.Name());
    const std::size_t missing = static_cast<std::size_t>(width) - text.size();
    const std::size_t before =
        c.Mode() == kPadLeft ? missing : (c.Mode() == kPadCentre ? missing / 2 : 0);
    std::string& out = c.Buffer();
    out.assign(before, fill);
    out.append(text);
    out.append(missing - before, fill);
    c.TextFromBuffer();
}

// Upper case after the start of the text, a blank, NUL, DEL or punctuation; lower otherwise.
void ProperBody(TxbExpCall& c) {
    static constexpr std::string_view kWordStart = " \"\\|@!#$%&()*+,-./:;<=>?[]^_{}~";
    std::string& out = c.Buffer();
    out.assign(c[0].text);
    bool capital = true;
    for (char& ch : out) {
        ch = capital ? exptext::UpperChar(ch) : exptext::LowerChar(ch);
        capital = ch == 0 || ch == 127 || kWordStart.find(ch) != std::string_view::npos;
    }
    c.TextFromBuffer();
}

// Four-character sound code: the first character, then the digits of the following
// characters (those without a digit skipped), runs of one digit kept once.
void SoundexBody(TxbExpCall& c) {
    static constexpr std::string_view kDigits = "01230120022455012623010202";  // A..Z
    const std::string_view text = c[0].text;
    std::string& out = c.Buffer();
    out.clear();
    if (!text.empty()) {
        out += platform::AsciiUpper(text[0]);
        char previous = out[0];
        for (std::size_t i = 1; i < text.size() && out.size() < 4; ++i) {
            const char ch = platform::AsciiUpper(text[i]);
            const char digit = ch >= 'A' && ch <= 'Z' ? kDigits[ch - 'A'] : '0';
            if (digit == '0') continue;
            if (digit != previous) out += digit;
            previous = digit;
        }
    }
    out.append("0000");
    out.resize(4);
    c.TextFromBuffer();
}

void SpaceBody(TxbExpCall& c) {
    const std::int64_t n = TruncToInt(c[0].number);
    const std::size_t count = n <= 0 ? 0
                                     : static_cast<std::size_t>(std::min<std::int64_t>(
                                           n, static_cast<std::int64_t>(kMaxTextLength) + 1));
    exptext::CheckTextLength(count, "SPACE");
    c.Buffer().assign(count, ' ');
    c.TextFromBuffer();
}

// Occurrences before the start-th stay, the following ones are replaced until `count`
// replacements are made; the search continues after each occurrence.
void StrtranBody(TxbExpCall& c) {
    const std::string_view text = c[0].text;
    const std::string_view find = c[1].text;
    std::string_view replacement;
    if (c.Count() > 2) {
        const TxbExpValue& repl = c.Arg(2);
        if (IsTextType(repl.type)) replacement = repl.text;
    }
    const std::int64_t start = TruncToInt(c.OptionalNumber(3, 1));
    const std::int64_t count =
        TruncToInt(c.OptionalNumber(4, std::numeric_limits<double>::infinity()));
    if (text.empty() || find.empty()) {
        c.Text(text);
        return;
    }
    std::string& out = c.Buffer();
    out.clear();
    std::int64_t occurrence = 0, replaced = 0;
    std::size_t pos = 0;
    while (replaced < count) {
        const std::size_t at = text.find(find, pos);
        if (at == std::string_view::npos) break;
        ++occurrence;
        const bool replace = occurrence >= start;
        const std::string_view piece = replace ? replacement : find;
        exptext::CheckTextLength(out.size() + (at - pos) + piece.size(), "STRTRAN");
        out.append(text.substr(pos, at - pos));
        out.append(piece);
        if (replace) ++replaced;
        pos = at + find.size();
    }
    exptext::CheckTextLength(out.size() + text.size() - pos, "STRTRAN");
    out.append(text.substr(pos));
    c.TextFromBuffer();
}

// From position Trunc(start) (1-based) at most Trunc(count) characters; start 0 or beyond
// the length gives an empty text.
void SubstrBody(TxbExpCall& c) {
    const std::string_view text = c[0].text;
    const std::int64_t start = TruncToInt(c[1].number);
    if (start <= 0 || static_cast<std::uint64_t>(start) > text.size()) {
        c.Text({});
        return;
    }
    const std::string_view rest = text.substr(static_cast<std::size_t>(start) - 1);
    const std::size_t count =
        c.Count() > 2 ? Clamp(TruncToInt(c.OptionalNumber(2, 0)), rest.size()) : rest.size();
    c.Text(rest.substr(0, count));
}

constexpr TxbFunctionRow kRows[] = {
    {"ALLTRIM", {C}, TrimBody, kTrimBoth},
    {"ASC", {C}, AscBody},
    {"AT", {C, C}, AtBody, kAtExact},
    {"ATC", {C, C}, AtBody, kAtIgnoringCase},
    {"CHR", {N}, ChrBody},
    {"LEFT", {C, N}, LeftBody},
    {"LEN", {C}, LenBody},
    {"LOWER", {C}, CaseBody, kToLower},
    {"LTRIM", {C}, TrimBody, kTrimLeading},
    {"PADC", {X, N}, PadBody, kPadCentre},
    {"PADL", {X, N}, PadBody, kPadLeft},
    {"PADR", {X, N}, PadBody, kPadRight},
    {"PROPER", {C}, ProperBody},
    {"RIGHT", {C, N}, RightBody},
    {"RTRIM", {C}, TrimBody, kTrimTrailing},
    {"SOUNDEX", {C}, SoundexBody},
    {"SPACE", {N}, SpaceBody},
    {"STRTRAN", {C, C}, StrtranBody},
    {"SUBSTR", {C, N}, SubstrBody},
    {"TRIM", {C}, TrimBody, kTrimTrailing},
    {"UPPER", {C}, CaseBody, kToUpper},
};

}  // namespace

std::span<const TxbFunctionRow> TextFunctions() {
    return kRows;
}

}  // namespace kestrel
