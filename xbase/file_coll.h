// XBobjFileColl: the process-wide list of every open XBO_DiskFile. A file enters it when opened
// and leaves it when closed; at program end every file still listed has its lock released and its
// handle closed, so no lock outlives the program even when a table object was never destroyed.
// Guarded by a mutex; the process-wide list itself is never destroyed, so files may close in any
// order.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace kestrel {

class XBO_DiskFile;

class XBobjFileColl {
  public:
    // The process-wide list: the built-in one unless a test installed another.
    static XBobjFileColl& Instance();
    // Installs a replacement (null restores the built-in list) and returns the one installed
    // before; the caller keeps ownership. Files opened meanwhile enter the replacement and
    // leave it when closed. Tests install one through platform::ScopedOverride.
    static XBobjFileColl* SetInstance(XBobjFileColl* replacement);

    XBobjFileColl() = default;
    // A replacement going out of use releases the files still listed in it.
    ~XBobjFileColl() { ReleaseAll(); }
    XBobjFileColl(const XBobjFileColl&) = delete;
    XBobjFileColl& operator=(const XBobjFileColl&) = delete;

    void Add(XBO_DiskFile* file);
    void Remove(XBO_DiskFile* file);
    size_t Count();
    // Releases the lock and closes the handle of every listed file (run at program end).
    void ReleaseAll();

  private:
    std::mutex mutex_;
    std::vector<XBO_DiskFile*> files_;
};

}  // namespace kestrel
