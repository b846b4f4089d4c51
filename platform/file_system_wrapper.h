// Forwarding wrappers of the file interface: FileSystemWrapper passes every call to another
// FileSystem and wraps each file it opens in a FileWrapper, which passes every call to the file
// underneath. A subclass overrides the one call it wants to change (fail the k-th write, count
// renames, stop before a flush) and inherits the rest, so tests inject faults without writing a
// whole file system. Install one with ScopedOverride (scoped_override.h) and SetFiles.
//
// Threading: as the wrapped file system; the wrappers add no state of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class FileWrapper : public File {
  public:
    explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}

    int64_t ReadAt(uint64_t offset, void* data, size_t n) override {
        return target_->ReadAt(offset, data, n);
    }
    bool WriteAt(uint64_t offset, const void* data, size_t n) override {
        return target_->WriteAt(offset, data, n);
    }
    int64_t Size() override { return target_->Size(); }
    bool Truncate(uint64_t size) override { return target_->Truncate(size); }
    bool Flush() override { return target_->Flush(); }
    bool TryLock(uint64_t offset, uint64_t length) override {
        return target_->TryLock(offset, length);
    }
    bool Unlock(uint64_t offset, uint64_t length) override {
        return target_->Unlock(offset, length);
    }
    bool Close() override { return target_->Close(); }

  protected:
    File& target() { return *target_; }

  private:
    std::unique_ptr<File> target_;
};

class FileSystemWrapper : public FileSystem {
  public:
    // target defaults to the real file system; it must outlive the wrapper.
    explicit FileSystemWrapper(FileSystem& target = RealFiles()) : target_(target) {}

    std::unique_ptr<File> Open(const std::string& path, bool writable, ShareMode share,
                               OpenError* error) override {
        auto file = target_.Open(path, writable, share, error);
        return file ? WrapFile(std::move(file), path) : nullptr;
    }
    std::unique_ptr<File> Create(const std::string& path, OpenError* error) override {
        auto file = target_.Create(path, error);
        return file ? WrapFile(std::move(file), path) : nullptr;
    }
    bool Exists(const std::string& path) override { return target_.Exists(path); }
    bool Rename(const std::string& from, const std::string& to) override {
        return target_.Rename(from, to);
    }
    bool Remove(const std::string& path) override { return target_.Remove(path); }
    bool List(const std::string& folder, std::vector<FolderEntry>* entries) override {
        return target_.List(folder, entries);
    }
    bool SyncFolder(const std::string& folder) override { return target_.SyncFolder(folder); }

  protected:
    // Every opened or created file passes through here; the default wraps it in a plain
    // FileWrapper, a subclass returns its own.
    virtual std::unique_ptr<File> WrapFile(std::unique_ptr<File> file, const std::string& path) {
        (void)path;
        return std::make_unique<FileWrapper>(std::move(file));
    }
    FileSystem& target() { return target_; }

  private:
    FileSystem& target_;
};

}  // namespace platform
