// Screenshots of many clips in process (seek, decode, JPEG on every allowed core, one decoder thread per
// clip but for the last few), by the reader alone and by the screenshot job itself (its Form, log, journal
// and cover placement), next to the two peers doing the same work on the same cores: a loop of `ffmpeg -ss S
// -i CLIP -frames:v 1 OUT.jpg` (the job's first command line) and a loop of `ffmpegthumbnailer -s 0 -t S`.
// Rounds rotate which side goes first; the figure is the median of the per-round ratios (peer time / ours,
// above 1 means ours is faster). Then the time one 1080p clip takes on one core, for the AI rename. Usage: bench_frames
// [rounds=5] [clips=50] [WxH=1920x1080] [clip seconds=12] [all|screenshots|onecore] Pin the whole run to a set of cores
// with taskset; every side inherits it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/quick_controls.h"
#include "bench_common.h"
#include "files/files.h"
#include "media/frames.h"
#include "media/jpegwrite.h"
#include "platform/cores.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "video/video_tools.h"

namespace {

constexpr int kSecond = 5;    // the same second for every side: whole, as ffmpegthumbnailer takes hh:mm:ss
constexpr int kQuality = 80;  // ffmpegthumbnailer's default (-q 8)
constexpr int kDistinct = 5;  // distinct clips; the rest are hard links to them

QString clipName(const QString& folder, int i) {
    return folder + QStringLiteral("/clip%1.mp4").arg(i, 3, 10, QChar('0'));
}

// count clips of 29.97 frames a second with a key frame every gop frames (no extra ones at scene cuts):
// a moving test pattern with grain, so the decoder has a camera's kind of work.
bool makeClips(const QString& folder, int count, int gop, const QString& size, int seconds) {
    QDir().mkpath(folder);
    for (int i = 0; i < std::min(count, kDistinct); ++i)
        if (!makeGrainClip(clipName(folder, i), i, size, seconds, gop)) return false;
    // The rest are hard links to them: the distinct clips' bytes once on disk, read alike by every side.
    for (int i = kDistinct; i < count; ++i)
        if (!linkOrCopy(clipName(folder, i % kDistinct), clipName(folder, i))) return false;
    return true;
}

// One /bin/sh running the peer once per clip, one after another, as a job that starts a program per clip.
double shellSeconds(const std::vector<QStringList>& commands) {
    const QString script = shellScript(commands);
    QElapsedTimer t;
    t.start();
    if (!runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}))
        std::printf("  a peer's script failed\n");
    return t.nsecsElapsed() / 1e9;
}

std::atomic<int> failures{0};

// Ours: every clip's frame at kSecond as a new JPEG in out, on threads clips at once.
double oursSeconds(const QString& clips, const QString& out, int count, int threads) {
    QDir().mkpath(out);
    QElapsedTimer t;
    t.start();
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                const media::Frame frame = media::readFrame(
                    clipName(clips, i), kSecond, {.decoderThreads = media::decoderThreadsFor(count - i, threads)});
                QString reason;
                const QByteArray jpeg = frame.ok() ? media::encodeJpeg(frame.image, kQuality, &reason) : QByteArray();
                if (jpeg.isEmpty() ||
                    !files::writeNewFile(QStringLiteral("%1/clip%2.jpg").arg(out).arg(i, 3, 10, QChar('0')), jpeg)) {
                    ++failures;
                    std::printf("  clip %d: %s%s\n", i, qPrintable(frame.reason), qPrintable(reason));
                }
            }
        });
    for (std::thread& w : workers) w.join();
    return t.nsecsElapsed() / 1e9;
}

int countFiles(const QString& folder) {
    return int(QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
}

void removeCovers(const QString& folder) {
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files))
        QFile::remove(folder + u'/' + name);
}

// The screenshot job at kSecond over the clips folder, as its button runs it; the covers land beside the
// clips (removed before, so nothing is replaced).
double jobSeconds(const QString& clips, AppContext& app) {
    removeCovers(clips);
    Form form(quickWindowControls());
    form.setText(video::kVideoBox, clips);
    form.setText(video::kLowSecondBox, QString::number(kSecond));
    form.setText(video::kHighSecondBox, QString::number(kSecond));
    CountingLog log;
    StopToken stop;
    JobContext ctx{form, log, stop, app, {}};
    QElapsedTimer t;
    t.start();
    screenshotJob(ctx);
    return t.nsecsElapsed() / 1e9;
}

struct Figures {
    std::vector<double> ours, job, ffmpeg, thumbnailer, ffmpegRatio, thumbnailerRatio, jobFfmpegRatio,
        jobThumbnailerRatio;
};

bool benchScreenshots(const QString& root, const char* name, int gop, int count, int rounds, const QString& size,
                      int seconds, int cores, AppContext& app) {
    const QString clips = root + QStringLiteral("/clips-g%1").arg(gop);
    std::printf("\n%s: preparing %d clips %s, %d s, 29.97 fps, key frame every %d frames (%d distinct) ...\n", name,
                count, qPrintable(size), seconds, gop, std::min(count, kDistinct));
    if (!makeClips(clips, count, gop, size, seconds)) return false;
    Figures f;
    for (int round = 0; round < rounds; ++round) {
        const QString ours = root + QStringLiteral("/ours"), ff = root + QStringLiteral("/ffmpeg"),
                      th = root + QStringLiteral("/thumbnailer");
        for (const QString& d : {ours, ff, th}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        std::vector<QStringList> ffmpegLoop, thumbnailerLoop;
        for (int i = 0; i < count; ++i) {
            const QString jpg = QStringLiteral("/clip%1.jpg").arg(i, 3, 10, QChar('0'));
            ffmpegLoop.push_back({"ffmpeg", "-ss", QStringLiteral("00:00:%1").arg(kSecond, 2, 10, QChar('0')), "-i",
                                  clipName(clips, i), "-frames:v", "1", ff + jpg, "-y"});
            thumbnailerLoop.push_back({"ffmpegthumbnailer", "-i", clipName(clips, i), "-o", th + jpg, "-s", "0", "-q",
                                       QString::number(kQuality / 10), "-t",
                                       QStringLiteral("00:00:%1").arg(kSecond, 2, 10, QChar('0'))});
        }
        // Four sides, each round starting with the next one, so a drift in the machine's load hits all alike.
        double o = 0, j = 0, a = 0, b = 0;
        for (int k = 0; k < 4; ++k) {
            switch ((round + k) % 4) {
                case 0:
                    o = oursSeconds(clips, ours, count, cores);
                    break;
                case 1:
                    j = jobSeconds(clips, app);
                    break;
                case 2:
                    a = shellSeconds(ffmpegLoop);
                    break;
                case 3:
                    b = shellSeconds(thumbnailerLoop);
                    break;
            }
        }
        std::printf(
            "  round %d: reader %.2f s (%d jpg), job %.2f s (%d), ffmpeg loop %.2f s (%d), ffmpegthumbnailer %.2f s "
            "(%d), load %s\n",
            round + 1, o, countFiles(ours), j, countFiles(clips), a, countFiles(ff), b, countFiles(th),
            qPrintable(loadText()));
        if (countFiles(ours) != count || countFiles(clips) != count || countFiles(ff) != count ||
            countFiles(th) != count)
            return false;
        f.ours.push_back(o);
        f.job.push_back(j);
        f.ffmpeg.push_back(a);
        f.thumbnailer.push_back(b);
        f.ffmpegRatio.push_back(a / o);
        f.thumbnailerRatio.push_back(b / o);
        f.jobFfmpegRatio.push_back(a / j);
        f.jobThumbnailerRatio.push_back(b / j);
    }
    removeCovers(clips);
    std::printf("%s, %d clips, %d rounds, %d cores:\n", name, count, rounds, cores);
    std::printf("  reader alone      median %6.2f s\n", median(f.ours));
    std::printf("  screenshot job    median %6.2f s (JPEG quality 90)\n", median(f.job));
    std::printf("  ffmpeg loop       median %6.2f s\n", median(f.ffmpeg));
    std::printf("  ffmpegthumbnailer median %6.2f s\n", median(f.thumbnailer));
    std::printf("  ratio ffmpeg loop / job:       median %.2f (rounds:%s), target >= 1.5: %s\n",
                median(f.jobFfmpegRatio), qPrintable(roundsText(f.jobFfmpegRatio)),
                median(f.jobFfmpegRatio) >= 1.5 ? "met" : "MISSED");
    std::printf("  ratio ffmpegthumbnailer / job: median %.2f (rounds:%s), target >= 1.2: %s\n",
                median(f.jobThumbnailerRatio), qPrintable(roundsText(f.jobThumbnailerRatio)),
                median(f.jobThumbnailerRatio) >= 1.2 ? "met" : "MISSED");
    std::printf("  ratio ffmpeg loop / reader:       median %.2f (rounds:%s)\n", median(f.ffmpegRatio),
                qPrintable(roundsText(f.ffmpegRatio)));
    std::printf("  ratio ffmpegthumbnailer / reader: median %.2f (rounds:%s)\n", median(f.thumbnailerRatio),
                qPrintable(roundsText(f.thumbnailerRatio)));
    return true;
}

// One clip on one core, as the AI rename takes it: open, three frames at spread-out seconds scaled to a
// 1024 long side, each as JPEG; the exact frames and the key frames before those seconds. Medians over
// the distinct clips, several runs each.
void benchOneCore(const QString& root, int gop) {
    const QString clips = root + QStringLiteral("/clips-g%1").arg(gop);
    std::vector<double> open, exactOne, exactThree, keyOne, keyThree, full;
    const auto clipRun = [&](const QString& clip, media::Seek seek, std::vector<double>* first,
                             std::vector<double>* three) {
        QElapsedTimer t;
        t.start();
        media::ClipReader reader(clip, {.decoderThreads = 1});
        open.push_back(t.nsecsElapsed() / 1e6);
        const double d = reader.info().durationSeconds;
        for (const double at : {double(kSecond), d * 0.25, d * 0.75}) {
            if (media::encodeJpeg(reader.frameAt(at, 1024, seek).image, kQuality).isEmpty()) ++failures;
            if (first && at == kSecond) first->push_back(t.nsecsElapsed() / 1e6);
        }
        three->push_back(t.nsecsElapsed() / 1e6);
    };
    {
        OneCore pinned;
        for (int run = 0; run < 4; ++run)
            for (int i = 0; i < kDistinct; ++i) {
                clipRun(clipName(clips, i), media::Seek::Exact, &exactOne, &exactThree);
                clipRun(clipName(clips, i), media::Seek::KeyFrame, &keyOne, &keyThree);
                QElapsedTimer t;
                t.start();
                const media::Frame frame = media::readFrame(clipName(clips, i), kSecond, {.decoderThreads = 1});
                if (media::encodeJpeg(frame.image, kQuality).isEmpty()) ++failures;
                full.push_back(t.nsecsElapsed() / 1e6);
            }
    }
    std::printf("one core, key frame every %d frames (load %s):\n", gop, qPrintable(loadText()));
    std::printf("  open %.1f ms; open + exact frame at %d s, 1024 px, JPEG %.1f ms; full size %.1f ms\n", median(open),
                kSecond, median(exactOne), median(full));
    std::printf("  open + key frame before %d s, 1024 px, JPEG %.1f ms\n", kSecond, median(keyOne));
    std::printf("  open + 3 frames (%d s, 25 %%, 75 %%), 1024 px, JPEG: exact %.1f ms, key frames %.1f ms\n", kSecond,
                median(exactThree), median(keyThree));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 50;
    const QString size = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("1920x1080");
    const int seconds = argc > 4 ? std::max(kSecond + 1, atoi(argv[4])) : 12;
    const QString parts = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("all");
    QString reason;
    if (!media::framesAvailable(&reason)) {
        std::printf("%s\n", qPrintable(reason));
        return 1;
    }
    for (const char* peer : {"ffmpeg", "ffmpegthumbnailer"})
        if (QStandardPaths::findExecutable(QString::fromUtf8(peer)).isEmpty()) {
            std::printf("%s not found on PATH (scripts/setup installs it)\n", peer);
            return 1;
        }
    QTemporaryDir dir;
    AppContext app;
    app.dataRoot = dir.filePath(QStringLiteral("data-root"));  // the job's journal, never the user's
    const int cores = platform::usableCores();
    std::printf("%d usable cores (the machine has %u), JPEG quality %d, second %d, load average at start: %s\n", cores,
                std::thread::hardware_concurrency(), kQuality, kSecond, qPrintable(loadText()));
    bool ok = true;
    for (const int gop : {30, 300}) {
        const char* name = gop == 30 ? "key frame every 1 s" : "key frame every 10 s";
        if (parts == "onecore")
            ok = makeClips(dir.path() + QStringLiteral("/clips-g%1").arg(gop), kDistinct, gop, size, seconds) && ok;
        else
            ok = benchScreenshots(dir.path(), name, gop, count, rounds, size, seconds, cores, app) && ok;
    }
    if (parts != "screenshots")
        for (const int gop : {30, 300}) benchOneCore(dir.path(), gop);
    std::printf("load average at end: %s\n", qPrintable(loadText()));
    if (!ok || failures) std::printf("a run did not produce every output; figures above are not comparable\n");
    return ok && !failures ? 0 : 1;
}
