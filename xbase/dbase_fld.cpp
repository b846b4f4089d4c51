/*
 * Gives typed access to the fields of the current record buffer. Fields are looked up by 1-based
 * number or by name, ignoring case. Every overload that takes a name resolves it through FindField
 * or FindTyped, which throw for an unknown name or a wrong type; most that take a number return 0,
 * false or empty for a number out of range. Reads decode text, Visual FoxPro binary and Level 7
 * binary layouts in place; writes change the buffer and report the changed field through
 * MarkFieldChanged. Memo fields hold a block number that goes to the memo file's ReadMemo and
 * WriteMemo. Among these methods only SetDeletionMark writes the record out, through PutRecord.
 */
#include "xbase/dbase_fld.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "xbase/dbf_date.h"
#include "xbase/dbf_format.h"
#include "xbase/kestrel_errors.h"
#include "xbase/memo_fox.h"

namespace kestrel {
namespace {

// A Y field stores the value times 10000 as a 64-bit integer: 12345 reads as 1.2345.
constexpr double kCurrencyScale = 10000.0;
// FindTyped checks a field's type letter against this set for the number accessors that take a
// name.
constexpr std::string_view kNumberTypes = "NBFGIMO+";

// Blanks (a field never written) read as zero.
int32_t GetBinaryInt(const uint8_t* p) {
    // Four blanks would otherwise read as the integer 0x20202020.
    if (std::memcmp(p, "    ", 4) == 0) return 0;
    return static_cast<int32_t>(GetLE32(p));
}

}  // namespace

// Cuts at the first NUL and then trims blanks at both ends: "  12\0xx" gives "12".
std::string_view NumericText(std::string_view raw) {
    size_t end = 0;  // a field is a few bytes: a loop, not a library search
    while (end < raw.size() && raw[end] != '\0') ++end;
    return platform::TrimBlanks(raw.substr(0, end));
}

bool ParseDecimal(std::string_view text, double& value) {
    size_t i = text.find_first_not_of(' ');
    // An all-blank text is no number, so the caller decides what blank means.
    if (i == std::string_view::npos) return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() ||
        !(std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
        return false;  // no "inf", "nan" or a second sign
    }
    // The sign is handled above, because std::from_chars does not accept a leading '+'.
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // Whole numbers of up to 15 digits, what nearly every count holds, without the general
    // conversion: each is a double exactly, as the general conversion would give it.
    if (last - first <= 15) {
        int64_t whole = 0;
        const char* p = first;
        // The loop stops at the first non-digit; "42" ends here as 42, while "4.5" stops at the
        // '.' and goes on to the general conversion.
        for (; p != last && *p >= '0' && *p <= '9'; ++p) whole = whole * 10 + (*p - '0');
        if (p == last) {
            value = negative ? -double(whole) : double(whole);
            return true;
        }
    }
    double parsed = 0;
    auto [end, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
    // Trailing text such as "12ab" makes the whole value invalid.
    if (ec != std::errc() || end != last) return false;
    value = negative ? -parsed : parsed;
    return true;
}

namespace {

// The bytes of an N or F field that hold a whole number of up to 15 digits (blanks, an optional
// sign, the digits, then blanks up to the end or a NUL), what nearly every count holds, read in
// one pass: the value NumericText and ParseDecimal give. False for anything else, which takes
// that general path.
bool ReadShortWholeNumber(const uint8_t* p, size_t length, double& value) {
    size_t i = 0;
    while (i < length && p[i] == ' ') ++i;
    // Only '-' makes the value negative; a '+' is skipped like the sign ParseDecimal accepts.
    const bool negative = i < length && p[i] == '-';
    if (i < length && (p[i] == '-' || p[i] == '+')) ++i;
    const size_t first_digit = i;
    int64_t whole = 0;
    for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i) {
        // A 16th digit leaves the value to the general path.
        if (i - first_digit == 15) return false;
        whole = whole * 10 + (p[i] - '0');
    }
    // A blank field, or a sign with no digits, returns false; on the general path a blank field
    // then reads as 0.
    if (i == first_digit) return false;
    // After the digits only blanks may follow, and bytes after a NUL are ignored, the same cut
    // that NumericText makes.
    for (; i < length && p[i] != '\0'; ++i) {
        if (p[i] != ' ') return false;
    }
    value = negative ? -double(whole) : double(whole);
    return true;
}

}  // namespace

const TxbFieldDesc* XBO_dBaseFld::Field(int n) const {
    // Field numbers start at 1 while Fields() is 0-based.
    if (n < 1 || n > FieldCount()) return nullptr;
    return &Fields()[static_cast<size_t>(n - 1)];
}

int XBO_dBaseFld::FieldNumber(std::string_view name) const {
    // Trailing blanks in the name are ignored; the result is the descriptor's number, or 0 when no
    // field matches.
    name = platform::TrimBlanksRight(name);
    for (const TxbFieldDesc& f : Fields()) {
        if (platform::SameNameIgnoringCase(f.name, std::string(name))) return f.number;
    }
    return 0;
}

const TxbFieldDesc& XBO_dBaseFld::FindField(std::string_view name) const {
    int n = FieldNumber(name);
    if (n == 0) {
        throw EKestrelError(
            fmt::format(msg::kNoField, fmt::format("{}->{}", FileName(), std::string(name))));
    }
    // FieldNumber returned a number in range, so Field cannot return null here.
    return *Field(n);
}

// The number operations accept N and the types that hold numbers (B, F, G, I, M).
const TxbFieldDesc& XBO_dBaseFld::FindTyped(std::string_view name, std::string_view types) const {
    const TxbFieldDesc& f = FindField(name);
    if (types.find(f.type) == std::string_view::npos) {
        throw EKestrelError(fmt::format(msg::kIncorrectType, std::string(name)));
    }
    return f;
}

bool XBO_dBaseFld::IsBinaryField(int n) const {
    const TxbFieldDesc* f = Field(n);
    if (!f) return false;
    // A Level 7 table has binary I, +, O and @ fields; in other layouts only Visual FoxPro
    // versions have binary fields, so N and F are always text.
    if (IsLevel7()) return std::string_view("I+O@").find(f->type) != std::string_view::npos;
    return IsVisualFoxVersion(Version()) &&
           std::string_view("BGIMTWY").find(f->type) != std::string_view::npos;
}

std::string_view XBO_dBaseFld::RawView(int n) const {
    const TxbFieldDesc* f = Field(n);
    if (!f) return {};
    // A view into the record buffer, with no copy; it reflects later changes to the buffer.
    return {reinterpret_cast<const char*>(RecordBuffer()) + f->offset, f->length};
}

std::string XBO_dBaseFld::GetRaw(int n) const {
    return std::string(RawView(n));
}
std::string XBO_dBaseFld::GetRaw(std::string_view name) const {
    return GetRaw(FindField(name).number);
}

bool XBO_dBaseFld::PutRaw(int n, std::string_view text) {
    const TxbFieldDesc* f = Field(n);
    if (!f) return false;
    uint8_t* field = RecordBuffer() + f->offset;
    // Blank-fills the field, then keeps only the leading bytes of a longer text. C, D and L are
    // left-justified and other types right-justified: "42" in an N field of 6 becomes "    42".
    std::memset(field, ' ', f->length);
    if (text.size() > f->length) text = text.substr(0, f->length);
    bool left = f->type == 'C' || f->type == 'D' || f->type == 'L';
    std::memcpy(field + (left ? 0 : f->length - text.size()), text.data(), text.size());
    MarkFieldChanged(n);
    return true;
}

bool XBO_dBaseFld::PutRaw(std::string_view name, std::string_view text) {
    return PutRaw(FindField(name).number, text);
}

int XBO_dBaseFld::FieldDecimals(int n) const {
    return Field(n) ? Field(n)->decimals : 0;
}
int XBO_dBaseFld::FieldLength(int n) const {
    return Field(n) ? static_cast<int>(Field(n)->length) : 0;
}
int XBO_dBaseFld::FieldOffset(int n) const {
    return Field(n) ? static_cast<int>(Field(n)->offset) : 0;
}
std::string XBO_dBaseFld::FieldName(int n) const {
    return Field(n) ? Field(n)->name : "";
}
char XBO_dBaseFld::FieldType(int n) const {
    return Field(n) ? Field(n)->type : '\0';
}

bool XBO_dBaseFld::GetLogical(int n) const {
    std::string_view raw = RawView(n);
    // Only the first byte decides the value; an out-of-range number reads as false.
    return !raw.empty() && IsLogicalTrueLetter(raw[0]);
}
bool XBO_dBaseFld::GetLogical(std::string_view name) {
    return GetLogical(FindTyped(name, "L").number);
}

bool XBO_dBaseFld::PutLogical(int n, bool value) {
    const TxbFieldDesc* f = Field(n);
    if (!f) return false;
    // A field of another type throws, while a number out of range returns false.
    if (f->type != 'L') throw EKestrelError(fmt::format(msg::kInvalidValue, "Logical", f->name));
    return PutRaw(n, value ? "T" : "F");
}
bool XBO_dBaseFld::PutLogical(std::string_view name, bool value) {
    return PutLogical(FindTyped(name, "L").number, value);
}

double XBO_dBaseFld::GetNumber(int n) const {
    const TxbFieldDesc* f = Field(n);
    if (!f) return 0;
    const uint8_t* p = RecordBuffer() + f->offset;
    double value = 0;
    // N and F fields hold text in every layout (IsBinaryField).
    if ((f->type == 'N' || f->type == 'F') && ReadShortWholeNumber(p, f->length, value)) {
        return value;
    }
    const bool binary = IsBinaryField(n);
    if (binary && IsLevel7()) {
        if ((f->type == 'I' || f->type == '+') && f->length >= 4) return GetLevel7Int(p);
        if ((f->type == 'O' || f->type == '@') && f->length >= 8) {
            // An @ field never written is all zero bytes, which no stamp encodes.
            if (f->type == '@' && GetBE64(p) == 0) return 0;
            return GetBEDouble(p);
        }
        // Any other Level 7 binary type, or a field too short for its type, reads as 0.
        return 0;
    }
    if (binary) {
        switch (f->type) {
            case 'B':
                if (f->length >= 8) return GetLEDouble(p);
                break;
            case 'G':
            case 'I':
            case 'M':
            case 'W':
                if (f->length >= 4) return GetBinaryInt(p);
                break;
            case 'T':
                if (f->length >= 8) {
                    int32_t day = static_cast<int32_t>(GetLE32(p));
                    int32_t ms = static_cast<int32_t>(GetLE32(p + 4));
                    if (day == 0 && ms == 0) return 0;
                    // A T field holds a day number and milliseconds into that day. The result is
                    // milliseconds counted from day kDateTimeDayZero: day kDateTimeDayZero + 1
                    // with ms 1000 gives kMillisecondsPerDay + 1000. Zeros in both halves mean an
                    // empty field.
                    return double((int64_t(day) - kDateTimeDayZero) * kMillisecondsPerDay + ms);
                }
                break;
            case 'Y':
                if (f->length >= 8) return double(int64_t(GetLE64(p))) / kCurrencyScale;
                break;
        }
        // A binary field shorter than its type needs reads as 0.
        return 0;
    }
    std::string_view text = NumericText(RawView(n));
    // A blank field reads as 0; text that does not parse throws, naming the table, the field and
    // the text.
    if (text.empty()) return 0;
    if (!ParseDecimal(text, value)) {
        throw EKestrelError(fmt::format(msg::kInvalidNumeric,
                                        fmt::format("{}->{} ({})", BareName(), f->name,
                                                    std::string(text))));
    }
    return value;
}
double XBO_dBaseFld::GetNumber(std::string_view name) {
    return GetNumber(FindTyped(name, kNumberTypes).number);
}

bool XBO_dBaseFld::PutNumber(int n, double value) {
    const TxbFieldDesc* f = Field(n);
    if (!f) return false;
    bool binary = IsBinaryField(n);
    // Text types B, F, G, M and N are accepted, and so is any field IsBinaryField reports as
    // binary.
    if (std::string_view("BFGMN").find(f->type) == std::string_view::npos && !binary) {
        throw EKestrelError(fmt::format(msg::kIncorrectType, f->name));
    }
    if (!std::isfinite(value)) {
        throw EKestrelError(fmt::format(msg::kInvalidValue, "Number", f->name));
    }
    if (binary && IsLevel7()) {
        // Level 7 tables are read, not written: their binary fields take no values here.
        throw EKestrelError(fmt::format(msg::kIncorrectType, f->name));
    }
    if (binary) {
        uint8_t* p = RecordBuffer() + f->offset;
        auto too_big = [&] {
            return EKestrelError(
                fmt::format(msg::kNumberTooBig, fmt::format("{} - {}", value, f->name)));
        };
        size_t need = f->type == 'G' || f->type == 'I' || f->type == 'M' ? 4 : 8;
        if (f->length < need) throw too_big();
        switch (f->type) {
            case 'B':
                PutLEDouble(p, value);
                break;
            case 'G':
            case 'I':
            case 'M': {
                // The value is truncated toward zero: 3.9 stores 3 and -3.9 stores -3.
                double t = std::trunc(value);
                if (t < INT32_MIN || t > INT32_MAX) throw too_big();
                PutLE32(p, static_cast<uint32_t>(static_cast<int32_t>(t)));
                break;
            }
            case 'T': {
                if (value == 0) {
                    PutLE64(p, 0);
                    break;
                }
                // The inverse of GetNumber's T decoding: whole days go in the first four bytes,
                // and the milliseconds left over go in the next four.
                double day = std::trunc(value / kMillisecondsPerDay);
                if (std::fabs(day) > 1e9) throw too_big();
                PutLE32(p, static_cast<uint32_t>(int64_t(day) + kDateTimeDayZero));
                PutLE32(p + 4, static_cast<uint32_t>(int64_t(value - day * kMillisecondsPerDay)));
                break;
            }
            case 'Y': {
                double scaled = std::round(value * kCurrencyScale);
                // The bound keeps the scaled value below the int64 limit of about 9.22e18.
                if (std::fabs(scaled) >= 9.2e18) throw too_big();
                PutLE64(p, static_cast<uint64_t>(static_cast<int64_t>(scaled)));
                break;
            }
        }
        MarkFieldChanged(n);
        return true;
    }
    // Formats with the field's decimals: 3.14159 with 2 decimals gives "3.14".
    std::string text = fmt::format("{:.{}f}", value, f->decimals);
    // A negative value that rounds to zero, such as "-0.00", is written without its sign.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    // Too wide a number throws instead of being cut by PutRaw.
    if (text.size() > f->length) {
        throw EKestrelError(fmt::format(msg::kNumberTooBig, fmt::format("{} - {}", text, f->name)));
    }
    return PutRaw(n, text);
}
bool XBO_dBaseFld::PutNumber(std::string_view name, double value) {
    return PutNumber(FindTyped(name, kNumberTypes).number, value);
}

int32_t XBO_dBaseFld::GetDate(int n) {
    const TxbFieldDesc* f = Field(n);
    if (!f) return 0;
    std::string_view raw = RawView(n);
    try {
        // A date that cannot be read is reported again with the table, the field and the raw text.
        return TxbDBFDate::Instance().TextToDay(raw);
    } catch (const EKestrelError&) {
        throw EKestrelError(fmt::format(
            msg::kInvalidDate, fmt::format("{}->{} ({})", BareName(), f->name, std::string(raw))));
    }
}
int32_t XBO_dBaseFld::GetDate(std::string_view name) {
    return GetDate(FindTyped(name, "D").number);
}

bool XBO_dBaseFld::PutDate(int n, int32_t day) {
    const TxbFieldDesc* f = Field(n);
    // A field that is not of type D returns false; only the day -1 throws.
    if (!f || f->type != 'D') return false;
    if (day == -1) throw EKestrelError(fmt::format(msg::kInvalidValue, "Date", f->name));
    return PutRaw(n, TxbDBFDate::Instance().DayToStorage(day));
}
bool XBO_dBaseFld::PutDate(std::string_view name, int32_t day) {
    return PutDate(FindTyped(name, "D").number, day);
}

uint32_t XBO_dBaseFld::MemoBlockIn(const uint8_t* record, const TxbFieldDesc& f) const {
    const uint8_t* p = record + f.offset;
    // A binary block is a 4-byte integer. A text block that is blank, does not parse, is negative
    // or is above UINT32_MAX reads as 0.
    if (IsBinaryField(f.number)) return f.length >= 4 ? static_cast<uint32_t>(GetBinaryInt(p)) : 0;
    double block = 0;
    std::string_view text = platform::TrimBlanks({reinterpret_cast<const char*>(p), f.length});
    if (text.empty() || !ParseDecimal(text, block) || block < 0 || block > UINT32_MAX) return 0;
    return static_cast<uint32_t>(block);
}

// Binary block numbers are 4 bytes; text ones are right-justified digits, blanks for none.
void XBO_dBaseFld::PutMemoBlockIn(uint8_t* record, const TxbFieldDesc& f, uint32_t block) const {
    uint8_t* p = record + f.offset;
    if (IsBinaryField(f.number)) {
        if (f.length >= 4) PutLE32(p, block);
        return;
    }
    // Block 0 is stored as all blanks; block 123 in a 10-byte field becomes seven blanks then
    // "123".
    std::string text = block == 0 ? std::string() : std::to_string(block);
    if (text.size() > f.length) throw EKestrelError(msg::kRangeCheck);
    std::memset(p, ' ', f.length);
    std::memcpy(p + f.length - text.size(), text.data(), text.size());
}

uint32_t XBO_dBaseFld::MemoBlock(int n) const {
    const TxbFieldDesc* f = Field(n);
    return f ? MemoBlockIn(RecordBuffer(), *f) : 0;
}

void XBO_dBaseFld::StoreMemoBlock(const TxbFieldDesc& f, uint32_t block) {
    PutMemoBlockIn(RecordBuffer(), f, block);
    MarkFieldChanged(f.number);
}

bool XBO_dBaseFld::IsMemoField(int n) const {
    const TxbFieldDesc* f = Field(n);
    if (!f) return false;
    return IsMemoType(f->type, Version());
}

// A 0x30 table may have memo-type fields and no memo file (its flags announce none): such a
// field is empty.
std::string XBO_dBaseFld::ReadMemoText(const TxbFieldDesc& f) {
    uint32_t block = MemoBlock(f.number);
    // With a memo file the stored block number goes to ReadMemo. A Visual FoxPro table without one
    // reads empty; other tables return the field's own trimmed text.
    if (XBobjMemoLink* memo = MemoFile()) return memo->ReadMemo(block);
    if (IsVisualFoxVersion(Version())) return std::string();
    return std::string(platform::TrimBlanks(RawView(f.number)));
}

std::string XBO_dBaseFld::GetMemo(int n) {
    return IsMemoField(n) ? ReadMemoText(*Field(n)) : std::string();
}

bool XBO_dBaseFld::PutMemo(int n, std::string_view contents) {
    return IsMemoField(n) && WriteMemoText(*Field(n), contents);
}

bool XBO_dBaseFld::WriteMemoText(const TxbFieldDesc& f, std::string_view text) {
    if (XBobjMemoLink* memo = MemoFile()) {
        // WriteMemo receives the text and the current block, and the block it returns is stored in
        // the field.
        StoreMemoBlock(f, memo->WriteMemo(text, MemoBlock(f.number)));
        return true;
    }
    if (IsVisualFoxVersion(Version())) {
        // A Visual FoxPro table without its memo file throws, naming the .FPT path built from the
        // table's file name.
        std::string fpt = MemoFileNameFor(FileName(), kFoxMemoExtension);
        throw EKestrelError(fmt::format(msg::kFileNotFound, fpt));
    }
    // Without a memo file the text must be a block number, which is stored as it is; blank text
    // stores 0.
    double block = 0;
    std::string_view trimmed = platform::TrimBlanks(text);
    if (trimmed.empty())
        block = 0;
    else if (!ParseDecimal(trimmed, block) || block < 0 || block > UINT32_MAX) {
        throw EKestrelError(fmt::format(msg::kInvalidValue, "Number", f.name));
    }
    StoreMemoBlock(f, static_cast<uint32_t>(block));
    return true;
}

std::string XBO_dBaseFld::GetString(int n) {
    const TxbFieldDesc* f = Field(n);
    if (!f) return "";
    std::string_view text = platform::TrimBlanksRight(RawView(n));
    switch (f->type) {
        case 'N':
        case 'F':
            text = platform::TrimBlanks(text);
            // A blank N or F field shows a formatted zero: with 2 decimals, "0.00".
            if (text.empty()) return fmt::format("{:.{}f}", 0.0, f->decimals);
            return std::string(text);
        case 'D': {
            int32_t day = GetDate(n);
            // Day 0, an empty date, shows as an empty string.
            return day == 0 ? std::string() : TxbDBFDate::Instance().DayToDisplay(day);
        }
        case 'L':
            return GetLogical(n) ? "T" : "F";
        case 'M':
            return ReadMemoText(*f);
        case 'B':
            // The trimmed text is compared with "0" as a string, so an empty text and "0" give the
            // lower-case marker.
            return std::string(platform::TrimBlanks(text)) > "0" ? "--BINARY--" : "--binary--";
        case 'G':
            return std::string(platform::TrimBlanks(text)) > "0" ? "-GENERAL--" : "-general--";
        default:
            return std::string(text);
    }
}
std::string XBO_dBaseFld::GetString(std::string_view name) {
    return GetString(FindField(name).number);
}

bool XBO_dBaseFld::PutString(int n, std::string_view text) {
    const TxbFieldDesc* f = Field(n);
    if (!f) return false;
    switch (f->type) {
        case 'D':
            return PutDate(n, TxbDBFDate::Instance().TextToDay(text));
        case 'L': {
            // Empty text stores F. Then the true and false letters are tried, and any other text
            // must be a number: non-zero stores T, and text that does not parse throws.
            char first = text.empty() ? 'F' : text[0];
            if (IsLogicalTrueLetter(first)) return PutRaw(n, "T");
            if (IsLogicalFalseLetter(first)) return PutRaw(n, "F");
            double value = 0;
            if (!ParseDecimal(text, value)) {
                throw EKestrelError(fmt::format(msg::kInvalidValue, "Logical", f->name));
            }
            return PutRaw(n, value != 0 ? "T" : "F");
        }
        case 'M':
            return WriteMemoText(*f, text);
        case 'N': {
            // Blank text stores zero, formatted by PutNumber with the field's decimals.
            std::string_view trimmed = platform::TrimBlanksRight(text);
            double value = 0;
            if (!trimmed.empty() && !ParseDecimal(trimmed, value)) {
                throw EKestrelError(fmt::format(msg::kInvalidValue, "Number", f->name));
            }
            return PutNumber(n, value);
        }
        // F fields and types not listed take the text as it is, through PutRaw.
        default:
            return PutRaw(n, text);
    }
}
bool XBO_dBaseFld::PutString(std::string_view name, std::string_view text) {
    return PutString(FindField(name).number, text);
}

void XBO_dBaseFld::BlankRecord() {
    // Blanks the whole record, flag byte included. Binary fields are then zeroed and N and F
    // fields are given a formatted zero, before change tracking and the AfterBlank notice.
    std::memset(RecordBuffer(), ' ', RecordLength());
    for (const TxbFieldDesc& f : Fields()) {
        if (IsBinaryField(f.number)) {
            std::memset(RecordBuffer() + f.offset, 0, f.length);
        } else if ((f.type == 'N' || f.type == 'F') && f.length > 0) {
            PutNumber(f.number, 0);
        }
    }
    MarkAllChanged();
    Notify(TxbNotify::AfterBlank);
}

void XBO_dBaseFld::SetDeletionMark(char mark) {
    // An unchanged mark writes nothing; otherwise the current record goes to the file at once.
    if (RecordBuffer()[0] == static_cast<uint8_t>(mark)) return;
    RecordBuffer()[0] = static_cast<uint8_t>(mark);
    MarkFieldChanged(0);
    PutRecord(RecNo());
}

void XBO_dBaseFld::SetDeletedInBuffer(bool deleted) {
    // Unlike SetDeletionMark this changes only the buffer; nothing is written.
    const auto mark = static_cast<uint8_t>(deleted ? kDeletedMark : kActiveMark);
    if (RecordBuffer()[0] == mark) return;
    RecordBuffer()[0] = mark;
    MarkFieldChanged(0);
}

void XBO_dBaseFld::DeleteRecord() {
    SetDeletionMark(kDeletedMark);
}
void XBO_dBaseFld::RecallRecord() {
    SetDeletionMark(kActiveMark);
}

}  // namespace kestrel
