// How the exchange points a dataset cursor at a table and reads its layout, the two exchange
// tables every folder needs (CONTAGEM.DBF and PRODUTOS.DBF). Uses the dataset cursor and the
// table builders of the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/cursor/dataset.h"

namespace qpc {

inline constexpr const char* kCountTable = "CONTAGEM.DBF";
inline constexpr const char* kProductTable = "PRODUTOS.DBF";
inline constexpr const char* kSortWorkTable = "TEMPSORT.DBF";

// Closes the cursor when active, points it at folder and table, exclusive, with text copied as
// bytes (the tables and the exchange files share one code page), and opens it.
void OpenTable(kestrel::TKestrelDataSet& data_set, const std::string& folder,
               const std::string& table);

// Lets the open cursor read records in blocks rather than one by one, for a pass that only
// reads (the table is open exclusively, so no one else changes it meanwhile). Ends with Close.
void ReadAheadOn(kestrel::TKestrelDataSet& data_set);

// One field descriptor of the open table, in descriptor order.
struct FieldLayout {
    std::string name;
    char type = ' ';
    int length = 0;
    int decimals = 0;
    bool is_hora = false;  // named HORA, compared without regard to case
};
std::vector<FieldLayout> TableLayout(kestrel::TKestrelDataSet& data_set);

// Creates folder's CONTAGEM.DBF ("CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0") and
// PRODUTOS.DBF ("CODIGO;C;20;0", "DESCRICAO;C;40;0") as FoxPro tables when they are missing;
// existing tables are left as they are, whatever their layout.
void EnsureExchangeTables(const std::string& folder);

}  // namespace qpc
