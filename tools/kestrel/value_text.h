// Field values as the kestrel tool shows and accepts them, in UTF-8 (table bytes go through the
// table's TextCodec). FieldReader says what a stored value is, so that each output can show it
// as the other DBF readers do: a blank number, date or logical, an uninitialised logical "?" and
// a Visual FoxPro field whose _NullFlags bit is set are null, not 0 or F. FieldWriter stores text
// into the record buffer and refuses, with the reason, whatever it could only store changed.
//
// Text forms: C, V and M as text; N, F, I, Y, B (Visual FoxPro) as numbers; D as "yyyymmdd"; L as
// "T" or "F"; T and @ as "yyyy-mm-ddThh:mm:ss.mmm"; G and dBase B as their memo contents in hex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/text_codec.h"
#include "xbase/db_handler.h"

namespace kestrel::cli {

enum class ValueKind {
    kNull,
    kText,      // UTF-8 text
    kNumber,    // a number in JSON syntax
    kLogical,   // "T" or "F"
    kDate,      // "yyyymmdd"
    kDateTime,  // "yyyy-mm-ddThh:mm:ss.mmm"
    kBinary,    // binary contents (General and dBase binary memos), as lower-case hex; --json
                // shows them in base64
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
    // nothing for the common types (the dump's hot path).
    ValueKind Read(const TxbFieldDesc& f, std::string& out);

  private:
    XBO_dBHandler& table_;
    const TextCodec& codec_;
    NullLayout nulls_;
    bool memo_missing_;
};

class FieldWriter {
  public:
    FieldWriter(XBO_dBHandler& table, const TextCodec& codec);
    // A blank record buffer: blanks, no null bits.
    void Blank();
    // Stores text into field f of the record buffer. Returns "" when stored as given, else why
    // not ("not a date", "12 characters for a field of 10", ...). lossy stores what it can (cut,
    // "?" for a missing character, blank for a value of the wrong kind) and still returns why.
    std::string Put(const TxbFieldDesc& f, std::string_view utf8, bool lossy);

  private:
    std::string PutText(const TxbFieldDesc& f, std::string_view bytes, bool lossy);
    XBO_dBHandler& table_;
    const TextCodec& codec_;
    NullLayout nulls_;
    std::string bytes_;
};

// Appends text with line breaks, tabs and backslashes escaped (\n, \r, \t, \\), so that a
// value never breaks the one-record-per-line output of the plain dump and eval.
void AppendLineEscaped(std::string& out, std::string_view text);

}  // namespace kestrel::cli
