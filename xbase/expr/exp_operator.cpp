/*
 * Looks up operator spellings and evaluates operator nodes. FindOperator maps a written spelling
 * to its row of operator and precedence, and kOwnText gives each operator's text for error
 * messages and the rebuilt expression. Evaluate first checks that the operands are present and of
 * matching type. It then picks logical, numeric or text evaluation by the right operand's type,
 * and each branch writes into the node's value_. Text results live in the node's buffer_, and
 * case-folded or wildcard-treated copies use the scratch strings, so these buffers are reused from
 * one evaluation to the next.
 */
#include "xbase/expr/exp_operator.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

namespace {

using enum TxbExpOp;

// Several spellings map to one operator, and all relational operators share precedence 5. kNot has
// no spelling here.
constexpr std::array<TxbOperatorRow, 26> kOperators = {{
    {"^", kPower, 2},         {"**", kPower, 2},        {"*", kMultiply, 3},
    {"/", kDivide, 3},        {"+", kAdd, 4},           {"-", kSubtract, 4},
    {"=", kEqual, 5},         {"EQ", kEqual, 5},        {"<>", kNotEqual, 5},
    {"!=", kNotEqual, 5},     {"#", kNotEqual, 5},      {"NE", kNotEqual, 5},
    {">", kGreater, 5},       {"GT", kGreater, 5},      {"<", kLess, 5},
    {"LT", kLess, 5},         {">=", kGreaterEqual, 5}, {"=>", kGreaterEqual, 5},
    {"GE", kGreaterEqual, 5}, {"<=", kLessEqual, 5},    {"=<", kLessEqual, 5},
    {"LE", kLessEqual, 5},    {"$", kContained, 5},     {"==", kExactlyEqual, 5},
    {"AND", kAnd, 7},         {"OR", kOr, 8},
}};

// Own texts, indexed by TxbExpOp.
constexpr std::array<std::string_view, 16> kOwnText = {
    "^",     "*",     "/",   "+", "-", "=", "#", ">", "<", ">=", "<=", "in string", "exactly equal",
    ".NOT.", ".AND.", ".OR."};

}  // namespace

// A spelling of two characters or fewer is never stripped, so "==" and "=<" are looked up as
// written. ".OR." becomes "OR".
const TxbOperatorRow* FindOperator(std::string_view written) {
    // A word operator may stand between dots (".AND."); the table holds it without them.
    if (written.size() > 2 && written.front() == '.' && written.back() == '.')
        written = written.substr(1, written.size() - 2);
    // Linear search in table order, and the first exact match wins; the comparison is
    // case-sensitive, so word operators must already be upper case.
    for (const auto& row : kOperators)
        if (row.written == written) return &row;
    return nullptr;
}

std::string_view OperatorText(TxbExpOp op) {
    // Index by the enum value; kOwnText must keep the TxbExpOp declaration order.
    return kOwnText[static_cast<std::size_t>(op)];
}

// ---- evaluation ----

TxbExpOperator::TxbExpOperator(TxbExpOp op, int precedence, const TxbExpOptions& options)
    : TxbExpBaseObject(TxbExpNodeKind::kOperator),
      op_(op),
      precedence_(precedence),
      options_(options) {}

std::string TxbExpOperator::OwnText() const {
    return std::string(OperatorText(op_));
}

void TxbExpOperator::Bind(std::unique_ptr<TxbExpBaseObject> left,
                          std::unique_ptr<TxbExpBaseObject> right) {
    SetChildren(std::move(left), std::move(right));
    // Bound() reads this kind, so an operator counts as bound once it has been given operands,
    // even if one of them is null.
    kind_ = TxbExpNodeKind::kBoundOperator;
}

bool TxbExpOperator::IsComparison() const {
    // Relies on the enum order: only kEqual through kLessEqual are comparisons, so kContained and
    // kExactlyEqual fall outside.
    return op_ >= kEqual && op_ <= kLessEqual;
}

bool TxbExpOperator::ComparisonHolds(int order) const {
    // Order is the sign of left versus right: negative when left sorts first, 0 when equal,
    // positive after.
    switch (op_) {
        case kEqual:
            return order == 0;
        case kNotEqual:
            return order != 0;
        case kGreater:
            return order > 0;
        case kLess:
            return order < 0;
        case kGreaterEqual:
            return order >= 0;
        case kLessEqual:
            return order <= 0;
        default:
            return false;
    }
}

void TxbExpOperator::FailInvalid(std::string_view what) const {
    throw EKestrelExpression(fmt::format(msg::kValueInvalid, what));
}

const TxbExpValue& TxbExpOperator::Evaluate() {
    // Only NOT may lack a left operand; every other operator needs both. From here on, a null left
    // reaches only the NOT case.
    if (!right_ || (!left_ && op_ != kNot))
        throw EKestrelExpression(fmt::format(msg::kTargetMissing, OperatorText(op_)));
    const TxbExpValue& right = right_->Evaluate();
    const TxbExpValue* left = left_ ? &left_->Evaluate() : nullptr;
    // The right operand decides which evaluation runs. The left side must have the same type, or
    // both sides must be numeric, as with a date beside a number.
    const TxbExpType type = right.type;
    if (left && left->type != type && !(IsNumericType(left->type) && IsNumericType(type)))
        throw EKestrelExpression(msg::kSidesDoNotMatch);
    if (type == TxbExpType::kBoolean) {
        EvaluateLogical(left, right);
    } else if (op_ == kNot || op_ == kAnd || op_ == kOr || op_ == kExactlyEqual) {
        FailInvalid("assigned");
    } else if (IsNumericType(type)) {
        EvaluateNumeric(*left, right);
    } else if (IsTextType(type)) {
        EvaluateText(*left, right);
    } else {
        FailInvalid("assigned");
    }
    return value_;
}

void TxbExpOperator::EvaluateLogical(const TxbExpValue* left, const TxbExpValue& right) {
    const bool r = right.logical;
    switch (op_) {
        case kNot:
            // NOT uses only the right operand; the other cases below read left, which is present
            // because Evaluate has already checked it.
            value_.SetLogical(!r);
            return;
        case kEqual:
            value_.SetLogical(left->logical == r);
            return;
        case kNotEqual:
            value_.SetLogical(left->logical != r);
            return;
        case kAnd:
            value_.SetLogical(left->logical && r);
            return;
        case kOr:
            value_.SetLogical(left->logical || r);
            return;
        case kPower:
        case kMultiply:
        case kDivide:
        case kAdd:
        case kSubtract:
            // Arithmetic on logicals reports a number value as required; any other operator, such
            // as ordering or ==, falls through to the assigned-value error.
            FailInvalid("number");
        default:
            FailInvalid("assigned");
    }
}

namespace {

// The left value multiplied by itself until `exponent` factors are used; an exponent of 1 or
// below gives the left value. Squaring keeps a huge exponent to a few dozen steps.
double Power(double base, double exponent) {
    // The exponent is truncated, so 2^3.9 uses n = 3. Any n of 1 or below, including 0 and
    // negatives, returns the base unchanged.
    std::int64_t n = exptext::TruncToInt(exponent);
    if (n <= 1) return base;
    double result = 1;
    while (n > 0) {
        // Square-and-multiply: for n = 3 (binary 11) the result takes base, then base squared,
        // giving base cubed in two rounds.
        if (n & 1) result *= base;
        n >>= 1;
        // The base is squared only while bits remain, which avoids a last squaring that could
        // overflow and would never be used.
        if (n > 0) base *= base;
    }
    return result;
}

}  // namespace

void TxbExpOperator::EvaluateNumeric(const TxbExpValue& left, const TxbExpValue& right) {
    const double l = left.number, r = right.number;
    if (IsComparison()) {
        const double difference = l - r;
        // The difference is reduced to a sign for ComparisonHolds. When it is NaN, no ordering or
        // equality holds.
        value_.SetLogical(ComparisonHolds(difference > 0 ? 1 : (difference < 0 ? -1 : 0)) &&
                          !std::isnan(difference));
        // With a NaN difference, only "not equal" is reported true.
        if (std::isnan(difference) && op_ == kNotEqual) value_.logical = true;
        return;
    }
    double result = 0;
    switch (op_) {
        case kAdd:
            result = l + r;
            break;
        case kSubtract:
            result = l - r;
            break;
        case kMultiply:
            result = l * r;
            break;
        case kDivide:
            // Only an exact zero divisor throws; a divisor that is merely tiny gives a huge or
            // infinite result.
            if (r == 0) throw EKestrelExpression(msg::kFloatDivisionByZero);
            result = l / r;
            break;
        case kPower:
            result = Power(l, r);
            break;
        default:
            FailInvalid("assigned");
    }
    // The result takes the right operand's type: a date plus 1 gives a plain number, while 1 plus
    // a date gives a date.
    value_.SetNumber(result, right.type);
}

bool TxbExpOperator::PatternMatch(std::string_view value, std::string_view pattern) {
    const char many = options_.many_wildcard;
    // The length test counts the wildcard characters, so 'JO' against 'JO*' fails even though a
    // prefix would match. An empty pattern never matches.
    if (pattern.empty() || value.size() < pattern.size()) return false;
    if (pattern.size() == 1 && pattern[0] == many) return true;
    if (pattern.front() == many) {
        pattern.remove_prefix(1);
        if (!pattern.empty() && pattern.back() == many) pattern.remove_suffix(1);
        // A leading star makes a plain substring search with the stars removed, so '*OH*' and
        // '*HN' both match 'JOHN'.
        return value.find(pattern) != std::string_view::npos;
    }
    if (pattern.back() == many) pattern.remove_suffix(1);
    // Each single wildcard matches the value's character at the same position.
    std::string& treated = pattern_scratch_;
    // The value is copied into scratch, and each position where the pattern has the single
    // wildcard is overwritten with it. For example, 'JOHN' against 'J?H' becomes 'J?HN', and the
    // search then finds 'J?H' at 0.
    treated.assign(value);
    for (std::size_t i = 0; i < pattern.size() && i < treated.size(); ++i)
        if (pattern[i] == options_.one_wildcard) treated[i] = options_.one_wildcard;
    // The search may match anywhere, so 'XJOHN' matches 'JO*' at position 1.
    return treated.find(pattern) != std::string::npos;
}

int TxbExpOperator::CompareText(std::string_view left, std::string_view right) {
    // Trailing blanks never count, so 'AB  ' equals 'AB'.
    left = platform::TrimBlanksRight(left);
    right = platform::TrimBlanksRight(right);
    if (options_.case_insensitive) {
        // The operands are copied into scratch before being upper-cased, because the views point
        // at the operands' own values.
        left_scratch_.assign(left);
        right_scratch_.assign(right);
        exptext::UpperInPlace(left_scratch_);
        exptext::UpperInPlace(right_scratch_);
        left = left_scratch_;
        right = right_scratch_;
    }
    // After trimming, an empty side sorts first: empty against empty is 0, empty left is -1, empty
    // right is 1.
    if (left.empty() || right.empty()) return left.empty() ? (right.empty() ? 0 : -1) : 1;
    // Wildcard matching applies only when the right text starts or ends with the many-wildcard. A
    // match counts as equal and a mismatch as less, so 'JOHN' < 'JX*' holds.
    if (options_.wildcards &&
        (right.front() == options_.many_wildcard || right.back() == options_.many_wildcard))
        return PatternMatch(left, right) ? 0 : -1;
    return exptext::LocaleCompare(left, right);
}

void TxbExpOperator::EvaluateText(const TxbExpValue& left, const TxbExpValue& right) {
    if (IsComparison()) {
        value_.SetLogical(ComparisonHolds(CompareText(left.text, right.text)));
        return;
    }
    switch (op_) {
        case kContained:
            // The left text must occur inside the right text.
            value_.SetLogical(right.text.find(left.text) != std::string_view::npos);
            return;
        case kAdd:
            // The combined length is checked before buffer_ is touched, so a too-long result fails
            // without changing the node's previous value.
            exptext::CheckTextLength(left.text.size() + right.text.size(), "+");
            buffer_.assign(left.text);
            buffer_.append(right.text);
            break;
        case kSubtract: {
            // The left text loses its trailing blanks and the total keeps its length.
            const std::size_t total = left.text.size() + right.text.size();
            exptext::CheckTextLength(total, "-");
            buffer_.assign(platform::TrimBlanksRight(left.text));
            buffer_.append(right.text);
            // For example, 'ABC  ' - 'DE' has total 7; the trimmed 'ABC' plus 'DE' gives 'ABCDE',
            // which is padded back to 'ABCDE  '.
            buffer_.resize(total, ' ');
            break;
        }
        default:
            FailInvalid("assigned");
    }
    // The value refers to this node's buffer_, and the result takes the right operand's text type.
    value_.SetText(buffer_, right.type);
}

}  // namespace kestrel
