// The phone handheld's files as Quorvel PC serves them: the web application (web/handheld/ and
// the barcode reader from its npm packages) is compiled into Qt resources under ":/handheld/",
// and this maps a request's path to one of them and names its content type. Plain Qt Core; any
// thread (the resources are read-only).
//
//   "/"                  -> ":/handheld/index.html"   (the pairing link is "/#pair=TOKEN")
//   "/sw.js"             -> ":/handheld/sw.js"        (served from the root: its scope is the app)
//   "/vendor/zxing_reader.wasm" -> ":/handheld/vendor/zxing_reader.wasm" (application/wasm, or
//                           the browser refuses to compile it while streaming)
//
// Browsers take a module script, a manifest or a wasm file only with its own content type; the
// table in the source has one row per extension the app uses.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qpc::web {

inline constexpr char kHandheldResourceRoot[] = ":/handheld";

// The resource for a URL path (without query or fragment, percent-decoded), or nullopt when the
// app has no such file (a path with "..", a folder, anything unknown).
std::optional<QString> HandheldResourceFor(const QString& url_path);

// The Content-Type for a resource path, by its extension; application/octet-stream for others.
QByteArray HandheldContentType(const QString& resource_path);

}  // namespace qpc::web
