// Bottom crop of N full-HD JPEGs (quality 80 out), next to ImageMagick's mogrify on copies of the
// same files. Usage: bench_crop [count=200]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_common.h"
#include "services/download.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours"), theirs = dir.filePath("imagemagick");
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    std::printf("preparing %d JPEGs 1920x1080 ...\n", count);
    for (int i = 0; i < count; ++i) {
        const QString name = QString("/%1.jpg").arg(i, 4, 10, QChar('0'));
        if (i < 8)
            benchPicture(i).save(ours + name, "JPEG", 90);
        else
            QFile::copy(ours + QString("/%1.jpg").arg(i % 8, 4, 10, QChar('0')), ours + name);
        QFile::copy(ours + name, theirs + name);
    }

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) CropBottomByPercent(ours + QString("/%1.jpg").arg(i, 4, 10, QChar('0')), {}, 4);
    const double oursSec = t.nsecsElapsed() / 1e9;

    QStringList args{"-gravity", "South", "-chop", "0x4%", "-quality", "80"};
    for (int i = 0; i < count; ++i) args << theirs + QString("/%1.jpg").arg(i, 4, 10, QChar('0'));
    QProcess mogrify;
    t.restart();
    mogrify.start("mogrify", args);
    const bool ran =
        mogrify.waitForFinished(-1) && mogrify.exitStatus() == QProcess::NormalExit && mogrify.exitCode() == 0;
    const double theirsSec = t.nsecsElapsed() / 1e9;

    const QSize check = QImage(ours + "/0000.jpg").size(), peer = QImage(theirs + "/0000.jpg").size();
    std::printf("CropBottomByPercent  %6.1f images/s  (%d in %.2f s, result %dx%d)\n", count / oursSec, count, oursSec,
                check.width(), check.height());
    if (!ran) {
        std::printf("mogrify did not run: %s\n", qPrintable(mogrify.errorString()));
        return 1;
    }
    std::printf("mogrify -chop 0x4%%   %6.1f images/s  (%d in %.2f s, result %dx%d)\n", count / theirsSec, count,
                theirsSec, peer.width(), peer.height());
    std::printf("ratio                %6.2fx ImageMagick (target 1.5x)\n", theirsSec / oursSec);
    return 0;
}
