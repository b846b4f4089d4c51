// TxbVariant: the engine's typed value (character, 8-byte double, 32-bit day number, logical,
// raw bytes) in one owned byte buffer. Expression results are stored into it and sort keys are
// built from it; its conversions use the date codec and the system's decimal separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrel {

enum class TxbVarType : std::uint8_t {
    kNone = 0,
    kCharacter = 1,
    kNumeric = 2,  // 8-byte IEEE double in the buffer
    kDate = 3,     // 32-bit day number in the buffer
    kLogical = 4,  // one byte, 0 or 1
    kRaw = 5,
};

class TxbVariant {
  public:
    TxbVariant() = default;
    // Starts with a buffer of `capacity` bytes so that later stores need not allocate.
    explicit TxbVariant(std::size_t capacity);
    TxbVariant(const TxbVariant& other);
    TxbVariant& operator=(const TxbVariant& other);
    TxbVariant(TxbVariant&& other) noexcept;
    TxbVariant& operator=(TxbVariant&& other) noexcept;
    ~TxbVariant() = default;

    void SetText(std::string_view text);
    void SetNumber(double value);
    void SetDate(std::int32_t day);
    void SetLogical(bool value);
    void SetRaw(std::string_view bytes);
    // Extends the value by `bytes`; the value becomes raw.
    void AppendRaw(std::string_view bytes);
    // Sets the length; a smaller buffer is reallocated to exactly that length, keeping the
    // contents (new bytes are zero).
    void SetLength(std::size_t length);
    // Frees the buffer; the value becomes empty and untyped.
    void Clear();

    TxbVarType Type() const { return type_; }
    std::size_t Length() const { return length_; }
    std::size_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return length_ == 0; }
    const char* Data() const { return data_.get(); }
    char* MutableData() { return data_.get(); }
    std::string_view Bytes() const { return {data_.get(), length_}; }

    bool AsLogical() const;
    double AsNumber() const;
    std::int32_t AsDate() const;
    std::string AsText() const;

    // Character values only: lengthen to `length` with blanks (never shortens).
    void Pad(std::size_t length);
    // Character values only: drop trailing blanks.
    void Trim();
    // The text in upper case (locale rules); the value becomes character.
    void UpperCase();

    // Orders self against `other` (null: a missing value): -1, 0 or 1. Character bytes go
    // through `collation` (256 ranks) when given; a character self that is a proper prefix of
    // the other yields `prefix_result`. `position` receives the byte position reached.
    // Values of different types fail with "Variant types mismatch for compare".
    int Compare(const TxbVariant* other, const std::uint8_t* collation = nullptr,
                int prefix_result = -1, std::size_t* position = nullptr) const;

  private:
    void Store(TxbVarType type, const void* bytes, std::size_t length);
    void Reserve(std::size_t capacity);  // keeps the contents

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    TxbVarType type_ = TxbVarType::kNone;
};

}  // namespace kestrel
