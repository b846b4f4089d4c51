/*
 * Maps a request path to a file under kHandheldResourceRoot and picks its Content-Type from a
 * fixed extension table. A path must start with '/', and "/" alone means index.html. Any empty,
 * "." or ".." segment, or a name that is not an existing file, gives nullopt.
 */
#include "web/handheld_resources.h"

#include <QFileInfo>
#include <QStringList>
#include <array>
#include <utility>

namespace qpc::web {
namespace {

constexpr std::array<std::pair<const char*, const char*>, 9> kContentTypes{{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"webmanifest", "application/manifest+json"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"wasm", "application/wasm"},
}};

}  // namespace

std::optional<QString> HandheldResourceFor(const QString& url_path) {
    if (!url_path.startsWith('/')) return std::nullopt;
    QString relative =
        url_path == QLatin1String("/") ? QStringLiteral("index.html") : url_path.mid(1);
    // Empty parts catch doubled and trailing slashes: "//index.html" leaves "/index.html", whose
    // first part is empty.
    for (const QString& part : relative.split('/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    QString resource = QString::fromLatin1(kHandheldResourceRoot) + '/' + relative;
    QFileInfo info(resource);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return resource;
}

QByteArray HandheldContentType(const QString& resource_path) {
    // Lower-cased, so a .PNG name still matches png.
    const QString suffix = QFileInfo(resource_path).suffix().toLower();
    for (const auto& [extension, type] : kContentTypes) {
        if (suffix == QLatin1String(extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace qpc::web
