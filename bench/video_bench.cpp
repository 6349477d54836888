// The screenshots and transcode jobs next to a plain /bin/sh script running the same FFmpeg command
// lines one after another, rounds alternating. Our time less the jobs' fixed pauses (1 s per transcoded
// file; the screenshots have none and take their frames in process, bench_frames has their figures
// at 1080p) is compared with the script's.
// Usage: bench_video [screenshots|transcode|all] [rounds=5] [transcode clip seconds=1]
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "app/jobs.h"
#include "app/quick_controls.h"
#include "bench_common.h"
#include "components/ffmpeg.h"
#include "platform/process.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "video/video_tools.h"

namespace {
// Builds the input clips, then runs each tool's job and a shell script over them and scores the
// difference in time. The screenshot and transcode benches share one pattern: clips are made once,
// every round gets its own output folders and a new Form, and a Section times both sides and keeps
// the figures. Folders are filled before the clocks start, so preparation counts for neither side.
// File counts decide whether a round is valid, and the first invalid round ends its bench without
// a report.
QString clipName(const QString& folder, int i) {
    return folder + QStringLiteral("/clip%1.mp4").arg(i, 3, 10, QChar('0'));
}

// Only the first clip is encoded; the others are byte copies of it, so every clip costs the same
// to process. QFile::copy refuses to overwrite, so the folder must not hold these names already.
bool makeClips(const QString& ffmpeg, const QString& folder, int count, int seconds) {
    QDir().mkpath(folder);
    const QString first = clipName(folder, 0);
    const platform::ProgramResult r =
        platform::runArguments({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25", "-t", QString::number(seconds), "-y", first});
    if (!r.started || r.exitCode != 0) return false;
    for (int i = 1; i < count; ++i)
        if (!QFile::copy(first, clipName(folder, i))) return false;
    return true;
}

// A fresh folder holding copies of the clips, so no output of an earlier round is found there.
QString freshCopy(const QString& clips, const QString& folder, int count) {
    // Both sides of the screenshot bench write their pictures beside the clips, which is why each
    // side needs a folder of its own in each round.
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) QFile::copy(clipName(clips, i), clipName(folder, i));
    return folder;
}

// The clock covers starting the shell as well as its commands. A failing script is only reported
// here and its time is still returned; play() then judges the round by the files it finds.
double shellSeconds(const QString& script) {
    QElapsedTimer t;
    t.start();
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    // The -1 lifts QProcess's default limit of 30 s, which a long script could exceed.
    if (!sh.waitForFinished(-1) || sh.exitStatus() != QProcess::NormalExit || sh.exitCode() != 0)
        std::printf("  shell script failed: %s\n", qPrintable(sh.errorString()));
    return t.nsecsElapsed() / 1e9;
}

// Calls the job directly with a stop token that nothing here triggers, and times it until it
// returns. The context is built before the clock starts.
double jobSeconds(const JobFn& job, Form& form, AppContext& app, CountingLog& log) {
    StopToken stop;
    JobContext ctx{form, log, stop, app, {}};
    QElapsedTimer t;
    t.start();
    job(ctx);
    return t.nsecsElapsed() / 1e9;
}

int countFiles(const QString& folder, const QString& pattern) {
    // Looks at the folder itself, not at subfolders, so outputs have to lie directly in it to be
    // counted.
    return int(QDir(folder).entryList({pattern}, QDir::Files).size());
}

// Collects the rounds of one bench. The three vectors grow together, one entry per valid round, so
// the same index means the same round in each.
struct Section {
    const char* name;
    int count;
    double pauseSeconds;  // the job's own pauses over the whole run
    double targetPercent;
    std::vector<double> ours, theirs, overhead;

    // One round of both sides; false when either left an output out.
    bool play(int round, const JobFn& job, Form& form, AppContext& app, const QString& script,
              const QString& oursFolder, const QString& theirsFolder, const char* pattern) {
        CountingLog log;
        // Alternate which side goes first, so a drift in the machine's load hits both alike.
        double o = 0, t = 0;
        inTurn(
            round, [&] { o = jobSeconds(job, form, app, log); }, [&] { t = shellSeconds(script); });
        const int made = countFiles(oursFolder, pattern), peerMade = countFiles(theirsFolder, pattern);
        std::printf("  round %d: ours %.2f s (%d %s), sh %.2f s (%d), load %s\n", round + 1, o, made, pattern, t,
                    peerMade, qPrintable(loadText()));
        // Leaves before anything is stored, so a round with missing outputs, which would look too
        // fast, never reaches the medians.
        if (made != count || peerMade != count) return false;
        ours.push_back(o);
        theirs.push_back(t);
        // The pauses come off our time before comparing. With 20 s of pauses, ours at 30.1 s and
        // the script at 10 s, this gives (30.1 - 20 - 10) / 10 * 100 = 1 %. A negative figure
        // means our side was quicker.
        overhead.push_back((o - pauseSeconds - t) / t * 100);
        return true;
    }
    void report() const {
        // This is the median of the per-round percentages, not a percentage worked out from the
        // two median times printed below, so the two can differ slightly.
        const double m = median(overhead);
        std::printf("%s: %d clips, %zu rounds\n", name, count, ours.size());
        std::printf("  ours     median %7.2f s (less %.2f s of pauses: %7.2f s)\n", median(ours), pauseSeconds,
                    median(ours) - pauseSeconds);
        std::printf("  /bin/sh  median %7.2f s\n", median(theirs));
        std::printf("  overhead median %+6.2f %% of the shell's time (per round:", m);
        for (double o : overhead) std::printf(" %+.2f", o);
        std::printf("), target <= %.0f %%: %s\n", targetPercent, m <= targetPercent ? "met" : "MISSED");
    }
};

// A name the registry doesn't know gives an empty JobFn instead of a null dereference.
JobFn findJob(const char* name) {
    const JobSpec* spec = jobRegistry().find(QString::fromUtf8(name));
    return spec ? spec->run : JobFn{};
}

bool benchScreenshots(const QString& ffmpeg, const QString& root, AppContext& app, int rounds) {
    constexpr int kCount = 50;
    const QString clips = root + QStringLiteral("/shot-clips");
    std::printf("preparing %d clips 320x240, 3 s ...\n", kCount);
    if (!makeClips(ffmpeg, clips, kCount, 3)) return false;
    const JobFn job = findJob("screenshots");
    // No pauses to take off, and a target of at most 5 % overhead.
    Section s{"screenshots at 1 s", kCount, 0, 5, {}, {}, {}};
    std::printf("load average before: %s\n", qPrintable(loadText()));
    for (int round = 0; round < rounds; ++round) {
        const QString ours = freshCopy(clips, root + QStringLiteral("/shot-ours-%1").arg(round), kCount);
        const QString theirs = freshCopy(clips, root + QStringLiteral("/shot-sh-%1").arg(round), kCount);
        std::vector<QStringList> commands;
        for (int i = 0; i < kCount; ++i) {
            const QString video = clipName(theirs, i);
            // chopped(4) drops ".mp4", so clip007.mp4 yields clip007.jpg in the same folder, where
            // the "*.jpg" count finds it without counting the clips.
            commands.push_back(screenshotArguments(1, ffmpeg, video, video.chopped(4) + QStringLiteral(".jpg"), 1));
        }
        const QString script = shellScript(commands);
        Form form(quickWindowControls());
        form.setText(video::kVideoBox, ours);
        // Both second boxes get the same value, the second named in the section's title; it lies
        // inside the 3 s clips.
        form.setText(video::kLowSecondBox, QStringLiteral("1"));
        form.setText(video::kHighSecondBox, QStringLiteral("1"));
        if (!s.play(round, job, form, app, script, ours, theirs, "*.jpg")) return false;
    }
    s.report();
    return true;
}

bool benchTranscode(const QString& ffmpeg, const QString& root, AppContext& app, int rounds, int seconds) {
    constexpr int kCount = 20;
    const QString clips = root + QStringLiteral("/cut-clips");
    std::printf("preparing %d clips 320x240, %d s ...\n", kCount, seconds);
    if (!makeClips(ffmpeg, clips, kCount, seconds)) return false;
    const JobFn job = findJob("transcode");
    // One second of pause for each of the 20 clips makes 20 s to subtract; the target is at most 2
    // % overhead.
    Section s{"transcode with the window's defaults", kCount, kCount * 1.0, 2, {}, {}, {}};
    const QString caption = QStringLiteral("  settings: %1x%2, %3 fps, %4")
                                .arg(TranscodeSettings{}.width, TranscodeSettings{}.height,
                                     TranscodeSettings{}.frameRate, TranscodeSettings{}.bitRate);
    std::printf("%s\nload average before: %s\n", qPrintable(caption), qPrintable(loadText()));
    for (int round = 0; round < rounds; ++round) {
        // Here both sides read the shared clips and write elsewhere, so no copies are needed. The
        // output folders must stay apart from the clips, because "*.mp4" would count the inputs
        // too.
        const QString ours = root + QStringLiteral("/cut-ours-%1").arg(round);
        const QString theirs = root + QStringLiteral("/cut-sh-%1").arg(round);
        QDir().mkpath(ours);
        QDir().mkpath(theirs);
        std::vector<QStringList> commands;
        for (int i = 0; i < kCount; ++i)
            commands.push_back(transcodeArguments(ffmpeg, clipName(clips, i),
                                                  theirs + QStringLiteral("/clip%1.mp4").arg(i, 3, 10, QChar('0')),
                                                  TranscodeSettings{}));
        const QString script = shellScript(commands);
        // Only the source and output boxes are set; everything else keeps the form's defaults. The
        // script uses a default TranscodeSettings, so the comparison holds only while those two
        // sets of defaults agree.
        Form form(quickWindowControls());
        form.setText(video::kSourceBox, clips);
        form.setText(video::kOutputBox, ours);
        if (!s.play(round, job, form, app, script, ours, theirs, "*.mp4")) return false;
    }
    s.report();
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rounds show as they end, also into a file
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    // atoi gives 0 for text that is no number, so such an argument ends up as one round.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int seconds = argc > 3 ? std::max(1, atoi(argv[3])) : 1;
    // Clips and outputs all live under this folder, which is removed when main returns.
    QTemporaryDir dir;
    AppContext app;
    app.dataRoot = dir.filePath(QStringLiteral("data-root"));  // no downloaded FFmpeg: the one on PATH
    const QString ffmpeg = ffmpegProgram(app);
    if (ffmpeg.isEmpty()) {
        std::printf("ffmpeg not found on PATH\n");
        return 1;
    }
    std::printf("ffmpeg: %s, load average at start: %s\n", qPrintable(ffmpeg), qPrintable(loadText()));
    bool ok = true;
    // The bench stands before "&& ok", so a failure in one doesn't keep the next from running.
    if (which == "all" || which == "screenshots") ok = benchScreenshots(ffmpeg, dir.path(), app, rounds) && ok;
    if (which == "all" || which == "transcode") ok = benchTranscode(ffmpeg, dir.path(), app, rounds, seconds) && ok;
    std::printf("load average at end: %s\n", qPrintable(loadText()));
    if (!ok) std::printf("a run did not produce every output; figures above are not comparable\n");
    return ok ? 0 : 1;
}
