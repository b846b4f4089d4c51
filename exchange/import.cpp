#include "exchange/import.h"

#include <memory>
#include <optional>
#include <vector>

#include "exchange/conversions.h"
#include "exchange/line_reader.h"
#include "exchange/output_file.h"
#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "platform/ascii.h"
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

// The record of one line; false when the line is skipped. Throws what the engine throws.
bool ImportLine(kestrel::TKestrelDataSet& data_set, const std::vector<ImportField>& fields,
                size_t sdf_minimum, ImportFormat format, const std::string& line) {
    std::vector<std::string> values;
    if (format == ImportFormat::kSdf) {
        if (line.size() < sdf_minimum) return false;
    } else {
        values = SplitCsvLine(line);
        if (values.size() < fields.size()) return false;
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
            StoreText(f, text);
        }
    }
    data_set.Post();
    return true;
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

void ImportFile(ExchangeContext& context, const std::string& folder, const std::string& sort_key,
                const std::string& table, ImportFormat format) {
    bool sdf = format == ImportFormat::kSdf;
    const std::string& repository = sdf ? context.settings.sdf_folder : context.settings.csv_folder;
    std::string path = platform::ResolveCaseInsensitive(
        JoinPath(repository, ChangeExtension(table, sdf ? ".txt" : ".csv")));
    if (!platform::Files().Exists(path)) return;

    platform::OpenError error = platform::OpenError::kNone;
    std::unique_ptr<platform::File> file =
        platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
    if (!file) {
        context.log.Append("> Arquivo " + path + " não pode ser aberto!");
    } else {
        context.log.Append("> Importando dados de " + path);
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
        while (reader.Next(line)) {
            bool imported = false;
            try {
                imported = ImportLine(data_set, fields, sdf_minimum, format, line);
            } catch (const kestrel::EKestrelError& e) {
                context.log.Append(std::string("> ") + e.what());
            } catch (const kestrel::EDatabaseError& e) {
                context.log.Append(std::string("> ") + e.what());
            }
            if (!imported) {
                // A record half-filled by a failing line is discarded, never posted later.
                if (data_set.State() == kestrel::TxbDataSetState::kInsert) data_set.Cancel();
                ++skipped;
                if (skipped_numbers.size() < kListedSkippedLines) {
                    skipped_numbers.push_back(reader.LineNumber());
                }
            }
        }
        context.log.Append("   " + std::to_string(data_set.RecordCount()) + " registros");
        if (skipped > 0) context.log.Append(SkippedLinesLine(skipped, skipped_numbers));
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
}

}  // namespace

std::string SkippedLinesLine(int64_t count, const std::vector<int64_t>& first_numbers) {
    if (count <= 0) return {};
    std::string line = "   " + std::to_string(count) +
                       (count == 1 ? " linha ignorada: " : " linhas ignoradas: ");
    for (size_t i = 0; i < first_numbers.size() && i < kListedSkippedLines; ++i) {
        if (i > 0) line += ", ";
        line += std::to_string(first_numbers[i]);
    }
    return line;
}

void ImportProductsSdf(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table) {
    ImportFile(context, folder, sort_key, table, ImportFormat::kSdf);
}

void ImportProductsCsv(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table) {
    ImportFile(context, folder, sort_key, table, ImportFormat::kCsv);
}

void ImportProducts(ExchangeContext& context, const std::string& folder,
                    const std::string& sort_key, const std::string& table) {
    ImportProductsSdf(context, folder, sort_key, table);
    ImportProductsCsv(context, folder, sort_key, table);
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
