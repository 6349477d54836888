// Similar-material search: how well and how fast pictures and clips are grouped.
//
// The bench makes its own material once into a cache folder (minutes; kept for the next run):
//  - 1,000 distinct pictures, each composed of a varied background (ImageMagick's plasma with its own
//    seed, built-in patterns, gradients, icons of the Adwaita theme) with shapes and text in different
//    fonts and sizes over it, one in six a page of text only; for 300 of them 1-3 variants (resized
//    50-150 %, JPEG quality 40-95, 4-10 % cut off the bottom, mirrored, brightness +-10 %);
//  - 3,400 more distinct pictures, so that the speed set holds 5,000;
//  - 100 distinct clips from FFmpeg's test sources with their own seeds (gradients, life, mandelbrot,
//    a slow zoom over a picture of the set) and 40 variants (re-encoded, rescaled, 1-3 s cut off either end).
// Then it prints, for every similarity step, how many variant pairs were found and how many groups hold
// two distinct originals; and the time to fingerprint and group the 5,000 pictures next to findimagedupes
// (its default threshold) in interleaved rounds on the same cores, and a second run over an unchanged
// folder of 10,000 files with the cache.
//
// Usage: bench_similar [cache folder] [rounds=5] [--no-peer]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

#include "bench_common.h"
#include "files/files.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "similar/clip.h"
#include "similar/fingerprint.h"
#include "platform/cores.h"
#include "similar/grouping.h"
#include "similar/similar.h"

namespace {

// Runs shell commands, `parallel` at a time; false when one failed (its command is printed).
bool runAll(const QStringList& commands, int parallel) {
    // Oldest first: new processes are appended and the one at the front is waited for and removed.
    QList<QProcess*> running;
    qsizetype next = 0;
    bool ok = true;
    // A failed command does not stop the rest: the remaining ones still run, so one pass prints
    // all the failures. Only the return value carries the failure, and the callers use it to stop
    // before writing their marker file.
    while (next < commands.size() || !running.isEmpty()) {
        while (running.size() < parallel && next < commands.size()) {
            auto* p = new QProcess;
            p->setProperty("command", commands[next]);
            // The tools' error text goes straight to the bench's own error stream and their
            // standard output is discarded, so no pipe can fill up while the loop below waits for
            // another process.
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
            // The index moves on only here, after the property above has been set from the same
            // entry, so a failure is reported with the command that was really run.
            p->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commands[next++]});
            running << p;
        }
        // Waits for the oldest process, not for whichever ends first. With six running, a slow
        // first one holds back the refill even when the other five are done; the number running
        // still stays within the limit.
        QProcess* done = running.first();
        done->waitForFinished(-1);
        if (done->exitStatus() != QProcess::NormalExit || done->exitCode() != 0) {
            std::printf("failed: %s\n", qPrintable(done->property("command").toString()));
            ok = false;
        }
        running.removeFirst();
        delete done;
    }
    return ok;
}

// Entries are picked by a seeded index into the list, so adding, removing or reordering them here
// or in the tables below changes the pictures that a given number yields. A cache folder already
// marked as done keeps its old material.
const QStringList kWords = {"sunrise",  "河流",     "market", "晚餐", "travel", "city",     "小猫",  "garden", "review",
                            "汽车评测", "mountain", "coffee", "夜景", "summer", "design",   "books", "海边",   "music",
                            "football", "教程",     "recipe", "花园", "winter", "portrait", "老街",  "science"};
const QStringList kFonts = {"DejaVu-Sans",      "DejaVu-Serif",        "DejaVu-Sans-Mono",
                            "DejaVu-Sans-Bold", "DejaVu-Serif-Italic", "DejaVu-Sans-Condensed",
                            "Noto-Sans-CJK-SC", "Noto-Serif-CJK-SC",   "Noto-Sans-CJK-SC-Bold"};
const QStringList kPatterns = {"bricks",      "checkerboard", "circles",         "crosshatch45",
                               "fishscales",  "hexagons",     "horizontal3",     "leftshingle",
                               "octagons",    "right30",      "smallfishscales", "verticalbricks",
                               "verticalsaw", "hs_diagcross", "crosshatch30",    "horizontalsaw"};
// The shorter side is at least 480 pixels. The random ranges in pictureCommand depend on that: a
// third of it (160) must stay above the lower bound 20, half of it (240) above the smallest icon
// size 64, and a height above the largest font size drawn.
const QList<QSize> kSizes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {720, 1280},
                             {600, 800}, {900, 900}, {1200, 800}, {750, 1000}, {1000, 563}};

// Gives six hex digits with leading zeros, so 255 becomes #0000ff. At the start of a word the
// shell takes # as a comment, so callers quote a colour that stands alone; behind plasma: or
// gradient: it is in mid-word and needs no quotes.
QString colour(QRandomGenerator& r) {
    return QStringLiteral("#%1").arg(r.bounded(0x1000000), 6, 16, QChar('0'));
}
// Each word is drawn independently, so one may occur twice in a text. The spaces in the result
// mean that it has to be quoted before it goes into a command.
QString words(QRandomGenerator& r, int n) {
    QStringList w;
    for (int i = 0; i < n; ++i) w << kWords[r.bounded(int(kWords.size()))];
    return w.join(u' ');
}

// The ImageMagick command that makes distinct picture i at out.
QString pictureCommand(int i, const QString& out, const QStringList& icons) {
    // The seed depends on i alone, so a picture's random choices do not depend on which others are
    // made or in what order. Adding or removing a draw below shifts the values of the later draws
    // for that picture.
    QRandomGenerator r(quint32(i * 7919 + 17));
    const QSize s = kSizes[r.bounded(int(kSizes.size()))];
    const QString size = QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
    QString cmd = QStringLiteral("convert");
    // The kinds take turns: of six consecutive numbers two get a two-colour plasma, one each a
    // pattern, a gradient and a blurred plasma, and the last (i % 6 == 5) is the text page.
    const int kind = i % 6;
    if (kind == 0 || kind == 1)
        cmd += QStringLiteral(" -seed %1 -size %2 plasma:%3-%4").arg(i + 1).arg(size, colour(r), colour(r));
    else if (kind == 2)
        cmd +=
            QStringLiteral(" -size %1 tile:pattern:%2 +level-colors %3,%4 -swirl %5")
                .arg(size, kPatterns[r.bounded(int(kPatterns.size()))], shellQuoted(colour(r)), shellQuoted(colour(r)))
                .arg(r.bounded(20, 300));
    else if (kind == 3)
        cmd += QStringLiteral(" -size %1 %2gradient:%3-%4 -rotate %5 -gravity center -extent %1")
                   .arg(size, r.bounded(2) ? QStringLiteral("radial-") : QString(), colour(r), colour(r))
                   .arg(r.bounded(360));
    else if (kind == 4)
        cmd += QStringLiteral(" -seed %1 -size %2 plasma:fractal -blur 0x%3").arg(i + 1).arg(size).arg(r.bounded(1, 6));
    else  // a page of text only
        cmd += QStringLiteral(" -size %1 xc:%2")
                   .arg(size, shellQuoted(QColor::fromHsv(r.bounded(360), r.bounded(40), 235 + r.bounded(20)).name()));
    // Text pages skip this block, so they differ from each other only in their pale background and
    // their lines of text.
    if (kind != 5) {
        // Shapes and an icon or two over the background.
        QString draw;
        // The count is drawn once, in the loop's initialiser, and the upper bound is exclusive:
        // three to eight shapes.
        for (int k = 0, n = r.bounded(3, 9); k < n; ++k) {
            const int x = r.bounded(s.width()), y = r.bounded(s.height());
            const int w = r.bounded(20, s.width() / 3), h = r.bounded(20, s.height() / 3);
            // ImageMagick's circle takes the centre and a point on the rim, so a drawn width of 60
            // at x = 100 gives the rim point x = 130 and a radius of 30. The whole shape is quoted
            // as one shell word, since -draw expects a single argument.
            draw +=
                QStringLiteral(" -fill %1 -draw %2")
                    .arg(
                        shellQuoted(colour(r)),
                        shellQuoted(r.bounded(2)
                                        ? QStringLiteral("circle %1,%2 %3,%4").arg(x).arg(y).arg(x + w / 2).arg(y)
                                        : QStringLiteral("rectangle %1,%2 %3,%4").arg(x).arg(y).arg(x + w).arg(y + h)));
        }
        // Later operations paint over earlier ones, so shapes lie under the icons and both lie
        // under the text. Up to two icons follow; with an empty icon list there are none, and
        // because their draws are then skipped too, the text after them can come out differently.
        cmd += draw;
        for (int k = 0, n = r.bounded(0, 3); k < n && !icons.isEmpty(); ++k)
            cmd += QStringLiteral(" \\( %1 -resize %2x%2 \\) -geometry +%3+%4 -composite")
                       .arg(shellQuoted(icons[r.bounded(int(icons.size()))]))
                       .arg(r.bounded(64, std::min(s.width(), s.height()) / 2))
                       .arg(r.bounded(s.width() / 2))
                       .arg(r.bounded(s.height() / 2));
    }
    // Three to eight lines on a text page, one to three over a background.
    const int lines = kind == 5 ? r.bounded(3, 9) : r.bounded(1, 4);
    for (int k = 0; k < lines; ++k) {
        const int points = kind == 5 ? r.bounded(18, 72) : r.bounded(24, 110);
        // On a text page the lines are spread evenly down the height: with 800 pixels and four
        // lines they start at 40, 240, 440 and 640. On the other kinds the height is random but at
        // least the font size, which keeps the top of the text inside the picture when measured
        // from the top edge.
        cmd +=
            QStringLiteral(" -font %1 -pointsize %2 -fill %3 -annotate +%4+%5 %6")
                .arg(kFonts[r.bounded(int(kFonts.size()))])
                .arg(points)
                .arg(shellQuoted(kind == 5 ? QColor::fromHsv(r.bounded(360), 200, r.bounded(120)).name() : colour(r)))
                .arg(r.bounded(s.width() / 3))
                .arg(kind == 5 ? 40 + k * s.height() / lines : r.bounded(points, s.height()))
                .arg(shellQuoted(words(r, r.bounded(1, 5))));
    }
    // The output comes last because ImageMagick applies the operations in the order given, and the
    // extension of its name decides the format written.
    return cmd + u' ' + shellQuoted(out);
}

// Repeated entries are weights: of twelve consecutive numbers seven become jpg, two png and one
// each webp, bmp and gif. Twelve is a multiple of the six picture kinds, so kind and format are
// tied: text pages (i % 12 being 5 or 11) come out as webp or jpg only.
const QStringList kFormats = {"jpg", "jpg", "jpg", "png", "jpg", "webp", "jpg", "png", "bmp", "jpg", "gif", "jpg"};

// The position in files is the identity used everywhere else: prints are stored in the same order
// and groups hold these indexes. The list must therefore not be sorted or changed once prints have
// been made from it. The clips use the same type.
struct PictureSet {
    QStringList files;
    QHash<QString, int> original;  // file -> the distinct picture it shows
    int variantPairs = 0;
};

// The four digits at positions 1 to 4 are read back from the name later to tell which original a
// file shows, so the width must stay at four and numbers below 10,000. Number 7 gives o0007.png,
// number 42 gives o0042.jpg.
QString originalName(int i) {
    return QStringLiteral("o%1.%2").arg(i, 4, 10, QChar('0')).arg(kFormats[i % kFormats.size()]);
}

// The quality set (1,000 distinct and their variants) in cache/pictures, and 3,400 more in cache/more.
bool makePictures(const QString& cache) {
    // The marker is written only after all commands have succeeded. After a failure or an
    // interruption the next run makes everything again over the same names; deleting the marker
    // forces that too.
    const QString done = cache + QStringLiteral("/pictures.done");
    if (QFileInfo::exists(done)) return true;
    const QString q = cache + QStringLiteral("/pictures"), more = cache + QStringLiteral("/more");
    QDir().mkpath(q);
    QDir().mkpath(more);
    QStringList icons;
    for (const QString& sub : {QStringLiteral("256x256"), QStringLiteral("512x512")})
        icons << files::listFiles(QStringLiteral("/usr/share/icons/Adwaita/") + sub, QStringLiteral("*.png"), true);
    std::printf("making 4,400 distinct pictures (ImageMagick) ...\n");
    QStringList commands;
    // Both folders share one run of numbers (0 to 999 here, 1000 to 4399 in the other), so no two
    // distinct pictures have the same number when the speed test reads the folders as one set.
    for (int i = 0; i < 1000; ++i) commands << pictureCommand(i, q + u'/' + originalName(i), icons);
    for (int i = 1000; i < 4400; ++i) commands << pictureCommand(i, more + u'/' + originalName(i), icons);
    // The variants are made from these files, so they can only be started once the originals are
    // complete; runAll returns after its last process has ended.
    if (!runAll(commands, 6)) return false;
    std::printf("making the variants of 300 of them ...\n");
    commands.clear();
    const QStringList kinds = {"resize", "quality", "crop", "mirror", "bright"};
    for (int i = 0; i < 300; ++i) {
        QRandomGenerator r(quint32(i * 104729 + 3));
        // One, two or three variants in turn, so the 300 originals give 100 * (1 + 2 + 3) = 600
        // files.
        for (int v = 0; v < 1 + i % 3; ++v) {
            // Steps of two through five kinds keep the variants of one original different from
            // each other: for i = 2 they are crop, bright and quality (indexes 2, 4 and 6 % 5 =
            // 1).
            const QString kind = kinds[(i + v * 2) % kinds.size()];
            QString op;
            // Used for all kinds but "quality", which draws its own value and leaves op empty, so
            // that recompression is its only change.
            int quality = 90;
            if (kind == "resize")
                op = QStringLiteral("-resize %1%").arg(r.bounded(50, 151));
            else if (kind == "quality")
                quality = r.bounded(40, 96);
            else if (kind == "crop")
                op = QStringLiteral("-gravity South -chop 0x%1%").arg(r.bounded(4, 11));
            else if (kind == "mirror")
                op = QStringLiteral("-flop");
            else
                op = QStringLiteral("-modulate %1").arg(r.bounded(2) ? 110 : 90);
            // The name carries all that the evaluation needs: o0002_v0_crop.jpg is a variant (_v)
            // of original 2 and of the kind crop. Variants are saved as jpg whatever the format of
            // their original.
            const QString out = q + QStringLiteral("/o%1_v%2_%3.jpg").arg(i, 4, 10, QChar('0')).arg(v).arg(kind);
            commands << QStringLiteral("convert %1 %2 -quality %3 %4")
                            .arg(shellQuoted(q + u'/' + originalName(i)), op)
                            .arg(quality)
                            .arg(shellQuoted(out));
        }
    }
    if (!runAll(commands, 6)) return false;
    // Only the existence of this file counts, so it is created empty. If that fails, the caller
    // treats the whole step as failed.
    QFile f(done);
    return f.open(QIODevice::WriteOnly);
}

// Files are appended folder by folder in the order given, which the speed test uses to get the
// quality set in front of the additional pictures.
PictureSet readPictureSet(const QStringList& folders) {
    PictureSet set;
    for (const QString& folder : folders) set.files << files::listFiles(folder, QStringLiteral("*.*"), true);
    for (const QString& f : set.files) {
        const QString name = QFileInfo(f).fileName();
        // o0042_v1_crop.jpg and o0042.jpg both give 42. A name without a number there gives 0 and
        // would count as a picture of original 0, so the folders should hold nothing but the
        // bench's own files.
        set.original.insert(f, name.mid(1, 4).toInt());
        // Each variant forms one pair with its original, so counting variants counts pairs; two
        // variants of the same original are not a pair here.
        if (name.contains(QStringLiteral("_v"))) ++set.variantPairs;
    }
    return set;
}

// A clip's FFmpeg source for distinct clip i and its length.
QString clipCommand(int i, const QString& out, const QString& pictures, double* seconds) {
    QRandomGenerator r(quint32(i * 31337 + 5));
    const QStringList sizes = {"640x360", "480x480", "360x640", "854x480"};
    const QString size = sizes[r.bounded(int(sizes.size()))];
    // 12 to 40 whole seconds, so that even the longest cut of 3 seconds leaves at least 9. The
    // length is also handed back, because the variants that lose their end are computed from it.
    const int length = r.bounded(12, 41);
    *seconds = length;
    QString source;
    switch (i % 4) {
        case 0:
            // The backslash before the comma reaches FFmpeg, as the shell leaves it alone inside
            // double quotes. Without it FFmpeg would take the comma as the start of the next
            // filter. The mod() lets the text run across the frame and begin again at the left.
            source = QStringLiteral(
                         "gradients=s=%1:seed=%2:speed=0.02:n=%3,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/"
                         "DejaVuSans.ttf:"
                         "text=%4:fontsize=%5:fontcolor=white:x=mod(t*%6\\,w):y=h/3")
                         .arg(size)
                         .arg(i + 1)
                         .arg(r.bounded(2, 8))
                         .arg(kWords[r.bounded(12)].toLatin1().isEmpty() ? "clip" : QStringLiteral("clip%1").arg(i))
                         .arg(r.bounded(30, 90))
                         .arg(r.bounded(10, 60));
            break;
        case 1: {
            // Uses pictures 501 to 597, in steps of four, so makePictures must have run before.
            // They lie above the 300 originals that have variants.
            const QString pic = pictures + u'/' + originalName(500 + i);
            // This source needs a looped picture as input instead of a generated one, so it
            // returns its own command. At 25 frames a second a clip of 20 s takes d = 500 zoom
            // steps; the zoom grows by 0.0015 a frame and stops at 1.5 after about 13 s.
            return QStringLiteral(
                       "ffmpeg -nostdin -loglevel error -y -loop 1 -i %1 -vf "
                       "\"scale=1280:-2,zoompan=z='min(zoom+0.0015,1.5)':d=%2:s=%3:fps=25,format=yuv420p\" -t %4 -c:v "
                       "libx264 -preset veryfast -crf 23 %5")
                .arg(shellQuoted(pic))
                .arg(length * 25)
                .arg(size)
                .arg(length)
                .arg(shellQuoted(out));
        }
        case 2:
            // This source is given no seed; the clips differ by their starting point, scale and
            // hue. The real part starts between -0.75 and about -0.5, the imaginary part between 0
            // and about 0.2.
            source = QStringLiteral("mandelbrot=s=%1:start_x=%2:start_y=%3:start_scale=%4,hue=h=%5")
                         .arg(size)
                         .arg(-0.75 + r.bounded(100) / 400.0)
                         .arg(r.bounded(100) / 500.0)
                         .arg(2 + r.bounded(4))
                         .arg(r.bounded(360));
            break;
        default:
            // The digit after "0." makes the share of live cells 0.1 to 0.5. The game advances
            // five times a second and fps=25 repeats frames to reach the usual rate. Colour names
            // change from #rrggbb to FFmpeg's 0xrrggbb form.
            source = QStringLiteral(
                         "life=s=%1:seed=%2:rate=5:ratio=0.%3:mold=10:life_color=%4:death_color=%5,scale=%1,fps=25")
                         .arg(size)
                         .arg(i + 1)
                         .arg(r.bounded(1, 6))
                         .arg(QColor::fromHsv(r.bounded(360), 200, 255).name().mid(1).prepend("0x"))
                         .arg(QColor::fromHsv(r.bounded(360), 200, 60).name().mid(1).prepend("0x"));
    }
    // The generated sources have no end of their own, so -t sets the length. The double quotes
    // keep the filter text with its brackets and semicolon-like separators in one shell word.
    return QStringLiteral(
               "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"%1\" -t %2 -pix_fmt yuv420p -c:v libx264 -preset "
               "veryfast -crf 23 %3")
        .arg(source)
        .arg(length)
        .arg(shellQuoted(out));
}

bool makeClips(const QString& cache) {
    const QString done = cache + QStringLiteral("/clips.done");
    if (QFileInfo::exists(done)) return true;
    const QString c = cache + QStringLiteral("/clips");
    QDir().mkpath(c);
    std::printf("making 100 distinct clips and 40 variants (FFmpeg) ...\n");
    QStringList commands;
    // Sized in advance, because clipCommand writes through pointers to its elements. The values
    // are filled in while the commands are built, before any of them runs.
    std::vector<double> lengths(100);
    for (int i = 0; i < 100; ++i)
        commands << clipCommand(i, c + QStringLiteral("/o%1.mp4").arg(i, 4, 10, QChar('0')),
                                cache + QStringLiteral("/pictures"), &lengths[size_t(i)]);
    // As with the pictures, the variants read these files and must wait until all of them are
    // written.
    if (!runAll(commands, 6)) return false;
    commands.clear();
    for (int i = 0; i < 40; ++i) {
        QRandomGenerator r(quint32(i * 7 + 1));
        const QString in = shellQuoted(c + QStringLiteral("/o%1.mp4").arg(i, 4, 10, QChar('0')));
        QString kind, args;
        const double cut = 1 + r.bounded(21) / 10.0;  // 1-3 s
        // Five changes against the four source types of clipCommand: over 40 clips each of the 20
        // combinations occurs twice.
        switch (i % 5) {
            case 0:
                kind = "reencode";
                args = QStringLiteral("-c:v libx264 -crf 33");
                break;
            case 1:
                kind = "rescale";
                // Halves the width and rounds down to an even number, 854 becoming 426; -2 lets
                // FFmpeg choose an even height in the same ratio. The yuv420p output needs even
                // sizes.
                args = QStringLiteral("-vf 'scale=trunc(iw/4)*2:-2' -c:v libx264 -crf 26");
                break;
            case 2:
                kind = "cutstart";
                // The options are placed after the input, so FFmpeg decodes from the beginning and
                // drops frames up to the cut instead of jumping in the file.
                args = QStringLiteral("-ss %1 -c:v libx264 -crf 26").arg(cut);
                break;
            case 3:
                kind = "cutend";
                // Keeps the front part: a clip of 20 s with a cut of 1.5 s is written for 18.5 s.
                args = QStringLiteral("-t %1 -c:v libx264 -crf 26").arg(lengths[size_t(i)] - cut);
                break;
            default:
                kind = "cutboth";
                // Half of the cut goes at each end: for 20 s and a cut of 2 s the variant starts
                // at 1 s and runs 18 s, up to 19 s of the original. The width also falls to three
                // quarters, 640 becoming 480.
                args = QStringLiteral("-ss %1 -t %2 -vf 'scale=trunc(iw*3/8)*2:-2' -c:v libx264 -crf 28")
                           .arg(cut / 2)
                           .arg(lengths[size_t(i)] - cut);
        }
        commands << QStringLiteral("ffmpeg -nostdin -loglevel error -y -i %1 %2 -preset veryfast -pix_fmt yuv420p %3")
                        .arg(in, args,
                             shellQuoted(c + QStringLiteral("/o%1_v0_%2.mp4").arg(i, 4, 10, QChar('0')).arg(kind)));
    }
    if (!runAll(commands, 6)) return false;
    QFile f(done);
    return f.open(QIODevice::WriteOnly);
}

// Two separate ratios are taken from this: found of pairs tells how much is recognised, wrong of
// groups how often distinct originals are mixed up. Loosening a limit has to be judged by both.
struct Quality {
    int found = 0, pairs = 0, groups = 0, wrong = 0;
};

// Groups hold indexes into set.files, so they must come from prints made from that same list. A
// group of o0002.jpg and its two variants adds 2 to found; with o0007.png in it as well, found
// still rises by 2 and wrong by 1, however many strangers there are.
Quality judge(const PictureSet& set, const std::vector<std::vector<int>>& groups, int variantPairs) {
    Quality q;
    q.pairs = variantPairs;
    q.groups = int(groups.size());
    for (const auto& g : groups) {
        QSet<int> originals;
        for (int i : g) originals.insert(set.original.value(set.files[i]));
        if (originals.size() > 1) ++q.wrong;
        // A variant is found when it shares a group with its original.
        for (int i : g) {
            const QString name = QFileInfo(set.files[i]).fileName();
            if (!name.contains(QStringLiteral("_v"))) continue;
            // Only the original itself counts as a partner, so two variants grouped without it are
            // not found. As a number belongs to a single original, a variant is counted at most
            // once.
            for (int j : g)
                if (j != i && !QFileInfo(set.files[j]).fileName().contains(QStringLiteral("_v")) &&
                    set.original.value(set.files[j]) == set.original.value(set.files[i]))
                    ++q.found;
        }
    }
    return q;
}

// The result has one entry for each file, in the order of the list. It is sized before the threads
// start, so each thread writes to its own elements without a lock. The threads hold references to
// locals, so onThreads must not return before they have finished.
std::vector<similar::PicturePrint> printAll(const QStringList& list, int threads) {
    std::vector<similar::PicturePrint> prints(size_t(list.size()));
    std::atomic<qsizetype> next{0};
    similar::onThreads(threads, [&](int) {
        // Each thread takes the next free index, so slow and fast pictures balance out. At the end
        // the counter passes the size by one for each thread, which then leaves its loop.
        for (qsizetype i; (i = next.fetch_add(1)) < list.size();)
            prints[size_t(i)] = similar::printPicture(list[i], nullptr);
    });
    return prints;
}

// Works like printAll, but all threads use the same reader object, which therefore has to stand
// being called from several threads at once.
std::vector<similar::ClipPrint> printClips(const QStringList& list, const similar::FrameReader& reader, int threads) {
    std::vector<similar::ClipPrint> prints(size_t(list.size()));
    std::atomic<qsizetype> next{0};
    similar::onThreads(threads, [&](int) {
        for (qsizetype i; (i = next.fetch_add(1)) < list.size();)
            prints[size_t(i)] = similar::printClip(list[i], reader, nullptr, nullptr);
    });
    return prints;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/zelvor-bench/similar";
    int rounds = 5;
    bool peer = true;
    // A positive number sets the rounds and other text the cache folder, so a folder named 5 has
    // to be given as ./5. Rounds cannot become zero this way, so the medians below have at least
    // one value.
    for (int a = 1; a < argc; ++a) {
        const QString arg = QString::fromLocal8Bit(argv[a]);
        if (arg == "--no-peer")
            peer = false;
        else if (arg.toInt() > 0)
            rounds = arg.toInt();
        else
            cache = arg;
    }
    QDir().mkpath(cache);
    std::printf("material in %s\n", qPrintable(cache));
    // The order matters: some clips are made from the pictures, and the || skips the clips when
    // the pictures failed.
    if (!makePictures(cache) || !makeClips(cache)) return 1;
    const int cores = platform::usableCores();
    std::printf("cores allowed: %d, load average %s\n", cores, qPrintable(loadText()));

    // Quality: pictures.
    const PictureSet set = readPictureSet({cache + "/pictures"});
    std::printf("\npictures: %lld files, %d variant pairs\n", (long long)set.files.size(), set.variantPairs);
    // Fingerprints are made once and reused by all the quality tables, so trying another limit
    // costs only the matching and grouping.
    const std::vector<similar::PicturePrint> prints = printAll(set.files, cores);
    int unusable = 0;
    for (const auto& p : prints) unusable += !p.usable();
    std::printf("  without a print: %d\n", unusable);
    // The limits the steps were chosen from: found pairs and wrong groups for coarse and total limits.
    std::printf("  found %% / wrong groups %% by coarse limit (rows) and total limit (columns):\n        ");
    const int totals[] = {14, 18, 22, 26, 30, 34, 38};
    for (int t : totals) std::printf("   <=%-2d        ", t);
    std::printf("\n");
    // Runs matching and grouping again for each of the 5 * 7 = 35 pairs of limits.
    for (int coarse : {6, 8, 10, 12, 14}) {
        std::printf("  <=%-2d  ", coarse);
        for (int t : totals) {
            const Quality q =
                judge(set, similar::groupsOf(int(prints.size()), similar::matchPictures(prints, {coarse, t}, cores)),
                      set.variantPairs);
            // The max() guards against dividing by zero when there are no variants or when strict
            // limits yield no groups.
            std::printf("  %5.1f / %4.1f ", 100.0 * q.found / std::max(1, q.pairs),
                        100.0 * q.wrong / std::max(1, q.groups));
        }
        std::printf("\n");
    }
    for (int level = 0; level < similar::kLevels; ++level) {
        const similar::Limits t = similar::pictureLimits(level);
        const auto groups = similar::groupsOf(int(prints.size()), similar::matchPictures(prints, t, cores));
        const Quality q = judge(set, groups, set.variantPairs);
        std::printf(
            "  %-6s (coarse <= %2d, total <= %2d): found %d of %d variant pairs (%.2f %%), %d groups, %d wrong (%.2f "
            "%%)\n",
            qPrintable(similar::levelName(level)), t.coarse, t.total, q.found, q.pairs,
            100.0 * q.found / std::max(1, q.pairs), q.groups, q.wrong, 100.0 * q.wrong / std::max(1, q.groups));
    }
    // Which kinds of variant the default step misses.
    {
        const auto groups = similar::groupsOf(
            int(prints.size()), similar::matchPictures(prints, similar::pictureLimits(similar::kDefaultLevel), cores));
        QHash<int, int> groupOf;
        // Turns the groups round, from file index to group number. Files that are in no group have
        // no entry, which the test for found variants relies on.
        for (int g = 0; g < int(groups.size()); ++g)
            for (int i : groups[size_t(g)]) groupOf.insert(i, g);
        QHash<QString, int> originalIndex;
        for (int i = 0; i < set.files.size(); ++i)
            if (!QFileInfo(set.files[i]).fileName().contains("_v"))
                originalIndex.insert(QString::number(set.original.value(set.files[i])), i);
        std::map<QString, std::pair<int, int>> byKind;
        for (int i = 0; i < set.files.size(); ++i) {
            const QString name = QFileInfo(set.files[i]).completeBaseName();
            if (!name.contains("_v")) continue;
            // The kind is what follows the second underscore: o0002_v0_crop gives crop.
            const QString kind = name.section(u'_', 2);
            const int o = originalIndex.value(QString::number(set.original.value(set.files[i])), -1);
            // The three checks cover an original that is not in the set (-1), a variant in no
            // group, whose look-up would otherwise give group 0, and an original in no group, for
            // which -2 cannot equal a real group number.
            const bool found = o >= 0 && groupOf.contains(i) && groupOf.value(i) == groupOf.value(o, -2);
            ++byKind[kind].second;
            if (found)
                ++byKind[kind].first;
            else
                std::printf("    missed %s (distance %d)\n", qPrintable(name),
                            o >= 0 ? similar::printDistance(prints[size_t(i)], prints[size_t(o)]) : -1);
        }
        for (const auto& [kind, n] : byKind)
            std::printf("  %-8s %d of %d found\n", qPrintable(kind), n.first, n.second);
        for (const auto& g : groups) {
            QSet<int> originals;
            for (int i : g) originals.insert(set.original.value(set.files[i]));
            if (originals.size() < 2) continue;
            std::printf("    wrong group:");
            for (int i : g) std::printf(" %s", qPrintable(QFileInfo(set.files[i]).fileName()));
            // Shows the distance of the first two members only, as a hint. They may be of the same
            // original, and in a larger group other members may be the ones that joined the
            // strangers.
            std::printf(" (distance %d)\n", similar::printDistance(prints[size_t(g[0])], prints[size_t(g[1])]));
        }
    }

    // Quality: clips.
    {
        const QStringList clips = files::listFiles(cache + "/clips", "*.mp4", false);
        PictureSet cs;
        // The set is filled by hand here, with the same number at positions 1 to 4 of the name, so
        // that judge can be used for clips as well.
        cs.files = clips;
        for (const QString& f : clips) {
            cs.original.insert(f, QFileInfo(f).fileName().mid(1, 4).toInt());
            if (f.contains("_v")) ++cs.variantPairs;
        }
        QElapsedTimer t;
        t.start();
        // The time covers reading and fingerprinting the clips, not the matching. The prints are
        // kept for all the steps below.
        const std::vector<similar::ClipPrint> cp = printClips(clips, similar::defaultReader(), cores);
        std::printf("\nclips: %lld files, %d variant pairs, read in %.2f s\n", (long long)clips.size(), cs.variantPairs,
                    t.nsecsElapsed() / 1e9);
        if (similar::haveSharedClipReader()) {
            // The same clips through the program's shared clip reader, for comparison.
            QElapsedTimer s;
            s.start();
            const std::vector<similar::ClipPrint> shared = printClips(clips, similar::sharedClipReader(), cores);
            const auto groups = similar::groupsOf(
                int(shared.size()), similar::matchClips(shared, similar::clipThreshold(similar::kDefaultLevel), cores));
            const Quality q = judge(cs, groups, cs.variantPairs);
            std::printf(
                "  through the shared clip reader: read in %.2f s; at the default step found %d of %d, %d wrong\n",
                s.nsecsElapsed() / 1e9, q.found, q.pairs, q.wrong);
        }
        for (int level = 0; level < similar::kLevels; ++level) {
            const int th = similar::clipThreshold(level);
            const auto groups = similar::groupsOf(int(cp.size()), similar::matchClips(cp, th, cores));
            const Quality q = judge(cs, groups, cs.variantPairs);
            std::printf("  %-6s (distance <= %2d): found %d of %d variant pairs (%.2f %%), %d groups, %d wrong\n",
                        qPrintable(similar::levelName(level)), th, q.found, q.pairs,
                        100.0 * q.found / std::max(1, q.pairs), q.groups, q.wrong);
        }
        // Wrong groups at the loosest step, and the variants the default step misses.
        for (const auto& g : similar::groupsOf(
                 int(cp.size()), similar::matchClips(cp, similar::clipThreshold(similar::kLevels - 1), cores))) {
            QSet<int> originals;
            for (int i : g) originals.insert(cs.original.value(clips[i]));
            if (originals.size() < 2) continue;
            std::printf("    wrong group at the loosest step:");
            for (int i : g) std::printf(" %s", qPrintable(QFileInfo(clips[i]).fileName()));
            std::printf("\n");
        }
        for (int i = 0; i < clips.size(); ++i) {
            if (!clips[i].contains("_v")) continue;
            // Cutting at the mark gives the original's path: o0004_v0_cutboth.mp4 becomes
            // o0004.mp4.
            const QString original = clips[i].left(clips[i].indexOf("_v")) + ".mp4";
            const int o = int(clips.indexOf(original));
            // Compares the variant directly with its original, while the table above counts by
            // shared group. For a miss the distance is worked out again with the loosest
            // threshold, to show whether a looser step would have caught it.
            const int d =
                similar::clipDistance(cp[size_t(i)], cp[size_t(o)], similar::clipThreshold(similar::kDefaultLevel));
            if (d > similar::clipThreshold(similar::kDefaultLevel))
                std::printf(
                    "    missed %s (%.1f s against %.1f s; distance at the loosest step %d)\n",
                    qPrintable(QFileInfo(clips[i]).fileName()), cp[size_t(i)].duration, cp[size_t(o)].duration,
                    similar::clipDistance(cp[size_t(i)], cp[size_t(o)], similar::clipThreshold(similar::kLevels - 1)));
        }
    }

    // Speed: 5,000 pictures, ours (fingerprints on every allowed core, then the grouping) and findimagedupes.
    const PictureSet speed = readPictureSet({cache + "/pictures", cache + "/more"});
    // The quality set comes first with 1,000 originals and 600 variants, and the 3,400 others
    // bring it to exactly 5,000. The set thus holds real duplicates to find.
    QStringList five = speed.files.mid(0, 5000);
    std::printf("\nspeed: %lld pictures, %d rounds, ours and findimagedupes in turn\n", (long long)five.size(), rounds);
    QTemporaryDir peerDir;
    // The peer gets one flat folder of links to the same files, so nothing is copied. The index in
    // front keeps the names unique.
    for (int i = 0; i < five.size(); ++i)
        QFile::link(five[i], peerDir.filePath(QStringLiteral("%1_%2").arg(i).arg(QFileInfo(five[i]).fileName())));
    std::vector<double> ours, theirs;
    // Each round runs both programs one after the other, so a change in the machine's load during
    // the bench tends to hit both instead of favouring one.
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const auto p = printAll(five, cores);
        const auto groups = similar::groupsOf(
            int(p.size()), similar::matchPictures(p, similar::pictureLimits(similar::kDefaultLevel), cores));
        ours.push_back(t.nsecsElapsed() / 1e9);
        std::printf("  round %d: ours %.2f s (%zu groups)", r + 1, ours.back(), groups.size());
        if (peer) {
            t.restart();
            QProcess fid;
            fid.setStandardOutputFile(QProcess::nullDevice());
            fid.setStandardErrorFile(QProcess::nullDevice());
            fid.start("findimagedupes", {"-q", peerDir.path()});
            // Only a failure to run or a crash ends the bench; the exit code is not looked at.
            if (!fid.waitForFinished(-1) || fid.exitStatus() != QProcess::NormalExit) {
                std::printf("\nfindimagedupes did not run: %s\n", qPrintable(fid.errorString()));
                return 1;
            }
            theirs.push_back(t.nsecsElapsed() / 1e9);
            std::printf(", findimagedupes %.2f s", theirs.back());
        }
        std::printf("  (load %s)\n", qPrintable(loadText()));
    }
    std::printf("  median: ours %.2f s", median(ours));
    // The ratio is the peer's median divided by ours, so 10 s against 2 s prints 5.0x and a larger
    // figure is better for us.
    if (peer)
        std::printf(", findimagedupes %.2f s, ratio %.1fx (target 5x)", median(theirs), median(theirs) / median(ours));
    std::printf("\n");

    // Grouping alone, for 50,000 prints: those of the 5,000 pictures and nine near copies of each (a few
    // bits of every hash flipped), so that the index has groups to find among many prints.
    {
        const std::vector<similar::PicturePrint> base = printAll(five, cores);
        std::vector<similar::PicturePrint> many;
        QRandomGenerator r(11);
        // Copy 0 is the unchanged print and copies 1 to 9 get flipped bits, which makes 10 * 5,000
        // prints. The loop takes p by value, so each copy starts from the base print and the flips
        // do not add up from copy to copy.
        for (int copy = 0; copy < 10; ++copy)
            for (similar::PicturePrint p : base) {
                if (copy > 0)
                    for (auto& anchor : p.windows)
                        for (similar::WindowHash& w : anchor)
                            for (int n = 0; n < 2; ++n) {
                                // The two hashes get separate random positions. With two flips
                                // each, a hash ends up 2 bits from its base, or 0 when both hit
                                // the same bit, and two copies of one picture differ by at most 4
                                // bits in it.
                                const quint64 bit = quint64(1) << r.bounded(64);
                                w.plain ^= bit;
                                w.fine ^= quint64(1) << r.bounded(64);
                            }
                many.push_back(p);
            }
        std::vector<double> times;
        size_t groups = 0;
        // The prints stay the same from run to run, so only the time varies; groups simply keeps
        // the value of the last run.
        for (int k = 0; k < rounds; ++k) {
            QElapsedTimer t;
            t.start();
            groups =
                similar::groupsOf(int(many.size()),
                                  similar::matchPictures(many, similar::pictureLimits(similar::kDefaultLevel), cores))
                    .size();
            times.push_back(t.nsecsElapsed() / 1e9);
        }
        std::printf("\ngrouping %zu prints (no decoding): median %.2f s of %d runs, %zu groups, load %s\n", many.size(),
                    median(times), rounds, groups, qPrintable(loadText()));
    }

    // The second search over an unchanged folder of 10,000 files: the whole job, from its cache.
    {
        const QString tenk = cache + "/tenk";
        // Folder b is created only after a has been filled, so its presence stands for the whole
        // tree. Both halves link to the same 5,000 pictures, which gives each picture at least one
        // exact double.
        if (!QFileInfo::exists(tenk + "/b")) {
            for (const QString& half : {QStringLiteral("a"), QStringLiteral("b")}) {
                QDir().mkpath(tenk + u'/' + half);
                for (int i = 0; i < five.size(); ++i)
                    QFile::link(five[i], tenk + u'/' + half +
                                             QStringLiteral("/%1_%2").arg(i).arg(QFileInfo(five[i]).fileName()));
            }
        }
        // Symbolic links are listed as the files they point to; the cache keys them by their own path.
        QTemporaryDir data;
        // The data folder is new in each run of the bench, so nothing stored by an earlier run can
        // speed up the first search. The same context serves the repeated searches, which find
        // there what the first one left.
        AppContext ctx;
        ctx.dataRoot = data.path();
        Form form(similar::pageControls());
        form.setText(similar::kFolderBox, tenk);
        form.setChecked(similar::kPicturesRadio, true);
        NullLog log;
        StopToken stop;
        JobContext job{form, log, stop, ctx, similar::kFindButton};
        QElapsedTimer t;
        t.start();
        similar::findJob(job);
        std::printf("\n10,000 files: first search %.2f s (%d files in groups)\n", t.nsecsElapsed() / 1e9,
                    form.rowCount(similar::kList));
        std::vector<double> again;
        // The same job object and form are used again with nothing changed in the folder, so the
        // difference from the first search is the work saved by the cache.
        for (int r = 0; r < rounds; ++r) {
            t.restart();
            similar::findJob(job);
            again.push_back(t.nsecsElapsed() / 1e9);
        }
        std::printf("  second search (unchanged, from the cache): median %.3f s of %d runs (target < 1 s), load %s\n",
                    median(again), rounds, qPrintable(loadText()));
    }
    return 0;
}
