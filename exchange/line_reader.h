// Reading a text file line by line in bounded memory. A line ends at CR LF, at a lone LF or at a
// lone CR; a last line without an end is read too, and a file that ends with a line end yields
// no extra empty line. Bytes are passed through unchanged (NUL included). Of a line longer than
// the keep limit only the first bytes are kept and the rest is read past, so a file of any shape
// costs at most one buffer and one kept line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace qpc {

class LineReader {
  public:
    // The longest line prefix kept: far beyond any record of a table (at most 64 KiB), so only
    // lines that could never import whole are cut.
    static constexpr size_t kDefaultKeep = size_t{1} << 20;

    // name is the file's path, for the error message.
    LineReader(platform::File& file, std::string name, size_t keep = kDefaultKeep);

    // The next line without its end into line; false at the end of the file. Throws
    // EKestrelError when the file cannot be read.
    bool Next(std::string& line);
    // The number of the line Next gave last (from 1).
    int64_t LineNumber() const { return line_number_; }

  private:
    bool Fill();

    platform::File& file_;
    std::string name_;
    size_t keep_;
    // Left uninitialised: a short file fills only the start of it, and zeroing all of it would
    // cost more than reading the file.
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0, end_ = 0;
    uint64_t offset_ = 0;
    bool at_end_ = false;
    bool skip_lf_ = false;  // the previous line ended with CR: a following LF belongs to it
    int64_t line_number_ = 0;
};

}  // namespace qpc
