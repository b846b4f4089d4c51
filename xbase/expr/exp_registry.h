// Named functions and variables that expressions can call and read: the base classes
// TxbUserDefFunction and TxbUserDefFieldVar, the registries that own them (TxbFunctionReg,
// TxbFieldVarReg), and the global pair built on first use (the function library, TRUE, FALSE
// and PI). Registries are not locked: the global pair is filled once and then only read, a
// table's own pair belongs to the thread that uses the table.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr/exp_value.h"

namespace kestrel {

class TxbExpFunction;

class TxbUserDefFunction {
  public:
    explicit TxbUserDefFunction(std::string name);
    virtual ~TxbUserDefFunction() = default;
    TxbUserDefFunction(const TxbUserDefFunction&) = delete;
    TxbUserDefFunction& operator=(const TxbUserDefFunction&) = delete;

    // The name the function is registered under (upper case).
    const std::string& OwnText() const { return name_; }
    // Evaluates a call: the call node gives access to the arguments; the result goes to `out`
    // (text results point into the call node's buffer). The default is an empty value.
    virtual void Evaluate(TxbExpFunction& call, TxbExpValue& out);

  private:
    std::string name_;
};

// Kind codes of named variables, as field lists ask for them.
inline constexpr int kVarKindPlain = 16;
inline constexpr int kVarKindTableField = 17;

class TxbUserDefFieldVar {
  public:
    // `names`: one or more names separated by ";"; the first is the variable's own text.
    TxbUserDefFieldVar(std::string_view names, int width, int kind = kVarKindPlain);
    virtual ~TxbUserDefFieldVar() = default;
    TxbUserDefFieldVar(const TxbUserDefFieldVar&) = delete;
    TxbUserDefFieldVar& operator=(const TxbUserDefFieldVar&) = delete;

    const std::string& OwnText() const { return names_.front(); }
    const std::vector<std::string>& Names() const { return names_; }
    int Width() const { return width_; }
    int Kind() const { return kind_; }
    int UseCount() const { return use_count_; }

    // The variable's current value; text stays valid until the value changes.
    virtual const TxbExpValue& Evaluate() { return value_; }

    void SetNumber(double value, TxbExpType as = TxbExpType::kNumber);
    void SetLogical(bool value);
    void SetText(std::string_view value);

  private:
    friend class TxbFieldVarReg;
    std::vector<std::string> names_;
    int width_;
    int kind_;
    int use_count_ = 0;
    std::string text_;

  protected:
    TxbExpValue value_;
};

// Sorted name list of functions; owns them. Names are upper-cased; a duplicate is refused.
class TxbFunctionReg {
  public:
    // Returns false (and drops the function) when its name is already present.
    bool Add(std::unique_ptr<TxbUserDefFunction> function);
    TxbUserDefFunction* Find(std::string_view upper_name) const;
    std::size_t Count() const { return functions_.size(); }

  private:
    std::map<std::string, std::unique_ptr<TxbUserDefFunction>, std::less<>> functions_;
};

// Sorted name list of variables; owns them. A variable is entered under each of its names
// (use count one per name entered); names already present are refused.
class TxbFieldVarReg {
  public:
    // Returns the number of names entered; a variable entered under no name is dropped.
    int Add(std::unique_ptr<TxbUserDefFieldVar> variable);
    TxbUserDefFieldVar* Find(std::string_view upper_name) const;
    std::size_t Count() const { return names_.size(); }

  private:
    std::vector<std::unique_ptr<TxbUserDefFieldVar>> owned_;
    std::map<std::string, TxbUserDefFieldVar*, std::less<>> names_;
};

// The global pair: every function of the library, and the variables TRUE, FALSE and PI.
TxbFunctionReg& GlobalFunctions();
TxbFieldVarReg& GlobalVariables();

}  // namespace kestrel
