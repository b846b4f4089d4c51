// kestrel copy FILE TARGET: copies the records of a table (those not marked deleted) into a new
// table of the same structure; kestrel zap FILE: removes every record and memo of a table.
#include <memory>
#include <ostream>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "xbase/dbf_object.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel::cli {
namespace {

// The table is opened shared, as the application opens it; the copy locks it as a whole.
int RunCopy(const std::string& file, const std::string& target, Streams& io) {
    DBFObject table(file, true, false);
    table.SetUseDeleted(false);
    ProgressBar bar(io.err, StandardErrorIsTerminal());
    table.SetOnStatus([&bar](int a, int b, int c) { bar.Report(a, b, c); });
    CopyTable(table, target, "");
    table.CloseFile();
    return 0;
}

int RunZap(const std::string& file) {
    DBFObject table(file, false, true);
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
    sub->add_option("TARGET", *target, "New table file")->required();
    sub->callback([file, target, &action] {
        action = [file, target](Streams& io) { return RunCopy(*file, *target, io); };
    });
}

void AddZapCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "zap", "Remove every record of a table and empty its memo file (needs sole access)");
    auto file = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "Table file")->required();
    sub->callback([file, &action] { action = [file](Streams&) { return RunZap(*file); }; });
}

}  // namespace kestrel::cli
