#include "xbase/dbase_dbf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/scope_exit.h"
#include "xbase/kestrel_errors.h"
#include "xbase/memo_file.h"

namespace kestrel {

std::string BareTableName(const std::string& file_name) {
    return platform::AsciiUpper(std::filesystem::path(file_name).stem().string());
}

// A file that exists under the name as given is that file, extension or not.
std::string WithDefaultExtension(const std::string& file_name) {
    if (std::filesystem::path(file_name).has_extension()) return file_name;
    if (platform::Files().Exists(file_name)) return file_name;
    return file_name + ".DBF";
}

XBO_dBaseDBF::XBO_dBaseDBF(const std::string& name, bool shared, bool writable,
                           const std::string& password) {
    const std::string file = WithDefaultExtension(name);
    // A pack killed after it moved the table aside and before the packed table went in left no
    // table, only the moved-aside files: they are put back (once their writer is gone), so that
    // the table opens as it was.
    if (!platform::Files().Exists(FullName(file))) {
        platform::RemoveStaleTemporariesBeside(FullName(file));
    }
    XBO_DiskFile::OpenFile(file, shared, writable);
    try {
        ReadHeader(password);
        // A copy, sort or re-keying of this table that was killed left its temporaries beside
        // it; whoever may change the table alone clears them away.
        if (writable && !shared) platform::RemoveStaleTemporariesBeside(FileName());
        if (writable && GetLE32(header_ + kHdrRecordCount) != uint32_t(record_count_)) {
            CatchUpHeaderCount();
        }
    } catch (...) {
        ReleaseQuietly();
        throw;
    }
    Notify(TxbNotify::AfterOpen);
}

XBO_dBaseDBF::~XBO_dBaseDBF() {
    try {
        CloseTable();
    } catch (const EKestrelError&) {
        // A destructor cannot report; Close() is the place to see such errors.
    }
}

// Checks, in this order: header size, version byte, password against the encryption flag, header
// and record length, descriptor area, field count and field lengths. Nothing is allocated from a
// header number before it has passed its check.
void XBO_dBaseDBF::ReadHeader(const std::string& password) {
    const std::string& name = FileName();
    if (RawReadAt(0, header_, kHeaderSize) < kHeaderSize) {
        throw EKestrelError(fmt::format(msg::kRead, name));
    }
    if (!IsAcceptedVersion(header_[kHdrVersion])) {
        throw EKestrelError(fmt::format(msg::kHeaderInvalid, name));
    }
    encrypted_ = header_[kHdrEncrypted] != 0;
    if (encrypted_ && password.empty()) {
        // A table enciphered here carries the key check of its password; without one, the flag
        // may well be another program's, whose cipher no password here opens. Saying which byte
        // marks it lets the user tell the two apart.
        uint8_t check[kKeyCheckSize];
        GetKeyCheck(header_, check);
        const bool ours = std::any_of(std::begin(check), std::end(check), [](uint8_t b) { return b; });
        throw EKestrelEncryption(
            ours ? fmt::format(msg::kNoPassword, name)
                 : fmt::format(msg::kNoPasswordForeign, name, header_[kHdrEncrypted]));
    }
    if (!encrypted_ && !password.empty()) {
        throw EKestrelEncryption(fmt::format(msg::kPasswordForPlain, name));
    }
    password_ = password;
    if (encrypted_) {
        cipher_ = std::make_shared<const TxbTableCipher>(password);
        CheckKey();
    }
    uint8_t version = header_[kHdrVersion];
    table_flags_ = header_[kHdrTableFlags] & kTableFlagsKept;
    has_memo_ =
        IsVisualFoxVersion(version) ? (table_flags_ & kFlagMemo) != 0 : (version & 0x80) != 0;
    header_length_ = GetLE16(header_ + kHdrHeaderLength);
    record_length_ = GetLE16(header_ + kHdrRecordLength);
    uint32_t overhead =
        IsVisualFoxVersion(version) ? kFoxDescriptorAreaOverhead : kDescriptorAreaOverhead;
    if (header_length_ < overhead || record_length_ > kMaxRecordLength) {
        throw EKestrelError(fmt::format(msg::kHeaderInvalid, name));
    }
    descriptor_area_length_ = header_length_ - overhead;
    std::vector<uint8_t> area;
    ReadDescriptorArea(area);
    ParseDescriptors(area);
    // Record length 0 is what writers leave in a table they made with no fields and never
    // filled: an empty table. With fields it is no layout at all.
    if (record_length_ == 0 && !fields_.empty()) {
        throw EKestrelError(fmt::format(msg::kHeaderInvalidWhy, name,
                                        "record length 0 for a table with fields"));
    }
    // Other writers leave the memo flag of a 0x30 table clear even when they write its memo
    // file; a memo-type field is reason enough to look for one.
    if (IsVisualFoxVersion(version) && !has_memo_) {
        has_memo_ = std::any_of(fields_.begin(), fields_.end(), [version](const TxbFieldDesc& f) {
            return IsMemoType(f.type, version);
        });
    }

    bare_name_ = BareTableName(name);
    record_.assign(record_length_ + 1, static_cast<uint8_t>(' '));
    last_read_ = record_;
    scratch_ = record_;
    changed_.assign(fields_.size() + 1, 0);
    seen_stamp_ = GetLE32(header_ + kHdrChangeStamp);
    record_count_ = CountFromSize(FileSize());
    current_ = 0;
    eof_ = false;
    bof_ = true;
}

void XBO_dBaseDBF::CheckKey() {
    uint8_t stored[kKeyCheckSize];
    GetKeyCheck(header_, stored);
    key_checked_ = std::any_of(std::begin(stored), std::end(stored), [](uint8_t b) { return b; });
    if (!key_checked_) return;  // enciphered before the key check: the field lengths decide
    uint8_t expected[TxbTableCipher::kKeyCheckSize];
    cipher_->KeyCheck(expected);
    if (std::memcmp(stored, expected, kKeyCheckSize) != 0) {
        throw EKestrelEncryption(fmt::format(msg::kInvalidPassword, FileName()));
    }
}

// A shared table may be in the middle of another process's append: the append lock waits for
// it, and when the lock is not to be had the other process writes the header itself.
void XBO_dBaseDBF::CatchUpHeaderCount() {
    if (IsShared()) {
        if (!LockAppend()) return;
        platform::ScopeExit unlock{[this] { Unlock(); }};
        Refresh();
        WriteHeader();
        return;
    }
    WriteHeader();
}

// The area runs to the header length, less the 0x30 area: the terminator byte is included, so
// that descriptors a writer ended without one are still whole. Only the descriptors proper pass
// through the cipher.
void XBO_dBaseDBF::ReadDescriptorArea(std::vector<uint8_t>& area) {
    const bool fox = IsVisualFoxVersion(Version());
    area.assign(header_length_ - kHeaderSize - (fox ? kFoxAreaSize : 0), 0);
    if (area.empty()) return;  // a header with no descriptors: nothing to read or decipher
    if (RawReadAt(kHeaderSize, area.data(), area.size()) < area.size()) {
        throw EKestrelError(fmt::format(msg::kRead, FileName()));
    }
    if (encrypted_ && descriptor_area_length_ > 0) {
        CipherRecord(area.data(), descriptor_area_length_, *cipher_, kHeaderSize, false);
    }
}

// The descriptor layout of one family: where descriptors start, how long each is, and where
// name, type, length and decimals sit.
struct DescriptorLayout {
    size_t first;
    size_t size;
    size_t name;
    size_t name_size;
    size_t type;
    size_t length;
    size_t decimals;
};
constexpr DescriptorLayout kClassicLayout = {0,         kDescriptorSize, kFldName, kFldNameSize,
                                             kFldType,  kFldLength,      kFldDecimals};
constexpr DescriptorLayout kLevel7Layout = {kLevel7HeaderSize - kHeaderSize,
                                            kLevel7DescriptorSize,
                                            kFld7Name,
                                            kFld7NameSize,
                                            kFld7Type,
                                            kFld7Length,
                                            kFld7Decimals};

namespace {

// A field name other software can have written: anything up to the first NUL (trailing blanks
// dropped, as some writers pad with them), but not empty and without control bytes. Bytes of
// 0x80 and above are letters of the table's code page.
std::string NameProblem(std::string_view name) {
    if (name.empty()) return "an empty name";
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return fmt::format("a name with the control byte 0x{:02X}", b);
    }
    return "";
}

std::string_view NameIn(const uint8_t* bytes, size_t size) {
    const char* raw = reinterpret_cast<const char*>(bytes);
    std::string_view name(raw, strnlen(raw, size));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

// How many descriptors of layout l the area holds: up to the terminator, or as many whole ones
// as the area has room for when it has none. terminated says which.
size_t DescriptorCount(const std::vector<uint8_t>& area, const DescriptorLayout& l,
                       bool* terminated) {
    *terminated = false;
    size_t count = 0;
    for (size_t at = l.first; at < area.size(); at += l.size, ++count) {
        if (area[at] == kTerminator) {
            *terminated = true;
            return count;
        }
        if (at + l.size > area.size()) break;
    }
    return count;
}

}  // namespace

// Which layout: level 7 for version 0x8C, and for 0x04 when the 48-byte descriptors end in a
// terminator where the 32-byte ones do not (the header length and the terminator's place decide;
// a level 7 table read with 32-byte descriptors shows its language driver name as a field of
// type 0x00). Then the fields are checked as a whole: a layout we cannot read is refused with
// what is wrong and where, never guessed.
void XBO_dBaseDBF::ParseDescriptors(const std::vector<uint8_t>& area) {
    const uint8_t version = Version();
    bool classic_ends = false;
    bool level7_ends = false;
    DescriptorCount(area, kClassicLayout, &classic_ends);
    if (version == kVersionDbase4 || version == kVersionLevel7Memo) {
        DescriptorCount(area, kLevel7Layout, &level7_ends);
    }
    level7_ = version == kVersionLevel7Memo || (level7_ends && !classic_ends);
    if (!level7_ && level7_ends && classic_ends) {
        // Both layouts end in a terminator: the one whose fields fill the record is the table's.
        try {
            ParseLayout(area, kClassicLayout);
            return;
        } catch (const EKestrelError&) {
            level7_ = true;
        }
    }
    ParseLayout(area, level7_ ? kLevel7Layout : kClassicLayout);
}

void XBO_dBaseDBF::ParseLayout(const std::vector<uint8_t>& area, const DescriptorLayout& l) {
    const std::string& name = FileName();
    // Without a key check, descriptors that make no sense say the password was wrong: a wrong
    // password deciphers them into noise.
    auto fail = [&](const std::string& why) {
        if (encrypted_ && !key_checked_) {
            throw EKestrelEncryption(fmt::format(msg::kInvalidPassword, name));
        }
        throw EKestrelError(fmt::format(msg::kHeaderInvalidWhy, name, why));
    };
    if (level7_ && encrypted_) fail("a level 7 table marked enciphered");
    if (level7_ && header_length_ < kLevel7HeaderSize + 1) {
        fail(fmt::format("header length {} for a level 7 table", header_length_));
    }
    bool terminated = false;
    const size_t count = DescriptorCount(area, l, &terminated);
    if (count > kMaxFields) throw EKestrelError(fmt::format(msg::kHeaderInvalid, name));
    const bool fox = IsVisualFoxVersion(Version()) || Version() == kVersionFoxMemo;
    std::vector<TxbFieldDesc> fields;
    fields.reserve(count);
    // C lengths: some writers keep a length over 255 in the decimal byte, and one spreadsheet
    // fills the decimal byte of every C field with something else. Both readings are tried; the
    // one whose lengths fill the record wins, the long one when both (or neither) do.
    uint64_t long_total = 1;
    uint64_t plain_total = 1;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = area.data() + l.first + i * l.size;
        const std::string_view raw_name = NameIn(d + l.name, l.name_size);
        TxbFieldDesc f;
        f.name.assign(raw_name);
        f.type = static_cast<char>(d[l.type]);
        f.number = static_cast<int>(i + 1);
        const std::string where =
            fmt::format("field {} ({})", f.number, NameProblem(raw_name).empty() ? f.name : "?");
        if (std::string problem = NameProblem(raw_name); !problem.empty()) {
            fail(fmt::format("field {} has {}", f.number, problem));
        }
        if (f.type == '\0') fail(where + " has no type (byte 0x00)");
        f.length = d[l.length];
        f.decimals = d[l.decimals];
        if (f.type == 'C') {
            long_total += f.length + 256u * f.decimals;
            plain_total += f.length;
        } else {
            long_total += f.length;
            plain_total += f.length;
        }
        if (IsVisualFoxVersion(Version())) f.flags = d[kFldFlags];
        fields.push_back(std::move(f));
    }
    const bool plain = plain_total == record_length_ && long_total != record_length_;
    uint64_t offset = 1;  // after the deletion flag
    for (size_t i = 0; i < fields.size(); ++i) {
        TxbFieldDesc& f = fields[i];
        if (f.type == 'C') {
            if (!plain) f.length += 256u * f.decimals;
            f.decimals = 0;
        }
        // FoxPro writers state each field's start; one that disagrees with the lengths before it
        // makes two fields share bytes.
        if (fox && !level7_) {
            const uint32_t stated = GetLE32(area.data() + l.first + i * l.size + kFldDisplacement);
            if (stated != 0 && stated != offset) {
                fail(fmt::format(
                    "field {} ({}) starts at byte {} of the record, where the fields before it "
                    "end at byte {}",
                    f.number, f.name, stated, offset));
            }
        }
        f.offset = static_cast<uint32_t>(offset);
        offset += f.length;
    }
    const bool empty_table = record_length_ == 0 && fields.empty();
    if (offset != record_length_ && !empty_table) {
        fail(fmt::format("the {} field(s) take {} bytes with the deletion flag, the "
                                  "header's record length is {}",
                                  fields.size(), offset, record_length_));
    }
    fields_ = std::move(fields);
}

int32_t XBO_dBaseDBF::CountFromSize(int64_t size) {
    if (size <= static_cast<int64_t>(header_length_) || record_length_ == 0) return 0;
    int64_t count = (size - header_length_) / record_length_;
    // A table without fields has records of one byte, its deletion flag; the end-of-file byte
    // after them is no record.
    if (record_length_ == 1) {
        uint8_t last = 0;
        if (RawReadAt(uint64_t(size - 1), &last, 1) == 1 && last == kEndOfFile) --count;
    }
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

void XBO_dBaseDBF::CloseFile() {
    CloseTable();
}

void XBO_dBaseDBF::CloseTable() {
    if (!IsOpen()) return;
    if (append_run_) {
        append_run_ = false;
        UnlockRange();
    }
    whole_table_locked_ = false;
    std::exception_ptr failure;
    try {
        if (header_dirty_ && IsWritable()) {
            Refresh();
            WriteHeader();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (memo_) {
        memo_->ReleaseQuietly();
        memo_.reset();
    }
    XBO_DiskFile::CloseFile();
    if (failure) std::rethrow_exception(failure);
}

// Nobody else can read a table opened not shared, and its record count comes from the file size,
// so its header is written once, at flush, unlock of a whole-table lock or close, instead of after
// every record: that halves the writes of a bulk append. A shared table's header is written after
// every record, so other processes see each change at once.
void XBO_dBaseDBF::WriteHeaderAfterRecord() {
    if (IsShared()) WriteHeader();
}

void XBO_dBaseDBF::Flush() {
    if (header_dirty_ && IsWritable() && !whole_table_locked_) WriteHeader();
    XBO_DiskFile::Flush();
    if (memo_) memo_->Flush();
    Notify(TxbNotify::AfterFlush);
}

uint32_t XBO_dBaseDBF::ChangeStamp() const {
    platform::LocalTime t = platform::CurrentClock().Now();
    return ((uint32_t(t.hour) * 64 + uint32_t(t.minute)) * 64 + uint32_t(t.second)) * 1024 +
           uint32_t(t.millisecond);
}

void XBO_dBaseDBF::WriteHeader() {
    if (!IsWritable()) return;
    if (whole_table_locked_) {
        header_dirty_ = true;  // written when the whole-table lock is released
        return;
    }
    platform::LocalTime today = platform::CurrentClock().Now();
    header_[kHdrYear] = static_cast<uint8_t>(today.year % 100);
    header_[kHdrMonth] = static_cast<uint8_t>(today.month);
    header_[kHdrDay] = static_cast<uint8_t>(today.day);
    PutLE32(header_ + kHdrRecordCount, static_cast<uint32_t>(record_count_));
    header_[kHdrTableFlags] = table_flags_ & kTableFlagsKept;
    seen_stamp_ = ChangeStamp();
    PutLE32(header_ + kHdrChangeStamp, seen_stamp_);
    header_[kHdrEncrypted] = encrypted_ ? 1 : 0;
    if (encrypted_) {
        uint8_t check[TxbTableCipher::kKeyCheckSize];
        cipher_->KeyCheck(check);
        PutKeyCheck(header_, check);
    }
    PutLE32(header_ + kHdrUserId, user_id_);
    WriteAt(0, header_, kHeaderSize);
    header_dirty_ = false;
}

void XBO_dBaseDBF::Refresh() {
    if (!IsShared()) return;
    uint8_t fresh[kHeaderSize];
    if (ReadAt(0, fresh, kHeaderSize) < kHeaderSize) {
        throw EKestrelError(fmt::format(msg::kRead, FileName()));
    }
    int32_t count = CountFromSize(FileSize());
    uint32_t stamp = GetLE32(fresh + kHdrChangeStamp);
    if (count != record_count_ || stamp != seen_stamp_) table_changed_ = true;
    record_count_ = count;
    seen_stamp_ = stamp;
}

bool XBO_dBaseDBF::ReadRecord(int32_t n, uint8_t* into) {
    uint64_t position = header_length_ + uint64_t(n - 1) * record_length_;
    if (ReadAt(position, into, record_length_) < record_length_) return false;
    if (encrypted_) CipherRecord(into, record_length_, *cipher_, position, false);
    return true;
}

void XBO_dBaseDBF::WriteRecord(int32_t n, bool append) {
    // A table of record length 0 has no room for a record, not even its deletion flag.
    if (record_length_ == 0) throw EKestrelError(fmt::format(msg::kWrite, FileName()));
    uint64_t position = header_length_ + uint64_t(n - 1) * record_length_;
    std::memcpy(scratch_.data(), record_.data(), record_length_);
    if (encrypted_) CipherRecord(scratch_.data(), record_length_, *cipher_, position, true);
    scratch_[record_length_] = kEndOfFile;
    Notify(TxbNotify::BeforeWrite);
    WriteAt(position, scratch_.data(), record_length_ + (append ? 1 : 0));
    Notify(TxbNotify::AfterWrite);
}

void XBO_dBaseDBF::Go(int32_t code) {
    if (code == 0) return;
    if (record_count_ == 0) {
        Refresh();
        if (record_count_ == 0) {
            eof_ = true;
            bof_ = true;
            return;
        }
    }
    int32_t target;
    switch (code) {
        case kGoCurrent:
            target = std::max(current_, 1);
            break;
        case kGoLast:
            target = record_count_;
            break;
        case kGoFirst:
            target = 1;
            break;
        case kGoPrevious:
            if (current_ <= 1) {
                eof_ = false;
                bof_ = true;
                return;
            }
            target = current_ - 1;
            break;
        case kGoNext:
            target = current_ + 1;
            break;
        default:
            if (code < 0) {
                throw EKestrelError(fmt::format(msg::kRecordNotInTable, code, FileName()));
            }
            target = code;
    }
    if (target > record_count_) {
        Refresh();
        if (int64_t(target) > int64_t(record_count_) + 1) {
            throw EKestrelError(fmt::format(msg::kRecordNotInTable, target, FileName()));
        }
        if (target == record_count_ + 1) {
            eof_ = true;
            bof_ = false;
            return;
        }
    }
    Notify(TxbNotify::BeforeRead);
    if (!ReadRecord(target, scratch_.data())) {
        throw EKestrelError(fmt::format(msg::kRead, FileName()));
    }
    std::memcpy(record_.data(), scratch_.data(), record_length_);
    std::memcpy(last_read_.data(), scratch_.data(), record_length_);
    eof_ = false;
    bof_ = false;
    current_ = target;
    ClearChanged();
    Notify(TxbNotify::AfterRead);
}


bool XBO_dBaseDBF::BeginAppendRun() {
    if (append_run_) return true;
    if (!LockAppend()) return false;
    append_run_ = true;
    Refresh();
    return true;
}

void XBO_dBaseDBF::EndAppendRun() {
    if (!append_run_) return;
    append_run_ = false;
    platform::ScopeExit lock_guard{[this] { Unlock(); }};
    if (header_dirty_) WriteHeaderAfterRecord();
}

void XBO_dBaseDBF::Append() {
    if (append_run_) {
        AppendInRun();
        return;
    }
    if (!LockIndexFiles()) {
        throw EKestrelError(fmt::format(msg::kIndexLock, FileName()));
    }
    platform::ScopeExit index_guard{[this] { UnlockIndexFiles(); }};
    // Another appender holds the lock only for the few writes of one record, so waiting with the
    // common retry timing lets concurrent appenders take turns instead of failing.
    bool locked = LockAppend();
    for (int attempt = 1; !locked && attempt < kLockAttempts; ++attempt) {
        platform::CurrentClock().SleepMs(kLockRetryMs);
        locked = LockAppend();
    }
    if (!locked) throw EKestrelError(fmt::format(msg::kCannotLock, FileName()));
    platform::ScopeExit lock_guard{[this] { Unlock(); }};

    header_dirty_ = true;
    Refresh();
    record_[0] = static_cast<uint8_t>(kActiveMark);
    int32_t previous_current = current_;
    int32_t n = record_count_ + 1;
    try {
        WriteRecord(n, true);
    } catch (...) {
        current_ = previous_current;
        throw;
    }
    record_count_ = n;
    current_ = n;
    WriteHeaderAfterRecord();
    lock_guard.Release();
    Unlock();
    eof_ = false;
    bof_ = false;
    RecordWritten(n, true);
    if (auto_flush_) Flush();
    std::memcpy(last_read_.data(), record_.data(), record_length_);
    record_changed_ = false;
}

int32_t XBO_dBaseDBF::TakeAutoincrement(int n) {
    if (!append_run_ || n < 1 || n > FieldCount() || encrypted_ ||
        !(fields_[n - 1].flags & kFieldAutoincrement)) {
        throw EKestrelError(fmt::format(msg::kCannotLock, FileName()));
    }
    const uint64_t at = DescriptorAreaOffset() + uint64_t(n - 1) * kDescriptorSize;
    uint8_t d[kDescriptorSize];
    if (RawReadAt(at, d, kDescriptorSize) < kDescriptorSize) {
        throw EKestrelError(fmt::format(msg::kRead, FileName()));
    }
    const auto value = static_cast<int32_t>(GetLE32(d + kFldAutoincNext));
    PutLE32(d + kFldAutoincNext, static_cast<uint32_t>(value) + d[kFldAutoincStep]);
    WriteAt(at + kFldAutoincNext, d + kFldAutoincNext, 4);
    return value;
}

// The append lock is held for the whole run, so nobody else can move the end of the table: no
// lock, no refresh and no header write per record.
void XBO_dBaseDBF::AppendInRun() {
    if (!LockIndexFiles()) {
        throw EKestrelError(fmt::format(msg::kIndexLock, FileName()));
    }
    platform::ScopeExit index_guard{[this] { UnlockIndexFiles(); }};
    header_dirty_ = true;
    record_[0] = static_cast<uint8_t>(kActiveMark);
    int32_t n = record_count_ + 1;
    WriteRecord(n, true);
    record_count_ = n;
    current_ = n;
    eof_ = false;
    bof_ = false;
    RecordWritten(n, true);
    std::memcpy(last_read_.data(), record_.data(), record_length_);
    record_changed_ = false;
}

void XBO_dBaseDBF::PutRecord(int32_t n) {
    if (n < 1 || n > record_count_) {
        Append();
        return;
    }
    if (!LockIndexFiles()) {
        throw EKestrelError(fmt::format(msg::kIndexLock, FileName()));
    }
    platform::ScopeExit index_guard{[this] { UnlockIndexFiles(); }};
    header_dirty_ = true;
    WriteRecord(n, false);
    current_ = n;
    // Under the table lock no other process appends, cuts or rewrites the table (the lock covers
    // the append byte and every record lock), and taking it re-read the header: reading it again
    // for each record written would cost two system calls per record of a whole-table edit.
    if (!whole_table_locked_) Refresh();
    WriteHeaderAfterRecord();
    RecordWritten(n, false);
    if (auto_flush_) Flush();
    std::memcpy(last_read_.data(), record_.data(), record_length_);
    record_changed_ = false;
}

int32_t RecordsPerWrite(uint32_t header_length, uint32_t record_length, int32_t first,
                        int32_t count) {
    if (count <= 1) return std::max(count, 0);
    if (record_length == 0) return count;
    const uint64_t start = header_length + uint64_t(first - 1) * record_length;
    const uint64_t end = start + uint64_t(count) * record_length;
    // The cut points from the end of the first record on; one that falls between two records
    // does no harm, the first that falls inside a record ends the write before that record.
    for (uint64_t cut = (start + record_length + kWriteCutUnit - 1) / kWriteCutUnit * kWriteCutUnit;
         cut < end; cut += kWriteCutUnit) {
        const uint64_t into_area = cut - header_length;
        if (into_area % record_length != 0) {
            return static_cast<int32_t>((cut - start) / record_length);
        }
    }
    return count;
}

// Each write holds a cut point inside its first record at most (RecordsPerWrite), so a crash
// that cuts it leaves that record as a write of it alone would, and every other record whole.
// Under the table lock the header is written when the lock is released; a table opened alone
// has its header written at close; neither needs a refresh per write.
void XBO_dBaseDBF::PutRecords(int32_t first, int32_t count, const uint8_t* data) {
    if (count <= 0) return;
    if (first < 1 || int64_t(first) + count - 1 > record_count_) {
        throw EKestrelError(fmt::format(
            msg::kRecordNotInTable, first < 1 ? first : int64_t(first) + count - 1, FileName()));
    }
    if (IsShared() && !whole_table_locked_) {
        throw EKestrelError(fmt::format(msg::kCannotLock, FileName()));
    }
    if (record_length_ == 0) throw EKestrelError(fmt::format(msg::kWrite, FileName()));
    if (!LockIndexFiles()) {
        throw EKestrelError(fmt::format(msg::kIndexLock, FileName()));
    }
    platform::ScopeExit index_guard{[this] { UnlockIndexFiles(); }};
    header_dirty_ = true;
    const size_t length = record_length_;
    for (int32_t done = 0; done < count;) {
        const int32_t n = first + done;
        const int32_t records = RecordsPerWrite(header_length_, record_length_, n, count - done);
        const uint64_t position = header_length_ + uint64_t(n - 1) * length;
        const size_t bytes = size_t(records) * length;
        const uint8_t* plain = data + size_t(done) * length;
        const uint8_t* out = plain;
        if (encrypted_) {
            enciphered_.assign(plain, plain + bytes);
            for (int32_t i = 0; i < records; ++i) {
                CipherRecord(enciphered_.data() + size_t(i) * length, length, *cipher_,
                             position + uint64_t(i) * length, true);
            }
            out = enciphered_.data();
        }
        Notify(TxbNotify::BeforeWrite);
        WriteAt(position, out, bytes);
        Notify(TxbNotify::AfterWrite);
        if (FollowsRecordWrites()) RecordsWritten(n, records, plain);
        done += records;
    }
    if (auto_flush_) Flush();
}

// Index keys and the filter bit follow each record with the record in the buffer, as after
// PutRecord; then the handler stands where it stood, with the buffer it had.
void XBO_dBaseDBF::RecordsWritten(int32_t first, int32_t count, const uint8_t* data) {
    const std::vector<uint8_t> buffer = record_;
    const int32_t current = current_;
    platform::ScopeExit restore{[&] {
        record_ = buffer;
        current_ = current;
    }};
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(record_.data(), data + size_t(i) * record_length_, record_length_);
        current_ = first + i;
        RecordWritten(current_, false);
    }
}

bool XBO_dBaseDBF::TakeTableLevel(uint64_t offset, uint64_t length, bool whole_table) {
    if (whole_table_locked_) return LockRange(LockedOffset(), LockedLength());
    if (!LockRange(offset, length)) return false;
    if (whole_table) {
        whole_table_locked_ = true;
        Refresh();
    }
    return true;
}

bool XBO_dBaseDBF::LockAppend() {
    return TakeTableLevel(locks_.append_offset, 1, false);
}

bool XBO_dBaseDBF::LockTable() {
    return TakeTableLevel(locks_.table_offset, locks_.table_length, true);
}

bool XBO_dBaseDBF::LockWholeTable() {
    return TakeTableLevel(kWholeFileLockOffset, kWholeFileLockLength, true);
}

bool XBO_dBaseDBF::LockRecord() {
    uint64_t offset =
        RecordLockOffset(locks_, current_, HasIndexFiles(), header_length_, record_length_);
    return TakeTableLevel(offset, 1, false);
}

void XBO_dBaseDBF::Unlock() {
    UnlockRange();
    if (LockCount() <= 0 && whole_table_locked_) {
        whole_table_locked_ = false;
        if (header_dirty_) WriteHeader();
    }
}

void XBO_dBaseDBF::SetLockProtocol(TxbLokProtocol protocol) {
    protocol_ = protocol;
    locks_ = LockConstantsFor(protocol);
    if (memo_) memo_->SetLockProtocol(protocol);
}

bool XBO_dBaseDBF::HasIndexFiles() {
    return false;
}
bool XBO_dBaseDBF::LockIndexFiles() {
    return true;
}
void XBO_dBaseDBF::UnlockIndexFiles() {}
void XBO_dBaseDBF::RecordWritten(int32_t, bool) {}
bool XBO_dBaseDBF::FollowsRecordWrites() const {
    return false;
}
void XBO_dBaseDBF::Notify(TxbNotify) {}

// Plain tables never get here. The cipher and its tweak are described in xbase/cipher.cpp.
void XBO_dBaseDBF::CipherRecord(uint8_t* data, size_t n, const TxbTableCipher& cipher,
                                uint64_t position, bool encipher) {
    if (encipher)
        cipher.Encipher(data, n, TxbTableCipher::Area::kTableFile, position);
    else
        cipher.Decipher(data, n, TxbTableCipher::Area::kTableFile, position);
}

// The memo layout is chosen by the version byte (xbase/memo_file.h).
std::unique_ptr<XBobjMemoLink> XBO_dBaseDBF::OpenMemoFile() {
    return OpenMemoFor({FileName(), bare_name_, Version(), table_flags_, IsShared(), IsWritable()});
}

XBobjMemoLink* XBO_dBaseDBF::MemoFile() {
    if (!memo_ && has_memo_) {
        memo_ = OpenMemoFile();
        if (memo_) {
            memo_->SetLockProtocol(protocol_);
            memo_->SetCipher(cipher_);
        }
    }
    return memo_.get();
}

void XBO_dBaseDBF::ReleaseMemoFile() {
    if (memo_) memo_->CloseFile();
    memo_.reset();
}

void XBO_dBaseDBF::ForgetRecords() {
    record_count_ = 0;
    current_ = 0;
    header_dirty_ = true;
}

bool XBO_dBaseDBF::FieldChanged(int number) const {
    return number >= 0 && static_cast<size_t>(number) < changed_.size() && changed_[number] != 0;
}

void XBO_dBaseDBF::MarkFieldChanged(int number) {
    if (number >= 0 && static_cast<size_t>(number) < changed_.size()) changed_[number] = 1;
    record_changed_ = true;
}

void XBO_dBaseDBF::MarkAllChanged() {
    std::fill(changed_.begin(), changed_.end(), 1);
    record_changed_ = true;
}

void XBO_dBaseDBF::ClearChanged() {
    std::fill(changed_.begin(), changed_.end(), 0);
    record_changed_ = false;
}

void XBO_dBaseDBF::SetPasswordState(const std::string& password,
                                    std::shared_ptr<const TxbTableCipher> cipher) {
    password_ = password;
    encrypted_ = !password.empty();
    cipher_ = encrypted_ ? std::move(cipher) : nullptr;
    if (memo_) memo_->SetCipher(cipher_);
}

std::vector<uint8_t> XBO_dBaseDBF::PlainHeaderArea() {
    std::vector<uint8_t> area(header_length_);
    if (RawReadAt(0, area.data(), area.size()) < area.size()) {
        throw EKestrelError(fmt::format(msg::kRead, FileName()));
    }
    if (encrypted_) {
        CipherRecord(area.data() + DescriptorAreaOffset(), descriptor_area_length_, *cipher_,
                     DescriptorAreaOffset(), false);
    }
    std::memcpy(area.data(), header_, kHeaderSize);
    return area;
}

// Records go across in pieces of about kRekeyPieceBytes; positions stay as they are, so each
// record is enciphered with the same tweak (its offset) in the new file as in the old.
void XBO_dBaseDBF::WriteRekeyed(XBO_DiskFile& target, const TxbTableCipher* to,
                                const std::function<void(uint8_t* record, int32_t n)>& each_record) {
    constexpr size_t kRekeyPieceBytes = 1 << 20;
    std::vector<uint8_t> area = PlainHeaderArea();
    PutLE32(area.data() + kHdrRecordCount, static_cast<uint32_t>(record_count_));
    area[kHdrEncrypted] = to ? 1 : 0;
    uint8_t check[TxbTableCipher::kKeyCheckSize] = {};
    if (to) to->KeyCheck(check);
    PutKeyCheck(area.data(), check);
    if (to) {
        to->Encipher(area.data() + DescriptorAreaOffset(), descriptor_area_length_,
                     TxbTableCipher::Area::kTableFile, DescriptorAreaOffset());
    }
    target.WriteAt(0, area.data(), area.size());

    const size_t per_piece = std::max<size_t>(1, kRekeyPieceBytes / record_length_);
    std::vector<uint8_t> piece(per_piece * record_length_ + 1);
    for (int32_t first = 1; first <= record_count_; first += int32_t(per_piece)) {
        const int32_t count = std::min<int32_t>(int32_t(per_piece), record_count_ - first + 1);
        const uint64_t at = header_length_ + uint64_t(first - 1) * record_length_;
        const size_t bytes = size_t(count) * record_length_;
        if (RawReadAt(at, piece.data(), bytes) < bytes) {
            throw EKestrelError(fmt::format(msg::kRead, FileName()));
        }
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* record = piece.data() + size_t(i) * record_length_;
            const uint64_t position = at + uint64_t(i) * record_length_;
            if (encrypted_) CipherRecord(record, record_length_, *cipher_, position, false);
            each_record(record, first + i);
            if (to) to->Encipher(record, record_length_, TxbTableCipher::Area::kTableFile, position);
        }
        const bool last = first + count > record_count_;
        if (last) piece[bytes] = kEndOfFile;
        target.WriteAt(at, piece.data(), bytes + (last ? 1 : 0));
    }
    if (record_count_ == 0) {
        const uint8_t end = kEndOfFile;
        target.WriteAt(header_length_, &end, 1);
    }
}

void XBO_dBaseDBF::AdoptRekeyed(XBO_DiskFile& target, const std::string& password,
                                std::shared_ptr<const TxbTableCipher> cipher) {
    TakeHandleOf(target);
    SetPasswordState(password, std::move(cipher));
    if (RawReadAt(0, header_, kHeaderSize) < kHeaderSize) {
        throw EKestrelError(fmt::format(msg::kRead, FileName()));
    }
    key_checked_ = encrypted_;
    header_dirty_ = true;
}

// Renames the table, then the memo file with the same bare name; the memo's extension is kept.
void XBO_dBaseDBF::RenameTable(const std::string& new_name) {
    std::string target = WithDefaultExtension(new_name);
    std::string old_name = FileName();
    // Closing the table for its rename frees the memo object, so it is kept aside: it follows the
    // table itself and writes the new name into its header. A memo file that cannot be opened is
    // renamed by name below.
    std::unique_ptr<XBobjMemoLink> memo;
    if (has_memo_) {
        try {
            MemoFile();
        } catch (const EKestrelError&) {
        }
        memo = std::move(memo_);
    }
    XBO_DiskFile::RenameTable(target);
    bare_name_ = BareTableName(FileName());
    if (!has_memo_) return;
    std::filesystem::path new_stem = std::filesystem::path(FileName()).replace_extension();
    if (memo) {
        memo->RenameWithTable(new_stem.string());
        memo_ = std::move(memo);
        return;
    }
    for (const char* ext : {".DBT", ".FPT"}) {
        std::string memo =
            FullName(std::filesystem::path(old_name).replace_extension(ext).string());
        if (!platform::Files().Exists(memo)) continue;
        std::string memo_ext = std::filesystem::path(memo).extension().string();
        if (!platform::Files().Rename(memo, new_stem.string() + memo_ext)) {
            throw EKestrelError(fmt::format(msg::kRename, memo));
        }
        break;
    }
}

}  // namespace kestrel
