/*
 * Implements the shared tree walks of compiled expression nodes, plus the function, field
 * variable, literal and parenthesis nodes. The base class visits its left child, itself and its
 * right child to rebuild the expression text and to collect field names, and SetChildren takes
 * ownership of both children and recomputes the depth. Function nodes keep their operands in an
 * argument vector rather than in the children, so they override both walks, and an argument is
 * evaluated when the function asks for it through Argument. Literal nodes set their value once in
 * the constructor, and field variable nodes return the variable's current value.
 */
#include "xbase/expr/exp_nodes.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_registry.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

std::string TxbExpBaseObject::FullText() const {
    std::string text;
    // In-order walk: a node with children such as an operator comes out as left text, own text,
    // right text, and a missing child adds nothing.
    if (left_) text += left_->FullText();
    text += OwnText();
    if (right_) text += right_->FullText();
    return text;
}

void TxbExpBaseObject::FieldList(int kind, std::string& out) const {
    if (left_) left_->FieldList(kind, out);
    // Only nodes whose ListKind equals the requested kind are written; the base ListKind of -1
    // keeps operators and literals out of every list.
    if (ListKind() == kind) {
        out += OwnText();
        out += ';';
    }
    if (right_) right_->FieldList(kind, out);
}

void TxbExpBaseObject::SetChildren(std::unique_ptr<TxbExpBaseObject> left,
                                   std::unique_ptr<TxbExpBaseObject> right) {
    left_ = std::move(left);
    right_ = std::move(right);
    // A leaf keeps depth 1. An operator over two leaves gets 1 + max(1, 1) = 2, and a missing
    // child counts as depth 0.
    depth_ = 1 + std::max(left_ ? left_->Depth() : 0, right_ ? right_->Depth() : 0);
}

// ---- function call ----

TxbExpFunction::TxbExpFunction(TxbUserDefFunction& function, std::string_view,
                               std::vector<std::unique_ptr<TxbExpBaseObject>> arguments)
    : TxbExpBaseObject(TxbExpNodeKind::kFunction),
      function_(function),
      arguments_(std::move(arguments)) {
    // Arguments are not children, so the depth is raised here instead: a call whose deepest
    // argument has depth 3 gets depth 4, and a call with no arguments stays at 1.
    for (const auto& argument : arguments_) depth_ = std::max(depth_, argument->Depth() + 1);
}

TxbExpFunction::~TxbExpFunction() = default;

const std::string& TxbExpFunction::FunctionName() const {
    return function_.OwnText();
}

std::string TxbExpFunction::OwnText() const {
    return function_.OwnText();
}

std::string TxbExpFunction::FullText() const {
    std::string text = OwnText() + "(";
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        if (i > 0) text += ',';
        text += arguments_[i]->FullText();
    }
    return text + ")";
}

void TxbExpFunction::FieldList(int kind, std::string& out) const {
    // Only the arguments are walked, so the function's own name never appears in a field list.
    for (const auto& argument : arguments_) argument->FieldList(kind, out);
}

const TxbExpValue& TxbExpFunction::Evaluate() {
    // The function writes its result into this node's value_, so the returned reference stays
    // valid until the next call of this node.
    function_.Evaluate(*this, value_);
    return value_;
}

const TxbExpValue& TxbExpFunction::Argument(std::size_t index, TxbExpType expected) {
    // Static, so the reference returned for a missing argument outlives the call. Its Empty type
    // makes the check below fail for any expected type except Any.
    static const TxbExpValue kMissing{TxbExpType::kEmpty, 0, false, {}};
    // Each call evaluates the argument again; the reference points into the argument node's own
    // value.
    const TxbExpValue& value = index < arguments_.size() ? arguments_[index]->Evaluate() : kMissing;
    // Any two types that IsNumericType accepts pass for each other. The message counts arguments
    // from 1, so index 0 is reported as argument 1.
    if (expected != TxbExpType::kAny && value.type != expected &&
        !(IsNumericType(value.type) && IsNumericType(expected)))
        throw EKestrelExpression(
            fmt::format(msg::kArgumentType, TypeName(expected), index + 1, FunctionName()));
    return value;
}

// ---- named variable ----

TxbExpFieldvar::TxbExpFieldvar(TxbUserDefFieldVar& variable)
    : TxbExpBaseObject(TxbExpNodeKind::kFieldVar), variable_(variable) {
    // The width is copied when the node is built, so the node keeps the width the variable had at
    // that moment.
    width_ = variable.Width();
}

std::string TxbExpFieldvar::OwnText() const {
    return variable_.OwnText();
}
int TxbExpFieldvar::ListKind() const {
    return variable_.Kind();
}

const TxbExpValue& TxbExpFieldvar::Evaluate() {
    // Every node naming the same variable returns the variable's single shared value.
    return variable_.Evaluate();
}

// ---- literals ----

TxbExpTextLit::TxbExpTextLit(std::string_view text)
    : TxbExpBaseObject(TxbExpNodeKind::kTextLit), text_(text) {
    value_.SetText(text_);
    // The width is the text's length capped at kMaxTextLength.
    width_ = static_cast<int>(std::min<std::size_t>(text_.size(), kMaxTextLength));
}

std::string TxbExpTextLit::OwnText() const {
    return "\"" + text_ + "\"";
}

TxbExpNumLit::TxbExpNumLit(std::string_view written) : TxbExpBaseObject(TxbExpNodeKind::kNumLit) {
    double number = 0;
    // A literal that does not parse with '.' as the decimal point becomes 0 rather than failing.
    if (!exptext::ParseNumber(written, '.', number)) number = 0;
    value_.SetNumber(number);
    width_ = static_cast<int>(std::min<std::size_t>(written.size(), kMaxTextLength));
    const std::size_t point = written.find('.');
    // The decimals are the characters after the first point, capped at the width. For example
    // "1.50" gives width 4 and 2 decimals, so OwnText writes "1.50" again, while "7" gives 0
    // decimals.
    if (point != std::string_view::npos)
        decimals_ = static_cast<int>(std::min<std::size_t>(written.size() - point - 1, width_));
}

std::string TxbExpNumLit::OwnText() const {
    // Infinity and NaN cannot be written in fixed notation with a precision, so they take the
    // general format.
    if (!std::isfinite(value_.number)) return exptext::FormatGeneral(value_.number);
    // Fixed notation with the literal's decimals; a huge value or precision is only as long
    // as the literal that was written.
    return fmt::format("{:.{}f}", value_.number, decimals_);
}

TxbExpDateLit::TxbExpDateLit(double day) : TxbExpBaseObject(TxbExpNodeKind::kDateLit) {
    value_.SetNumber(day, TxbExpType::kDate);
    width_ = 8;
}

std::string TxbExpDateLit::OwnText() const {
    std::string text = "{";
    // The day is truncated to a whole day number before it is formatted, then wrapped in braces
    // like the literal's written form.
    text += expplatform::DayToDisplay(exptext::TruncToInt(value_.number));
    text += '}';
    return text;
}

TxbExpBlnLit::TxbExpBlnLit(bool value) : TxbExpBaseObject(TxbExpNodeKind::kBlnLit) {
    value_.SetLogical(value);
    width_ = 1;
}

std::string TxbExpBlnLit::OwnText() const {
    return value_.logical ? ".T." : ".F.";
}

// ---- parenthesised group ----

TxbExpContainer::TxbExpContainer(std::unique_ptr<TxbExpBaseObject> inner)
    : TxbExpBaseObject(TxbExpNodeKind::kContainer) {
    // Width and decimals are read before inner is moved into the children, because inner is empty
    // after the move.
    width_ = inner->Width();
    decimals_ = inner->Decimals();
    // The left child stays empty and the inner tree becomes the right child, so the depth is one
    // more than the inner tree's.
    SetChildren(nullptr, std::move(inner));
}

std::string TxbExpContainer::FullText() const {
    std::string text = "(";
    text += right_->FullText();
    text += ')';
    return text;
}

}  // namespace kestrel
