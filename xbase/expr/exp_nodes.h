// The node classes of a compiled expression tree. Every node derives from TxbExpBaseObject,
// owns its children and keeps the value of its last evaluation (text in its own reused buffer),
// so evaluating a compiled tree does not allocate once the buffers have grown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr/exp_value.h"

namespace kestrel {

class TxbUserDefFunction;
class TxbUserDefFieldVar;

// Node kinds.
enum class TxbExpNodeKind : std::uint8_t {
    kBoundOperator = 2,
    kOperator = 3,
    kFunction = 4,
    kFieldVar = 5,
    kTextLit = 6,
    kNumLit = 7,
    kDateLit = 8,
    kBlnLit = 9,
    kContainer = 10,
};

class TxbExpBaseObject {
  public:
    explicit TxbExpBaseObject(TxbExpNodeKind kind) : kind_(kind) {}
    virtual ~TxbExpBaseObject() = default;
    TxbExpBaseObject(const TxbExpBaseObject&) = delete;
    TxbExpBaseObject& operator=(const TxbExpBaseObject&) = delete;

    // The node's name or symbol.
    virtual std::string OwnText() const = 0;
    // Kind code for field lists; -1 for nodes that are never listed.
    virtual int ListKind() const { return -1; }
    // Left child's full text, own text, right child's full text.
    virtual std::string FullText() const;
    // Appends the own text of every node whose list kind is `kind`, each followed by ";",
    // in tree order (left, node, right).
    virtual void FieldList(int kind, std::string& out) const;
    // Produces the node's value; text stays valid until this node is evaluated again.
    virtual const TxbExpValue& Evaluate() = 0;

    TxbExpNodeKind Kind() const { return kind_; }
    TxbExpType Type() const { return value_.type; }
    int Width() const { return width_; }
    int Decimals() const { return decimals_; }
    // Levels of nodes below and including this one; compile bounds it.
    int Depth() const { return depth_; }

    TxbExpBaseObject* Left() const { return left_.get(); }
    TxbExpBaseObject* Right() const { return right_.get(); }

  protected:
    void SetChildren(std::unique_ptr<TxbExpBaseObject> left,
                     std::unique_ptr<TxbExpBaseObject> right);

    TxbExpNodeKind kind_;
    TxbExpValue value_;
    int width_ = 0;
    int decimals_ = 0;
    int depth_ = 1;
    std::unique_ptr<TxbExpBaseObject> left_;
    std::unique_ptr<TxbExpBaseObject> right_;
};

enum class TxbExpOp : std::uint8_t {
    kPower,
    kMultiply,
    kDivide,
    kAdd,
    kSubtract,
    kEqual,
    kNotEqual,
    kGreater,
    kLess,
    kGreaterEqual,
    kLessEqual,
    kContained,
    kExactlyEqual,
    kNot,
    kAnd,
    kOr,
};

// Options an operator copies from its handler when it is compiled.
struct TxbExpOptions {
    bool case_insensitive = false;
    bool wildcards = true;
    char many_wildcard = '*';
    char one_wildcard = '?';
};

class TxbExpOperator : public TxbExpBaseObject {
  public:
    TxbExpOperator(TxbExpOp op, int precedence, const TxbExpOptions& options);

    std::string OwnText() const override;
    const TxbExpValue& Evaluate() override;

    TxbExpOp Op() const { return op_; }
    int Precedence() const { return precedence_; }
    bool Bound() const { return kind_ == TxbExpNodeKind::kBoundOperator; }
    // Gives the operator its operands (either may be missing); the node becomes bound.
    void Bind(std::unique_ptr<TxbExpBaseObject> left, std::unique_ptr<TxbExpBaseObject> right);

  private:
    void EvaluateLogical(const TxbExpValue* left, const TxbExpValue& right);
    void EvaluateNumeric(const TxbExpValue& left, const TxbExpValue& right);
    void EvaluateText(const TxbExpValue& left, const TxbExpValue& right);
    int CompareText(std::string_view left, std::string_view right);
    bool PatternMatch(std::string_view value, std::string_view pattern);
    bool IsComparison() const;
    bool ComparisonHolds(int order) const;
    [[noreturn]] void FailInvalid(std::string_view what) const;

    TxbExpOp op_;
    int precedence_;
    TxbExpOptions options_;
    std::string buffer_;  // text results
    std::string left_scratch_, right_scratch_, pattern_scratch_;
};

class TxbExpFunction : public TxbExpBaseObject {
  public:
    TxbExpFunction(TxbUserDefFunction& function, std::string_view written_name,
                   std::vector<std::unique_ptr<TxbExpBaseObject>> arguments);
    ~TxbExpFunction() override;

    std::string OwnText() const override;
    std::string FullText() const override;
    void FieldList(int kind, std::string& out) const override;
    const TxbExpValue& Evaluate() override;

    // Argument access for the function: argument `index` (0-based) evaluated and checked
    // against `expected` ("%s needed for Argument %d of %s" on a mismatch). A missing argument
    // has type Empty and therefore fails unless `expected` is Any.
    const TxbExpValue& Argument(std::size_t index, TxbExpType expected);
    std::size_t ArgumentCount() const { return arguments_.size(); }
    const std::string& FunctionName() const;
    // Buffers the function may use for its result and for work; kept between evaluations.
    std::string& Buffer() { return buffer_; }
    std::string& Scratch() { return scratch_; }

  private:
    TxbUserDefFunction& function_;
    std::vector<std::unique_ptr<TxbExpBaseObject>> arguments_;
    std::string buffer_;
    std::string scratch_;
};

class TxbExpFieldvar : public TxbExpBaseObject {
  public:
    explicit TxbExpFieldvar(TxbUserDefFieldVar& variable);

    std::string OwnText() const override;
    int ListKind() const override;
    const TxbExpValue& Evaluate() override;
    TxbUserDefFieldVar& Variable() const { return variable_; }

  private:
    TxbUserDefFieldVar& variable_;
};

class TxbExpTextLit : public TxbExpBaseObject {
  public:
    explicit TxbExpTextLit(std::string_view text);
    std::string OwnText() const override;
    const TxbExpValue& Evaluate() override { return value_; }

  private:
    std::string text_;
};

class TxbExpNumLit : public TxbExpBaseObject {
  public:
    // `written`: the literal as it stands in the expression (sign, digits and points).
    explicit TxbExpNumLit(std::string_view written);
    std::string OwnText() const override;
    const TxbExpValue& Evaluate() override { return value_; }
};

class TxbExpDateLit : public TxbExpBaseObject {
  public:
    explicit TxbExpDateLit(double day);
    std::string OwnText() const override;
    const TxbExpValue& Evaluate() override { return value_; }
};

class TxbExpBlnLit : public TxbExpBaseObject {
  public:
    explicit TxbExpBlnLit(bool value);
    std::string OwnText() const override;
    const TxbExpValue& Evaluate() override { return value_; }
};

// A parenthesised sub-expression: its tree is the right child.
class TxbExpContainer : public TxbExpBaseObject {
  public:
    explicit TxbExpContainer(std::unique_ptr<TxbExpBaseObject> inner);
    std::string OwnText() const override { return {}; }
    std::string FullText() const override;
    const TxbExpValue& Evaluate() override { return right_->Evaluate(); }
};

}  // namespace kestrel
