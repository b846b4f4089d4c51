// Compilation of an expression text into a node tree: the tokenizer (operands and operators in
// turn) and the tree builder (operators bound by precedence, left to right). Names are resolved
// against the global registries and, when given, a table's link.
#pragma once

#include <memory>
#include <string_view>

#include "xbase/expr/exp_nodes.h"

namespace kestrel {

class TxbExpUserLink;

// Deepest tree (and deepest nesting of groups and calls) a compile accepts; deeper texts fail
// with "Expression is nested too deeply" instead of exhausting the stack.
inline constexpr int kMaxExpressionDepth = 1000;

// Longest expression text a compile accepts, which bounds the memory a tree can take.
inline constexpr std::size_t kMaxExpressionLength = 65535;

// Compiles `text`; an empty (or all-blank) text gives no tree. Fails with EKestrelExpression.
std::unique_ptr<TxbExpBaseObject> CompileExpression(std::string_view text, TxbExpUserLink* link,
                                                    const TxbExpOptions& options);

}  // namespace kestrel
