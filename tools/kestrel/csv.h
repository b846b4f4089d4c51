// Comma-separated values as the kestrel tool reads and writes them: fields separated by ",",
// quoted with '"' when they hold a comma, a quote or a line break, quotes doubled inside quotes;
// lines end with "\n" (a "\r" before it is dropped on input). A UTF-8 byte-order mark at the start
// of the input is dropped.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::cli {

// Appends value to out, quoted when it needs to be.
void AppendCsvField(std::string& out, std::string_view value);

class CsvReader {
  public:
    explicit CsvReader(std::istream& in) : in_(in) {}
    // Reads the next record (a quoted field may span lines); false at the end of the input.
    // A quote left open at the end of the input throws std::runtime_error.
    bool Next(std::vector<std::string>& fields);
    // The line number where the last record started (from 1).
    int Line() const { return record_line_; }
    // Whether more input is buffered already (reading it then does not wait).
    bool Buffered() const { return in_.rdbuf()->in_avail() > 0; }

  private:
    std::istream& in_;
    int line_ = 0;
    int record_line_ = 0;
};

}  // namespace kestrel::cli
