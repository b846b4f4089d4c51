// Small text and path helpers the data exchange shares: trimming as the exchange formats trim
// (blanks and control characters), the justification routines of the SAVE Quadrant fields, and
// joining a folder with a file name. Plain functions over bytes; no code-page conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qpc {

// Right-justifies: fills in front up to width when fill is not '\0' (with '\0' the text is
// trimmed instead), then keeps the last width characters of a longer text.
std::string PadLeft(std::string_view text, size_t width, char fill);
// Left-justifies: fills behind up to width when fill is not '\0' (with '\0' the text is trimmed
// instead), then keeps the first width characters of a longer text.
std::string PadRight(std::string_view text, size_t width, char fill);

// folder + name with one "/" between them (none added when folder already ends with one; an
// empty folder gives the bare name).
std::string JoinPath(const std::string& folder, const std::string& name);
// folder with a trailing "/" (as the log lines show folders).
std::string WithDelimiter(const std::string& folder);
// The file name with its extension (from the last "." of the last component on) replaced by
// extension, which includes its dot.
std::string ChangeExtension(const std::string& name, const std::string& extension);

}  // namespace qpc
