/*
 * Drives net::DownloadToFile against a loopback server and checks what is left on disk afterwards,
 * down to the full list of files in the folder. A download is written to a locked partial file
 * named .zelvor-dl-* beside the target, may be checked there, and takes the target's name only at
 * the end. The tests cover the policies for an existing target, limits on size, speed and time,
 * the test for complete pictures, and the cleanup of partial files. Failure is a false return,
 * with a reason in DownloadOptions::failure when the caller supplies a string.
 */
#include "net/download.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <future>
#include <map>

#include "shell/job.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/loopback_server.h"

namespace {

// The body is three letters and no picture, whatever its type header says. Downloads accept it
// because the content is looked at only when wholeImage or a check asks for it.
fx::HttpResponse serveImage(const fx::HttpRequest& r) {
    if (r.path() == "/img.jpg") return {200, {{"Content-Type", "image/jpeg"}}, "NEW"};
    return {404, {}, "no such file"};
}

TEST(DownloadToFile, ExistingFilePolicies) {
    fx::LoopbackServer server(serveImage);
    const QString address = QString::fromStdString(server.url()) + QStringLiteral("/img.jpg");
    struct Case {
        net::ExistingFilePolicy policy;
        QStringList existing;
        QString target;
        // The complete contents of the folder afterwards, not just the target, so a stray file
        // fails the row too.
        std::map<QString, QByteArray> after;
        size_t requests;
    };
    // A policy value outside the named ones, here 7, behaves like Skip: the old file stays and no
    // request is made. Number takes the first free number, so with a.jpg and a(1).jpg present the
    // new file is a(2).jpg. The number goes before the extension, or at the end of a name that has
    // none.
    const std::vector<Case> cases = {
        {net::ExistingFilePolicy::Replace, {}, "a.jpg", {{"a.jpg", "NEW"}}, 1},
        {net::ExistingFilePolicy::Replace, {"a.jpg"}, "a.jpg", {{"a.jpg", "NEW"}}, 1},
        {net::ExistingFilePolicy::Skip, {"a.jpg"}, "a.jpg", {{"a.jpg", "OLD"}}, 0},
        {net::ExistingFilePolicy(7), {"a.jpg"}, "a.jpg", {{"a.jpg", "OLD"}}, 0},
        {net::ExistingFilePolicy::Number,
         {"a.jpg", "a(1).jpg"},
         "a.jpg",
         {{"a.jpg", "OLD"}, {"a(1).jpg", "OLD"}, {"a(2).jpg", "NEW"}},
         1},
        {net::ExistingFilePolicy::Number, {"图片"}, "图片", {{"图片", "OLD"}, {"图片(1)", "NEW"}}, 1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // Each row counts its own requests, so those of the row before must be forgotten.
        server.clear();
        for (const QString& name : c.existing) fx::writeFile(dir.filePath(name), "OLD");
        EXPECT_TRUE(net::DownloadToFile(address, dir.filePath(c.target), c.policy)) << c.target.toStdString();
        EXPECT_EQ(server.requestCount(), c.requests);
        QStringList names;
        for (const auto& [name, bytes] : c.after) {
            names << name;
            EXPECT_EQ(fx::readFile(dir.filePath(name)), bytes) << name.toStdString();
        }
        // The map is already ordered by name, but the list is sorted again to match the order in
        // which fx::tree is expected to return it.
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
    EXPECT_FALSE(net::DownloadToFile(address, dir.filePath(QStringLiteral("a.jpg")), net::ExistingFilePolicy::Replace));
    EXPECT_EQ(fx::readFile(dir.filePath(QStringLiteral("a.jpg/inside.txt"))), "keep");

    // A read-only file in a read-only folder (permissions do not bind the superuser).
    if (::geteuid() != 0) {
        // Deleting a file needs write permission on its folder, not on the file, so the folder has
        // to be read-only for Replace to fail.
        const QString ro = dir.filePath(QStringLiteral("ro"));
        const QString file = fx::writeFile(ro + QStringLiteral("/b.jpg"), "OLD");
        QFile::setPermissions(file, QFile::ReadOwner);
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(net::DownloadToFile(address, file, net::ExistingFilePolicy::Replace));
        // Write permission comes back before the test ends, because the temporary folder could not
        // delete its contents without it.
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(fx::readFile(file), "OLD");
    }
    // Replace removes the old file before it asks the server for anything. When the removal fails,
    // no request goes out, and that holds for both cases above.
    EXPECT_EQ(server.requestCount(), 0u);
}

// With Replace the old file is deleted first, so a failed download leaves neither the old file nor
// a new one. Callers that need the old file on failure cannot use this policy. The addresses fail
// in three ways: an error status, a refused connection and an unsupported scheme.
TEST(DownloadToFile, FailureLeavesNothing) {
    fx::LoopbackServer server(serveImage);
    const QString base = QString::fromStdString(server.url());
    const QStringList addresses = {base + QStringLiteral("/missing.jpg"), QStringLiteral("http://127.0.0.1:9/x.jpg"),
                                   QStringLiteral("gopher://127.0.0.1/x")};
    for (const QString& address : addresses) {
        QTemporaryDir dir;
        fx::writeFile(dir.filePath(QStringLiteral("a.jpg")), "OLD");
        EXPECT_FALSE(
            net::DownloadToFile(address, dir.filePath(QStringLiteral("a.jpg")), net::ExistingFilePolicy::Replace))
            << address.toStdString();
        EXPECT_TRUE(fx::tree(dir.path()).isEmpty()) << address.toStdString();
    }
    QTemporaryDir dir;
    // The address is a good one here, so it is the missing folder that makes the call fail.
    EXPECT_FALSE(net::DownloadToFile(base + QStringLiteral("/img.jpg"),
                                     dir.filePath(QStringLiteral("no/such/dir/a.jpg")),
                                     net::ExistingFilePolicy::Replace));
}

TEST(DownloadToFile, AddressForms) {
    fx::LoopbackServer server(serveImage);
    QTemporaryDir dir;
    // Without a scheme the address is taken as http.
    const QString bare = QStringLiteral("127.0.0.1:%1/img.jpg").arg(server.port());
    EXPECT_TRUE(net::DownloadToFile(bare, dir.filePath(QStringLiteral("a.jpg")), net::ExistingFilePolicy::Replace));
    EXPECT_EQ(fx::readFile(dir.filePath(QStringLiteral("a.jpg"))), "NEW");
    // Local files come over as copies.
    const QString source = fx::writeFile(dir.filePath(QStringLiteral("src dir/源.png")), QByteArray(200000, 'p'));
    // toString leaves the space and the Chinese character in the address unencoded, so the
    // download has to accept a file address in that readable form.
    EXPECT_TRUE(net::DownloadToFile(QUrl::fromLocalFile(source).toString(), dir.filePath(QStringLiteral("b.png")),
                               net::ExistingFilePolicy::Replace));
    EXPECT_EQ(fx::readFile(dir.filePath(QStringLiteral("b.png"))), QByteArray(200000, 'p'));
}

// Names up to the file system's 255 bytes download like any other: the partial file's name is short.
TEST(DownloadToFile, TargetNamesUpToTheNameLimit) {
    fx::LoopbackServer server(serveImage);
    const QString address = QString::fromStdString(server.url()) + QStringLiteral("/img.jpg");
    // The three names are 244, 255 and 253 bytes long. A partial file named after the target with
    // a suffix added would pass 255 bytes and could not be created.
    const QStringList names = {QString(240, QLatin1Char('a')) + QStringLiteral(".jpg"),
                               QString(251, QLatin1Char('b')) + QStringLiteral(".jpg"),
                               QString::fromUtf8("图").repeated(83) + QStringLiteral(".jpg")};  // 253 bytes
    for (const QString& name : names) {
        QTemporaryDir dir;
        // The limit counts bytes, not characters: the last name has only 87 characters, but each
        // of its 83 Chinese ones takes 3 bytes in UTF-8.
        ASSERT_LE(QFile::encodeName(name).size(), 255);
        EXPECT_TRUE(net::DownloadToFile(address, dir.filePath(name), net::ExistingFilePolicy::Replace))
            << QFile::encodeName(name).size();
        EXPECT_EQ(fx::tree(dir.path()), QStringList{name});
    }
}

// The cap holds for an honest length, a length announced past the cap (nothing read), a body
// without a length and a local copy; at the cap exactly the file still comes.
TEST(DownloadToFile, BodiesPastTheCapFailWithTheReason) {
    // The comparisons turn on a single byte: 100000 bytes must pass and 100001 must fail.
    constexpr qint64 kCap = 100000;
    const std::string atCap(kCap, 'c'), pastCap(kCap + 1, 'p');
    fx::LoopbackServer server([&](const fx::HttpRequest& r) {
        fx::HttpResponse resp{200, {}, atCap};
        if (r.path() == "/honest") resp.body = pastCap;
        // 4 GiB is 2 to the power 32, so a length kept in 32 bits would wrap to 0 and slip under
        // the cap.
        if (r.path() == "/announced") resp.announcedLength = 4LL << 30;  // the body never comes
        // With no length announced, the cap can only be noticed by counting the bytes as they
        // arrive.
        if (r.path() == "/unannounced") {
            resp.body = std::string(4 * kCap, 'u');
            resp.sendLength = false;
        }
        return resp;
    });
    QTemporaryDir dir;
    const QString local = fx::writeFile(dir.filePath(QStringLiteral("src/big.png")), QByteArray(kCap + 1, 'l'));
    const QString base = QString::fromStdString(server.url());
    const struct {
        QString address;
        bool ok;
    } cases[] = {
        {base + QStringLiteral("/honest"), false},      {base + QStringLiteral("/announced"), false},
        {base + QStringLiteral("/unannounced"), false}, {QUrl::fromLocalFile(local).toString(), false},
        {base + QStringLiteral("/at-cap"), true},
    };
    for (const auto& c : cases) {
        // The output folder is separate from the one holding the local source, so an empty listing
        // means that nothing was left behind.
        QTemporaryDir out;
        QString why;
        net::DownloadOptions o;
        o.maxBytes = kCap;
        o.failure = &why;
        const QString target = out.filePath(QStringLiteral("a.jpg"));
        EXPECT_EQ(net::DownloadToFile(c.address, target, net::ExistingFilePolicy::Replace, o), c.ok)
            << c.address.toStdString();
        if (c.ok) {
            EXPECT_EQ(QFileInfo(target).size(), kCap);
            // A successful download leaves the reason empty.
            EXPECT_EQ(why, QString());
        } else {
            EXPECT_TRUE(fx::tree(out.path()).isEmpty()) << c.address.toStdString();
            // The reason must mention the limit, so the user can tell a file that is too large
            // from a network failure.
            EXPECT_TRUE(why.contains(QStringLiteral("上限"))) << why.toStdString();
        }
    }
}

// A server that keeps sending a few bytes a second is cut off by the low-speed limit, and one that
// is fast enough but never ends by the total deadline (both shortened here).
TEST(DownloadToFile, TricklingServerIsCutOff) {
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        fx::HttpResponse resp{200, {}, std::string(20000, 't')};
        resp.trickleMs = 50;
        // /slow sends 2 bytes every 50 ms and would need 500 seconds for the 20000 bytes. /steady
        // sends 200 and would need 5.
        resp.trickleBytes = r.path() == "/slow" ? 2 : 200;  // 40 or 4000 bytes a second, 5 s or more
        return resp;
    });
    const struct {
        const char* path;
        int lowSpeedBytes;
        int timeoutSeconds;
    } cases[] = {{"/slow", 1000, 0}, {"/steady", 1000, 1}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        QString why;
        net::DownloadOptions o;
        o.lowSpeedBytes = c.lowSpeedBytes;
        o.lowSpeedSeconds = 1;
        o.timeoutSeconds = c.timeoutSeconds;
        o.failure = &why;
        EXPECT_FALSE(net::DownloadToFile(QString::fromStdString(server.url()) + QString::fromUtf8(c.path),
                                    dir.filePath(QStringLiteral("a.jpg")), net::ExistingFilePolicy::Replace, o))
            << c.path;
        EXPECT_TRUE(fx::tree(dir.path()).isEmpty()) << c.path;
        // Both limits give the same reason, so the text does not show which one ended the
        // download.
        EXPECT_TRUE(why.contains(QStringLiteral("没有按时完成"))) << why.toStdString();
    }
}

// A photo-like picture (noise compresses badly, so half the file is half the picture).
QByteArray noisyImage(const char* format) {
    QImage img(320, 240, QImage::Format_RGB32);
    // A fixed start value makes the picture the same on every run, so the places where the files
    // are cut below do not move.
    quint32 seed = 7;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // A linear congruential step; the unsigned 32-bit product wraps around, which is well
            // defined. The colours come from the upper bits, because the low bits of such a
            // generator repeat after short cycles.
            seed = seed * 1103515245u + 12345u;
            img.setPixel(x, y, qRgb(int(seed >> 24), int(seed >> 16) & 255, (x + y) & 255));
        }
    QByteArray bytes;
    // The buffer writes straight into bytes, so the array holds the whole encoded file once save
    // returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes;
}

// A 4 x 2 picture in run-length coded rows (8 bits a pixel, two colours), which Qt reads but does not write.
QByteArray runLengthBmp() {
    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    const QByteArray runs("\x04\x00\x00\x00\x04\x01\x00\x01", 8);  // a row, end of row, a row, end of bitmap
    // Builds the number byte by byte, lowest first as BMP requires, so the result does not depend
    // on the machine's byte order.
    const auto le32 = [](quint32 v) {
        const char b[] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return QByteArray(b, 4);
    };
    const auto le16 = [](quint16 v) {
        const char b[] = {char(v), char(v >> 8)};
        return QByteArray(b, 2);
    };
    // Where the pixel data starts: a 14-byte file header, a 40-byte info header and two palette
    // entries of 4 bytes, 62 in all. With the 8 bytes of runs the file size field becomes 70.
    const quint32 offset = 14 + 40 + 8;
    return "BM" + le32(offset + runs.size()) + le32(0) + le32(offset) + le32(40) + le32(4) + le32(2) + le16(1) +
           le16(8) + le32(1) + le32(runs.size()) + le32(0) + le32(0) + le32(2) + le32(0) +
           QByteArray("\x00\x00\xff\x00\x00\xff\x00\x00", 8) + runs;
}

TEST(DownloadToFile, OnlyCompletePicturesWhenAsked) {
    const QByteArray jpeg = noisyImage("JPEG"), png = noisyImage("PNG"), bmp = noisyImage("BMP"), rle = runLengthBmp();
    // Makes sure the hand-built file is one that Qt accepts. Otherwise the rows based on it would
    // say nothing about the completeness check.
    ASSERT_EQ(QImage::fromData(rle).size(), QSize(4, 2));
    QTemporaryDir dir;
    const QString halfJpeg = fx::writeFile(dir.filePath(QStringLiteral("half.jpg")), jpeg.left(jpeg.size() / 2));
    // The reason a size check is not enough: the decoder fills the missing half and calls it read.
    EXPECT_FALSE(QImageReader(halfJpeg).read().isNull());

    // The cuts are chosen by format. The last 2 bytes of a JPEG are its end marker and the last 12
    // of a PNG are its IEND chunk, so those files have all their pixel data and lack only the
    // ending. A BMP with plain rows has no end marker, so one missing byte must show from its
    // size. The huge row is a whole JPEG whose header claims 65000 x 65000, about 4.2 billion
    // pixels, and it is refused for that alone.
    const struct {
        const char* name;
        QByteArray bytes;
        bool complete;
        const char* why = "";  // the failure line, where it matters
    } cases[] = {
        {"whole.jpg", jpeg, true},
        {"half.jpg", jpeg.left(jpeg.size() / 2), false},
        {"no-end.jpg", jpeg.chopped(2), false},
        {"whole.png", png, true},
        {"half.png", png.left(png.size() / 2), false},
        {"no-iend.png", png.chopped(12), false},
        {"text.jpg", "not a picture", false},
        {"empty.jpg", "", false},
        {"whole.bmp", bmp, true},
        {"half.bmp", bmp.left(bmp.size() / 2), false},
        {"one-byte-short.bmp", bmp.chopped(1), false},
        {"runs.bmp", rle, true},
        {"runs-without-end.bmp", rle.chopped(2), false},
        {"huge.jpg", fx::jpegClaimingSize(jpeg, 65000, 65000), false, "图片尺寸 65000x65000 超过2.5亿像素上限"},
    };
    fx::LoopbackServer server([&](const fx::HttpRequest& r) {
        for (const auto& c : cases)
            if (r.path() == std::string("/") + c.name) return fx::HttpResponse{200, {}, c.bytes.toStdString()};
        return fx::HttpResponse{404, {}, "no"};
    });
    for (const auto& c : cases) {
        // The same bytes are tested twice: here as a file on disk, in both modes of
        // isCompleteImage, and below as a download with wholeImage set. All three answers must
        // agree.
        const QString path = fx::writeFile(dir.filePath(QStringLiteral("files/") + QString::fromUtf8(c.name)), c.bytes);
        EXPECT_EQ(net::isCompleteImage(path), c.complete) << c.name;
        EXPECT_EQ(net::isCompleteImage(path, false), c.complete) << c.name << " (structure and header only)";

        QTemporaryDir out;
        QString why;
        net::DownloadOptions o;
        o.wholeImage = true;
        o.failure = &why;
        // Every row is saved under a .jpg name, the PNG and BMP ones too, so the content decides
        // and not the extension.
        const QString target = out.filePath(QStringLiteral("got.jpg"));
        EXPECT_EQ(net::DownloadToFile(QString::fromStdString(server.url()) + "/" + c.name, target,
                                      net::ExistingFilePolicy::Replace, o),
                  c.complete)
            << c.name;
        EXPECT_EQ(fx::tree(out.path()), c.complete ? QStringList{QStringLiteral("got.jpg")} : QStringList{}) << c.name;
        // A reason is present exactly when the download fails.
        EXPECT_EQ(why.isEmpty(), c.complete) << c.name;
        // True only for a row that names its text; the others have an empty string here.
        if (*c.why) {
            EXPECT_EQ(why, QString::fromUtf8(c.why)) << c.name;
        }
    }
}

// What a killed download left goes: named like a partial file, held by no one and, when a time is
// given, last written before it. A user's file with a similar name stays.
TEST(DownloadToFile, StalePartialFilesAreRemoved) {
    QTemporaryDir dir;
    const QString old = fx::writeFile(dir.filePath(QStringLiteral(".zelvor-dl-abc123")), "partial");
    fx::writeFile(dir.filePath(QStringLiteral(".zelvor-dl-def456")), "written a moment ago");
    const QString held = fx::writeFile(dir.filePath(QStringLiteral(".zelvor-dl-h0ld1")), "held");
    const QString other = fx::writeFile(dir.filePath(QStringLiteral(".hidden")), "not ours");
    const QString alike = fx::writeFile(dir.filePath(QStringLiteral(".zelvor-dl-notes.txt")), "not ours");
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    // All but .zelvor-dl-def456 are set back an hour. That one is therefore spared by its time,
    // the held one by its lock, and the other two by their names.
    for (const QString& f : {old, held, other, alike}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    }
    QFile holder(held);  // as a running download holds its partial file
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    // A flock lock belongs to the opened file, not to the process, so the cleanup meets it even
    // though it runs in the same process. The lock lasts as long as holder is open, which is to
    // the end of the test.
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX), 0);

    // The return value is the number of files removed. With a limit one minute back, only the
    // unheld file from an hour ago qualifies.
    EXPECT_EQ(net::removeStaleDownloadTemps(dir.path(), QDateTime::currentDateTime().addSecs(-60)), 1);
    EXPECT_EQ(fx::tree(dir.path()), (QStringList{".hidden", ".zelvor-dl-def456", ".zelvor-dl-h0ld1",
                                                 ".zelvor-dl-notes.txt"}));
    // Without a time, whatever no one holds.
    EXPECT_EQ(net::removeStaleDownloadTemps(dir.path()), 1);
    EXPECT_EQ(fx::tree(dir.path()), (QStringList{".hidden", ".zelvor-dl-h0ld1", ".zelvor-dl-notes.txt"}));
}

// A download in progress holds its partial file to the end: a cleanup meanwhile leaves it alone.
TEST(DownloadToFile, ARunningDownloadHoldsItsPartialFile) {
    // The server stops after 4096 bytes of a 1 MiB body, which keeps the download in its middle
    // until the test stops it.
    fx::LoopbackServer server(
        [](const fx::HttpRequest&) { return fx::HttpResponse{.body = std::string(1 << 20, 'x'), .holdAfter = 4096}; });
    QTemporaryDir dir;
    StopToken stop;
    net::DownloadOptions o;
    o.stop = &stop;
    auto done = std::async(std::launch::async, [&] {
        return net::DownloadToFile(QString::fromStdString(server.url()) + "/big", dir.filePath("big.bin"),
                              net::ExistingFilePolicy::Replace, o);
    });
    // The future from std::async waits in its destructor for the download to finish. This guard is
    // declared after it and so runs first, which means a failed ASSERT below still stops the
    // download instead of hanging.
    const auto stopAtEnd = qScopeGuard([&] { stop.requestStop(); });
    // Waits until the request has arrived and one file exists in the folder. Without this the
    // cleanup could run before there was a partial file to spare.
    ASSERT_TRUE(fx::eventually([&] { return server.requestCount() == 1 && fx::tree(dir.path()).size() == 1; }));
    EXPECT_EQ(net::removeStaleDownloadTemps(dir.path()), 0);
    EXPECT_EQ(fx::tree(dir.path()).size(), 1);
    // A stop makes the call return false and also removes the partial file, so the folder ends up
    // empty.
    stop.requestStop();
    EXPECT_FALSE(done.get());
    EXPECT_EQ(fx::tree(dir.path()), QStringList{});
}

// A check sees the whole file before it takes the target's name; its refusal is the failure.
TEST(DownloadToFile, ACheckDecidesBeforeTheFileTakesItsName) {
    fx::LoopbackServer server(serveImage);
    const QString address = QString::fromStdString(server.url()) + QStringLiteral("/img.jpg");
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.jpg"));
        QString why;
        QByteArray seen;
        net::DownloadOptions o;
        o.failure = &why;
        // The check gets the path of the finished partial file. An empty answer accepts it; any
        // other text refuses it and becomes the failure reason word for word.
        o.check = [&](const QString& file) {
            seen = fx::readFile(file);
            // The target name must still be free at this point, so no one can see a file under it
            // that the check may yet refuse.
            EXPECT_FALSE(fx::exists(target));
            return accept ? QString() : QStringLiteral("不可信");
        };
        EXPECT_EQ(net::DownloadToFile(address, target, net::ExistingFilePolicy::Skip, o), accept);
        // Shows that the check really ran and saw the whole body, in the refused round as well.
        EXPECT_EQ(seen, "NEW");
        EXPECT_EQ(why, accept ? QString() : QStringLiteral("不可信"));
        // After a refusal the partial file is gone too, not left for a later cleanup.
        EXPECT_EQ(fx::tree(dir.path()), accept ? QStringList{"a.jpg"} : QStringList{});
    }
}

}  // namespace
