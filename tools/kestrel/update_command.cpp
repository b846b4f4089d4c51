// kestrel update FILE [--where EXPR] --set FIELD=EXPR [--set ...]: stores the values of xBase
// expressions into fields of the records --where accepts, in place beside other users
// (RecordEditor). Every expression of a record is evaluated on the record as it was, then the
// values are stored. A value the field could only hold changed (text too long, more decimals than
// the field has, a number too big) is refused with record, field and value, as append refuses
// it: the record is left as it was and the refusals are listed at the end (exit status 1), or,
// with --lossy, stored changed with a warning.
#include <fmt/format.h>

#include <cstring>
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
#include "xbase/field_value.h"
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

// The value of an assignment for the current record, kept from its evaluation until it is
// stored: a number as it is (FieldWriter::PutNumber), anything else in the field's text form
// (UTF-8).
class AssignedValue {
  public:
    void Set(const TxbExpValue& value, const TextCodec& codec) {
        text_.clear();
        is_number_ = false;
        switch (value.type) {
            case TxbExpType::kText:
            case TxbExpType::kMemo:
                codec.Decode(text_, value.text);
                break;
            case TxbExpType::kDate:
                if (value.number != kBlankDate) {
                    text_ = expplatform::DayToStorage(exptext::TruncToInt(value.number));
                }
                break;
            case TxbExpType::kBoolean:
                text_ = value.logical ? "T" : "F";
                break;
            default:
                is_number_ = IsNumericType(value.type);
                number_ = value.number;
                break;
        }
    }

    std::string StoreInto(FieldWriter& writer, const TxbFieldDesc& f, bool lossy) {
        return is_number_ ? writer.PutNumber(f, number_, lossy) : writer.Put(f, text_, lossy);
    }

    // The text form, for messages.
    std::string Text() const {
        char number[kNumberTextSize];
        return is_number_ ? std::string(NumberText(number_, number)) : text_;
    }

  private:
    std::string text_;
    bool is_number_ = false;
    double number_ = 0;
};

struct Assignment {
    const TxbFieldDesc* field;
    bool memo;  // the field keeps its value in the memo file
    std::unique_ptr<TxbExpHandler> value;
    AssignedValue assigned;
};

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
        assignments_.push_back({field,
                                table_.IsMemoField(field->number) && table_.HasMemo(),
                                CompileExpression(open, set.substr(equals + 1), "--set"),
                                {}});
    }

    RecordEditor::Outcome Change() {
        const TextCodec& codec = *editor_.Table().codec;
        for (Assignment& a : assignments_) a.assigned.Set(a.value->Evaluate(), codec);
        warnings_.clear();
        for (Assignment& a : assignments_) {
            const TxbFieldDesc& f = *a.field;
            uint8_t* record = table_.RecordBuffer();
            // A fresh value: blank, not null, and a memo in a block of its own, so that the old
            // memo stays whole until the record no longer points at it.
            if (a.memo) {
                StoreMemoBlockNumber(table_, f.number, 0);
            } else {
                std::memset(record + f.offset, ' ', f.length);
            }
            nulls_.SetNull(record, f, false);
            nulls_.SetShort(record, f, false);
            std::string reason;
            try {
                reason = a.assigned.StoreInto(writer_, f, options_.lossy);
            } catch (const EKestrelError& e) {
                reason = e.what();
                if (options_.lossy) return Refuse(f, a.assigned.Text(), reason);
            }
            if (reason.empty()) continue;
            if (!options_.lossy) return Refuse(f, a.assigned.Text(), reason);
            warnings_.push_back(Problem(f, a.assigned.Text(), reason));
        }
        for (const std::string& w : warnings_) io_.err << "warning: " << w << " (stored changed)\n";
        changed_values_ += warnings_.size();
        // The record as it was read is the handler's last read buffer.
        if (std::memcmp(table_.LastReadBuffer(), table_.RecordBuffer(), table_.RecordLength()) ==
            0) {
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
        std::memcpy(table_.RecordBuffer(), table_.LastReadBuffer(), table_.RecordLength());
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
    std::vector<std::string> warnings_;  // of the current record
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
