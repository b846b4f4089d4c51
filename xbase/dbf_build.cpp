/*
 * Creates new, empty dBase-style tables. XBO_DBFBuild gathers field descriptors through AddField;
 * Build then writes the header with every descriptor and, when a B, G or M field was added, an
 * empty memo file beside the table. The subclasses differ only in the version byte and in the memo
 * file they write. built_ makes building happen at most once: the destructors call BuildIfPending,
 * so a builder that nobody built writes its file when it is destroyed, and a refused field marks
 * it built so no file is written. CreateTable parses "name;type;length;decimals" entries, refuses
 * duplicate names, builds, and reopens the table to set a password when one is given.
 */
#include "xbase/dbf_build.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "xbase/dbase_dbf.h"
#include "xbase/dbf_object.h"
#include "xbase/kestrel_errors.h"
#include "xbase/memo_file.h"
#include "xbase/memo_format.h"

namespace kestrel {
namespace {

// Trims the name and adds ".DBF" when it has no extension.
std::string TargetName(const std::string& file_name) {
    return WithDefaultExtension(std::string(platform::TrimBlanks(file_name)));
}

// An integer as the field-list syntax writes it: optional blanks, optional sign, digits.
bool ParseInt(std::string_view text, int& value) {
    // Only leading blanks are trimmed; a trailing blank leaves the parse short of the end, so the
    // text is refused.
    text = platform::TrimBlanksLeft(text);
    if (text.empty()) return false;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Without a memo version the dBase III memo version byte is used.
XBO_DBFBuild::XBO_DBFBuild(const std::string& file_name)
    : XBO_DBFBuild(file_name, kVersionDbase3Memo) {}

XBO_DBFBuild::XBO_DBFBuild(const std::string& file_name, uint8_t memo_version)
    : file_name_(TargetName(file_name)),
      bare_name_(BareTableName(file_name_)),
      version_memo_(memo_version) {}

XBO_DBFBuild::~XBO_DBFBuild() {
    BuildIfPending();
}

void XBO_DBFBuild::BuildIfPending() noexcept {
    if (built_) return;
    // Build sets built_ before it can throw, so after this call the builder counts as built either
    // way.
    try {
        Build();
    } catch (const EKestrelError&) {
        built_ = true;  // a destructor cannot report; Build is the place to see such errors
    }
}

void XBO_DBFBuild::FreeItem(size_t index) {
    // An index past the end is ignored.
    if (index < descriptors_.size()) descriptors_.erase(descriptors_.begin() + index);
}

void XBO_DBFBuild::AddField(std::string_view name, char type, int length, int decimals) {
    // A field with an empty name is dropped without an error.
    if (name.empty()) return;
    type = platform::AsciiUpper(type);
    switch (type) {
        case 'B':
        case 'G':
        case 'M':
            // Memo-type fields always get length 10, whatever was asked for.
            length = 10;
            decimals = 0;
            has_memo_ = true;
            break;
        case 'C':
            if (length < 0 || length > 0xFFFF) length = -1;  // refused below
            // A C field longer than 255 keeps the high byte of its length in the decimals byte:
            // 300 becomes length 44 and decimals 1, and the record still grows by 44 + 256 = 300.
            // For -1, decimals becomes 0 and length stays -1, which the check below refuses.
            decimals = length / 256;
            length = length % 256;
            break;
        case 'D':
            length = 8;
            decimals = 0;
            break;
        case 'L':
            length = 1;
            decimals = 0;
            break;
        default:
            break;
    }
    if (length < 0 || length > 255 || decimals < 0 || decimals > 255) {
        built_ = true;  // a builder with a refused field never writes its file
        throw EKestrelError(msg::kRangeCheck);
    }
    Descriptor d{};
    // The name is upper-cased and cut to kFldNameMax; the zeroed descriptor leaves the rest of the
    // name area as NULs.
    std::string upper = platform::AsciiUpper(name.substr(0, kFldNameMax));
    std::memcpy(d.data() + kFldName, upper.data(), upper.size());
    d[kFldType] = static_cast<uint8_t>(type);
    d[kFldLength] = static_cast<uint8_t>(length);
    d[kFldDecimals] = static_cast<uint8_t>(decimals);
    descriptors_.push_back(d);
    record_length_ += type == 'C' ? uint32_t(length) + 256u * uint32_t(decimals) : uint32_t(length);
}

// The header and record lengths must fit their 16-bit header fields; a list that would overflow
// them cannot be written as a table any reader accepts.
bool XBO_DBFBuild::Build() {
    built_ = true;
    // Computing this in 64 bits lets the check see a header too big for its 16-bit field. The
    // checks run before CreateFile, so a refused list leaves no file on disk.
    uint64_t header_length = uint64_t(kHeaderSize) * descriptors_.size() + kHeaderSize + 1;
    if (header_length > 0xFFFF || record_length_ > kMaxRecordLength ||
        descriptors_.size() > kMaxFields) {
        throw EKestrelError(msg::kRangeCheck);
    }
    file_.CreateFile(file_name_);
    WriteHeader();
    if (has_memo_) CreateMemoFile();
    file_.CloseFile();
    return true;
}

void XBO_DBFBuild::WriteHeader() {
    const size_t n = descriptors_.size();
    // Two bytes follow the descriptors: the terminator and the end-of-file mark. The stored header
    // length counts only the terminator, so the first record begins where the end-of-file byte is.
    std::vector<uint8_t> bytes(kHeaderSize * (n + 1) + 2, 0);
    platform::LocalTime today = platform::CurrentClock().Now();
    bytes[kHdrVersion] = has_memo_ ? version_memo_ : version_plain_;
    // Only the last two digits of the year fit the header byte.
    bytes[kHdrYear] = static_cast<uint8_t>(today.year % 100);
    bytes[kHdrMonth] = static_cast<uint8_t>(today.month);
    bytes[kHdrDay] = static_cast<uint8_t>(today.day);
    PutLE16(bytes.data() + kHdrHeaderLength,
            static_cast<uint16_t>(kHeaderSize * n + kHeaderSize + 1));
    PutLE16(bytes.data() + kHdrRecordLength, static_cast<uint16_t>(record_length_));
    bytes[kHdrLanguageDriver] = language_driver_;
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(bytes.data() + kHeaderSize * (i + 1), descriptors_[i].data(), kDescriptorSize);
    }
    bytes[kHeaderSize * (n + 1)] = kTerminator;
    bytes[kHeaderSize * (n + 1) + 1] = kEndOfFile;
    file_.WriteAt(0, bytes.data(), bytes.size());
}

std::string XBO_DBFBuild::MemoFileName(const char* extension) const {
    return MemoFileNameFor(file_.FileName(), extension);
}

void XBO_DBFBuild::WriteNewFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    XBO_DiskFile memo;
    memo.CreateFile(name);
    memo.WriteAt(0, bytes.data(), bytes.size());
    memo.CloseFile();
}

void XBO_DBFBuild::CreateMemoFile() {
    std::vector<uint8_t> bytes(kMemoHeaderBytes + 1, 0);
    // The next free block is the first one after the header area.
    PutMemoNextFree(bytes.data(), kMemoHeaderBytes / kDbase3MemoBlockSize, false);
    PutMemoBareName(bytes.data(), bare_name_);
    bytes[kMemoHeaderBytes] = kEndOfFile;
    WriteNewFile(MemoFileName(".DBT"), bytes);
}

XBO_DB4Build::XBO_DB4Build(const std::string& file_name)
    : XBO_DBFBuild(file_name, kVersionDbase4Memo) {}
XBO_DB4Build::~XBO_DB4Build() {
    BuildIfPending();
}

void XBO_DB4Build::CreateMemoFile() {
    // Unlike the dBase III memo, this header carries its own block size and has no end-of-file
    // byte after it.
    std::vector<uint8_t> bytes(kDbase4NewHeaderSize, 0);
    PutMemoNextFree(bytes.data(), kMemoHeaderBytes / kNewDbase4MemoBlockSize, false);
    PutMemoBareName(bytes.data(), bare_name_);
    std::copy(std::begin(kDbase4MemoMarks), std::end(kDbase4MemoMarks),
              bytes.begin() + kDbase4MemoMarkOffset);
    PutDbase4MemoBlockSize(bytes.data(), kNewDbase4MemoBlockSize);
    WriteNewFile(MemoFileName(".DBT"), bytes);
}

XBO_DBFoxBuild::XBO_DBFoxBuild(const std::string& file_name)
    : XBO_DBFBuild(file_name, kVersionFoxMemo) {}
XBO_DBFoxBuild::~XBO_DBFoxBuild() {
    BuildIfPending();
}

void XBO_DBFoxBuild::CreateMemoFile() {
    std::vector<uint8_t> bytes(kMemoHeaderBytes, 0);
    // The FoxPro memo file gets a lower-case ".fpt" extension and a block size of its own.
    PutMemoNextFree(bytes.data(), kMemoHeaderBytes / kNewFoxMemoBlockSize, true);
    PutFoxMemoBlockSize(bytes.data(), kNewFoxMemoBlockSize);
    WriteNewFile(MemoFileName(".fpt"), bytes);
}

bool ParseFieldDefinition(std::string_view text, TxbFieldDefinition& definition) {
    // Trailing semicolons and blanks are cut first, so "PRECO;N;8;2;" parses like "PRECO;N;8;2".
    size_t end = text.find_last_not_of("; ");
    text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    size_t semi = text.find(';');
    if (semi == std::string_view::npos) return false;
    definition.name = std::string(text.substr(0, semi));
    text.remove_prefix(semi + 1);
    // The type must be exactly one character followed by a semicolon.
    if (text.size() < 2 || text[1] != ';') return false;
    definition.type = text[0];
    text.remove_prefix(2);
    semi = text.find(';');
    if (semi == std::string_view::npos || !ParseInt(text.substr(0, semi), definition.length)) {
        return false;
    }
    text.remove_prefix(semi + 1);
    // Decimals are read from at most three characters, so "1234" gives 123. An entry with no
    // fourth part, such as "X;C;10", is refused.
    return ParseInt(text.substr(0, 3), definition.decimals);
}

std::unique_ptr<XBO_DBFBuild> MakeBuilder(TxbTableFlavour flavour, const std::string& file_name) {
    switch (flavour) {
        case kFlavourDbase4:
            return std::make_unique<XBO_DB4Build>(file_name);
        case kFlavourFoxPro:
            return std::make_unique<XBO_DBFoxBuild>(file_name);
        case kFlavourDbase3:
            break;
    }
    // dBase III, and any flavour value not listed, gets the plain builder.
    return std::make_unique<XBO_DBFBuild>(file_name);
}

bool CreateTable(const std::string& file_name, const std::string& password, TxbTableFlavour flavour,
                 const std::vector<std::string>& fields, uint8_t language_driver) {
    std::vector<TxbFieldDefinition> definitions;
    std::set<std::string> names;
    std::set<std::string> stored_names;
    for (const std::string& entry : fields) {
        TxbFieldDefinition definition;
        if (!ParseFieldDefinition(entry, definition)) throw EKestrelError(msg::kFieldListInvalid);
        std::string upper = platform::AsciiUpper(definition.name);
        // Names that differ only beyond the tenth character would be stored as the same name.
        if (!names.insert(upper).second ||
            (!upper.empty() && !stored_names.insert(upper.substr(0, kFldNameMax)).second)) {
            throw EKestrelError(msg::kFieldListInvalid);
        }
        definitions.push_back(std::move(definition));
    }
    if (definitions.empty()) throw EKestrelError(msg::kFieldListInvalid);

    std::unique_ptr<XBO_DBFBuild> builder = MakeBuilder(flavour, file_name);
    builder->SetLanguageDriver(language_driver);
    for (const TxbFieldDefinition& definition : definitions) {
        builder->AddField(definition.name, definition.type, definition.length, definition.decimals);
    }
    // Build is called here so that its errors reach the caller; the destructor that runs on reset
    // then does nothing.
    bool created = builder->Build();
    // The name is copied before reset destroys the builder.
    std::string target = builder->FileName();
    builder.reset();
    if (!password.empty()) {
        // The password is set through a table object on the finished file, after the builder has
        // closed it.
        DBFObject table(target, false, true);
        table.SetPassword(password);
        table.CloseFile();
    }
    return created;
}

}  // namespace kestrel
