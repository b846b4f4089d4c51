// kestrel sort [--descending] FILE TARGET KEY-EXPRESSION: writes the records of a table (those not
// marked deleted) into a new table of the same structure, in the order of a key expression.
#include <memory>
#include <string>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "tools/kestrel/table_access.h"
#include "xbase/dbf_object.h"
#include "xbase/sort/sort_file.h"
#include "xbase/kestrel_errors.h"
#include "xbase/progress.h"
#include "xbase/sort/sort_order.h"

namespace kestrel::cli {
namespace {

// The table is opened shared and read-only, as a reader alongside the application.
int RunSort(const std::string& file, const std::string& target, const std::string& key,
            bool descending, const TableOptions& options, Streams& io) {
    OpenTable open = Open(file, true, false, options, io);
    DBFObject& table = *open.table;
    table.SetUseDeleted(false);
    ProgressBar bar(io.err, StandardErrorIsTerminal());
    // Whether the sort is computing keys, record by record: an engine error then belongs to the
    // record it stands on.
    bool gathering = false;
    table.SetOnStatus([&bar, &gathering](int a, int b, int c) {
        if (a == -1 || a == 0) gathering = a == -1 && b == int(TxbProgressPhase::kGatherKeys);
        bar.Report(a, b, c);
    });
    std::unique_ptr<TxbExpHandler> check = CompileExpression(open, key, "key expression");
    std::string key_bytes;
    open.codec->Encode(key_bytes, key);
    try {
        SortTable(table, TablePath(target), "",
                  descending ? TxbSortOrder::kDescending : TxbSortOrder::kAscending, key_bytes);
    } catch (const EKestrelError& e) {
        if (!gathering) throw;
        ThrowForRecord(table.RecNo(), e);
    }
    KeepCodePageFile(table.FileName(), TablePath(target));
    table.CloseFile();
    return 0;
}

}  // namespace

void AddSortCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "sort",
        "Write a table's records (not those marked deleted) into a new table of the same "
        "structure, ordered by a key expression; TARGET is replaced when it exists");
    auto file = std::make_shared<std::string>();
    auto target = std::make_shared<std::string>();
    auto key = std::make_shared<std::string>();
    auto descending = std::make_shared<bool>(false);
    sub->add_flag("--descending", *descending,
                  "Highest keys first (equal keys: later records first)");
    sub->add_option("FILE", *file, "Table file (.DBF added when there is no extension)")
        ->required();
    sub->add_option("TARGET", *target, "New table file (named as FILE is)")->required();
    sub->add_option("KEY-EXPRESSION", *key, "Key expression, for example LOJA+CODIGO")->required();
    auto options = std::make_shared<TableOptions>();
    AddTableOptions(sub, *options);
    sub->callback([file, target, key, descending, options, &action] {
        action = [file, target, key, descending, options](Streams& io) {
            return RunSort(*file, *target, *key, *descending, *options, io);
        };
    });
}

}  // namespace kestrel::cli
