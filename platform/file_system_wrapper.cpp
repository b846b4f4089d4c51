/*
 * ScopedFiles installs a file system for its lifetime, then restores the previous one (null
 * meaning the real one).
 */
#include "platform/file_system_wrapper.h"

namespace platform {

ScopedFiles::ScopedFiles(FileSystem& files)
    : previous_(&Files() == &RealFiles() ? nullptr : &Files()) {
    SetFiles(&files);
}

ScopedFiles::~ScopedFiles() {
    SetFiles(previous_);
}

}  // namespace platform
