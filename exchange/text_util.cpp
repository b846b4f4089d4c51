/*
 * Byte-level helpers for fixed-width fields and paths: padding to a width, joining a folder with a
 * file name, and swapping a file extension.
 */
#include "exchange/text_util.h"

#include "platform/ascii.h"

namespace qpc {

std::string PadLeft(std::string_view text, size_t width, char fill) {
    std::string out;
    // A '\0' fill pads nothing: the text is trimmed, and it is cut only if it is still longer than
    // width.
    if (fill == '\0') {
        out = platform::TrimControl(text);
    } else if (text.size() < width) {
        out.assign(width - text.size(), fill);
        out += text;
    } else {
        out = text;
    }
    // The text is right-justified, so the front is cut: "12345" in width 3 gives "345".
    if (out.size() > width) out.erase(0, out.size() - width);
    return out;
}

std::string PadRight(std::string_view text, size_t width, char fill) {
    std::string out;
    if (fill == '\0') {
        out = platform::TrimControl(text);
    } else {
        out = text;
        if (out.size() < width) out.append(width - out.size(), fill);
    }
    if (out.size() > width) out.resize(width);
    return out;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return WithDelimiter(folder) + name;
}

std::string WithDelimiter(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/') return folder;
    return folder + "/";
}

std::string ChangeExtension(const std::string& name, const std::string& extension) {
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder, so "a.b/c" gives "a.b/c" with the extension
    // appended.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return name + extension;
    }
    return name.substr(0, dot) + extension;
}

}  // namespace qpc
