// kestrel copy FILE TARGET: copies the records of a table (those not marked deleted) into a new
// table of the same structure; kestrel zap FILE: removes every record and memo of a table.
#include <memory>
#include <ostream>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "tools/kestrel/table_access.h"
#include "xbase/dbf_object.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel::cli {
namespace {

// The table is opened shared, as the application opens it; the copy locks it as a whole.
int RunCopy(const std::string& file, const std::string& target, const TableOptions& options,
            Streams& io) {
    OpenTable open = Open(file, true, false, options, io);
    DBFObject& table = *open.table;
    table.SetUseDeleted(false);
    ProgressBar bar(io.err, StandardErrorIsTerminal());
    table.SetOnStatus([&bar](int a, int b, int c) { bar.Report(a, b, c); });
    CopyTable(table, TablePath(target), "");
    KeepCodePageFile(table.FileName(), TablePath(target));
    table.CloseFile();
    return 0;
}

int RunZap(const std::string& file, const TableOptions& options, Streams& io) {
    OpenTable open = Open(file, false, true, options, io);
    DBFObject& table = *open.table;
    ZapTable(table);
    table.CloseFile();
    return 0;
}

}  // namespace

void AddCopyCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "copy",
        "Copy a table's records (not those marked deleted) into a new table of the same "
        "structure, with its memos; TARGET is replaced when it exists");
    auto file = std::make_shared<std::string>();
    auto target = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "Table file (.DBF added when there is no extension)")
        ->required();
    sub->add_option("TARGET", *target, "New table file (named as FILE is)")->required();
    auto options = std::make_shared<TableOptions>();
    AddTableOptions(sub, *options);
    sub->callback([file, target, options, &action] {
        action = [file, target, options](Streams& io) {
            return RunCopy(*file, *target, *options, io);
        };
    });
}

void AddZapCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "zap", "Remove every record of a table and empty its memo file (needs sole access)");
    auto file = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "Table file")->required();
    auto options = std::make_shared<TableOptions>();
    AddTableOptions(sub, *options);
    sub->callback([file, options, &action] {
        action = [file, options](Streams& io) { return RunZap(*file, *options, io); };
    });
}

}  // namespace kestrel::cli
