/*
 * Checks the bottom crop through files on disk: each test writes a source into a temporary folder,
 * crops it and looks at what was written. Together the tests cover which rows survive, which
 * format is written, how a stored rotation counts and what failing input leaves behind.
 */
#include "images/imagecrop.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include "support/fixtures.h"

namespace {

// Rows get distinct colours so the kept rows can be told apart.
QImage stripes(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    // Red repeats after 256 rows, so green steps by 40 per block: row 500 is red 244, green 40,
    // and row 1103 is red 79, green 160.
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
    imagecrop::CropBottomByPercent(png, outPng, 8);
    const QImage cropped(outPng);
    // 8 % of 1200 rows is 96, which leaves 1104.
    ASSERT_EQ(cropped.size(), QSize(800, 1104));
    // QImage equality compares the pixel format too, so the loaded picture is converted first.
    EXPECT_EQ(cropped.convertToFormat(QImage::Format_RGB32), source.copy(0, 0, 800, 1104));

    // JPEG by extension, over the source when no target is given.
    const QString jpg = dir.filePath(QStringLiteral("照片.jpg"));
    ASSERT_TRUE(source.save(jpg, "JPEG", 95));
    imagecrop::CropBottomByPercent(jpg, QString(), 8);
    QImageReader reader(jpg);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage back = reader.read();
    ASSERT_EQ(back.size(), QSize(800, 1104));
    // JPEG is lossy, so the first, a middle and the last kept row are compared with a tolerance.
    for (const int y : {0, 500, 1103}) {
        const QRgb got = back.pixel(400, y), want = source.pixel(400, y);
        EXPECT_NEAR(qRed(got), qRed(want), 12) << y;
        EXPECT_NEAR(qGreen(got), qGreen(want), 12) << y;
    }

    const QString bmp = dir.filePath(QStringLiteral("out.bmp"));
    imagecrop::CropBottomByPercent(png, bmp, 50);
    EXPECT_EQ(QImageReader(bmp).format(), "bmp");
    EXPECT_EQ(QImage(bmp).size(), QSize(800, 600));
}

TEST(CropBottomByPercent, CropsWhatTheViewerShows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phone.jpg"));
    QImageWriter writer(path);
    writer.setTransformation(QImageIOHandler::TransformationRotate90);  // shown 1200 wide, 800 high
    ASSERT_TRUE(writer.write(stripes(800, 1200)));
    imagecrop::CropBottomByPercent(path, dir.filePath(QStringLiteral("out.jpg")), 8);
    // The height as shown is 800 rows, so 8 % takes 64 and leaves 736.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("out.jpg"))).size(), QSize(1200, 736));
}

TEST(CropBottomByPercent, UnreadableOrEmptyResultWritesNothing) {
    QTemporaryDir dir;
    const QString text = fx::writeFile(dir.filePath(QStringLiteral("text.jpg")), "not an image");
    imagecrop::CropBottomByPercent(text, dir.filePath(QStringLiteral("out1.jpg")), 8);
    const QString line = dir.filePath(QStringLiteral("line.png"));
    // One row less 8 % rounds down to none, so there is nothing to save.
    ASSERT_TRUE(stripes(50, 1).save(line));
    imagecrop::CropBottomByPercent(line, dir.filePath(QStringLiteral("out2.png")), 8);
    imagecrop::CropBottomByPercent(dir.filePath(QStringLiteral("missing.png")),
                                   dir.filePath(QStringLiteral("out3.png")), 8);
    // Just the two inputs remain, so none of the three calls made an output.
    EXPECT_EQ(fx::tree(dir.path()), (QStringList{QStringLiteral("line.png"), QStringLiteral("text.jpg")}));
    EXPECT_EQ(fx::readFile(text), "not an image");
}

}  // namespace
