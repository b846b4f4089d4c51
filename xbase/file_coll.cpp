#include "xbase/file_coll.h"

#include <algorithm>
#include <cstdlib>

#include "platform/scoped_override.h"
#include "xbase/disk_file.h"

namespace kestrel {

namespace {
// Holds a replacement list installed through SetInstance; Instance() returns it instead of the
// built-in list while it is set.
platform::OverrideSlot<XBobjFileColl> g_replacement;
}

// Keeps the process-wide list of open disk files behind a mutex, releases what is still listed at
// program end, and lets a test install a replacement.
XBobjFileColl& XBobjFileColl::Instance() {
    // Never destroyed: files that outlive static destruction may still remove themselves.
    static XBobjFileColl* instance = [] {
        // The built-in list is allocated and never deleted.
        auto* coll = new XBobjFileColl;
        // Registered once, inside the initialiser; it goes through Instance(), so it releases
        // whichever list Instance() returns at exit.
        std::atexit([] { XBobjFileColl::Instance().ReleaseAll(); });
        return coll;
    }();
    return g_replacement.Get(*instance);
}

XBobjFileColl* XBobjFileColl::SetInstance(XBobjFileColl* replacement) {
    return g_replacement.Set(replacement);
}

void XBobjFileColl::Add(XBO_DiskFile* file) {
    std::lock_guard<std::mutex> guard(mutex_);
    files_.push_back(file);
}

void XBobjFileColl::Remove(XBO_DiskFile* file) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Removes every entry of the file; a file not listed leaves the list unchanged.
    files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
}

size_t XBobjFileColl::Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return files_.size();
}

void XBobjFileColl::ReleaseAll() {
    std::vector<XBO_DiskFile*> open;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The list is emptied under the mutex, and files are then released with the mutex no
        // longer held.
        open.swap(files_);
    }
    for (XBO_DiskFile* file : open) file->ReleaseQuietly();
}

}  // namespace kestrel
