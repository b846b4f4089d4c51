// Appends count records (CODIGO C20, LOJA C4, ESTOQUE N6) through the table handler to a new table,
// the way the application fills a count table. ./scripts/bench times it against the same work
// done by a small program on an independent DBF library.
//   count_append FILE COUNT [--shared]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: count_append FILE COUNT [--shared]\n");
        return 2;
    }
    const std::string path = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const bool shared = argc > 3 && std::strcmp(argv[3], "--shared") == 0;
    try {
        kestrel::CreateTable(path, "", kestrel::kFlavourFoxPro,
                             {"CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0"});
        kestrel::XBO_dBHandler table(path, shared, true);
        char code[24];
        char store[8];
        for (long i = 0; i < count; ++i) {
            std::snprintf(code, sizeof code, "P%07ld", i);
            std::snprintf(store, sizeof store, "L%03ld", i % 100);
            table.BlankRecord();
            table.PutRaw(1, code);
            table.PutRaw(2, store);
            table.PutNumber(3, static_cast<double>(i % 1000));
            table.Append();
        }
        table.CloseFile();
    } catch (const kestrel::EKestrelError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
