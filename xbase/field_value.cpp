/*
 * Moves field values between a table's record buffer and text. FieldReader turns one field of the
 * current record into text and returns a ValueKind; FieldWriter parses text, or a double, into the
 * field's stored form and returns an empty string on success or the reason for a refusal or loss.
 * Both build a NullLayout from the table, which maps nullable fields and varchar/varbinary length
 * flags to bits of a system field of type '0'. N and F fields that store text try whole-number
 * shortcuts before the fixed-point conversion, and binary fields go through the table's number
 * accessors. The lossy flag decides whether an over-long, over-precise or badly encoded value is
 * cut down and written with its reason, or refused without writing.
 */
#include "xbase/field_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/ascii.h"
#include "xbase/dbf_date.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {
namespace {

// Integer form used for exact division and remainder of whole milliseconds in the @ field
// conversion.
constexpr int64_t kMillisecondsPerDayInt = 86400000;
// Room for a number's fixed form with the decimals a field can have: 309 digits before the
// point of the largest double, the point, 255 decimals, a sign.
constexpr size_t kMaxNumberText = 600;

// Reads a little-endian day number and milliseconds-in-day pair and writes ISO-style text; e.g. ms
// 45296789 gives 12:34:56.789 (45296789/3600000=12, /60000%60=34, /1000%60=56, %1000=789).
void AppendDateTime(std::string& out, const uint8_t* p) {
    int32_t day = static_cast<int32_t>(GetLE32(p));
    int32_t ms = static_cast<int32_t>(GetLE32(p + 4));
    int y, m, d;
    TxbDBFDate::Instance().DayToYMD(day, y, m, d);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", y, m, d,
                   ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// The stored amount is scaled by 10000. The magnitude is taken in unsigned arithmetic so that even
// the most negative int64 negates without overflow; e.g. -12345 prints -1.2345 and 5 prints
// 0.0005.
void AppendCurrency(std::string& out, int64_t scaled) {
    uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : uint64_t(scaled);
    fmt::format_to(std::back_inserter(out), "{}{}.{:04}", scaled < 0 ? "-" : "", magnitude / 10000,
                   magnitude % 10000);
}

// "yyyy-mm-ddThh:mm:ss[.mmm]" (or a date alone) to the engine's date-time number.
bool ParseDateTime(std::string_view text, double& value) {
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    char tail[2];
    std::string copy(text);
    int got = std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%1s", &y, &mo, &d, &h, &mi, &s,
                          &ms, tail);
    // Accepted counts: date alone (3), with time (6), with milliseconds (7); any character after
    // the milliseconds fills tail, making 8, and is refused.
    if (got != 3 && got != 6 && got != 7) return false;
    // A bare date passes only at exactly ten characters, which refuses trailing text and one-digit
    // month or day forms.
    if (got == 3 && copy.size() != 10) return false;
    if (!TxbDBFDate::IsCalendarDate(y, mo, d)) return false;
    int32_t day = TxbDBFDate::YMDToDay(y, mo, d);
    if (day < 0 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0 || ms < 0) return false;
    // Counted in 64-bit integers from kDateTimeDayZero's day and only then converted to double.
    value = double((int64_t(day) - kDateTimeDayZero) * kMillisecondsPerDay +
                   ((int64_t(h) * 60 + mi) * 60 + s) * 1000 + ms);
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    // A leading zero may not be followed by another digit, so 007 fails while 0.7 passes.
    if (s[i] == '0' && i + 1 < s.size() && IsDigit(s[i + 1])) return false;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i >= s.size() || !IsDigit(s[i])) return false;
        while (i < s.size() && IsDigit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !IsDigit(s[i])) return false;
        while (i < s.size() && IsDigit(s[i])) ++i;
    }
    // Any leftover character, such as a trailing blank, makes the text fail.
    return i == s.size();
}

bool AllDigits(std::string_view s) {
    for (char c : s) {
        if (!IsDigit(c)) return false;
    }
    return true;
}

// Callers pass only digits already checked by AllDigits, at most four, so the sum cannot overflow.
int ToInt(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// "yyyymmdd" or "yyyy-mm-dd" of a calendar date to "yyyymmdd"; empty when it is neither.
std::string StorageDate(std::string_view text) {
    std::string digits;
    if (text.size() == 8 && AllDigits(text)) {
        digits = text;
    } else if (text.size() == 10 && text[4] == '-' && text[7] == '-' &&
               AllDigits(text.substr(0, 4)) && AllDigits(text.substr(5, 2)) &&
               AllDigits(text.substr(8, 2))) {
        digits = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
                 std::string(text.substr(8, 2));
    } else {
        return {};
    }
    // Text that matches either pattern must still form a calendar date, or the result is empty.
    std::string_view d(digits);
    if (!TxbDBFDate::IsCalendarDate(ToInt(d.substr(0, 4)), ToInt(d.substr(4, 2)),
                                    ToInt(d.substr(6, 2)))) {
        return {};
    }
    return digits;
}

// Digits after the decimal point of a plain decimal (none with an exponent).
size_t DecimalsOf(std::string_view text) {
    // e.g. 12.340 gives 3 (size 6, point at 2), so trailing zeros count; with an exponent the
    // point does not give the scale, so 0 is returned.
    size_t point = text.find('.');
    if (point == std::string_view::npos || text.find_first_of("eE") != std::string_view::npos) {
        return 0;
    }
    return text.size() - point - 1;
}

// -?(0|[1-9][0-9]*) of at most 15 digits: a whole number that a double holds exactly, so that
// its fixed form with d decimals is its digits and d zeros.
bool IsShortWholeNumber(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    if (s.empty() || s.size() > 15 || (s[0] == '0' && s.size() > 1)) return false;
    return AllDigits(s);
}

// A whole number that NumberText writes as its digits: below 1e15, and not -0 (which it writes
// as "-0").
bool IsShortWhole(double value) {
    // Below 1e15 the int64 casts in NumberText and PutNumber are exact.
    return std::fabs(value) < 1e15 && value == std::trunc(value) &&
           !(value == 0 && std::signbit(value));
}

// The value with d decimals (at most 255), rounded as printf's %.*f rounds it, in out.
std::string_view FixedText(double value, int d, char (&out)[kMaxNumberText]) {
    // The returned view points into out, so it is valid only while the caller's array lives.
    const auto put = std::to_chars(out, out + kMaxNumberText, value, std::chars_format::fixed, d);
    return {out, static_cast<size_t>(put.ptr - out)};
}

}  // namespace

NullLayout::NullLayout(const XBO_dBHandler& table) {
    // Both tables are indexed by field number, hold one entry more than the field count, and use
    // -1 for no bit.
    null_bit_.assign(table.Fields().size() + 1, -1);
    short_bit_ = null_bit_;
    for (const TxbFieldDesc& f : table.Fields()) {
        if (f.type == '0' && (f.flags & kFieldSystem)) flags_field_ = &f;
    }
    // Without a flags field every bit stays -1, so Get reports false and Set does nothing for
    // every field.
    if (!flags_field_) return;
    // Bits in field order: a varchar or varbinary field's length bit, then its null bit.
    int bit = 0;
    for (const TxbFieldDesc& f : table.Fields()) {
        if (f.flags & kFieldSystem) continue;
        // e.g. a nullable V, an N and a nullable C get bits 0 (V length), 1 (V null) and 2 (C
        // null).
        if (f.type == 'V' || f.type == 'Q') short_bit_[f.number] = bit++;
        if (f.flags & kFieldNullable) null_bit_[f.number] = bit++;
    }
    // More bits than the flags field's bytes hold means the header cannot be right.
    if (static_cast<uint32_t>(bit) > flags_field_->length * 8) {
        throw EKestrelError(fmt::format(msg::kHeaderInvalid, table.FileName()));
    }
}

int NullLayout::Bit(int number, const std::vector<int>& bits) const {
    // An out-of-range field number also maps to -1.
    return number >= 0 && static_cast<size_t>(number) < bits.size() ? bits[number] : -1;
}

bool NullLayout::Get(const uint8_t* record, int bit) const {
    if (bit < 0) return false;
    // e.g. bit 9 is in the flags field's second byte (9/8=1), under mask 1<<1 (9%8=1).
    return (record[flags_field_->offset + bit / 8] >> (bit % 8)) & 1;
}

void NullLayout::Set(uint8_t* record, int bit, bool on) const {
    if (bit < 0) return;
    uint8_t& byte = record[flags_field_->offset + bit / 8];
    byte = on ? byte | (1 << (bit % 8)) : byte & ~(1 << (bit % 8));
}

bool NullLayout::IsNull(const uint8_t* record, const TxbFieldDesc& f) const {
    return Get(record, Bit(f.number, null_bit_));
}
bool NullLayout::IsShort(const uint8_t* record, const TxbFieldDesc& f) const {
    return Get(record, Bit(f.number, short_bit_));
}
void NullLayout::SetNull(uint8_t* record, const TxbFieldDesc& f, bool on) const {
    Set(record, Bit(f.number, null_bit_), on);
}
void NullLayout::SetShort(uint8_t* record, const TxbFieldDesc& f, bool on) const {
    Set(record, Bit(f.number, short_bit_), on);
}
void NullLayout::Clear(uint8_t* record) const {
    // Zeroing the whole flags field marks every field non-null and every varchar as filling its
    // field.
    if (flags_field_) std::memset(record + flags_field_->offset, 0, flags_field_->length);
}

std::vector<const TxbFieldDesc*> UserFields(const XBO_dBHandler& table) {
    std::vector<const TxbFieldDesc*> fields;
    for (const TxbFieldDesc& f : table.Fields()) {
        if (!(f.flags & kFieldSystem)) fields.push_back(&f);
    }
    return fields;
}

FieldReader::FieldReader(XBO_dBHandler& table, const TextCodec& codec, bool memo_missing)
    : table_(table), codec_(codec), nulls_(table), memo_missing_(memo_missing) {}

// A varchar or varbinary value fills its field unless its length bit is set; then its length
// is in the field's last byte.
size_t FieldReader::VarLength(std::string_view raw, const TxbFieldDesc& f) const {
    if (!nulls_.IsShort(table_.RecordBuffer(), f) || raw.empty()) return raw.size();
    // The length byte is capped at size-1 so that it never counts itself; in a 10-byte field a
    // last byte of 4 gives 4 and one of 200 gives 9.
    return std::min<size_t>(static_cast<uint8_t>(raw.back()), raw.size() - 1);
}

ValueKind FieldReader::Read(const TxbFieldDesc& f, std::string& out) {
    // The null bit is checked before any field bytes, and binary fields are dispatched by type
    // before text-stored ones.
    if (nulls_.IsNull(table_.RecordBuffer(), f)) return ValueKind::kNull;
    std::string_view raw = table_.RawView(f.number);
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
    if (table_.IsBinaryField(f.number)) {
        switch (f.type) {
            case '@': {
                // All-zero bytes mean the value was never set.
                if (raw.size() < 8 || GetBE64(p) == 0) return ValueKind::kNull;
                const double ms = GetBEDouble(p);
                if (!(ms >= 0 && ms < 4e14)) {  // before year 1 or past year 9999
                    fmt::format_to(std::back_inserter(out), "{}", ms);
                    return ValueKind::kInvalid;
                }
                // Whole milliseconds are split into days past kLevel7StampDayZero and milliseconds
                // within the day, then formatted through the same 8-byte layout a T field uses.
                const auto whole = static_cast<int64_t>(ms);
                uint8_t stamp[8];
                PutLE32(stamp, uint32_t(kLevel7StampDayZero + whole / kMillisecondsPerDayInt));
                PutLE32(stamp + 4, uint32_t(whole % kMillisecondsPerDayInt));
                AppendDateTime(out, stamp);
                return ValueKind::kDateTime;
            }
            case 'G':
            case 'W':
                // A General field holds an OLE object, a blob field any bytes: the memo contents.
                if (memo_missing_) return ValueKind::kNull;
                out.append(table_.GetMemo(f.number));
                return ValueKind::kBinary;
            case 'I':
            case '+':
                // A level 7 long never written is all zero bytes, which reads as the one value
                // its writers refuse (-2147483648): null, as for the @ field above.
                if (f.type == 'I' && table_.IsLevel7() && raw.size() >= 4 && GetBE32(p) == 0) {
                    return ValueKind::kNull;
                }
                fmt::format_to(std::back_inserter(out), "{}",
                               static_cast<int64_t>(table_.GetNumber(f.number)));
                return ValueKind::kNumber;
            case 'Y':
                // A slice shorter than 8 bytes cannot hold the scaled amount, so it reads as null.
                if (raw.size() < 8) return ValueKind::kNull;
                AppendCurrency(out, static_cast<int64_t>(GetLE64(p)));
                return ValueKind::kNumber;
            case 'T':
                if (raw.size() < 8 || (GetLE32(p) == 0 && GetLE32(p + 4) == 0)) {
                    return ValueKind::kNull;
                }
                AppendDateTime(out, p);
                return ValueKind::kDateTime;
            case 'O':
            case 'B': {
                double value = table_.GetNumber(f.number);
                fmt::format_to(std::back_inserter(out), "{}", value);
                // A non-finite value still gets its text but is marked invalid.
                return std::isfinite(value) ? ValueKind::kNumber : ValueKind::kInvalid;
            }
            default:  // M
                if (memo_missing_) return ValueKind::kNull;
                codec_.Decode(out, table_.GetString(f.number));
                return ValueKind::kText;
        }
    }
    switch (f.type) {
        case 'N':
        case 'F': {
            std::string_view text = NumericText(raw);
            // Blank-only text is null; text that does not parse is handed back decoded, marked
            // invalid.
            if (text.empty()) return ValueKind::kNull;
            double value;
            if (!ParseDecimal(text, value)) {
                codec_.Decode(out, text);
                return ValueKind::kInvalid;
            }
            // Text in JSON number form is kept as stored, with its decimals; other forms that
            // ParseDecimal accepts are printed again from the parsed double.
            if (IsJsonNumber(text)) {
                out.append(text);
            } else {
                fmt::format_to(std::back_inserter(out), "{}", value);
            }
            return ValueKind::kNumber;
        }
        case 'D': {
            std::string_view text = platform::TrimBlanks(raw);
            // A field of blanks or of zeros is an unset date.
            if (text.empty() || text == "00000000") return ValueKind::kNull;
            codec_.Decode(out, text);
            // The stored text is returned even when it is not a calendar date, marked invalid.
            return StorageDate(text).empty() ? ValueKind::kInvalid : ValueKind::kDate;
        }
        case 'L':
            // An empty field is read like a blank, so it is null.
            switch (raw.empty() ? ' ' : raw[0]) {
                case 'T':
                case 't':
                case 'Y':
                case 'y':
                    out.push_back('T');
                    return ValueKind::kLogical;
                case 'F':
                case 'f':
                case 'N':
                case 'n':
                    out.push_back('F');
                    return ValueKind::kLogical;
                case ' ':
                case '?':
                case '\0':
                    return ValueKind::kNull;
                default:
                    codec_.Decode(out, raw.substr(0, 1));
                    return ValueKind::kInvalid;
            }
        case 'M':
            if (memo_missing_) return ValueKind::kNull;
            codec_.Decode(out, table_.GetString(f.number));
            return ValueKind::kText;
        case 'B':
        case 'G':
            if (memo_missing_) return ValueKind::kNull;
            // A B or G field that is not a memo field returns its trimmed text as a number.
            if (!table_.IsMemoField(f.number)) {
                out.append(platform::TrimBlanks(raw));
                return ValueKind::kNumber;
            }
            out.append(table_.GetMemo(f.number));
            return ValueKind::kBinary;
        case 'V':
            codec_.Decode(out, raw.substr(0, VarLength(raw, f)));
            return ValueKind::kText;
        case 'Q':
            out.append(raw.substr(0, VarLength(raw, f)));
            return ValueKind::kBinary;
        default:
            // Other types lose trailing blanks only.
            codec_.Decode(out, platform::TrimBlanksRight(raw));
            return ValueKind::kText;
    }
}

FieldWriter::FieldWriter(XBO_dBHandler& table, const TextCodec& codec)
    : table_(table), codec_(codec), nulls_(table) {}

// The engine's blank record holds 0 in number fields; a value not given is blank instead, as the
// other writers leave it, so that it reads as null.
void FieldWriter::Blank() {
    table_.BlankRecord();
    nulls_.Clear(table_.RecordBuffer());
    for (const TxbFieldDesc& f : table_.Fields()) {
        if ((f.type == 'N' || f.type == 'F') && !table_.IsBinaryField(f.number)) {
            table_.PutRaw(f.number, "");
        }
    }
}

std::string FieldWriter::PutText(const TxbFieldDesc& f, std::string_view bytes, bool lossy) {
    std::string reason;
    // Without lossy an over-long value is refused unwritten; with lossy its first f.length bytes
    // are written and the reason still returned.
    if (bytes.size() > f.length) {
        reason = fmt::format("{} bytes for a field of {}", bytes.size(), f.length);
        if (!lossy) return reason;
        bytes = bytes.substr(0, f.length);
    }
    table_.PutRaw(f.number, bytes);
    return reason;
}

std::string_view NumberText(double value, char (&out)[kNumberTextSize]) {
    std::to_chars_result put;
    // Whole values print as integers, e.g. 14 as 14; others use 15 significant digits, so 0.1+0.2
    // prints 0.3.
    if (IsShortWhole(value)) {
        put = std::to_chars(out, out + kNumberTextSize, static_cast<int64_t>(value));
    } else {
        put = std::to_chars(out, out + kNumberTextSize, value, std::chars_format::general, 15);
    }
    return {out, static_cast<size_t>(put.ptr - out)};
}

std::string FieldWriter::PutNumber(const TxbFieldDesc& f, double value, bool lossy) {
    char text[kNumberTextSize];
    // Text-stored user N and F fields with a short whole value skip parsing: StoreWholeDecimal
    // writes in place, and if that does not fit PutWholeDecimal retries without the decimal zeros
    // or reports too big. Everything else goes through Put as text.
    if ((f.type == 'N' || f.type == 'F') && !(f.flags & kFieldSystem) && IsShortWhole(value) &&
        !table_.IsBinaryField(f.number)) {
        const auto whole = static_cast<int64_t>(value);
        if (StoreWholeDecimal(f, whole)) return {};
        const auto put = std::to_chars(text, text + sizeof text, whole);
        return PutWholeDecimal(f, {text, static_cast<size_t>(put.ptr - text)});
    }
    return Put(f, NumberText(value, text), lossy);
}

// Writes the digits straight into the record, from the right, instead of staging them in a
// buffer first: each copy of bytes just written one at a time waits until they reach the cache
// (the processor cannot forward them to a wider read), and a whole-table update stores a
// million of them.
bool FieldWriter::StoreWholeDecimal(const TxbFieldDesc& f, int64_t whole) {
    // e.g. -42 into N(8,2): 2 digits, 3 places for the point and decimals, 1+2+3=6 within 8, so
    // the field becomes "  -42.00".
    uint64_t magnitude = whole < 0 ? 0 - static_cast<uint64_t>(whole) : uint64_t(whole);
    size_t digits = 1;
    for (uint64_t rest = magnitude; rest >= 10; rest /= 10) ++digits;
    const size_t decimals = f.decimals > 0 ? 1 + size_t(f.decimals) : 0;  // with the point
    // On false the record is untouched and the caller falls back to PutWholeDecimal.
    if ((whole < 0 ? 1 : 0) + digits + decimals > f.length) return false;
    char* field = reinterpret_cast<char*>(table_.RecordBuffer() + f.offset);
    char* p = field + f.length - decimals;
    if (decimals > 0) {
        *p = '.';
        std::memset(p + 1, '0', decimals - 1);
    }
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (whole < 0) *--p = '-';
    std::memset(field, ' ', static_cast<size_t>(p - field));
    return true;
}

// A whole number's digits (IsShortWholeNumber) in an N or F field: the digits and the field's
// decimals as zeros, what the conversion of PutDecimal gives for them, without converting.
std::string FieldWriter::PutWholeDecimal(const TxbFieldDesc& f, std::string_view digits) {
    std::string reason;
    // Room for the digits, a point and up to 255 decimal zeros.
    char fixed[kNumberTextSize + 1 + 255];
    std::memcpy(fixed, digits.data(), digits.size());
    size_t size = digits.size();
    if (f.decimals > 0) {
        fixed[size] = '.';
        std::memset(fixed + size + 1, '0', f.decimals);
        size += 1 + f.decimals;
    }
    std::string_view text(fixed, size);
    // e.g. 12345 into N(5,2): "12345.00" is 8 bytes, more than 5, but "12345" fits and is written.
    if (text.size() > f.length) {
        // Without the decimals' zeros it may still fit.
        if (digits.size() > f.length) {
            reason = fmt::format("too big for {}({},{})", f.type, f.length, f.decimals);
            return reason;
        }
        text = digits;
    }
    table_.PutRaw(f.number, text);
    return reason;
}

// N and F fields that hold their numbers as text: the number with the field's decimals,
// right-justified. Every way out returns reason, so that the common one, nothing to say, costs
// no copy.
std::string FieldWriter::PutDecimal(const TxbFieldDesc& f, std::string_view trimmed, bool lossy) {
    if (IsShortWholeNumber(trimmed)) return PutWholeDecimal(f, trimmed);
    std::string reason;
    double value;
    if (!ParseDecimal(trimmed, value)) {
        reason = "not a number";
        return reason;
    }
    // Too many decimals refuses the value only without lossy; with lossy FixedText rounds them
    // off.
    if (DecimalsOf(trimmed) > f.decimals) {
        reason = fmt::format("more than the field's {} decimals", f.decimals);
        if (!lossy) return reason;
    }
    char fixed[kMaxNumberText];
    std::string_view text = FixedText(value, f.decimals, fixed);
    // e.g. 1.5 into N(4,3): "1.500" is 5 bytes, more than 4, but "1.5" has 1 decimal of 3 and
    // fits, so it is written as given.
    if (text.size() > f.length) {
        // A shorter form without the decimals' trailing zeros still fits some values.
        if (trimmed.size() <= f.length && DecimalsOf(trimmed) <= f.decimals &&
            trimmed.find_first_of("eE") == std::string_view::npos) {
            text = trimmed;
        } else {
            reason = fmt::format("too big for {}({},{})", f.type, f.length, f.decimals);
            return reason;
        }
    }
    table_.PutRaw(f.number, text);
    return reason;
}

std::string FieldWriter::Put(const TxbFieldDesc& f, std::string_view utf8, bool lossy) {
    // System fields are skipped and report no problem.
    if (f.flags & kFieldSystem) return {};
    uint8_t* record = table_.RecordBuffer();
    const bool text_type = f.type == 'C' || f.type == 'V' || f.type == 'M';
    std::string_view trimmed = platform::TrimBlanks(utf8);
    // Text types keep blanks as content, so only an empty string is null for them; other types
    // treat all blanks as empty.
    if (text_type ? utf8.empty() : trimmed.empty()) {
        if (f.flags & kFieldAutoincrement) return {};  // the appender numbers it
        // A field without a null bit gets nothing written here, so the record keeps what it held.
        nulls_.SetNull(record, f, true);
        return {};
    }
    if ((f.type == 'N' || f.type == 'F') && !table_.IsBinaryField(f.number)) {
        return PutDecimal(f, trimmed, lossy);
    }
    std::string reason;
    if (text_type) {
        bytes_.clear();
        switch (codec_.Encode(bytes_, utf8, lossy)) {
            case TextCodec::Issue::kNone:
                break;
            case TextCodec::Issue::kInvalidUtf8:
                reason = "not valid UTF-8";
                break;
            case TextCodec::Issue::kNotInCodePage:
                reason = fmt::format("a character that code page {} lacks", codec_.Name());
                break;
        }
        // An encoding problem refuses the value unless lossy; with lossy the encoder's output is
        // written and the problem still reported.
        if (!reason.empty() && !lossy) return reason;
        std::string more;
        if (f.type == 'M') {
            table_.PutString(f.number, bytes_);
        } else if (f.type == 'V' && bytes_.size() < f.length) {
            std::memset(record + f.offset, 0, f.length);
            std::memcpy(record + f.offset, bytes_.data(), bytes_.size());
            record[f.offset + f.length - 1] = static_cast<uint8_t>(bytes_.size());
            nulls_.SetShort(record, f, true);
        } else {
            more = PutText(f, bytes_, lossy);
        }
        // An encoding reason is reported in place of a truncation reason.
        return reason.empty() ? more : reason;
    }
    if (table_.IsBinaryField(f.number)) {
        double value = 0;
        switch (f.type) {
            case 'T':
                if (!ParseDateTime(trimmed, value)) {
                    return "not a date-time (yyyy-mm-ddThh:mm:ss.mmm)";
                }
                break;
            case 'I':
                if (!ParseDecimal(trimmed, value) || value != std::floor(value) ||
                    value < INT32_MIN || value > INT32_MAX) {
                    return "not a whole number of 32 bits";
                }
                break;
            case 'Y':
                // The bound keeps the amount, once scaled by 10000 for the stored 64-bit integer,
                // within int64.
                if (!ParseDecimal(trimmed, value) || std::fabs(value) >= 9.2e14) {
                    return "not a currency amount";
                }
                if (DecimalsOf(trimmed) > 4) {
                    reason = "more than 4 decimals";
                    if (!lossy) return reason;
                }
                break;
            case 'B':
                if (!ParseDecimal(trimmed, value)) return "not a number";
                break;
            default:
                return fmt::format("fields of type {} cannot be given as text", f.type);
        }
        // For Y with lossy, a value with extra decimals is written and its reason returned.
        table_.PutNumber(f.number, value);
        return reason;
    }
    switch (f.type) {
        case 'D': {
            std::string date = StorageDate(trimmed);
            if (date.empty()) return "not a date (yyyymmdd or yyyy-mm-dd)";
            table_.PutRaw(f.number, date);
            return {};
        }
        case 'L': {
            // AsciiUpper makes the match case-insensitive, so "true" and ".t." both store T; "?"
            // stores the marker that Read returns as null.
            const std::string upper = platform::AsciiUpper(trimmed);
            if (upper == "T" || upper == "Y" || upper == ".T." || upper == "TRUE") {
                table_.PutRaw(f.number, "T");
            } else if (upper == "F" || upper == "N" || upper == ".F." || upper == "FALSE") {
                table_.PutRaw(f.number, "F");
            } else if (upper == "?") {
                table_.PutRaw(f.number, "?");
            } else {
                return "not a logical (T or F)";
            }
            return {};
        }
        default:
            return fmt::format("fields of type {} cannot be given as text", f.type);
    }
}

}  // namespace kestrel
