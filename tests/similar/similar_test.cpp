// Similar-material search: fingerprints of real pictures and their variants, the index, clips (through a
// reader double and through FFmpeg), the cache, the journalled move and its undo, damaged files and stop.
#include "similar/similar.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <map>
#include <thread>

#include "app/jobs.h"
#include "journal/plan.h"
#include "journal/reader.h"
#include "journal/undo.h"
#include "shell/jobregistry.h"
#include "similar/clip.h"
#include "similar/fingerprint.h"
#include "similar/grouping.h"
#include "similar/print_cache.h"
#include "support/tool_fixture.h"

using namespace similar;

namespace {
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

// A photo-like scene of its own for each seed: a gradient, shapes and a line of text; at time t its
// shapes have moved (for the frames of clips).
QImage scene(int seed, QSize size = {640, 480}, double t = 0) {
    QImage img(size, QImage::Format_RGB32);
    // The seed alone fixes what is drawn, so a test can ask for the same picture again. The
    // multiplication wraps in 32 bits and spreads neighbouring seeds far apart.
    QRandomGenerator r(quint32(seed) * 2654435761u + 1);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor::fromHsv(r.bounded(360), 150 + r.bounded(100), 100 + r.bounded(155)));
    g.setColorAt(1, QColor::fromHsv(r.bounded(360), 150 + r.bounded(100), 50 + r.bounded(155)));
    p.fillRect(img.rect(), g);
    for (int i = 0; i < 14; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(r.bounded(360), 200, 60 + r.bounded(195)));
        // Speeds run from -30 to 29 pixels per unit of t. They are drawn from the generator even
        // when t is 0, so the sequence of random values, and with it the shapes, is the same for
        // every moment of one scene.
        const double vx = r.bounded(60) - 30, vy = r.bounded(60) - 30;
        // At vx = 10 and t = 3 the box stands 30 pixels to the right of its place at t = 0. A
        // shape may reach beyond the edge, where the painter clips it.
        const QRectF box(r.bounded(size.width()) + vx * t, r.bounded(size.height()) + vy * t,
                         30 + r.bounded(size.width() / 3), 30 + r.bounded(size.height() / 3));
        if (r.bounded(2))
            p.drawEllipse(box);
        else
            p.drawRect(box);
    }
    QFont f = p.font();
    // A size in pixels does not depend on the screen's resolution, as one in points would.
    f.setPixelSize(20 + r.bounded(50));
    p.setFont(f);
    p.setPen(QColor::fromHsv(r.bounded(360), 255, 255));
    p.drawText(QPointF(r.bounded(size.width() / 2), 40 + r.bounded(size.height() - 60)),
               QStringLiteral("素材 %1").arg(seed));
    return img;
}

// A page of dark text on a light ground, lines of its own for each seed.
QImage textPage(int seed, QSize size = {600, 800}) {
    QImage img(size, QImage::Format_RGB32);
    QRandomGenerator r(quint32(seed) + 99);
    // Low saturation and high brightness give a nearly white page, while the text colours below
    // stay under 100 in brightness, so the two remain well apart.
    img.fill(QColor::fromHsv(r.bounded(360), 20, 245));
    QPainter p(&img);
    const int lines = 3 + r.bounded(6);
    for (int k = 0; k < lines; ++k) {
        QFont f = p.font();
        f.setPixelSize(18 + r.bounded(50));
        p.setFont(f);
        p.setPen(QColor::fromHsv(r.bounded(360), 200, r.bounded(100)));
        QString words;
        // The limit is drawn anew before each pass. At least one word comes out, since the limit
        // is 1 or more, and at most five. The result still repeats for a given seed.
        for (int w = 0; w < 1 + r.bounded(5); ++w) words += QStringLiteral("标题%1 ").arg(r.bounded(1000));
        // Spreads the baselines evenly over the page: at height 800 with four lines they lie at
        // 60, 240, 420 and 600.
        p.drawText(QPointF(r.bounded(size.width() / 3), 60 + k * (size.height() - 80) / lines), words);
    }
    return img;
}

// Gives the picture as the bytes of a file in memory, so tests can decode, cut or damage it
// without touching the disk. A format that cannot be written fails the test but does not end it.
QByteArray encoded(const QImage& img, const char* format, int quality = 90) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, format);
    w.setQuality(quality);
    EXPECT_TRUE(w.write(img)) << format << " " << w.errorString().toStdString();
    return bytes;
}

// Qt writes no GIF: ImageMagick does.
QByteArray gifOf(const QImage& img) {
    QProcess p;
    p.start(QStringLiteral("convert"), {QStringLiteral("png:-"), QStringLiteral("gif:-")});
    p.write(encoded(img, "PNG"));
    // Closing the channel tells the converter that its input is complete; without it the process
    // would go on waiting for more and run into the time limit.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0);
    return p.readAllStandardOutput();
}

QImage brightened(QImage img, double factor) {
    // Each pixel must be one QRgb for the cast below to hold. The image came in by value and
    // scanLine detaches it, so the caller's picture keeps its colours.
    img = img.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            // Limited to 255 because a larger value would not fit a channel: at factor 1.1 a 200
            // becomes 220, but a 240 would become 264. Factors below 1 do not reach the limit.
            line[x] = qRgb(std::min(255, int(qRed(c) * factor)), std::min(255, int(qGreen(c) * factor)),
                           std::min(255, int(qBlue(c) * factor)));
        }
    }
    return img;
}

// Takes encoded bytes through the decoder to a print. A decoding problem is reported here, with
// its text, and not left to show up as an odd distance later.
PicturePrint printOf(const QByteArray& bytes) {
    const Decoded d = decodePictureBytes(bytes);
    EXPECT_TRUE(d.problem.isEmpty()) << d.problem.toStdString();
    return printFromThumb(d.thumb, d.size);
}

// One way in which a copy of a picture may differ from it. The function returns encoded bytes, so
// the change of format and its losses are part of the variant.
struct Variant {
    const char* name;
    std::function<QByteArray(const QImage&)> make;
};

// Built on the first call and shared afterwards. The functions work from the size of the picture
// they are given, so the same list serves landscape, portrait and text pages.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> list = {
        {"half size",
         [](const QImage& i) { return encoded(i.scaledToWidth(i.width() / 2, Qt::SmoothTransformation), "JPEG"); }},
        {"150 %",
         [](const QImage& i) { return encoded(i.scaledToWidth(i.width() * 3 / 2, Qt::SmoothTransformation), "JPEG"); }},
        {"quality 40", [](const QImage& i) { return encoded(i, "JPEG", 40); }},
        {"10 % off the bottom",
         [](const QImage& i) { return encoded(i.copy(0, 0, i.width(), i.height() * 9 / 10), "JPEG"); }},
        {"10 % off the top",
         [](const QImage& i) {
             // Starts a tenth down and takes the remainder: for a height of 480 that is from row
             // 48, 432 rows high.
             return encoded(i.copy(0, i.height() / 10, i.width(), i.height() - i.height() / 10), "JPEG");
         }},
        {"4 % off the bottom",
         [](const QImage& i) { return encoded(i.copy(0, 0, i.width(), i.height() * 96 / 100), "JPEG"); }},
        {"mirrored", [](const QImage& i) { return encoded(i.mirrored(true, false), "JPEG"); }},
        {"10 % brighter", [](const QImage& i) { return encoded(brightened(i, 1.1), "JPEG"); }},
        {"10 % darker", [](const QImage& i) { return encoded(brightened(i, 0.9), "JPEG"); }},
        {"as PNG", [](const QImage& i) { return encoded(i, "PNG"); }},
        {"as WebP", [](const QImage& i) { return encoded(i, "WEBP", 80); }},
        {"as BMP", [](const QImage& i) { return encoded(i, "BMP"); }},
        {"as GIF", [](const QImage& i) { return gifOf(i); }},
    };
    return list;
}

// Gives the tests a form with the page's controls and a material folder of their own, and keeps
// the process-wide hooks from reaching the next test.
class Similar : public ToolTest {
   protected:
    Similar() : ToolTest(pageControls()) {}
    void SetUp() override {
        ToolTest::SetUp();
        material = at(QStringLiteral("素材"));
        QDir().mkpath(material);
        form.setText(kFolderBox, material);
        // A misspelt control name would otherwise be easy to miss, so here it fails the test and
        // names the control.
        Form::setUnknownNameHandler([](const QString& n) { ADD_FAILURE() << "unknown control " << n.toStdString(); });
    }
    void TearDown() override {
        // Both hooks outlive the fixture. A reader set by a test can hold a pointer or reference
        // to that test's local counter, so leaving it in place would let a later search use a dead
        // variable.
        setFrameReader({});
        Form::setUnknownNameHandler({});
    }
    // Returns the full path of the written file, which tests keep when they want to change that
    // file later.
    QString put(const QString& rel, const QByteArray& bytes) { return fx::writeFile(material + u'/' + rel, bytes); }
    QStringList files() const { return fx::tree(material); }
    // The list as (group, file, kept) triples.
    QList<QStringList> shown() const {
        QList<QStringList> out;
        for (const QStringList& r : form.rows(kList)) out << QStringList{r[GroupColumn], r[FileColumn], r[KeepColumn]};
        return out;
    }
    // The journal folder belonging to this test's own paths, so the undo finds the run made by
    // this test.
    QString journals() const { return journal::journalFolder(app); }
    QString material;
};

}  // namespace

TEST(SimilarPictures, EachKindOfVariantIsFound) {
    // The same limit the search uses at its default level, so loosening or tightening that level
    // is judged here against real variants.
    const int threshold = pictureLimits(kDefaultLevel).total;
    for (int seed : {1, 2, 3}) {
        for (const QImage& original : {scene(seed), scene(seed, {480, 720}), textPage(seed)}) {
            // The original is itself a JPEG, so its own losses are included in the distance, as
            // with two files found on a disk.
            const PicturePrint a = printOf(encoded(original, "JPEG", 92));
            ASSERT_TRUE(a.usable());
            for (const Variant& v : variants()) {
                const PicturePrint b = printOf(v.make(original));
                EXPECT_LE(printDistance(a, b), threshold)
                    << v.name << ", seed " << seed << ", " << original.width() << "x" << original.height();
                // The order in which the search meets two files must not decide whether they
                // match.
                EXPECT_EQ(printDistance(a, b), printDistance(b, a)) << v.name;
            }
        }
    }
}

// Guards the other side of the threshold: 24 scenes and 24 text pages give 48 prints and 1128
// pairs, and none may come within the limit.
TEST(SimilarPictures, DistinctPicturesAreNotGrouped) {
    std::vector<PicturePrint> prints;
    for (int seed = 0; seed < 24; ++seed) {
        // Every third scene is portrait, so differences in shape are covered along with those in
        // content. Seeds from 100 up give pictures other than those of the variant test.
        prints.push_back(printOf(encoded(scene(100 + seed, seed % 3 ? QSize(640, 480) : QSize(480, 640)), "JPEG")));
        prints.push_back(printOf(encoded(textPage(100 + seed), "PNG")));
    }
    const Limits limits = pictureLimits(kDefaultLevel);
    for (size_t i = 0; i < prints.size(); ++i)
        for (size_t j = i + 1; j < prints.size(); ++j)
            EXPECT_GT(printDistance(prints[i], prints[j], limits.coarse), limits.total) << i << " and " << j;
    // The search over the whole list must reach the same answer as the comparison pair by pair
    // above.
    EXPECT_TRUE(matchPictures(prints, limits, 4).empty());
}

TEST(SimilarPictures, TheMirrorMatchesThroughTheMirroredHashOnly) {
    const QImage original = scene(7);
    const PicturePrint a = printOf(encoded(original, "PNG"));
    const PicturePrint m = printOf(encoded(original.mirrored(true, false), "PNG"));
    // As plain pictures they differ; the hash of the mirror image is what finds them.
    EXPECT_GT(distance(a.windows[Top][0].plain, m.windows[Top][0].plain), 20);
    // The mirrored hash of one picture is compared with the plain hash of the other, which is how
    // a flipped copy is recognised without decoding it a second time.
    EXPECT_LE(distance(a.windows[Top][0].mirrored, m.windows[Top][0].plain), 4);
    EXPECT_LE(printDistance(a, m), 4);
    const std::vector<Pair> pairs = matchPictures({a, m}, pictureLimits(kDefaultLevel), 1);
    ASSERT_EQ(pairs.size(), 1u);
}

// A picture of one colour has no structure to compare. If it had a print, blank pictures with
// nothing else in common would be put in one group, so it is refused a match even with itself.
TEST(SimilarPictures, OneShadeHasNoPrintAndMatchesNothing) {
    QImage white(400, 300, QImage::Format_RGB32);
    white.fill(Qt::white);
    const PicturePrint w = printOf(encoded(white, "PNG"));
    EXPECT_FALSE(w.usable());
    EXPECT_EQ(printDistance(w, w), kNoMatch);
}

TEST(SimilarPictures, DamagedOrHostileBytesAreRefusedNeverDecodedHalf) {
    const QByteArray jpeg = encoded(scene(4), "JPEG"), png = encoded(scene(4), "PNG"), webp = encoded(scene(4), "WEBP"),
                     gif = gifOf(scene(4)), bmp = encoded(scene(4), "BMP");
    for (const QByteArray& whole : {jpeg, png, webp, gif, bmp}) {
        // Cut at many places: refused with a reason (never a picture filled with grey, never a crash).
        for (int k = 1; k < 24; ++k) {
            // The cut runs from 1/24 to 23/24 of the file, so the whole file is not among the
            // cases and every one must be refused.
            const Decoded d = decodePictureBytes(whole.left(whole.size() * k / 24));
            EXPECT_FALSE(d.problem.isEmpty()) << "cut " << k << "/24 of " << whole.left(4).toHex().toStdString();
            EXPECT_TRUE(d.thumb.empty());
        }
        // Bytes flipped inside: read or refused, whatever the decoder makes of them.
        QRandomGenerator r(9);
        for (int k = 0; k < 40; ++k) {
            // A new copy for each round, so the damage stays at no more than eight bytes and does
            // not add up over the forty rounds.
            QByteArray bad = whole;
            for (int n = 0; n < 8; ++n) bad[r.bounded(int(bad.size()))] = char(r.bounded(256));
            const Decoded d = decodePictureBytes(bad);
            // Exactly one of the two must be empty: either there is a thumbnail and no problem, or
            // a problem and no thumbnail. A half-read picture with both would fail here.
            EXPECT_TRUE(d.problem.isEmpty() != d.thumb.empty());
        }
    }
    // The fixed seed makes the noise the same on every run, so a failure can be reproduced.
    QRandomGenerator r(5);
    QByteArray noise(5000, '\0');
    for (char& c : noise) c = char(r.bounded(256));
    EXPECT_FALSE(decodePictureBytes(noise).problem.isEmpty());
    EXPECT_FALSE(decodePictureBytes({}).problem.isEmpty());
    // 47 bytes of GIF that claim 3080x64000 pixels: refused before the decoder fills them in.
    const QByteArray bomb = QByteArray::fromHex(
        "474946383961080c0000f0000000002e00000421f90400000000002c00000000a50000fa00000022ffffffff00003b");
    EXPECT_TRUE(decodePictureBytes(bomb).problem.contains(QStringLiteral("与文件大小不符")))
        << decodePictureBytes(bomb).problem.toStdString();
    // A header that claims more pixels than the program decodes is refused before any decoding.
    const Decoded huge = decodePictureBytes(fx::jpegClaimingSize(jpeg, 60000, 60000));
    EXPECT_TRUE(huge.problem.contains(QStringLiteral("超过"))) << huge.problem.toStdString();
}

// A plain scan over all hashes serves as the reference. The index may be quicker but must return
// the same ids and distances, with none missing and none added.
TEST(SimilarIndex, FindsWhatComparingEveryPairFinds) {
    QRandomGenerator r(3);
    for (int count : {500, 20000}) {  // scanned, and through the chunk tables
        HashIndex index;
        std::vector<quint64> hashes;
        for (int i = 0; i < count; ++i) {
            quint64 h = r.generate64();
            // Every tenth a near copy of an earlier one, so there is something to find.
            if (i % 10 == 9)
                for (h = hashes[size_t(r.bounded(i))]; int n = r.bounded(14); --n) h ^= quint64(1) << r.bounded(64);
            // The position in the vector is also the id in the index, so results from both can be
            // compared directly.
            hashes.push_back(h);
            index.add(h, quint32(i));
        }
        for (int radius : {4, 10, 13}) {
            // The same index is built again for each radius without adding the hashes anew, so a
            // build must replace what the one before prepared.
            index.build(radius);
            // Taking every 37th hash keeps the full comparison affordable: 14 queries for 500
            // hashes and 541 for 20000.
            for (int q = 0; q < count; q += 37) {
                std::vector<std::pair<quint32, int>> got, want;
                index.near(hashes[size_t(q)], got);
                // The query is itself one of the hashes, so it is expected among its own results
                // at distance 0.
                for (int i = 0; i < count; ++i)
                    if (const int d = distance(hashes[size_t(q)], hashes[size_t(i)]); d <= radius)
                        want.emplace_back(i, d);
                // The reference is in ascending order of id as it is gathered; the index promises
                // no order here, so its results are sorted before they are compared.
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, want) << "count " << count << ", radius " << radius << ", query " << q;
            }
        }
    }
}

TEST(SimilarIndex, GroupsJoinEveryPairTheyShare) {
    // 0 joins 3 and 3 joins 5, so all three form one group although 0 and 5 were not paired. 2 and
    // 6 form another. 1 and 4 occur in no pair and are left out of the result.
    const std::vector<std::vector<int>> g = groupsOf(7, {{0, 3, 1}, {3, 5, 2}, {2, 6, 0}});
    EXPECT_EQ(g, (std::vector<std::vector<int>>{{0, 3, 5}, {2, 6}}));
}

namespace {
// Clips without FFmpeg: each path names a scene seed and which stretch of a 40 s scene it shows.
struct VirtualClip {
    int seed;
    double from, to;
};
// The table is copied into the returned reader, so it may be a temporary at the call. The counter
// is held by pointer and must outlive the reader.
FrameReader virtualReader(std::map<QString, VirtualClip> clips, std::atomic<int>* reads = nullptr) {
    return [clips, reads](const QString& path, const std::vector<double>& shares, const StopToken*) {
        // Counted before the name is looked up, so a failed read counts too. The counter is atomic
        // so that reads on several threads can share it.
        if (reads) ++*reads;
        // Looked up by file name alone: the folder plays no part, and the file on disk, if there
        // is one, is not opened.
        const auto it = clips.find(QFileInfo(path).fileName());
        if (it == clips.end()) return ClipFrames{.problem = QStringLiteral("无法打开视频（测试）")};
        const VirtualClip& c = it->second;
        ClipFrames f{.duration = c.to - c.from, .size = {320, 240}};
        // A share is a place between the start and end of the clip. For a clip showing 2.5 to 30
        // s, share 0.5 is the scene at 2.5 + 0.5 * 27.5 = 16.25 s, so equal shares of two cuts
        // show different moments.
        for (double s : shares) {
            const QImage img =
                scene(c.seed, {320, 240}, c.from + s * (c.to - c.from)).convertToFormat(QImage::Format_Grayscale8);
            // The row length in bytes is passed along with the width because QImage may pad its
            // rows.
            f.frames.push_back(thumbFromPlane(img.constBits(), img.width(), img.height(), img.bytesPerLine()));
        }
        return f;
    };
}
}  // namespace

TEST(SimilarClips, CutsAtEitherEndMatchAndVeryDifferentLengthsNever) {
    // The three that should match last 27.5, 27 and 27 s against the 30 s of a.mp4. Those of 12
    // and 15 s show the same scene and are still refused for their length, while other.mp4 has the
    // right length and another scene.
    const FrameReader reader = virtualReader({{"a.mp4", {1, 0, 30}},
                                              {"start.mp4", {1, 2.5, 30}},
                                              {"end.mp4", {1, 0, 27}},
                                              {"both.mp4", {1, 1.5, 28.5}},
                                              {"short.mp4", {1, 0, 12}},
                                              {"half.mp4", {1, 0, 15}},
                                              {"other.mp4", {2, 0, 30}}});
    auto print = [&](const char* name) { return printClip(QString::fromUtf8(name), reader, nullptr, nullptr); };
    const ClipPrint a = print("a.mp4");
    const int threshold = clipThreshold(kDefaultLevel);
    struct Case {
        const char* name;
        bool alike;
    };
    for (const Case& c : {Case{"start.mp4", true}, Case{"end.mp4", true}, Case{"both.mp4", true},
                          Case{"short.mp4", false}, Case{"half.mp4", false}, Case{"other.mp4", false}}) {
        const int d = clipDistance(a, print(c.name), threshold);
        EXPECT_EQ(d <= threshold, c.alike) << c.name << ": distance " << d;
    }
    // The tolerance is neither a fixed time nor a fixed share: 8 s are accepted at 600 s, but 2 s
    // are too many at 4 s, and 20 s are too many at 600 s although that is just a thirtieth.
    EXPECT_FALSE(lengthsAlike(30, 12));
    EXPECT_FALSE(lengthsAlike(4, 2));
    EXPECT_TRUE(lengthsAlike(600, 592));
    EXPECT_FALSE(lengthsAlike(600, 580));
}

TEST_F(Similar, ClipsReadWithFfmpegMatchReencodedAndRescaledAndADamagedOneIsSkipped) {
    const QString a = material + QStringLiteral("/原片.mp4"), b = material + QStringLiteral("/子目录/转码.mkv");
    QDir().mkpath(material + QStringLiteral("/子目录"));
    // The option -nostdin keeps ffmpeg from waiting for keys and -y from asking before it
    // overwrites, since either would hold up the test until the time limit.
    auto ffmpeg = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-loglevel", "error", "-y"} + args);
        return p.waitForFinished(60000) && p.exitCode() == 0;
    };
    // Blending two moving sources gives ten seconds in which the picture keeps changing, so frames
    // taken at different places differ from one another.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                        "mandelbrot=s=320x240:r=25", "-filter_complex", "[0][1]blend=all_mode=average", "-t", "10",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", a}));
    // The height -2 keeps the proportions and rounds to an even number, which this pixel format
    // needs. Here it gives 160x120, a quarter of the pixels, so the original is the one to keep.
    ASSERT_TRUE(ffmpeg({"-i", a, "-vf", "scale=160:-2", "-c:v", "libx264", "-crf", "32", "-preset", "ultrafast", b}));
    // The same clip cut short to a fifth: a very different length.
    ASSERT_TRUE(ffmpeg({"-i", a, "-t", "2", "-c", "copy", material + QStringLiteral("/片段.mp4")}));
    const QByteArray whole = fx::readFile(a);
    // The first third is genuine video data with filler behind it, so the file looks like a clip
    // at its start and fails when it is read.
    put(QStringLiteral("坏的.mp4"), whole.left(whole.size() / 3) + QByteArray(2000, 'x'));
    put(QStringLiteral("乱码.mov"), QByteArray(3000, '\x17'));
    form.setChecked(kClipsRadio, true);
    // The search's reader, and the program's shared clip reader (the same one in builds without it).
    for (const FrameReader& reader : {defaultReader(), sharedClipReader()}) {
        setFrameReader(reader);
        // Without this the second reader would be given the prints that the first one left in the
        // cache, and would not be tested at all.
        QFile::remove(PrintCache::pathFor(app.dataRoot));
        // The lines of the first pass must go too, or the skipped files would be counted twice.
        log.lines.clear();
        run(findJob);
        // The original leads its group and is kept; the smaller copy is marked to move. Paths in
        // the list carry the system's own separator.
        EXPECT_EQ(shown(),
                  (QList<QStringList>{{"1", QStringLiteral("原片.mp4"), kKeep},
                                      {"1", QDir::toNativeSeparators(QStringLiteral("子目录/转码.mkv")), kMove}}))
            << log.shown();
        // The cut one lost its index (written at the end of an MP4), the other is no clip at all.
        const QStringList skipped = log.lines.filter(QStringLiteral("跳过无法读取的文件："));
        ASSERT_EQ(skipped.size(), 2) << log.shown();
        EXPECT_EQ(skipped.filter(QStringLiteral("坏的.mp4")).size(), 1) << log.shown();  // in the order they were read
        EXPECT_EQ(skipped.filter(QStringLiteral("乱码.mov")).size(), 1) << log.shown();
        // The 2 s excerpt is read, and at its length it matches nothing.
        EXPECT_EQ(log.lines.last(),
                  QStringLiteral("查找完成：5个文件中找到1组相似素材，可移动1个重复项，跳过2个无法读取的文件"));
        const QList<QStringList> rows = form.rows(kList);
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows[0][SizeColumn], QStringLiteral("320x240"));
        EXPECT_EQ(rows[0][DurationColumn], QStringLiteral("0:10"));
    }
}

// Scene 11 forms a group of three and scene 12 one of two. The kept file comes first in its group.
// At equal size the PNG is kept over the mirrored WebP, and the 320-pixel copy comes last.
TEST_F(Similar, FindsEachGroupAndMarksTheLargestToKeep) {
    put(QStringLiteral("a/原图.png"), encoded(scene(11), "PNG"));
    put(QStringLiteral("b/小图.jpg"), encoded(scene(11).scaledToWidth(320, Qt::SmoothTransformation), "JPEG"));
    put(QStringLiteral("镜像.webp"), encoded(scene(11).mirrored(true, false), "WEBP"));
    put(QStringLiteral("另一张.jpg"), encoded(scene(12), "JPEG"));
    put(QStringLiteral("另一张_裁剪.jpg"), encoded(scene(12).copy(0, 0, 640, 440), "JPEG", 60));
    put(QStringLiteral("不相干.jpg"), encoded(scene(13), "JPEG"));
    // Cut after 3000 bytes, so it is a picture by its name and fails in decoding. It has to be
    // skipped with a line and must not end the search.
    put(QStringLiteral("坏图.jpg"), encoded(scene(14), "JPEG").left(3000));
    put(QStringLiteral("说明.txt"), "not a picture");
    form.setChecked(kPicturesRadio, true);
    run(findJob);
    const QString sep = QDir::toNativeSeparators(QStringLiteral("/")).left(1);
    EXPECT_EQ(shown(), (QList<QStringList>{{"1", QStringLiteral("a") + sep + QStringLiteral("原图.png"), kKeep},
                                           {"1", QStringLiteral("镜像.webp"), kMove},
                                           {"1", QStringLiteral("b") + sep + QStringLiteral("小图.jpg"), kMove},
                                           {"2", QStringLiteral("另一张.jpg"), kKeep},
                                           {"2", QStringLiteral("另一张_裁剪.jpg"), kMove}}))
        << log.shown();
    EXPECT_EQ(log.lines.filter(QStringLiteral("跳过无法读取的文件：")).size(), 1) << log.shown();
    EXPECT_TRUE(log.lines.filter(QStringLiteral("跳过无法读取的文件：")).value(0).contains(QStringLiteral("坏图.jpg")));
    // Seven files are counted: the text file is not among them, the damaged picture is. The three
    // that can be moved are two from the first group and one from the second.
    EXPECT_EQ(log.lines.last(),
              QStringLiteral("查找完成：7个文件中找到2组相似素材，可移动3个重复项，跳过1个无法读取的文件"));
    EXPECT_EQ(form.text(kStatusLabel), QStringLiteral("完成：2组，3个重复项"));
    EXPECT_EQ(form.rows(kList)[0][SizeColumn], QStringLiteral("640x480"));
    EXPECT_EQ(resultLines(form).size(), 5);
    EXPECT_TRUE(resultLines(form)[1].startsWith(QStringLiteral("1\t镜像.webp\t移动\t")));
}

TEST_F(Similar, TheCacheReadsOnlyWhatChangedAndADamagedCacheIsRebuilt) {
    std::atomic<int> reads{0};
    // The reader goes by name, so the two clip files need just one byte each. They show the same
    // scene for 20 and 19 s and form a group.
    setFrameReader(virtualReader({{"x.mp4", {3, 0, 20}}, {"y.mp4", {3, 1, 20}}}, &reads));
    put(QStringLiteral("x.mp4"), "x");
    put(QStringLiteral("y.mp4"), "y");
    const QString p = put(QStringLiteral("p.png"), encoded(scene(21), "PNG"));
    put(QStringLiteral("q.jpg"), encoded(scene(21), "JPEG", 50));
    run(findJob);
    // Counts clips alone, as pictures do not pass through the frame reader. The two pictures are
    // covered by the log line with its total of four.
    EXPECT_EQ(reads.load(), 2);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("已读取4个文件的指纹，其中0个来自缓存（未改动的文件不再读取）")))
        << log.shown();
    // Four rows are two groups of two: the clips and the pictures.
    EXPECT_EQ(form.rowCount(kList), 4);

    log.lines.clear();
    run(findJob);
    EXPECT_EQ(reads.load(), 2);  // no clip read again
    EXPECT_TRUE(log.lines.contains(QStringLiteral("已读取4个文件的指纹，其中4个来自缓存（未改动的文件不再读取）")))
        << log.shown();

    // The picture changes: another picture, another time; it alone is read, and the group is gone.
    fx::writeFile(p, encoded(scene(22), "PNG"));
    // The time is moved five seconds ahead because the new content may be written within the same
    // tick of the file system's clock as the old.
    QFile(p).setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    log.lines.clear();
    run(findJob);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("已读取4个文件的指纹，其中3个来自缓存（未改动的文件不再读取）")))
        << log.shown();
    // The changed picture no longer resembles q.jpg, so the clips are the one group left. A print
    // kept from before the change would still show four rows.
    EXPECT_EQ(form.rowCount(kList), 2);

    // A cache damaged on disk is dropped with a line and written anew.
    const QString cache = PrintCache::pathFor(app.dataRoot);
    QByteArray bytes = fx::readFile(cache);
    ASSERT_GT(bytes.size(), 100);
    // The exclusive or with a value other than zero is certain to change the byte. The size check
    // above makes sure that there is a middle to damage.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    fx::writeFile(cache, bytes);
    log.lines.clear();
    run(findJob);
    EXPECT_EQ(log.lines.filter(QStringLiteral("相似素材指纹缓存已损坏")).size(), 1) << log.shown();
    // Both clips were read again, which takes the count from 2 to 4: nothing from the damaged file
    // was used, not even the entries away from the changed byte.
    EXPECT_EQ(reads.load(), 4);
    EXPECT_EQ(form.rowCount(kList), 2);
    PrintCache again;
    // Loading the file into a separate object shows that the rebuilt cache reached the disk and is
    // whole again.
    EXPECT_TRUE(again.load(cache, nullptr));
    EXPECT_EQ(again.size(), 4);
}

TEST_F(Similar, TheMoveIsJournalledKeepsTheChosenFileAndUndoes) {
    put(QStringLiteral("大.png"), encoded(scene(31), "PNG"));
    put(QStringLiteral("子/小.jpg"), encoded(scene(31).scaledToWidth(400, Qt::SmoothTransformation), "JPEG"));
    put(QStringLiteral("子/亮.jpg"), encoded(brightened(scene(31), 1.1), "JPEG"));
    // What lies in the duplicate folder already is never searched again, and never overwritten.
    put(QStringLiteral("重复文件/子/小.jpg"), "an older file");
    form.setChecked(kPicturesRadio, true);
    run(findJob);
    // The fourth file, in the duplicate folder, is not listed. If it were searched, files moved
    // earlier would turn up as duplicates again.
    ASSERT_EQ(form.rowCount(kList), 3) << log.shown();
    ASSERT_EQ(form.rows(kList)[0][FileColumn], QStringLiteral("大.png"));
    // The person keeps the small one instead of the large one.
    for (int row = 0; row < 3; ++row)
        form.setCell(kList, row, KeepColumn,
                     form.rows(kList)[row][FileColumn].endsWith(QStringLiteral("小.jpg")) ? kKeep : QString());
    // Taken after the marks were changed and before anything is planned, this list is what the dry
    // run must leave alone and the undo must bring back.
    const QStringList before = files();

    JobContext ctx{form, log, stop, app, kMoveButton};
    // The plan is made from the same form that the real move uses below, so its steps can be
    // compared with what then happens.
    const QStringList dry = journal::dryRunLines(planMove(ctx).plan);
    // The window's preview lists the same moves and touches nothing.
    const StepsPreview preview = jobRegistry().find(QStringLiteral("similar-move"))->preview(ctx);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(preview.takenCount(), dry.size()) << log.shown();

    run(moveJob, kMoveButton);
    // The two files whose mark was empty were moved, so anything not marked to keep is taken once
    // its group has a kept file. 亮.jpg keeps its subfolder below the duplicate folder, which
    // prevents clashes between equal names from different folders.
    EXPECT_EQ(files(), QStringList({QStringLiteral("子/小.jpg"), QStringLiteral("重复文件/大.png"),
                                    QStringLiteral("重复文件/子/亮.jpg"), QStringLiteral("重复文件/子/小.jpg")}))
        << log.shown();
    EXPECT_EQ(fx::readFile(material + QStringLiteral("/重复文件/子/小.jpg")), "an older file");
    EXPECT_EQ(dry.size(), 2);
    EXPECT_TRUE(log.lines.last().startsWith(QStringLiteral("移动完成：2个重复项已移到"))) << log.shown();

    // The move must have left a finished record in the journal: the undo works from that record
    // and not from the list in the form.
    const journal::RunInfo runInfo = journal::lastUndoable(journals());
    ASSERT_EQ(runInfo.job, QStringLiteral("similar-move"));
    EXPECT_TRUE(journal::undo(runInfo, log, stop));
    EXPECT_EQ(files(), before);
}

TEST_F(Similar, AGroupWithNothingKeptOrItsKeptFileGoneStaysAsItIs) {
    put(QStringLiteral("a.png"), encoded(scene(41), "PNG"));
    put(QStringLiteral("b.jpg"), encoded(scene(41), "JPEG", 45));
    put(QStringLiteral("c.png"), encoded(scene(42), "PNG"));
    put(QStringLiteral("d.jpg"), encoded(scene(42), "JPEG", 45));
    run(findJob);
    ASSERT_EQ(form.rowCount(kList), 4) << log.shown();
    // Rows 0 and 1 are the first group. With both marked to move, carrying this out would leave no
    // copy in place.
    for (int row = 0; row < 2; ++row) form.setCell(kList, row, KeepColumn, kMove);
    // Row 2 is the first of the second group and so its kept file. It vanishes after the search,
    // and the list still says to keep it.
    QFile::remove(material + u'/' + form.rows(kList)[2][FileColumn]);
    // Taken after the deletion, so the comparison below shows what the move did and nothing else.
    const QStringList before = files();
    log.lines.clear();
    run(moveJob);
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("第1组没有标记保留的文件，不移动"))) << log.shown();
    EXPECT_EQ(log.lines.filter(QStringLiteral("第2组要保留的文件已不在")).size(), 1) << log.shown();
}

TEST_F(Similar, StopEndsTheSearchAndKeepsNothingHalfDone) {
    // Raised by the reader and watched by the stopping thread, hence atomic.
    std::atomic<int> started{0};
    // This reader does not return until a stop is requested, so the search cannot finish before
    // the stop reaches it, however fast the machine is.
    setFrameReader([&](const QString&, const std::vector<double>&, const StopToken* s) {
        ++started;
        while (!s->stopRequested()) QThread::msleep(5);
        return ClipFrames{.problem = QStringLiteral("已停止")};
    });
    for (int i = 0; i < 40; ++i) put(QStringLiteral("clip%1.mp4").arg(i), "c");
    put(QStringLiteral("a.png"), encoded(scene(51), "PNG"));
    // The search occupies the thread of the test, so the stop has to come from another one. It
    // waits until a read has begun, so that the stop falls in the middle of the work and not
    // before it.
    std::thread stopper([&] {
        fx::eventually([&] { return started.load() > 0; }, 10000);
        stop.requestStop();
    });
    run(findJob);
    // The thread uses locals of this test and must have ended before they go out of scope.
    stopper.join();
    EXPECT_TRUE(log.lines.last().startsWith(QStringLiteral("查找相似素材已停止：已读取"))) << log.shown();
    EXPECT_EQ(form.text(kStatusLabel), QStringLiteral("已停止"));
    // An incomplete result could mark the wrong file to keep, so a stopped search leaves the list
    // empty.
    EXPECT_EQ(form.rowCount(kList), 0);
    // Nothing a stopped read left is cached: the next search reads the clips again.
    PrintCache cache;
    // The load has to succeed: even a stopped search leaves a readable cache file behind.
    ASSERT_TRUE(cache.load(PrintCache::pathFor(app.dataRoot), nullptr));
    EXPECT_LE(cache.size(), 1);  // the picture, read before the stop reached it, or nothing
}

TEST_F(Similar, HeadlessFindPrintsOneLinePerFileAndMoveTakesTheEditedList) {
    put(QStringLiteral("一.png"), encoded(scene(61), "PNG"));
    put(QStringLiteral("二.jpg"), encoded(scene(61).copy(0, 48, 640, 432), "JPEG"));
    // The data root points the program at this test's own folder, and the offscreen platform lets
    // it run without a display.
    const QStringList env{QStringLiteral("ZELVOR_DATA_ROOT=") + app.dataRoot,
                          QStringLiteral("QT_QPA_PLATFORM=offscreen")};
    // Starts at a value other than success, so a run that did not set it would fail the check.
    int code = -1;
    const QString out =
        QString::fromUtf8(fx::run(fx::toolPath(QStringLiteral("zelvor-cli")),
                                  {"run", "similar-find", "--set", kFolderBox + u'=' + material}, &code, env));
    ASSERT_EQ(code, 0) << out.toStdString();
    // One line for each file and nothing else on this output: a script can edit the lines and hand
    // them back, as is done below.
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1\t一.png\t保留\t—\t640x480"))) << out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1\t二.jpg\t移动\t"))) << out.toStdString();

    // Keep the second instead: the first goes.
    QString edited = lines[0];
    // The tabs on both sides limit the change to the column with the mark, so a file name
    // containing the same word would stay as it is.
    edited.replace(QStringLiteral("\t保留\t"), QStringLiteral("\t移动\t"));
    QString second = lines[1];
    second.replace(QStringLiteral("\t移动\t"), QStringLiteral("\t保留\t"));
    // Written beside the material folder and not into it, so it does not appear in the file lists
    // compared below.
    const QString plan = fx::writeFile(at(QStringLiteral("plan.tsv")), (edited + u'\n' + second + u'\n').toUtf8());
    const QString dry = QString::fromUtf8(fx::run(
        fx::toolPath(QStringLiteral("zelvor-cli")),
        {"run", "similar-move", "--dry-run", "--set", kFolderBox + u'=' + material, "--set-file", kList + u'=' + plan},
        &code, env));
    // A step is printed as its kind, source and target, separated by tabs. The file to be moved is
    // now the PNG, so the edited marks were followed and not the tool's first choice.
    EXPECT_TRUE(dry.contains(QStringLiteral("move\t") + material + QStringLiteral("/一.png\t") + material +
                             QStringLiteral("/重复文件/一.png")))
        << dry.toStdString();
    // Both files are still in place after the dry run, which the real run below relies on.
    EXPECT_EQ(files(), QStringList({QStringLiteral("一.png"), QStringLiteral("二.jpg")}));
    fx::run(fx::toolPath(QStringLiteral("zelvor-cli")),
            {"run", "similar-move", "--set", kFolderBox + u'=' + material, "--set-file", kList + u'=' + plan}, &code,
            env);
    EXPECT_EQ(code, 0);
    // The file marked to keep stayed and the other went to the duplicate folder, exactly as the
    // dry run had announced.
    EXPECT_EQ(files(), QStringList({QStringLiteral("二.jpg"), QStringLiteral("重复文件/一.png")}));
}
