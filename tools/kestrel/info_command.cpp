// kestrel info FILE: the table's header and fields.
#include <fmt/format.h>

#include <memory>
#include <ostream>

#include "tools/kestrel/commands.h"
#include "xbase/db_handler.h"

namespace kestrel::cli {
namespace {

const char* FlavourName(uint8_t version) {
    switch (version) {
        case kVersionDbase3:
            return "dBase III";
        case kVersionDbase4:
            return "dBase IV";
        case kVersionVisualFox:
            return "Visual FoxPro";
        case kVersionDbase3Memo:
            return "dBase III with memo";
        case kVersionDbase4Memo:
            return "dBase IV with memo";
        case kVersionFoxMemo:
            return "FoxPro with memo";
        default:
            return "unknown";
    }
}

int RunInfo(const std::string& file, Streams& io) {
    XBO_dBHandler table(file, true, false);
    std::string text = fmt::format(
        "File:          {}\nVersion:       0x{:02X} ({})\nRecords:       {}\n"
        "Header length: {}\nRecord length: {}\nFields:        {}\n",
        table.FileName(), table.Version(), FlavourName(table.Version()), table.RecordCount(),
        table.HeaderLength(), table.RecordLength(), table.FieldCount());
    text += fmt::format("  {:>4}  {:<10}  {}  {:>6}  {:>3}\n", "#", "Name", "T", "Length", "Dec");
    for (const TxbFieldDesc& f : table.Fields()) {
        text += fmt::format("  {:>4}  {:<10}  {}  {:>6}  {:>3}\n", f.number, f.name, f.type,
                            f.length, f.decimals);
    }
    io.out << text;
    return 0;
}

}  // namespace

void AddInfoCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand("info", "Show a table's version, flavour, counts and fields");
    auto file = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "Table file (.DBF added when there is no extension)")
        ->required();
    sub->callback([file, &action] { action = [file](Streams& io) { return RunInfo(*file, io); }; });
}

}  // namespace kestrel::cli
