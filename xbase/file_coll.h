// XBobjFileColl: the process-wide list of every open XBO_DiskFile. A file enters it when opened
// and leaves it when closed; at program end every file still listed has its lock released and its
// handle closed, so no lock outlives the program even when a table object was never destroyed.
// Guarded by a mutex; the list itself is never destroyed, so files may close in any order.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace kestrel {

class XBO_DiskFile;

class XBobjFileColl {
  public:
    static XBobjFileColl& Instance();

    void Add(XBO_DiskFile* file);
    void Remove(XBO_DiskFile* file);
    size_t Count();
    // Releases the lock and closes the handle of every listed file (run at program end).
    void ReleaseAll();

  private:
    XBobjFileColl() = default;
    std::mutex mutex_;
    std::vector<XBO_DiskFile*> files_;
};

}  // namespace kestrel
