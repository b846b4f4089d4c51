/*
 * Writes a file through a 1 MiB string buffer, either to a PublishFile temporary (Create) or
 * straight to a fixed path (CreateInPlace). The buffer is flushed whenever it reaches 1 MiB and
 * once more in Commit. Commit then either hands the temporary to Publish or syncs and closes the
 * in-place file. The destructor removes an in-place file that was never committed. Free helpers
 * name temporaries beside a final path, sync a file by path and move a table with its memo file
 * into place.
 */
#include "exchange/output_file.h"

#include <fmt/format.h>

#include "exchange/text_util.h"
#include "platform/folders.h"
#include "xbase/kestrel_errors.h"

namespace qpc {
namespace {

constexpr size_t kBufferSize = size_t{1} << 20;
constexpr const char* kMemoExtensions[] = {".FPT", ".DBT"};

[[noreturn]] void Fail(const char* message, const std::string& path) {
    throw kestrel::EKestrelError(fmt::format(fmt::runtime(message), path));
}

void MoveIntoPlaceOrFail(const std::string& from, const std::string& to) {
    if (!platform::MoveIntoPlace(from, to)) Fail(kestrel::msg::kRename, from);
}

// The extension starts at the last dot, but only when that dot lies after the last slash:
// "a/b.dbf" gives ".dbf" and "a.d/b" gives "".
std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

}  // namespace

// Stale temporaries beside final_path are removed before a new name is chosen, and the final
// extension is carried over to the temporary.
std::string TemporaryNameOf(const std::string& final_path) {
    platform::RemoveStaleTemporariesBeside(final_path);
    return platform::TemporaryNameBeside(final_path, ExtensionOf(final_path));
}

// "a/b/c" gives "a/b" and "/x" gives "/", so a file at the root keeps a non-empty folder.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Commit resets in_place_file_, so a handle still held here belongs to an in-place file that was
// never committed.
OutputFile::~OutputFile() {
    if (in_place_file_) {
        in_place_file_->Close();
        platform::Files().Remove(final_path_);
    }
}

bool OutputFile::CreateInPlace(const std::string& path) {
    final_path_ = temporary_path_ = path;
    platform::OpenError error = platform::OpenError::kNone;
    in_place_file_ = platform::Files().Create(path, &error);
    file_ = in_place_file_.get();
    buffer_.reserve(kBufferSize);
    offset_ = 0;
    return file_ != nullptr;
}

bool OutputFile::Create(const std::string& final_path) {
    final_path_ = final_path;
    file_ = publish_.Create(final_path) ? &publish_.file() : nullptr;
    temporary_path_ = publish_.TemporaryPath();
    buffer_.reserve(kBufferSize);
    offset_ = 0;
    return file_ != nullptr;
}

void OutputFile::Write(std::string_view bytes) {
    buffer_.append(bytes);
    // One large write can push the buffer past 1 MiB before it is flushed whole, so no write is
    // ever split.
    if (buffer_.size() >= kBufferSize) FlushBuffer();
}

void OutputFile::FlushBuffer() {
    if (buffer_.empty()) return;
    // offset_ advances only after a successful write, which keeps each flush contiguous with the
    // one before.
    if (!file_->WriteAt(offset_, buffer_.data(), buffer_.size())) {
        Fail(kestrel::msg::kWrite, temporary_path_);
    }
    offset_ += buffer_.size();
    buffer_.clear();
}

void OutputFile::Commit() {
    FlushBuffer();
    file_ = nullptr;
    if (!in_place_file_) {
        if (!publish_.Publish()) Fail(kestrel::msg::kRename, temporary_path_);
        return;
    }
    // Flush and Close are both attempted and the handle is released before either result is
    // checked. A failure therefore throws with the file already closed, and the destructor does
    // not remove it.
    const bool synced = in_place_file_->Flush();
    const bool closed = in_place_file_->Close();
    in_place_file_.reset();
    if (!synced) Fail(kestrel::msg::kFlush, temporary_path_);
    if (!closed) Fail(kestrel::msg::kClose, temporary_path_);
}

void SyncFile(const std::string& path) {
    platform::OpenError error = platform::OpenError::kNone;
    auto file = platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
    if (!file || !file->Flush()) Fail(kestrel::msg::kFlush, path);
    file->Close();
}

void ReplaceTableFile(const std::string& source, const std::string& target) {
    // Each memo file is moved before the table itself. A memo that resolves to the same name as
    // the target's memo is skipped.
    for (const char* extension : kMemoExtensions) {
        std::string memo = platform::ResolveCaseInsensitive(ChangeExtension(source, extension));
        if (!platform::Files().Exists(memo)) continue;
        std::string target_memo =
            platform::ResolveCaseInsensitive(ChangeExtension(target, extension));
        if (memo == target_memo) continue;
        MoveIntoPlaceOrFail(memo, target_memo);
    }
    MoveIntoPlaceOrFail(source, target);
}

}  // namespace qpc
