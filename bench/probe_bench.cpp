// Width and height of N mixed material files (videos and pictures), in-process next to one ffprobe
// run per file. Usage: bench_probe [count=500]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "media/probe.h"

// Builds a throwaway folder of sample files, then times two passes over the same list: first the
// in-process readers, then a child process per file. Each pass adds up widths plus heights, and
// the two sums are compared at the end, so the speed ratio comes with a check on the sizes.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that isn't a number reads as 0 and is raised to 4.
    const int count = argc > 1 ? std::max(4, atoi(argv[1])) : 500;
    QTemporaryDir dir;
    std::printf("preparing %d files ...\n", count);
    // Seeds: two videos, three pictures; the set repeats them under new names.
    auto ffmpeg = [](const QStringList& a) {
        QProcess p;
        p.start("ffmpeg", QStringList{"-v", "error", "-y"} + a);
        // False also when the program can't be started; -1 waits without a time limit.
        return p.waitForFinished(-1) && p.exitCode() == 0;
    };
    const QString v1 = dir.filePath("seed1.mp4"), v2 = dir.filePath("seed2.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=s=1920x1080:d=2", "-pix_fmt", "yuv420p", v1}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=s=1080x1920:d=2", "-pix_fmt", "yuv420p", v2})) {
        std::printf("ffmpeg is needed to make the sample videos\n");
        return 1;
    }
    QImage img(1280, 720, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    img.save(dir.filePath("seed.jpg"), "JPEG", 85);
    img.save(dir.filePath("seed.png"));
    img.save(dir.filePath("seed.bmp"));
    const QStringList seeds{v1, v2, dir.filePath("seed.jpg"), dir.filePath("seed.png"), dir.filePath("seed.bmp")};
    QStringList files;
    for (int i = 0; i < count; ++i) {
        // Seeds are taken in turn: with 500 files each of the five is copied 100 times, giving 200
        // videos and 300 pictures.
        const QString& seed = seeds[i % seeds.size()];
        const QString path = dir.filePath(QString("m%1.%2").arg(i).arg(QFileInfo(seed).suffix()));
        QFile::copy(seed, path);
        files << path;
    }

    QElapsedTimer t;
    t.start();
    qint64 sum = 0;
    for (const QString& f : files) {
        // The copies keep their seed's suffix, which picks the reader here.
        const QSize s = f.endsWith(".mp4") ? media::VideoFrameSize(f) : media::ImageFileSize(f);
        sum += s.width() + s.height();
    }
    const double oursSec = t.nsecsElapsed() / 1e9;

    t.restart();
    qint64 peerSum = 0;
    for (const QString& f : files) {
        QProcess p;
        p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                            "csv=p=0:s=x", f});
        p.waitForFinished(-1);
        // "1920x1080" and a newline become two parts, adding 3000; empty output gives one part and
        // adds nothing, so the sums then differ.
        const QList<QByteArray> wh = p.readAllStandardOutput().trimmed().split('x');
        if (wh.size() == 2) peerSum += wh[0].toInt() + wh[1].toInt();
    }
    // Includes starting each process and reading its output.
    const double theirsSec = t.nsecsElapsed() / 1e9;

    std::printf("VideoFrameSize/ImageFileSize %8.1f files/s  (%d in %.3f s)\n", count / oursSec, count, oursSec);
    std::printf("ffprobe per file             %8.1f files/s  (%d in %.3f s)\n", count / theirsSec, count, theirsSec);
    std::printf("ratio                        %8.1fx ffprobe (target 20x)%s\n", theirsSec / oursSec,
                sum == peerSum ? "" : "  [sizes differ from ffprobe's]");
    return 0;
}
