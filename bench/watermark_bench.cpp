// Watermark crop of N full-HD JPEGs (quality 80) in place, next to ImageMagick's mogrify (split over two
// processes) on copies of the same files. Usage: bench_watermark [count=200]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_common.h"
#include "images/imagecrop.h"
#include "shell/job.h"

// Times the in-process crop over one set of pictures, then two concurrent mogrify processes over
// an identical set, and prints both rates and their ratio. Each side overwrites its own files, so
// neither sees the other's results. The exit code is 1 when a picture was left uncropped or
// mogrify failed, not when the speed target is missed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // At least 2, so that each mogrify process gets a picture.
    const int count = argc > 1 ? std::max(2, atoi(argv[1])) : 200;
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours"), theirs = dir.filePath("imagemagick");
    std::printf("preparing %d JPEGs 1920x1080 q80 ...\n", count);
    fillPictures(ours, theirs, count, 80);

    QStringList pictures;
    for (int i = 0; i < count; ++i) pictures << nthPicture(ours, i);
    StopToken stop;
    int cropped = 0;
    QElapsedTimer t;
    t.start();
    // What the watermark tool's preset does: 4 % off the bottom, on every core.
    imagecrop::cropFiles(pictures, 4, imagecrop::CropSide::Bottom, &stop,
                         [&](qsizetype, const imagecrop::CropOutcome& o) { cropped += o.changed(); });
    const double oursSec = t.nsecsElapsed() / 1e9;

    // The same cut as ours: 4 % of the height off the bottom edge, written back at quality 80.
    const QStringList common{"-gravity", "South", "-chop", "0x4%", "-quality", "80"};
    QStringList halves[2] = {common, common};
    // Even pictures go to the first process and odd ones to the second; 5 pictures split as 0, 2,
    // 4 and 1, 3.
    for (int i = 0; i < count; ++i) halves[i % 2] << nthPicture(theirs, i);
    QProcess mogrify[2];
    t.restart();
    // Both are started before either is waited for, so they overlap and the measured time ends
    // with the slower one.
    for (int k = 0; k < 2; ++k) mogrify[k].start("mogrify", halves[k]);
    bool ran = true;
    for (auto& m : mogrify)
        ran = m.waitForFinished(-1) && m.exitStatus() == QProcess::NormalExit && m.exitCode() == 0 && ran;
    const double theirsSec = t.nsecsElapsed() / 1e9;

    const QSize check = QImage(nthPicture(ours, 0)).size(), peer = QImage(nthPicture(theirs, 0)).size();
    std::printf("watermark crop       %6.1f images/s  (%d in %.2f s, result %dx%d)\n", count / oursSec, count, oursSec,
                check.width(), check.height());
    if (cropped != count) {
        std::printf("only %d of %d pictures were cropped\n", cropped, count);
        return 1;
    }
    if (!ran) {
        std::printf("mogrify did not run: %s\n", qPrintable(mogrify[0].errorString()));
        return 1;
    }
    std::printf("mogrify x2 processes %6.1f images/s  (%d in %.2f s, result %dx%d)\n", count / theirsSec, count,
                theirsSec, peer.width(), peer.height());
    // Both sides handled the same number of pictures, so times can stand in for rates: 6 s against
    // 2 s prints 3.00x.
    std::printf("ratio                %6.2fx ImageMagick (target 3x)\n", theirsSec / oursSec);
    return 0;
}
