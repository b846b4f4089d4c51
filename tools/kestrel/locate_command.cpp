// kestrel locate FILE FIELDS VALUES [--partial] [--ignore-case]: prints the number of the first
// record (in file order, records marked deleted left out) whose fields show the values, or exits
// with status 1 when there is none (like grep; errors are status 2).
#include <fmt/format.h>

#include <memory>
#include <ostream>
#include <vector>

#include "platform/ascii.h"
#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "xbase/progress.h"
#include "tools/kestrel/table_access.h"
#include "xbase/db_handler.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel::cli {
namespace {

// The parsed command line; FIELDS and VALUES stay single strings here and are split with
// SplitValues only after they are encoded into the table's code page.
struct LocateArgs {
    std::string file;
    std::string fields;
    std::string values;
    bool partial = false;
    bool ignore_case = false;
    TableOptions table;
};

// Splits on every ";" and keeps empty pieces: "A;;B" gives three pieces, and an empty text gives
// one empty piece. When find returns npos, substr takes the rest of the text.
std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> values;
    size_t begin = 0;
    for (;;) {
        size_t semi = text.find(';', begin);
        values.push_back(text.substr(begin, semi - begin));
        if (semi == std::string::npos) return values;
        begin = semi + 1;
    }
}

// Counts only the non-empty pieces, so "LOJA;;CODIGO" counts two names, while an empty value still
// counts as a value.
size_t CountNames(const std::string& fields) {
    size_t count = 0;
    for (const std::string& name : SplitValues(fields)) count += name.empty() ? 0 : 1;
    return count;
}

int RunLocate(const LocateArgs& args, Streams& io) {
    OpenTable open = Open(args.file, true, false, args.table, io);
    // The command line is UTF-8; the table holds text in its code page.
    std::string values_text, fields_text;
    if (open.codec->Encode(values_text, args.values) != TextCodec::Issue::kNone ||
        open.codec->Encode(fields_text, args.fields) != TextCodec::Issue::kNone) {
        throw ToolError(
            fmt::format("a value or field name holds a character that code page {} "
                        "lacks",
                        open.codec->Name()));
    }
    std::vector<std::string> values = SplitValues(values_text);
    // With FIELDS "LOJA;CODIGO" and VALUES "1;" there are two names and two values, the last of
    // them empty, so the check passes.
    if (CountNames(fields_text) != values.size()) {
        throw ToolError(
            fmt::format("{} field names but {} values", CountNames(fields_text), values.size()));
    }
    for (const std::string& name : SplitValues(fields_text)) {
        // Names are trimmed of blanks before lookup, and a field number of 0 means the table has
        // no such field. The error decodes the name back from the code page so it prints as it was
        // typed.
        if (!name.empty() && open.table->FieldNumber(platform::TrimBlanks(name)) == 0) {
            throw ToolError(fmt::format("no field {} in table {}", open.codec->Decode(name),
                                        open.table->FileName()));
        }
    }
    XBO_dBHandler& table = *open.table;
    // Leaves records marked deleted out of the search.
    table.SetUseDeleted(false);
    ProgressBar bar(io.err, StandardErrorIsTerminal());
    // The bar is declared before the call so it outlives every report LocateRecord sends through
    // this lambda.
    open.table->SetOnStatus([&bar](int a, int b, int c) { bar.Report(a, b, c); });
    // On success the table is left on the found record, so RecNo gives the number to print.
    if (!LocateRecord(table, fields_text, values, args.partial, args.ignore_case)) {
        return kExitNotFound;
    }
    WriteOut(io, fmt::format("{}\n", table.RecNo()));
    return kExitOk;
}

}  // namespace

void AddLocateCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "locate",
        "Print the number of the first record whose fields show the values (exit "
        "status 1 when none does)");
    // Held by shared pointer because the options write into its members and both the callback and
    // the stored action keep it after this function returns.
    auto args = std::make_shared<LocateArgs>();
    sub->add_option("FILE", args->file, "Table file")->required();
    sub->add_option("FIELDS", args->fields, "Field names separated by \";\" (LOJA;CODIGO)")
        ->required();
    sub->add_option("VALUES", args->values, "Values in the same order, separated by \";\"")
        ->required();
    sub->add_flag("--partial", args->partial, "The last field only has to begin with its value");
    sub->add_flag("--ignore-case", args->ignore_case, "Compare without regard to case");
    AddTableOptions(sub, args->table);
    // The callback runs only when this subcommand is chosen, and it stores the work as the action
    // instead of running it.
    sub->callback(
        [args, &action] { action = [args](Streams& io) { return RunLocate(*args, io); }; });
}

}  // namespace kestrel::cli
