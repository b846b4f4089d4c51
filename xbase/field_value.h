// One value codec per field type, on top of the fields layer (XBO_dBHandler: RawView, GetMemo,
// GetNumber, PutRaw, PutNumber) and a table's TextCodec: what a stored value is, as every caller
// that shows or takes values (the kestrel tool, the data exchange) must see it. FieldReader says
// what a stored value is, so that each output can show it as the other DBF readers do: a blank
// number, date or logical, an uninitialised logical "?" and a Visual FoxPro field whose _NullFlags
// bit is set are null, not 0 or F. FieldWriter stores text into the record buffer and refuses, with
// the reason, whatever it could only store changed. Both work on the handler's record buffer and
// are used by the handler's thread.
//
// Value forms: C, V and M as UTF-8 text; N, F, I, Y, B (Visual FoxPro) as numbers in JSON syntax;
// D as "yyyymmdd"; L as "T" or "F"; T and @ as "yyyy-mm-ddThh:mm:ss.mmm"; G, W, Q and dBase B as
// their bytes (kBinary), which a caller shows in a form of its own (hex, base64).
//
// The _NullFlags field of a Visual FoxPro table holds, in field order, a bit for each varchar or
// varbinary field (set: the value is shorter than the field and its length is in the field's last
// byte), then a bit for each nullable field (set: null). NullLayout finds these bits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/db_handler.h"
#include "xbase/text_codec.h"

namespace kestrel {

enum class ValueKind {
    kNull,
    kText,      // UTF-8 text
    kNumber,    // a number in JSON syntax
    kLogical,   // "T" or "F"
    kDate,      // "yyyymmdd"
    kDateTime,  // "yyyy-mm-ddThh:mm:ss.mmm"
    kBinary,    // bytes: General, blob and dBase binary memos, varbinary fields
    kInvalid,   // stored bytes no reader can take as the field's type ("****", "20241399"),
                // shown as they are
};

// Where the _NullFlags bits of each field are (Visual FoxPro tables), -1 for none.
class NullLayout {
  public:
    explicit NullLayout(const XBO_dBHandler& table);
    bool IsNull(const uint8_t* record, const TxbFieldDesc& f) const;
    // The varchar length bit: set when the value is shorter than the field (its length is then
    // in the field's last byte).
    bool IsShort(const uint8_t* record, const TxbFieldDesc& f) const;
    void SetNull(uint8_t* record, const TxbFieldDesc& f, bool on) const;
    void SetShort(uint8_t* record, const TxbFieldDesc& f, bool on) const;
    bool Nullable(const TxbFieldDesc& f) const { return Bit(f.number, null_bit_) >= 0; }
    // Clears every bit (a new record).
    void Clear(uint8_t* record) const;

  private:
    int Bit(int number, const std::vector<int>& bits) const;
    bool Get(const uint8_t* record, int bit) const;
    void Set(uint8_t* record, int bit, bool on) const;
    const TxbFieldDesc* flags_field_ = nullptr;
    std::vector<int> null_bit_;
    std::vector<int> short_bit_;
};

// The fields a user sees: all but Visual FoxPro's system fields (_NullFlags).
std::vector<const TxbFieldDesc*> UserFields(const XBO_dBHandler& table);

class FieldReader {
  public:
    // memo_missing: the table's memo file is missing and memo fields read as null.
    FieldReader(XBO_dBHandler& table, const TextCodec& codec, bool memo_missing = false);
    // Appends the value of field f of the current record to out and says what it is. Allocates
    // nothing for the common types (a dump's hot path).
    ValueKind Read(const TxbFieldDesc& f, std::string& out);

  private:
    size_t VarLength(std::string_view raw, const TxbFieldDesc& f) const;
    XBO_dBHandler& table_;
    const TextCodec& codec_;
    NullLayout nulls_;
    bool memo_missing_;
};

// Room for NumberText: a sign, 15 digits, a point and an exponent.
inline constexpr size_t kNumberTextSize = 32;
// A number in the text form FieldWriter takes for it: fifteen significant digits, what a double
// holds exactly (printf's %.15g), so that 10 * 1.1 is 11, not 11.000000000000002. Written into
// out.
std::string_view NumberText(double value, char (&out)[kNumberTextSize]);

class FieldWriter {
  public:
    FieldWriter(XBO_dBHandler& table, const TextCodec& codec);
    // A blank record buffer: blanks, no null bits.
    void Blank();
    // Stores text into field f of the record buffer. Returns "" when stored as given, else why
    // not ("not a date", "12 characters for a field of 10", ...). lossy stores what it can (cut,
    // "?" for a missing character, blank for a value of the wrong kind) and still returns why.
    std::string Put(const TxbFieldDesc& f, std::string_view utf8, bool lossy);
    // Stores a number into field f as Put stores NumberText of it: the same bytes and reasons,
    // and no text in between for a whole number going into an N or F field (an update of every
    // record of a count table stores a million of them).
    std::string PutNumber(const TxbFieldDesc& f, double value, bool lossy);

  private:
    std::string PutText(const TxbFieldDesc& f, std::string_view bytes, bool lossy);
    std::string PutDecimal(const TxbFieldDesc& f, std::string_view trimmed, bool lossy);
    std::string PutWholeDecimal(const TxbFieldDesc& f, std::string_view digits);
    // PutWholeDecimal of a whole number's digits when they fit with the field's decimals; false
    // (nothing stored) when they do not.
    bool StoreWholeDecimal(const TxbFieldDesc& f, int64_t whole);
    XBO_dBHandler& table_;
    const TextCodec& codec_;
    NullLayout nulls_;
    std::string bytes_;
};

}  // namespace kestrel
