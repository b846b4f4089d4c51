/*
 * Implements the file interface on POSIX. PosixFile wraps a descriptor with positional reads and
 * writes that retry on EINTR and with non-blocking open-file-description byte-range locks.
 * PosixFileSystem emulates share modes by taking a read or write lock on the sentinel byte before
 * it hands out a file. Files() gives the real implementation unless a replacement has been
 * installed. The helpers build temporary and aside names from the process id and a counter.
 * RemoveStaleTemporariesBeside parses those names back and uses the process id to tell whether
 * their writer still runs.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/scoped_override.h"

namespace platform {
namespace {

// F_OFD_SETLK never waits: a conflicting lock makes fcntl fail, and so does any other error, and
// both give false. Only an interrupted call is retried. A length of 0 would lock to the end of the
// file and beyond, since fcntl reads l_len 0 that way.
bool OfdLock(int fd, short type, uint64_t offset, uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // required by F_OFD_* commands
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc == -1 && errno == EINTR);
    return rc == 0;
}

class PosixFile final : public File {
  public:
    PosixFile(int fd, bool writable) : fd_(fd), writable_(writable) {}
    ~PosixFile() override { Close(); }

    // pread may return fewer bytes than asked, so the loop continues from where it stopped until n
    // bytes are read or the end of the file is reached. For example, a 6-byte file read at offset
    // 4 for 8 bytes returns 2. An error part-way returns -1 and drops the partial count.
    int64_t ReadAt(uint64_t offset, void* data, size_t n) override {
        auto* out = static_cast<char*>(data);
        size_t done = 0;
        while (done < n) {
            ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        return static_cast<int64_t>(done);
    }

    bool WriteAt(uint64_t offset, const void* data, size_t n) override {
        const auto* in = static_cast<const char*>(data);
        size_t done = 0;
        while (done < n) {
            ssize_t put = pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // A write of zero bytes counts as a failure; otherwise the loop would never end.
            if (put == 0) return false;
            done += static_cast<size_t>(put);
        }
        return true;
    }

    int64_t Size() override {
        struct stat st {};
        if (fstat(fd_, &st) != 0) return -1;
        return st.st_size;
    }

    bool Truncate(uint64_t size) override { return ftruncate(fd_, static_cast<off_t>(size)) == 0; }
    // fdatasync writes the data and the metadata needed to read it back, such as the size, but not
    // necessarily the timestamps.
    bool Flush() override { return fdatasync(fd_) == 0; }

    // The lock type follows the caller's writable flag, not the access mode of the descriptor. A
    // read-only exclusive open whose descriptor was opened O_RDWR still takes read locks on
    // ranges.
    bool TryLock(uint64_t offset, uint64_t length) override {
        return OfdLock(fd_, writable_ ? F_WRLCK : F_RDLCK, offset, length);
    }
    bool Unlock(uint64_t offset, uint64_t length) override {
        return OfdLock(fd_, F_UNLCK, offset, length);
    }

    // Close can be called more than once: the destructor calls it again after an explicit Close,
    // and that second call does nothing. fd_ is reset even when close reports a failure.
    bool Close() override {
        if (fd_ < 0) return true;
        int rc = close(fd_);  // drops every open-file-description lock of this handle
        fd_ = -1;
        return rc == 0;
    }

  private:
    int fd_;
    bool writable_;
};

// Takes the share-mode lock on the sentinel byte; an exclusive open needs a write lock, which the
// system grants only on a descriptor opened for writing.
bool TakeShareLock(int fd, bool can_write, ShareMode share) {
    // Shared gives F_RDLCK. Exclusive on a descriptor that could not be opened for writing also
    // falls back to F_RDLCK, which still conflicts with another exclusive open's write lock but
    // lets shared opens through.
    short type = share == ShareMode::kShared || !can_write ? F_RDLCK : F_WRLCK;
    return OfdLock(fd, type, kShareLockOffset, 1);
}

class PosixFileSystem final : public FileSystem {
  public:
    std::unique_ptr<File> Open(const std::string& path, bool writable, ShareMode share,
                               OpenError* error) override {
        *error = OpenError::kNone;
        // Exists rejects directories, so a folder path reports kNotFound rather than the error
        // open would give.
        if (!Exists(path)) {
            *error = OpenError::kNotFound;
            return nullptr;
        }
        // An exclusive read-only open still wants the write lock that keeps others out, so it
        // asks for write access when the file permits it and never writes through it.
        bool want_write = writable || share == ShareMode::kExclusive;
        int fd = open(path.c_str(), (want_write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        // The read-only retry applies only when the write access was the share mode's wish, never
        // when the caller asked to write.
        if (fd < 0 && want_write && !writable) {
            want_write = false;
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0) {
            *error = errno == ENOENT ? OpenError::kNotFound : OpenError::kAccessDenied;
            return nullptr;
        }
        if (!TakeShareLock(fd, want_write, share)) {
            close(fd);
            *error = OpenError::kAccessDenied;
            return nullptr;
        }
        // The file is built with the caller's writable flag rather than want_write, so range locks
        // follow what the caller asked for.
        return std::make_unique<PosixFile>(fd, writable);
    }

    std::unique_ptr<File> Create(const std::string& path, OpenError* error) override {
        *error = OpenError::kNone;
        // There is no O_TRUNC here; truncation waits until the exclusive lock is held. The mode
        // 0644 is still reduced by the umask.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = OpenError::kCannotCreate;
            return nullptr;
        }
        // Take the exclusive lock before cutting the file, so a table another handle holds open
        // is never emptied under it.
        if (!TakeShareLock(fd, true, ShareMode::kExclusive) || ftruncate(fd, 0) != 0) {
            // Closing the descriptor also drops the lock if the lock was taken and only the
            // truncation failed.
            close(fd);
            *error = OpenError::kCannotCreate;
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd, true);
    }

    bool Exists(const std::string& path) override {
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file counts as existing, and a
        // dangling link does not.
        return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }

    bool Rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str()) == 0;
    }

    bool Remove(const std::string& path) override { return unlink(path.c_str()) == 0; }

    bool List(const std::string& folder, std::vector<FolderEntry>* entries) override {
        entries->clear();
        // An empty folder means the current directory, which is what parent_path() yields for a
        // bare file name.
        const std::string where = folder.empty() ? "." : folder;
        DIR* dir = opendir(where.c_str());
        if (!dir) return false;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            FolderEntry::Kind kind = FolderEntry::Kind::kOther;
            // lstat does not follow links, so a symbolic link is listed as kOther. An entry whose
            // lstat fails is still listed, as kOther.
            if (lstat((where + "/" + name).c_str(), &st) == 0) {
                if (S_ISREG(st.st_mode)) kind = FolderEntry::Kind::kFile;
                if (S_ISDIR(st.st_mode)) kind = FolderEntry::Kind::kFolder;
            }
            entries->push_back({name, kind});
        }
        closedir(dir);
        return true;
    }

    bool SyncFolder(const std::string& folder) override {
        int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        bool synced = fsync(fd) == 0;
        // The folder descriptor is closed even when fsync failed; true only when both calls
        // succeed.
        return close(fd) == 0 && synced;
    }
};

OverrideSlot<FileSystem> g_replacement;

}  // namespace

FileSystem& RealFiles() {
    // A function-local static: built on the first call, with thread-safe initialisation, and kept
    // until the program exits.
    static PosixFileSystem real;
    return real;
}

FileSystem& Files() {
    return g_replacement.Get(RealFiles());
}

FileSystem* SetFiles(FileSystem* replacement) {
    return g_replacement.Set(replacement);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// A name that exists exactly as written wins even when the folder holds others that differ only
// in case; otherwise the first match of the listing is taken.
std::string ResolveCaseInsensitive(const std::string& path) {
    // A path that exists as written returns at once, without listing its folder.
    if (Files().Exists(path)) return path;
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    std::filesystem::path folder = p.parent_path();
    std::vector<FolderEntry> entries;
    if (!Files().List(folder.string(), &entries)) return path;
    const FolderEntry* found = nullptr;
    for (const FolderEntry& entry : entries) {
        // An exact match that Exists rejected, such as a folder of that name, also keeps the path
        // unchanged rather than moving to a file that differs only in case.
        if (entry.name == name) return path;
        if (!found && SameNameIgnoringCase(entry.name, name)) found = &entry;
    }
    if (!found) return path;
    // For example, "d/table.dbf" beside "Table.DBF" gives "d/Table.DBF". found points into
    // entries, which is not changed after the loop.
    return (folder / found->name).string();
}

// For "d/Table.DBF" the prefix is "~Table.", so the temporaries and asides of every file with the
// stem Table match, memo files included.
void RemoveStaleTemporariesBeside(const std::string& path) {
    std::filesystem::path p(path);
    std::string prefix(1, '~');
    prefix.append(p.stem().string()).append(".");
    std::vector<FolderEntry> entries;
    if (!Files().List(p.parent_path().string(), &entries)) return;
    static constexpr std::string_view kAside = ".old.";
    static constexpr std::string_view kTemporary = ".tmp";
    std::vector<std::pair<std::string, std::string>> asides;  // (moved-aside file, its own name)
    for (const FolderEntry& entry : entries) {
        if (entry.kind != FolderEntry::Kind::kFile || entry.name.rfind(prefix, 0) != 0) continue;
        // "~" stem "." pid "-" counter extension
        const std::string rest = entry.name.substr(prefix.size());
        size_t dash = rest.find('-');
        // Trace of "~Table.1234-7.DBT.tmp": rest is "1234-7.DBT.tmp" and dash is 4. The first
        // non-digit must be that dash, so the name needs a non-empty, all-digit pid.
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789") != dash) {
            continue;
        }
        size_t after = rest.find_first_not_of("0123456789", dash + 1);
        // The counter needs at least one digit and must end the name or be followed by "."; after
        // is 6, the "." of ".DBT.tmp".
        if (after == dash + 1 || (after != std::string::npos && rest[after] != '.')) continue;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        // The process's own files are kept. A pid of 0 or less is skipped, since kill reads such
        // values as process groups.
        if (pid <= 0 || pid == getpid()) continue;
        // Signal 0 only checks for the process. Success, or EPERM for a process of another user,
        // keeps the file; only ESRCH counts the writer as gone. A pid that a new process has taken
        // again therefore keeps the file.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string file = (p.parent_path() / entry.name).string();
        // A moved-aside file: ".old" + the file's own extension + ".tmp".
        const std::string tail = after == std::string::npos ? "" : rest.substr(after);
        // A tail such as ".old.DBF.tmp" (12 bytes, more than 9) starts with ".old." and ends with
        // ".tmp". The substring from 4 with length 12 - 4 - 4 = 4 is ".DBF", which gives
        // "d/Table.DBF".
        if (tail.size() > kAside.size() + kTemporary.size() && tail.rfind(kAside, 0) == 0 &&
            tail.compare(tail.size() - kTemporary.size(), kTemporary.size(), kTemporary) == 0) {
            std::filesystem::path own = p;
            own.replace_extension(tail.substr(kAside.size() - 1,
                                              tail.size() - (kAside.size() - 1) - kTemporary.size()));
            asides.emplace_back(file, own.string());
            continue;
        }
        Files().Remove(file);
    }
    if (asides.empty()) return;
    // The table exists, so the replacement finished and the moved-aside copies are no longer
    // needed.
    if (Files().Exists(path)) {
        for (const auto& [aside, own] : asides) Files().Remove(aside);
        return;
    }
    // The table last, so that it never appears beside a memo file that is not its own.
    std::stable_partition(asides.begin(), asides.end(),
                          [&](const auto& a) { return !SameNameIgnoringCase(a.second, path); });
    for (const auto& [aside, own] : asides) Files().Rename(aside, own);
}

bool ReadWholeFile(const std::string& path, size_t max_size, std::string* data, bool* too_big) {
    data->clear();
    if (too_big) *too_big = false;
    OpenError error;
    // The file is opened shared and read-only, so a file that another handle holds exclusively
    // cannot be read and gives false.
    auto file = Files().Open(path, false, ShareMode::kShared, &error);
    if (!file) return false;
    int64_t size = file->Size();
    if (size < 0) return false;
    // The size is checked before anything is allocated, so an oversized file never makes data
    // grow.
    if (static_cast<uint64_t>(size) > max_size) {
        if (too_big) *too_big = true;
        return false;
    }
    data->resize(static_cast<size_t>(size));
    int64_t got = file->ReadAt(0, data->data(), data->size());
    if (got < 0) return false;
    // The string is shrunk to the bytes actually read, in case the file got shorter after Size.
    data->resize(static_cast<size_t>(got));
    // The result is the result of Close, so a failed close turns a complete read into false while
    // data stays filled.
    return file->Close();
}

std::string TemporaryNameBeside(const std::string& path, const std::string& extension) {
    // The counter is shared by every thread of the process and goes up by one per call. The
    // process id keeps the names of two processes apart.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path p(path);
    std::string name(1, '~');
    name.append(p.stem().string()).append(".").append(std::to_string(getpid()));
    // For example, "d/Table.DBF" with the extension ".DBF", pid 1234 and counter 0 gives
    // "d/~Table.1234-0.DBF.tmp".
    name.append("-").append(std::to_string(counter.fetch_add(1))).append(extension);
    name.append(".tmp");
    return (p.parent_path() / name).string();
}

std::string AsideNameBeside(const std::string& path, const std::string& extension) {
    // For example, this gives "d/~Table.1234-1.old.DBF.tmp", which RemoveStaleTemporariesBeside
    // parses back to "d/Table.DBF".
    return TemporaryNameBeside(path, ".old" + extension);
}

}  // namespace platform
