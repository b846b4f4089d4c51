/*
 * TxbVariant holds one typed value as bytes in an owned heap buffer, tracking capacity, used
 * length and type. Every setter and copy goes through Store, which reuses the buffer when it is
 * large enough. The As* accessors read or convert those bytes according to the type. Raw bytes
 * read as whatever the caller asks for, and in Compare they take on the other value's type. Moving
 * hands over the buffer and leaves the source empty with no type.
 */
#include "xbase/expr/variant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/ascii.h"
#include "xbase/dbf_format.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

namespace {

template <typename T>
T ReadScalar(const char* data, std::size_t length) {
    T value{};
    // Copies at most the stored length, so a buffer shorter than T yields a value whose remaining
    // bytes are zero.
    std::memcpy(&value, data, std::min(sizeof(T), length));
    return value;
}

template <typename T>
int Order(T a, T b) {
    // Uses only operator<, so a NaN compared with anything gives 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TxbVariant::TxbVariant(std::size_t capacity) {
    Reserve(capacity);
}

TxbVariant::TxbVariant(const TxbVariant& other) {
    *this = other;
}

TxbVariant& TxbVariant::operator=(const TxbVariant& other) {
    // The guard keeps self-assignment from storing the buffer onto itself.
    if (this != &other) Store(other.type_, other.data_.get(), other.length_);
    return *this;
}

// The moved-from variant ends with no buffer, zero length and capacity, and type kNone.
TxbVariant::TxbVariant(TxbVariant&& other) noexcept
    : data_(std::move(other.data_)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)),
      type_(std::exchange(other.type_, TxbVarType::kNone)) {}

TxbVariant& TxbVariant::operator=(TxbVariant&& other) noexcept {
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
    length_ = std::exchange(other.length_, 0);
    type_ = std::exchange(other.type_, TxbVarType::kNone);
    return *this;
}

// Never shrinks. The used bytes are copied across, so content survives growth.
void TxbVariant::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto grown = std::make_unique<char[]>(capacity);
    if (length_ > 0) std::memcpy(grown.get(), data_.get(), length_);
    data_ = std::move(grown);
    capacity_ = capacity;
}

void TxbVariant::Store(TxbVarType type, const void* bytes, std::size_t length) {
    if (length > capacity_) {
        // Nothing to keep: allocate first so that a failure leaves the old value intact.
        auto fresh = std::make_unique<char[]>(length);
        data_ = std::move(fresh);
        capacity_ = length;
    }
    // memmove rather than memcpy because the bytes may lie inside this variant's own buffer when
    // no reallocation happened.
    if (length > 0) std::memmove(data_.get(), bytes, length);
    length_ = length;
    type_ = type;
}

void TxbVariant::SetText(std::string_view text) {
    Store(TxbVarType::kCharacter, text.data(), text.size());
}
void TxbVariant::SetNumber(double value) {
    Store(TxbVarType::kNumeric, &value, sizeof value);
}
void TxbVariant::SetDate(std::int32_t day) {
    Store(TxbVarType::kDate, &day, sizeof day);
}
void TxbVariant::SetLogical(bool value) {
    // A logical is stored as a single byte, 0 or 1, which AsLogical reads back.
    const char byte = value ? 1 : 0;
    Store(TxbVarType::kLogical, &byte, 1);
}
void TxbVariant::SetRaw(std::string_view bytes) {
    Store(TxbVarType::kRaw, bytes.data(), bytes.size());
}

void TxbVariant::AppendRaw(std::string_view bytes) {
    if (length_ + bytes.size() > capacity_)
        Reserve(std::max(length_ + bytes.size(), capacity_ * 2));
    if (!bytes.empty()) std::memcpy(data_.get() + length_, bytes.data(), bytes.size());
    length_ += bytes.size();
    // Appending always makes the value raw, whatever type it had before.
    type_ = TxbVarType::kRaw;
}

void TxbVariant::SetLength(std::size_t length) {
    Reserve(length);
    // Growing zero-fills the new bytes; shrinking only lowers the length and keeps the capacity.
    if (length > length_) std::memset(data_.get() + length_, 0, length - length_);
    length_ = length;
}

void TxbVariant::Clear() {
    data_.reset();
    capacity_ = length_ = 0;
    type_ = TxbVarType::kNone;
}

bool TxbVariant::AsLogical() const {
    // An empty value is false whatever its type.
    if (length_ == 0) return false;
    switch (type_) {
        case TxbVarType::kCharacter:
            return IsLogicalTrueLetter(data_[0]);
        case TxbVarType::kNumeric:
            // Truncation means 0.5 counts as false.
            return exptext::TruncToInt(AsNumber()) != 0;
        case TxbVarType::kLogical:
        case TxbVarType::kRaw:
            return data_[0] != 0;
        default:
            return false;
    }
}

double TxbVariant::AsNumber() const {
    switch (type_) {
        case TxbVarType::kCharacter: {
            double value = 0;
            // Text is parsed with the platform's decimal separator, and unparsable text gives 0.
            return exptext::ParseNumber(Bytes(), expplatform::DecimalSeparator(), value) ? value
                                                                                         : 0.0;
        }
        case TxbVarType::kNumeric:
        case TxbVarType::kRaw:
            return ReadScalar<double>(data_.get(), length_);
        case TxbVarType::kDate:
            return ReadScalar<std::int32_t>(data_.get(), length_);
        case TxbVarType::kLogical:
            return AsLogical() ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

std::int32_t TxbVariant::AsDate() const {
    switch (type_) {
        case TxbVarType::kCharacter:
            return expplatform::TextToDay(Bytes());
        case TxbVarType::kNumeric: {
            // Numbers become a day count clamped to the int32 range: -5 gives 0, and 3e10 gives
            // 2147483647.
            const std::int64_t day = exptext::TruncToInt(AsNumber());
            if (day <= 0) return 0;
            return static_cast<std::int32_t>(
                std::min<std::int64_t>(day, std::numeric_limits<std::int32_t>::max()));
        }
        case TxbVarType::kDate:
        case TxbVarType::kRaw:
            return ReadScalar<std::int32_t>(data_.get(), length_);
        default:
            return 0;
    }
}

std::string TxbVariant::AsText() const {
    switch (type_) {
        case TxbVarType::kCharacter:
        case TxbVarType::kRaw:
            return std::string(Bytes());
        case TxbVarType::kNumeric:
            return exptext::FormatGeneral(AsNumber());
        case TxbVarType::kDate:
            return expplatform::DayToDisplay(AsDate());
        case TxbVarType::kLogical:
            return AsLogical() ? "T" : "F";
        default:
            return {};
    }
}

void TxbVariant::Pad(std::size_t length) {
    // Only character values are padded, and only with blanks; a shorter length is ignored.
    if (type_ != TxbVarType::kCharacter || length <= length_) return;
    Reserve(length);
    std::memset(data_.get() + length_, ' ', length - length_);
    length_ = length;
}

void TxbVariant::Trim() {
    if (type_ != TxbVarType::kCharacter) return;
    // Only the length drops; the buffer and its capacity stay.
    length_ = platform::TrimBlanksRight(Bytes()).size();
}

void TxbVariant::UpperCase() {
    // Non-text values are replaced by their display text first; raw bytes are upper-cased as they
    // stand. Either way the result is typed as character.
    if (type_ != TxbVarType::kCharacter && type_ != TxbVarType::kRaw) {
        const std::string text = AsText();
        SetText(text);
    }
    for (std::size_t i = 0; i < length_; ++i) data_[i] = exptext::UpperChar(data_[i]);
    type_ = TxbVarType::kCharacter;
}

// Returns -1, 0, 1 or prefix_result. The optional position receives the index of the first
// differing byte, or the common length when one is a prefix of the other.
int TxbVariant::Compare(const TxbVariant* other, const std::uint8_t* collation, int prefix_result,
                        std::size_t* position) const {
    if (position) *position = 0;
    // A variant with no type sorts before any non-empty other and ties with a null or empty one.
    if (type_ == TxbVarType::kNone) return other && !other->IsEmpty() ? -1 : 0;
    if (!other) return 1;
    TxbVarType type = type_;
    // A raw left side borrows the other's type. Two differing non-raw types throw instead of being
    // converted.
    if (type_ == TxbVarType::kRaw) {
        type = other->type_;
    } else if (other->type_ != TxbVarType::kRaw && other->type_ != type_) {
        throw EKestrelError(msg::kVariantMismatch);
    }
    // An empty value sorts before a non-empty one, and two empty values are equal.
    if (IsEmpty() || other->IsEmpty()) return Order(!IsEmpty(), !other->IsEmpty());
    switch (type) {
        case TxbVarType::kCharacter:
        case TxbVarType::kRaw:
        case TxbVarType::kNone: {
            const bool character = type == TxbVarType::kCharacter;
            const auto* a = reinterpret_cast<const std::uint8_t*>(data_.get());
            const auto* b = reinterpret_cast<const std::uint8_t*>(other->data_.get());
            const std::size_t n = std::min(length_, other->length_);
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t ca = a[i], cb = b[i];
                // The collation table maps bytes for character comparison only; raw bytes compare
                // unmapped.
                if (character && collation) ca = collation[ca], cb = collation[cb];
                if (ca != cb) {
                    if (position) *position = i;
                    return ca < cb ? -1 : 1;
                }
            }
            if (position) *position = n;
            if (length_ == other->length_) return 0;
            // When this text is a proper prefix of the other, e.g. "AB" against "ABC", the
            // caller's prefix_result decides. "ABC" against "AB" still gives 1.
            if (character && length_ < other->length_) return prefix_result;
            return length_ < other->length_ ? -1 : 1;
        }
        case TxbVarType::kNumeric:
            return Order(AsNumber(), other->AsNumber());
        case TxbVarType::kDate:
            return Order(AsDate(), other->AsDate());
        case TxbVarType::kLogical:
            return Order(AsLogical(), other->AsLogical());
    }
    // Reached only for types the switch does not list.
    return 0;
}

}  // namespace kestrel
