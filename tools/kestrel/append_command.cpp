// kestrel append FILE: appends one record per CSV line of standard input, values in field order,
// with the table opened shared so that several appenders can run at once.
#include <fmt/format.h>

#include <memory>
#include <ostream>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/csv.h"
#include "tools/kestrel/value_text.h"
#include "xbase/db_handler.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::cli {
namespace {

// Each line is stored completely in the record buffer before it is appended, so a bad value
// appends nothing; lines before it stay appended.
int RunAppend(const std::string& file, Streams& io) {
    XBO_dBHandler table(file, true, true);
    CsvReader reader(io.in);
    std::vector<std::string> values;
    const int fields = table.FieldCount();
    int appended = 0;
    while (reader.Next(values)) {
        if (values.size() == 1 && values[0].empty()) continue;  // an empty line
        try {
            if (static_cast<int>(values.size()) > fields) {
                throw EKestrelError(fmt::format("{} values for the {} fields of {}", values.size(),
                                                fields, table.FileName()));
            }
            table.BlankRecord();
            for (size_t i = 0; i < values.size(); ++i) {
                PutFieldText(table, table.Fields()[i], values[i]);
            }
        } catch (const EKestrelError& e) {
            io.err << fmt::format("line {}: {}\n", reader.Line(), e.what());
            return 1;
        }
        table.Append();
        ++appended;
    }
    table.CloseFile();
    return 0;
}

}  // namespace

void AddAppendCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "append",
        "Append one record per CSV line read from standard input (values in field "
        "order, UTF-8); the table is opened shared");
    auto file = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "Table file")->required();
    sub->callback(
        [file, &action] { action = [file](Streams& io) { return RunAppend(*file, io); }; });
}

}  // namespace kestrel::cli
