// kestrel convert FILE TARGET --codepage N: a copy of a table (every record, those marked deleted
// included) whose text is re-encoded into another code page: C and V fields and the contents of M
// memos are read in the table's code page and written in N, and the target's header carries N's
// mark.
// A character N cannot hold stops the conversion with its record and field, unless --lossy: then
// it is stored as "?" with a warning. The target is written under a temporary name and moved into
// place like a copy, so a failed or killed conversion leaves the target as it was.
#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "tools/kestrel/table_access.h"
#include "xbase/dbf_format.h"
#include "xbase/dbf_object.h"
#include "xbase/field_value.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel::cli {
namespace {

// Fields whose bytes are not text in the table's code page: binary-flagged ones (varbinary
// included) are kept as they are, and the other types hold numbers, dates or memo block numbers.
bool IsConvertedText(const TxbFieldDesc& f) {
    return (f.type == 'C' || f.type == 'M' || f.type == 'V') && !(f.flags & kFieldBinary);
}

class Recoder : public CopyRewrite {
  public:
    Recoder(const TextCodec& from, const TextCodec& to, uint8_t mark, bool lossy, Streams& io)
        : from_(from), to_(to), mark_(mark), lossy_(lossy), io_(io) {}

    void Record(XBO_dBHandler& target, int32_t source_record) override {
        uint8_t* record = target.RecordBuffer();
        for (const TxbFieldDesc& f : target.Fields()) {
            if (!IsConvertedText(f)) continue;
            if (f.type == 'V') {
                RecodeVarchar(target, f, source_record);
                continue;
            }
            if (f.type != 'C') continue;
            std::string_view bytes(reinterpret_cast<const char*>(record + f.offset), f.length);
            const size_t end = bytes.find_last_not_of(' ');
            if (end == std::string_view::npos || IsAscii(bytes.substr(0, end + 1))) continue;
            std::string text = Recode(bytes.substr(0, end + 1), f, source_record);
            if (text.size() > f.length) {
                Problem(f, source_record,
                        fmt::format("{} bytes in code page {} for a field of {}", text.size(),
                                    to_.Name(), f.length));
                text = FitInto(text, f.length);
            }
            std::memset(record + f.offset, ' ', f.length);
            std::memcpy(record + f.offset, text.data(), text.size());
        }
    }

    std::string Memo(std::string contents, const TxbFieldDesc& field,
                     int32_t source_record) override {
        if (!IsConvertedText(field) || IsAscii(contents)) return contents;
        return Recode(contents, field, source_record);
    }

    uint8_t CodePageMark() const override { return mark_; }

    size_t Changed() const { return changed_; }

  private:
    // A varchar's length lives in the record (its last byte and a _NullFlags bit), and a null one
    // has no text: the engine's value codecs read and store it, length and bits included.
    void RecodeVarchar(XBO_dBHandler& target, const TxbFieldDesc& f, int32_t source_record) {
        if (!reader_) {
            reader_.emplace(target, from_);
            writer_.emplace(target, to_);
        }
        utf8_.clear();
        if (reader_->Read(f, utf8_) != ValueKind::kText || IsAscii(utf8_)) return;
        const std::string why = writer_->Put(f, utf8_, lossy_);
        if (!why.empty()) Problem(f, source_record, why);
    }

    static bool IsAscii(std::string_view bytes) {
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        return true;
    }

    std::string Recode(std::string_view bytes, const TxbFieldDesc& f, int32_t source_record) {
        utf8_.clear();
        from_.Decode(utf8_, bytes);
        std::string out;
        if (to_.Encode(out, utf8_, lossy_) != TextCodec::Issue::kNone) {
            Problem(f, source_record,
                    fmt::format("a character that code page {} lacks", to_.Name()));
        }
        return out;
    }

    // The longest run of whole characters of text (in the target code page) that fits in width
    // bytes: a double-byte character is never cut in two.
    std::string FitInto(const std::string& text, size_t width) const {
        std::string utf8 = to_.Decode(text);
        std::string fitted;
        std::string one;
        for (size_t i = 0; i < utf8.size();) {
            size_t n = 1;
            while (i + n < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) {
                ++n;
            }
            one.clear();
            to_.Encode(one, std::string_view(utf8).substr(i, n), true);
            if (fitted.size() + one.size() > width) break;
            fitted += one;
            i += n;
        }
        return fitted;
    }

    // Refuses the conversion, or with --lossy reports what was stored changed.
    void Problem(const TxbFieldDesc& f, int32_t source_record, const std::string& what) {
        const std::string where =
            fmt::format("record {} field {}: {}", source_record, from_.Decode(f.name), what);
        if (!lossy_) throw ToolError(where + " (nothing written; --lossy stores it changed)");
        io_.err << "warning: " << where << " (stored changed)\n";
        ++changed_;
    }

    const TextCodec& from_;
    const TextCodec& to_;
    const uint8_t mark_;
    const bool lossy_;
    Streams& io_;
    std::string utf8_;
    size_t changed_ = 0;
    std::optional<FieldReader> reader_;
    std::optional<FieldWriter> writer_;
};

int RunConvert(const std::string& file, const std::string& target, int code_page, bool lossy,
               const TableOptions& options, Streams& io) {
    const uint8_t mark = MarkOfCodePage(code_page);
    const std::string name = IconvNameOfCodePage(code_page);
    if (mark == 0 || name.empty()) {
        throw ToolError(
            fmt::format("code page {} has no code-page mark a table header can carry", code_page));
    }
    TextCodec to(name);
    OpenTable open = Open(file, true, false, options, io);
    DBFObject& table = *open.table;
    // Every record is converted, those marked deleted too: converting is not packing.
    table.SetUseDeleted(true);
    ProgressBar bar(io.err, StandardErrorIsTerminal());
    table.SetOnStatus([&bar](int a, int b, int c) { bar.Report(a, b, c); });
    Recoder recoder(*open.codec, to, mark, lossy, io);
    CopyTable(table, TablePath(target), "", &recoder);
    // The mark names the code page now; a .cpg left beside the target would name another one.
    DropCodePageFile(TablePath(target));
    table.CloseFile();
    return recoder.Changed() > 0 ? kExitDoneWithIssues : kExitOk;
}

}  // namespace

void AddConvertCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "convert",
        "Copy a table (every record, with its memos) re-encoding its text (C fields, M memos) "
        "into another code page, marked in the new header; TARGET is replaced when it exists");
    auto file = std::make_shared<std::string>();
    auto target = std::make_shared<std::string>();
    auto code_page = std::make_shared<int>(0);
    auto lossy = std::make_shared<bool>(false);
    sub->add_option("FILE", *file, "Table file (.DBF added when there is no extension)")
        ->required();
    sub->add_option("TARGET", *target, "New table file (named as FILE is)")->required();
    sub->add_option("--codepage", *code_page, "Code page of the new table (1252, 1251, 437, ...)")
        ->required();
    sub->add_flag("--lossy", *lossy,
                  "Store a character the code page lacks as \"?\" (and cut a value too long for "
                  "its field) with a warning, instead of writing nothing");
    auto options = std::make_shared<TableOptions>();
    AddTableOptions(sub, *options);
    sub->callback([=, &action] {
        action = [=](Streams& io) {
            return RunConvert(*file, *target, *code_page, *lossy, *options, io);
        };
    });
}

}  // namespace kestrel::cli
