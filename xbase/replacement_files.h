// ReplacementFiles: the files of a new table (the table file and its memo file) written under
// temporary names beside their final names and moved into place only once they are complete, so
// that a failure or a crash never leaves a shorter table that looks finished, nor a table beside
// a memo file that is not its own. Uses the platform's rename, which is atomic within a folder.
//
// Entry points, in this order: Displace the files of an earlier version that must not survive
// beside the new ones (the old table first, then its memo files), Add each new file (the memo
// file before the table), write and flush the temporaries, Commit. Without Commit the destructor
// removes the temporaries and nothing else changes.
//
// What a crash leaves, step by step: before Commit, the earlier target as it was (plus stray
// temporaries); while displacing, no table at the target name (the old table went first); while
// moving in, no table yet (the table comes last); after, the new table with its own memo file.
// Threading: one thread; the files belong to the caller's operation.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrel {

class ReplacementFiles {
  public:
    ReplacementFiles() = default;
    ReplacementFiles(const ReplacementFiles&) = delete;
    ReplacementFiles& operator=(const ReplacementFiles&) = delete;
    // Removes every temporary that was not moved into place; errors are not reported.
    ~ReplacementFiles();

    // An existing file to move out of the way before the new files go in, and to remove after.
    // Ignored when it does not exist.
    void Displace(const std::string& existing_name);
    // Registers a new file: returns the name to write it under (temp_name when given, else a
    // fresh temporary name beside final_name with its extension).
    std::string Add(const std::string& final_name, std::string temp_name = "");

    // Moves the displaced files aside and the new files into place, in the order given, and
    // removes the displaced ones. A rename that fails puts back what was moved and throws
    // "Error on Rename of file %s"; the temporaries are then removed by the destructor.
    void Commit();

  private:
    void Undo(std::vector<std::pair<std::string, std::string>>& moved);

    std::vector<std::string> displaced_;
    std::vector<std::pair<std::string, std::string>> added_;  // final name, temporary name
    bool committed_ = false;
};

}  // namespace kestrel
