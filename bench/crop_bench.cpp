// Bottom crop of N full-HD JPEGs (quality 80 out), next to ImageMagick's mogrify on copies of the
// same files. Usage: bench_crop [count=200]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_common.h"
#include "images/imagecrop.h"

// Crops one set of pictures in process, one by one, then hands an identical set to a single
// mogrify process with the same 4 percent and quality 80. Both sets are made before any timing
// starts.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to 1, so picture 0 exists for the size
    // check.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours"), theirs = dir.filePath("imagemagick");
    std::printf("preparing %d JPEGs 1920x1080 ...\n", count);
    fillPictures(ours, theirs, count, 90);

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) imagecrop::CropBottomByPercent(nthPicture(ours, i), {}, 4);
    const double oursSec = t.nsecsElapsed() / 1e9;

    QStringList args{"-gravity", "South", "-chop", "0x4%", "-quality", "80"};
    // All paths go into one command line, so the cost of starting mogrify is paid once, not per
    // picture.
    for (int i = 0; i < count; ++i) args << nthPicture(theirs, i);
    QProcess mogrify;
    t.restart();
    mogrify.start("mogrify", args);
    const bool ran =
        mogrify.waitForFinished(-1) && mogrify.exitStatus() == QProcess::NormalExit && mogrify.exitCode() == 0;
    const double theirsSec = t.nsecsElapsed() / 1e9;

    // Read back after both timings, to show that the two sides cut to comparable sizes.
    const QSize check = QImage(nthPicture(ours, 0)).size(), peer = QImage(nthPicture(theirs, 0)).size();
    std::printf("CropBottomByPercent  %6.1f images/s  (%d in %.2f s, result %dx%d)\n", count / oursSec, count, oursSec,
                check.width(), check.height());
    if (!ran) {
        std::printf("mogrify did not run: %s\n", qPrintable(mogrify.errorString()));
        return 1;
    }
    std::printf("mogrify -chop 0x4%%   %6.1f images/s  (%d in %.2f s, result %dx%d)\n", count / theirsSec, count,
                theirsSec, peer.width(), peer.height());
    // Their time over ours: 4 s against 2 s prints 2.00x. Missing the target doesn't change the
    // exit code.
    std::printf("ratio                %6.2fx ImageMagick (target 1.5x)\n", theirsSec / oursSec);
    return 0;
}
