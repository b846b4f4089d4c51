// TKestrelField: one field of the dataset cursor's current row, typed by its kind (text, integers
// of three widths, floating point, boolean, date, date-time, currency, memo, binary), read and
// written as text, integer, floating point, boolean, date, date-time, currency or variant. The
// bytes live in the table handler's record buffer; reads go through the field operations of
// XBO_dBaseFld, with the OEM code-page conversion of text when the cursor asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrel {

class TKestrelDataSet;
class DBFObject;

// How whole-number fields of 10 or more digits appear.
enum class TxbIntFields { asInteger, asLargeInt, asFloat };

enum class TxbFieldKind {
    kText,      // C
    kSmallInt,  // N/F, no decimals, below 5 digits
    kInteger,   // N/F, no decimals, 5 to 9 digits; I
    kLargeInt,  // N/F, no decimals, 10 or more digits, as asLargeInt
    kFloat,     // N/F with decimals
    kBoolean,   // L
    kDate,      // D
    kDateTime,  // T
    kCurrency,  // Y
    kMemo,      // M
    kBlob,      // B, G
};

struct TxbDate {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const TxbDate&, const TxbDate&) = default;
};

// A date-time field's value: its day number and the milliseconds into that day.
struct TxbDateTime {
    int32_t day = 0;
    int32_t millisecond = 0;
    friend bool operator==(const TxbDateTime&, const TxbDateTime&) = default;
};

// A field value of any kind; monostate is null.
using TxbFieldValue =
    std::variant<std::monostate, std::string, int64_t, double, bool, TxbDate, TxbDateTime>;

// The cursor field kind of a table field; nullopt for a type the cursor does not show.
std::optional<TxbFieldKind> FieldKindFor(char type, int length, int decimals, TxbIntFields large);

class TKestrelField {
  public:
    TKestrelField(TKestrelDataSet& dataset, int number, std::string name, TxbFieldKind kind,
                  int size)
        : dataset_(&dataset), number_(number), name_(std::move(name)), kind_(kind), size_(size) {}

    const std::string& FieldName() const { return name_; }
    // The table field's number (1-based, descriptor order).
    int FieldNo() const { return number_; }
    TxbFieldKind Kind() const { return kind_; }
    // Text fields: the effective length; other kinds: the stored length.
    int Size() const { return size_; }

    bool IsNull() const;
    std::string AsString() const;
    int64_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    std::optional<TxbDate> AsDate() const;
    std::optional<TxbDateTime> AsDateTime() const;
    double AsCurrency() const { return AsFloat(); }
    TxbFieldValue AsVariant() const;

    // Writing needs the cursor in edit or insert mode: "Dataset not in edit or insert mode".
    void SetAsString(std::string_view text);
    void SetAsInteger(int64_t value);
    void SetAsFloat(double value);
    void SetAsBoolean(bool value);
    void SetAsDate(std::optional<TxbDate> date);
    void SetAsDateTime(std::optional<TxbDateTime> value);
    void SetAsCurrency(double value) { SetAsFloat(value); }
    // Converted by the field's own kind first: a text value into a text field is stored as text.
    void SetAsVariant(const TxbFieldValue& value);
    // Writes the field's null: blanks for text and dates, 0 for numbers, false for booleans.
    void Clear();

  private:
    DBFObject& Table() const;
    DBFObject& Writable();
    void PutNumberValue(double value);
    bool IsNumberKind() const;

    TKestrelDataSet* dataset_;
    int number_;
    std::string name_;
    TxbFieldKind kind_;
    int size_;
};

}  // namespace kestrel
