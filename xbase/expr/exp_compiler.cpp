/*
 * Compiles an expression text into a node tree in two phases. Compile walks the text, taking an
 * operand and an operator in turn, and collects them as a flat list of items. Build then binds the
 * operators by precedence, one pass per level. Parenthesised groups, call arguments and a NOT that
 * follows other items recurse into Compile at depth + 1, and CheckDepth limits both that recursion
 * and the depth of the bound operators. Names are looked up in the global registries first and
 * then in the link's. Every failure is thrown as EKestrelExpression.
 */
#include "xbase/expr/exp_compiler.h"

#include <vector>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "xbase/expr/exp_link.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_operator.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_registry.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {

namespace {

using NodePtr = std::unique_ptr<TxbExpBaseObject>;
constexpr std::size_t npos = std::string_view::npos;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_';
}

// `word` must already be upper case, since only the text side is upper-cased; callers pass pos <
// text.size(), so the subtraction cannot wrap.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (platform::AsciiUpper(text[pos + i]) != word[i]) return false;
    return true;
}

// Position just past a quoted piece that opens at `pos` (", ', [ or {), or npos when it does
// not close.
std::size_t SkipQuoted(std::string_view text, std::size_t pos) {
    const char open = text[pos];
    // There is no escaping: the first closing character ends the piece, so "a""b" is read as two
    // literals side by side.
    const char close = open == '[' ? ']' : (open == '{' ? '}' : open);
    const std::size_t end = text.find(close, pos + 1);
    return end == npos ? npos : end + 1;
}

bool IsQuote(char c) {
    return c == '"' || c == '\'' || c == '[' || c == '{';
}

// The ")" that closes the "(" at `open`, or npos. With `honour_quotes`, parentheses inside
// quotes, brackets and braces do not count.
std::size_t MatchingParenthesis(std::string_view text, std::size_t open, bool honour_quotes) {
    int depth = 0;
    // Depth starts at 0 and the "(" at `open` raises it to 1; for "(a(b))c" depth goes 1, 2, 1, 0
    // and the result is 5.
    for (std::size_t i = open; i < text.size();) {
        const char c = text[i];
        if (honour_quotes && IsQuote(c)) {
            i = SkipQuoted(text, i);
            if (i == npos) return npos;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) return i;
        ++i;
    }
    return npos;
}

// The arguments of a call: split at commas outside quotes, brackets, braces and nested
// parentheses. Empty pieces are dropped.
std::vector<std::string_view> SplitArguments(std::string_view inside) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    int depth = 0;
    auto add = [&](std::size_t end) {
        std::string_view piece = platform::TrimBlanks(inside.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(piece);
        start = end + 1;
    };
    for (std::size_t i = 0; i < inside.size();) {
        const char c = inside[i];
        if (IsQuote(c)) {
            const std::size_t end = SkipQuoted(inside, i);
            // An unclosed quote takes the rest of the text into the current piece.
            i = end == npos ? inside.size() : end;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // Only parentheses are counted here, because quoted pieces are skipped whole; `a, f(b, c),
        // "x,y"` gives three pieces.
        if (c == ',' && depth == 0) add(i);
        ++i;
    }
    // Adds the last piece; empty pieces are dropped, so "a,,b" gives two arguments.
    add(inside.size());
    return pieces;
}

// One compile of one text: Compile recurses for groups and arguments, and the members stay fixed
// for the whole run.
class Compiler {
  public:
    Compiler(std::string_view whole, TxbExpUserLink* link, const TxbExpOptions& options)
        : whole_(whole), link_(link), options_(options) {}

    NodePtr Compile(std::string_view text, int depth);

  private:
    NodePtr ReadOperand(std::string_view text, std::size_t& pos, int depth);
    NodePtr ReadName(std::string_view text, std::size_t& pos, int depth);
    NodePtr ReadCall(std::string_view text, std::size_t name_end, std::size_t& pos,
                     std::string_view name, int depth);
    NodePtr ReadOperator(std::string_view text, std::size_t& pos);
    NodePtr Build(std::vector<NodePtr>& items);
    TxbUserDefFieldVar* FindVariable(const std::string& upper) const;

    // Reports the whole text rather than the fragment being read, so nested errors quote the full
    // expression.
    [[noreturn]] void SyntaxError() const {
        throw EKestrelExpression(fmt::format(msg::kSyntaxError, whole_));
    }
    static void CheckDepth(int depth) {
        if (depth > kMaxExpressionDepth) throw EKestrelExpression(msg::kNestedTooDeeply);
    }

    // A view of the caller's text; the Compiler lives only inside CompileExpression.
    std::string_view whole_;
    TxbExpUserLink* link_;
    TxbExpOptions options_;
};

// Length of a negation ("!", ".NOT." or the word NOT) at `pos`, or 0.
std::size_t NegationLength(std::string_view text, std::size_t pos) {
    if (text[pos] == '!') return 1;
    if (StartsWithNoCase(text, pos, ".NOT.")) return 5;
    // NOT counts only as a whole word, so "NOTE" is read as a name.
    if (StartsWithNoCase(text, pos, "NOT") &&
        (pos + 3 == text.size() || !IsNameChar(text[pos + 3])))
        return 3;
    return 0;
}

// The loop alternates between operands and operators through expect_operand, and the resulting
// items are handed to Build.
NodePtr Compiler::Compile(std::string_view text, int depth) {
    CheckDepth(depth);
    text = platform::TrimBlanks(text);
    std::vector<NodePtr> items;
    bool expect_operand = true;
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos == text.size()) break;
        if (expect_operand) {
            if (const std::size_t negation = NegationLength(text, pos)) {
                // A leading negation becomes a kNot item, which Build binds to the item on its
                // right only.
                if (items.empty()) {
                    items.push_back(
                        std::make_unique<TxbExpOperator>(TxbExpOp::kNot, kNotPrecedence, options_));
                    pos += negation;
                    continue;
                }
                // A NOT inside an expression applies to everything up to the end of the
                // enclosing group: the rest is read as a parenthesised group.
                items.push_back(
                    std::make_unique<TxbExpContainer>(Compile(text.substr(pos), depth + 1)));
                // Moving pos to the end stops the loop, because the recursive call has consumed
                // the rest.
                pos = text.size();
            } else {
                items.push_back(ReadOperand(text, pos, depth));
            }
            expect_operand = false;
        } else {
            items.push_back(ReadOperator(text, pos));
            expect_operand = true;
        }
    }
    // The text ended while an operand was expected: "NOT" alone gives items [kNot] and fails here.
    if (expect_operand && !items.empty()) SyntaxError();
    return Build(items);
}

// The first character picks the kind of operand: a group, a logical, a name or call, a quoted
// literal or a number.
NodePtr Compiler::ReadOperand(std::string_view text, std::size_t& pos, int depth) {
    const char c = text[pos];
    if (c == '(') {
        const std::size_t close = MatchingParenthesis(text, pos, false);
        if (close == npos) throw EKestrelExpression(msg::kMissingParentheses);
        NodePtr inner = Compile(text.substr(pos + 1, close - pos - 1), depth + 1);
        pos = close + 1;
        return std::make_unique<TxbExpContainer>(std::move(inner));
    }
    if (c == '.') {
        const std::size_t close = text.find('.', pos + 1);
        if (close == npos) throw EKestrelExpression(msg::kMissingPeriod);
        // The word includes both periods, so ".t." becomes ".T.".
        const std::string word = platform::AsciiUpper(text.substr(pos, close - pos + 1));
        if (word != ".T." && word != ".F.") throw EKestrelExpression(msg::kExpectingLogical);
        pos = close + 1;
        return std::make_unique<TxbExpBlnLit>(word == ".T.");
    }
    if (IsLetter(c) || c == '_') return ReadName(text, pos, depth);
    if (c == '"' || c == '\'' || c == '[' || c == '{') {
        const std::size_t end = SkipQuoted(text, pos);
        if (end == npos) throw EKestrelExpression(fmt::format(msg::kMissingQuote, c));
        // Drops both delimiters: for "'ab'" at pos 0, end is 4 and inside is "ab".
        const std::string_view inside = text.substr(pos + 1, end - pos - 2);
        pos = end;
        if (c == '{') return std::make_unique<TxbExpDateLit>(expplatform::TextToDay(inside));
        return std::make_unique<TxbExpTextLit>(inside);
    }
    if (c == '+' || c == '-' || IsDigit(c)) {
        // An optional sign or first digit, then a run of digits and periods, is passed as written
        // to TxbExpNumLit.
        std::size_t end = pos + 1;
        while (end < text.size() && (IsDigit(text[end]) || text[end] == '.')) ++end;
        const std::string_view written = text.substr(pos, end - pos);
        pos = end;
        return std::make_unique<TxbExpNumLit>(written);
    }
    // SyntaxError never returns, so no return is needed.
    SyntaxError();
}

TxbUserDefFieldVar* Compiler::FindVariable(const std::string& upper) const {
    // A global variable shadows a link variable with the same name.
    if (TxbUserDefFieldVar* variable = GlobalVariables().Find(upper)) return variable;
    return link_ ? link_->Variables().Find(upper) : nullptr;
}

NodePtr Compiler::ReadName(std::string_view text, std::size_t& pos, int depth) {
    std::size_t end = pos;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    std::string_view written = text.substr(pos, end - pos);
    // A call needs the "(" directly after the name; with a blank in between, the name is read as a
    // variable.
    if (end < text.size() && text[end] == '(') return ReadCall(text, end, pos, written, depth);

    std::string upper = platform::AsciiUpper(written);
    TxbUserDefFieldVar* variable = FindVariable(upper);
    // A qualified name: the table's bare name, then "." or "->", then the field name.
    while (!variable) {
        const std::size_t separator = text.compare(end, 2, "->") == 0           ? 2
                                      : (end < text.size() && text[end] == '.') ? 1
                                                                                : 0;
        if (separator == 0) break;
        std::size_t part_end = end + separator;
        while (part_end < text.size() && IsNameChar(text[part_end])) ++part_end;
        // A separator with no name after it ends the loop, and the separator is left unread.
        if (part_end == end + separator) break;
        upper += '.';
        upper += platform::AsciiUpper(text.substr(end + separator, part_end - end - separator));
        end = part_end;
        written = text.substr(pos, end - pos);
        variable = FindVariable(upper);
    }
    if (!variable) {
        // Without a link the name is reported as an unknown variable; with one, as a missing
        // function.
        if (!link_) throw EKestrelExpression(fmt::format(msg::kUnknownVariable, written));
        throw EKestrelExpression(fmt::format(msg::kNoFunction, written));
    }
    pos = end;
    return std::make_unique<TxbExpFieldvar>(*variable);
}

NodePtr Compiler::ReadCall(std::string_view text, std::size_t open, std::size_t& pos,
                           std::string_view name, int depth) {
    // Here quotes are honoured, so in "F(')')" the literal's ")" does not close the call.
    const std::size_t close = MatchingParenthesis(text, open, true);
    if (close == npos) throw EKestrelExpression(msg::kMissingParentheses);
    const std::string upper = platform::AsciiUpper(name);
    TxbUserDefFunction* function = GlobalFunctions().Find(upper);
    if (!function && link_) function = link_->Functions().Find(upper);
    if (!function) throw EKestrelExpression(fmt::format(msg::kNoFunction, name));
    // Checked before any argument is compiled, so a deeply nested call fails before it recurses.
    CheckDepth(depth + 1);
    std::vector<NodePtr> arguments;
    for (std::string_view piece : SplitArguments(text.substr(open + 1, close - open - 1)))
        arguments.push_back(Compile(piece, depth + 1));
    pos = close + 1;
    return std::make_unique<TxbExpFunction>(*function, name, std::move(arguments));
}

NodePtr Compiler::ReadOperator(std::string_view text, std::size_t& pos) {
    // Symbol operators run greedily over kSymbolRest; "-" is not in that set, so "a<=-1" reads
    // "<=" and then the operand "-1".
    static constexpr std::string_view kSymbolStart = "!#$*+-/<=>^";
    static constexpr std::string_view kSymbolRest = "*<=>";
    std::size_t end = pos;
    const char c = text[pos];
    if (kSymbolStart.find(c) != npos) {
        ++end;
        while (end < text.size() && kSymbolRest.find(text[end]) != npos) ++end;
    } else if (c == '.' || IsLetter(c)) {
        if (c == '.') ++end;
        while (end < text.size() && IsLetter(text[end])) ++end;
        if (c == '.') {
            if (end == text.size() || text[end] != '.') SyntaxError();
            ++end;
        }
    }
    const TxbOperatorRow* row =
        end > pos ? FindOperator(platform::AsciiUpper(text.substr(pos, end - pos))) : nullptr;
    // Also reached when the character starts neither form, leaving end == pos.
    if (!row) SyntaxError();
    pos = end;
    // An operator must be followed by more text.
    std::size_t next = pos;
    while (next < text.size() && text[next] == ' ') ++next;
    if (next == text.size()) SyntaxError();
    return std::make_unique<TxbExpOperator>(row->op, row->precedence, options_);
}

TxbExpOperator* UnboundOperator(const NodePtr& node) {
    if (!node || node->Kind() != TxbExpNodeKind::kOperator) return nullptr;
    return static_cast<TxbExpOperator*>(node.get());
}

// Each pass copies items to out and binds every operator of that precedence to the last item in
// out (left) and the next item (right), going left to right, so "a-b-c" becomes (a-b)-c.
NodePtr Compiler::Build(std::vector<NodePtr>& items) {
    std::vector<NodePtr> out;
    out.reserve(items.size());
    for (int precedence = kFirstPrecedence; precedence <= kLastPrecedence; ++precedence) {
        out.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            TxbExpOperator* op = UnboundOperator(items[i]);
            if (!op || op->Precedence() != precedence) {
                out.push_back(std::move(items[i]));
                continue;
            }
            const std::size_t at = i;
            // ++i consumes the right operand, so it is not copied on its own.
            NodePtr right = i + 1 < items.size() ? std::move(items[++i]) : nullptr;
            NodePtr left;
            // kNot takes no left operand; whatever stands before it stays in place.
            if (op->Op() != TxbExpOp::kNot && !out.empty()) {
                left = std::move(out.back());
                out.pop_back();
            }
            if (UnboundOperator(left) || UnboundOperator(right))
                throw EKestrelExpression(msg::kCannotEvaluate);
            op->Bind(std::move(left), std::move(right));
            // Checked after every bind, so the depth of the tree is bounded as well as the
            // recursion.
            CheckDepth(op->Depth());
            out.push_back(std::move(items[at]));
        }
        items.swap(out);
    }
    // Exactly one node must remain once every precedence level has been bound.
    if (items.size() != 1) throw EKestrelExpression(msg::kCannotEvaluate);
    return std::move(items.front());
}

}  // namespace

// The text is trimmed before the length check, and that trimmed text becomes the whole_ used in
// syntax-error messages; an all-blank text gives null.
std::unique_ptr<TxbExpBaseObject> CompileExpression(std::string_view text, TxbExpUserLink* link,
                                                    const TxbExpOptions& options) {
    text = platform::TrimBlanks(text);
    if (text.empty()) return nullptr;
    if (text.size() > kMaxExpressionLength)
        throw EKestrelExpression(fmt::format(msg::kExpressionTooLong, kMaxExpressionLength));
    return Compiler(text, link, options).Compile(text, 0);
}

}  // namespace kestrel
