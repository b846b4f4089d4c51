// Helper shared by the whole-table operations' tests: count tables (kCountTableFields, the layout
// of the application's CONTAGEM.DBF) filled with given records. Test code only.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/testing_util.h"

namespace kestrel::testing {

struct Count {
    std::string codigo;
    std::string loja;
    int estoque;
};

// Creates the table at path with rows in order; the 1-based numbers in deleted are marked deleted.
inline std::string WriteCountTable(const std::string& path, const std::vector<Count>& rows,
                                   std::initializer_list<int> deleted = {},
                                   const std::string& password = "", int flavour = kFlavourFoxPro) {
    CreateTable(path, password, flavour, kCountTableFields);
    XBO_dBHandler t(path, false, true, password);
    for (const Count& r : rows) {
        t.BlankRecord();
        t.PutString("CODIGO", r.codigo);
        t.PutString("LOJA", r.loja);
        t.PutNumber("ESTOQUE", r.estoque);
        t.Append();
    }
    for (int d : deleted) {
        t.Go(d);
        t.DeleteRecord();
    }
    return path;
}

}  // namespace kestrel::testing
