#include "media/frames.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <thread>
#include <vector>

#include "media/jpegwrite.h"
#include "shell/job.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"
#include "support/picture_compare.h"

namespace {

// Runs ffmpeg quietly; true when it succeeded.
bool ffmpeg(const QStringList& args) {
    int code = -1;
    fx::run(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + args, &code);
    return code == 0;
}

// What `ffmpeg -ss S -i CLIP -frames:v 1 out.png` writes (with extra output options), read back; null
// when it wrote nothing.
QImage ffmpegFrame(const QString& clip, double seconds, const QString& png, const QStringList& outputOptions = {}) {
    QFile::remove(png);
    ffmpeg(QStringList{"-ss", QString::number(seconds, 'f', 6), "-i", clip} + outputOptions +
           QStringList{"-frames:v", "1", png});
    QImage image;
    if (QFile::exists(png)) image.load(png);
    return image;
}

using fx::maxDifference;
using fx::psnr;

// A clip the test makes, and the seconds at which its frames are compared with FFmpeg's.
struct ClipCase {
    const char* name;
    QStringList make;  // ffmpeg arguments after -y, without the output name
    QSize displaySize;
    std::vector<double> seconds;  // in the order one reader reads them (it also goes back)
    // Metadata set on a copy of the streams (FFmpeg writes a rotation only when it does not encode).
    QStringList remux = {};
    // The container has an index, so the seek reaches the key frame before the second. A transport
    // stream has none: FFmpeg may start at a later key frame and give a frame after the second.
    bool indexed = true;
};

void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.name;
}

QStringList testsrc(const QString& source, const QStringList& codec) {
    return QStringList{"-f", "lavfi", "-i", source} + codec;
}

const QStringList kX264{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};

// Key frames every 10 frames or once per clip, 25 and 30000/1001 frames a second, turned clips, a
// transport stream's start time, audio as the first stream, other colour ranges, matrices and codecs.
// The seconds: the first frame, key frames, between key frames, between two frames, the last frame.
const ClipCase kClips[] = {
    {"gop10_25fps.mp4",
     testsrc("testsrc2=size=320x240:rate=25:duration=4", kX264 + QStringList{"-g", "10"}),
     {320, 240},
     {0, 0.4, 1.3, 1.01, 3.96, 2.0}},
    {"gop250_ntsc.mp4",
     testsrc("mandelbrot=size=320x240:rate=30000/1001", kX264 + QStringList{"-g", "250", "-t", "4"}),
     {320, 240},
     {0, 2.5, 1.0, 3.97, 0.5}},
    {"rotated90.mp4",
     testsrc("testsrc2=size=320x240:rate=25:duration=3", kX264),
     {240, 320},
     {0, 1.5, 2.96},
     {"-metadata:s:v:0", "rotate=90"}},
    {"rotated180.mp4",
     testsrc("testsrc2=size=320x240:rate=25:duration=3", kX264),
     {320, 240},
     {1.5},
     {"-metadata:s:v:0", "rotate=180"}},
    {"rotated270.mp4",
     testsrc("testsrc2=size=320x240:rate=25:duration=3", kX264),
     {240, 320},
     {1.5},
     {"-metadata:s:v:0", "rotate=270"}},
    {"start_time.ts",
     testsrc("testsrc2=size=320x240:rate=25:duration=4", kX264 + QStringList{"-g", "25", "-f", "mpegts"}),
     {320, 240},
     {0, 1.0, 2.3, 3.96, 0.7},
     {},
     false},
    {"audio_first.mkv",
     QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-f", "lavfi", "-i",
                 "testsrc2=size=320x240:rate=25:duration=4", "-map", "0:a", "-map", "1:v", "-c:a", "aac"} +
         kX264 + QStringList{"-g", "50"},
     {320, 240},
     {0, 1.7, 3.96, 2.0}},
    {"full_range_bt709.mp4",
     testsrc("testsrc2=size=320x240:rate=25:duration=2",
             QStringList{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuvj420p", "-colorspace", "bt709",
                         "-color_range", "pc"}),
     {320, 240},
     {1.2}},
    {"bt709.mp4",
     testsrc("testsrc2=size=320x240:rate=25:duration=2",
             kX264 + QStringList{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}),
     {320, 240},
     {0.9}},
    {"mpeg4_bframes.avi",
     testsrc("testsrc2=size=320x240:rate=25:duration=3", QStringList{"-c:v", "mpeg4", "-bf", "2", "-g", "12"}),
     {320, 240},
     {0, 1.3, 2.96}},
    {"yuv444_odd_rotated.mp4",
     testsrc("testsrc2=size=320x240:rate=25:duration=2,scale=321:241",
             QStringList{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv444p"}),
     {241, 321},
     {0.5, 1.1},
     {"-metadata:s:v:0", "rotate=90"}},
};

class ClipFrames : public ::testing::TestWithParam<ClipCase> {
   protected:
    void SetUp() override {
        const ClipCase& c = GetParam();
        clip = dir.filePath(QString::fromUtf8(c.name));
        const QString made =
            c.remux.isEmpty() ? clip : dir.filePath(QStringLiteral("encoded.") + clip.section(u'.', -1));
        ASSERT_TRUE(ffmpeg(c.make + QStringList{made})) << c.name;
        if (!c.remux.isEmpty()) {
            ASSERT_TRUE(ffmpeg(QStringList{"-i", made, "-c", "copy"} + c.remux + QStringList{clip}));
        }
    }
    QTemporaryDir dir;
    QString clip;
};

// One reader goes through the seconds, back and forth; each frame is FFmpeg's, pixel for pixel, and a
// reader opened for one second gives the same.
TEST_P(ClipFrames, EqualFfmpegsFrame) {
    media::ClipReader reader(clip);
    ASSERT_TRUE(reader.isOpen()) << reader.reason().toStdString();
    EXPECT_EQ(reader.info().displaySize, GetParam().displaySize);
    EXPECT_GT(reader.info().durationSeconds, 1);
    const QString png = dir.filePath(QStringLiteral("ffmpeg.png"));
    for (const double s : GetParam().seconds) {
        QImage expected = ffmpegFrame(clip, s, png);
        // Where FFmpeg's seek finds no key frame before the end it writes nothing; the frame is then the
        // one it gives when it decodes from the start (-ss after -i).
        if (expected.isNull() && !GetParam().indexed)
            expected = ffmpegFrame(clip, 0, png, {"-ss", QString::number(s, 'f', 6)});
        ASSERT_FALSE(expected.isNull()) << "ffmpeg wrote no frame at " << s;
        const media::Frame frame = reader.frameAt(s);
        ASSERT_TRUE(frame.ok()) << s << ": " << frame.reason.toStdString();
        EXPECT_EQ(frame.image.format(), QImage::Format_RGB888);
        EXPECT_EQ(frame.image.size(), GetParam().displaySize);
        EXPECT_EQ(maxDifference(frame.image, expected), 0) << "at " << s;
        EXPECT_GE(frame.seconds, s - 1e-6);
        if (GetParam().indexed) {
            EXPECT_LT(frame.seconds, s + 0.05) << "the frame at the second, not a later one";
        }
    }
    const double last = GetParam().seconds.back();
    const media::Frame fresh = media::readFrame(clip, last);
    ASSERT_TRUE(fresh.ok()) << fresh.reason.toStdString();
    EXPECT_EQ(maxDifference(fresh.image, ffmpegFrame(clip, last, png)), 0);
}

// The long side bounded in the same pass: FFmpeg's own scaler after its autorotation gives the same.
TEST_P(ClipFrames, ScaledLikeFfmpegsScaleFilter) {
    const QSize shown = GetParam().displaySize;
    const int longSide = std::max(shown.width(), shown.height()) / 2;
    const double s = GetParam().seconds.front();
    const media::Frame frame = media::readFrame(clip, s, {}, longSide);
    ASSERT_TRUE(frame.ok()) << frame.reason.toStdString();
    EXPECT_EQ(std::max(frame.image.width(), frame.image.height()), longSide);
    const QSize size = frame.image.size();
    EXPECT_NEAR(double(size.width()) / size.height(), double(shown.width()) / shown.height(), 0.02);
    const QImage expected = ffmpegFrame(clip, s, dir.filePath(QStringLiteral("scaled.png")),
                                        {"-vf", QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height())});
    EXPECT_LE(maxDifference(frame.image, expected), 1);
    // A bound above the size leaves the frame as it is.
    EXPECT_EQ(media::readFrame(clip, s, {}, 4000).image.size(), shown);
}

// The probe reads what the reader sees, from the header where it says it: the size of the stream the
// reader decodes, turned, and the length, for each want alone and both together.
TEST_P(ClipFrames, ProbeSaysWhatTheReaderSees) {
    const media::ClipReader reader(clip);
    ASSERT_TRUE(reader.isOpen()) << reader.reason().toStdString();
    media::FrameError error = media::FrameError::TimedOut;
    const media::ClipInfo both = media::probeClip(clip, media::ProbeSize | media::ProbeDuration, {}, &error);
    EXPECT_EQ(error, media::FrameError::None);
    EXPECT_EQ(both.displaySize, GetParam().displaySize);
    EXPECT_DOUBLE_EQ(both.durationSeconds, reader.info().durationSeconds);
    EXPECT_EQ(media::probeClip(clip, media::ProbeSize).displaySize, GetParam().displaySize);
    EXPECT_DOUBLE_EQ(media::probeClip(clip, media::ProbeDuration).durationSeconds, reader.info().durationSeconds);
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipFrames, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

class FramesTest : public ::testing::Test {
   protected:
    // A 4 s clip, 25 frames a second, a key frame each second.
    QString makeClip(const QString& name, const QString& size = QStringLiteral("320x240"), int seconds = 4,
                     int gop = 25) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(ffmpeg(testsrc(QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
                                   kX264 + QStringList{"-g", QString::number(gop)}) +
                           QStringList{path}));
        return path;
    }
    QTemporaryDir dir;
};

// Past the last frame there is none, as FFmpeg writes none; the reason gives the clip's length.
TEST_F(FramesTest, PastTheEnd) {
    const QString clip = makeClip(QStringLiteral("four.mp4"));
    media::ClipReader reader(clip);
    ASSERT_TRUE(reader.isOpen()) << reader.reason().toStdString();
    EXPECT_DOUBLE_EQ(reader.info().durationSeconds, 4.0);
    for (const double s : {3.97, 4.0, 60.0, 1e6}) {
        const media::Frame frame = reader.frameAt(s);
        EXPECT_FALSE(frame.ok()) << s;
        EXPECT_EQ(frame.error, media::FrameError::PastEnd) << s;
        EXPECT_TRUE(frame.reason.contains(QStringLiteral("视频长4秒"))) << frame.reason.toStdString();
        EXPECT_TRUE(ffmpegFrame(clip, s, dir.filePath(QStringLiteral("none.png"))).isNull()) << s;
    }
    // The reader still serves a second within the clip afterwards.
    EXPECT_TRUE(reader.frameAt(3.9).ok());
    for (const double s : {-1.0, std::nan(""), HUGE_VAL}) {
        const media::Frame frame = reader.frameAt(s);
        EXPECT_EQ(frame.error, media::FrameError::BadSecond) << s;
        EXPECT_FALSE(frame.reason.isEmpty());
    }
}

// Files that hold no readable clip fail with a reason, promptly, whatever they hold.
TEST_F(FramesTest, DamagedAndForeignFilesFailWithAReason) {
    const QString clip = makeClip(QStringLiteral("whole.mp4"));
    const QByteArray bytes = fx::readFile(clip);
    QByteArray garbage(200000, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919 + i / 13) & 0xff);
    // The header intact, the frame data zeroed: packets arrive, nothing decodes.
    QByteArray scrambled = bytes;
    const qsizetype mdat = scrambled.indexOf("mdat"), moov = scrambled.indexOf("moov");
    ASSERT_GT(mdat, 0);
    ASSERT_GT(moov, mdat) << "FFmpeg writes the index after the data";
    for (qsizetype i = mdat + 4; i < moov - 4; ++i) scrambled[i] = 0;
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(QImage(QSize(40, 30), QImage::Format_RGB32).save(png));
    const QString audio = dir.filePath(QStringLiteral("audio.m4a"));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", audio}));
    const QString fifo = dir.filePath(QStringLiteral("fifo.mp4"));
    ASSERT_EQ(fx::run(QStringLiteral("mkfifo"), {fifo}), QByteArray());

    const struct {
        QString path;
        media::FrameError error;
    } cases[] = {
        {fx::writeFile(dir.filePath(QStringLiteral("half.mp4")), bytes.left(bytes.size() / 2)),
         media::FrameError::Unreadable},
        {fx::writeFile(dir.filePath(QStringLiteral("head.mp4")), bytes.left(100)), media::FrameError::Unreadable},
        {fx::writeFile(dir.filePath(QStringLiteral("garbage.mp4")), garbage), media::FrameError::Unreadable},
        {fx::writeFile(dir.filePath(QStringLiteral("empty.mp4"))), media::FrameError::Unreadable},
        {fx::writeFile(dir.filePath(QStringLiteral("text.mp4")), "just some words\n"), media::FrameError::Unreadable},
        {fx::writeFile(dir.filePath(QStringLiteral("scrambled.mp4")), scrambled), media::FrameError::DecodeFailed},
        {png, media::FrameError::Unreadable},
        {audio, media::FrameError::NoVideo},
        {fifo, media::FrameError::Unreadable},
        {dir.path(), media::FrameError::Unreadable},
        {dir.filePath(QStringLiteral("missing.mp4")), media::FrameError::Unreadable},
    };
    for (const auto& c : cases) {
        const media::Frame frame = media::readFrame(c.path, 1.0, {.decoderThreads = 1, .timeLimitMs = 10000});
        EXPECT_FALSE(frame.ok()) << c.path.toStdString();
        EXPECT_EQ(frame.error, c.error) << c.path.toStdString() << ": " << frame.reason.toStdString();
        EXPECT_FALSE(frame.reason.isEmpty()) << c.path.toStdString();
        // The probe reads no frame: a clip whose header is whole probes as one.
        media::FrameError error = media::FrameError::None;
        QString reason;
        const media::ClipInfo info =
            media::probeClip(c.path, media::ProbeSize | media::ProbeDuration, {.timeLimitMs = 10000}, &error, &reason);
        if (c.error == media::FrameError::DecodeFailed) {
            EXPECT_EQ(error, media::FrameError::None) << reason.toStdString();
            EXPECT_EQ(info.displaySize, QSize(320, 240));
            continue;
        }
        EXPECT_EQ(error, c.error) << c.path.toStdString() << ": " << reason.toStdString();
        EXPECT_FALSE(reason.isEmpty()) << c.path.toStdString();
        EXPECT_TRUE(info.displaySize.isEmpty()) << c.path.toStdString();
        EXPECT_LT(info.durationSeconds, 0) << c.path.toStdString();
    }
    // A cut transport stream still gives the frames it holds, and says where it ends.
    const QString ts = dir.filePath(QStringLiteral("whole.ts"));
    ASSERT_TRUE(ffmpeg({"-i", clip, "-c", "copy", ts}));
    const QByteArray tsBytes = fx::readFile(ts);
    const QString cut =
        fx::writeFile(dir.filePath(QStringLiteral("cut.ts")), tsBytes.left(tsBytes.size() / 2 / 188 * 188));
    media::ClipReader reader(cut);
    ASSERT_TRUE(reader.isOpen()) << reader.reason().toStdString();
    EXPECT_TRUE(reader.frameAt(0.5).ok());
    EXPECT_EQ(reader.frameAt(3.5).error, media::FrameError::PastEnd);
}

// A playlist under a clip's name names an address: neither the reader nor the probe connects to it.
TEST_F(FramesTest, APlaylistInsideAFileReachesNoServer) {
    fx::LoopbackServer server([](const fx::HttpRequest&) { return fx::HttpResponse{.status = 404}; });
    const QByteArray address = QByteArray::fromStdString(server.url()) + "/clip.ts";
    const QString hls = fx::writeFile(dir.filePath(QStringLiteral("hls.mp4")),
                                      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + address + "\n#EXT-X-ENDLIST\n");
    EXPECT_FALSE(media::readFrame(hls, 1.0).ok());
    EXPECT_TRUE(media::probeClip(hls, media::ProbeSize | media::ProbeDuration).displaySize.isEmpty());
    EXPECT_EQ(server.connectionCount(), 0u);
}

// A reader of many close moments that asks to decode on (ReadOptions::decodeOnSeconds) gets the first frame
// at or after each, also in a transport stream, which has no index: going forward from its first frame, the
// frame FFmpeg gives when it decodes from the start (-ss after -i), pixel for pixel. In an MP4 a step back
// is sought and gives that frame too.
TEST_F(FramesTest, DecodingOnGivesTheFrameAtOrAfterEachMoment) {
    const QString mp4 = makeClip(QStringLiteral("on.mp4"), QStringLiteral("320x240"), 6, 50);
    const QString ts = dir.filePath(QStringLiteral("on.ts"));
    ASSERT_TRUE(ffmpeg({"-i", mp4, "-c", "copy", ts}));
    const struct {
        QString clip;
        std::vector<double> seconds;
    } cases[] = {
        {ts, {0, 0.5, 0.9, 1.7, 2.22, 3.1, 3.3, 5.5}},
        {mp4, {0, 0.5, 0.9, 1.7, 2.22, 5.5, 3.1, 3.3}},
    };
    for (const auto& c : cases) {
        // Every moment's frame from one FFmpeg run: one output per moment, each seeking after the input.
        QStringList args{"-i", c.clip};
        for (size_t k = 0; k < c.seconds.size(); ++k)
            args << "-map"
                 << "0:v"
                 << "-ss" << QString::number(c.seconds[k], 'f', 6) << "-frames:v"
                 << "1" << dir.filePath(QStringLiteral("on%1.png").arg(k));
        ASSERT_TRUE(ffmpeg(args));
        media::ClipReader reader(c.clip, {.decoderThreads = 1, .decodeOnSeconds = 3});
        ASSERT_TRUE(reader.isOpen()) << reader.reason().toStdString();
        for (size_t k = 0; k < c.seconds.size(); ++k) {
            const double s = c.seconds[k];
            const media::Frame frame = reader.frameAt(s);
            ASSERT_TRUE(frame.ok()) << s << ": " << frame.reason.toStdString();
            EXPECT_EQ(maxDifference(frame.image, QImage(dir.filePath(QStringLiteral("on%1.png").arg(k)))), 0)
                << c.clip.toStdString() << " at " << s;
            EXPECT_GE(frame.seconds, s - 1e-6);
            EXPECT_LT(frame.seconds, s + 0.05);
        }
    }
}

// The time limit and the stop end a read that would take longer, with their own reason.
TEST_F(FramesTest, BoundedByTimeAndStop) {
    // Ten seconds between key frames: the frame at 9 s needs some 225 frames decoded first.
    const QString clip = makeClip(QStringLiteral("long.mp4"), QStringLiteral("640x360"), 10, 250);
    const media::Frame late = media::readFrame(clip, 9.0, {.decoderThreads = 1, .timeLimitMs = 1});
    EXPECT_EQ(late.error, media::FrameError::TimedOut) << late.reason.toStdString();
    EXPECT_TRUE(late.reason.contains(QStringLiteral("超时"))) << late.reason.toStdString();

    StopToken stop;
    media::ClipReader reader(clip, {.decoderThreads = 1, .timeLimitMs = 20000, .stop = &stop});
    ASSERT_TRUE(reader.isOpen()) << reader.reason().toStdString();
    ASSERT_TRUE(reader.frameAt(1.0).ok());
    stop.requestStop();
    EXPECT_EQ(reader.frameAt(9.0).error, media::FrameError::Stopped);
    EXPECT_EQ(media::ClipReader(clip, {.stop = &stop}).error(), media::FrameError::Stopped);
}

// The key frame before the second is the first frame FFmpeg decodes without its accurate seek, when its
// decoder is told as ours is to decode key frames only and to leave out deblocking.
TEST_F(FramesTest, KeyFrameSeek) {
    const QString clip = makeClip(QStringLiteral("keys.mp4"), QStringLiteral("320x240"), 4, 10);
    media::ClipReader reader(clip);
    ASSERT_TRUE(reader.isOpen()) << reader.reason().toStdString();
    const QString png = dir.filePath(QStringLiteral("key.png"));
    for (const double s : {1.3, 0.0, 2.95, 0.41}) {
        const media::Frame frame = reader.frameAt(s, 0, media::Seek::KeyFrame);
        ASSERT_TRUE(frame.ok()) << s << ": " << frame.reason.toStdString();
        // A key frame every 10 frames at 25 a second: at 0.4 s, 0.8 s, ...
        EXPECT_NEAR(frame.seconds, std::floor(s / 0.4 + 1e-9) * 0.4, 1e-6) << s;
        QFile::remove(png);
        // Frame by frame as decoded: FFmpeg's constant-rate output would drop the frames before the second.
        ffmpeg({"-skip_frame", "nokey", "-skip_loop_filter", "all", "-noaccurate_seek", "-ss", QString::number(s), "-i",
                clip, "-vsync", "passthrough", "-frames:v", "1", png});
        EXPECT_EQ(maxDifference(frame.image, QImage(png)), 0) << s;
        const media::Frame scaled = reader.frameAt(s, 100, media::Seek::KeyFrame);
        EXPECT_EQ(scaled.image.size(), QSize(100, 75));
    }
    EXPECT_EQ(reader.frameAt(4.5, 0, media::Seek::KeyFrame).error, media::FrameError::PastEnd);
}

// A reader asked for quick scaling gives scaled frames of the same size that look the same (an area
// scaler in place of the bicubic one), and unscaled frames that are ffmpeg's as before.
TEST_F(FramesTest, QuickScaleChangesOnlyTheScaler) {
    const QString clip = makeClip(QStringLiteral("quick.mp4"), QStringLiteral("640x480"), 2, 25);
    media::ClipReader exact(clip), quick(clip, {.quickScale = true});
    ASSERT_TRUE(exact.isOpen() && quick.isOpen());
    const media::Frame a = exact.frameAt(1.0, 200, media::Seek::KeyFrame);
    const media::Frame b = quick.frameAt(1.0, 200, media::Seek::KeyFrame);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(b.image.size(), QSize(200, 150));
    EXPECT_EQ(b.seconds, a.seconds);
    qint64 sum = 0;
    for (int y = 0; y < a.image.height(); ++y)
        for (int x = 0; x < a.image.width(); ++x) sum += std::abs(qGray(a.image.pixel(x, y)) - qGray(b.image.pixel(x, y)));
    EXPECT_LT(double(sum) / (200 * 150), 8.0);
    EXPECT_EQ(maxDifference(quick.frameAt(1.0, 0, media::Seek::KeyFrame).image,
                            exact.frameAt(1.0, 0, media::Seek::KeyFrame).image),
              0);
}

// A reader that takes the header's word for the clip (no probe decoding its first frame) gives the frames
// the probing reader gives, key frames and exact ones; a transport stream, whose header says nothing of
// its key frames, is probed as before.
TEST_F(FramesTest, TrustingTheHeaderGivesTheSameFrames) {
    for (const char* name : {"header.mp4", "header.mkv", "header.ts"}) {
        SCOPED_TRACE(name);
        const QString clip = makeClip(QString::fromLatin1(name), QStringLiteral("320x240"), 4, 25);
        media::ClipReader probed(clip), trusted(clip, {.trustHeader = true});
        ASSERT_TRUE(probed.isOpen() && trusted.isOpen()) << qPrintable(trusted.reason());
        EXPECT_EQ(trusted.info().displaySize, probed.info().displaySize);
        EXPECT_NEAR(trusted.info().durationSeconds, probed.info().durationSeconds, 0.05);
        for (const double at : {0.4, 1.5, 3.2}) {
            for (const media::Seek seek : {media::Seek::KeyFrame, media::Seek::Exact}) {
                const media::Frame a = probed.frameAt(at, 0, seek), b = trusted.frameAt(at, 0, seek);
                ASSERT_TRUE(a.ok() && b.ok()) << qPrintable(b.reason);
                EXPECT_EQ(b.seconds, a.seconds) << at;
                EXPECT_EQ(maxDifference(b.image, a.image), 0) << at;
            }
        }
    }
}

// Readers on several threads at once, each with its own decoder (several threads each, too), give the
// frames one reader gives alone.
TEST_F(FramesTest, ReadersOnSeveralThreads) {
    const QString clip = makeClip(QStringLiteral("shared.mp4"));
    const std::vector<double> seconds{0.3, 1.7, 2.5, 3.1};
    std::vector<QImage> alone;
    for (const double s : seconds) alone.push_back(media::readFrame(clip, s).image);
    std::vector<std::vector<QImage>> seen(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            media::ClipReader reader(clip, {.decoderThreads = t % 2 ? 3 : 1});
            for (size_t i = 0; i < seconds.size(); ++i)
                seen[t].push_back(reader.frameAt(seconds[(i + t) % seconds.size()]).image);
        });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < seen.size(); ++t)
        for (size_t i = 0; i < seconds.size(); ++i)
            EXPECT_EQ(maxDifference(seen[t][i], alone[(i + t) % seconds.size()]), 0) << t << " " << i;
}

// The JPEG decodes to the frame within what JPEG loses, and other picture formats are taken too.
TEST_F(FramesTest, JpegOfAFrame) {
    const QString clip = makeClip(QStringLiteral("cover.mp4"));
    const media::Frame frame = media::readFrame(clip, 2.2);
    ASSERT_TRUE(frame.ok()) << frame.reason.toStdString();
    QString reason;
    const QByteArray jpeg = media::encodeJpeg(frame.image, 90, &reason);
    ASSERT_FALSE(jpeg.isEmpty()) << reason.toStdString();
    // As close to the frame as another encoder's JPEG at that quality (Qt's, through libjpeg): the test
    // pattern's sharp coloured edges are what 4:2:0 JPEG loses most on.
    const auto qtJpeg = [](const QImage& image, int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        return bytes;
    };
    const auto loss = [&](const QByteArray& bytes) {
        QImage decoded;
        EXPECT_TRUE(decoded.loadFromData(bytes, "JPEG"));
        EXPECT_EQ(decoded.size(), frame.image.size());
        return decoded.size() == frame.image.size() ? psnr(frame.image, decoded) : 0.0;
    };
    const double ours = loss(jpeg), reference = loss(qtJpeg(frame.image, 90));
    EXPECT_GT(ours, 24);
    EXPECT_GT(ours, reference - 0.5);
    // Lower quality, fewer bytes, still the picture.
    const QByteArray small = media::encodeJpeg(frame.image, 40);
    EXPECT_LT(small.size(), jpeg.size());
    EXPECT_GT(loss(small), loss(qtJpeg(frame.image, 40)) - 0.5);


    // Other layouts of the same picture encode to the same picture; transparency lies on white.
    const QImage rgb = frame.image;
    QImage clear(rgb.size(), QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const struct {
        const char* name;
        QImage picture;
        QImage seen;
    } layouts[] = {
        {"rgb32", rgb.convertToFormat(QImage::Format_RGB32), rgb},
        {"bgr888", rgb.convertToFormat(QImage::Format_BGR888), rgb},
        {"rgbx8888", rgb.convertToFormat(QImage::Format_RGBX8888), rgb},
        {"argb32 opaque", rgb.convertToFormat(QImage::Format_ARGB32), rgb},
        {"grey", rgb.convertToFormat(QImage::Format_Grayscale8), rgb.convertToFormat(QImage::Format_Grayscale8)},
        {"transparent", clear,
         [&] {
             QImage white(rgb.size(), QImage::Format_RGB888);
             white.fill(Qt::white);
             return white;
         }()},
    };
    for (const auto& l : layouts) {
        QImage back;
        ASSERT_TRUE(back.loadFromData(media::encodeJpeg(l.picture, 90), "JPEG")) << l.name;
        EXPECT_GT(psnr(l.seen, back), std::min(ours, 40.0) - 0.5) << l.name;
    }
    EXPECT_TRUE(media::encodeJpeg(QImage(), 90, &reason).isEmpty());
    EXPECT_FALSE(reason.isEmpty());
}

TEST(FrameModule, LoadsBesideTheProgram) {
    QString reason;
    EXPECT_TRUE(media::framesAvailable(&reason)) << reason.toStdString();
}

// A program whose module is missing says so for every clip, and nothing else breaks: this very test
// program, copied where no lib/zelvor stands beside it, runs the test above and fails it with the reason.
TEST(FrameModule, MissingModuleIsAReason) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("bin/frames_test_copy"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    int code = 0;
    const QByteArray out = fx::run(copy, {"--gtest_filter=FrameModule.LoadsBesideTheProgram"}, &code);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(QString::fromUtf8(out).contains(QStringLiteral("视频解码模块无法加载"))) << out.toStdString();
}

}  // namespace
