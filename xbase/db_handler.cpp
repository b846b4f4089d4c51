#include "xbase/db_handler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"
#include "xbase/kestrel_errors.h"
#include "xbase/replacement_files.h"

namespace kestrel {

void XBO_dBHandler::SetReadAhead(bool on) {
    read_ahead_on_ = on;
    block_length_ = 0;
    if (on) {
        // A table of no fields may have record length 0: its block holds nothing.
        const size_t length = RecordLength();
        const size_t records = length == 0 ? 0 : std::max<size_t>(1, kReadAheadBytes / length);
        block_.assign(records * length, 0);
    } else {
        block_.clear();
        block_.shrink_to_fit();
    }
}

// A read inside the cached block is copied from it; any other read of the record area loads a
// whole block starting at the requested position. Header reads always go to the file, so a
// refresh sees other processes' changes.
size_t XBO_dBHandler::ReadAt(uint64_t offset, void* data, size_t n) {
    if (!read_ahead_on_ || offset < HeaderLength() || n > block_.size()) {
        return XBO_dBaseFld::ReadAt(offset, data, n);
    }
    if (offset < block_start_ || offset + n > block_start_ + block_length_) {
        block_length_ = 0;
        block_length_ = RawReadAt(offset, block_.data(), block_.size());
        block_start_ = offset;
    }
    size_t available = static_cast<size_t>(block_start_ + block_length_ - offset);
    size_t copied = std::min(n, available);
    std::memcpy(data, block_.data() + (offset - block_start_), copied);
    return copied;
}

void XBO_dBHandler::WriteAt(uint64_t offset, const void* data, size_t n) {
    XBO_dBaseFld::WriteAt(offset, data, n);
    if (!read_ahead_on_ || block_length_ == 0) return;
    uint64_t from = std::max(offset, block_start_);
    uint64_t to = std::min(offset + n, block_start_ + block_length_);
    if (from < to) {
        std::memcpy(block_.data() + (from - block_start_),
                    static_cast<const uint8_t*>(data) + (from - offset), to - from);
    }
}

bool XBO_dBHandler::Accepted() {
    return (!Deleted() || UseDeleted()) && RecordVisible();
}

// -5 and -3 continue forward, -4 backward, -1 and -2 keep their direction; a record number takes
// no further step. At EOF or BOF the buffer keeps the last record read.
void XBO_dBHandler::Go(int32_t code) {
    if (State() != TxbTableState::Browse) {
        XBO_dBaseFld::Go(code);
        return;
    }
    XBO_dBaseFld::Go(code);
    if (code >= 0) {
        if (code == 0 || code > RecordCount()) {
            BlankRecord();
            found_ = false;
        } else {
            found_ = true;
        }
        return;
    }
    int32_t step = code == kGoLast ? kGoPrevious : code == kGoPrevious ? kGoPrevious : kGoNext;
    while (!Eof() && !Bof() && !Accepted()) XBO_dBaseFld::Go(step);
    found_ = !Eof() && !Bof();
}

void XBO_dBHandler::Skip(int32_t count) {
    if (count == 0) {
        Go(kGoCurrent);
        return;
    }
    if (!FilterActive() && UseDeleted()) {
        if (RecordCount() == 0) Refresh();
        if (RecordCount() == 0) {
            Go(kGoFirst);
            return;
        }
        int64_t target = int64_t(RecNo()) + count;
        bool clamped = target < 1 || target > RecordCount();
        target = std::clamp<int64_t>(target, 1, RecordCount());
        Go(static_cast<int32_t>(target));
        if (clamped) {
            if (count > 0)
                SetEof(true);
            else
                SetBof(true);
            found_ = false;
        }
        return;
    }
    int32_t step = count > 0 ? kGoNext : kGoPrevious;
    for (int64_t i = 0; i < std::abs(int64_t(count)) && !Eof() && !Bof(); ++i) Go(step);
}

bool XBO_dBHandler::RecordVisible() {
    return true;
}
bool XBO_dBHandler::HasIndexFiles() {
    return false;
}
bool XBO_dBHandler::FindKey(std::string_view) {
    found_ = false;
    return false;
}
int32_t XBO_dBHandler::FindKeyInTag(std::string_view, std::string_view) {
    return 0;
}
bool XBO_dBHandler::LockIndexFiles() {
    return true;
}
void XBO_dBHandler::UnlockIndexFiles() {}

// All or nothing: the re-keyed table is written whole into a new file beside the table and
// renamed onto it, so that a failure (or a crash) at any record leaves the table as it was,
// readable with the old password. Memos are re-keyed into fresh blocks of the same memo file:
// the old table still points at the old blocks until the rename, and the new one at the new
// blocks after it (the old blocks are left unused, as every rewrite that moves a memo leaves
// them, and once the new table is in place they are overwritten with zero bytes). The memo file
// is flushed before the rename, so the new table never points at memo text that is not on the
// disk.
void XBO_dBHandler::SetPassword(const std::string& text) {
    if (IsShared()) throw EKestrelError(fmt::format(msg::kFullAccess, "SetPassword", FileName()));
    RequireFullAccess("SetPassword");
    if ((IsEncrypted() && text == Password()) || (!IsEncrypted() && text.empty())) return;
    const std::shared_ptr<const TxbTableCipher> old_cipher = Cipher();
    const std::shared_ptr<const TxbTableCipher> new_cipher =
        text.empty() ? nullptr : std::make_shared<const TxbTableCipher>(text);
    const int32_t keep = RecNo();
    std::vector<const TxbFieldDesc*> memo_fields;
    for (const TxbFieldDesc& f : Fields()) {
        if (IsMemoField(f.number)) memo_fields.push_back(&f);
    }
    XBobjMemoLink* memo = memo_fields.empty() ? nullptr : MemoFile();
    SetState(TxbTableState::Rekeying);
    bool adopted = false;
    try {
        platform::RemoveStaleTemporariesBeside(FileName());
        ReplacementFiles files;
        XBO_DiskFile rekeyed;
        rekeyed.CreateFile(files.Add(FileName()));
        ReportStatus(TxbProgress::Start(TxbProgressPhase::kWriteRecords, RecordCount()));
        WriteRekeyed(rekeyed, new_cipher.get(), [&](uint8_t* record, int32_t n) {
            for (const TxbFieldDesc* f : memo_fields) {
                uint32_t block = memo ? MemoBlockIn(record, *f) : 0;
                if (block != 0) {
                    PutMemoBlockIn(record, *f, memo->Recipher(block, old_cipher, new_cipher));
                }
            }
            ReportStatus(TxbProgress::Step(TxbProgressPhase::kWriteRecords, n));
        });
        if (memo) memo->Flush();
        rekeyed.Flush();
        files.Commit();
        AdoptRekeyed(rekeyed, text, new_cipher);
        adopted = true;
        if (memo) memo->EndRekeying(true);
        ReportStatus(TxbProgress::End());
    } catch (...) {
        if (memo) {
            memo->EndRekeying(false);
            memo->SetCipher(adopted ? new_cipher : old_cipher);
        }
        SetState(TxbTableState::Browse);
        throw;
    }
    SetState(TxbTableState::Browse);
    SetReadAhead(read_ahead_on_);  // the cached block holds the old file's bytes
    if (keep > 0 && keep <= RecordCount()) XBO_dBaseFld::Go(keep);
}

}  // namespace kestrel
