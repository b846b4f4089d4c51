#pragma once
// The two ends of a table transfer, shared by Quorvel PC's control and the HotSync stand-in: the
// giving side reads the whole table file, the receiving side writes it to a temporary name beside
// its place and renames it into place only when every byte is there, so a reader never sees half a
// table and a transfer that breaks leaves the old table as it was. Builds on platform::Files().
// One object per transfer; used by one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace qpc {

// The whole file at path (looked up without regard to the case of its name) into *bytes. The wire
// result on failure: wire::kResultMissing when it cannot be opened or read, wire::kResultRefused
// when it is over max_bytes.
bool ReadWholeTable(const std::string& path, std::uint64_t max_bytes, std::string* bytes,
                    std::int32_t* failure);

class IncomingTable {
  public:
    // Creates "<path>.part"; false when it cannot be created.
    bool Begin(const std::string& path);
    // Appends a chunk; a failed write makes Commit fail.
    void Write(std::string_view chunk);
    std::uint64_t Size() const { return size_; }
    // Flushes, closes and renames the temporary file onto the path; false (and the temporary file
    // removed) when any step failed.
    bool Commit();
    // Removes the temporary file, if any. Also done by the destructor.
    void Discard();
    ~IncomingTable() { Discard(); }

  private:
    std::unique_ptr<platform::File> file_;
    std::string path_;
    std::string temp_;
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

}  // namespace qpc
