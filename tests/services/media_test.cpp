/*
 * Generates small videos and pictures with ffmpeg and Qt in temporary directories, then checks the
 * frame sizes, durations and brightness figures read back from them. Unusable input has its own
 * result for each kind of question: a 0 x 0 size, a negative duration or an empty optional. The
 * brightness tests take one set of pixels along two routes, from memory and through a saved JPEG,
 * and require close figures and the same blank verdict. The ffmpeg and mkfifo commands must be
 * available, or the setup assertions fail.
 */
#include "services/media.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QColor>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>

#include "support/fixtures.h"

namespace {

// Runs ffmpeg quietly; true when it succeeded.
bool ffmpeg(const QStringList& args) {
    // Starts as a failure, so a run that never sets the code is not taken for success.
    int code = -1;
    fx::run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args, &code);
    return code == 0;
}

bool makeVideo(const QString& path, const QString& size) {
    // ffmpeg picks the container from the extension of path, so this one line makes mp4, mkv and
    // ts files. Size is "WxH".
    return ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=" + size + ":d=0.2", "-pix_fmt", "yuv420p", path});
}

TEST(VideoFrameSize, ReportsDisplaySize) {
    QTemporaryDir dir;
    // The space and non-ASCII characters in the first name put path handling under the size check
    // too.
    const QString land = dir.filePath(QStringLiteral("横 屏.mp4")), port = dir.filePath(QStringLiteral("portrait.mp4")),
                  rot = dir.filePath(QStringLiteral("rotated.mp4")), mkv = dir.filePath(QStringLiteral("v.mkv"));
    ASSERT_TRUE(makeVideo(land, QStringLiteral("320x180")));
    ASSERT_TRUE(makeVideo(port, QStringLiteral("180x320")));
    ASSERT_TRUE(makeVideo(mkv, QStringLiteral("64x48")));
    // Stored landscape, shown portrait.
    ASSERT_TRUE(ffmpeg({"-i", land, "-c", "copy", "-metadata:s:v:0", "rotate=90", rot}));
    const QString empty = fx::writeFile(dir.filePath(QStringLiteral("empty.mp4")));
    const QString text = fx::writeFile(dir.filePath(QStringLiteral("text.mp4")), "just some text\n");
    const QString image = dir.filePath(QStringLiteral("still.png"));
    // A readable 40 x 30 picture, yet the expected answer below is 0 x 0, because a still is not a
    // video.
    ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(image));
    // A transport stream names its size only in its packets.
    const QString ts = dir.filePath(QStringLiteral("stream.ts"));
    ASSERT_TRUE(makeVideo(ts, QStringLiteral("96x64")));
    // A named pipe that nothing writes to: reading it would wait for ever.
    const QString pipe = dir.filePath(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(fx::run(QStringLiteral("mkfifo"), {pipe}), QByteArray());

    // A default QSize is -1 x -1, so an answer of QSize() would not match the 0 x 0 rows.
    const std::vector<std::pair<QString, QSize>> cases = {
        {land, {320, 180}}, {port, {180, 320}},
        {rot, {180, 320}},  {mkv, {64, 48}},
        {ts, {96, 64}},     {pipe, {0, 0}},
        {empty, {0, 0}},    {text, {0, 0}},
        {image, {0, 0}},    {dir.filePath(QStringLiteral("missing.mp4")), {0, 0}},
    };
    for (const auto& [path, size] : cases) EXPECT_EQ(VideoFrameSize(path), size) << path.toStdString();
}

TEST(ImageFileSize, ReadsHeaders) {
    QTemporaryDir dir;
    QImage img(64, 40, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so they are set before saving.
    img.fill(Qt::green);
    for (const char* ext : {"png", "jpg", "bmp"}) ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("i.") + ext)));
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i", "color=s=34x18", "-frames:v", "1", dir.filePath(QStringLiteral("i.gif"))}));
    // Content decides, not the name.
    QFile::copy(dir.filePath(QStringLiteral("i.png")), dir.filePath(QStringLiteral("png named.jpg")));
    fx::writeFile(dir.filePath(QStringLiteral("text.jpg")), "hello, not a picture");
    // A photo stored landscape with an orientation tag that shows it portrait.
    QImageWriter rotated(dir.filePath(QStringLiteral("rotated.jpg")));
    // For JPEG, Qt records this as an orientation tag and leaves the pixels as they are: 64 x 40
    // is stored and 40 x 64 is expected.
    rotated.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(rotated.write(img));
    fx::writeFile(dir.filePath(QStringLiteral("empty.png")));
    // Ten bytes hold the 8-byte PNG signature and two bytes of the first chunk's length. The width
    // starts at byte 16, so the file looks like a PNG but has no size to read.
    fx::writeFile(dir.filePath(QStringLiteral("cut.png")),
                  fx::readFile(dir.filePath(QStringLiteral("i.png"))).left(10));

    const std::vector<std::pair<const char*, QSize>> cases = {
        {"i.png", {64, 40}},         {"i.jpg", {64, 40}},       {"i.bmp", {64, 40}},   {"i.gif", {34, 18}},
        {"png named.jpg", {64, 40}}, {"text.jpg", {0, 0}},      {"empty.png", {0, 0}}, {"cut.png", {0, 0}},
        {"missing.jpg", {0, 0}},     {"rotated.jpg", {40, 64}},
    };
    for (const auto& [name, size] : cases)
        EXPECT_EQ(ImageFileSize(dir.filePath(QString::fromUtf8(name))), size) << name;
}

TEST(VideoDurationSeconds, FromHeaderOrTimestamps) {
    QTemporaryDir dir;
    const QString mp4 = dir.filePath(QStringLiteral("a.mp4")), ts = dir.filePath(QStringLiteral("a.ts"));
    for (const QString& path : {mp4, ts})
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=3", path}));
    // At 10 frames a second the tolerance is one and a half frames, so 2.9, the start of the last
    // frame, would pass as well.
    EXPECT_NEAR(VideoDurationSeconds(mp4), 3.0, 0.15);
    EXPECT_NEAR(VideoDurationSeconds(ts), 3.0, 0.15);
    // Failure is negative, which keeps it apart from a real duration of zero.
    EXPECT_LT(VideoDurationSeconds(fx::writeFile(dir.filePath(QStringLiteral("text.mp4")), "no video")), 0);
    EXPECT_LT(VideoDurationSeconds(dir.filePath(QStringLiteral("missing.mp4"))), 0);
    const QString pipe = dir.filePath(QStringLiteral("pipe.ts"));
    ASSERT_EQ(fx::run(QStringLiteral("mkfifo"), {pipe}), QByteArray());
    EXPECT_LT(VideoDurationSeconds(pipe), 0);
}

// Each plane is measured as it is (its row padding full of white, which must not count) and again
// from a JPEG of it, decoded in process.
TEST(Luma, DarkOrOneColourLooksBlank) {
    // The fixed seed gives the same noise on every run. The lambda below draws from it once per
    // pixel, so the order of the pixel loops decides the plane.
    QRandomGenerator random(7);
    const struct {
        const char* name;
        int width, height;
        std::function<int(int x, int y)> sample;
        // Spread is the standard deviation: equal halves of 40 and 20 give mean 30 and spread 10.
        // Truncating division puts the small gradient's mean near 127.03, still within 0.6 of
        // 127.5.
        double mean, spread;
        // Brightness alone does not decide: mean 126 with spread 4 is blank, while mean 30 with
        // spread 10 is not.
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
        const int stride = c.width + 4;
        // Counting the padding would lift the black plane's mean from 0 to 255 * 4 / 68 = 15, far
        // outside the tolerance.
        std::vector<unsigned char> plane(size_t(stride) * c.height, 255);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) plane[size_t(y) * stride + x] = static_cast<unsigned char>(c.sample(x, y));
        const LumaStats luma = MeasureLuma(plane.data(), c.width, c.height, stride);
        EXPECT_NEAR(luma.mean, c.mean, 0.6) << c.name;
        EXPECT_NEAR(luma.spread, c.spread, 0.6) << c.name;
        EXPECT_EQ(LooksBlank(luma), c.blank) << c.name;

        const QString jpeg = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".jpg"));
        // This QImage borrows the plane's memory without copying, so plane must outlive it. The
        // stride is passed because the rows are not packed.
        ASSERT_TRUE(QImage(plane.data(), c.width, c.height, stride, QImage::Format_Grayscale8).save(jpeg, "JPEG", 95));
        const std::optional<LumaStats> decoded = JpegLuma(jpeg);
        ASSERT_TRUE(decoded) << c.name;
        // The tolerance is wider than for the raw plane because JPEG compression alters samples
        // slightly, even at quality 95.
        EXPECT_NEAR(decoded->mean, c.mean, 1.5) << c.name;
        EXPECT_NEAR(decoded->spread, c.spread, 1.5) << c.name;
        EXPECT_EQ(LooksBlank(*decoded), c.blank) << c.name;

        // The same grey as an RGB frame measures the same.
        const LumaStats rgb = MeasureRgbLuma(QImage(plane.data(), c.width, c.height, stride, QImage::Format_Grayscale8)
                                                 .convertToFormat(QImage::Format_RGB888));
        // With red, green and blue equal, the luma weights add up to one and give the grey back,
        // so only floating-point rounding may differ.
        EXPECT_NEAR(rgb.mean, luma.mean, 1e-9) << c.name;
        EXPECT_NEAR(rgb.spread, luma.spread, 1e-9) << c.name;
    }
    const QString png = dir.filePath(QStringLiteral("a.png"));
    // A valid picture that is not a JPEG must still give an empty result.
    ASSERT_TRUE(QImage(8, 8, QImage::Format_Grayscale8).save(png));
    EXPECT_FALSE(JpegLuma(png));
    EXPECT_FALSE(JpegLuma(fx::writeFile(dir.filePath(QStringLiteral("text.jpg")), "not a picture")));
    EXPECT_FALSE(JpegLuma(dir.filePath(QStringLiteral("missing.jpg"))));
}

// A colour frame measures what a JPEG of it holds as its luma, so a frame is judged in memory as its
// cover file would be.
TEST(Luma, AnRgbFrameMeasuresAsItsJpegDoes) {
    const struct {
        const char* name;
        std::function<QRgb(int x, int y)> pixel;
        // A negative mean marks a row with no fixed expectation. The others follow the JPEG
        // weights: 0.299 * 255 = 76.2 for red and 0.114 * 120 = 13.7 for the blue.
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
        const LumaStats rgb = MeasureRgbLuma(frame);
        if (c.mean >= 0) {
            EXPECT_NEAR(rgb.mean, c.mean, 0.6) << c.name;
        }
        // Only luma counts, not hue: the green tiles come to 117.4 and the magenta ones to 82.6, a
        // spread of 17.4, so that frame is not blank.
        EXPECT_EQ(LooksBlank(rgb), c.blank) << c.name;
        const QString jpeg = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".jpg"));
        ASSERT_TRUE(frame.save(jpeg, "JPEG", 95));
        const std::optional<LumaStats> decoded = JpegLuma(jpeg);
        ASSERT_TRUE(decoded) << c.name;
        // Compared with the in-memory figure, not the table, so the rows without an expected mean
        // are checked too.
        EXPECT_NEAR(decoded->mean, rgb.mean, 1.5) << c.name;
        EXPECT_NEAR(decoded->spread, rgb.spread, 1.5) << c.name;
    }
    // A null image has no pixels to average. The mean must be 0, and a NaN from dividing by zero
    // would fail this comparison.
    EXPECT_EQ(MeasureRgbLuma(QImage()).mean, 0);
}

}  // namespace
