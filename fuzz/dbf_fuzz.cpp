// Opens arbitrary bytes as a table and reads all of it: every record forwards and backwards, every
// field through every getter and through the value codec (FieldReader) in the table's code page
// and in a double-byte one, a pass with the read-ahead block, and Skip in both directions. The
// input may carry a memo file after the marker "\nMEMO\n". Engine errors are the expected answer
// to bad bytes; anything else (a crash, a sanitizer report, another exception, a hang, a huge
// allocation) is a finding. The files live in memory (platform::MemoryFileSystem), so an input
// costs no disk writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <map>
#include <memory>

#include "platform/memory_file_system.h"
#include "platform/scoped_override.h"
#include "xbase/db_handler.h"
#include "xbase/field_value.h"
#include "xbase/kestrel_errors.h"
#include "xbase/text_codec.h"

namespace {

constexpr std::string_view kMemoMarker = "\nMEMO\n";
constexpr int kMaxSteps = 4096;  // bounds the walk over a table whose size promises millions

constexpr const char* kTablePath = "/fuzz/F.DBF";

platform::MemoryFileSystem& Memory() {
    static platform::MemoryFileSystem memory;
    static platform::ScopedOverride installed(platform::SetFiles, memory);
    return memory;
}

// Reads one field through every getter; each may refuse the bytes with an engine error.
void ReadField(kestrel::XBO_dBHandler& table, int n) {
    (void)table.RawView(n);
    (void)table.GetLogical(n);
    (void)table.MemoBlock(n);
    try {
        (void)table.GetString(n);
    } catch (const kestrel::EKestrelError&) {
    }
    try {
        (void)table.GetNumber(n);
    } catch (const kestrel::EKestrelError&) {
    }
    try {
        (void)table.GetDate(n);
    } catch (const kestrel::EKestrelError&) {
    }
}

// Codecs are slow to open (a single-byte one is probed byte by byte): one of each, kept.
const kestrel::TextCodec& Codec(const std::string& name) {
    static std::map<std::string, std::unique_ptr<kestrel::TextCodec>> codecs;
    auto& codec = codecs[name];
    if (!codec) codec = std::make_unique<kestrel::TextCodec>(name);
    return *codec;
}

// The double-byte code pages, one per table: its field count picks it.
constexpr const char* kDoubleByte[] = {"CP936", "CP950", "CP932", "CP949"};

// The value codec's readers of the open table: the code page of its mark and a double-byte one.
struct Readers {
    explicit Readers(kestrel::XBO_dBHandler& table)
        : fields(kestrel::UserFields(table)),
          own(table, Codec(OwnCodePage(table))),
          double_byte(table, Codec(kDoubleByte[table.FieldCount() % 4])) {}

    static std::string OwnCodePage(const kestrel::XBO_dBHandler& table) {
        std::string name =
            kestrel::IconvNameOfCodePage(kestrel::CodePageOfMark(table.LanguageDriver()));
        return name.empty() ? "CP1252" : name;
    }

    std::vector<const kestrel::TxbFieldDesc*> fields;
    kestrel::FieldReader own;
    kestrel::FieldReader double_byte;
    std::string value;
};

void ReadRecord(kestrel::XBO_dBHandler& table, Readers* readers = nullptr) {
    for (int n = 0; n <= table.FieldCount() + 1; ++n) ReadField(table, n);
    (void)table.Deleted();
    if (!readers) return;
    for (const kestrel::TxbFieldDesc* f : readers->fields) {
        for (kestrel::FieldReader* reader : {&readers->own, &readers->double_byte}) {
            readers->value.clear();
            try {
                (void)reader->Read(*f, readers->value);
            } catch (const kestrel::EKestrelError&) {
            }
        }
    }
}

// Every field is read on the first pass; the other passes check navigation and the raw bytes.
void Walk(kestrel::XBO_dBHandler& table, int32_t start, int32_t step, Readers* readers) {
    int steps = 0;
    for (table.Go(start); !table.Eof() && !table.Bof() && steps < kMaxSteps; table.Go(step)) {
        if (readers) {
            ReadRecord(table, readers);
        } else {
            for (int n = 1; n <= table.FieldCount(); ++n) (void)table.RawView(n);
        }
        ++steps;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::MemoryFileSystem& memory = Memory();
    memory.Clear();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view table_bytes = input;
    std::string_view memo_bytes;
    size_t marker = input.find(kMemoMarker);
    if (marker != std::string_view::npos) {
        table_bytes = input.substr(0, marker);
        memo_bytes = input.substr(marker + kMemoMarker.size());
    }
    memory.Put(kTablePath, std::string(table_bytes));
    if (marker != std::string_view::npos) {
        for (const char* memo_path : {"/fuzz/F.DBT", "/fuzz/F.fpt"}) {
            memory.Put(memo_path, std::string(memo_bytes));
        }
    }
    try {
        kestrel::XBO_dBHandler table(kTablePath, false, false);
        Readers readers(table);
        Walk(table, kestrel::kGoFirst, kestrel::kGoNext, &readers);
        Walk(table, kestrel::kGoLast, kestrel::kGoPrevious, nullptr);
        table.SetUseDeleted(false);
        Walk(table, kestrel::kGoFirst, kestrel::kGoNext, nullptr);
        table.SetUseDeleted(true);
        table.SetReadAhead(true);
        Walk(table, kestrel::kGoLast, kestrel::kGoPrevious, nullptr);
        table.Go(kestrel::kGoFirst);
        table.Skip(3);
        table.Skip(-5);
        if (table.RecordCount() > 0) {
            table.Go(table.RecordCount());
            ReadRecord(table, &readers);
        }
        table.Go(table.RecordCount() + 1);  // past the end: a blank record
        ReadRecord(table, &readers);
    } catch (const kestrel::EKestrelError&) {
        // The expected answer to bytes that are not a readable table.
    }
    return 0;
}
