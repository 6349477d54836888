// Sorting N mixed pictures and clips by resolution (every size read through the probes), next to one
// `exiftool -fast` call reading the sizes of the same files. Usage: bench_classify [count=500]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_common.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "materials/sorting.h"

// Times classifyJob on a folder of generated pictures and clips, then times exiftool reading image
// sizes under the same folder, and prints both rates with their ratio. Five seed files are made
// once and copied in turn, so preparation stays cheap and outside both timings. The job runs
// inside this process, while exiftool's time includes starting it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
    QTemporaryDir dir;
    const QString material = dir.filePath("material"), seeds = dir.filePath("seeds");
    QDir().mkpath(material);
    QDir().mkpath(seeds);
    std::printf("preparing %d files (pictures and clips) ...\n", count);
    const QImage big = benchPicture(1);
    big.save(seeds + "/a.jpg", "JPEG", 80);
    // scaled() ignores the aspect ratio by default, so the result is exactly 720x1280, the size of
    // the portrait clip.
    big.scaled(720, 1280).save(seeds + "/b.png");
    // One pixel narrower than the 1280x720 clip, so the mix holds two nearly equal resolutions.
    big.scaled(1279, 720).save(seeds + "/c.jpg", "JPEG", 80);
    for (const char* size : {"1280x720", "720x1280"}) {
        QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", QString("color=s=%1:d=1").arg(size),
                                     "-pix_fmt", "yuv420p", seeds + QString("/%1.mp4").arg(size)});
    }
    const QStringList kinds = {"a.jpg", "b.png", "c.jpg", "1280x720.mp4", "720x1280.mp4"};
    for (int i = 0; i < count; ++i) {
        const QString seed = kinds[i % kinds.size()];
        // The number keeps copies of one seed apart: file 7 takes kind 7 % 5 = 2 and becomes
        // 0007_c.jpg.
        QFile::copy(seeds + u'/' + seed, material + QString("/%1_%2").arg(i, 4, 10, QChar('0')).arg(seed));
    }

    Form form({{sorting::kClassifyFolderBox, ControlKind::Edit, material},
               {sorting::kClassifyTargetBox, ControlKind::Edit, dir.filePath("out")},
               {sorting::kDamagedRadio, ControlKind::Radio, {}, true}});
    NullLog log;
    StopToken stop;
    AppContext context;
    JobContext ctx{form, log, stop, context, {}};
    QElapsedTimer t;
    t.start();
    classifyJob(ctx);
    const double oursSec = t.nsecsElapsed() / 1e9;

    QProcess exiftool;
    t.restart();
    exiftool.start("exiftool", {"-fast", "-q", "-q", "-s3", "-ImageSize", "-r", material});
    const bool ran = exiftool.waitForFinished(-1) && exiftool.exitStatus() == QProcess::NormalExit;
    const double theirsSec = t.nsecsElapsed() / 1e9;
    // -s3 prints bare values, one to a line, so the newlines count the sizes read.
    const int lines = exiftool.readAllStandardOutput().count('\n');

    std::printf("classify             %7.1f files/s  (%d in %.2f s)\n", count / oursSec, count, oursSec);
    if (!ran) {
        std::printf("exiftool did not run: %s\n", qPrintable(exiftool.errorString()));
        return 1;
    }
    std::printf("exiftool -fast       %7.1f files/s  (%d sizes in %.2f s)\n", count / theirsSec, lines, theirsSec);
    // Above 1 means the job was faster: 4 s against 2 s prints 2.00x.
    std::printf("ratio                %7.2fx exiftool (target 2x)\n", theirsSec / oursSec);
    return 0;
}
