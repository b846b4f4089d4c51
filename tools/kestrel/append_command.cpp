// kestrel append FILE: appends one record per CSV line of standard input, with the table opened
// shared so that several appenders can run at once. Values are in field order, or matched to
// fields by the names of a header line (--header, which takes what `dump --csv` prints). A value
// the field cannot hold as given is an error naming the line, the field and the value; --lossy
// stores it changed with a warning instead, --skip-bad-lines appends the good lines and reports
// the bad ones at the end.
//
// Records are appended in runs under one append lock (XBO_dBaseDBF::BeginAppendRun): a run ends
// when the input has nothing more buffered, after kRunRecords records or after kRunTime, so a
// slow producer never keeps other appenders waiting, and a fast one pays for the lock and the
// header once per run instead of once per record. An autoincrement field (Visual FoxPro 0x31)
// without a value gets the table's next one.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>

#include "platform/ascii.h"
#include "tools/kestrel/commands.h"
#include "tools/kestrel/csv.h"
#include "tools/kestrel/progress_bar.h"
#include "tools/kestrel/table_access.h"
#include "tools/kestrel/value_text.h"
#include "xbase/kestrel_errors.h"
#include "xbase/progress.h"

namespace kestrel::cli {
namespace {

constexpr int kRunRecords = 16384;
constexpr auto kRunTime = std::chrono::milliseconds(200);
constexpr const char* kDeletedColumn = "deleted";

struct AppendOptions {
    std::string file;
    bool header = false;
    bool skip_bad_lines = false;
    bool lossy = false;
    TableOptions table;
};

// A value as a message shows it: quoted, control characters and bytes of broken UTF-8 escaped.
std::string Shown(std::string_view value) {
    const bool valid = IsValidUtf8(value);
    std::string out = "\"";
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || (!valid && b >= 0x80)) {
            out += fmt::format("\\x{:02X}", b);
        } else {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
    }
    return out + "\"";
}

class Appender {
  public:
    Appender(const AppendOptions& options, Streams& io)
        : options_(options),
          io_(io),
          open_(Open(options.file, true, true, options.table, io)),
          table_(*open_.table),
          writer_(table_, *open_.codec),
          fields_(UserFields(table_)) {}

    int Run() {
        CsvReader reader(io_.in);
        // How much of the input was read, when it is a file: a pipe has no size to show against.
        struct stat input {};
        const bool file_input =
            &io_.in == &std::cin && fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode);
        WalkProgress progress(io_.err, file_input && StandardErrorIsTerminal(),
                              static_cast<int>(TxbProgressPhase::kWriteRecords),
                              file_input ? input.st_size : 0);
        std::vector<std::string> values;
        if (options_.header) {
            if (!reader.Next(values)) return Finish();
            MapHeader(values);
        } else {
            columns_ = fields_;
        }
        auto run_start = std::chrono::steady_clock::now();
        int in_run = 0;
        while (reader.Next(values)) {
            if (file_input) progress.Step(lseek(STDIN_FILENO, 0, SEEK_CUR));
            if (values.size() == 1 && values[0].empty()) continue;  // an empty line
            // The run starts before the record is filled: autoincrement values are taken under
            // the append lock.
            if (!table_.InAppendRun()) {
                BeginAppendRun(table_, options_.table.wait_seconds);
                run_start = std::chrono::steady_clock::now();
                in_run = 0;
            }
            if (Store(reader.Line(), values)) {
                table_.Append();
                if (deleted_) table_.DeleteRecord();
                ++appended_;
            } else if (!options_.skip_bad_lines) {
                break;
            }
            if (++in_run >= kRunRecords || !reader.Buffered() ||
                std::chrono::steady_clock::now() - run_start >= kRunTime) {
                table_.EndAppendRun();
            }
        }
        return Finish();
    }

  private:
    // Columns are matched to fields by name without regard to case; a name that occurs twice
    // (a table with two fields of one name) takes the fields of that name in order.
    void MapHeader(const std::vector<std::string>& names) {
        std::vector<bool> used(fields_.size(), false);
        for (size_t i = 0; i < names.size(); ++i) {
            if (i == 0 && names[i] == kDeletedColumn) {
                columns_.push_back(nullptr);
                continue;
            }
            std::string bytes;
            open_.codec->Encode(bytes, names[i]);
            std::string wanted = platform::AsciiUpper(platform::TrimBlanks(bytes));
            const TxbFieldDesc* match = nullptr;
            for (size_t k = 0; k < fields_.size() && !match; ++k) {
                if (!used[k] && platform::AsciiUpper(fields_[k]->name) == wanted) {
                    used[k] = true;
                    match = fields_[k];
                }
            }
            if (!match) {
                const bool field = std::any_of(fields_.begin(), fields_.end(), [&](auto* f) {
                    return platform::AsciiUpper(f->name) == wanted;
                });
                throw ToolError(
                    field ? fmt::format("header line: column {} ({}) is duplicated: an earlier "
                                        "column names that field",
                                        i + 1, Shown(names[i]))
                          : fmt::format("header line: column {} ({}) is no field of {}", i + 1,
                                        Shown(names[i]), table_.FileName()));
            }
            columns_.push_back(match);
        }
    }

    // Fills the record buffer from one line; false (reported or kept for the end) for a bad one.
    bool Store(int line, const std::vector<std::string>& values) {
        deleted_ = false;
        if (values.size() != columns_.size()) {
            return Bad(fmt::format("line {}: {} values for the {} {} of {}", line, values.size(),
                                   columns_.size(), options_.header ? "columns" : "fields",
                                   table_.FileName()));
        }
        writer_.Blank();
        given_.assign(table_.Fields().size() + 1, false);
        for (size_t i = 0; i < values.size(); ++i) {
            const TxbFieldDesc* f = columns_[i];
            if (f) given_[f->number] = !platform::TrimBlanks(values[i]).empty();
            if (!f) {
                std::string_view mark = platform::TrimBlanks(values[i]);
                if (mark == "*") {
                    deleted_ = true;
                } else if (!mark.empty()) {
                    return Bad(
                        fmt::format("line {}, column {}, value {}: not a deletion mark "
                                    "(\"*\" or nothing)",
                                    line, kDeletedColumn, Shown(values[i])));
                }
                continue;
            }
            std::string reason;
            try {
                reason = writer_.Put(*f, values[i], options_.lossy);
            } catch (const EKestrelError& e) {
                reason = e.what();
                if (options_.lossy) return Bad(Problem(line, *f, values[i], reason));
            }
            if (reason.empty()) continue;
            std::string problem = Problem(line, *f, values[i], reason);
            if (!options_.lossy) return Bad(problem);
            io_.err << "warning: " << problem << " (stored changed)\n";
            ++changed_;
        }
        for (const TxbFieldDesc* f : fields_) {
            if ((f->flags & kFieldAutoincrement) && !given_[f->number]) {
                table_.PutNumber(f->number, table_.TakeAutoincrement(f->number));
            }
        }
        return true;
    }

    std::string Problem(int line, const TxbFieldDesc& f, std::string_view value,
                        const std::string& reason) const {
        return fmt::format("line {}, field {}, value {}: {}", line, open_.codec->Decode(f.name),
                           Shown(value), reason);
    }

    bool Bad(const std::string& problem) {
        if (options_.skip_bad_lines) {
            skipped_.push_back(problem);
        } else {
            io_.err << problem << '\n';
            failed_ = true;
        }
        return false;
    }

    int Finish() {
        table_.EndAppendRun();
        table_.CloseFile();
        if (!skipped_.empty()) {
            io_.err << fmt::format("{} bad lines skipped:\n", skipped_.size());
            for (const std::string& problem : skipped_) io_.err << "  " << problem << '\n';
        }
        if (changed_ > 0) {
            io_.err << fmt::format("{} values stored changed (--lossy)\n", changed_);
        }
        io_.err << fmt::format("{} records appended\n", appended_);
        if (failed_) return kExitError;
        return !skipped_.empty() || changed_ > 0 ? kExitDoneWithIssues : kExitOk;
    }

    const AppendOptions& options_;
    Streams& io_;
    OpenTable open_;
    TxbCursorTable& table_;
    FieldWriter writer_;
    std::vector<const TxbFieldDesc*> fields_;
    std::vector<const TxbFieldDesc*> columns_;  // null: the deletion mark
    std::vector<bool> given_;                   // by field number: a value was given on this line
    bool deleted_ = false;
    bool failed_ = false;
    int appended_ = 0;
    int changed_ = 0;
    std::vector<std::string> skipped_;
};

}  // namespace

void AddAppendCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "append",
        "Append one record per CSV line read from standard input (UTF-8, converted to the "
        "table's code page); the table is opened shared, so several appenders may run at once");
    auto options = std::make_shared<AppendOptions>();
    sub->add_option("FILE", options->file, "Table file")->required();
    sub->add_flag("--header", options->header,
                  "The first line names the columns: matched to fields by name, in any order; "
                  "an unknown name is an error. A first column \"deleted\" holding * appends the "
                  "record deleted, so the output of dump --csv appends as it is");
    sub->add_flag("--skip-bad-lines", options->skip_bad_lines,
                  "Append every good line and list the bad ones (line, field, reason) at the "
                  "end, with exit status 1. Without it the first bad line stops the run; the "
                  "lines before it stay appended");
    sub->add_flag("--lossy", options->lossy,
                  "Store a value the field cannot hold as given changed (cut to the field, ? "
                  "for a character the code page lacks, blank for a wrong date or number) with "
                  "a warning per value, and exit with status 1 at the end");
    AddTableOptions(sub, options->table);
    sub->footer(
        "Values: C text; N and F numbers with \".\" as decimal point, no more decimals than "
        "the field has; D yyyymmdd or yyyy-mm-dd; L T, F, Y or N; M text; an empty value "
        "leaves the field blank (null).");
    sub->callback([options, &action] {
        action = [options](Streams& io) { return Appender(*options, io).Run(); };
    });
}

}  // namespace kestrel::cli
