/*
 * Writes a count table as text, one line per record, in fixed-width SDF or in CSV. ExportText
 * checks that the table exists and picks the output name: the table's own name, or the first free
 * dated number for a prefix. It then creates the file and walks the cursor with one
 * RecordFormatter. At construction the formatter picks a path per field: plain text and whole
 * numbers are read raw from the record buffer, and every other field goes through FieldText to
 * SdfText or CsvText.
 */
#include "exchange/text_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "exchange/conversions.h"
#include "exchange/exchange.h"
#include "exchange/file_naming.h"
#include "exchange/output_file.h"
#include "exchange/text_util.h"
#include "platform/ascii.h"
#include "platform/regional.h"

namespace qpc {
namespace {

// The SDF form of HORA is its text with the colons dropped, cut to this many characters:
// "12:34:56" gives "123456".
constexpr size_t kHoraSdfWidth = 6;

std::string LeftJustified(std::string text, int width) {
    if (text.size() < static_cast<size_t>(width)) text.append(width - text.size(), ' ');
    return text;
}

// Right-justified in width with "0" in front (a minus sign thus stays behind the zeros: -5 in 6
// gives "0000-5"); a longer text is kept whole.
std::string ZeroFilled(std::string text, int width) {
    if (text.size() < static_cast<size_t>(width)) text.insert(0, width - text.size(), '0');
    return text;
}

// A negative decimals count is taken as 0. For example, 12.5 with 2 decimals gives "12.50".
std::string FixedDecimals(double value, int decimals) {
    return fmt::format("{:.{}f}", value, std::max(decimals, 0));
}

// A CSV text value in double quotes; a double quote inside it is doubled, so that a reader never
// takes it for the end of the value.
void AppendCsvQuoted(std::string& out, std::string_view text) {
    out += '"';
    // Each pass copies up to and including the next quote, adds its twin and drops what was
    // copied, so a"b gives "a""b".
    for (size_t quote; (quote = text.find('"')) != std::string_view::npos;
         text.remove_prefix(quote + 1)) {
        out.append(text.substr(0, quote + 1));
        out += '"';
    }
    out.append(text);
    out += '"';
}

bool IsZeroDate(const std::optional<kestrel::TxbDate>& date) {
    return !date || *date == kZeroDate;
}

// HORA is handled before the null check, so a missing HORA field still gives blanks: the layout's
// length, cut to six.
std::string SdfText(const FieldLayout& layout, const kestrel::TKestrelField* field) {
    if (layout.is_hora) {
        std::string text = LeftJustified(field ? field->AsString() : std::string(), layout.length);
        text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
        if (text.size() > kHoraSdfWidth) text.resize(kHoraSdfWidth);
        return text;
    }
    // Any other missing field gives no text at all.
    if (!field) return {};
    switch (layout.type) {
        case 'C':
        case 'M':
            return LeftJustified(field->AsString(), layout.length);
        case 'D': {
            auto date = field->AsDate();
            // An empty date keeps its 8-character column as blanks; any other date is 4-digit
            // year, 2-digit month and 2-digit day with no separator.
            if (IsZeroDate(date)) return std::string(8, ' ');
            return fmt::format("{:04}{:02}{:02}", date->year, date->month, date->day);
        }
        case 'L':
            return field->AsBoolean() ? "T" : "F";
        case 'N':
            // A whole number is a zero-filled integer. An N field with decimals falls through to
            // the F rule, so 12.5 in N;7;2 gives "0012.50".
            if (layout.decimals == 0) {
                return ZeroFilled(std::to_string(field->AsInteger()), layout.length);
            }
            [[fallthrough]];
        case 'F':
            return ZeroFilled(FixedDecimals(field->AsFloat(), layout.decimals), layout.length);
        default:
            return {};
    }
}

// HORA is trimmed but not quoted, so it keeps its colons. Text and memo are trimmed and quoted;
// dates, logicals and numbers are bare.
std::string CsvText(const FieldLayout& layout, const kestrel::TKestrelField* field) {
    if (layout.is_hora)
        return field ? std::string(platform::TrimControl(field->AsString())) : std::string();
    if (!field) return {};
    switch (layout.type) {
        case 'C':
        case 'M': {
            std::string quoted;
            AppendCsvQuoted(quoted, platform::TrimControl(field->AsString()));
            return quoted;
        }
        case 'D': {
            auto date = field->AsDate();
            if (IsZeroDate(date)) return {};
            // The date separator is read from the regional settings on each call. The decimal
            // point stays "." because this fmt format does not use the locale.
            char separator = platform::Regional().date_separator;
            return fmt::format("{:04}{}{:02}{}{:02}", date->year, separator, date->month,
                               separator, date->day);
        }
        case 'L':
            return field->AsBoolean() ? "TRUE" : "FALSE";
        case 'N':
            if (layout.decimals == 0) return std::to_string(field->AsInteger());
            [[fallthrough]];
        case 'F':
            return FixedDecimals(field->AsFloat(), layout.decimals);
        default:
            return {};
    }
}

// These are the type letters that SdfText and CsvText format. The formatter looks up a field only
// for these and for HORA.
bool IsFormattedType(char type) {
    return type == 'C' || type == 'M' || type == 'D' || type == 'L' || type == 'N' || type == 'F';
}

ExportOutcome ExportText(ExchangeContext& context, const std::string& folder,
                         const std::string& prefix, const std::string& table, TextFormat format) {
    bool sdf = format == TextFormat::kSdf;
    ExportOutcome outcome;
    // Logs the line and keeps it, without its leading "> ", as the failure. It returns that
    // outcome for the early exits below.
    auto fail = [&](const std::string& line) {
        context.log.Append(line);
        outcome.failure = line.substr(2);
        return outcome;
    };
    // The table is found without regard to letter case. A missing table stops the export before
    // any file is created.
    if (!platform::Files().Exists(platform::ResolveCaseInsensitive(JoinPath(folder, table))))
        return fail("> Arquivo " + table + " não encontrado!");
    const std::string& repository = sdf ? context.settings.sdf_folder : context.settings.csv_folder;
    std::string name;
    // Without a prefix, the file takes the table's name with a lower-case extension (T.DBF gives
    // T.txt). With a prefix, it takes the first free dated number in the repository and an
    // upper-case extension.
    if (prefix.empty()) {
        name = ChangeExtension(table, sdf ? ".txt" : ".csv");
    } else {
        std::string extension = sdf ? ".TXT" : ".CSV";
        auto free_name = FindFreeExportName(prefix, extension, repository);
        if (!free_name)
            return fail(NoFreeNameLine(repository,
                                       prefix + MonthDayCode(Today()) + "??" + extension));
        name = *free_name;
    }
    std::string path = JoinPath(repository, name);
    OutputFile out;
    // The file is created before the table is opened, so a failure here leaves the cursor closed.
    if (!out.Create(path)) return fail("> Arquivo " + path + " não pode ser criado!");
    kestrel::TKestrelDataSet& data_set = context.data_set;
    OpenTable(data_set, folder, table);
    ReadAheadOn(data_set);
    int64_t count = 0;
    // An empty table logs no "Exportando" line, but it still commits an empty file and reports 0
    // records.
    if (!data_set.IsEmpty()) {
        context.log.Append("> Exportando dados para " + path);
        RecordFormatter formatter(format, data_set);
        std::string line;
        for (data_set.First(); !data_set.Eof(); data_set.Next()) {
            line.clear();
            formatter.AppendLine(line);
            line += "\r\n";
            out.Write(line);
            ++count;
        }
    }
    data_set.Close();
    out.Commit();
    context.log.Append("   Exportação de " + std::to_string(count) + " registros concluída!");
    return {true, path, count, {}};
}

}  // namespace

std::string FieldText(TextFormat format, const FieldLayout& layout,
                      const kestrel::TKestrelField* field) {
    return format == TextFormat::kSdf ? SdfText(layout, field) : CsvText(layout, field);
}

// layouts_, fields_ and paths_ are parallel, with one entry per table field in table order.
// AppendLine relies on this, because it reads the record buffer by 1-based position.
RecordFormatter::RecordFormatter(TextFormat format, kestrel::TKestrelDataSet& data_set)
    : format_(format), table_(data_set.Handler()), layouts_(TableLayout(data_set)) {
    for (const FieldLayout& layout : layouts_) {
        bool wanted = layout.is_hora || IsFormattedType(layout.type);
        fields_.push_back(wanted ? data_set.FindField(layout.name) : nullptr);
        Path path = Path::kGeneral;
        // Plain text takes the raw path only when the cursor does not translate ASCII, since only
        // then do the stored bytes match the field's text. HORA always takes the general path.
        if (!layout.is_hora && !data_set.TranslateASCII() && layout.type == 'C') {
            path = Path::kText;
        } else if (!layout.is_hora && layout.type == 'N' && layout.decimals == 0) {
            path = Path::kWholeNumber;
        }
        // A field the cursor lacks falls back to the general path, where FieldText gives its empty
        // or blank text.
        paths_.push_back(fields_.back() ? path : Path::kGeneral);
    }
}

void RecordFormatter::AppendLine(std::string& out) const {
    bool sdf = format_ == TextFormat::kSdf;
    for (size_t i = 0; i < layouts_.size(); ++i) {
        if (!sdf && i > 0) out += ',';
        const FieldLayout& layout = layouts_[i];
        int number = static_cast<int>(i) + 1;
        switch (paths_[i]) {
            case Path::kText: {
                std::string_view text = platform::TrimBlanksRight(table_.RawView(number));
                if (sdf) {
                    out += text;
                    // SDF pads text with blanks to the layout length; a longer text is not cut.
                    if (text.size() < static_cast<size_t>(layout.length)) {
                        out.append(static_cast<size_t>(layout.length) - text.size(), ' ');
                    }
                } else {
                    AppendCsvQuoted(out, platform::TrimControl(text));
                }
                break;
            }
            case Path::kWholeNumber: {
                // As TKestrelField::AsInteger: halves go to the even neighbour.
                auto value = static_cast<int64_t>(std::nearbyint(table_.GetNumber(number)));
                fmt::format_int digits(value);
                // SDF zero-fills in front, so -5 in width 6 gives "0000-5". CSV writes the digits
                // bare.
                if (sdf && digits.size() < static_cast<size_t>(layout.length)) {
                    out.append(static_cast<size_t>(layout.length) - digits.size(), '0');
                }
                out.append(digits.data(), digits.size());
                break;
            }
            case Path::kGeneral:
                out += FieldText(format_, layout, fields_[i]);
                break;
        }
    }
}

ExportOutcome ExportCountsSdf(ExchangeContext& context, const std::string& folder,
                              const std::string& prefix, const std::string& table) {
    return ExportText(context, folder, prefix, table, TextFormat::kSdf);
}

ExportOutcome ExportCountsCsv(ExchangeContext& context, const std::string& folder,
                              const std::string& prefix, const std::string& table) {
    return ExportText(context, folder, prefix, table, TextFormat::kCsv);
}

}  // namespace qpc
