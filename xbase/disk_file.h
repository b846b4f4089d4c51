// XBO_DiskFile: one operating-system file of the engine, opened shared or exclusive, with raw
// positioned reads and writes and one locked byte range with a nesting count. The lowest layer of
// the table handler and the base of memo files; uses platform::FileSystem and turns its failures
// into EKestrelError messages naming the file. Lock offsets: xbase/lock_protocol.h.
//
// Threading: one thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "xbase/progress.h"

namespace kestrel {

class XBobjFileColl;

class XBO_DiskFile {
  public:
    XBO_DiskFile() = default;
    XBO_DiskFile(const XBO_DiskFile&) = delete;
    XBO_DiskFile& operator=(const XBO_DiskFile&) = delete;
    // Releases the lock and closes the file; errors at this point are not reported.
    virtual ~XBO_DiskFile();

    // Releases the lock, leaves XBobjFileColl and closes the handle.
    virtual void CloseFile();
    // The file's size; "Error getting FileSize for file %s".
    virtual int64_t FileSize();
    // Asks the system to write the file's buffers to the disk.
    virtual void Flush();
    // Shared: locks offset 0, length 0x7FFFFFFF; not shared: always succeeds.
    virtual bool LockWholeFile();
    // One lock range with nesting; see the implementation for the rules.
    virtual bool LockRange(uint64_t offset, uint64_t length);
    // Reads up to n bytes at offset; returns the count read (short only at the end of the
    // file). "Error on Read of file %s" when the system fails.
    virtual size_t ReadAt(uint64_t offset, void* data, size_t n);
    // Closes, renames and reopens the file under the new name.
    virtual void RenameTable(const std::string& new_name);
    // Opens an existing file. "File %s could not be found", "Access denied to file %s".
    virtual void OpenFile(const std::string& name, bool shared, bool writable);
    // Creates an empty file (replacing one) and opens it exclusive and writable.
    virtual void CreateFile(const std::string& name);
    // Progress report of a whole-table operation (xbase/progress.h); nothing at this level.
    virtual void ReportStatus(const TxbProgress& progress);
    // Cuts the file; needs a writable file and full access.
    virtual void Truncate(uint64_t position);
    // Releases one nesting level of the lock.
    virtual void UnlockRange();
    // Writes all n bytes at offset; "Error writing to %s".
    virtual void WriteAt(uint64_t offset, const void* data, size_t n);

    const std::string& FileName() const { return file_name_; }
    bool IsOpen() const { return file_ != nullptr; }
    bool IsShared() const { return shared_; }
    bool IsWritable() const { return writable_; }
    bool WrittenSinceFlush() const { return written_since_flush_; }
    int LockCount() const { return lock_count_; }
    uint64_t LockedOffset() const { return lock_offset_; }
    uint64_t LockedLength() const { return lock_length_; }
    // Whether this handle may change the whole file: not shared, or shared with the whole-file
    // lock held.
    bool HasFullAccess() const;
    // Fails with "%s requires full access to file %s" unless HasFullAccess and writable.
    void RequireFullAccess(const char* operation) const;

    // Releases the lock and the handle without reporting errors (program end, destruction).
    void ReleaseQuietly();
    // Closes this file's handle and carries on with the handle of other (which is left closed),
    // keeping this file's name and access: after other, written under a temporary name, was
    // renamed onto this file's name, so that the file is never left without a handle that keeps
    // others out.
    void TakeHandleOf(XBO_DiskFile& other);

    // The full form of a name: absolute and, when it does not exist as written, matched without
    // regard to case in its folder.
    static std::string FullName(const std::string& name);

  protected:
    // The raw system read, bypassing any read-ahead of the layers above.
    size_t RawReadAt(uint64_t offset, void* data, size_t n);
    void RawWriteAt(uint64_t offset, const void* data, size_t n);

  private:
    // Takes over an open handle and enters XBobjFileColl.
    void Adopt(const std::string& full_name, std::unique_ptr<platform::File> file, bool shared,
               bool writable);
    // Leaves the list of open files.
    void Unlist();

    std::string file_name_;
    std::unique_ptr<platform::File> file_;
    bool shared_ = false;
    bool writable_ = false;
    bool written_since_flush_ = false;
    int lock_count_ = 0;
    uint64_t lock_offset_ = 0;
    uint64_t lock_length_ = 0;
    // The list the open handle entered, left on close even when a test has installed another
    // list meanwhile.
    XBobjFileColl* listed_in_ = nullptr;
};

}  // namespace kestrel
