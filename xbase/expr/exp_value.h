// The value an expression node produces: a type code and the number, logical or text it holds.
// Text is a view into storage owned by the node (or variable) that produced it and stays valid
// until that node is evaluated again, so evaluating a compiled tree allocates nothing once the
// nodes' buffers have grown to their working size.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrel {

// Value type codes as nodes and functions report them. Codes 4 to 7 form the numeric family:
// they mix freely in arithmetic, comparison and argument checks.
enum class TxbExpType : std::uint8_t {
    kUnknown = 0,
    kEmpty = 1,  // argument not given
    kAny = 2,    // only as an expected argument type
    kText = 3,
    kNumber = 4,
    kInteger = 5,
    kDate = 6,  // a day number held as a number; kBlankDate for no date
    kDateTime = 7,
    kBoolean = 8,
    kMemo = 9,  // stored text of a field type the engine does not decode
    kPointer = 10,
};

// The name a message uses for a type code ("Invalid Value" above 10).
std::string_view TypeName(TxbExpType type);

inline bool IsNumericType(TxbExpType type) {
    return type >= TxbExpType::kNumber && type <= TxbExpType::kDateTime;
}
inline bool IsTextType(TxbExpType type) {
    return type == TxbExpType::kText || type == TxbExpType::kMemo;
}

// The day number that stands for "no date" in expressions (CTOD of an empty text).
inline constexpr double kBlankDate = 1e100;

// Longest text an expression may compute. Results are bounded so that no expression text
// (SPACE(1e9), nested STRTRAN) can exhaust memory; it matches the 16-bit capacity of a key.
inline constexpr std::size_t kMaxTextLength = 65535;

struct TxbExpValue {
    TxbExpType type = TxbExpType::kUnknown;
    double number = 0;      // numeric family
    bool logical = false;   // kBoolean
    std::string_view text;  // kText, kMemo

    void SetNumber(double value, TxbExpType as = TxbExpType::kNumber) {
        type = as;
        number = value;
    }
    void SetLogical(bool value) {
        type = TxbExpType::kBoolean;
        logical = value;
    }
    void SetText(std::string_view value, TxbExpType as = TxbExpType::kText) {
        type = as;
        text = value;
    }
    void SetEmpty() {
        type = TxbExpType::kEmpty;
        text = {};
        number = 0;
        logical = false;
    }
};

}  // namespace kestrel
