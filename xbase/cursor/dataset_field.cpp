/*
 * Converts between the typed values callers use and the bytes of one field in the dataset's
 * current record. FieldKindFor picks a kind from the xBase type letter, length and decimals. Each
 * reader and writer dispatches on that kind, and many of them convert through a sibling: integers
 * go through AsFloat, and date-times go through AsDate or SetAsDate. Writers reach the table only
 * through Writable, which checks edit mode and marks the dataset modified. Numbers typed by people
 * use the regional decimal separator, and text is translated between OEM and ANSI when the dataset
 * asks for it.
 */
#include "xbase/cursor/dataset_field.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/regional.h"
#include "xbase/cursor/cursor_messages.h"
#include "xbase/cursor/dataset.h"
#include "xbase/cursor/dataset_table.h"
#include "xbase/dbf_date.h"
#include "xbase/dbf_format.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel {
namespace {

// Whole-number fields narrower than this are 16-bit; from kLargeDigits on they follow
// LargeIntegerAs.
constexpr int kSmallIntDigits = 5;
// Nine digits always fit a 32-bit integer, but ten may not; that is why wider fields follow the
// caller's choice.
constexpr int kLargeDigits = 10;

// Eight blanks are what an empty date field stores.
constexpr const char* kStorageBlankDate = "        ";
// An all-zero storage date reads as no date.
constexpr const char* kNoDateText = "00000000";
constexpr size_t kStorageDateLength = 8;

// A number typed by a person: "." or the regional decimal separator.
bool ParseUserNumber(std::string_view input, double& value) {
    // If the text contains a '.', it is taken as the decimal point and left alone. Otherwise each
    // regional separator becomes '.', so "3,75" parses as 3.75.
    std::string text(platform::TrimBlanks(input));
    if (text.find('.') == std::string::npos) {
        for (char& c : text) {
            if (c == platform::Regional().decimal_separator) c = '.';
        }
    }
    return ParseDecimal(text, value);
}

std::string FormatFloat(double value) {
    // Writes the shortest text that reads back as the same double, then swaps in the regional
    // separator; 2.5 becomes "2,5" with a comma separator.
    std::string text = fmt::format("{}", value);
    for (char& c : text) {
        if (c == '.') c = platform::Regional().decimal_separator;
    }
    return text;
}

std::optional<TxbDate> DateOfDay(int32_t day) {
    // Day numbers of zero or below are treated as no date.
    if (day <= 0) return std::nullopt;
    TxbDate date;
    TxbDBFDate::Instance().DayToYMD(day, date.year, date.month, date.day);
    return date;
}

int32_t DayOfDate(const TxbDate& date) {
    return TxbDBFDate::YMDToDay(date.year, date.month, date.day);
}

}  // namespace

std::optional<TxbFieldKind> FieldKindFor(char type, int length, int decimals, TxbIntFields large) {
    switch (type) {
        case 'C':
            return TxbFieldKind::kText;
        case 'D':
            return TxbFieldKind::kDate;
        case 'N':
        case 'F':
            // Decimals are tested first, so an N field of length 8 with 2 decimals is kFloat
            // whatever its width.
            if (decimals > 0) return TxbFieldKind::kFloat;
            // Fewer than 5 digits means 16-bit, so 'F' with length 4 gives kSmallInt, while
            // lengths 5 to 9 give kInteger.
            if (length < kSmallIntDigits) return TxbFieldKind::kSmallInt;
            if (length < kLargeDigits) return TxbFieldKind::kInteger;
            // Reached only for lengths of 10 or more. For example, N with length 10 is kInteger
            // under asInteger and kLargeInt under asLargeInt.
            switch (large) {
                case TxbIntFields::asLargeInt:
                    return TxbFieldKind::kLargeInt;
                case TxbIntFields::asFloat:
                    return TxbFieldKind::kFloat;
                case TxbIntFields::asInteger:
                default:
                    return TxbFieldKind::kInteger;
            }
        // 'I' is kInteger whatever its length or decimals.
        case 'I':
            return TxbFieldKind::kInteger;
        case 'L':
            return TxbFieldKind::kBoolean;
        case 'M':
            return TxbFieldKind::kMemo;
        case 'B':
        case 'G':
            return TxbFieldKind::kBlob;
        case 'T':
            return TxbFieldKind::kDateTime;
        case 'Y':
            return TxbFieldKind::kCurrency;
        // Any other type letter yields nullopt, meaning the field has no cursor kind.
        default:
            return std::nullopt;
    }
}

// Reads go through the handler without any check of the dataset's mode.
DBFObject& TKestrelField::Table() const {
    return dataset_->Handler();
}

// The mode check runs first, so a write refused outside edit or insert mode throws before the
// dataset is marked modified.
DBFObject& TKestrelField::Writable() {
    dataset_->RequireEditMode();
    dataset_->modified_ = true;
    return *dataset_->table_;
}

// kDateTime counts as a number because its storage is a number of milliseconds, so AsFloat and the
// number writers handle it directly.
bool TKestrelField::IsNumberKind() const {
    switch (kind_) {
        case TxbFieldKind::kSmallInt:
        case TxbFieldKind::kInteger:
        case TxbFieldKind::kLargeInt:
        case TxbFieldKind::kFloat:
        case TxbFieldKind::kCurrency:
        case TxbFieldKind::kDateTime:
            return true;
        default:
            return false;
    }
}

// ---- reading ---------------------------------------------------------------------------------

bool TKestrelField::IsNull() const {
    // Text is null when it reads back empty, and a date when AsDate fails, so impossible dates
    // also count as null. A date-time is null at 0, and a memo or blob at block 0. Every other
    // kind is never null, so 0 and false are real values.
    switch (kind_) {
        case TxbFieldKind::kText:
            return Table().GetString(number_).empty();
        case TxbFieldKind::kDate:
            return !AsDate();
        case TxbFieldKind::kDateTime:
            return Table().GetNumber(number_) == 0;
        case TxbFieldKind::kMemo:
        case TxbFieldKind::kBlob:
            return Table().MemoBlock(number_) == 0;
        default:
            return false;
    }
}

std::string TKestrelField::AsString() const {
    DBFObject& table = Table();
    switch (kind_) {
        case TxbFieldKind::kText: {
            std::string text = table.GetString(number_);
            // Stored bytes are OEM; they are converted to ANSI only when the dataset asks for
            // translation.
            return dataset_->TranslateASCII() ? platform::OemToAnsi(text) : text;
        }
        case TxbFieldKind::kSmallInt:
        case TxbFieldKind::kInteger:
        case TxbFieldKind::kLargeInt:
            // Goes through AsInteger, so a stored fraction is rounded rather than shown.
            return std::to_string(AsInteger());
        case TxbFieldKind::kFloat:
        case TxbFieldKind::kCurrency:
            return FormatFloat(table.GetNumber(number_));
        case TxbFieldKind::kBoolean:
            return table.GetLogical(number_) ? "True" : "False";
        case TxbFieldKind::kDate: {
            auto date = AsDate();
            // A date that fails AsDate is shown as an empty string.
            return date ? TxbDBFDate::Instance().DayToDisplay(DayOfDate(*date)) : std::string();
        }
        case TxbFieldKind::kDateTime: {
            auto value = AsDateTime();
            if (!value) return {};
            // For example, 45,296,000 ms is 45,296 s, which shows as 12:34:56 after the display
            // date.
            int32_t seconds = value->millisecond / 1000;
            return fmt::format("{} {:02}:{:02}:{:02}",
                               TxbDBFDate::Instance().DayToDisplay(value->day), seconds / 3600,
                               seconds / 60 % 60, seconds % 60);
        }
        case TxbFieldKind::kBlob:
            // With a memo file, the field holds a block number and 0 means empty; without one, the
            // field's own bytes are returned.
            if (XBobjMemoLink* memo = table.MemoFile()) {
                uint32_t block = table.MemoBlock(number_);
                return block == 0 ? std::string() : memo->ReadMemo(block);
            }
            return table.GetString(number_);
        case TxbFieldKind::kMemo:
        default:
            return table.GetString(number_);
    }
}

int64_t TKestrelField::AsInteger() const {
    if (kind_ == TxbFieldKind::kBoolean) return AsBoolean() ? 1 : 0;
    double value = AsFloat();
    // Halves go to the even neighbour (the default rounding mode).
    return static_cast<int64_t>(std::nearbyint(value));
}

double TKestrelField::AsFloat() const {
    // Number kinds return the stored number as is, and for a date-time that is raw milliseconds.
    if (IsNumberKind()) return Table().GetNumber(number_);
    switch (kind_) {
        case TxbFieldKind::kBoolean:
            return AsBoolean() ? 1 : 0;
        case TxbFieldKind::kText: {
            // Blank text reads as 0, and any other text must parse or it throws with the trimmed
            // text in the message.
            std::string text(platform::TrimBlanks(AsString()));
            double value = 0;
            if (!text.empty() && !ParseUserNumber(text, value)) {
                throw EDatabaseError(fmt::format(msg::kNotValidNumber, text));
            }
            return value;
        }
        default:
            // Dates, memos and blobs have no numeric reading.
            throw EDatabaseError(fmt::format(msg::kFieldNotNumber, name_));
    }
}

bool TKestrelField::AsBoolean() const {
    if (kind_ == TxbFieldKind::kBoolean) return Table().GetLogical(number_);
    if (IsNumberKind()) return AsFloat() != 0;
    std::string text(platform::TrimBlanks(AsString()));
    // Only the first non-blank character decides; blank text is false.
    return !text.empty() && IsLogicalTrueLetter(text[0]);
}

std::optional<TxbDate> TKestrelField::AsDate() const {
    switch (kind_) {
        case TxbFieldKind::kDate: {
            // Trailing blanks are trimmed, and the text must then be exactly eight digits other
            // than all zeros. So "2026015" (seven characters) and "2026O105" (a letter) read as
            // null.
            std::string raw(platform::TrimBlanksRight(Table().GetRaw(number_)));
            if (raw.size() != kStorageDateLength || raw == kNoDateText) return std::nullopt;
            for (char c : raw) {
                if (c < '0' || c > '9') return std::nullopt;
            }
            TxbDate date{std::stoi(raw.substr(0, 4)), std::stoi(raw.substr(4, 2)),
                         std::stoi(raw.substr(6, 2))};
            // Relies on YMDToDay giving a negative day for an impossible date such as 20261340,
            // which the tests read as null.
            if (DayOfDate(date) < 0) return std::nullopt;
            return date;
        }
        case TxbFieldKind::kDateTime: {
            auto value = AsDateTime();
            return value ? DateOfDay(value->day) : std::nullopt;
        }
        case TxbFieldKind::kText: {
            std::string text(platform::TrimBlanks(AsString()));
            if (text.empty()) return std::nullopt;
            // Text is parsed in display form; a day number of zero or below reads as null.
            return DateOfDay(TxbDBFDate::Instance().TextToDay(text));
        }
        default:
            throw EDatabaseError(fmt::format(msg::kFieldNotDate, name_));
    }
}

std::optional<TxbDateTime> TKestrelField::AsDateTime() const {
    // Other kinds are read as their date at midnight, so AsDate's exception for non-date kinds
    // also applies here.
    if (kind_ != TxbFieldKind::kDateTime) {
        auto date = AsDate();
        if (!date) return std::nullopt;
        return TxbDateTime{DayOfDate(*date), 0};
    }
    double value = Table().GetNumber(number_);
    if (value == 0) return std::nullopt;
    // The stored value counts milliseconds from kDateTimeDayZero. For example, one and a half days
    // of milliseconds gives day kDateTimeDayZero + 1 at 43,200,000 ms, which is noon.
    int64_t ms = static_cast<int64_t>(value);
    int64_t days = ms / kMillisecondsPerDay;
    return TxbDateTime{static_cast<int32_t>(days + kDateTimeDayZero),
                       static_cast<int32_t>(ms - days * kMillisecondsPerDay)};
}

TxbFieldValue TKestrelField::AsVariant() const {
    switch (kind_) {
        case TxbFieldKind::kText:
        case TxbFieldKind::kMemo:
        case TxbFieldKind::kBlob:
            // Only text, memo, blob and the date kinds can yield monostate; number and boolean
            // kinds always give a value.
            if (IsNull()) return std::monostate{};
            return AsString();
        case TxbFieldKind::kSmallInt:
        case TxbFieldKind::kInteger:
        case TxbFieldKind::kLargeInt:
            return AsInteger();
        case TxbFieldKind::kFloat:
        case TxbFieldKind::kCurrency:
            return AsFloat();
        case TxbFieldKind::kBoolean:
            return AsBoolean();
        case TxbFieldKind::kDate:
            if (auto date = AsDate()) return *date;
            return std::monostate{};
        case TxbFieldKind::kDateTime:
        default:
            if (auto value = AsDateTime()) return *value;
            return std::monostate{};
    }
}

// ---- writing ---------------------------------------------------------------------------------

void TKestrelField::PutNumberValue(double value) {
    Writable().PutNumber(number_, value);
}

void TKestrelField::SetAsString(std::string_view text) {
    DBFObject& table = Writable();
    switch (kind_) {
        case TxbFieldKind::kText:
            // Translation is the reverse of AsString's, from ANSI back to OEM bytes.
            table.PutString(number_, dataset_->TranslateASCII() ? platform::AnsiToOem(text)
                                                                : std::string(text));
            return;
        case TxbFieldKind::kDate:
            // Blank text is written straight as eight blanks. Other text goes to the table's
            // PutString, which in the tests stores "05/01/2026" as 20260105.
            if (platform::TrimBlanks(text).empty()) {
                table.PutRaw(number_, kStorageBlankDate);
            } else {
                table.PutString(number_, text);
            }
            return;
        case TxbFieldKind::kBoolean:
        case TxbFieldKind::kMemo:
            table.PutString(number_, text);
            return;
        case TxbFieldKind::kBlob:
            if (XBobjMemoLink* memo = table.MemoFile()) {
                // The current block is passed to WriteMemo, and the block it returns is stored;
                // empty text stores block 0 instead of writing a memo.
                StoreMemoBlockNumber(
                    table, number_,
                    text.empty() ? 0 : memo->WriteMemo(text, table.MemoBlock(number_)));
                return;
            }
            table.PutString(number_, text);
            return;
        // Numbers, currency and date-times land here. Blank text is accepted without error, and
        // any other unparsable text throws EKestrelError naming the field.
        default: {
            double value = 0;
            if (!ParseUserNumber(text, value) && !platform::TrimBlanks(text).empty()) {
                throw EKestrelError(fmt::format(msg::kInvalidValue, "Number", name_));
            }
            table.PutNumber(number_, value);
            return;
        }
    }
}

void TKestrelField::SetAsFloat(double value) {
    if (IsNumberKind()) return PutNumberValue(value);
    switch (kind_) {
        case TxbFieldKind::kBoolean:
            // Any nonzero value is stored as true.
            return SetAsBoolean(value != 0);
        case TxbFieldKind::kText:
            return SetAsString(FormatFloat(value));
        default:
            throw EDatabaseError(fmt::format(msg::kFieldNotNumber, name_));
    }
}

void TKestrelField::SetAsInteger(int64_t value) {
    // Text gets the exact decimal digits. Other kinds go through double, which holds whole numbers
    // exactly only up to 2^53.
    if (kind_ == TxbFieldKind::kText) return SetAsString(std::to_string(value));
    SetAsFloat(static_cast<double>(value));
}

void TKestrelField::SetAsBoolean(bool value) {
    switch (kind_) {
        case TxbFieldKind::kBoolean:
            Writable().PutLogical(number_, value);
            return;
        case TxbFieldKind::kText:
            return SetAsString(value ? "T" : "F");
        default:
            // Number kinds store true as 1 and false as 0; dates, memos and blobs throw.
            if (IsNumberKind()) return PutNumberValue(value ? 1 : 0);
            throw EDatabaseError(fmt::format(msg::kFieldNotBoolean, name_));
    }
}

// A date that does not exist is stored as no date, like a null.
void TKestrelField::SetAsDate(std::optional<TxbDate> date) {
    // No date maps to -1, so it follows the same day > 0 test as an impossible date.
    int32_t day = date ? DayOfDate(*date) : -1;
    switch (kind_) {
        case TxbFieldKind::kDate:
            Writable().PutRaw(number_, day > 0 ? TxbDBFDate::Instance().DayToStorage(day)
                                               : std::string(kStorageBlankDate));
            return;
        case TxbFieldKind::kDateTime:
            // A date written to a date-time field becomes midnight of that day.
            return SetAsDateTime(day > 0 ? std::optional<TxbDateTime>(TxbDateTime{day, 0})
                                         : std::nullopt);
        case TxbFieldKind::kText:
            return SetAsString(day > 0 ? TxbDBFDate::Instance().DayToDisplay(day) : "");
        default:
            throw EDatabaseError(fmt::format(msg::kFieldNotDate, name_));
    }
}

void TKestrelField::SetAsDateTime(std::optional<TxbDateTime> value) {
    if (kind_ != TxbFieldKind::kDateTime) {
        // Only the day survives when a date-time is written to a non-date-time field; the
        // milliseconds are dropped.
        return SetAsDate(value ? DateOfDay(value->day) : std::nullopt);
    }
    // The inverse of AsDateTime: days after kDateTimeDayZero times the milliseconds per day, plus
    // the milliseconds; no value stores 0, which reads back as null.
    PutNumberValue(
        value ? double((value->day - kDateTimeDayZero) * kMillisecondsPerDay + value->millisecond)
              : 0.0);
}

void TKestrelField::SetAsVariant(const TxbFieldValue& value) {
    // Each alternative goes to its own setter, and that setter then converts by the field's kind.
    // For example, an int64 into a text field stores "42" through SetAsInteger.
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                Clear();
            } else if constexpr (std::is_same_v<T, std::string>) {
                SetAsString(v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                SetAsInteger(v);
            } else if constexpr (std::is_same_v<T, double>) {
                SetAsFloat(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                SetAsBoolean(v);
            } else if constexpr (std::is_same_v<T, TxbDate>) {
                SetAsDate(v);
            } else {
                SetAsDateTime(v);
            }
        },
        value);
}

// Numbers clear to 0 and booleans to false, so after Clear they are still not null.
void TKestrelField::Clear() {
    switch (kind_) {
        case TxbFieldKind::kText:
            Writable().PutString(number_, "");
            return;
        case TxbFieldKind::kBoolean:
            Writable().PutLogical(number_, false);
            return;
        case TxbFieldKind::kDate:
            return SetAsDate(std::nullopt);
        case TxbFieldKind::kMemo:
        case TxbFieldKind::kBlob:
            // Only the block number is reset to 0; nothing here touches the memo file itself.
            StoreMemoBlockNumber(Writable(), number_, 0);
            return;
        default:
            PutNumberValue(0);
            return;
    }
}

}  // namespace kestrel
