// The function library as tables: one row per function name with the arguments fetched and
// checked before its body runs, the body, and a mode that lets one body serve several names
// (TRIM/RTRIM, MIN/MAX, PADL/PADC/PADR). Each category lives in its own fn_*.cpp file.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "xbase/expr/exp_nodes.h"
#include "xbase/expr/exp_registry.h"
#include "xbase/expr/exp_value.h"

namespace kestrel {

class TxbExpUserLink;

// One call of a library function: its leading arguments already checked, access to the rest,
// and the result.
class TxbExpCall {
  public:
    TxbExpCall(TxbExpFunction& node, TxbExpValue& out, int mode, TxbExpUserLink* link)
        : node_(node), out_(out), mode_(mode), link_(link) {}

    // Leading argument `i` as fetched before the body ran.
    const TxbExpValue& operator[](std::size_t i) const { return *leading_[i]; }
    // Argument `i` fetched now, checked against `expected` (Any accepts a missing one).
    const TxbExpValue& Arg(std::size_t i, TxbExpType expected = TxbExpType::kAny) {
        return node_.Argument(i, expected);
    }
    std::size_t Count() const { return node_.ArgumentCount(); }
    // Argument `i` when it is present and numeric, else `fallback`.
    double OptionalNumber(std::size_t i, double fallback);

    const std::string& Name() const { return node_.FunctionName(); }
    int Mode() const { return mode_; }
    TxbExpUserLink* Link() const { return link_; }
    std::string& Buffer() { return node_.Buffer(); }
    std::string& Scratch() { return node_.Scratch(); }

    void Number(double value, TxbExpType as = TxbExpType::kNumber) { out_.SetNumber(value, as); }
    void Logical(bool value) { out_.SetLogical(value); }
    // The result is the call's buffer (filled by the body).
    void TextFromBuffer(TxbExpType as = TxbExpType::kText) { out_.SetText(node_.Buffer(), as); }
    // The result is a view into an argument's text (arguments keep their values until the
    // call is evaluated again).
    void Text(std::string_view view) { out_.SetText(view); }
    void Value(const TxbExpValue& value) { out_ = value; }

    // "Argument for %s must be %s".
    [[noreturn]] static void FailArgument(std::string_view what, std::string_view must);

  private:
    friend class TxbUDFBuiltin;
    TxbExpFunction& node_;
    TxbExpValue& out_;
    int mode_;
    TxbExpUserLink* link_;
    std::array<const TxbExpValue*, 3> leading_{};
};

using TxbFunctionBody = void (*)(TxbExpCall&);

struct TxbFunctionRow {
    std::string_view name;
    // Arguments fetched and checked in order before the body runs; kUnknown ends the list.
    std::array<TxbExpType, 3> args;
    TxbFunctionBody body;
    int mode = 0;
};

// A library function: the row names it and gives its body.
class TxbUDFBuiltin : public TxbUserDefFunction {
  public:
    explicit TxbUDFBuiltin(const TxbFunctionRow& row, TxbExpUserLink* link = nullptr);
    void Evaluate(TxbExpFunction& call, TxbExpValue& out) override;

  private:
    const TxbFunctionRow& row_;
    TxbExpUserLink* link_;
};

// The rows of each category.
std::span<const TxbFunctionRow> MathFunctions();
std::span<const TxbFunctionRow> TextFunctions();
std::span<const TxbFunctionRow> ConversionFunctions();
std::span<const TxbFunctionRow> FinanceFunctions();
std::span<const TxbFunctionRow> GeneralFunctions();
std::span<const TxbFunctionRow> TableFunctions();

// Shorthands for the argument columns of the rows.
namespace fnargs {
inline constexpr TxbExpType N = TxbExpType::kNumber;
inline constexpr TxbExpType C = TxbExpType::kText;
inline constexpr TxbExpType D = TxbExpType::kDate;
inline constexpr TxbExpType L = TxbExpType::kBoolean;
inline constexpr TxbExpType X = TxbExpType::kAny;
}  // namespace fnargs

}  // namespace kestrel
