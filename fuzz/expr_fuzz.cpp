// Compiles and evaluates arbitrary expression texts, without a table and against a small table
// with one field of each type (C, N, F, D, L, M and one the engine does not decode), on a filled
// record and on a blank one. Engine errors are the expected answer to bad input; anything else
// (a crash, a sanitizer report, another exception, a hang) is a finding. The table lives in
// memory (platform::MemoryFileSystem).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/memory_file_system.h"
#include "platform/scoped_override.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/expr/exp_link.h"
#include "xbase/kestrel_errors.h"

namespace {

struct Fixture {
    platform::MemoryFileSystem memory;
    platform::ScopedOverride<platform::FileSystem> installed{platform::SetFiles, memory};
    std::unique_ptr<kestrel::XBO_dBHandler> table;
    std::unique_ptr<kestrel::TxbExpUserLink> link;

    Fixture() {
        const std::string path = "/fuzz/TIPOS.DBF";
        kestrel::CreateTable(path, "", 3,
                             {"TEXTO;C;12;0", "NUMERO;N;8;2", "FLUTUA;F;10;3", "DATA;D;8;0",
                              "LOGICO;L;1;0", "NOTA;M;10;0", "OUTRO;X;5;0"});
        table = std::make_unique<kestrel::XBO_dBHandler>(path, false, true);
        table->BlankRecord();
        table->PutString("TEXTO", "Abc 12,5");
        table->PutNumber("NUMERO", -12.5);
        table->PutNumber("FLUTUA", 3.125);
        table->PutString("DATA", "20260105");
        table->PutLogical("LOGICO", true);
        table->PutRaw("OUTRO", "xy");
        table->Append();
        table->BlankRecord();
        table->Append();
        link = std::make_unique<kestrel::TxbExpUserLink>(*table);
    }
    ~Fixture() {
        link.reset();
        table.reset();
    }
};

Fixture& GetFixture() {
    static Fixture fixture;
    return fixture;
}

void Run(kestrel::TxbExpUserLink* link, std::string_view text, const kestrel::TxbExpOptions& o) {
    try {
        kestrel::TxbExpHandler handler(link, text, o);
        handler.Text();
        handler.FieldList();
        kestrel::TxbVariant value;
        handler.EvaluateInto(value);
        handler.Evaluate();
        value.AsText();
    } catch (const kestrel::EKestrelError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& fixture = GetFixture();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrel::TxbExpOptions options;
    options.case_insensitive = size % 2 == 1;
    Run(nullptr, text, options);
    for (int record : {1, 2}) {
        fixture.table->Go(record);
        Run(fixture.link.get(), text, options);
    }
    return 0;
}
