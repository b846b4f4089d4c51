// Files that appear under their final name only when they are complete. Every file the exchange
// writes for others to read (export files, sorted tables, unified files) is first written under a
// temporary name, synced, and then renamed over the final name, so that at every instant the final
// name holds either the old complete file or the new complete one, and a process killed half-way
// leaves at most a stale temporary file behind. The temporaries, their cleanup and the move into
// place are platform/publish_file.h's, shared with every other writer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/publish_file.h"

namespace qpc {

// A fresh name a file is written under before it is complete, for a writer that cannot use
// OutputFile (the engine writing a table): platform::TemporaryNameBeside, which no export or
// unification pattern matches; stale ones of dead writers are removed first.
std::string TemporaryNameOf(const std::string& final_path);

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A file that was created and not committed is closed and removed (an in-place file too).
    ~OutputFile();

    // Creates (truncating) the temporary file of final_path; false when that fails.
    bool Create(const std::string& final_path);
    // Creates (truncating) path itself, for a work file that has a fixed name of its own; Commit
    // then only syncs and closes it. False when that fails.
    bool CreateInPlace(const std::string& path);
    // Buffered; throws EKestrelError ("Error writing to %s") when the data cannot be written.
    void Write(std::string_view bytes);
    // Writes what is buffered, syncs, closes and renames the file over its final name, then makes
    // the rename durable. Throws EKestrelError when any of that fails (the final name then still
    // holds what it held before).
    void Commit();

  private:
    void FlushBuffer();

    platform::PublishFile publish_;
    std::unique_ptr<platform::File> in_place_file_;
    platform::File* file_ = nullptr;  // the one being written
    std::string final_path_;
    std::string temporary_path_;
    std::string buffer_;
    uint64_t offset_ = 0;
};

// Writes path's data to the disk; throws EKestrelError ("Error on Flush for file %s").
void SyncFile(const std::string& path);

// Replaces the table file target by the complete table file source (and source's memo file, when
// it has one, the memo file of target), each moved into place by platform::MoveIntoPlace, the
// memo file first. Throws EKestrelError when a step fails.
void ReplaceTableFile(const std::string& source, const std::string& target);

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace qpc
