#include "xbase/sort/bulk_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/scope_exit.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/lock_protocol.h"
#include "xbase/memo_file.h"
#include "xbase/sort/table_copy.h"

namespace kestrel {
namespace {

// Records the copy collects before one write to the target.
constexpr size_t kCopyBatchBytes = 1 << 20;

bool IsFoxMemoLayout(uint8_t version) {
    return version == kVersionFoxMemo || IsVisualFoxVersion(version);
}

// Waits for the whole-table lock with the common retry timing; an exclusive table needs none.
void LockForCopy(XBO_dBHandler& source) {
    bool locked = source.LockWholeTable();
    for (int attempt = 1; !locked && attempt < kLockAttempts; ++attempt) {
        platform::CurrentClock().SleepMs(kLockRetryMs);
        locked = source.LockWholeTable();
    }
    if (!locked) {
        throw EKestrelError(fmt::format(msg::kFullAccess, "CopyFile", source.FileName()));
    }
}

// Collects copied records and writes them to the target's record area in large pieces.
class RecordWriter {
  public:
    explicit RecordWriter(XBO_dBHandler& target)
        : target_(target),
          record_length_(target.RecordLength()),
          capacity_(std::max<size_t>(1, kCopyBatchBytes / record_length_) * record_length_) {
        batch_.reserve(capacity_ + 1);
    }

    void Add(const uint8_t* record, size_t length) {
        if (length >= record_length_) {
            batch_.insert(batch_.end(), record, record + record_length_);
        } else {
            batch_.insert(batch_.end(), record, record + length);
            batch_.resize(batch_.size() + record_length_ - length, static_cast<uint8_t>(' '));
        }
        if (batch_.size() >= capacity_) Write();
    }

    // Writes what is left and the end-of-file byte.
    void Finish() {
        batch_.push_back(kEndOfFile);
        Write();
    }

  private:
    void Write() {
        if (batch_.empty()) return;
        target_.WriteAt(target_.HeaderLength() + position_, batch_.data(), batch_.size());
        position_ += batch_.size();
        batch_.clear();
    }

    XBO_dBHandler& target_;
    const size_t record_length_;
    const size_t capacity_;
    uint64_t position_ = 0;
    std::vector<uint8_t> batch_;
};

// Whether navigation shows every record except, when they are hidden, those marked deleted: then
// the record area can be read in large pieces instead of record by record.
bool ShowsAllButDeleted(const XBO_dBHandler& table) {
    if (table.IsEncrypted() || table.State() != TxbTableState::Browse) return false;
    return table.HidesOnlyDeletedRecords();
}

// Reads the record area in pieces of about kCopyBatchBytes and passes each record navigation
// would show to the writer, reporting progress as the record-by-record copy does.
void CopyRecordArea(XBO_dBHandler& source, RecordWriter& writer) {
    const size_t length = source.RecordLength();
    const int32_t count = source.RecordCount();
    const int32_t per_piece = static_cast<int32_t>(std::max<size_t>(1, kCopyBatchBytes / length));
    std::vector<uint8_t> piece(size_t(per_piece) * length);
    for (int32_t first = 1; first <= count; first += per_piece) {
        const int32_t wanted = std::min(per_piece, count - first + 1);
        const size_t got = source.ReadAt(source.HeaderLength() + uint64_t(first - 1) * length,
                                         piece.data(), size_t(wanted) * length);
        const int32_t whole = static_cast<int32_t>(got / length);
        for (int32_t i = 0; i < whole; ++i) {
            const uint8_t* record = piece.data() + size_t(i) * length;
            if (record[0] == static_cast<uint8_t>(kDeletedMark) && !source.UseDeleted()) continue;
            source.ReportStatus(TxbProgress::Step(TxbProgressPhase::kWriteRecords, first + i));
            writer.Add(record, length);
        }
        if (whole < wanted) break;  // the file was cut meanwhile: copy what is there
    }
}

// Record by record through navigation, memo by memo when the source has a memo file (the target
// then has one of the same layout).
void CopyRecords(XBO_dBHandler& source, XBO_dBHandler& out, const std::vector<int>& memo_fields,
                 XBobjMemoLink* source_memo, XBobjMemoLink* target_memo, RecordWriter& writer,
                 CopyRewrite* rewrite) {
    if (source_memo && !target_memo) {
        throw EKestrelError(fmt::format(msg::kFileNotFound, MemoFileNameOf(out)));
    }
    for (source.Go(kGoFirst); !source.Eof(); source.Go(kGoNext)) {
        source.ReportStatus(TxbProgress::Step(TxbProgressPhase::kWriteRecords, source.RecNo()));
        if (!source_memo && !rewrite) {
            writer.Add(source.RecordBuffer(), source.RecordLength());
            continue;
        }
        std::memcpy(out.RecordBuffer(), source.RecordBuffer(),
                    std::min(source.RecordLength(), out.RecordLength()));
        for (int n : memo_fields) {
            uint32_t block = source.MemoBlock(n);
            if (block == 0) continue;
            std::string contents = source_memo->ReadMemo(block);
            if (rewrite) {
                contents =
                    rewrite->Memo(std::move(contents), source.Fields()[n - 1], source.RecNo());
            }
            StoreMemoBlockNumber(out, n, target_memo->WriteNewMemo(contents));
        }
        if (rewrite) rewrite->Record(out, source.RecNo());
        writer.Add(out.RecordBuffer(), out.RecordLength());
    }
}

}  // namespace

void StoreMemoBlockNumber(XBO_dBaseFld& table, int n, uint32_t block) {
    if (table.IsBinaryField(n)) {
        table.PutNumber(n, block);
    } else {
        table.PutRaw(n, block == 0 ? std::string() : std::to_string(block));
    }
}

std::string MemoFileNameOf(const XBO_dBaseDBF& table) {
    const char* extension = IsFoxMemoLayout(table.Version()) ? ".FPT" : ".DBT";
    return XBO_DiskFile::FullName(MemoFileNameFor(table.FileName(), extension));
}

namespace {

// Fills the new table of files with the records navigation shows and moves it into place. The
// records are read through navigation (so deleted and filtered records are skipped exactly as
// the cursor skips them), with the read-ahead block on, and written to the target in large
// pieces rather than appended one by one; the target is then reopened so that its header carries
// the count of records written. Enciphering the target afterwards gives the same file as
// appending enciphered records. Everything is written under temporary names and moved into place
// last (TableLikeSource), so a copy cut short never looks like a finished, shorter table.
void WriteAndCommit(XBO_dBHandler& source, TableLikeSource& files, const std::string& password,
                    CopyRewrite* rewrite) {
    source.ReportStatus(TxbProgress::Start(TxbProgressPhase::kWriteRecords, source.RecordCount()));
    const std::vector<int> memo_fields = MemoFields(source);
    {
        XBO_dBHandler out(files.WorkName(), false, true);
        XBobjMemoLink* source_memo = memo_fields.empty() ? nullptr : source.MemoFile();
        XBobjMemoLink* target_memo = source_memo ? out.MemoFile() : nullptr;
        RecordWriter writer(out);
        if (!source_memo && !rewrite && ShowsAllButDeleted(source)) {
            CopyRecordArea(source, writer);
        } else {
            ReadAheadGuard read_ahead(source);
            CopyRecords(source, out, memo_fields, source_memo, target_memo, writer, rewrite);
        }
        writer.Finish();
        out.Flush();
        out.CloseFile();
    }
    {
        XBO_dBHandler out(files.WorkName(), false, true);
        if (rewrite) out.SetLanguageDriver(rewrite->CodePageMark());
        out.WriteHeader();
        if (!password.empty()) out.SetPassword(password);
        out.Flush();
        out.CloseFile();
    }
    files.Commit();
    source.ReportStatus(TxbProgress::End());
}

}  // namespace

void CopyTable(XBO_dBHandler& source, const std::string& target, const std::string& password,
               CopyRewrite* rewrite) {
    LockForCopy(source);
    platform::ScopeExit unlock{[&source] { source.Unlock(); }};
    if (source.IsShared()) source.Refresh();
    const int32_t remembered = source.RecNo();

    TableLikeSource files(source, target);
    // As creating the target in place would: not open elsewhere, nor as the table being copied.
    if (!CanReplace(files.TargetName())) {
        throw EKestrelError(fmt::format(msg::kCannotCreate, files.TargetName()));
    }
    WriteAndCommit(source, files, password, rewrite);
    if (remembered > 0 && remembered <= source.RecordCount()) source.Go(remembered);
}

// The packed table is the table copied onto its own name: the old table and memo file are moved
// aside, the new memo file goes in, then the new table. A crash before the table is in leaves the
// old files aside and no table; whoever opens the table next puts them back
// (platform::RemoveStaleTemporariesBeside), so the table reads as it was before the pack or as
// packed, never as a packed table beside the old memo file.
void PackTable(XBO_dBHandler& table, const std::string& password) {
    if (table.IsShared()) {
        throw EKestrelError(fmt::format(msg::kFullAccess, "Pack", table.FileName()));
    }
    table.RequireFullAccess("Pack");
    const bool use_deleted = table.UseDeleted();
    table.SetUseDeleted(false);
    platform::ScopeExit restore{[&table, use_deleted] { table.SetUseDeleted(use_deleted); }};
    TableLikeSource files(table, table.FileName());
    WriteAndCommit(table, files, password, nullptr);
}

// The table is cut (and its header written and synced) before the memo file is emptied: a crash
// in between leaves an empty table beside unused memos, never records that point at freed
// blocks which the next memos would fill.
void ZapTable(XBO_dBHandler& table) {
    if (table.IsShared()) {
        throw EKestrelError(fmt::format(msg::kFullAccess, "Zap", table.FileName()));
    }
    table.RequireFullAccess("Zap");
    XBobjMemoLink* memo = table.MemoFile();
    table.ForgetRecords();
    // Cut first, then the end-of-file byte: written first, it would land on record 1.
    table.Truncate(table.HeaderLength());
    const uint8_t end_of_file = kEndOfFile;
    table.WriteAt(table.HeaderLength(), &end_of_file, 1);
    table.WriteHeader();
    table.XBO_DiskFile::Flush();
    // The memo file keeps only its header, with the next free block right after it.
    if (memo) {
        memo->Empty();
        memo->Flush();
    }
    table.Go(kGoFirst);
}

// No index subsystem: every locate is the sequential scan in natural order. The wanted values
// are stored into the fields of a scratch record and read back, so that they compare in exactly
// the form the records' own fields show (numbers aligned and trimmed, dates formatted).
bool LocateRecord(XBO_dBHandler& table, std::string_view field_names,
                  const std::vector<std::string>& values, bool partial, bool case_insensitive) {
    table.Go(kGoFirst);
    if (table.Bof() || table.Eof()) return false;

    std::vector<int> numbers;
    while (!field_names.empty()) {
        size_t semi = field_names.find(';');
        std::string_view name = field_names.substr(0, semi);
        if (!name.empty()) numbers.push_back(table.FindField(name).number);
        field_names =
            semi == std::string_view::npos ? std::string_view() : field_names.substr(semi + 1);
    }
    if (numbers.empty()) return false;

    std::vector<uint8_t> saved(table.RecordBuffer(), table.RecordBuffer() + table.RecordLength());
    std::vector<std::string> wanted;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const std::string& value = i < values.size() ? values[i] : std::string();
        // A memo field's display text is its memo; storing into it would write a memo.
        if (table.IsMemoField(numbers[i]) && table.HasMemo()) {
            wanted.push_back(value);
            continue;
        }
        table.PutString(numbers[i], value);
        wanted.push_back(table.GetString(numbers[i]));
    }
    std::memcpy(table.RecordBuffer(), saved.data(), saved.size());
    if (case_insensitive) {
        for (std::string& w : wanted) platform::AsciiUpperInPlace(w);
    }

    ReadAheadGuard read_ahead(table);
    // Every 256th record: per record a report would cost more than the comparison.
    struct Reports {
        XBO_dBHandler& t;
        ~Reports() { t.ReportStatus(TxbProgress::End()); }
    } reports{table};
    table.ReportStatus(TxbProgress::Start(TxbProgressPhase::kReadRecords, table.RecordCount()));
    for (table.Go(kGoFirst); !table.Eof(); table.Go(kGoNext)) {
        if ((table.RecNo() & 255) == 0)
            table.ReportStatus(TxbProgress::Step(TxbProgressPhase::kReadRecords, table.RecNo()));
        bool match = true;
        for (size_t i = 0; i < numbers.size() && match; ++i) {
            std::string shown = table.GetString(numbers[i]);
            if (case_insensitive) platform::AsciiUpperInPlace(shown);
            if (partial && i + 1 == numbers.size() && shown.size() > wanted[i].size()) {
                shown.resize(wanted[i].size());
            }
            match = shown == wanted[i];
        }
        if (match) {
            table.Go(kGoCurrent);
            return true;
        }
    }
    return false;
}

}  // namespace kestrel
