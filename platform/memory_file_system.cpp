/*
 * Keeps each file as a shared Node in a path-keyed map, so a rename or removal only moves or drops
 * the map entry while open handles keep their Node alive. Each handle is a MemoryFile with its own
 * owner number from next_owner_. Opening takes a one-byte lock at kShareLockOffset, exclusive for
 * ShareMode::kExclusive, so share modes conflict through the same lock table that TryLock uses.
 * Every call takes the system's one mutex, which each handle holds by reference, so no handle may
 * outlive its MemoryFileSystem.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

// The normal form of a path, so that "a/./b" and "a/b" name one file.
std::string Normal(const std::string& path) {
    // Purely textual: "a/./b" and "a/b" give one key, but nothing is resolved on disk, so a
    // relative path and its absolute form stay different keys.
    return std::filesystem::path(path).lexically_normal().string();
}

std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// One held lock range of one open handle.
struct LockRange {
    uint64_t owner;
    uint64_t offset;
    uint64_t length;
    bool exclusive;
};

struct MemoryFileSystem::Node {
    std::vector<uint8_t> data;
    // The ranges of every handle open on this node, each handle's share-mode sentinel included.
    std::vector<LockRange> locks;
};

class MemoryFileSystem::MemoryFile final : public File {
  public:
    MemoryFile(std::mutex& mutex, std::shared_ptr<Node> node, uint64_t owner, bool writable)
        : mutex_(mutex), node_(std::move(node)), owner_(owner), writable_(writable) {}
    ~MemoryFile() override { Close(); }

    int64_t ReadAt(uint64_t offset, void* data, size_t n) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // After Close node_ is null, so every call on the handle fails.
        if (!node_) return -1;
        const auto& bytes = node_->data;
        if (offset >= bytes.size()) return 0;
        // Reads short at the end: with 6 bytes, ReadAt(4, buf, 8) copies 2 and returns 2; an
        // offset at or past the end returns 0.
        size_t count = std::min<uint64_t>(n, bytes.size() - offset);
        // An empty buffer may come with a null pointer, which memcpy must not see even for 0 bytes.
        if (count > 0) std::memcpy(data, bytes.data() + offset, count);
        return static_cast<int64_t>(count);
    }

    bool WriteAt(uint64_t offset, const void* data, size_t n) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!node_ || !writable_) return false;
        auto& bytes = node_->data;
        // The gap is zero-filled: WriteAt(4, "xy", 2) on an empty file leaves 6 bytes, the first
        // four zero.
        if (offset + n > bytes.size()) bytes.resize(offset + n, 0);
        if (n > 0) std::memcpy(bytes.data() + offset, data, n);
        return true;
    }

    int64_t Size() override {
        std::lock_guard<std::mutex> hold(mutex_);
        return node_ ? static_cast<int64_t>(node_->data.size()) : -1;
    }

    bool Truncate(uint64_t size) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!node_ || !writable_) return false;
        // Also grows the file, padding with zero bytes.
        node_->data.resize(size, 0);
        return true;
    }

    bool Flush() override {
        std::lock_guard<std::mutex> hold(mutex_);
        return node_ != nullptr;
    }

    bool TryLock(uint64_t offset, uint64_t length) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // A writable handle takes its range exclusively, a read-only one shared.
        return node_ && Take(*node_, owner_, offset, length, writable_);
    }

    bool Unlock(uint64_t offset, uint64_t length) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!node_) return false;
        auto& locks = node_->locks;
        // Only a range with exactly this offset and length is released; a sub-range leaves the
        // lock held, and finding no match still returns true.
        locks.erase(std::remove_if(locks.begin(), locks.end(),
                                   [&](const LockRange& l) {
                                       return l.owner == owner_ && l.offset == offset &&
                                              l.length == length;
                                   }),
                    locks.end());
        return true;
    }

    bool Close() override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!node_) return true;
        auto& locks = node_->locks;
        // Drops every range this handle holds, its share sentinel included, so another handle can
        // then open exclusively; a second Close finds node_ null and returns true.
        locks.erase(std::remove_if(locks.begin(), locks.end(),
                                   [&](const LockRange& l) { return l.owner == owner_; }),
                    locks.end());
        node_.reset();
        return true;
    }

    // A lock conflicts with an overlapping one of another handle when either is exclusive.
    static bool Take(Node& node, uint64_t owner, uint64_t offset, uint64_t length,
                     bool exclusive) {
        for (const LockRange& l : node.locks) {
            // Ranges are half-open: [100,101) and [101,102) touch without overlapping.
            bool overlap = offset < l.offset + l.length && l.offset < offset + length;
            if (overlap && l.owner != owner && (exclusive || l.exclusive)) return false;
        }
        // Ranges of one owner never conflict, so a range is appended even when it overlaps one the
        // owner already holds.
        node.locks.push_back({owner, offset, length, exclusive});
        return true;
    }

  private:
    std::mutex& mutex_;
    std::shared_ptr<Node> node_;
    uint64_t owner_;
    bool writable_;
};

MemoryFileSystem::MemoryFileSystem() = default;
MemoryFileSystem::~MemoryFileSystem() = default;

std::unique_ptr<File> MemoryFileSystem::OpenNode(const std::shared_ptr<Node>& node, bool writable,
                                                 ShareMode share, OpenError* error) {
    // Runs with mutex_ held, since only Open and Create call it, so each handle gets a distinct
    // owner.
    uint64_t owner = next_owner_++;
    bool exclusive = share == ShareMode::kExclusive;
    if (!MemoryFile::Take(*node, owner, kShareLockOffset, 1, exclusive)) {
        *error = OpenError::kAccessDenied;
        return nullptr;
    }
    return std::make_unique<MemoryFile>(mutex_, node, owner, writable);
}

std::unique_ptr<File> MemoryFileSystem::Open(const std::string& path, bool writable,
                                             ShareMode share, OpenError* error) {
    std::lock_guard<std::mutex> hold(mutex_);
    *error = OpenError::kNone;
    auto it = files_.find(Normal(path));
    if (it == files_.end()) {
        *error = OpenError::kNotFound;
        return nullptr;
    }
    return OpenNode(it->second, writable, share, error);
}

std::unique_ptr<File> MemoryFileSystem::Create(const std::string& path, OpenError* error) {
    std::lock_guard<std::mutex> hold(mutex_);
    *error = OpenError::kNone;
    // operator[] inserts an empty slot for a new path; the next line fills it with a fresh Node.
    auto& node = files_[Normal(path)];
    if (!node) node = std::make_shared<Node>();
    auto file = OpenNode(node, true, ShareMode::kExclusive, error);
    if (!file) {
        *error = OpenError::kCannotCreate;
        return nullptr;
    }
    // Truncation waits until the exclusive lock is granted, so a file held open elsewhere keeps
    // its bytes when Create fails.
    node->data.clear();
    return file;
}

bool MemoryFileSystem::Exists(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return files_.count(Normal(path)) != 0;
}

bool MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = files_.find(Normal(from));
    if (it == files_.end()) return false;
    std::shared_ptr<Node> node = it->second;
    // Erasing first lets a rename onto the same path keep the file; a target's earlier Node leaves
    // the map but stays alive for handles open on it.
    files_.erase(it);
    files_[Normal(to)] = std::move(node);
    return true;
}

bool MemoryFileSystem::Remove(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return files_.erase(Normal(path)) != 0;
}

bool MemoryFileSystem::List(const std::string& folder, std::vector<FolderEntry>* entries) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries->clear();
    const std::string wanted = Normal(folder.empty() ? "." : folder);
    for (const auto& [path, node] : files_) {
        // Direct children only: "/d/sub/C.DBF" has the folder "/d/sub" and is not listed for "/d";
        // a bare name's empty folder counts as ".", and every entry is reported as a file.
        if (Normal(FolderOf(path).empty() ? "." : FolderOf(path)) != wanted) continue;
        entries->push_back({std::filesystem::path(path).filename().string(),
                            FolderEntry::Kind::kFile});
    }
    return true;
}

bool MemoryFileSystem::SyncFolder(const std::string&) {
    return true;
}

void MemoryFileSystem::Put(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto& node = files_[Normal(path)];
    if (!node) node = std::make_shared<Node>();
    // Replaces the bytes of an existing Node in place, so handles already open on it see the new
    // content.
    node->data.assign(bytes.begin(), bytes.end());
}

std::string MemoryFileSystem::Get(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = files_.find(Normal(path));
    // A missing file and an empty one both give an empty string.
    if (it == files_.end()) return {};
    return std::string(it->second->data.begin(), it->second->data.end());
}

std::vector<std::string> MemoryFileSystem::Paths() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> paths;
    // The map is ordered by path, so the result comes out sorted.
    for (const auto& entry : files_) paths.push_back(entry.first);
    return paths;
}

void MemoryFileSystem::Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    files_.clear();
}

}  // namespace platform
