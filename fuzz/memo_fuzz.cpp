// Reads arbitrary memo files through a small table: the first input byte picks the layout
// (dBase III, dBase IV, FoxPro), the next four the block number the record points to, the rest
// is the memo file. The memo is read whole and in part, rewritten with a short and a long text,
// and read again. Engine errors are the expected answer to a bad memo file; anything else (a
// crash, a sanitizer report, another exception, a hang, a huge allocation) is a finding. The files
// live in memory (platform::MemoryFileSystem), and every input starts from the same small table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/memory_file_system.h"
#include "platform/scoped_override.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"

namespace {

struct Layout {
    int flavour;
    const char* table;
    const char* memo;
};
constexpr Layout kLayouts[] = {{kestrel::kFlavourDbase3, "/fuzz/D3.DBF", "/fuzz/D3.DBT"},
                               {kestrel::kFlavourDbase4, "/fuzz/D4.DBF", "/fuzz/D4.DBT"},
                               {kestrel::kFlavourFoxPro, "/fuzz/FX.DBF", "/fuzz/FX.FPT"}};

// The tables as created, put back before every input.
struct Fixture {
    platform::MemoryFileSystem memory;
    platform::ScopedOverride<platform::FileSystem> installed{platform::SetFiles, memory};
    std::string tables[3];

    Fixture() {
        for (int i = 0; i < 3; ++i) {
            const Layout& l = kLayouts[i];
            kestrel::CreateTable(l.table, "", l.flavour, {"NOME;C;4;0", "NOTA;M;10;0"});
            {
                kestrel::XBO_dBHandler table(l.table, false, true);
                table.BlankRecord();
                table.PutRaw("NOME", "ok");
                table.Append();
            }
            tables[i] = memory.Get(l.table);
        }
    }
};

Fixture& GetFixture() {
    static Fixture fixture;
    return fixture;
}

void Exercise(kestrel::XBO_dBHandler& table, uint32_t block) {
    table.Go(1);
    table.PutRaw("NOTA", block == 0 ? std::string() : std::to_string(block));
    try {
        (void)table.GetString("NOTA");
    } catch (const kestrel::EKestrelError&) {
    }
    try {
        if (kestrel::XBobjMemoLink* memo = table.MemoFile()) {
            uint8_t part[16];
            uint32_t count = sizeof part;
            memo->Read(block, part, count);
            (void)memo->Length(block);
        }
    } catch (const kestrel::EKestrelError&) {
    }
    for (size_t length : {size_t(5), size_t(3000)}) {
        try {
            table.PutString("NOTA", std::string(length, 'm'));
            table.PutRecord(1);
            if (table.GetString("NOTA").size() != length) __builtin_trap();
        } catch (const kestrel::EKestrelError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    Fixture& fixture = GetFixture();
    const int which = data[0] % 3;
    const Layout& layout = kLayouts[which];
    const uint32_t block = uint32_t(data[1]) | (uint32_t(data[2]) << 8) |
                           (uint32_t(data[3]) << 16) | (uint32_t(data[4]) << 24);
    fixture.memory.Put(layout.table, fixture.tables[which]);
    fixture.memory.Put(layout.memo, std::string(reinterpret_cast<const char*>(data + 5), size - 5));
    try {
        kestrel::XBO_dBHandler table(layout.table, false, true);
        Exercise(table, block);
    } catch (const kestrel::EKestrelError&) {
    }
    return 0;
}
