/*
 * Opens a dataset cursor on one table exclusively, with text taken as bytes, and can switch on
 * block read-ahead. Reads the open table's field descriptors into FieldLayout records and creates
 * the two exchange tables when they are absent. OpenTable closes any table the cursor already has,
 * so one cursor can be reused across calls.
 */
#include "exchange/table_access.h"

#include "exchange/output_file.h"
#include "exchange/text_util.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "settings/settings_file.h"
#include "xbase/dbf_object.h"
#include "xbase/dbf_build.h"

namespace qpc {

void OpenTable(kestrel::TKestrelDataSet& data_set, const std::string& folder,
               const std::string& table) {
    if (data_set.Active()) data_set.Close();
    data_set.SetDatabaseName(folder);
    data_set.SetTableName(table);
    data_set.SetExclusive(true);
    data_set.SetTranslateASCII(false);
    data_set.Open();
}

void ReadAheadOn(kestrel::TKestrelDataSet& data_set) {
    data_set.Handler().SetReadAhead(true);
}

std::vector<FieldLayout> TableLayout(kestrel::TKestrelDataSet& data_set) {
    auto& handler = data_set.Handler();
    std::vector<FieldLayout> fields;
    // Field numbers run from 1 to FieldCount inclusive.
    for (int n = 1; n <= handler.FieldCount(); ++n) {
        FieldLayout field;
        field.name = handler.FieldName(n);
        field.type = handler.FieldType(n);
        field.length = handler.FieldLength(n);
        field.decimals = handler.FieldDecimals(n);
        // Matching is done on upper-cased names, so "hora" and "Hora" both set is_hora.
        field.is_hora = platform::AsciiUpper(field.name) == "HORA";
        fields.push_back(std::move(field));
    }
    return fields;
}

void EnsureExchangeTables(const std::string& folder) {
    struct Template {
        const char* name;
        std::vector<std::string> fields;
    };
    const Template templates[] = {
        {kCountTable, {"CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0"}},
        {kProductTable, {"CODIGO;C;20;0", "DESCRICAO;C;40;0"}},
    };
    for (const Template& t : templates) {
        std::string path = JoinPath(folder, t.name);
        // Existence is checked on the case-resolved path, so a table present under a lower-case
        // name counts as present and is not rebuilt.
        if (platform::Files().Exists(platform::ResolveCaseInsensitive(path))) continue;
        // Built under a temporary name and moved into place, so that a run that dies half-way
        // leaves no half-written template that would then count as existing.
        std::string temporary = TemporaryNameOf(path);
        kestrel::CreateTable(temporary, "", kestrel::kFlavourFoxPro, t.fields);
        // ReplaceTableFile also moves a memo file beside the temporary, when there is one.
        ReplaceTableFile(temporary, path);
    }
}

}  // namespace qpc
