// TxbExpHandler: an expression text compiled once (against a table's link, or none) and then
// evaluated as often as needed, for example once per record of a sort or filter pass.
// Evaluating allocates nothing once the tree's buffers have grown, and EvaluateInto reuses the
// variant's buffer. A handler belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xbase/expr/exp_nodes.h"
#include "xbase/expr/exp_registry.h"
#include "xbase/expr/exp_value.h"
#include "xbase/expr/variant.h"

namespace kestrel {

class TxbExpUserLink;
class XBO_dBHandler;

class TxbExpHandler {
  public:
    // Compiles `text` against `link` (may be null); an empty text gives no tree.
    explicit TxbExpHandler(TxbExpUserLink* link, std::string_view text = {},
                           const TxbExpOptions& options = {});
    // Compiles `text` against a link of its own to `table`, which must outlive the handler.
    TxbExpHandler(XBO_dBHandler& table, std::string_view text, const TxbExpOptions& options = {});
    ~TxbExpHandler();
    TxbExpHandler(const TxbExpHandler&) = delete;
    TxbExpHandler& operator=(const TxbExpHandler&) = delete;

    // Discards the tree and compiles `text`; a failed compile leaves no tree.
    void SetExpression(std::string_view text);
    // Recompiles the current text with other options (case, wildcards).
    void SetOptions(const TxbExpOptions& options);
    const TxbExpOptions& Options() const { return options_; }

    // Evaluates on the table's current record. Without a tree the value is empty and the
    // type Unknown. The text of the value stays valid until the next evaluation.
    const TxbExpValue& Evaluate();
    // Evaluates and stores by type: Text -> character, Number/DateTime -> numeric, Date -> day
    // number, Boolean -> logical; any other type stores nothing and the result type becomes
    // Unknown. Without a tree the variant becomes an empty character value.
    void EvaluateInto(TxbVariant& out);

    TxbExpType ResultType() const { return result_type_; }
    bool HasTree() const { return root_ != nullptr; }
    // The expression rebuilt from the tree.
    std::string Text() const;
    // Own texts of the nodes of kind `kind` (table fields by default), each followed by ";".
    std::string FieldList(int kind = kVarKindTableField) const;
    TxbExpUserLink* Link() const { return link_; }

  private:
    std::unique_ptr<TxbExpUserLink> owned_link_;  // before root_: the tree refers to it
    TxbExpUserLink* link_;
    TxbExpOptions options_;
    std::string text_;
    std::unique_ptr<TxbExpBaseObject> root_;
    TxbExpType result_type_ = TxbExpType::kUnknown;
};

}  // namespace kestrel
