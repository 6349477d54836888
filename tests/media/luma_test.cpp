/*
 * Builds pictures in memory whose mean and spread of grey are known, and checks that the
 * raw-plane, RGB-frame and JPEG routes to LumaStats agree on them and on the LooksBlank verdict.
 * Each table row is measured directly first, then saved as a JPEG in a temporary folder and
 * measured again with a wider tolerance, because JPEG is lossy. The ends of the two tests cover
 * input that has nothing to measure: files that are not JPEGs, a missing file and a null image.
 */
#include "media/luma.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "support/fixtures.h"

// Each plane is measured as it is (its row padding full of white, which must not count) and again
// from a JPEG of it, decoded in process.
TEST(Luma, DarkOrOneColourLooksBlank) {
    // The fixed seed gives the noisy row the same pixels on every run. The generator has to
    // outlive the table, because that row's lambda holds it by reference.
    QRandomGenerator random(7);
    const struct {
        const char* name;
        int width, height;
        std::function<int(int x, int y)> sample;
        // Expected values follow from the samples. The dim checkerboard has as many 20s as 40s, so
        // its mean is 30 and its spread, the standard deviation, is 10. The noise is even over 0
        // to 30, which gives 15 and the square root of 80, about 8.9.
        double mean, spread;
        bool blank;
    } cases[] = {
        {"black", 64, 48, [](int, int) { return 0; }, 0, 0, true},
        {"one colour", 64, 48, [](int, int) { return 200; }, 200, 0, true},
        {"gradient", 64, 48, [](int x, int) { return x * 255 / 63; }, 127.5, 74.4, false},
        {"noisy dark", 64, 48, [&](int, int) { return random.bounded(31); }, 15, 8.9, true},
        {"dim with detail", 64, 48, [](int x, int y) { return (x / 8 + y / 8) % 2 ? 40 : 20; }, 30, 10, false},
        {"faint pattern", 64, 48, [](int x, int y) { return (x / 8 + y / 8) % 2 ? 130 : 122; }, 126, 4, true},
        {"large gradient", 1920, 1080, [](int x, int) { return x * 255 / 1919; }, 127.5, 73.9, false},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // Four spare bytes a row stay at 255. If they were counted, the black 64-wide plane would
        // average 255 * 4 / 68 = 15 instead of 0.
        const int stride = c.width + 4;
        std::vector<unsigned char> plane(size_t(stride) * c.height, 255);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                plane[size_t(y) * stride + x] = static_cast<unsigned char>(c.sample(x, y));
        const media::LumaStats luma = media::MeasureLuma(plane.data(), c.width, c.height, stride);
        EXPECT_NEAR(luma.mean, c.mean, 0.6) << c.name;
        EXPECT_NEAR(luma.spread, c.spread, 0.6) << c.name;
        EXPECT_EQ(media::LooksBlank(luma), c.blank) << c.name;

        const QString jpeg = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".jpg"));
        // This QImage borrows the plane's memory and needs the stride to step over the padding, so
        // the plane must stay alive while the image is in use.
        ASSERT_TRUE(QImage(plane.data(), c.width, c.height, stride, QImage::Format_Grayscale8).save(jpeg, "JPEG", 95));
        const std::optional<media::LumaStats> decoded = media::JpegLuma(jpeg);
        // A fatal check, since the lines below dereference the optional.
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_NEAR(decoded->mean, c.mean, 1.5) << c.name;
        EXPECT_NEAR(decoded->spread, c.spread, 1.5) << c.name;
        EXPECT_EQ(media::LooksBlank(*decoded), c.blank) << c.name;

        // The same grey as an RGB frame measures the same.
        const media::LumaStats rgb =
            media::MeasureRgbLuma(QImage(plane.data(), c.width, c.height, stride, QImage::Format_Grayscale8)
                                      .convertToFormat(QImage::Format_RGB888));
        // Grey has three equal channels, so weighting them gives the grey back. That is why the
        // tolerance here is only for floating-point rounding.
        EXPECT_NEAR(rgb.mean, luma.mean, 1e-9) << c.name;
        EXPECT_NEAR(rgb.spread, luma.spread, 1e-9) << c.name;
    }
    // A valid picture in another format gives no value, just like text under a .jpg name and a
    // missing file. None of them comes back as zero statistics, which would read as a black
    // picture.
    const QString png = dir.filePath(QStringLiteral("a.png"));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_Grayscale8).save(png));
    EXPECT_FALSE(media::JpegLuma(png));
    EXPECT_FALSE(media::JpegLuma(fx::writeFile(dir.filePath(QStringLiteral("text.jpg")), "not a picture")));
    EXPECT_FALSE(media::JpegLuma(dir.filePath(QStringLiteral("missing.jpg"))));
}

// A colour frame measures what a JPEG of it holds as its luma, so a frame is judged in memory as its
// cover file would be.
TEST(Luma, AnRgbFrameMeasuresAsItsJpegDoes) {
    const struct {
        const char* name;
        std::function<QRgb(int x, int y)> pixel;
        // The means use the JPEG luma weights: pure red gives 0.299 * 255 = 76.2 and the blue
        // 0.114 * 120 = 13.7. A negative mean marks a row whose mean is not checked against a
        // number.
        double mean;
        bool blank;
    } cases[] = {
        {"red", [](int, int) { return qRgb(255, 0, 0); }, 76.2, true},
        {"dark blue", [](int, int) { return qRgb(0, 0, 120); }, 13.7, true},
        {"hue sweep", [](int x, int) { return QColor::fromHsv(x * 359 / 159, 255, 230).rgb(); }, -1, false},
        {"green and magenta", [](int x, int y) { return (x / 10 + y / 10) % 2 ? qRgb(0, 200, 0) : qRgb(200, 0, 200); },
         -1, false},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        QImage frame(160, 90, QImage::Format_RGB888);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) frame.setPixel(x, y, c.pixel(x, y));
        const media::LumaStats rgb = media::MeasureRgbLuma(frame);
        if (c.mean >= 0) {
            EXPECT_NEAR(rgb.mean, c.mean, 0.6) << c.name;
        }
        EXPECT_EQ(media::LooksBlank(rgb), c.blank) << c.name;
        const QString jpeg = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".jpg"));
        ASSERT_TRUE(frame.save(jpeg, "JPEG", 95));
        const std::optional<media::LumaStats> decoded = media::JpegLuma(jpeg);
        ASSERT_TRUE(decoded) << c.name;
        // Compared with the frame's own measurement and not the table, so the rows without an
        // expected mean are covered too.
        EXPECT_NEAR(decoded->mean, rgb.mean, 1.5) << c.name;
        EXPECT_NEAR(decoded->spread, rgb.spread, 1.5) << c.name;
    }
    EXPECT_EQ(media::MeasureRgbLuma(QImage()).mean, 0);
}
