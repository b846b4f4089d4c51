// The phone handheld's files reach an executable that links handheld_resources: a static library's
// resources are registered only when the linker keeps their initializer, which a program that
// never names it may not.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include "web/handheld_resources.h"

namespace {

// An empty array on failure, so a missing file fails the contains and startsWith checks instead of
// stopping the test.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(HandheldResources, HoldExactlyTheAppsFiles) {
    // The build's comma-separated list of relative paths; both lists are sorted so that an extra
    // or a missing resource shows as a difference, whatever the iteration order.
    QStringList expected = QString(QPC_HANDHELD_FILES).split(',');
    QStringList found;
    for (QDirIterator it(":/handheld", QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        // Strips the root prefix, leaving paths such as icons/icon-192.png to compare with the
        // list.
        found << it.next().mid(QStringLiteral(":/handheld/").size());
    }
    expected.sort();
    found.sort();
    EXPECT_EQ(found, expected);
}

TEST(HandheldResources, FilesHaveTheirContents) {
    EXPECT_TRUE(QFile(":/handheld/index.html").exists());
    EXPECT_TRUE(
        Read(":/handheld/index.html").contains("<label for=\"quantidade\">Quantidade</label>"));
    EXPECT_TRUE(Read(":/handheld/sw.js").contains("vendor/zxing_reader.wasm"));
    // The length 4 is needed because the literal starts with a NUL byte, where a plain C-string
    // constructor would stop.
    EXPECT_TRUE(Read(":/handheld/vendor/zxing_reader.wasm").startsWith(QByteArray("\0asm", 4)));
    EXPECT_TRUE(
        Read(":/handheld/vendor/barcode-detector/ponyfill.js").contains("./zxing-exported.js"));
    EXPECT_TRUE(Read(":/handheld/icons/icon-192.png").startsWith("\x89PNG"));
}

TEST(HandheldResources, RequestPathsMapOnlyToTheAppsFiles) {
    struct Case {
        const char* url_path;
        const char* resource;  // nullptr: none
        const char* type;
    };
    // LICENSE has no extension, so it falls to application/octet-stream. "/icons" names a folder,
    // not a file. Relative, empty, doubled-slash and ".." paths are refused even when they would
    // reach a real file.
    const Case cases[] = {
        {"/", ":/handheld/index.html", "text/html; charset=utf-8"},
        {"/index.html", ":/handheld/index.html", "text/html; charset=utf-8"},
        {"/sw.js", ":/handheld/sw.js", "text/javascript; charset=utf-8"},
        {"/manifest.webmanifest", ":/handheld/manifest.webmanifest", "application/manifest+json"},
        {"/icons/icon-192.png", ":/handheld/icons/icon-192.png", "image/png"},
        {"/vendor/zxing_reader.wasm", ":/handheld/vendor/zxing_reader.wasm", "application/wasm"},
        {"/vendor/barcode-detector/LICENSE", ":/handheld/vendor/barcode-detector/LICENSE",
         "application/octet-stream"},
        {"/missing.js", nullptr, nullptr},
        {"/icons", nullptr, nullptr},
        {"/icons/", nullptr, nullptr},
        {"/../handheld/index.html", nullptr, nullptr},
        {"/icons/../index.html", nullptr, nullptr},
        {"//index.html", nullptr, nullptr},
        {"index.html", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto resource = qpc::web::HandheldResourceFor(QString::fromUtf8(c.url_path));
        if (c.resource == nullptr) {
            EXPECT_FALSE(resource.has_value()) << c.url_path;
            continue;
        }
        ASSERT_TRUE(resource.has_value()) << c.url_path;
        EXPECT_EQ(resource->toStdString(), c.resource) << c.url_path;
        EXPECT_EQ(qpc::web::HandheldContentType(*resource).toStdString(), c.type) << c.url_path;
    }
}

}  // namespace
