// kestrel info [--json] FILE: the table's header and fields.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/table_access.h"
#include "tools/kestrel/value_text.h"

namespace kestrel::cli {
namespace {

// The command line parser fills this through the shared pointer made in AddInfoCommand, and
// RunInfo reads it once. json picks one JSON object instead of the aligned text.
struct InfoOptions {
    std::string file;
    bool json = false;
    TableOptions table;
};

// Visual FoxPro field flags as words.
std::string FlagWords(uint8_t flags) {
    // Words are joined with commas in the fixed order of the add calls. With flags 0 the result is
    // empty, and the text listing then adds nothing after the row.
    std::string words;
    auto add = [&](uint8_t bit, const char* word) {
        if (!(flags & bit)) return;
        if (!words.empty()) words += ',';
        words += word;
    };
    add(kFieldSystem, "system");
    add(kFieldNullable, "nullable");
    add(kFieldBinary, "binary");
    return words;
}

// Takes the options by value, so turning off check_memo changes only this run's copy and leaves
// the parsed options untouched.
int RunInfo(InfoOptions options, Streams& io) {
    options.table.check_memo = false;
    OpenTable open = Open(options.file, true, false, options.table, io);
    XBO_dBHandler& table = *open.table;
    const char* flavour = FlavourName(table.Version());
    // Pairs the codec's name with where the code page came from, giving for example "CP1252 (the
    // default)", which the CLI test looks for.
    std::string code_page = fmt::format("{} ({})", open.codec->Name(), open.code_page_source);
    // ordered_json keeps keys in insertion order, so the JSON lists them as written below instead
    // of sorted.
    if (options.json) {
        using Json = nlohmann::ordered_json;
        Json fields = Json::array();
        for (const TxbFieldDesc& f : table.Fields()) {
            // Names are decoded through the table's codec so they print as UTF-8. The type is a
            // one-character string because JSON has no character type.
            Json field = {{"number", f.number},
                          {"name", open.codec->Decode(f.name)},
                          {"type", std::string(1, f.type)},
                          {"length", f.length},
                          {"decimals", f.decimals},
                          {"offset", f.offset}};
            // Flags are always present as an array, empty when no bit is set, unlike the text
            // form, which drops the column.
            Json flags = Json::array();
            if (f.flags & kFieldSystem) flags.push_back("system");
            if (f.flags & kFieldNullable) flags.push_back("nullable");
            if (f.flags & kFieldBinary) flags.push_back("binary");
            field["flags"] = flags;
            fields.push_back(field);
        }
        Json info = {{"file", table.FileName()},
                     {"version", table.Version()},
                     {"flavour", flavour},
                     {"code_page", open.codec->Name()},
                     {"code_page_mark", table.LanguageDriver()},
                     {"code_page_source", open.code_page_source},
                     {"records", table.RecordCount()},
                     {"header_records", table.HeaderRecordCount()},
                     {"header_length", table.HeaderLength()},
                     {"record_length", table.RecordLength()},
                     {"memo", table.HasMemo()},
                     {"encrypted", table.IsEncrypted()},
                     {"fields", fields}};
        WriteOut(io, info.dump(2) + "\n");
        return kExitOk;
    }
    // The labels are padded to one width so the values start in the same column.
    std::string text = fmt::format(
        "File:          {}\nVersion:       0x{:02X} ({})\nCode page:     {}\nRecords:       {}\n"
        "Header length: {}\nRecord length: {}\nFields:        {}\n",
        table.FileName(), table.Version(), flavour, code_page, table.RecordCount(),
        table.HeaderLength(), table.RecordLength(), table.FieldCount());
    // The field header uses the same widths as each row (4, 10, 1, 6, 3). A name longer than 10
    // still prints whole and pushes the rest of its row to the right.
    text += fmt::format("  {:>4}  {:<10}  {}  {:>6}  {:>3}\n", "#", "Name", "T", "Length", "Dec");
    for (const TxbFieldDesc& f : table.Fields()) {
        std::string name = open.codec->Decode(f.name);
        text += fmt::format("  {:>4}  {:<10}  {}  {:>6}  {:>3}", f.number, name, f.type, f.length,
                            f.decimals);
        std::string flags = FlagWords(f.flags);
        // Two spaces separate the flags from the decimals, and only when at least one flag is set.
        if (!flags.empty()) text += "  " + flags;
        text += '\n';
    }
    WriteOut(io, text);
    return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand("info",
                                   "Show a table's version, flavour, code page, counts "
                                   "and fields");
    // Both the option bindings and the action hold the shared pointer, so the options outlive this
    // function until the action runs after parsing.
    auto options = std::make_shared<InfoOptions>();
    sub->add_option("FILE", options->file, "Table file")->required();
    sub->add_flag("--json", options->json,
                  "The same as one JSON object (version, flavour, code page, counts, fields with "
                  "type, length, decimals, offset and flags)");
    AddTableOptions(sub, options->table);
    sub->callback(
        [options, &action] { action = [options](Streams& io) { return RunInfo(*options, io); }; });
}

}  // namespace kestrel::cli
