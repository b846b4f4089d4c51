// Reads arbitrary memo files through a small table: the first input byte picks the layout
// (dBase III, dBase IV, FoxPro), the next four the block number the record points to, the rest
// is the memo file. The memo is read whole and in part, rewritten with a short and a long text,
// and read again. Engine errors are the expected answer to a bad memo file; anything else (a
// crash, a sanitizer report, another exception, a hang, a huge allocation) is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"

namespace {

struct Layout {
    int flavour;
    const char* table;
    const char* memo;
};
constexpr Layout kLayouts[] = {{kestrel::kFlavourDbase3, "D3.DBF", "D3.DBT"},
                               {kestrel::kFlavourDbase4, "D4.DBF", "D4.DBT"},
                               {kestrel::kFlavourFoxPro, "FX.DBF", "FX.FPT"}};

struct Fixture {
    std::filesystem::path folder;

    Fixture() {
        folder = std::filesystem::temp_directory_path() /
                 ("kestrel_memo_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        for (const Layout& l : kLayouts) {
            const std::string path = (folder / l.table).string();
            kestrel::CreateTable(path, "", l.flavour, {"NOME;C;4;0", "NOTA;M;10;0"});
            kestrel::XBO_dBHandler table(path, false, true);
            table.BlankRecord();
            table.PutRaw("NOME", "ok");
            table.Append();
        }
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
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
    const Layout& layout = kLayouts[data[0] % 3];
    const uint32_t block = uint32_t(data[1]) | (uint32_t(data[2]) << 8) |
                           (uint32_t(data[3]) << 16) | (uint32_t(data[4]) << 24);
    {
        std::ofstream memo(fixture.folder / layout.memo, std::ios::binary | std::ios::trunc);
        memo.write(reinterpret_cast<const char*>(data + 5), static_cast<std::streamsize>(size - 5));
    }
    try {
        kestrel::XBO_dBHandler table((fixture.folder / layout.table).string(), false, true);
        Exercise(table, block);
    } catch (const kestrel::EKestrelError&) {
    }
    return 0;
}
