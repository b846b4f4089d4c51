// kestrel eval FILE EXPRESSION: compiles the expression against the table and prints one line per
// record that navigation shows: the result's type code, a tab, and the value as text (numbers in
// their shortest form, dates as "yyyymmdd", logicals T or F, text in UTF-8 with line breaks
// escaped). The line of a record marked deleted starts with "*".
#include <fmt/format.h>

#include <memory>
#include <ostream>
#include <string>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "xbase/progress.h"
#include "tools/kestrel/table_access.h"
#include "tools/kestrel/value_text.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::cli {
namespace {

constexpr std::size_t kFlushAt = 1 << 20;

struct EvalOptions {
    std::string file;
    std::string expression;
    bool type_names = false;
    TableOptions table;
};

// The letter of a result type as a field of that type would have it.
char TypeLetter(TxbExpType type) {
    switch (type) {
        case TxbExpType::kText:
            return 'C';
        case TxbExpType::kDate:
            return 'D';
        case TxbExpType::kDateTime:
            return 'T';
        case TxbExpType::kBoolean:
            return 'L';
        case TxbExpType::kMemo:
            return 'M';
        default:
            return IsNumericType(type) ? 'N' : 'U';
    }
}

void AppendValue(std::string& out, const TxbExpValue& value, const TextCodec& codec,
                 std::string& scratch) {
    switch (value.type) {
        case TxbExpType::kText:
        case TxbExpType::kMemo:
            scratch.clear();
            codec.Decode(scratch, value.text);
            AppendLineEscaped(out, scratch);
            break;
        case TxbExpType::kDate:
            out += expplatform::DayToStorage(exptext::TruncToInt(value.number));
            break;
        case TxbExpType::kBoolean:
            out += value.logical ? 'T' : 'F';
            break;
        default:
            if (IsNumericType(value.type)) out += exptext::FormatGeneral(value.number);
            break;
    }
}

int RunEval(const EvalOptions& options, Streams& io) {
    OpenTable open = Open(options.file, true, false, options.table, io);
    std::unique_ptr<TxbExpHandler> handler =
        CompileExpression(open, options.expression, "expression");
    TxbCursorTable& table = *open.table;
    table.SetReadAhead(true);
    std::string out, scratch;
    WalkProgress progress(io.err, BarBesideOutput(), static_cast<int>(TxbProgressPhase::kReadRecords),
                          table.RecordCount());
    for (table.Go(kGoFirst); !table.Eof() && !table.Bof(); table.Go(kGoNext)) {
        progress.Step(table.RecNo());
        // The records before a failing one were good: their lines are written first.
        const TxbExpValue& value =
            EvaluateOnRecord(*handler, table.RecNo(), [&io, &out] { WriteOut(io, out); });
        if (table.Deleted()) out += '*';
        if (options.type_names) {
            out += TypeLetter(value.type);
        } else {
            out += std::to_string(static_cast<int>(value.type));
        }
        out += '\t';
        AppendValue(out, value, *open.codec, scratch);
        out += '\n';
        if (out.size() >= kFlushAt) {
            WriteOut(io, out);
            out.clear();
        }
    }
    progress.End();
    WriteOut(io, out);
    return kExitOk;
}

}  // namespace

void AddEvalCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "eval", "Evaluate an expression on every record: type code, a tab, the value");
    auto options = std::make_shared<EvalOptions>();
    sub->add_option("FILE", options->file, "Table file")->required();
    sub->add_option("EXPRESSION", options->expression, "The expression, for example LOJA+CODIGO")
        ->required();
    sub->add_flag("--type-names", options->type_names,
                  "Print the type as a letter (C text, N number, D date, T date-time, L logical, "
                  "M memo) instead of its code");
    AddTableOptions(sub, options->table);
    sub->footer(
        "Type codes: 3 text (C), 4 number, 5 integer, 7 date-time (N, T), 6 date (D, printed "
        "yyyymmdd), 8 logical (L, printed T or F), 9 memo (M). A line starting with * belongs "
        "to a record marked deleted. Date literals and functions such as CTOD and DTOC follow "
        "the regional date order dd/MM/yyyy.");
    sub->callback(
        [options, &action] { action = [options](Streams& io) { return RunEval(*options, io); }; });
}

}  // namespace kestrel::cli
