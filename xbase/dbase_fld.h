// XBO_dBaseFld: field access on top of XBO_dBaseDBF. Turns the bytes of one field of the record
// buffer into text, numbers, dates and logicals and back for every field type (C, N, F, D, L, M,
// B, G and the binary I, T, Y, B of version 0x30 tables), builds blank records and marks records
// deleted or active. Dates go through TxbDBFDate. Memo texts go through the table's memo file
// (XBO_dBaseDBF::MemoFile); without one, memo fields read and write their block numbers.
//
// By-name operations look the field up (FindField) and check its type; by-number operations take
// 1..FieldCount, and a number outside that range makes a getter return an empty or zero value and
// a setter return false. Every put marks the field changed. No code-page conversion here.
#pragma once

#include <string>
#include <string_view>

#include "xbase/dbase_dbf.h"

namespace kestrel {

class XBO_dBaseFld : public XBO_dBaseDBF {
  public:
    using XBO_dBaseDBF::XBO_dBaseDBF;

    // "There is no field name %s" when unknown.
    const TxbFieldDesc& FindField(std::string_view name) const;
    // The field's number, or 0 when no field has that name.
    int FieldNumber(std::string_view name) const;
    // The descriptor of field n, or null outside 1..FieldCount.
    const TxbFieldDesc* Field(int n) const;

    // Blanks, N and F fields zero, binary fields of version 0x30 zero; everything changed.
    virtual void BlankRecord();
    // The day number in a D field (0 when blank); a text that is no date is an error.
    int32_t GetDate(std::string_view name);
    int32_t GetDate(int n);
    // Stores a day number in a D field (0 blanks it); false when the field is no D field.
    bool PutDate(std::string_view name, int32_t day);
    bool PutDate(int n, int32_t day);
    // Marks the current record deleted and writes it.
    void DeleteRecord();
    // The field's bytes, untrimmed.
    std::string GetRaw(std::string_view name) const;
    std::string GetRaw(int n) const;
    // The same without a copy; valid until the record buffer changes.
    std::string_view RawView(int n) const;
    // Blank-filled, cut to the field, left-justified for C, D, L, right-justified else.
    bool PutRaw(std::string_view name, std::string_view text);
    bool PutRaw(int n, std::string_view text);
    // The descriptor facts of field n.
    int FieldDecimals(int n) const;
    int FieldLength(int n) const;
    int FieldOffset(int n) const;
    std::string FieldName(int n) const;
    char FieldType(int n) const;
    // An L field: true for the letters of "true", stored as "T" or "F".
    bool GetLogical(std::string_view name);
    bool GetLogical(int n) const;
    bool PutLogical(std::string_view name, bool value);
    bool PutLogical(int n, bool value);
    // A numeric field (N, F, or a binary number of version 0x30) as a double.
    double GetNumber(std::string_view name);
    double GetNumber(int n) const;
    bool PutNumber(std::string_view name, double value);
    bool PutNumber(int n, double value);
    // Any field as the text a person reads and types (dates in the regional format).
    std::string GetString(std::string_view name);
    std::string GetString(int n);
    bool PutString(std::string_view name, std::string_view text);
    bool PutString(int n, std::string_view text);
    // Marks the current record active and writes it.
    void RecallRecord();
    // Marks the record buffer deleted or active without writing it, for a caller that writes
    // the records itself (PutRecords).
    void SetDeletedInBuffer(bool deleted);

    // Whether field n holds a binary value (version 0x30 tables: B, G, I, M, T, Y).
    bool IsBinaryField(int n) const;
    // The memo block number stored in an M, B or G field (0: none).
    uint32_t MemoBlock(int n) const;
    // Whether field n keeps its contents in the memo file (IsMemoType of dbf_format.h).
    bool IsMemoField(int n) const;
    // The contents of memo field n as stored (any bytes), and storing new contents; the field
    // then holds the memo's block. A field that is not a memo field reads empty and is not put.
    std::string GetMemo(int n);
    bool PutMemo(int n, std::string_view contents);

  protected:
    // The memo text of field f: through the memo file when there is one, else its block number.
    virtual std::string ReadMemoText(const TxbFieldDesc& f);
    virtual bool WriteMemoText(const TxbFieldDesc& f, std::string_view text);

    // The block number of memo field f in the record bytes given, and storing one there.
    uint32_t MemoBlockIn(const uint8_t* record, const TxbFieldDesc& f) const;
    void PutMemoBlockIn(uint8_t* record, const TxbFieldDesc& f, uint32_t block) const;

  private:
    const TxbFieldDesc& FindTyped(std::string_view name, std::string_view types) const;
    void StoreMemoBlock(const TxbFieldDesc& f, uint32_t block);
    void SetDeletionMark(char mark);
};

// The number text of an N or F field's bytes: up to the first NUL (some writers pad a value with
// NULs instead of blanks, "1234." then NULs), blanks trimmed on both sides.
std::string_view NumericText(std::string_view raw);

// Parses a decimal number: leading blanks, an optional sign, digits with "." as decimal point and
// an optional exponent, nothing after it. False when the text is not such a number.
bool ParseDecimal(std::string_view text, double& value);

}  // namespace kestrel
