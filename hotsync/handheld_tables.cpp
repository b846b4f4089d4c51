/*
 * Writes the two small FoxPro tables handed to the handheld and reads a products table from the
 * desktop. The two writers build their fixed-length records with PutText and PutInteger, then pass
 * them to WriteTable. WriteTable creates an empty table under a scratch name and patches in the
 * records and the record count. Only then does it move the file onto the target path, and every
 * failure removes the scratch file. ReadProducts walks the live records of an existing table and
 * hands each trimmed code and description to a callback.
 */
#include "hotsync/handheld_tables.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/publish_file.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/dbf_format.h"
#include "xbase/kestrel_errors.h"

namespace qpc {
namespace {

const std::vector<std::string> kRequestFields = {fmt::format("OPERACAO;C;{};0", kOperationChars),
                                                 fmt::format("ARQUIVO;C;{};0", kRequestFileChars)};
const std::vector<std::string> kCountFields = {fmt::format("CODIGO;C;{};0", kCountCodeChars),
                                               fmt::format("LOJA;C;{};0", kCountStoreChars),
                                               fmt::format("ESTOQUE;N;{};0", kCountQuantityDigits)};

// Appends a character field's bytes: left-justified, blank-filled, cut to its width.
void PutText(std::string& record, std::string_view text, std::size_t width) {
    // For example, "AB" in a width of 4 gives "AB" plus two blanks.
    const std::size_t kept = std::min(text.size(), width);
    record.append(text.substr(0, kept));
    record.append(width - kept, ' ');
}

// Appends a numeric field's bytes: the integer right-justified in its width.
void PutInteger(std::string& record, std::int64_t value, std::size_t width) {
    const std::string digits = std::to_string(value);
    // For example, 42 in a width of 6 gives four blanks and then "42". A negative value keeps its
    // '-' among the digits.
    record.append(width - std::min(width, digits.size()), ' ');
    record.append(digits.substr(0, width));
}

// Builds the empty table under a temporary name beside path, adds the records (record-length
// bytes each, deletion flag first) after its header, and moves it into place.
bool WriteTable(const std::string& path, const std::vector<std::string>& fields,
                const std::string& records, std::uint32_t count) {
    const std::string scratch = platform::TemporaryNameBeside(path, ".DBF");
    platform::FileSystem& files = platform::Files();
    auto fail = [&] {
        files.Remove(scratch);
        return false;
    };
    try {
        if (!kestrel::CreateTable(scratch, "", kestrel::kFlavourFoxPro, fields)) return fail();
    } catch (const std::exception&) {
        return fail();
    }
    platform::OpenError error = platform::OpenError::kNone;
    auto file = files.Open(scratch, true, platform::ShareMode::kExclusive, &error);
    if (!file) return fail();
    std::uint8_t header[kestrel::kHeaderSize];
    if (file->ReadAt(0, header, sizeof header) != static_cast<std::int64_t>(sizeof header))
        return fail();
    // The records go right after the header, whose length is read from the header that CreateTable
    // wrote.
    const std::uint32_t header_length = kestrel::GetLE16(header + kestrel::kHdrHeaderLength);
    // The count is patched into the in-memory copy of the header. That copy is written last, after
    // the records.
    kestrel::PutLE32(header + kestrel::kHdrRecordCount, count);
    const std::uint8_t end = kestrel::kEndOfFile;
    // Writes the records, then the end-of-file byte, then cuts the file to exactly that size. The
    // header is written last, and the && chain stops at the first failed step.
    const bool written = file->WriteAt(header_length, records.data(), records.size()) &&
                         file->WriteAt(header_length + records.size(), &end, 1) &&
                         file->Truncate(header_length + records.size() + 1) &&
                         file->WriteAt(0, header, sizeof header);
    // Close comes first so the file is closed even after a failed write, before fail removes it.
    if (!file->Close() || !written) return fail();
    // The target path is touched only by this final move.
    if (!platform::MoveIntoPlace(scratch, path)) return fail();
    return true;
}

}  // namespace

bool WriteRequestTable(const std::string& path, std::string_view operation) {
    // The leading byte is the deletion flag, marked active. The ARQUIVO field stays blank.
    std::string record(1, kestrel::kActiveMark);
    PutText(record, operation, kOperationChars);
    PutText(record, "", kRequestFileChars);
    return WriteTable(path, kRequestFields, record, 1);
}

bool WriteCountTable(const std::string& path, const std::vector<CountRecord>& counts) {
    // The record length is one flag byte plus the field widths, in the order of kCountFields.
    constexpr std::size_t kRecordLength =
        1 + kCountCodeChars + kCountStoreChars + kCountQuantityDigits;
    std::string records;
    records.reserve(counts.size() * kRecordLength);
    for (const CountRecord& count : counts) {
        records += kestrel::kActiveMark;
        PutText(records, count.code, kCountCodeChars);
        PutText(records, count.store, kCountStoreChars);
        PutInteger(records, count.quantity, kCountQuantityDigits);
    }
    return WriteTable(path, kCountFields, records, static_cast<std::uint32_t>(counts.size()));
}

bool ReadProducts(
    const std::string& path,
    const std::function<void(std::string_view code, std::string_view description)>& each,
    std::string* error) {
    std::unique_ptr<kestrel::XBO_dBHandler> table;
    try {
        table = std::make_unique<kestrel::XBO_dBHandler>(platform::ResolveCaseInsensitive(path),
                                                         true, false);
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    const int code = table->FieldNumber("CODIGO");
    const int description = table->FieldNumber("DESCRICAO");
    // FieldNumber returning 0 is treated as a missing field.
    if (code == 0 || description == 0 || table->FieldType(code) != 'C' ||
        table->FieldType(description) != 'C') {
        *error = "a tabela " + path + " não tem os campos CODIGO e DESCRICAO de texto";
        return false;
    }
    try {
        // Deleted records are skipped.
        table->SetUseDeleted(false);
        table->SetReadAhead(true);
        for (table->Go(kestrel::kGoFirst); !table->Eof(); table->Skip(1))
            each(platform::TrimBlanksRight(table->RawView(code)),
                 platform::TrimBlanksRight(table->RawView(description)));
    } catch (const kestrel::EKestrelError& e) {
        *error = e.what();
        return false;
    }
    return true;
}

}  // namespace qpc
