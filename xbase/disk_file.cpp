/*
 * Implements the engine's single-file layer: opening or creating a file through platform::Files(),
 * entering it in XBobjFileColl's list of open files, and turning each failed system call into an
 * EKestrelError that names the file. Adopt is the common last step of open, create and the reopen
 * after a rename, and it first releases any handle already held, so an open object may be opened
 * again. The lock state, one offset/length pair with a nesting count, reaches the system only for
 * shared files. CloseFile reports failures, while ReleaseQuietly, used by the destructor and by
 * Adopt, ignores them.
 */
#include "xbase/disk_file.h"

#include <fmt/format.h>

#include <filesystem>

#include "xbase/file_coll.h"
#include "xbase/kestrel_errors.h"
#include "xbase/lock_protocol.h"

namespace kestrel {

XBO_DiskFile::~XBO_DiskFile() {
    ReleaseQuietly();
}

namespace {

// Falls back to the name as given when no absolute form can be worked out; lexically_normal then
// removes '.' and '..' parts without touching the disk.
std::string AbsoluteName(const std::string& name) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(name, ec);
    if (ec) full = name;
    return full.lexically_normal().string();
}

}  // namespace

std::string XBO_DiskFile::FullName(const std::string& name) {
    return platform::ResolveCaseInsensitive(AbsoluteName(name));
}

void XBO_DiskFile::OpenFile(const std::string& name, bool shared, bool writable) {
    std::string full = FullName(name);
    platform::OpenError error;
    auto file = platform::Files().Open(
        full, writable, shared ? platform::ShareMode::kShared : platform::ShareMode::kExclusive,
        &error);
    if (!file) {
        // Only a missing file gets its own message; every other failure, such as a file held
        // exclusively by another handle, is reported as access denied.
        if (error == platform::OpenError::kNotFound) {
            throw EKestrelError(fmt::format(msg::kFileNotFound, full));
        }
        throw EKestrelError(fmt::format(msg::kAccessDenied, full));
    }
    Adopt(full, std::move(file), shared, writable);
}

void XBO_DiskFile::Adopt(const std::string& full_name, std::unique_ptr<platform::File> file,
                         bool shared, bool writable) {
    ReleaseQuietly();
    file_name_ = full_name;
    file_ = std::move(file);
    shared_ = shared;
    writable_ = writable;
    written_since_flush_ = false;
    lock_count_ = 0;
    listed_in_ = &XBobjFileColl::Instance();
    listed_in_->Add(this);
}

void XBO_DiskFile::CreateFile(const std::string& name) {
    // Unlike OpenFile, no case-insensitive matching is done: the new file takes the name as
    // written.
    std::string full_name = AbsoluteName(name);
    platform::OpenError error;
    auto file = platform::Files().Create(full_name, &error);
    if (!file) throw EKestrelError(fmt::format(msg::kCannotCreate, full_name));
    // A created file is exclusive and writable, so any other open of it is refused until this
    // handle closes.
    Adopt(full_name, std::move(file), false, true);
}

void XBO_DiskFile::Unlist() {
    if (listed_in_) listed_in_->Remove(this);
    listed_in_ = nullptr;
}

void XBO_DiskFile::CloseFile() {
    if (!file_) return;
    // Setting the count to 1 makes the single UnlockRange drop the system lock at once, however
    // many levels were nested; if that unlock fails, the error is thrown before the handle is
    // closed.
    if (lock_count_ > 0) {
        lock_count_ = 1;
        UnlockRange();
    }
    Unlist();
    // The handle is moved out first so the object counts as closed even when Close fails and
    // throws.
    std::unique_ptr<platform::File> file = std::move(file_);
    if (!file->Close()) throw EKestrelError(fmt::format(msg::kClose, file_name_));
}

void XBO_DiskFile::ReleaseQuietly() {
    if (!file_) return;
    // The unlock result is ignored; an exclusive file never took a system lock, so nothing is
    // unlocked for it.
    if (lock_count_ > 0 && shared_) file_->Unlock(lock_offset_, lock_length_);
    lock_count_ = 0;
    Unlist();
    file_->Close();
    file_.reset();
}

void XBO_DiskFile::TakeHandleOf(XBO_DiskFile& other) {
    if (!other.file_) throw EKestrelError(fmt::format(msg::kRead, other.file_name_));
    ReleaseQuietly();
    other.Unlist();
    other.lock_count_ = 0;
    file_ = std::move(other.file_);
    written_since_flush_ = other.written_since_flush_;
    lock_count_ = 0;
    listed_in_ = &XBobjFileColl::Instance();
    listed_in_->Add(this);
}

int64_t XBO_DiskFile::FileSize() {
    // A closed file is given size -1 so it takes the same error path as a failing system call.
    int64_t size = file_ ? file_->Size() : -1;
    if (size < 0) throw EKestrelError(fmt::format(msg::kFileSize, file_name_));
    return size;
}

void XBO_DiskFile::Flush() {
    if (!file_ || !file_->Flush()) throw EKestrelError(fmt::format(msg::kFlush, file_name_));
    written_since_flush_ = false;
}

bool XBO_DiskFile::LockWholeFile() {
    if (!shared_) return true;
    return LockRange(kWholeFileLockOffset, kWholeFileLockLength);
}

// Not shared: only the nesting count moves; no system lock is needed when nobody else can open the
// file. Shared: the first level takes the system lock (refusal leaves the count at 0); further
// levels succeed only for the very range already held, because a handle holds one range at a time.
bool XBO_DiskFile::LockRange(uint64_t offset, uint64_t length) {
    if (!shared_) {
        if (lock_count_ == 0) {
            lock_offset_ = offset;
            lock_length_ = length;
        }
        ++lock_count_;
        return true;
    }
    if (lock_count_ <= 0) {
        if (!file_ || !file_->TryLock(offset, length)) return false;
        lock_offset_ = offset;
        lock_length_ = length;
        lock_count_ = 1;
        return true;
    }
    // Example: holding (100, 1) at one level, a request for (101, 1) fails and leaves the count at
    // 1, while a second (100, 1) raises it to 2.
    if (offset != lock_offset_ || length != lock_length_) return false;
    ++lock_count_;
    return true;
}

void XBO_DiskFile::UnlockRange() {
    if (lock_count_ <= 0) return;
    // The system lock goes only with the last level: at count 2 the first call just lowers the
    // count and the range stays locked for other handles.
    if (shared_ && lock_count_ == 1 && file_) {
        if (!file_->Unlock(lock_offset_, lock_length_)) {
            throw EKestrelError(fmt::format(msg::kUnlock, file_name_));
        }
    }
    --lock_count_;
}

bool XBO_DiskFile::HasFullAccess() const {
    // A smaller shared range does not count; only the exact range that LockWholeFile takes gives
    // full access.
    return !shared_ || (lock_count_ > 0 && lock_offset_ == kWholeFileLockOffset &&
                        lock_length_ == kWholeFileLockLength);
}

void XBO_DiskFile::RequireFullAccess(const char* operation) const {
    if (!writable_ || !HasFullAccess()) {
        throw EKestrelError(fmt::format(msg::kFullAccess, operation, file_name_));
    }
}

size_t XBO_DiskFile::RawReadAt(uint64_t offset, void* data, size_t n) {
    int64_t got = file_ ? file_->ReadAt(offset, data, n) : -1;
    if (got < 0) throw EKestrelError(fmt::format(msg::kRead, file_name_));
    return static_cast<size_t>(got);
}

void XBO_DiskFile::RawWriteAt(uint64_t offset, const void* data, size_t n) {
    // A read-only handle fails with the same message as a failing system write.
    if (!file_ || !writable_ || !file_->WriteAt(offset, data, n)) {
        throw EKestrelError(fmt::format(msg::kWrite, file_name_));
    }
    written_since_flush_ = true;
}

size_t XBO_DiskFile::ReadAt(uint64_t offset, void* data, size_t n) {
    return RawReadAt(offset, data, n);
}

void XBO_DiskFile::WriteAt(uint64_t offset, const void* data, size_t n) {
    RawWriteAt(offset, data, n);
}

void XBO_DiskFile::Truncate(uint64_t position) {
    RequireFullAccess("Truncate");
    if (!file_->Truncate(position)) throw EKestrelError(fmt::format(msg::kTruncate, file_name_));
    written_since_flush_ = true;
}

// Sharing and writability are saved before CloseFile because the reopen needs them; any lock is
// released by CloseFile and not taken again. If the rename fails, the file is reopened under its
// old name before the error is thrown, so the object stays open.
void XBO_DiskFile::RenameTable(const std::string& new_name) {
    bool shared = shared_;
    bool writable = writable_;
    std::string old_name = file_name_;
    CloseFile();
    std::string target_name = AbsoluteName(new_name);
    if (!platform::Files().Rename(old_name, target_name)) {
        OpenFile(old_name, shared, writable);
        throw EKestrelError(fmt::format(msg::kRename, old_name));
    }
    OpenFile(target_name, shared, writable);
}

void XBO_DiskFile::ReportStatus(const TxbProgress&) {}

}  // namespace kestrel
