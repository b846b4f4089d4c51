// kestrel locate FILE FIELDS VALUES [--partial] [--ignore-case]: prints the number of the first
// record (in file order, records marked deleted left out) whose fields show the values, or exits
// with status 1 when there is none.
#include <fmt/format.h>

#include <memory>
#include <ostream>
#include <vector>

#include "platform/codepage.h"
#include "tools/kestrel/commands.h"
#include "xbase/db_handler.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel::cli {
namespace {

constexpr int kNotFound = 1;

struct LocateArgs {
    std::string file;
    std::string fields;
    std::string values;
    bool partial = false;
    bool ignore_case = false;
};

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

size_t CountNames(const std::string& fields) {
    size_t count = 0;
    for (const std::string& name : SplitValues(fields)) count += name.empty() ? 0 : 1;
    return count;
}

int RunLocate(const LocateArgs& args, Streams& io) {
    // Tables hold Windows-1252 text; the command line is UTF-8.
    std::vector<std::string> values = SplitValues(platform::Utf8ToAnsi(args.values));
    if (CountNames(args.fields) != values.size()) {
        throw EKestrelError(
            fmt::format("{} field names but {} values", CountNames(args.fields), values.size()));
    }
    XBO_dBHandler table(args.file, true, false);
    table.SetUseDeleted(false);
    if (!LocateRecord(table, args.fields, values, args.partial, args.ignore_case)) {
        return kNotFound;
    }
    io.out << table.RecNo() << '\n';
    return 0;
}

}  // namespace

void AddLocateCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "locate",
        "Print the number of the first record whose fields show the values (exit "
        "status 1 when none does)");
    auto args = std::make_shared<LocateArgs>();
    sub->add_option("FILE", args->file, "Table file")->required();
    sub->add_option("FIELDS", args->fields, "Field names separated by \";\" (LOJA;CODIGO)")
        ->required();
    sub->add_option("VALUES", args->values, "Values in the same order, separated by \";\"")
        ->required();
    sub->add_flag("--partial", args->partial, "The last field only has to begin with its value");
    sub->add_flag("--ignore-case", args->ignore_case, "Compare without regard to case");
    sub->callback(
        [args, &action] { action = [args](Streams& io) { return RunLocate(*args, io); }; });
}

}  // namespace kestrel::cli
