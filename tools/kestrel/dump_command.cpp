// kestrel dump [--json|--csv] [--where EXPR] [--fields A,B] FILE: the records in file order,
// deleted records included and marked. The output is built in one large buffer written in big
// blocks, and values are appended straight from the record buffer (JSON too is written by hand
// rather than through a document object), so the dump runs at the speed of the disk read.
//
// Values as the other DBF readers show them: blank numbers, dates and logicals are null (empty
// in CSV), JSON numbers are numbers, logicals booleans, dates ISO strings. A stored value that no
// reader can take as its type ("****" of a number that overflowed its field) is shown as it is in
// the text forms and as null, with a warning, in JSON.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <ostream>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "xbase/progress.h"
#include "tools/kestrel/csv.h"
#include "tools/kestrel/table_access.h"
#include "tools/kestrel/value_text.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::cli {
namespace {

enum class Format { kText, kCsv, kJson };

constexpr size_t kFlushAt = 1 << 20;

struct DumpOptions {
    std::string file;
    bool json = false;
    bool csv = false;
    std::string where;
    std::string fields;
    int64_t limit = -1;
    int64_t offset = 0;
    TableOptions table;
};

class Output {
  public:
    explicit Output(Streams& io) : io_(io) { buffer.reserve(kFlushAt + 65536); }
    void MaybeFlush() {
        if (buffer.size() >= kFlushAt) Flush();
    }
    void Flush() {
        WriteOut(io_, buffer);
        buffer.clear();
    }
    std::string buffer;

  private:
    Streams& io_;
};

// JSON string contents of UTF-8 text.
void AppendJsonEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
    }
    out.append(text.substr(plain));
}

// Display width of UTF-8 text (code points).
size_t Width(std::string_view text) {
    size_t width = 0;
    for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

class Dumper {
  public:
    Dumper(const DumpOptions& options, Streams& io)
        : options_(options),
          io_(io),
          open_(Open(options.file, true, false, options.table, io)),
          table_(*open_.table),
          reader_(table_, *open_.codec, open_.memo_missing),
          out_(io) {
        ChooseFields();
        for (const TxbFieldDesc* f : fields_) names_.push_back(open_.codec->Decode(f->name));
    }

    int Run(Format format) {
        if (!options_.where.empty()) InstallFilter();
        table_.SetUseDeleted(true);
        table_.SetReadAhead(true);
        switch (format) {
            case Format::kCsv:
                DumpCsv();
                break;
            case Format::kJson:
                DumpJson();
                break;
            case Format::kText:
                DumpText();
                break;
        }
        out_.Flush();
        return kExitOk;
    }

  private:
    void ChooseFields() {
        std::vector<const TxbFieldDesc*> all = UserFields(table_);
        if (options_.fields.empty()) {
            fields_ = all;
            return;
        }
        size_t begin = 0;
        for (;;) {
            size_t comma = options_.fields.find(',', begin);
            std::string name(platform::TrimBlanks(options_.fields.substr(begin, comma - begin)));
            std::string bytes;
            open_.codec->Encode(bytes, name);
            const TxbFieldDesc* match = nullptr;
            for (const TxbFieldDesc* f : all) {
                if (platform::SameNameIgnoringCase(f->name, bytes)) {
                    match = f;
                    break;
                }
            }
            if (!match) {
                throw ToolError(fmt::format("no field {} in table {}", name, table_.FileName()));
            }
            fields_.push_back(match);
            if (comma == std::string::npos) return;
            begin = comma + 1;
        }
    }

    // The engine's filter: one pass fills the record bitmap, navigation then shows the records
    // whose bit is set.
    void InstallFilter() {
        filter_ = CompileExpression(open_, options_.where, "--where");
        TxbExpHandler* handler = filter_.get();
        const std::string& where = options_.where;
        auto& table = table_;
        // The pass over every record runs here, before navigation: an engine error that one
        // record raises (an invalid number) is named with that record, as eval names it.
        table_.SetExpressionTest([handler, &where, &table] {
            const TxbExpValue& value = EvaluateOnRecord(*handler, table.RecNo());
            if (value.type != TxbExpType::kBoolean) {
                throw ToolError(fmt::format("--where needs a logical expression; {} is of type {}",
                                            where, TypeName(value.type)));
            }
            return value.logical;
        });
        table_.SetRecordFilter(
            [](DBFObject& t) { return static_cast<TxbCursorTable&>(t).ExpressionAccepts(); });
        table_.SetFiltering(true);
    }

    // The records navigation shows, after --offset of them and at most --limit. An engine error
    // that one record raises (an invalid number under --where) names the record.
    template <typename PerRecord>
    void ForEachRecord(PerRecord per_record) {
        int64_t skip = options_.offset;
        int64_t left = options_.limit;
        WalkProgress progress(io_.err, BarBesideOutput(),
                              static_cast<int>(TxbProgressPhase::kReadRecords),
                              table_.RecordCount());
        try {
            for (table_.Go(kGoFirst); !table_.Eof() && !table_.Bof() && left != 0;
                 table_.Go(kGoNext)) {
                progress.Step(table_.RecNo());
                if (skip > 0) {
                    --skip;
                    continue;
                }
                per_record();
                out_.MaybeFlush();
                if (left > 0) --left;
            }
        } catch (const ToolError&) {
            throw;
        } catch (const OutputError&) {
            throw;
        } catch (const std::runtime_error& e) {
            // The engine's errors, and the cursor's around them under --where.
            out_.Flush();
            ThrowForRecord(table_.RecNo(), e);
        }
    }

    static void AppendIsoDate(std::string& out, std::string_view yyyymmdd) {
        fmt::format_to(std::back_inserter(out), "{}-{}-{}", yyyymmdd.substr(0, 4),
                       yyyymmdd.substr(4, 2), yyyymmdd.substr(6, 2));
    }

    void Warn(const TxbFieldDesc& f, std::string_view shown) {
        io_.err << fmt::format("warning: record {}, field {}: {} is no {}; shown as null\n",
                               table_.RecNo(), open_.codec->Decode(f.name), shown,
                               f.type == 'D'   ? "date"
                               : f.type == 'L' ? "logical"
                                               : "number");
    }

    void DumpCsv() {
        std::string& out = out_.buffer;
        out += "deleted";
        for (const std::string& name : names_) {
            out.push_back(',');
            AppendCsvField(out, name);
        }
        out.push_back('\n');
        ForEachRecord([&] {
            if (table_.Deleted()) out.push_back('*');
            for (const TxbFieldDesc* f : fields_) {
                out.push_back(',');
                // Dates as --json writes them, and as append --header reads them back.
                if (ReadAsText(*f) == ValueKind::kDate) {
                    date_.clear();
                    AppendIsoDate(date_, value_);
                    value_.swap(date_);
                }
                AppendCsvField(out, value_);
            }
            out.push_back('\n');
        });
    }

    // Two fields of one name would make one JSON key; the later ones get "_2", "_3", ... and
    // the field list says which key belongs to which field.
    std::vector<std::string> JsonKeys() const {
        std::vector<std::string> keys;
        for (const std::string& name : names_) {
            std::string key = name;
            for (int n = 2; std::find(keys.begin(), keys.end(), key) != keys.end(); ++n) {
                key = fmt::format("{}_{}", name, n);
            }
            keys.push_back(key);
        }
        return keys;
    }

    void DumpJson() {
        using Json = nlohmann::ordered_json;
        std::vector<std::string> keys = JsonKeys();
        Json fields = Json::array();
        for (size_t i = 0; i < fields_.size(); ++i) {
            const TxbFieldDesc& f = *fields_[i];
            Json field = {{"name", names_[i]},
                          {"type", std::string(1, f.type)},
                          {"length", f.length},
                          {"decimals", f.decimals}};
            if (keys[i] != names_[i]) field["key"] = keys[i];
            fields.push_back(field);
        }
        std::vector<std::string> prefixes;  // ,"KEY": per field
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string prefix = i == 0 ? "\"" : ",\"";
            AppendJsonEscaped(prefix, keys[i]);
            prefixes.push_back(prefix + "\":");
        }
        std::string& out = out_.buffer;
        out += fmt::format("{{\"version\": {}, \"code_page\": {}, \"fields\": {}, \"records\": [",
                           table_.Version(), Json(open_.codec->Name()).dump(), fields.dump());
        bool first = true;
        ForEachRecord([&] {
            out += first ? "\n" : ",\n";
            first = false;
            fmt::format_to(std::back_inserter(out), "{{\"recno\":{},\"deleted\":{},\"values\":{{",
                           table_.RecNo(), table_.Deleted() ? "true" : "false");
            for (size_t i = 0; i < fields_.size(); ++i) {
                out += prefixes[i];
                value_.clear();
                switch (reader_.Read(*fields_[i], value_)) {
                    case ValueKind::kNull:
                        out += "null";
                        break;
                    case ValueKind::kNumber:
                        out += value_;
                        break;
                    case ValueKind::kLogical:
                        out += value_[0] == 'T' ? "true" : "false";
                        break;
                    case ValueKind::kDate:
                        out.push_back('"');
                        AppendIsoDate(out, value_);
                        out.push_back('"');
                        break;
                    case ValueKind::kBinary:
                        out.push_back('"');
                        AppendBase64(out, value_);
                        out.push_back('"');
                        break;
                    case ValueKind::kInvalid:
                        Warn(*fields_[i], value_);
                        out += "null";
                        break;
                    case ValueKind::kText:
                    case ValueKind::kDateTime:
                        out.push_back('"');
                        AppendJsonEscaped(out, value_);
                        out.push_back('"');
                        break;
                }
            }
            out += "}}";
        });
        out += "\n]}\n";
    }

    // Columns as wide as the field (up to 40) or its name, the record number and the deletion
    // mark first.
    void DumpText() {
        std::string& out = out_.buffer;
        std::vector<size_t> widths;
        out += fmt::format("{:>8} {}", "Record", "D");
        for (size_t i = 0; i < fields_.size(); ++i) {
            widths.push_back(
                std::max<size_t>(Width(names_[i]), std::min<size_t>(fields_[i]->length, 40)));
            out += fmt::format(" {}{:{}}", names_[i], "", widths.back() - Width(names_[i]));
        }
        out.push_back('\n');
        std::string shown;
        ForEachRecord([&] {
            fmt::format_to(std::back_inserter(out), "{:>8} {}", table_.RecNo(),
                           table_.Deleted() ? '*' : ' ');
            for (size_t i = 0; i < widths.size(); ++i) {
                ReadAsText(*fields_[i]);
                shown.clear();
                AppendLineEscaped(shown, value_);
                size_t width = Width(shown);
                out.push_back(' ');
                out += shown;
                if (width < widths[i]) out.append(widths[i] - width, ' ');
            }
            out.push_back('\n');
        });
    }

    // The value of field f in value_, binary values as hex: the plain and CSV forms. Returns the
    // kind read.
    ValueKind ReadAsText(const TxbFieldDesc& f) {
        value_.clear();
        const ValueKind kind = reader_.Read(f, value_);
        if (kind == ValueKind::kBinary) {
            bytes_.swap(value_);
            value_.clear();
            AppendHex(value_, bytes_);
        }
        return kind;
    }

    const DumpOptions& options_;
    Streams& io_;
    OpenTable open_;
    TxbCursorTable& table_;
    FieldReader reader_;
    Output out_;
    std::vector<const TxbFieldDesc*> fields_;
    std::vector<std::string> names_;
    std::string date_;
    std::unique_ptr<TxbExpHandler> filter_;
    std::string value_;
    std::string bytes_;
};

}  // namespace

void AddDumpCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "dump", "Print the records in file order, deleted records included and marked");
    auto options = std::make_shared<DumpOptions>();
    auto* json = sub->add_flag("--json", options->json,
                               "One JSON object with the version, code page, fields and records: "
                               "numbers as numbers, logicals as booleans, dates as ISO strings, "
                               "blank values null");
    sub->add_option("--limit", options->limit, "At most this many records")
        ->check(CLI::NonNegativeNumber);
    sub->add_option("--offset", options->offset,
                    "Leave out this many records first (of those --where accepts)")
        ->check(CLI::NonNegativeNumber);
    sub->add_flag("--csv", options->csv,
                  "CSV with a header line; the first column holds * for a deleted record; "
                  "blank values empty (append --header reads it back)")
        ->excludes(json);
    sub->add_option("--where", options->where,
                    "Only the records for which an xBase expression is true, for example "
                    "'LOJA=\"01\" .AND. ESTOQUE > 0'");
    sub->add_option("--fields", options->fields,
                    "Only these fields, in this order, separated by commas (CODIGO,ESTOQUE)");
    sub->add_option("FILE", options->file, "Table file")->required();
    AddTableOptions(sub, options->table);
    sub->footer(
        "Without --json or --csv: a column per field, memo and text values escaped (\\n, \\r, "
        "\\t, \\\\) so that one record is one line.");
    sub->callback([options, &action] {
        action = [options](Streams& io) {
            Format format = options->json  ? Format::kJson
                            : options->csv ? Format::kCsv
                                           : Format::kText;
            return Dumper(*options, io).Run(format);
        };
    });
}

}  // namespace kestrel::cli
