/*
 * Names expression types and holds the function and variable registries that compiled expressions
 * resolve names against. Function names and variable names are stored in upper case, so lookups
 * expect an upper-case name. GlobalFunctions fills its table once, on first use, with builtin
 * wrappers for every library category, and GlobalVariables does the same for TRUE, FALSE and PI. A
 * builtin's Evaluate evaluates and type-checks its declared leading arguments into a TxbExpCall
 * before running the row's body.
 */
#include "xbase/expr/exp_registry.h"

#include <array>
#include <numbers>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "xbase/expr/exp_library.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

std::string_view TypeName(TxbExpType type) {
    static constexpr std::array<std::string_view, 11> kNames = {
        "Unknown", "Empty",    "Any",     "Text", "Number", "Integer",
        "Date",    "DateTime", "Boolean", "Memo", "Pointer"};
    const auto code = static_cast<std::size_t>(type);
    // The table follows the enum's numeric order, and a code past its end gives "Invalid Value"
    // rather than reading outside the array.
    return code < kNames.size() ? kNames[code] : "Invalid Value";
}

TxbUserDefFunction::TxbUserDefFunction(std::string name) : name_(platform::AsciiUpper(name)) {}

void TxbUserDefFunction::Evaluate(TxbExpFunction&, TxbExpValue& out) {
    // The base function gives an Empty result whatever its arguments.
    out.SetEmpty();
}

TxbUserDefFieldVar::TxbUserDefFieldVar(std::string_view names, int width, int kind)
    : width_(width), kind_(kind) {
    while (true) {
        // The names are split on ';' and empty pieces are skipped, so "NOME;CLIENTE.NOME" gives
        // two upper-case names and ";;" gives none.
        const std::size_t semicolon = names.find(';');
        std::string_view name = names.substr(0, semicolon);
        if (!name.empty()) names_.push_back(platform::AsciiUpper(name));
        if (semicolon == std::string_view::npos) break;
        names = names.substr(semicolon + 1);
    }
    // A variable always keeps at least one name, so a list with no names leaves one empty name.
    if (names_.empty()) names_.emplace_back();
}

void TxbUserDefFieldVar::SetNumber(double value, TxbExpType as) {
    value_.SetNumber(value, as);
}
void TxbUserDefFieldVar::SetLogical(bool value) {
    value_.SetLogical(value);
}
void TxbUserDefFieldVar::SetText(std::string_view value) {
    // The variable copies the text into its own storage and sets its value from that copy, not
    // from the caller's string.
    text_.assign(value);
    value_.SetText(text_);
}

bool TxbFunctionReg::Add(std::unique_ptr<TxbUserDefFunction> function) {
    // The name is copied out before the function is moved into the table. On a duplicate name
    // emplace returns false and the existing entry stays.
    const std::string name = function->OwnText();
    return functions_.emplace(name, std::move(function)).second;
}

TxbUserDefFunction* TxbFunctionReg::Find(std::string_view upper_name) const {
    const auto it = functions_.find(upper_name);
    return it == functions_.end() ? nullptr : it->second.get();
}

int TxbFieldVarReg::Add(std::unique_ptr<TxbUserDefFieldVar> variable) {
    int entered = 0;
    for (const std::string& name : variable->Names())
        if (!name.empty() && names_.emplace(name, variable.get()).second) ++entered;
    // The use count grows by the number of names entered, so "NOME;CLIENTE.NOME" adds 2.
    variable->use_count_ += entered;
    // A variable is owned only if at least one name was entered. Otherwise it is destroyed when
    // this call returns and Add reports 0.
    if (entered > 0) owned_.push_back(std::move(variable));
    return entered;
}

TxbUserDefFieldVar* TxbFieldVarReg::Find(std::string_view upper_name) const {
    const auto it = names_.find(upper_name);
    return it == names_.end() ? nullptr : it->second;
}

TxbFunctionReg& GlobalFunctions() {
    // The static is initialised once, on first call. When two categories hold the same name, the
    // one added first stays and the later row is rejected by Add.
    static TxbFunctionReg registry = [] {
        TxbFunctionReg functions;
        for (auto category : {MathFunctions(), TextFunctions(), ConversionFunctions(),
                              FinanceFunctions(), GeneralFunctions()})
            for (const TxbFunctionRow& row : category)
                functions.Add(std::make_unique<TxbUDFBuiltin>(row));
        return functions;
    }();
    return registry;
}

TxbFieldVarReg& GlobalVariables() {
    static TxbFieldVarReg registry = [] {
        TxbFieldVarReg variables;
        auto add = [&variables](std::string_view name, auto set) {
            // Each constant is width 1 and gets its value before it is registered.
            auto variable = std::make_unique<TxbUserDefFieldVar>(name, 1);
            set(*variable);
            variables.Add(std::move(variable));
        };
        add("TRUE", [](TxbUserDefFieldVar& v) { v.SetLogical(true); });
        add("FALSE", [](TxbUserDefFieldVar& v) { v.SetLogical(false); });
        add("PI", [](TxbUserDefFieldVar& v) { v.SetNumber(std::numbers::pi); });
        return variables;
    }();
    return registry;
}

// ---- library functions ----

TxbUDFBuiltin::TxbUDFBuiltin(const TxbFunctionRow& row, TxbExpUserLink* link)
    : TxbUserDefFunction(std::string(row.name)), row_(row), link_(link) {}

void TxbUDFBuiltin::Evaluate(TxbExpFunction& node, TxbExpValue& out) {
    TxbExpCall call(node, out, row_.mode, link_);
    // The declared argument types are read up to the first kUnknown or the end of the row. Each
    // such argument is evaluated and checked before the body runs, so a type mismatch throws
    // before the body sees anything.
    for (std::size_t i = 0; i < row_.args.size() && row_.args[i] != TxbExpType::kUnknown; ++i)
        call.leading_[i] = &node.Argument(i, row_.args[i]);
    row_.body(call);
}

double TxbExpCall::OptionalNumber(std::size_t i, double fallback) {
    // An absent argument or a non-numeric one yields the fallback, so optional arguments never
    // raise a type error here.
    if (i >= Count()) return fallback;
    const TxbExpValue& value = Arg(i);
    return IsNumericType(value.type) ? value.number : fallback;
}

void TxbExpCall::FailArgument(std::string_view what, std::string_view must) {
    throw EKestrelExpression(fmt::format(msg::kArgumentMust, what, must));
}

}  // namespace kestrel
