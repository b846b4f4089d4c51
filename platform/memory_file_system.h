// MemoryFileSystem: the file interface held entirely in memory, for the fuzz targets (which would
// otherwise spend most of their time writing every input to disk) and for tests that run an
// operation hundreds of times. It behaves as the real one does where the engine can tell:
// positioned reads short at the end, writes past the end fill the gap with zero bytes, rename
// replaces its target, a removed or renamed file stays usable through the handles open on it, and
// open-file-description locks (the share-mode sentinel included) conflict between handles.
// Folders exist implicitly: every path has one, and listing a folder gives the files under it.
//
// Threading: every call takes one mutex, so handles may be used from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class MemoryFileSystem : public FileSystem {
  public:
    MemoryFileSystem();
    ~MemoryFileSystem() override;

    std::unique_ptr<File> Open(const std::string& path, bool writable, ShareMode share,
                               OpenError* error) override;
    std::unique_ptr<File> Create(const std::string& path, OpenError* error) override;
    bool Exists(const std::string& path) override;
    bool Rename(const std::string& from, const std::string& to) override;
    bool Remove(const std::string& path) override;
    bool List(const std::string& folder, std::vector<FolderEntry>* entries) override;
    bool SyncFolder(const std::string& folder) override;

    // Direct access for setting up and checking files.
    void Put(const std::string& path, const std::string& bytes);
    // The file's bytes; empty when it does not exist.
    std::string Get(const std::string& path);
    // Every file path, sorted.
    std::vector<std::string> Paths();
    // Removes every file.
    void Clear();

    struct Node;
    class MemoryFile;

  private:
    std::unique_ptr<File> OpenNode(const std::shared_ptr<Node>& node, bool writable,
                                   ShareMode share, OpenError* error);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Node>> files_;
    uint64_t next_owner_ = 1;
};

}  // namespace platform
