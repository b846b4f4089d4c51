// Files, share modes and byte-range locks behind one small interface, so that the table engine
// never calls the operating system itself and tests can put a fault-injecting wrapper around it.
// Uses open(2), pread/pwrite, fstat, ftruncate, fdatasync, rename(2) and F_OFD_SETLK locks.
//
// Share modes: a file opened exclusively takes a write lock on the sentinel byte kShareLockOffset,
// a shared open a read lock on it. Open-file-description locks conflict between two open() calls
// of one process as well as between processes, so an exclusive open is refused while anyone else
// (even another handle of this process) has the file open. The lock protocols of the table engine
// and the reasons for open-file-description locks are listed in xbase/lock_protocol.h.
//
// Threading: a File is used by one thread at a time; the FileSystem instance is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The sentinel byte of the share-mode emulation: far beyond every lock protocol offset and every
// real file size, so it never collides with a record or file lock.
inline constexpr uint64_t kShareLockOffset = uint64_t{1} << 40;

enum class ShareMode { kExclusive, kShared };

// Why an open or create failed, so the caller can pick its own message.
enum class OpenError { kNone, kNotFound, kAccessDenied, kCannotCreate };

// One entry of a folder listing. Directory searches take regular files and folders only and pass
// over everything else (links, devices, sockets, pipes); a name lookup may take any entry.
struct FolderEntry {
    enum class Kind { kFile, kFolder, kOther };
    std::string name;
    Kind kind = Kind::kOther;
};

// One open file. Every operation reports failure through its result; none throws.
class File {
  public:
    virtual ~File() = default;

    // Reads up to n bytes at offset; returns the byte count read (short at the end of the file),
    // or -1 on failure.
    virtual int64_t ReadAt(uint64_t offset, void* data, size_t n) = 0;
    // Writes all n bytes at offset; false when any part could not be written.
    virtual bool WriteAt(uint64_t offset, const void* data, size_t n) = 0;
    // Current size in bytes, or -1 on failure.
    virtual int64_t Size() = 0;
    virtual bool Truncate(uint64_t size) = 0;
    // Asks the system to write the file's data to the disk.
    virtual bool Flush() = 0;
    // Non-blocking lock of [offset, offset + length): write lock on a writable file, read lock on
    // a read-only one. False when another open file description holds a conflicting lock.
    virtual bool TryLock(uint64_t offset, uint64_t length) = 0;
    virtual bool Unlock(uint64_t offset, uint64_t length) = 0;
    // Releases the handle and every lock it holds; false when the system reports a failure.
    virtual bool Close() = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens an existing file; on failure returns null and sets *error.
    virtual std::unique_ptr<File> Open(const std::string& path, bool writable, ShareMode share,
                                       OpenError* error) = 0;
    // Creates a file (an existing one is truncated) and opens it writable and exclusive.
    virtual std::unique_ptr<File> Create(const std::string& path, OpenError* error) = 0;
    virtual bool Exists(const std::string& path) = 0;
    // Replaces `to` when it exists; both lie in the same folder wherever the engine relies on
    // the rename being atomic.
    virtual bool Rename(const std::string& from, const std::string& to) = 0;
    virtual bool Remove(const std::string& path) = 0;
    // The entries of a folder ("." and ".." left out), in no particular order; false when the
    // folder cannot be read.
    virtual bool List(const std::string& folder, std::vector<FolderEntry>* entries) = 0;
    // Makes the creations, renames and removals in a folder durable (after a file was moved into
    // place, so that a power cut cannot bring the old name back).
    virtual bool SyncFolder(const std::string& folder) = 0;
};

// The process-wide file system: the real one unless a test installed another.
FileSystem& Files();
// Installs a replacement (null restores the real one) and returns the one installed before (null
// for the real one). The caller keeps ownership. Tests install one through ScopedOverride
// (scoped_override.h).
FileSystem* SetFiles(FileSystem* replacement);
// The real implementation, for wrappers that forward to it.
FileSystem& RealFiles();

// Looks a path up without regard to the case of its last component: the path itself when it
// exists as written, else the first entry of its folder whose name matches case-insensitively,
// else the path unchanged.
std::string ResolveCaseInsensitive(const std::string& path);

// Whether two names are equal without regard to the case of the letters a-z.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// Reads a whole file through Files(). False when it cannot be opened or read, or when it is
// longer than max_size (then *too_big is set when given).
bool ReadWholeFile(const std::string& path, size_t max_size, std::string* data,
                   bool* too_big = nullptr);

// A name for a temporary file beside path (in the same folder, so that renaming it onto path is
// atomic) that no other call of this process or of another process gives: "~" + the last
// component's stem + "." + process id + "-" + a counter + extension + ".tmp". The final ".tmp"
// keeps a half-written table from passing for one ("*.DBF"); a file named after the temporary by
// replacing its extension (a table's memo file) keeps the pattern.
std::string TemporaryNameBeside(const std::string& path, const std::string& extension);

// Clears what writers of path that no longer run left behind; files of running processes stay.
// Their temporaries (TemporaryNameBeside, any extension) are removed. Files they had moved aside
// (AsideNameBeside) are removed when path exists, since the new table then went in last and
// completed the replacement; when path is missing the replacement died half-way, and the
// moved-aside files are renamed back to their own names (memo files first, the table last), so
// that the earlier table returns with its own memo file.
void RemoveStaleTemporariesBeside(const std::string& path);

// A name beside path for an existing file that is moved out of the way while its replacement goes
// in: a temporary name with ".old" before the extension.
std::string AsideNameBeside(const std::string& path, const std::string& extension);

}  // namespace platform
