#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/settingkeys.h"

// A job's log that only counts its lines.
struct CountingLog : LogSink {
    std::atomic<int> lines{0};
    void append(const QString&) override { ++lines; }
};

// A job's log that drops its lines.
struct NullLog : LogSink {
    void append(const QString&) override {}
};

// The load average (1, 5, 15 minutes), printed beside the figures it may have disturbed.
inline QString loadText() {
    double avg[3] = {0, 0, 0};
    if (getloadavg(avg, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(avg[0], 0, 'f', 2).arg(avg[1], 0, 'f', 2).arg(avg[2], 0, 'f', 2);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Figures of the rounds for a line of text: " 1.23 4.56 ...", two decimals each.
inline QString roundsText(const std::vector<double>& v) {
    QString s;
    for (double x : v) s += QStringLiteral(" %1").arg(x, 0, 'f', 2);
    return s;
}

// The median wall time of runs of work, in milliseconds.
inline double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(std::move(times));
}

// A photo-like picture: gradients, shapes and noise, so the encoder has real work to do.
inline QImage benchPicture(int seed) {
    QImage img(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1920, 1080);
    g.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 180, 220));
    g.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 120, 60));
    p.fillRect(img.rect(), g);
    for (int i = 0; i < 60; ++i) {
        p.setBrush(QColor::fromRgb(rng.generate()));
        p.drawEllipse(QPoint(rng.bounded(1920), rng.bounded(1080)), rng.bounded(20, 300), rng.bounded(20, 300));
    }
    p.end();
    for (int y = 0; y < 1080; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < 1920; ++x) {
            const int n = int(rng.bounded(16)) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    return img;
}

// The i-th picture of a bench folder: 0000.jpg, 0001.jpg, ...
inline QString nthPicture(const QString& folder, int i) {
    return folder + QString("/%1.jpg").arg(i, 4, 10, QChar('0'));
}

// count full-HD JPEGs at quality in ours (eight distinct pictures, then copies of them), and a copy of each
// in theirs for the peer tool.
inline void fillPictures(const QString& ours, const QString& theirs, int count, int quality) {
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    for (int i = 0; i < count; ++i) {
        if (i < 8)
            benchPicture(i).save(nthPicture(ours, i), "JPEG", quality);
        else
            QFile::copy(nthPicture(ours, i % 8), nthPicture(ours, i));
        QFile::copy(nthPicture(ours, i), nthPicture(theirs, i));
    }
}

// Runs program to its end, its errors shown on ours; true when it exited normally with 0.
inline bool runProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// to as a hard link to from, or a copy of it where no link can be made.
inline bool linkOrCopy(const QString& from, const QString& to) {
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to);
}

// The i-th H.264 clip of a set at path: 29.97 frames a second, a key frame every gop frames (no extra ones
// at scene cuts), a moving test pattern with grain (8 + 4 i) and hue (60 i), so the decoder has a camera's
// kind of work and the clips of a set differ.
inline bool makeGrainClip(const QString& path, int i, const QString& size, int seconds, int gop) {
    const QString source =
        QStringLiteral("testsrc2=size=%1:rate=30000/1001:duration=%2,noise=alls=%3:allf=t+u,hue=h=%4")
            .arg(size)
            .arg(seconds)
            .arg(8 + 4 * i)
            .arg(i * 60);
    return runProgram(
        QStringLiteral("ffmpeg"),
        {"-nostdin",      "-v",      "error",    "-y",   "-f", "lavfi",    "-i",      source, "-c:v",
         "libx264",       "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-g",   QString::number(gop),
         "-sc_threshold", "0",       path});
}

// This thread, and the programs it starts, run on one core only while it lives: the last core allowed,
// as the first takes most of the machine's interrupts.
class OneCore {
   public:
    OneCore() {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = CPU_SETSIZE - 1; c >= 0; --c)
            if (CPU_ISSET(c, &before_)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof before_, &before_); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

   private:
    cpu_set_t before_;
};

// CPU time of this thread, and of the children waited for, in milliseconds: what one core spent, however
// many other programs share it.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
inline double childrenCpuMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    const auto ms = [](const timeval& v) { return double(v.tv_sec) * 1e3 + double(v.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// arg quoted for /bin/sh.
inline QString shellQuoted(const QString& arg) {
    QString s = arg;
    s.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + s + u'\'';
}

// A /bin/sh script running the commands one after another, one a line, each quoted, their input and
// output thrown away.
inline QString shellScript(const std::vector<QStringList>& commands) {
    QString script;
    for (const QStringList& c : commands) {
        QStringList quoted;
        for (const QString& a : c) quoted << shellQuoted(a);
        script += quoted.join(u' ') + QStringLiteral(" </dev/null >/dev/null 2>&1\n");
    }
    return script;
}

// No service setting comes from this process's environment: the benches set their own.
inline void clearServiceEnvironment() {
    for (const settings::Setting& s : settings::serviceSettings())
        qunsetenv(settings::envName(s.key).toLatin1().constData());
}

// app with its run folder and data root under root, and an OpenAI-compatible chat server at url (model
// "bench") as its text provider, parallel requests at a time.
inline void useChatServer(AppContext& app, const QString& root, const std::string& url, int parallel) {
    app.runDir = root + QStringLiteral("/run");
    app.dataRoot = root + QStringLiteral("/data");
    QDir().mkpath(app.runDir);
    app.services.setValue(settings::kTextProvider, QStringLiteral("openai"));
    app.services.setValue(settings::kTextUrl, QString::fromStdString(url));
    app.services.setValue(settings::kTextModel, QStringLiteral("bench"));
    app.services.setValue(settings::kAiParallel, QString::number(parallel));
}

// The two sides of a round: first then second in even rounds, second then first in odd ones, so a drift in
// the machine's load hits both alike.
template <class First, class Second>
void inTurn(int round, First&& first, Second&& second) {
    if (round % 2 == 0) {
        first();
        second();
    } else {
        second();
        first();
    }
}

// The title a rename prompt asks about: the text between 【 and 】执行, or "?".
inline std::string promptTitle(const std::string& prompt) {
    const std::string open = "【", close = "】执行";
    const size_t a = prompt.find(open), b = prompt.find(close);
    return a == std::string::npos || b == std::string::npos ? "?" : prompt.substr(a + open.size(), b - a - open.size());
}
