/*
 * Checks a file downloader and a bottom-edge image cropper by their visible results: return value,
 * bytes on disk, image size and format, and how many requests reached a local server. Download
 * tests fetch from a loopback server whose handler answers one path with the bytes "NEW", while
 * files already on disk hold "OLD", so content shows which side won. Crop tests build a synthetic
 * image, save it, crop it and read the result back. Scratch files live in a temporary folder per
 * test or per case, so a full folder listing can prove that nothing extra was written.
 */
#include "services/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QUrl>
#include <map>

#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/loopback_server.h"

namespace {

// The body is not a real JPEG, so these tests hold only while the downloader stores bytes without
// decoding them. Any other path gets a 404 with a non-empty body, which must not end up in the
// target file.
fx::HttpResponse serveImage(const fx::HttpRequest& r) {
    if (r.path() == "/img.jpg") return {200, {{"Content-Type", "image/jpeg"}}, "NEW"};
    return {404, {}, "no such file"};
}

TEST(DownloadToFile, ExistingFilePolicies) {
    fx::LoopbackServer server(serveImage);
    const QString address = QString::fromStdString(server.url()) + QStringLiteral("/img.jpg");
    struct Case {
        ExistingFilePolicy policy;
        QStringList existing;
        QString target;
        // Complete expected folder content, not just the changed files: the final listing is
        // compared with these keys.
        std::map<QString, QByteArray> after;
        size_t requests;
    };
    // Keeping the old file still counts as success, with zero requests. The cast value 7 must act
    // like Skip. Number takes the first free suffix, placed before the extension: with a.jpg and
    // a(1).jpg present, the download goes to a(2).jpg. A name without an extension gets the suffix
    // at its end.
    const std::vector<Case> cases = {
        {ExistingFilePolicy::Replace, {}, "a.jpg", {{"a.jpg", "NEW"}}, 1},
        {ExistingFilePolicy::Replace, {"a.jpg"}, "a.jpg", {{"a.jpg", "NEW"}}, 1},
        {ExistingFilePolicy::Skip, {"a.jpg"}, "a.jpg", {{"a.jpg", "OLD"}}, 0},
        {ExistingFilePolicy(7), {"a.jpg"}, "a.jpg", {{"a.jpg", "OLD"}}, 0},
        {ExistingFilePolicy::Number,
         {"a.jpg", "a(1).jpg"},
         "a.jpg",
         {{"a.jpg", "OLD"}, {"a(1).jpg", "OLD"}, {"a(2).jpg", "NEW"}},
         1},
        {ExistingFilePolicy::Number, {"图片"}, "图片", {{"图片", "OLD"}, {"图片(1)", "NEW"}}, 1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // One server serves all cases, so its count has to restart here for the per-case request
        // check to hold.
        server.clear();
        for (const QString& name : c.existing) fx::writeFile(dir.filePath(name), "OLD");
        EXPECT_TRUE(DownloadToFile(address, dir.filePath(c.target), c.policy)) << c.target.toStdString();
        EXPECT_EQ(server.requestCount(), c.requests);
        QStringList names;
        for (const auto& [name, bytes] : c.after) {
            names << name;
            EXPECT_EQ(fx::readFile(dir.filePath(name)), bytes) << name.toStdString();
        }
        names.sort();
        EXPECT_EQ(fx::tree(dir.path()), names);  // nothing else, no partial file
    }
}

TEST(DownloadToFile, ReplaceKeepsWhatCannotBeDeleted) {
    fx::LoopbackServer server(serveImage);
    const QString address = QString::fromStdString(server.url()) + QStringLiteral("/img.jpg");
    QTemporaryDir dir;
    // A folder in the target's place cannot be deleted as a file.
    fx::writeFile(dir.filePath(QStringLiteral("a.jpg/inside.txt")), "keep");
    EXPECT_FALSE(DownloadToFile(address, dir.filePath(QStringLiteral("a.jpg")), ExistingFilePolicy::Replace));
    EXPECT_EQ(fx::readFile(dir.filePath(QStringLiteral("a.jpg/inside.txt"))), "keep");

    // A read-only file in a read-only folder (permissions do not bind the superuser).
    if (::geteuid() != 0) {
        const QString ro = dir.filePath(QStringLiteral("ro"));
        const QString file = fx::writeFile(ro + QStringLiteral("/b.jpg"), "OLD");
        QFile::setPermissions(file, QFile::ReadOwner);
        // On POSIX systems deleting a file needs write permission on its folder, so this line, not
        // the file's own mode, is what blocks the removal.
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(DownloadToFile(address, file, ExistingFilePolicy::Replace));
        // Write permission must come back, or the temporary folder could not be cleaned up at the
        // end of the test.
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(fx::readFile(file), "OLD");
    }
    // Covers both attempts above: the old entry has to be removed before the server is contacted,
    // so a failed removal costs no request.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(DownloadToFile, FailureLeavesNothing) {
    fx::LoopbackServer server(serveImage);
    const QString base = QString::fromStdString(server.url());
    // Three ways to fail: an HTTP error status, a port where nothing is expected to listen, and an
    // unsupported scheme.
    const QStringList addresses = {base + QStringLiteral("/missing.jpg"), QStringLiteral("http://127.0.0.1:9/x.jpg"),
                                   QStringLiteral("gopher://127.0.0.1/x")};
    for (const QString& address : addresses) {
        QTemporaryDir dir;
        fx::writeFile(dir.filePath(QStringLiteral("a.jpg")), "OLD");
        EXPECT_FALSE(DownloadToFile(address, dir.filePath(QStringLiteral("a.jpg")), ExistingFilePolicy::Replace))
            << address.toStdString();
        // The old file is gone too: Replace deletes it before the transfer, and a failed transfer
        // does not bring it back.
        EXPECT_TRUE(fx::tree(dir.path()).isEmpty()) << address.toStdString();
    }
    // Missing parent folders are not created; the download fails instead.
    QTemporaryDir dir;
    EXPECT_FALSE(DownloadToFile(base + QStringLiteral("/img.jpg"), dir.filePath(QStringLiteral("no/such/dir/a.jpg")),
                                ExistingFilePolicy::Replace));
}

TEST(DownloadToFile, AddressForms) {
    fx::LoopbackServer server(serveImage);
    QTemporaryDir dir;
    // Without a scheme the address is taken as http.
    const QString bare = QStringLiteral("127.0.0.1:%1/img.jpg").arg(server.port());
    EXPECT_TRUE(DownloadToFile(bare, dir.filePath(QStringLiteral("a.jpg")), ExistingFilePolicy::Replace));
    EXPECT_EQ(fx::readFile(dir.filePath(QStringLiteral("a.jpg"))), "NEW");
    // Local files come over as copies.
    const QString source = fx::writeFile(dir.filePath(QStringLiteral("src dir/源.png")), QByteArray(200000, 'p'));
    EXPECT_TRUE(DownloadToFile(QUrl::fromLocalFile(source).toString(), dir.filePath(QStringLiteral("b.png")),
                               ExistingFilePolicy::Replace));
    EXPECT_EQ(fx::readFile(dir.filePath(QStringLiteral("b.png"))), QByteArray(200000, 'p'));
}

// Rows get distinct colours so the kept rows can be told apart.
QImage stripes(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(y % 256, (y / 256) * 40, x % 256));
    return img;
}

TEST(CropBottomByPercent, KeepsTopRows) {
    QTemporaryDir dir;
    const QImage source = stripes(800, 1200);
    const QString png = dir.filePath(QStringLiteral("src.png"));
    ASSERT_TRUE(source.save(png));

    const QString outPng = dir.filePath(QStringLiteral("out.png"));
    CropBottomByPercent(png, outPng, 8);
    const QImage cropped(outPng);
    // 8 percent of 1200 rows is 96, leaving 1104. The assertion stops the test before pixels are
    // compared at the wrong size.
    ASSERT_EQ(cropped.size(), QSize(800, 1104));
    // Image equality also depends on the pixel format, which loading a PNG may change, hence the
    // conversion. PNG is lossless, so an exact match is fair.
    EXPECT_EQ(cropped.convertToFormat(QImage::Format_RGB32), source.copy(0, 0, 800, 1104));

    // JPEG by extension, over the source when no target is given.
    const QString jpg = dir.filePath(QStringLiteral("照片.jpg"));
    ASSERT_TRUE(source.save(jpg, "JPEG", 95));
    CropBottomByPercent(jpg, QString(), 8);
    QImageReader reader(jpg);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage back = reader.read();
    ASSERT_EQ(back.size(), QSize(800, 1104));
    // First, a middle and last kept row. JPEG is lossy, so 12 levels of drift are allowed; cutting
    // the top instead would put source row 96 at row 0, with red 96 instead of 0.
    for (const int y : {0, 500, 1103}) {
        const QRgb got = back.pixel(400, y), want = source.pixel(400, y);
        EXPECT_NEAR(qRed(got), qRed(want), 12) << y;
        EXPECT_NEAR(qGreen(got), qGreen(want), 12) << y;
    }

    const QString bmp = dir.filePath(QStringLiteral("out.bmp"));
    // The target's extension picks the output format, even when the source is a PNG.
    CropBottomByPercent(png, bmp, 50);
    EXPECT_EQ(QImageReader(bmp).format(), "bmp");
    EXPECT_EQ(QImage(bmp).size(), QSize(800, 600));
}

TEST(CropBottomByPercent, CropsWhatTheViewerShows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phone.jpg"));
    QImageWriter writer(path);
    // The pixels stay stored as 800x1200 and the rotation is written as metadata. The crop must
    // apply to the shown height: 8 percent of 800 is 64, leaving 736.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);  // shown 1200 wide, 800 high
    ASSERT_TRUE(writer.write(stripes(800, 1200)));
    CropBottomByPercent(path, dir.filePath(QStringLiteral("out.jpg")), 8);
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("out.jpg"))).size(), QSize(1200, 736));
}

TEST(CropBottomByPercent, UnreadableOrEmptyResultWritesNothing) {
    QTemporaryDir dir;
    const QString text = fx::writeFile(dir.filePath(QStringLiteral("text.jpg")), "not an image");
    CropBottomByPercent(text, dir.filePath(QStringLiteral("out1.jpg")), 8);
    const QString line = dir.filePath(QStringLiteral("line.png"));
    // One row less 8 percent leaves 0.92 of a row, so no whole row remains and no file may appear.
    ASSERT_TRUE(stripes(50, 1).save(line));
    CropBottomByPercent(line, dir.filePath(QStringLiteral("out2.png")), 8);
    CropBottomByPercent(dir.filePath(QStringLiteral("missing.png")), dir.filePath(QStringLiteral("out3.png")), 8);
    EXPECT_EQ(fx::tree(dir.path()), (QStringList{QStringLiteral("line.png"), QStringLiteral("text.jpg")}));
    EXPECT_EQ(fx::readFile(text), "not an image");
}

}  // namespace
