// kestrel dump [--json|--csv] FILE: every record in file order, deleted records included and
// marked. The output is built in one large buffer written in big blocks, and values are appended
// straight from the record buffer, so the dump runs at the speed of the disk read.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>

#include "platform/codepage.h"
#include "tools/kestrel/commands.h"
#include "tools/kestrel/csv.h"
#include "tools/kestrel/value_text.h"
#include "xbase/db_handler.h"

namespace kestrel::cli {
namespace {

enum class Format { kText, kCsv, kJson };

constexpr size_t kFlushAt = 1 << 20;

class Output {
  public:
    explicit Output(std::ostream& out) : out_(out) { buffer.reserve(kFlushAt + 65536); }
    ~Output() { Flush(); }
    void MaybeFlush() {
        if (buffer.size() >= kFlushAt) Flush();
    }
    void Flush() {
        out_.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
    }
    std::string buffer;

  private:
    std::ostream& out_;
};

// Steps through every record, deleted ones included, with the read-ahead block on.
template <typename PerRecord>
void ForEachRecord(XBO_dBHandler& table, PerRecord per_record) {
    table.SetUseDeleted(true);
    table.SetReadAhead(true);
    for (table.Go(kGoFirst); !table.Eof() && !table.Bof(); table.Go(kGoNext)) per_record();
}

void DumpCsv(XBO_dBHandler& table, Output& out) {
    out.buffer += "deleted";
    for (const TxbFieldDesc& f : table.Fields()) {
        out.buffer.push_back(',');
        std::string name;
        platform::AppendAnsiAsUtf8(name, f.name);
        AppendCsvField(out.buffer, name);
    }
    out.buffer.push_back('\n');
    std::string value;
    ForEachRecord(table, [&] {
        if (table.Deleted()) out.buffer.push_back('*');
        for (const TxbFieldDesc& f : table.Fields()) {
            out.buffer.push_back(',');
            value.clear();
            AppendFieldText(value, table, f);
            AppendCsvField(out.buffer, value);
        }
        out.buffer.push_back('\n');
        out.MaybeFlush();
    });
}

void DumpJson(XBO_dBHandler& table, Output& out) {
    using Json = nlohmann::ordered_json;
    Json fields = Json::array();
    for (const TxbFieldDesc& f : table.Fields()) {
        fields.push_back({{"name", platform::AnsiToUtf8(f.name)},
                          {"type", std::string(1, f.type)},
                          {"length", f.length},
                          {"decimals", f.decimals}});
    }
    out.buffer += fmt::format("{{\"version\": {}, \"fields\": {}, \"records\": [", table.Version(),
                              fields.dump());
    bool first = true;
    std::string value;
    ForEachRecord(table, [&] {
        Json values = Json::object();
        for (const TxbFieldDesc& f : table.Fields()) {
            value.clear();
            AppendFieldText(value, table, f);
            values[platform::AnsiToUtf8(f.name)] = value;
        }
        Json record = {{"recno", table.RecNo()}, {"deleted", table.Deleted()}, {"values", values}};
        out.buffer += first ? "\n" : ",\n";
        out.buffer += record.dump(-1, ' ', false, Json::error_handler_t::replace);
        first = false;
        out.MaybeFlush();
    });
    out.buffer += "\n]}\n";
}

// Columns as wide as the field (up to 40) or its name, the record number and the deletion mark
// first.
void DumpText(XBO_dBHandler& table, Output& out) {
    std::vector<size_t> widths;
    out.buffer += fmt::format("{:>8} {}", "Record", "D");
    for (const TxbFieldDesc& f : table.Fields()) {
        widths.push_back(std::max<size_t>(f.name.size(), std::min<size_t>(f.length, 40)));
        out.buffer += fmt::format(" {:<{}}", platform::AnsiToUtf8(f.name), widths.back());
    }
    out.buffer.push_back('\n');
    std::string value;
    ForEachRecord(table, [&] {
        out.buffer += fmt::format("{:>8} {}", table.RecNo(), table.Deleted() ? '*' : ' ');
        for (size_t i = 0; i < widths.size(); ++i) {
            value.clear();
            AppendFieldText(value, table, table.Fields()[i]);
            out.buffer += fmt::format(" {:<{}}", value, widths[i]);
        }
        out.buffer.push_back('\n');
        out.MaybeFlush();
    });
}

int RunDump(const std::string& file, Format format, Streams& io) {
    XBO_dBHandler table(file, true, false);
    Output out(io.out);
    switch (format) {
        case Format::kCsv:
            DumpCsv(table, out);
            break;
        case Format::kJson:
            DumpJson(table, out);
            break;
        case Format::kText:
            DumpText(table, out);
            break;
    }
    out.Flush();
    io.out.flush();
    return 0;
}

}  // namespace

void AddDumpCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "dump", "Print every record in file order, deleted records included and marked");
    struct Options {
        std::string file;
        bool json = false;
        bool csv = false;
    };
    auto options = std::make_shared<Options>();
    auto* json = sub->add_flag("--json", options->json,
                               "One JSON object with the version, the fields and the records");
    sub->add_flag("--csv", options->csv,
                  "CSV with a header line; the first column holds * for a deleted record")
        ->excludes(json);
    sub->add_option("FILE", options->file, "Table file")->required();
    sub->callback([options, &action] {
        action = [options](Streams& io) {
            Format format = options->json  ? Format::kJson
                            : options->csv ? Format::kCsv
                                           : Format::kText;
            return RunDump(options->file, format, io);
        };
    });
}

}  // namespace kestrel::cli
