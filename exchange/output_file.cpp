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

void RenameOrFail(const std::string& from, const std::string& to) {
    if (!platform::Files().Rename(from, to)) Fail(kestrel::msg::kRename, from);
}

}  // namespace

std::string TemporaryNameOf(const std::string& final_path) {
    return final_path + "~";
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

OutputFile::~OutputFile() {
    if (file_) {
        file_->Close();
        platform::Files().Remove(temporary_path_);
    }
}

bool OutputFile::CreateInPlace(const std::string& path) {
    in_place_ = true;
    return Create(path);
}

bool OutputFile::Create(const std::string& final_path) {
    final_path_ = final_path;
    temporary_path_ = in_place_ ? final_path : TemporaryNameOf(final_path);
    platform::OpenError error = platform::OpenError::kNone;
    file_ = platform::Files().Create(temporary_path_, &error);
    buffer_.reserve(kBufferSize);
    offset_ = 0;
    return file_ != nullptr;
}

void OutputFile::Write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize) FlushBuffer();
}

void OutputFile::FlushBuffer() {
    if (buffer_.empty()) return;
    if (!file_->WriteAt(offset_, buffer_.data(), buffer_.size())) {
        Fail(kestrel::msg::kWrite, temporary_path_);
    }
    offset_ += buffer_.size();
    buffer_.clear();
}

void OutputFile::Commit() {
    FlushBuffer();
    if (!file_->Flush()) Fail(kestrel::msg::kFlush, temporary_path_);
    bool closed = file_->Close();
    file_.reset();
    if (!closed) {
        platform::Files().Remove(temporary_path_);
        Fail(kestrel::msg::kClose, temporary_path_);
    }
    if (in_place_) return;
    if (!platform::Files().Rename(temporary_path_, final_path_)) {
        platform::Files().Remove(temporary_path_);
        Fail(kestrel::msg::kRename, temporary_path_);
    }
    platform::SyncFolder(FolderOf(final_path_));
}

void SyncFile(const std::string& path) {
    platform::OpenError error = platform::OpenError::kNone;
    auto file = platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
    if (!file || !file->Flush()) Fail(kestrel::msg::kFlush, path);
    file->Close();
}

void ReplaceTableFile(const std::string& source, const std::string& target) {
    for (const char* extension : kMemoExtensions) {
        std::string memo = platform::ResolveCaseInsensitive(ChangeExtension(source, extension));
        if (!platform::Files().Exists(memo)) continue;
        std::string target_memo =
            platform::ResolveCaseInsensitive(ChangeExtension(target, extension));
        if (memo == target_memo) continue;
        SyncFile(memo);
        RenameOrFail(memo, target_memo);
    }
    SyncFile(source);
    RenameOrFail(source, target);
    platform::SyncFolder(FolderOf(target));
}

}  // namespace qpc
