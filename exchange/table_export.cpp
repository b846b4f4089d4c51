// The count exports to a dated table copy and to the SAVE Quadrant inventory file.
//
// The SAVE Quadrant file groups the counts by store: a store header line ("1", the store in 3
// digits, 8 blanks, today as dd/mm/yy) before the first count detail line ("3", the product code
// in 20 characters, the count in 6 digits) of each store, lines ended by CR LF. The count table is
// left sorted by "LOJA+CODIGO": the sorted copy is written beside it and renamed over it.
#include "exchange/table_export.h"

#include <fmt/format.h>

#include "exchange/exchange.h"
#include "exchange/file_naming.h"
#include "exchange/output_file.h"
#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "platform/ascii.h"
#include "platform/regional.h"
#include "settings/settings_file.h"
#include "xbase/sort/sort_order.h"

namespace qpc {
namespace {

constexpr const char* kStoreOrder = "LOJA+CODIGO";
constexpr size_t kStoreWidth = 3;
constexpr size_t kProductWidth = 20;
constexpr size_t kCountWidth = 6;

bool TableExists(const std::string& folder, const std::string& table) {
    return platform::Files().Exists(platform::ResolveCaseInsensitive(JoinPath(folder, table)));
}

}  // namespace

std::string SaveStoreHeader(std::string_view store, const kestrel::TxbDate& today) {
    char separator = platform::Regional().date_separator;
    // Built by appending: GCC 12 reports a false overlap for "literal" + std::string&&.
    std::string line(1, '1');
    line.append(PadLeft(platform::TrimControlRight(store), kStoreWidth, '0')).append(8, ' ');
    line.append(fmt::format("{:02}{}{:02}{}{:02}", today.day, separator, today.month, separator,
                            today.year % 100));
    return line;
}

std::string SaveCountDetail(std::string_view product, int64_t count) {
    std::string line(1, '3');
    line.append(PadRight(platform::TrimControlRight(product), kProductWidth, ' '))
        .append(PadLeft(std::to_string(count), kCountWidth, '0'));
    return line;
}

ExportOutcome ExportCountsDbf(ExchangeContext& context, const std::string& folder,
                              const std::string& prefix, const std::string& table) {
    ExportOutcome outcome;
    auto fail = [&](const std::string& line) {
        context.log.Append(line);
        outcome.failure = line.substr(2);
        return outcome;
    };
    if (!TableExists(folder, table)) return fail("> Arquivo " + table + " não encontrado!");
    std::string name;
    if (prefix.empty()) {
        name = ChangeExtension(table, ".dbf");
    } else {
        auto free_name = FindFreeExportName(prefix, ".DBF", folder);
        if (!free_name)
            return fail(NoFreeNameLine(folder, prefix + MonthDayCode(Today()) + "??" + ".DBF"));
        name = *free_name;
    }
    kestrel::TKestrelDataSet& data_set = context.data_set;
    OpenTable(data_set, folder, table);
    if (platform::AsciiUpper(platform::TrimControl(name)) !=
        platform::AsciiUpper(platform::TrimControl(table))) {
        context.log.Append("> Exportando dados para " + name);
        std::string path = JoinPath(folder, name);
        std::string temporary = TemporaryNameOf(path);
        data_set.CopyFile(temporary, "");
        int32_t count = data_set.RecordCount();
        data_set.Close();
        ReplaceTableFile(temporary, path);
        context.log.Append("   Exportação de " + std::to_string(count) + " registros concluída!");
        outcome = {true, path, count, {}};
    } else {
        outcome.failure = "a tabela exportada seria a própria " + table;
    }
    data_set.Close();
    return outcome;
}

ExportOutcome ExportCountsSave(ExchangeContext& context, const std::string& folder,
                               const std::string& table) {
    kestrel::TKestrelDataSet& data_set = context.data_set;
    if (data_set.Active()) data_set.Close();
    ExportOutcome outcome;
    auto fail = [&](const std::string& line) {
        context.log.Append(line);
        outcome.failure = line.substr(2);
    };
    if (!TableExists(folder, table)) {
        fail("> Arquivo " + table + " não encontrado!");
        return outcome;
    }
    context.log.Append(
        "> Classificando contagem de inventário por loja para o arquivo SAVE/Quadrant");
    OpenTable(data_set, folder, table);
    // Sorting straight into the work table gives what copying it there first and then sorting
    // into it gives, without writing the table twice.
    std::string target = data_set.TablePath();
    std::string sorted = JoinPath(folder, kSortWorkTable);
    data_set.SortFile(sorted, "", kestrel::kSortAscending, kStoreOrder);
    data_set.Close();
    ReplaceTableFile(sorted, target);

    OpenTable(data_set, folder, table);
    ReadAheadOn(data_set);
    int64_t count = 0;
    // An empty table writes no SAVE Quadrant file: there is nothing to export, and that is done.
    outcome.ok = data_set.IsEmpty();
    if (!data_set.IsEmpty()) {
        const std::string& repository = context.settings.save_quadrant_folder;
        kestrel::TxbDate today = Today();
        auto name = FindFreeSaveName(repository);
        OutputFile out;
        std::string path = JoinPath(repository, name.value_or(""));
        if (!name) {
            fail(NoFreeNameLine(repository, "IN???000" + SaveDateCode(today)));
        } else if (!out.Create(path)) {
            fail("> Arquivo SAVE/Quadrant " + path + " não pode ser criado!");
        } else {
            context.log.Append("> Exportando dados para " + path);
            kestrel::TKestrelField& store_field = data_set.FieldByName("LOJA");
            kestrel::TKestrelField& product_field = data_set.FieldByName("CODIGO");
            kestrel::TKestrelField& count_field = data_set.FieldByName("ESTOQUE");
            std::string current_store;
            std::string lines;
            for (data_set.First(); !data_set.Eof(); data_set.Next()) {
                lines.clear();
                std::string store = store_field.AsString();
                if (store != current_store) {
                    current_store = store;
                    lines += SaveStoreHeader(store, today);
                    lines += "\r\n";
                }
                lines += SaveCountDetail(product_field.AsString(), count_field.AsInteger());
                lines += "\r\n";
                out.Write(lines);
                ++count;
            }
            data_set.Close();
            out.Commit();
            outcome = {true, path, count, {}};
        }
    }
    data_set.Close();
    if (outcome.ok)
        context.log.Append("   Exportação de " + std::to_string(count) +
                           " registros SAVE/Quadrant concluída!");
    return outcome;
}

}  // namespace qpc
