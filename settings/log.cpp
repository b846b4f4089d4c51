#include "settings/log.h"

#include <fmt/format.h>

namespace qpc {

std::string EscapeControlCharacters(std::string_view line) {
    // The common case, a clean line, is copied once.
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x20 || byte == 0x7F) {
            const char* name = byte == '\n'   ? "\\n"
                               : byte == '\r' ? "\\r"
                               : byte == '\t' ? "\\t"
                                              : nullptr;
            out += name ? std::string(name) : fmt::format("\\x{:02x}", byte);
            continue;
        }
        // NEL is C2 85 in UTF-8; LINE and PARAGRAPH SEPARATOR are E2 80 A8 and E2 80 A9.
        const std::string_view rest = line.substr(i);
        if (rest.starts_with("\xC2\x85")) {
            out += "\\u0085";
            i += 1;
        } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
            out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += line[i];
        }
    }
    return out;
}

}  // namespace qpc
