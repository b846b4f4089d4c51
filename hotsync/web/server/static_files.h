// Which of the phone application's files a path of the HTTPS server names: a file of the Qt
// resources under one root (":/handheld" in the program), with the content type a browser needs
// to run it (a module script, a service worker, WebAssembly) and a cache rule. Plain Qt Core.
//
// Only files are served, never a folder's listing, and only from inside the root: a path with a
// ".." or "." segment, a backslash, an empty segment or a control character names nothing, and so
// does a file whose type is not in the table (nothing is served as a guess).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qpc::web {

struct StaticFile {
    QString resource;  // ":/handheld/index.html"
    QByteArray content_type;
};

// The file for a request path ("/" is the application's index.html); nullopt when there is none.
std::optional<StaticFile> ResolveStaticFile(const QString& path, const QString& root);

// Every file is revalidated before use: the service worker holds the copies the phone runs
// offline, and it must see a new sw.js as soon as Quorvel PC serves one.
inline constexpr const char* kStaticCacheControl = "no-cache";

}  // namespace qpc::web
