// How the kestrel tool shows the engine's field values (xbase/field_value.h) in its outputs: the
// escapes of the one-record-per-line dump and eval, and the text forms of binary values.
#pragma once

#include <string>
#include <string_view>

#include "xbase/field_value.h"

namespace kestrel::cli {

// Appends text with line breaks, tabs and backslashes escaped (\n, \r, \t, \\), so that a
// value never breaks the one-record-per-line output of the plain dump and eval.
void AppendLineEscaped(std::string& out, std::string_view text);

// Appends bytes as lower-case hex, the plain and CSV form of a binary value.
void AppendHex(std::string& out, std::string_view bytes);

// Appends bytes in base64 (RFC 4648, with padding), the JSON form of a binary value.
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace kestrel::cli
