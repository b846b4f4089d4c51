/*
 * Turns a request path into a resource under root. The path is split on "/", every segment is
 * checked, the extension of the last segment is looked up in kTypes, and the resource must exist
 * as a file.
 */
#include "hotsync/web/server/static_files.h"

#include <QFileInfo>
#include <QStringList>

namespace qpc::web {
namespace {

// The file types the phone application is made of and how each is sent.
const struct {
    const char* extension;
    const char* content_type;
} kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"wasm", "application/wasm"},  // streaming compilation refuses any other type
};

// Longer paths are refused before they are split, which bounds the work per request.
constexpr int kMaxPathChars = 256;

bool IsPlainSegment(const QString& segment) {
    // An empty segment catches "//" and a trailing "/", so "/app/" names nothing and no folder is
    // ever listed.
    if (segment.isEmpty() || segment == "." || segment == "..") return false;
    for (const QChar c : segment)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == '\\' || c == ':') return false;
    return true;
}

}  // namespace

std::optional<StaticFile> ResolveStaticFile(const QString& path, const QString& root) {
    if (!path.startsWith('/') || path.size() > kMaxPathChars) return std::nullopt;
    // Only the bare "/" maps to index.html; any other path drops its leading slash.
    const QString relative = path == "/" ? QStringLiteral("index.html") : path.mid(1);
    const QStringList segments = relative.split('/');
    for (const QString& segment : segments)
        if (!IsPlainSegment(segment)) return std::nullopt;
    // The suffix after the last dot, lowercased, so "App.JS" gives "js". A name with no dot gives
    // an empty suffix, which matches no entry.
    const QString extension = QFileInfo(segments.last()).suffix().toLower();
    for (const auto& type : kTypes) {
        if (extension != QLatin1String(type.extension)) continue;
        const QString resource = root + "/" + relative;
        // isFile is false for a folder and for a missing resource alike.
        if (!QFileInfo(resource).isFile()) return std::nullopt;
        return StaticFile{resource, type.content_type};
    }
    return std::nullopt;
}

}  // namespace qpc::web
