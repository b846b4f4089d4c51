// kestrel delete FILE [--where EXPR] and kestrel recall FILE [--where EXPR]: mark the records the
// expression accepts as deleted, or take the mark away, in place beside other users
// (RecordEditor); kestrel pack FILE: removes the records marked deleted for good and writes the
// memos into a memo file of their own size (PackTable), with sole access to the table.
#include <fmt/format.h>

#include <memory>
#include <ostream>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "tools/kestrel/record_editor.h"
#include "tools/kestrel/table_access.h"
#include "xbase/dbf_object.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel::cli {
namespace {

struct MarkOptions {
    std::string file;
    std::string where;
    TableOptions table;
};

int RunMark(const MarkOptions& options, bool deleted, Streams& io) {
    RecordEditor editor(options.file, options.where, options.table, io);
    TxbCursorTable& table = *editor.Table().table;
    int64_t changed = editor.Run([&table, deleted] {
        if (table.Deleted() == deleted) return RecordEditor::Outcome::kUnchanged;
        // The editor writes the record (DeleteRecord would write it once more).
        table.SetDeletedInBuffer(deleted);
        return RecordEditor::Outcome::kChanged;
    });
    editor.Close();
    io.err << fmt::format("{} records {}\n", changed, deleted ? "deleted" : "recalled");
    return kExitOk;
}

int RunPack(const std::string& file, const TableOptions& options, Streams& io) {
    OpenTable open = Open(file, false, true, options, io);
    DBFObject& table = *open.table;
    const int32_t before = table.RecordCount();
    ProgressBar bar(io.err, StandardErrorIsTerminal());
    table.SetOnStatus([&bar](int a, int b, int c) { bar.Report(a, b, c); });
    PackTable(table, TablePassword(options));
    table.CloseFile();
    OpenTable packed = Open(file, true, false, options, io);
    io.err << fmt::format("{} records kept, {} removed\n", packed.table->RecordCount(),
                          before - packed.table->RecordCount());
    return kExitOk;
}

void AddMarkCommand(CLI::App& app, CommandAction& action, const char* name, const char* help,
                    bool deleted) {
    auto* sub = app.add_subcommand(name, help);
    auto options = std::make_shared<MarkOptions>();
    sub->add_option("FILE", options->file, "Table file")->required();
    sub->add_option("--where", options->where,
                    "Only the records this logical expression accepts (all without it)");
    AddTableOptions(sub, options->table);
    sub->callback([options, deleted, &action] {
        action = [options, deleted](Streams& io) { return RunMark(*options, deleted, io); };
    });
}

}  // namespace

void AddDeleteCommand(CLI::App& app, CommandAction& action) {
    AddMarkCommand(app, action, "delete",
                   "Mark records deleted (pack removes them); the table stays shared with "
                   "other users",
                   true);
}

void AddRecallCommand(CLI::App& app, CommandAction& action) {
    AddMarkCommand(app, action, "recall", "Take the deletion mark off records", false);
}

void AddPackCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "pack",
        "Remove the records marked deleted and compact the memo file (needs sole access); "
        "the table is rewritten beside itself and moved into place whole");
    auto file = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "Table file")->required();
    auto options = std::make_shared<TableOptions>();
    AddTableOptions(sub, *options);
    sub->callback([file, options, &action] {
        action = [file, options](Streams& io) { return RunPack(*file, *options, io); };
    });
}

}  // namespace kestrel::cli
