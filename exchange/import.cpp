#include "exchange/import.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "exchange/conversions.h"
#include "exchange/line_reader.h"
#include "exchange/output_file.h"
#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "xbase/cursor/dataset.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/sort_order.h"

namespace qpc {
namespace {

enum class ImportFormat { kSdf, kCsv };

constexpr int kHoraWidth = 6;
constexpr int kDateWidth = 8;
constexpr size_t kListedSkippedLines = 10;

// A table field with what storing an import text into it needs.
struct ImportField {
    FieldLayout layout;
    kestrel::TKestrelField* field = nullptr;  // null for a type the import does not store
    int width = 0;                            // fixed-width text: characters taken
};

// The width a field takes in a fixed-width line.
int SdfWidth(const FieldLayout& layout) {
    if (layout.is_hora) return kHoraWidth;
    if (layout.type == 'D') return kDateWidth;
    return layout.length;
}

bool IsStoredType(char type) {
    switch (type) {
        case 'C':
        case 'M':
        case 'D':
        case 'F':
        case 'L':
        case 'N':
            return true;
        default:
            return false;
    }
}

// Stores one text into its field by the field's type letter.
void StoreText(const ImportField& f, std::string_view text) {
    kestrel::TKestrelField& field = *f.field;
    switch (f.layout.type) {
        case 'C':
        case 'M':
            field.SetAsString(platform::TrimControl(text));
            return;
        case 'D': {
            kestrel::TxbDate date = TextToDate(text);
            // The zero date is stored as an empty date, the form it is written in.
            field.SetAsDate(date == kZeroDate ? std::nullopt : std::optional(date));
            return;
        }
        case 'L':
            field.SetAsBoolean(TextToBoolean(text));
            return;
        case 'N':
            if (f.layout.decimals == 0) {
                field.SetAsInteger(TextToInteger(text));
                return;
            }
            [[fallthrough]];
        case 'F':
            field.SetAsFloat(TextToFloat(text));
            return;
        default:
            return;
    }
}

// HORA of a fixed-width line: the six characters stored as text, and a stored text of exactly six
// characters shown as a time ("123456" becomes "12:34:56").
void StoreHora(kestrel::TKestrelField& field, std::string_view text) {
    field.SetAsString(platform::TrimControl(text));
    std::string stored = field.AsString();
    if (stored.size() == 6) {
        field.SetAsString(stored.substr(0, 2) + ":" + stored.substr(2, 2) + ":" +
                          stored.substr(4, 2));
    }
}

// What a line of the file brought besides its record.
struct LineOutcome {
    std::optional<std::string> skipped;  // why the line was passed over
    std::vector<std::string> cut;        // character fields whose text was longer than the field
};

// The record of one line (already in the table's code page). Throws what the engine throws.
LineOutcome ImportLine(kestrel::TKestrelDataSet& data_set, const std::vector<ImportField>& fields,
                       size_t sdf_minimum, ImportFormat format, const std::string& line) {
    LineOutcome outcome;
    std::vector<std::string> values;
    if (format == ImportFormat::kSdf) {
        if (line.size() < sdf_minimum) {
            outcome.skipped = "linha de " + std::to_string(line.size()) +
                              " caracteres, menos que os " + std::to_string(sdf_minimum) +
                              " dos campos";
            return outcome;
        }
    } else {
        values = SplitCsvLine(line);
        if (values.size() < fields.size()) {
            outcome.skipped = std::to_string(values.size()) + " valores, menos que os " +
                              std::to_string(fields.size()) + " campos";
            return outcome;
        }
    }
    data_set.Insert();
    size_t position = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const ImportField& f = fields[i];
        std::string_view text;
        if (format == ImportFormat::kSdf) {
            text = std::string_view(line).substr(position, static_cast<size_t>(f.width));
            position += static_cast<size_t>(f.width);
        } else {
            text = values[i];
        }
        if (!f.field) continue;
        if (format == ImportFormat::kSdf && f.layout.is_hora) {
            StoreHora(*f.field, text);
        } else {
            if ((f.layout.type == 'C') &&
                platform::TrimControl(text).size() > static_cast<size_t>(f.layout.length))
                outcome.cut.push_back(f.layout.name);
            StoreText(f, text);
        }
    }
    data_set.Post();
    return outcome;
}

// How the bytes of an import file are read. A file that opens with the UTF-8 byte-order mark, or
// that is valid UTF-8 and holds bytes above 0x7F, is UTF-8 (what today's editors write) and is
// converted line by line into the table's code page, Windows-1252; any other file already is
// Windows-1252 and is taken as it is. Without the conversion an "Ã" written as UTF-8 would be
// stored as two characters, "Ã£", on every product.
enum class FileText { kAnsi, kUtf8 };

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

FileText DetectFileText(platform::File& file, const std::string& path) {
    LineReader reader(file, path);
    std::string line;
    bool high_bytes = false;
    bool first = true;
    while (reader.Next(line)) {
        if (first && line.starts_with(kUtf8Mark)) return FileText::kUtf8;
        first = false;
        if (!high_bytes)
            high_bytes = std::any_of(line.begin(), line.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (!platform::IsValidUtf8(line)) return FileText::kAnsi;
    }
    return high_bytes ? FileText::kUtf8 : FileText::kAnsi;
}

// A line of a UTF-8 file in Windows-1252; the reason when it cannot be converted without loss.
std::optional<std::string> ToTableText(std::string& line, bool first_line) {
    if (first_line && line.starts_with(kUtf8Mark)) line.erase(0, kUtf8Mark.size());
    std::string ansi;
    const platform::AnsiConversion conversion = platform::Utf8ToAnsiExact(line, &ansi);
    switch (conversion.result) {
        case platform::AnsiConversion::Result::kConverted:
            line = std::move(ansi);
            return std::nullopt;
        case platform::AnsiConversion::Result::kMissingCharacter:
            return "o caractere \"" + conversion.missing +
                   "\" não existe na página de código da tabela (Windows-1252)";
        case platform::AnsiConversion::Result::kInvalidUtf8:
            break;
    }
    return std::string("texto UTF-8 inválido");
}

// Replaces folder + table by its copy sorted by sort_key; the cursor is open on the table and is
// left closed. The sorted copy is written beside it and renamed over it when complete.
void SortInPlace(kestrel::TKestrelDataSet& data_set, const std::string& folder,
                 const std::string& sort_key) {
    std::string target = data_set.TablePath();
    std::string sorted = JoinPath(folder, kSortWorkTable);
    data_set.SortFile(sorted, "", kestrel::kSortAscending, sort_key);
    data_set.Close();
    ReplaceTableFile(sorted, target);
}

// Imports one file into folder + table; false when there was no file to import. replaced names
// the file whose import this one replaces, for the log.
bool ImportFile(ExchangeContext& context, const std::string& folder, const std::string& sort_key,
                const std::string& table, ImportFormat format, const std::string& replaced = "") {
    bool sdf = format == ImportFormat::kSdf;
    const std::string& repository = sdf ? context.settings.sdf_folder : context.settings.csv_folder;
    std::string path = platform::ResolveCaseInsensitive(
        JoinPath(repository, ChangeExtension(table, sdf ? ".txt" : ".csv")));
    if (!platform::Files().Exists(path)) return false;

    platform::OpenError error = platform::OpenError::kNone;
    std::unique_ptr<platform::File> file =
        platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
    if (!file) {
        context.log.Append("> Arquivo " + path + " não pode ser aberto!");
    } else {
        context.log.Append("> Importando dados de " + path);
        if (!replaced.empty())
            context.log.Append("   Substitui os produtos importados de " + replaced +
                               " (vale o arquivo CSV)");
        const FileText text = DetectFileText(*file, path);
        if (text == FileText::kUtf8)
            context.log.Append("   Arquivo em UTF-8: convertido para a página de código da tabela");
        PrepareEmptyTable(context, folder, table);
        kestrel::TKestrelDataSet& data_set = context.data_set;
        OpenTable(data_set, folder, table);

        std::vector<ImportField> fields;
        size_t sdf_minimum = 0;
        for (FieldLayout& layout : TableLayout(data_set)) {
            ImportField f;
            f.width = SdfWidth(layout);
            sdf_minimum += static_cast<size_t>(f.width);
            if (IsStoredType(layout.type) || (sdf && layout.is_hora)) {
                f.field = data_set.FindField(layout.name);
            }
            f.layout = std::move(layout);
            fields.push_back(std::move(f));
        }

        LineReader reader(*file, path);
        std::string line;
        int64_t skipped = 0;
        std::vector<int64_t> skipped_numbers;
        std::vector<std::string> reasons;  // of the listed lines
        int64_t cuts = 0;
        std::vector<std::string> cut_lines;
        while (reader.Next(line)) {
            LineOutcome outcome;
            try {
                if (text == FileText::kUtf8)
                    outcome.skipped = ToTableText(line, reader.LineNumber() == 1);
                if (!outcome.skipped)
                    outcome = ImportLine(data_set, fields, sdf_minimum, format, line);
            } catch (const kestrel::EKestrelError& e) {
                context.log.Append(std::string("> ") + e.what());
                outcome.skipped = e.what();
            } catch (const kestrel::EDatabaseError& e) {
                context.log.Append(std::string("> ") + e.what());
                outcome.skipped = e.what();
            }
            if (outcome.skipped) {
                // A record half-filled by a failing line is discarded, never posted later.
                if (data_set.State() == kestrel::TxbDataSetState::kInsert) data_set.Cancel();
                ++skipped;
                if (skipped_numbers.size() < kListedSkippedLines) {
                    skipped_numbers.push_back(reader.LineNumber());
                    reasons.push_back("   Linha " + std::to_string(reader.LineNumber()) +
                                      " ignorada: " + *outcome.skipped);
                }
                continue;
            }
            for (const std::string& name : outcome.cut) {
                if (++cuts > static_cast<int64_t>(kListedSkippedLines)) continue;
                cut_lines.push_back("   Linha " + std::to_string(reader.LineNumber()) + ": " +
                                    name + " cortado no tamanho do campo" +
                                    (platform::SameNameIgnoringCase(name, sort_key) ||
                                             name == fields.front().layout.name
                                         ? "; dois produtos podem ficar com o mesmo código"
                                         : ""));
            }
        }
        context.log.Append("   " + std::to_string(data_set.RecordCount()) + " registros");
        if (skipped > 0) context.log.Append(SkippedLinesLine(skipped, skipped_numbers));
        for (const std::string& reason : reasons) context.log.Append(reason);
        for (const std::string& cut : cut_lines) context.log.Append(cut);
        if (cuts > static_cast<int64_t>(kListedSkippedLines))
            context.log.Append("   " + std::to_string(cuts) +
                               " valores cortados no tamanho do campo");
        if (!sort_key.empty()) {
            SortInPlace(data_set, folder, sort_key);
        } else {
            data_set.Close();
        }
        file->Close();
        file.reset();
    }
    // Renaming over an older ".bak" replaces it in one step.
    platform::Files().Rename(path, ChangeExtension(path, ".bak"));
    context.log.Append("   Importação concluída!");
    return true;
}

}  // namespace

std::string SkippedLinesLine(int64_t count, const std::vector<int64_t>& first_numbers) {
    if (count <= 0) return {};
    std::string line =
        "   " + std::to_string(count) + (count == 1 ? " linha ignorada: " : " linhas ignoradas: ");
    for (size_t i = 0; i < first_numbers.size() && i < kListedSkippedLines; ++i) {
        if (i > 0) line += ", ";
        line += std::to_string(first_numbers[i]);
    }
    return line;
}

bool ImportProductsSdf(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table) {
    return ImportFile(context, folder, sort_key, table, ImportFormat::kSdf);
}

bool ImportProductsCsv(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table,
                       const std::string& replaced) {
    return ImportFile(context, folder, sort_key, table, ImportFormat::kCsv, replaced);
}

void ImportProducts(ExchangeContext& context, const std::string& folder,
                    const std::string& sort_key, const std::string& table) {
    // Both files: the comma-separated one wins, and its log says it replaced the other.
    const std::string sdf_name = ChangeExtension(table, ".txt");
    const bool sdf = ImportProductsSdf(context, folder, sort_key, table);
    ImportProductsCsv(context, folder, sort_key, table, sdf ? sdf_name : "");
}

void PrepareEmptyTable(ExchangeContext& context, const std::string& folder,
                       const std::string& table) {
    kestrel::TKestrelDataSet& data_set = context.data_set;
    const std::string& application_folder = context.settings.application_folder;
    OpenTable(data_set, application_folder, table);
    if (!platform::SameFolder(folder, application_folder)) {
        platform::MakeFolders(folder);
        data_set.CopyFile(JoinPath(folder, table), "");
        OpenTable(data_set, folder, table);
    }
    data_set.Zap();
    data_set.Close();
}

}  // namespace qpc
