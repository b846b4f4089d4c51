/*
 * Holds an expression's text, its options, its link and the compiled tree. The link is an owned
 * one when the handler is built from a table. SetExpression and SetOptions recompile, Evaluate
 * runs the root and records the result type, and EvaluateInto converts that result into a variant
 * by type.
 */
#include "xbase/expr/exp_handler.h"

#include <cmath>
#include <limits>

#include "xbase/expr/exp_compiler.h"
#include "xbase/expr/exp_link.h"
#include "xbase/expr/exp_text.h"

namespace kestrel {

TxbExpHandler::TxbExpHandler(TxbExpUserLink* link, std::string_view text,
                             const TxbExpOptions& options)
    : link_(link), options_(options) {
    // The compile runs in the constructor, so a compile error leaves the constructor as an
    // exception.
    SetExpression(text);
}

TxbExpHandler::TxbExpHandler(XBO_dBHandler& table, std::string_view text,
                             const TxbExpOptions& options)
    : owned_link_(std::make_unique<TxbExpUserLink>(table)),
      link_(owned_link_.get()),
      options_(options) {
    SetExpression(text);
}

TxbExpHandler::~TxbExpHandler() = default;

void TxbExpHandler::SetExpression(std::string_view text) {
    // The old tree and type are cleared before compiling, so a compile that throws leaves no tree
    // and the Unknown type.
    root_.reset();
    result_type_ = TxbExpType::kUnknown;
    text_.assign(text);
    root_ = CompileExpression(text_, link_, options_);
}

void TxbExpHandler::SetOptions(const TxbExpOptions& options) {
    options_ = options;
    // text_ is copied first because SetExpression reassigns text_ from its argument, which would
    // otherwise be a view of text_ itself.
    const std::string text = text_;
    SetExpression(text);
}

const TxbExpValue& TxbExpHandler::Evaluate() {
    static const TxbExpValue kNoValue{};
    if (!root_) {
        result_type_ = TxbExpType::kUnknown;
        return kNoValue;
    }
    // Reset before evaluating, so an evaluation that throws leaves the type Unknown.
    result_type_ = TxbExpType::kUnknown;
    const TxbExpValue& value = root_->Evaluate();
    result_type_ = value.type;
    return value;
}

void TxbExpHandler::EvaluateInto(TxbVariant& out) {
    if (!root_) {
        out.SetText({});
        result_type_ = TxbExpType::kUnknown;
        return;
    }
    const TxbExpValue& value = Evaluate();
    switch (value.type) {
        case TxbExpType::kText:
            out.SetText(value.text);
            break;
        case TxbExpType::kNumber:
        case TxbExpType::kDateTime:
            out.SetNumber(value.number);
            break;
        case TxbExpType::kDate: {
            // The blank date (and anything outside the day-number range) stores as no date.
            const double day = std::trunc(value.number);
            const bool in_range = day > 0 && day <= std::numeric_limits<std::int32_t>::max();
            out.SetDate(in_range ? static_cast<std::int32_t>(day) : 0);
            break;
        }
        case TxbExpType::kBoolean:
            out.SetLogical(value.logical);
            break;
        // Any other type leaves `out` unchanged.
        default:
            result_type_ = TxbExpType::kUnknown;
            break;
    }
}

std::string TxbExpHandler::Text() const {
    return root_ ? root_->FullText() : std::string();
}

std::string TxbExpHandler::FieldList(int kind) const {
    std::string list;
    if (root_) root_->FieldList(kind, list);
    return list;
}

}  // namespace kestrel
