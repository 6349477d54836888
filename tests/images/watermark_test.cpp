#include "images/watermark.h"

#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTransform>
#include <csignal>
#include <fstream>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "journal/plan.h"
#include "journal/reader.h"
#include "journal/undo.h"
#include "media/imagecheck.h"
#include "shell/jobregistry.h"
#include "support/tool_fixture.h"

namespace {
// Every row carries its own number, so a kept row can be traced back to the source row.
QImage numberedRows(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(y & 0xff, y >> 8, x & 0xff));
    return img;
}

// Busy content, so that a re-encode could never reproduce the blocks by chance.
QImage noise(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, rng.generate() | 0xff000000u);
    return img;
}

int sourceRow(const QImage& img, int y) {
    const QRgb p = img.pixel(0, y);
    return qRed(p) | (qGreen(p) << 8);
}

// RGB rows as the decoder gives them with plain (not fancy) upsampling: equal rows mean equal DCT blocks.
struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* row(int y) const { return rgb.data() + size_t(y) * size_t(width) * 3; }
};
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

QSize storedSize(const QString& path) {
    QImageReader r(path);
    r.setAutoTransform(false);
    return r.read().size();
}

QByteArray encoded(const QImage& img, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, format));
    return bytes;
}

// Bounds this process's address space to what it uses now plus a margin while it lives, so that code
// which allocates from a lying header fails at once instead of taking the machine's memory.
class AddressSpaceBound {
   public:
    explicit AddressSpaceBound(rlim_t margin) {
        getrlimit(RLIMIT_AS, &old_);
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        rlimit bound = old_;
        bound.rlim_cur = std::min<rlim_t>(old_.rlim_cur, pages * rlim_t(sysconf(_SC_PAGESIZE)) + margin);
        setrlimit(RLIMIT_AS, &bound);
    }
    ~AddressSpaceBound() { setrlimit(RLIMIT_AS, &old_); }

   private:
    rlimit old_{};
};

class WatermarkTest : public ToolTest {
   protected:
    WatermarkTest() : ToolTest(controlsForWindow(QStringLiteral("quick"))) {}
    // The uncropped pictures a crop keeps go to a trash of the test's own, never the user's.
    QTemporaryDir home;
    fx::EnvVar homeVar{"HOME", home.path()};
    fx::EnvVar dataVar{"XDG_DATA_HOME", home.path() + QStringLiteral("/.local/share")};
    QString trashed(const QString& name) const { return home.path() + QStringLiteral("/.local/share/Trash/files/") + name; }
    QString savedJpeg(const QString& rel, const QImage& img, int quality = 90) {
        const QString path = at(rel);
        QImageWriter w(path);
        w.setQuality(quality);
        w.setText(QStringLiteral("Comment"), QStringLiteral("zelvor-marker"));
        EXPECT_TRUE(w.write(img));
        return path;
    }
};

TEST(WatermarkRules, KeptRows) {
    const struct {
        int height, percent, rows;
    } cases[] = {{1000, 4, 960}, {1000, 8, 920}, {1024, 8, 942}, {1080, 8, 993}, {1080, 4, 1036}, {25, 99, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(imagecrop::keptRows(c.height, c.percent), c.rows) << c.height << " " << c.percent;
}

// Decoded path (PNG is exact): which source rows remain for each side.
// A percent typed with its sign counts by its leading digits.
TEST_F(WatermarkTest, PercentIsReadFromItsLeadingDigits) {
    ASSERT_TRUE(numberedRows(30, 100).save(at(QStringLiteral("a.png"))));
    form.setText(watermark::kFolderBox, tmp.path());
    form.setChecked(watermark::kTop, true);
    form.setText(watermark::kTopPercent, QStringLiteral("8%"));
    run(watermarkJob);
    EXPECT_EQ(log.lines.value(0), QStringLiteral("裁剪顶部8%")) << log.shown();
    EXPECT_EQ(storedSize(at(QStringLiteral("a.png"))).height(), 92);
}

TEST_F(WatermarkTest, CropKeepsTheRightRows) {
    const struct {
        int w, h, percent;
        imagecrop::CropSide side;
        int rows, first;
    } cases[] = {
        {40, 1000, 8, imagecrop::CropSide::Bottom, 920, 0}, {40, 1000, 8, imagecrop::CropSide::Top, 920, 80},
        {40, 1024, 8, imagecrop::CropSide::Bottom, 942, 0}, {40, 1000, 4, imagecrop::CropSide::Bottom, 960, 0},
        {1920, 1080, 8, imagecrop::CropSide::Top, 993, 87},
    };
    for (const auto& c : cases) {
        const QString path = at(QStringLiteral("rows.png"));
        ASSERT_TRUE(numberedRows(c.w, c.h).save(path));
        EXPECT_EQ(imagecrop::cropInPlace(path, c.percent, c.side).kind, imagecrop::CropOutcome::Reencoded);
        const QImage out(path);
        ASSERT_EQ(out.size(), QSize(c.w, c.rows)) << c.h << " " << c.percent;
        EXPECT_EQ(sourceRow(out, 0), c.first);
        EXPECT_EQ(sourceRow(out, c.rows - 1), c.first + c.rows - 1);
    }
}

// Bottom crops and top crops of whole blocks keep every kept block as it was, and the markers.
TEST_F(WatermarkTest, JpegIsCroppedWithoutReencoding) {
    const QImage img = noise(320, 480);
    const struct {
        int percent;
        imagecrop::CropSide side;
        int rows, first;
    } cases[] = {{4, imagecrop::CropSide::Bottom, 460, 0}, {10, imagecrop::CropSide::Top, 432, 48}};
    for (const auto& c : cases) {
        const QString path = savedJpeg(QStringLiteral("n.jpg"), img);
        const Decoded before = decodePlain(fx::readFile(path));
        ASSERT_FALSE(before.rgb.empty());
        EXPECT_EQ(imagecrop::cropInPlace(path, c.percent, c.side).kind, imagecrop::CropOutcome::Lossless);
        const QByteArray bytes = fx::readFile(path);
        EXPECT_TRUE(bytes.contains("zelvor-marker"));
        const Decoded after = decodePlain(bytes);
        ASSERT_EQ(after.width, 320);
        ASSERT_EQ(after.height, c.rows);
        int differing = 0;
        for (int y = 0; y < c.rows; ++y)
            differing += std::memcmp(after.row(y), before.row(c.first + y), size_t(after.width) * 3) != 0;
        EXPECT_EQ(differing, 0) << "percent " << c.percent;
    }
}

// A top cut between blocks, and a photo stored rotated, are decoded and saved again.
TEST_F(WatermarkTest, JpegFallsBackWhenBlocksDoNotFit) {
    const QString unaligned = savedJpeg(QStringLiteral("u.jpg"), noise(320, 480));
    EXPECT_EQ(imagecrop::cropInPlace(unaligned, 8, imagecrop::CropSide::Top).kind, imagecrop::CropOutcome::Reencoded);
    EXPECT_EQ(storedSize(unaligned), QSize(320, 441));

    // Stored 64 x 40, shown 40 x 64 with its bottom rows red: the red is what goes.
    QImage shown = numberedRows(40, 64);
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
    bytes.insert(2, QByteArray(kExif, sizeof kExif - 1));
    QFile::remove(rotated);
    fx::writeFile(rotated, bytes);
    ASSERT_EQ(storedSize(rotated), QSize(64, 40));
    EXPECT_EQ(imagecrop::cropInPlace(rotated, 25, imagecrop::CropSide::Bottom).kind, imagecrop::CropOutcome::Reencoded);
    QImageReader r(rotated);
    r.setAutoTransform(true);
    const QImage out = r.read();
    ASSERT_EQ(out.size(), QSize(40, 48));
    EXPECT_LT(qRed(out.pixel(20, 47)), 120);
}

// Whatever goes wrong, the picture is the old one, whole, and nothing is left beside it.
TEST_F(WatermarkTest, FailuresLeaveTheFileAlone) {
    const QString text = fx::writeFile(at(QStringLiteral("text.jpg")), "not a picture");
    EXPECT_EQ(imagecrop::cropInPlace(text, 8, imagecrop::CropSide::Bottom).kind, imagecrop::CropOutcome::Unreadable);
    const QString empty = fx::writeFile(at(QStringLiteral("empty.png")));
    EXPECT_EQ(imagecrop::cropInPlace(empty, 8, imagecrop::CropSide::Bottom).kind, imagecrop::CropOutcome::Unreadable);
    const QString tiny = at(QStringLiteral("tiny.png"));
    ASSERT_TRUE(numberedRows(4, 1).save(tiny));
    EXPECT_EQ(imagecrop::cropInPlace(tiny, 50, imagecrop::CropSide::Top).kind, imagecrop::CropOutcome::TooSmall);
    EXPECT_EQ(fx::readFile(text), "not a picture");
    EXPECT_EQ(storedSize(tiny), QSize(4, 1));

    // A disk that fills up while writing: both the lossless and the decoded path.
    const QString jpg = savedJpeg(QStringLiteral("big.jpg"), noise(320, 480));
    const QString png = at(QStringLiteral("big.png"));
    ASSERT_TRUE(noise(320, 480).save(png));
    const QByteArray jpgBefore = fx::readFile(jpg), pngBefore = fx::readFile(png);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const imagecrop::CropOutcome a = imagecrop::cropInPlace(jpg, 4, imagecrop::CropSide::Bottom);
    const imagecrop::CropOutcome b = imagecrop::cropInPlace(png, 4, imagecrop::CropSide::Bottom);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(a.kind, imagecrop::CropOutcome::WriteFailed);
    EXPECT_EQ(b.kind, imagecrop::CropOutcome::WriteFailed);
    EXPECT_EQ(fx::readFile(jpg), jpgBefore);
    EXPECT_EQ(fx::readFile(png), pngBefore);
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
    fx::writeFile(at(QStringLiteral("sub/bad.png")), "x");

    form.setText(watermark::kFolderBox, tmp.path());
    for (const QString& p : {QStringLiteral("-1"), QStringLiteral("100"), QStringLiteral("0"), QStringLiteral("x")}) {
        form.setChecked(watermark::kBottom, true);
        form.setText(watermark::kBottomPercent, p);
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

    form.setChecked(watermark::kPreset, true);
    log.lines.clear();
    run(watermarkJob);
    expected.insert(8, at(QStringLiteral("sub/bad.png")));
    QStringList lines = {QStringLiteral("裁剪底部4%")};
    for (int i = 0; i < expected.size(); ++i) {
        lines << QStringLiteral("处理%1/10图片：").arg(i + 1) + QDir::toNativeSeparators(expected[i]);
        if (i == 8) lines << QStringLiteral("无法读取图片，未修改：") + QDir::toNativeSeparators(expected[i]);
    }
    lines << QStringLiteral("图片去水印完成") << QStringLiteral("去水印完成：成功9张，失败1张");
    EXPECT_EQ(log.lines, lines);
    for (const QString& p : expected) {
        if (!p.endsWith(QStringLiteral("bad.png"))) {
            EXPECT_EQ(storedSize(p).height(), 96) << p.toStdString();
        }
    }
}

// Each uncropped picture goes to the trash before the cropped one takes its name (without a trash,
// beside the run's journal); undo brings the uncropped pictures back and sends the cropped ones to the trash.
TEST_F(WatermarkTest, TheOriginalsAreKeptAndUndoBringsThemBack) {
    for (const bool trash : {true, false}) {
        SCOPED_TRACE(trash);
        QDir(at(QStringLiteral("m"))).removeRecursively();
        QDir().mkpath(at(QStringLiteral("m/sub")));
        ASSERT_TRUE(numberedRows(30, 100).save(at(QStringLiteral("m/a.png"))));
        savedJpeg(QStringLiteral("m/sub/b.jpg"), noise(32, 96));
        const QByteArray a = fx::readFile(at(QStringLiteral("m/a.png"))), b = fx::readFile(at(QStringLiteral("m/sub/b.jpg")));
        fx::writeFile(at(QStringLiteral("plain")), "a file: no trash below it");
        fx::EnvVar noTrash("XDG_DATA_HOME", trash ? home.path() + QStringLiteral("/.local/share") : at(QStringLiteral("plain/x")));
        form.setText(watermark::kFolderBox, at(QStringLiteral("m")));
        form.setChecked(watermark::kPreset, true);
        log.lines.clear();
        run(watermarkJob);
        EXPECT_EQ(storedSize(at(QStringLiteral("m/a.png"))).height(), 96);
        EXPECT_EQ(storedSize(at(QStringLiteral("m/sub/b.jpg"))).height(), 92);
        EXPECT_EQ(fx::exists(trashed(QStringLiteral("a.png"))), trash);
        EXPECT_EQ(log.lines.filter(QStringLiteral("回收站无法使用")).size(), trash ? 0 : 1) << log.shown();

        const journal::RunInfo run = journal::lastUndoable(journal::journalFolder(app));
        EXPECT_EQ(run.job, QStringLiteral("watermark"));
        EXPECT_EQ(run.steps, trash ? 2 : 4);  // without a trash: the failed trash step and the kept copy
        EXPECT_TRUE(journal::undo(run, log, stop)) << log.shown();
        EXPECT_EQ(fx::readFile(at(QStringLiteral("m/a.png"))), a);
        EXPECT_EQ(fx::readFile(at(QStringLiteral("m/sub/b.jpg"))), b);
        EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复2个，失败0个")) << log.shown();
    }
}

// A cut or damaged picture is never saved again: the decoder would fill the gap with grey and the loss
// would become permanent. On every path: the lossless one, the decoded one, BMP and PNG.
// A run from the preview crops a picture only while it is the one the preview listed; one written
// again or gone since is left as it is now, with a line, and its original is not sent to the trash.
TEST_F(WatermarkTest, ARunFromThePreviewLeavesAPictureChangedSince) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(numberedRows(30, 100).save(at(QString::fromUtf8(name))));
    form.setText(watermark::kFolderBox, tmp.path());
    form.setChecked(watermark::kBottom, true);
    form.setText(watermark::kBottomPercent, QStringLiteral("10"));
    JobContext ctx{form, log, stop, app, watermark::kStartButton};
    const StepsPreview preview = jobRegistry().find(QStringLiteral("watermark"))->preview(ctx);
    ASSERT_EQ(preview.takenCount(), 3);
    EXPECT_EQ(preview.rows[0].what, QStringLiteral("裁剪底部10%（原图放入回收站）"));

    ASSERT_TRUE(numberedRows(30, 50).save(at(QStringLiteral("b.png"))));
    QFile::remove(at(QStringLiteral("c.png")));
    log.lines.clear();
    preview.run(ctx);
    EXPECT_EQ(storedSize(at(QStringLiteral("a.png"))).height(), 90);
    EXPECT_EQ(storedSize(at(QStringLiteral("b.png"))).height(), 50) << log.shown();
    EXPECT_TRUE(QFile::exists(trashed(QStringLiteral("a.png"))));
    EXPECT_FALSE(QFile::exists(trashed(QStringLiteral("b.png"))));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("预览后文件有改动，跳过：") +
                                   QDir::toNativeSeparators(at(QStringLiteral("b.png")))))
        << log.shown();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("预览后文件已不在，跳过：") +
                                   QDir::toNativeSeparators(at(QStringLiteral("c.png")))))
        << log.shown();
    // It ends on the line a run of the job itself ends on, the pictures left counted as skipped.
    EXPECT_EQ(log.lines.mid(log.lines.size() - 3),
              QStringList({journal::recheckedLine(2), QStringLiteral("图片去水印完成"),
                           QStringLiteral("去水印完成：成功1张，失败0张，跳过2张")}));
}

TEST_F(WatermarkTest, CutOrDamagedPicturesAreLeftAlone) {
    const QByteArray jpeg = fx::readFile(savedJpeg(QStringLiteral("whole.jpg"), noise(400, 320)));
    const QByteArray bmp = encoded(numberedRows(400, 320), "BMP"), png = encoded(numberedRows(400, 320), "PNG");
    const QByteArray cut = jpeg.left(jpeg.size() / 2);
    const QByteArray ended = cut + "\xFF\xD9";  // an end marker after the cut: the structure looks whole
    const struct {
        const char* name;
        QByteArray bytes;
        int percent;
        imagecrop::CropSide side;
    } cases[] = {
        {"cut.jpg", cut, 5, imagecrop::CropSide::Top},  // on a block boundary (lossless)
        {"cut-off-boundary.jpg", cut, 8, imagecrop::CropSide::Top},
        {"ended.jpg", ended, 5, imagecrop::CropSide::Top},
        {"ended-off-boundary.jpg", ended, 8, imagecrop::CropSide::Top},  // decoded
        {"ended-bottom.jpg", ended, 4, imagecrop::CropSide::Bottom},
        {"cut.bmp", bmp.left(bmp.size() / 2), 4, imagecrop::CropSide::Bottom},
        {"one-row-short.bmp", bmp.chopped(1), 4, imagecrop::CropSide::Bottom},
        {"cut.png", png.left(png.size() / 2), 4, imagecrop::CropSide::Bottom},
    };
    for (const auto& c : cases) {
        const QString path = fx::writeFile(at(QString::fromUtf8(c.name)), c.bytes);
        EXPECT_EQ(imagecrop::cropInPlace(path, c.percent, c.side).kind, imagecrop::CropOutcome::Incomplete) << c.name;
        EXPECT_EQ(fx::readFile(path), c.bytes) << c.name;
    }
    // The whole ones are cropped as ever.
    const QString whole = fx::writeFile(at(QStringLiteral("whole.bmp")), bmp);
    EXPECT_EQ(imagecrop::cropInPlace(whole, 5, imagecrop::CropSide::Top).kind, imagecrop::CropOutcome::Reencoded);
    EXPECT_EQ(imagecrop::cropInPlace(at(QStringLiteral("whole.jpg")), 5, imagecrop::CropSide::Top).kind,
              imagecrop::CropOutcome::Lossless);
}

// Past what Qt decodes by default (128 MB: about 33 million pixels at four bytes each), pictures that
// need a full decode are cropped: a large PNG, and a JPEG whose top cut is off the block boundary.
TEST_F(WatermarkTest, LargePicturesAreCropped) {
    QImage big(6000, 6000, QImage::Format_RGB32);
    big.fill(Qt::darkGreen);
    for (int y = 0; y < 288; ++y) std::fill_n(reinterpret_cast<QRgb*>(big.scanLine(y)), 6000, qRgb(255, 0, 0));
    const QString png = at(QStringLiteral("big.png"));
    ASSERT_TRUE(big.save(png));
    const QString jpg = savedJpeg(QStringLiteral("big.jpg"), big, 80);
    big = QImage();

    EXPECT_EQ(imagecrop::cropInPlace(png, 4, imagecrop::CropSide::Bottom).kind, imagecrop::CropOutcome::Reencoded);
    EXPECT_EQ(storedSize(png), QSize(6000, 5760));
    EXPECT_EQ(imagecrop::cropInPlace(jpg, 5, imagecrop::CropSide::Top).kind,
              imagecrop::CropOutcome::Reencoded);  // 300 rows go: not on a block boundary
    const QImage out(jpg);
    ASSERT_EQ(out.size(), QSize(6000, 5700));
    EXPECT_LT(qRed(out.pixel(3000, 0)), 40);  // the red strip is what went
}

// A header naming more than the pixel limit is refused before any work, however small the file: the
// lossless crop and the decoder would both allocate (and clear) what the header names.
TEST_F(WatermarkTest, HeadersBeyondThePixelLimitAreRefusedBeforeAnyWork) {
    const QByteArray baseline = encoded(noise(16, 16), "JPEG");
    QByteArray progressive;
    {
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter w(&buffer, "jpeg");
        w.setProgressiveScanWrite(true);
        ASSERT_TRUE(w.write(noise(16, 16)));
    }
    const struct {
        const char* name;
        QByteArray bytes;
        int percent;
        imagecrop::CropSide side;
    } cases[] = {
        {"65000.jpg", fx::jpegClaimingSize(baseline, 65000, 65000), 4, imagecrop::CropSide::Bottom},
        {"65500.jpg", fx::jpegClaimingSize(baseline, 65500, 65500), 8, imagecrop::CropSide::Top},
        {"progressive.jpg", fx::jpegClaimingSize(progressive, 8208, 64256), 4, imagecrop::CropSide::Bottom},
        {"progressive-top.jpg", fx::jpegClaimingSize(progressive, 8208, 64256), 10, imagecrop::CropSide::Top},
    };
    AddressSpaceBound bound(rlim_t(1) << 30);
    for (const auto& c : cases) {
        ASSERT_LT(c.bytes.size(), 1000) << c.name;
        const QString path = fx::writeFile(at(QString::fromUtf8(c.name)), c.bytes);
        const imagecrop::CropOutcome o = imagecrop::cropInPlace(path, c.percent, c.side);
        EXPECT_EQ(o.kind, imagecrop::CropOutcome::TooLarge) << c.name;
        EXPECT_TRUE(o.reason.contains(QStringLiteral("超过2.5亿像素上限"))) << o.reason.toStdString();
        EXPECT_EQ(fx::readFile(path), c.bytes) << c.name;
        EXPECT_EQ(imagecrop::jpeg::cropRows(c.bytes, 0, 8).kind, imagecrop::jpeg::Cropped::TooLarge) << c.name;
    }
}

// Only regular files are rewritten: a link (to a file outside the folder, or to one beside it) is
// skipped with a line, so nothing outside is touched and nothing is cropped twice.
TEST_F(WatermarkTest, LinksAreSkippedAndNothingIsCroppedTwice) {
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("pics"))));
    const QString a = at(QStringLiteral("pics/a.png")), outside = at(QStringLiteral("elsewhere/outside.png"));
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(numberedRows(30, 100).save(a));
    ASSERT_TRUE(numberedRows(30, 100).save(outside));
    const QByteArray jpeg = encoded(noise(64, 64), "JPEG");
    const QString cut = fx::writeFile(at(QStringLiteral("pics/cut.jpg")), jpeg.left(jpeg.size() / 2));
    const QString twin = at(QStringLiteral("pics/b-link.png")), out = at(QStringLiteral("pics/out.png"));
    ASSERT_EQ(::symlink("a.png", QFile::encodeName(twin).constData()), 0);
    ASSERT_EQ(::symlink("../elsewhere/outside.png", QFile::encodeName(out).constData()), 0);

    EXPECT_EQ(imagecrop::cropInPlace(out, 4, imagecrop::CropSide::Bottom).kind, imagecrop::CropOutcome::NotRegular);
    form.setText(watermark::kFolderBox, at(QStringLiteral("pics")));
    form.setChecked(watermark::kPreset, true);
    run(watermarkJob);

    const auto shown = [](const QString& p) { return QDir::toNativeSeparators(p); };
    EXPECT_EQ(log.lines, QStringList({QStringLiteral("裁剪底部4%"), QStringLiteral("处理1/4图片：") + shown(a),
                                      QStringLiteral("处理2/4图片：") + shown(twin),
                                      QStringLiteral("不是普通文件（符号链接等），跳过：") + shown(twin),
                                      QStringLiteral("处理3/4图片：") + shown(cut),
                                      QStringLiteral("图片不完整或已损坏，未修改：") + shown(cut),
                                      QStringLiteral("处理4/4图片：") + shown(out),
                                      QStringLiteral("不是普通文件（符号链接等），跳过：") + shown(out),
                                      QStringLiteral("图片去水印完成"), QStringLiteral("去水印完成：成功1张，失败1张，跳过2张")}));
    EXPECT_EQ(storedSize(a).height(), 96);
    EXPECT_EQ(storedSize(outside).height(), 100);
    EXPECT_TRUE(QFileInfo(twin).isSymLink());
    EXPECT_TRUE(QFileInfo(out).isSymLink());
}

// The new picture is written under a short temporary name, so names up to the file system's limit can
// be cropped; the file keeps its permissions.
TEST_F(WatermarkTest, NamesUpToTheLimitAreCropped) {
    const QString png = at(QString(246, u'a') + QStringLiteral(".png"));  // 250 bytes
    const QString jpg = at(QString(251, u'b') + QStringLiteral(".jpg"));  // 255 bytes, the longest
    ASSERT_TRUE(numberedRows(30, 100).save(png));
    savedJpeg(QFileInfo(jpg).fileName(), noise(32, 64));
    ASSERT_TRUE(QFile::setPermissions(png, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const QFileDevice::Permissions before = QFile::permissions(png);
    EXPECT_EQ(imagecrop::cropInPlace(png, 8, imagecrop::CropSide::Bottom).kind, imagecrop::CropOutcome::Reencoded);
    EXPECT_EQ(imagecrop::cropInPlace(jpg, 25, imagecrop::CropSide::Bottom).kind, imagecrop::CropOutcome::Lossless);
    EXPECT_EQ(storedSize(png), QSize(30, 92));
    EXPECT_EQ(storedSize(jpg), QSize(32, 48));
    EXPECT_EQ(QFile::permissions(png), before);
    EXPECT_EQ(fx::tree(tmp.path()), QStringList({QFileInfo(png).fileName(), QFileInfo(jpg).fileName()}));
}
}  // namespace
