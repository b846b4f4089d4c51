#pragma once
// The log every application layer writes to: whole lines, in order, to the main window's log (or
// to a test's memory). It lives here, in the lowest application layer beside the settings values,
// so that the exchange and HotSync code can write to it without knowing about a window.
//
// Conventions of the lines: "> " (a greater-than sign and a blank) opens events, results and
// errors, three blanks open indented summary lines, and an empty text is an empty line. Text is
// UTF-8. Called on the user-interface thread only.

#include <string>
#include <string_view>
#include <vector>

namespace qpc {

class Log {
  public:
    virtual ~Log() = default;
    // Appends one whole line; "" appends an empty line. The log may drop its oldest lines to stay
    // within its size limit.
    virtual void Append(std::string_view line) = 0;
};

// A log kept in memory, for tests and for code that collects lines before showing them.
class MemoryLog : public Log {
  public:
    void Append(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

}  // namespace qpc
