// exchange_fuzz: arbitrary bytes as an import file (fixed width or comma-separated) read into a
// product table with a field of each converted type, and as the text of the CSV splitter and the
// Text-to-value conversions. The first byte chooses. The files live in memory
// (platform::MemoryFileSystem); their folders exist, empty, in /dev/shm when there is one, for the
// checks that ask the system about a folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "exchange/conversions.h"
#include "exchange/exchange.h"
#include "exchange/import.h"
#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "platform/memory_file_system.h"
#include "platform/scoped_override.h"
#include "xbase/cursor/dataset.h"
#include "xbase/dbf_build.h"

namespace {

struct Folders {
    Folders() {
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        root = base / ("exchange_fuzz_" + std::to_string(::getpid()));
        for (const char* folder : {"app", "dbf", "in"}) {
            std::filesystem::create_directories(root / folder);
        }
        settings.application_folder = (root / "app").string();
        settings.sdf_folder = settings.csv_folder = (root / "in").string();
        settings.dbase_folder = (root / "dbf").string();
        kestrel::CreateTable((root / "app" / "ITENS.DBF").string(), "", 3,
                             {"COD;C;10;0", "DIA;D;8;0", "OK;L;1;0", "QTD;N;6;0", "PRECO;N;9;2",
                              "PESO;F;8;3", "HORA;C;8;0", "NOTA;M;10;0"});
    }
    ~Folders() { std::filesystem::remove_all(root); }
    platform::MemoryFileSystem memory;
    platform::ScopedOverride<platform::FileSystem> installed{platform::SetFiles, memory};
    std::filesystem::path root;
    qpc::SettingsValues settings;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folders folders;
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    int mode = data[0] % 3;
    if (mode == 0) {
        for (const std::string& value : qpc::SplitCsvLine(text)) {
            qpc::TextToDate(value);
            qpc::TextToBoolean(value);
            qpc::TextToInteger(value);
            qpc::TextToFloat(value);
            qpc::PadLeft(value, 6, '0');
            qpc::PadRight(value, 20, '\0');
        }
        return 0;
    }
    const std::string input =
        (folders.root / "in" / (mode == 1 ? "ITENS.txt" : "ITENS.csv")).string();
    folders.memory.Put(input, std::string(text));
    kestrel::TKestrelDataSet data_set, part_data_set;
    qpc::MemoryLog log;
    qpc::ExchangeContext context{data_set, part_data_set, folders.settings, log};
    if (mode == 1) {
        qpc::ImportProductsSdf(context, folders.settings.dbase_folder, "COD", "ITENS.DBF");
    } else {
        qpc::ImportProductsCsv(context, folders.settings.dbase_folder, "COD", "ITENS.DBF");
    }
    folders.memory.Remove(input);
    folders.memory.Remove(input.substr(0, input.size() - 4) + ".bak");
    return 0;
}
