/*
 * Writes a file under a temporary name beside its destination, then renames it over the final name
 * once it is flushed and closed, and syncs the folder. Create must come before file() and Publish.
 * Discard runs at the start of Create and at the end of Publish, and closes and removes any
 * temporary still left, so a failed step leaves none behind. MoveIntoPlace runs the same last
 * steps for a file that was written elsewhere.
 */
#include "platform/publish_file.h"

#include <filesystem>

namespace platform {

namespace {

std::string FolderPart(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // An empty parent, as for a bare name like "x.reg", means the current folder.
    return folder.empty() ? "." : folder;
}

bool SyncData(const std::string& path) {
    OpenError error = OpenError::kNone;
    auto file = Files().Open(path, false, ShareMode::kShared, &error);
    return file && file->Flush() && file->Close();
}

}  // namespace

bool PublishFile::Create(const std::string& final_path) {
    Discard();
    final_ = final_path;
    RemoveStaleTemporariesBeside(final_path);
    temporary_ =
        TemporaryNameBeside(final_path, std::filesystem::path(final_path).extension().string());
    OpenError error = OpenError::kNone;
    file_ = Files().Create(temporary_, &error);
    if (!file_) temporary_.clear();
    return file_ != nullptr;
}

bool PublishFile::Publish() {
    if (!file_) return false;
    const bool synced = file_->Flush();
    // Close runs even when Flush failed, so the handle is released before Discard removes the
    // temporary.
    const bool written = file_->Close() && synced;
    file_.reset();
    const bool placed = written && Files().Rename(temporary_, final_);
    // Clearing the name keeps Discard from removing the file that now sits at the final name.
    if (placed) temporary_.clear();
    Discard();
    return placed && Files().SyncFolder(FolderPart(final_));
}

void PublishFile::Discard() {
    if (file_) file_->Close();
    file_.reset();
    if (!temporary_.empty()) Files().Remove(temporary_);
    temporary_.clear();
}

bool MoveIntoPlace(const std::string& complete, const std::string& final_path) {
    return SyncData(complete) && Files().Rename(complete, final_path) &&
           Files().SyncFolder(FolderPart(final_path));
}

bool PublishWholeFile(const std::string& final_path, std::string_view bytes) {
    PublishFile out;
    return out.Create(final_path) && out.file().WriteAt(0, bytes.data(), bytes.size()) &&
           out.Publish();
}

}  // namespace platform
