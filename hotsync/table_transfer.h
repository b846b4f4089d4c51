#pragma once
// The two ends of a table transfer, shared by Quorvel PC's control and the HotSync stand-in: the
// giving side reads the whole table file, the receiving side writes it under a temporary name
// beside its place and moves it into place (platform/publish_file.h) only when every byte is
// there, so a reader never sees half a table and a transfer that breaks leaves the old table as it
// was. Builds on platform::Files().
// One object per transfer; used by one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/publish_file.h"

namespace qpc {

// The whole file at path (looked up without regard to the case of its name) into *bytes. The wire
// result on failure: wire::kResultMissing when it cannot be opened or read, wire::kResultRefused
// when it is over max_bytes.
bool ReadWholeTable(const std::string& path, std::uint64_t max_bytes, std::string* bytes,
                    std::int32_t* failure);

class IncomingTable {
  public:
    // Creates the temporary file of path; false when it cannot be created.
    bool Begin(const std::string& path);
    // Appends a chunk; a failed write makes Commit fail.
    void Write(std::string_view chunk);
    std::uint64_t Size() const { return size_; }
    // Syncs the temporary file, renames it onto the path and syncs the folder; false (and the
    // temporary file removed) when any step failed.
    bool Commit();
    // Removes the temporary file, if any. Also done by the destructor.
    void Discard() { file_.Discard(); }

  private:
    platform::PublishFile file_;
    bool open_ = false;
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

}  // namespace qpc
