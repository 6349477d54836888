/*
 * Crops generated pictures and checks that the right rows remain, that JPEG data is kept without
 * re-encoding where possible, and that failures leave files untouched. The tests go from the row
 * arithmetic, through cropping one file and its reported outcome, to the job that walks a folder
 * tree. Two kinds of picture serve them: one with the row number coded in its colours, to trace
 * rows through exact formats, and seeded noise, to compare decoded JPEG rows byte by byte.
 */
#include "tools/watermark.h"

#include <sys/resource.h>
#include <turbojpeg.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTransform>
#include <csignal>

#include "app/main_controls.h"
#include "tools/tool_fixture.h"

namespace {
// Every row carries its own number, so a kept row can be traced back to the source row.
QImage numberedRows(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    // Red holds the low byte of the row number and green the high byte: row 300 becomes red 44,
    // green 1. This is unambiguous up to row 65535, but only survives formats that store colours
    // exactly.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(y & 0xff, y >> 8, x & 0xff));
    return img;
}

// Busy content, so that a re-encode could never reproduce the blocks by chance.
QImage noise(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    // The fixed seed gives the same picture in every run.
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, rng.generate() | 0xff000000u);
    return img;
}

// Undoes the coding of numberedRows: red 44 and green 1 give 44 + 256 = 300.
int sourceRow(const QImage& img, int y) {
    const QRgb p = img.pixel(0, y);
    return qRed(p) | (qGreen(p) << 8);
}

// RGB rows as the decoder gives them with plain (not fancy) upsampling: equal rows mean equal DCT blocks.
struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Rows are packed without padding, three bytes per pixel, to match the pitch of 0 passed to
    // the decoder.
    const unsigned char* row(int y) const { return rgb.data() + size_t(y) * size_t(width) * 3; }
};
// An empty rgb means that the header or the picture could not be decoded; callers must check it
// before asking for a row. Smooth upsampling would blend colour from neighbouring rows across the
// cut, so rows beside it would differ even with identical blocks.
Decoded decodePlain(const QByteArray& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int sub = 0, cs = 0;
    const auto* src = reinterpret_cast<const unsigned char*>(jpeg.constData());
    if (tjDecompressHeader3(h, src, jpeg.size(), &d.width, &d.height, &sub, &cs) == 0) {
        d.rgb.resize(size_t(d.width) * size_t(d.height) * 3);
        if (tjDecompress2(h, src, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB,
                          TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT) != 0)
            d.rgb.clear();
    }
    tjDestroy(h);
    return d;
}

// The size as stored, with any orientation tag ignored. The picture is really decoded, so an
// unreadable file gives 0 x 0.
QSize storedSize(const QString& path) {
    QImageReader r(path);
    r.setAutoTransform(false);
    return r.read().size();
}

class WatermarkTest : public ToolTest {
   protected:
    WatermarkTest() : ToolTest(controlsForWindow(QStringLiteral("quick"))) {}
    QString savedJpeg(const QString& rel, const QImage& img, int quality = 90) {
        const QString path = at(rel);
        QImageWriter w(path);
        w.setQuality(quality);
        // The text ends up in the file's bytes, where a test can look for it after the crop.
        w.setText(QStringLiteral("Comment"), QStringLiteral("zelvor-marker"));
        EXPECT_TRUE(w.write(img));
        return path;
    }
};

TEST(WatermarkRules, KeptRows) {
    const struct {
        int height, percent, rows;
    } cases[] = {{1000, 4, 960}, {1000, 8, 920}, {1024, 8, 942}, {1080, 8, 993}, {1080, 4, 1036}, {25, 99, 0}};
    for (const auto& c : cases) EXPECT_EQ(keptRows(c.height, c.percent), c.rows) << c.height << " " << c.percent;
}

// Decoded path (PNG is exact): which source rows remain for each side.
// A percent typed with its sign counts by its leading digits.
TEST_F(WatermarkTest, PercentIsReadFromItsLeadingDigits) {
    ASSERT_TRUE(numberedRows(30, 100).save(at(QStringLiteral("a.png"))));
    form.setText(QStringLiteral("编辑框_图片处理_去水印目录"), tmp.path());
    form.setChecked(QStringLiteral("单选框_裁剪去水印_顶部"), true);
    form.setText(QStringLiteral("编辑框_裁剪去水印_顶部比例"), QStringLiteral("8%"));
    run(watermarkJob);
    EXPECT_EQ(log.lines.value(0), QStringLiteral("裁剪顶部8%")) << log.shown();
    EXPECT_EQ(storedSize(at(QStringLiteral("a.png"))).height(), 92);
}

TEST_F(WatermarkTest, CropKeepsTheRightRows) {
    const struct {
        int w, h, percent;
        CropSide side;
        int rows, first;
    } cases[] = {
        {40, 1000, 8, CropSide::Bottom, 920, 0}, {40, 1000, 8, CropSide::Top, 920, 80},
        {40, 1024, 8, CropSide::Bottom, 942, 0}, {40, 1000, 4, CropSide::Bottom, 960, 0},
        {1920, 1080, 8, CropSide::Top, 993, 87},
    };
    for (const auto& c : cases) {
        const QString path = at(QStringLiteral("rows.png"));
        ASSERT_TRUE(numberedRows(c.w, c.h).save(path));
        EXPECT_EQ(cropInPlace(path, c.percent, c.side).kind, CropOutcome::Reencoded);
        const QImage out(path);
        ASSERT_EQ(out.size(), QSize(c.w, c.rows)) << c.h << " " << c.percent;
        // The first and last rows are both compared, so a crop that shifts or rescales the picture
        // is caught.
        EXPECT_EQ(sourceRow(out, 0), c.first);
        EXPECT_EQ(sourceRow(out, c.rows - 1), c.first + c.rows - 1);
    }
}

// Bottom crops and top crops of whole blocks keep every kept block as it was, and the markers.
TEST_F(WatermarkTest, JpegIsCroppedWithoutReencoding) {
    const QImage img = noise(320, 480);
    const struct {
        int percent;
        CropSide side;
        int rows, first;
    } cases[] = {{4, CropSide::Bottom, 460, 0}, {10, CropSide::Top, 432, 48}};
    for (const auto& c : cases) {
        const QString path = savedJpeg(QStringLiteral("n.jpg"), img);
        // Decoded before the crop, because the crop overwrites the file.
        const Decoded before = decodePlain(fx::readFile(path));
        ASSERT_FALSE(before.rgb.empty());
        EXPECT_EQ(cropInPlace(path, c.percent, c.side).kind, CropOutcome::Lossless);
        const QByteArray bytes = fx::readFile(path);
        // The comment written by savedJpeg must survive the lossless path.
        EXPECT_TRUE(bytes.contains("zelvor-marker"));
        const Decoded after = decodePlain(bytes);
        ASSERT_EQ(after.width, 320);
        ASSERT_EQ(after.height, c.rows);
        // Differing rows are counted rather than asserted one by one, so a failure gives one
        // number.
        int differing = 0;
        for (int y = 0; y < c.rows; ++y)
            differing += std::memcmp(after.row(y), before.row(c.first + y), size_t(after.width) * 3) != 0;
        EXPECT_EQ(differing, 0) << "percent " << c.percent;
    }
}

// A top cut between blocks, and a photo stored rotated, are decoded and saved again.
TEST_F(WatermarkTest, JpegFallsBackWhenBlocksDoNotFit) {
    const QString unaligned = savedJpeg(QStringLiteral("u.jpg"), noise(320, 480));
    // 480 rows less 8 percent keep 441 and cut 39, which is no multiple of 8.
    EXPECT_EQ(cropInPlace(unaligned, 8, CropSide::Top).kind, CropOutcome::Reencoded);
    EXPECT_EQ(storedSize(unaligned), QSize(320, 441));

    // Stored 64 x 40, shown 40 x 64 with its bottom rows red: the red is what goes.
    QImage shown = numberedRows(40, 64);
    // The red band is 16 of 64 rows, exactly the 25 percent cut below.
    for (int y = 48; y < 64; ++y)
        for (int x = 0; x < 40; ++x) shown.setPixel(x, y, qRgb(255, 0, 0));
    const QString rotated = savedJpeg(QStringLiteral("r.jpg"), shown.transformed(QTransform().rotate(-90)));
    // An EXIF block whose orientation says: turn 90 degrees clockwise to show.
    static const char kExif[] =
        "\xff\xe1\x00\x22"
        "Exif\0\0MM\0\x2a\0\0\0\x08"
        "\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
        "\0\0\0\0";
    QByteArray bytes = fx::readFile(rotated);
    // The block goes right after the two-byte start marker. Its length is passed explicitly
    // because it contains zero bytes, and the literal's own terminator is left off.
    bytes.insert(2, QByteArray(kExif, sizeof kExif - 1));
    QFile::remove(rotated);
    fx::writeFile(rotated, bytes);
    // Makes sure the file is still stored lying down; otherwise the crop would not meet a rotated
    // photo at all.
    ASSERT_EQ(storedSize(rotated), QSize(64, 40));
    EXPECT_EQ(cropInPlace(rotated, 25, CropSide::Bottom).kind, CropOutcome::Reencoded);
    QImageReader r(rotated);
    // With the orientation applied, the check sees the picture as a viewer shows it, however the
    // job chose to store it.
    r.setAutoTransform(true);
    const QImage out = r.read();
    ASSERT_EQ(out.size(), QSize(40, 48));
    // Row 47 is the last one kept and was drawn with red 47. The bound leaves room for JPEG loss
    // while still excluding the 255 of the band.
    EXPECT_LT(qRed(out.pixel(20, 47)), 120);
}

// Whatever goes wrong, the picture is the old one, whole, and nothing is left beside it.
TEST_F(WatermarkTest, FailuresLeaveTheFileAlone) {
    const QString text = fx::writeFile(at(QStringLiteral("text.jpg")), "not a picture");
    EXPECT_EQ(cropInPlace(text, 8, CropSide::Bottom).kind, CropOutcome::Unreadable);
    const QString empty = fx::writeFile(at(QStringLiteral("empty.png")));
    EXPECT_EQ(cropInPlace(empty, 8, CropSide::Bottom).kind, CropOutcome::Unreadable);
    const QString tiny = at(QStringLiteral("tiny.png"));
    ASSERT_TRUE(numberedRows(4, 1).save(tiny));
    // Half of a single row rounds down to 0 rows, so there is no picture left to write.
    EXPECT_EQ(cropInPlace(tiny, 50, CropSide::Top).kind, CropOutcome::TooSmall);
    EXPECT_EQ(fx::readFile(text), "not a picture");
    EXPECT_EQ(storedSize(tiny), QSize(4, 1));

    // A disk that fills up while writing: both the lossless and the decoded path.
    const QString jpg = savedJpeg(QStringLiteral("big.jpg"), noise(320, 480));
    const QString png = at(QStringLiteral("big.png"));
    ASSERT_TRUE(noise(320, 480).save(png));
    const QByteArray jpgBefore = fx::readFile(jpg), pngBefore = fx::readFile(png);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the file size limit raises this signal, which by default ends the process.
    // Ignored, it lets the write fail with an error that the crop can report.
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const CropOutcome a = cropInPlace(jpg, 4, CropSide::Bottom);
    const CropOutcome b = cropInPlace(png, 4, CropSide::Bottom);
    // The limit covers the whole process, so it is lifted before any check runs; the outcomes wait
    // in a and b until then.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(a.kind, CropOutcome::WriteFailed);
    EXPECT_EQ(b.kind, CropOutcome::WriteFailed);
    EXPECT_EQ(fx::readFile(jpg), jpgBefore);
    EXPECT_EQ(fx::readFile(png), pngBefore);
    // The exact listing also proves that no temporary file remains.
    EXPECT_EQ(fx::tree(tmp.path()), QStringList({"big.jpg", "big.png", "empty.png", "text.jpg", "tiny.png"}));
}

// The job over a tree: the preset wins over the boxes, every image is done in its own folder, the
// lines come in list order; settings that would cut nothing or everything touch nothing.
TEST_F(WatermarkTest, JobCropsTheTreeInListOrder) {
    QStringList expected;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(numberedRows(30, 100).save(at(QStringLiteral("a%1.png").arg(i))));
        expected << at(QStringLiteral("a%1.png").arg(i));
    }
    savedJpeg(QStringLiteral("b.jpeg"), noise(32, 100));
    expected << at(QStringLiteral("b.jpeg"));
    ASSERT_TRUE(numberedRows(30, 100).save(at(QStringLiteral("c.bmp"))));
    expected << at(QStringLiteral("c.bmp"));
    QDir().mkpath(at(QStringLiteral("sub")));
    ASSERT_TRUE(numberedRows(30, 100).save(at(QStringLiteral("sub/d.png"))));
    expected << at(QStringLiteral("sub/d.png"));
    // Not added to expected yet: it has no height that the checks below could compare.
    fx::writeFile(at(QStringLiteral("sub/bad.png")), "x");

    form.setText(QStringLiteral("编辑框_图片处理_去水印目录"), tmp.path());
    // Negative, everything, nothing and not a number: each is turned down with two log lines and
    // no picture changed.
    for (const QString& p : {QStringLiteral("-1"), QStringLiteral("100"), QStringLiteral("0"), QStringLiteral("x")}) {
        form.setChecked(QStringLiteral("单选框_裁剪去水印_底部"), true);
        form.setText(QStringLiteral("_裁剪去水印_底部比例"), p);
        log.lines.clear();
        run(watermarkJob);
        EXPECT_EQ(log.lines.size(), 2) << log.shown();
    }
    for (const QString& p : expected) EXPECT_EQ(storedSize(p).height(), 100) << p.toStdString();

    StopToken stopped;
    stopped.requestStop();
    JobContext ctx{form, log, stopped, app, {}};
    watermarkJob(ctx);
    for (const QString& p : expected) EXPECT_EQ(storedSize(p).height(), 100) << p.toStdString();

    // The percent box still holds "x" from the loop, so the 4 percent can only come from the
    // preset.
    form.setChecked(QStringLiteral("单选框_裁剪去水印_豆包4"), true);
    log.lines.clear();
    run(watermarkJob);
    // Listed by name, sub/bad.png comes before sub/d.png, which makes it number 9 of 10.
    expected.insert(8, at(QStringLiteral("sub/bad.png")));
    QStringList lines = {QStringLiteral("裁剪底部4%")};
    for (int i = 0; i < expected.size(); ++i) {
        lines << QStringLiteral("处理%1/10图片：").arg(i + 1) + QDir::toNativeSeparators(expected[i]);
        // The failure line follows the picture's own progress line, and the job goes on to the
        // last file.
        if (i == 8) lines << QStringLiteral("无法读取图片，未修改：") + QDir::toNativeSeparators(expected[i]);
    }
    lines << QStringLiteral("图片去水印完成");
    EXPECT_EQ(log.lines, lines);
    for (const QString& p : expected) {
        if (!p.endsWith(QStringLiteral("bad.png"))) {
            EXPECT_EQ(storedSize(p).height(), 96) << p.toStdString();
        }
    }
}
}  // namespace
