// kestrel update FILE [--where EXPR] --set FIELD=EXPR [--set ...]: stores the values of xBase
// expressions into fields of the records --where accepts, in place beside other users
// (RecordEditor). Every expression of a record is evaluated on the record as it was, then the
// values are stored. A value the field could only hold changed (text too long, more decimals than
// the field has, a number too big) is refused with record, field and value, as append refuses
// it: the record is left as it was and the refusals are listed at the end (exit status 1), or,
// with --lossy, stored changed with a warning.
#include <fmt/format.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "tools/kestrel/commands.h"
#include "tools/kestrel/record_editor.h"
#include "tools/kestrel/table_access.h"
#include "tools/kestrel/value_text.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_text.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel::cli {
namespace {

// Refusals listed in full; beyond this only counted.
constexpr size_t kListedRefusals = 100;

struct UpdateOptions {
    std::string file;
    std::string where;
    std::vector<std::string> sets;
    bool lossy = false;
    TableOptions table;
};

struct Assignment {
    const TxbFieldDesc* field;
    std::unique_ptr<TxbExpHandler> value;
    std::string text;  // the value of the current record in the field's text form (UTF-8)
};

// An expression's value in the text form FieldWriter takes.
void ValueText(const TxbExpValue& value, const TextCodec& codec, std::string& out) {
    out.clear();
    switch (value.type) {
        case TxbExpType::kText:
        case TxbExpType::kMemo:
            codec.Decode(out, value.text);
            break;
        case TxbExpType::kDate:
            if (value.number != kBlankDate) {
                out = expplatform::DayToStorage(exptext::TruncToInt(value.number));
            }
            break;
        case TxbExpType::kBoolean:
            out = value.logical ? "T" : "F";
            break;
        default:
            // Fifteen digits, what a double holds exactly: 10 * 1.1 is 11, not 11.000000000000002.
            if (IsNumericType(value.type)) out = fmt::format("{:.15g}", value.number);
            break;
    }
}

class Updater {
  public:
    Updater(const UpdateOptions& options, Streams& io)
        : options_(options),
          io_(io),
          editor_(options.file, options.where, options.table, io),
          table_(*editor_.Table().table),
          writer_(table_, *editor_.Table().codec),
          nulls_(table_) {
        for (const std::string& set : options.sets) Parse(set);
    }

    int Run() {
        int64_t changed = editor_.Run([this] { return Change(); });
        editor_.Close();
        io_.err << fmt::format("{} records updated\n", changed);
        if (!refused_.empty()) {
            io_.err << fmt::format("{} records left as they were:\n", refused_count_);
            for (const std::string& problem : refused_) io_.err << "  " << problem << '\n';
            if (refused_count_ > refused_.size()) {
                io_.err << fmt::format("  ... and {} more\n", refused_count_ - refused_.size());
            }
        }
        if (changed_values_ > 0) {
            io_.err << fmt::format("{} values stored changed (--lossy)\n", changed_values_);
        }
        return refused_count_ > 0 || changed_values_ > 0 ? kExitDoneWithIssues : kExitOk;
    }

  private:
    void Parse(const std::string& set) {
        size_t equals = set.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw ToolError(fmt::format("--set {}: not FIELD=EXPRESSION", set));
        }
        OpenTable& open = editor_.Table();
        std::string name;
        open.codec->Encode(name, platform::TrimBlanks(set.substr(0, equals)));
        name = platform::AsciiUpper(name);
        const TxbFieldDesc* field = nullptr;
        for (const TxbFieldDesc* f : UserFields(table_)) {
            if (platform::AsciiUpper(f->name) == name) field = f;
        }
        if (!field) {
            throw ToolError(fmt::format("--set {}: no field {} in table {}", set,
                                        open.codec->Decode(name), table_.FileName()));
        }
        for (const Assignment& a : assignments_) {
            if (a.field == field) {
                throw ToolError(fmt::format("--set {}: field {} is set twice", set,
                                            open.codec->Decode(name)));
            }
        }
        assignments_.push_back(
            {field, CompileExpression(open, set.substr(equals + 1), "--set"), {}});
    }

    RecordEditor::Outcome Change() {
        const TextCodec& codec = *editor_.Table().codec;
        for (Assignment& a : assignments_) ValueText(a.value->Evaluate(), codec, a.text);
        saved_.assign(table_.RecordBuffer(), table_.RecordBuffer() + table_.RecordLength());
        std::vector<std::string> warnings;
        for (Assignment& a : assignments_) {
            const TxbFieldDesc& f = *a.field;
            uint8_t* record = table_.RecordBuffer();
            // A fresh value: blank, not null, and a memo in a block of its own, so that the old
            // memo stays whole until the record no longer points at it.
            if (table_.IsMemoField(f.number) && table_.HasMemo()) {
                StoreMemoBlockNumber(table_, f.number, 0);
            } else {
                table_.PutRaw(f.number, "");
            }
            nulls_.SetNull(record, f, false);
            nulls_.SetShort(record, f, false);
            std::string reason;
            try {
                reason = writer_.Put(f, a.text, options_.lossy);
            } catch (const EKestrelError& e) {
                reason = e.what();
                if (options_.lossy) return Refuse(f, a.text, reason);
            }
            if (reason.empty()) continue;
            if (!options_.lossy) return Refuse(f, a.text, reason);
            warnings.push_back(Problem(f, a.text, reason));
        }
        for (const std::string& w : warnings) io_.err << "warning: " << w << " (stored changed)\n";
        changed_values_ += warnings.size();
        if (std::equal(saved_.begin(), saved_.end(), table_.RecordBuffer())) {
            return RecordEditor::Outcome::kUnchanged;
        }
        return RecordEditor::Outcome::kChanged;
    }

    std::string Problem(const TxbFieldDesc& f, const std::string& value,
                        const std::string& reason) const {
        return fmt::format("record {}, field {}, value \"{}\": {}", table_.RecNo(),
                           editor_.Table().codec->Decode(f.name), value, reason);
    }

    RecordEditor::Outcome Refuse(const TxbFieldDesc& f, const std::string& value,
                                 const std::string& reason) {
        std::copy(saved_.begin(), saved_.end(), table_.RecordBuffer());
        if (refused_.size() < kListedRefusals) refused_.push_back(Problem(f, value, reason));
        ++refused_count_;
        return RecordEditor::Outcome::kUnchanged;
    }

    const UpdateOptions& options_;
    Streams& io_;
    RecordEditor editor_;
    TxbCursorTable& table_;
    FieldWriter writer_;
    NullLayout nulls_;
    std::vector<Assignment> assignments_;
    std::vector<uint8_t> saved_;
    std::vector<std::string> refused_;
    size_t refused_count_ = 0;
    size_t changed_values_ = 0;
};

}  // namespace

void AddUpdateCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "update",
        "Store the values of expressions into fields of the records --where accepts (all "
        "without it); the table stays shared with other users");
    auto options = std::make_shared<UpdateOptions>();
    sub->add_option("FILE", options->file, "Table file")->required();
    sub->add_option("--where", options->where,
                    "Only the records this logical expression accepts (all without it)");
    sub->add_option("--set", options->sets,
                    "FIELD=EXPRESSION, for example ESTOQUE=ESTOQUE+1 or NOME=UPPER(NOME); "
                    "every expression sees the record as it was")
        ->required();
    sub->add_flag("--lossy", options->lossy,
                  "Store a value the field cannot hold as given changed (cut, rounded, ? for a "
                  "missing character) with a warning, instead of leaving the record as it was");
    AddTableOptions(sub, options->table);
    sub->footer(
        "Exit status 1 when a record was left as it was or a value stored changed (each is "
        "listed on standard error).");
    sub->callback([options, &action] {
        action = [options](Streams& io) { return Updater(*options, io).Run(); };
    });
}

}  // namespace kestrel::cli
