#pragma once
// Moving a finished file into place: the one way a writer here makes a file appear under its final
// name only once it is complete (received tables, exports, the settings file, the registry file
// the installer tool edits). Builds on platform::Files() (create, write, flush, rename, remove,
// folder sync) and on the temporary names of file_system.h.
//
// The steps, always in this order: stale temporaries of writers that died are cleared; the data
// is written under TemporaryNameBeside(final) (one scheme for every writer, so one cleanup finds
// them all, and its ".tmp" ending keeps a half-written "X.DBF" from passing for a table); the file
// is synced and closed; it is renamed over the final name; the folder is synced, so that a power
// cut cannot bring the old name back. At every instant the final name holds the old complete file
// or the new complete one.
//
// Threading: one object per file being written, used by one thread.

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace platform {

class PublishFile {
  public:
    PublishFile() = default;
    PublishFile(const PublishFile&) = delete;
    PublishFile& operator=(const PublishFile&) = delete;
    // Removes the temporary unless it was published.
    ~PublishFile() { Discard(); }

    // Clears stale temporaries beside final_path and creates (exclusive) a new temporary for it;
    // false when it cannot be created.
    bool Create(const std::string& final_path);
    // The open temporary; only between a successful Create and Publish or Discard.
    File& file() { return *file_; }
    const std::string& TemporaryPath() const { return temporary_; }
    // Syncs and closes the temporary, renames it over the final name and syncs the folder. False
    // when a step failed: the temporary is removed, and the final name holds its old file unless
    // only the folder sync failed (then the new file is in place but not yet durable).
    bool Publish();
    // Closes and removes the temporary, if any.
    void Discard();

  private:
    std::unique_ptr<File> file_;
    std::string final_;
    std::string temporary_;
};

// Moves a complete file written elsewhere in final_path's folder (a table the engine wrote under
// a temporary name) into place: its data synced, renamed over final_path, the folder synced. False
// when a step failed; the file is then left where it was, for the caller to remove.
bool MoveIntoPlace(const std::string& complete, const std::string& final_path);

// The whole file at final_path replaced by bytes, through PublishFile.
bool PublishWholeFile(const std::string& final_path, std::string_view bytes);

}  // namespace platform
