// Code-page conversions of single-byte text: the OEM code page (CP850) and the ANSI code page
// (Windows-1252) of the tables, and Windows-1252 to and from UTF-8 for text shown to a person.
// Byte maps are built once through iconv; a character without an equivalent becomes "?".
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string OemToAnsi(std::string_view oem);
std::string AnsiToOem(std::string_view ansi);

// Windows-1252 bytes to UTF-8, appended to out (bytes undefined in Windows-1252 map to the C1
// control of the same number, so nothing is lost).
void AppendAnsiAsUtf8(std::string& out, std::string_view ansi);
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to Windows-1252; a character Windows-1252 lacks becomes "?". Text that is not valid
// UTF-8 is taken as Windows-1252 already and returned unchanged.
std::string Utf8ToAnsi(std::string_view utf8);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// How converting UTF-8 text to Windows-1252 without loss went.
struct AnsiConversion {
    enum class Result { kConverted, kInvalidUtf8, kMissingCharacter } result;
    std::string missing;  // kMissingCharacter: the first character 1252 lacks, as UTF-8
};
// UTF-8 to Windows-1252 exactly: *ansi is set only when every character has an equivalent.
AnsiConversion Utf8ToAnsiExact(std::string_view utf8, std::string* ansi);

}  // namespace platform
