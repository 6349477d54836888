/*
 * Makes small videos and pictures with ffmpeg and Qt, then checks the size and duration that the
 * media probes report for them. Each test mixes good files with ones that have no answer, such as
 * empty, text, cut or missing files and named pipes. The probes signal failure by value: a size of
 * 0 x 0 or a negative duration. The tests need the ffmpeg and mkfifo programs on the path.
 */
#include "media/probe.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>

#include "support/fixtures.h"

namespace {

// Runs ffmpeg quietly; true when it succeeded.
bool ffmpeg(const QStringList& args) {
    // Starts as a failure, so a run that never sets an exit code is not taken for success.
    int code = -1;
    fx::run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args, &code);
    return code == 0;
}

// Writes 0.2 seconds of plain blue; size is "WIDTHxHEIGHT" and ffmpeg picks the container from the
// path's extension. Both sides must be even, because yuv420p halves the colour planes in each
// direction.
bool makeVideo(const QString& path, const QString& size) {
    return ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=" + size + ":d=0.2", "-pix_fmt", "yuv420p", path});
}

TEST(VideoFrameSize, ReportsDisplaySize) {
    QTemporaryDir dir;
    // The first name has Chinese characters and a space, so the probe must pass paths through
    // unchanged.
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
    ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(image));
    // A transport stream names its size only in its packets.
    const QString ts = dir.filePath(QStringLiteral("stream.ts"));
    ASSERT_TRUE(makeVideo(ts, QStringLiteral("96x64")));
    // A named pipe that nothing writes to: reading it would wait for ever.
    const QString pipe = dir.filePath(QStringLiteral("pipe.mp4"));
    // mkfifo prints nothing when it succeeds, so empty output stands for success here.
    ASSERT_EQ(fx::run(QStringLiteral("mkfifo"), {pipe}), QByteArray());

    // Failure is exactly 0 x 0. A default QSize is -1 x -1 and would not compare equal. The still
    // PNG also gives 0 x 0, although it holds a readable picture, because it is no video.
    const std::vector<std::pair<QString, QSize>> cases = {
        {land, {320, 180}}, {port, {180, 320}},
        {rot, {180, 320}},  {mkv, {64, 48}},
        {ts, {96, 64}},     {pipe, {0, 0}},
        {empty, {0, 0}},    {text, {0, 0}},
        {image, {0, 0}},    {dir.filePath(QStringLiteral("missing.mp4")), {0, 0}},
    };
    for (const auto& [path, size] : cases) EXPECT_EQ(media::VideoFrameSize(path), size) << path.toStdString();
}

TEST(ImageFileSize, ReadsHeaders) {
    QTemporaryDir dir;
    QImage img(64, 40, QImage::Format_RGB32);
    img.fill(Qt::green);
    for (const char* ext : {"png", "jpg", "bmp"}) ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("i.") + ext)));
    // Qt reads GIF but does not write it, so ffmpeg makes this one, with a size of its own.
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i", "color=s=34x18", "-frames:v", "1", dir.filePath(QStringLiteral("i.gif"))}));
    // Content decides, not the name.
    QFile::copy(dir.filePath(QStringLiteral("i.png")), dir.filePath(QStringLiteral("png named.jpg")));
    fx::writeFile(dir.filePath(QStringLiteral("text.jpg")), "hello, not a picture");
    // A photo stored landscape with an orientation tag that shows it portrait.
    QImageWriter rotated(dir.filePath(QStringLiteral("rotated.jpg")));
    // For JPEG the writer stores this as an orientation tag and leaves the pixels at 64 x 40, so
    // the expected size is 40 x 64.
    rotated.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(rotated.write(img));
    fx::writeFile(dir.filePath(QStringLiteral("empty.png")));
    // Ten bytes hold the 8-byte PNG signature and only the start of the first chunk. The file is
    // recognisable as PNG, but its width and height are gone.
    fx::writeFile(dir.filePath(QStringLiteral("cut.png")),
                  fx::readFile(dir.filePath(QStringLiteral("i.png"))).left(10));

    const std::vector<std::pair<const char*, QSize>> cases = {
        {"i.png", {64, 40}},         {"i.jpg", {64, 40}},       {"i.bmp", {64, 40}},   {"i.gif", {34, 18}},
        {"png named.jpg", {64, 40}}, {"text.jpg", {0, 0}},      {"empty.png", {0, 0}}, {"cut.png", {0, 0}},
        {"missing.jpg", {0, 0}},     {"rotated.jpg", {40, 64}},
    };
    for (const auto& [name, size] : cases)
        EXPECT_EQ(media::ImageFileSize(dir.filePath(QString::fromUtf8(name))), size) << name;
}

// Both clips hold 30 frames at 10 a second. A transport stream has no duration field, so its
// length has to come from timestamps. The tolerance of 0.15 leaves room for one 0.1-second frame,
// as when the last timestamp is 2.9.
TEST(VideoDurationSeconds, FromHeaderOrTimestamps) {
    QTemporaryDir dir;
    const QString mp4 = dir.filePath(QStringLiteral("a.mp4")), ts = dir.filePath(QStringLiteral("a.ts"));
    for (const QString& path : {mp4, ts})
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=3", path}));
    EXPECT_NEAR(media::VideoDurationSeconds(mp4), 3.0, 0.15);
    EXPECT_NEAR(media::VideoDurationSeconds(ts), 3.0, 0.15);
    // Failure is negative, so it cannot be confused with a clip of zero length.
    EXPECT_LT(media::VideoDurationSeconds(fx::writeFile(dir.filePath(QStringLiteral("text.mp4")), "no video")), 0);
    EXPECT_LT(media::VideoDurationSeconds(dir.filePath(QStringLiteral("missing.mp4"))), 0);
    const QString pipe = dir.filePath(QStringLiteral("pipe.ts"));
    ASSERT_EQ(fx::run(QStringLiteral("mkfifo"), {pipe}), QByteArray());
    // Nothing ever writes to this pipe, so a probe that opened it for reading would hang the test
    // instead of failing it.
    EXPECT_LT(media::VideoDurationSeconds(pipe), 0);
}

}  // namespace
