#pragma once
// The log every application layer writes to: whole lines, in order, to the main window's log (or
// to a test's memory). It lives here, in the lowest application layer beside the settings values,
// so that the exchange and HotSync code can write to it without knowing about a window.
//
// Conventions of the lines: "> " (a greater-than sign and a blank) opens events, results and
// errors, three blanks open indented summary lines, and an empty text is an empty line. Text is
// UTF-8. Called on the user-interface thread only.
//
// One line stays one line. Lines carry text from outside (a handheld user's name, a file name, an
// import line), and a name holding a line break would otherwise write lines of its own that read
// like the program's. So Append shows every control character escaped before any sink sees the
// line; a sink implements WriteLine and never gets a raw control character.

#include <string>
#include <string_view>
#include <vector>

namespace qpc {

// The line with each control character written out: "\n", "\r", "\t" by name, the other bytes
// below 0x20 and 0x7F as "\x1b", and the Unicode line breaks that a text widget would break at
// (U+0085, U+2028, U+2029) as "\u2028". Other UTF-8 and any other byte pass unchanged.
std::string EscapeControlCharacters(std::string_view line);

class Log {
  public:
    virtual ~Log() = default;
    // Appends one whole line; "" appends an empty line. The log may drop its oldest lines to stay
    // within its size limit.
    void Append(std::string_view line) { WriteLine(EscapeControlCharacters(line)); }

  protected:
    // The sink: one line, free of control characters.
    virtual void WriteLine(std::string_view line) = 0;
};

// A log kept in memory, for tests and for code that collects lines before showing them.
class MemoryLog : public Log {
  public:
    std::vector<std::string> lines;

  protected:
    void WriteLine(std::string_view line) override { lines.emplace_back(line); }
};

}  // namespace qpc
