/*
 * Finds FFmpeg, plans which files to transcode and runs FFmpeg on them one after another. The
 * button's job makes the plan and carries it out at once, while a preview hands in a plan made
 * earlier together with a Sighting that tells whether a file has changed since. Both ways meet in
 * transcodePlanned, which writes each result to a held part file, moves it to its final name only
 * after FFmpeg succeeded, and only then may discard the source. A stop is checked between files
 * and passed to the running FFmpeg.
 */
#include "video/video_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

#include "components/ffmpeg.h"
#include "files/files.h"
#include "files/material.h"
#include "journal/plan.h"
#include "net/download.h"
#include "platform/process.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobprogress.h"
#include "shell/jobsummary.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "video/video_shared.h"

using namespace video;
using namespace video::shared;

namespace {
// What a transcode's plan keeps beside its journal settings: the output folder, and whether it is the
// default one (made at the run, and shown in its box).
const QString kOutputSetting = QStringLiteral("output");
const QString kDefaultOutputSetting = QStringLiteral("defaultOutput");

// bounded(26) gives 0 to 25, so the letters run from a to z; n of 0 or less gives an empty string.
QString randomLetters(int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    return s;
}

// The file FFmpeg writes a result to, held by this run until the result has its name.
files::HeldTemporary partFile(const QString& folder, const QString& extension) {
    // extension comes without its dot. The part file carries the real extension because FFmpeg
    // picks the container from the output's name.
    return files::HeldTemporary(folder, kPartPrefix, u'.' + extension);
}

// skip is never entered, so what lies below it is left out too; an output folder above the source
// leaves every subfolder of the source in.
void collectFolders(const QString& folder, const QString& skip, QStringList& out) {
    // Symbolic links are left out, so a link back to a parent cannot make the recursion endless.
    const QStringList names =
        QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString& name : names) {
        const QString sub = folder + u'/' + name;
        // The match is on exact text, so skip must be spelled as folder, a slash and the names
        // below it. The default output, source + "/已转码", has that form. An empty skip matches
        // nothing.
        if (sub == skip) continue;
        out << sub;
        collectFolders(sub, skip, out);
    }
}

// "  Duration: 00:01:02.50, start: ..." from FFmpeg's input report, in microseconds.
qint64 durationOf(const QByteArray& line) {
    // Returns -1 when the line has no duration and 0 when it has one that cannot be read. The
    // label is 10 characters and the time 11, so "00:01:02.50" splits into three parts and gives
    // 62.5 s, or 62500000. "Duration: N/A, start: ..." splits into two parts and gives 0, which
    // ends the caller's search but leaves the percentage unknown.
    const qsizetype at = line.indexOf("Duration: ");
    if (at < 0) return -1;
    const QList<QByteArray> parts = line.mid(at + 10, 11).split(':');
    if (parts.size() != 3) return 0;
    bool h = false, m = false, s = false;
    const double total = parts[0].toInt(&h) * 3600.0 + parts[1].toInt(&m) * 60.0 + parts[2].toDouble(&s);
    return h && m && s ? qint64(total * 1e6) : 0;
}

// -1 stands for both another key and a value that is no number, such as "N/A", so the caller can
// simply try the next key. "out_time_us=1500000" with its key gives 1500000.
qint64 valueAfter(const QByteArray& line, const char* key) {
    if (!line.startsWith(key)) return -1;
    bool ok = false;
    const qint64 v = line.mid(qsizetype(qstrlen(key))).trimmed().toLongLong(&ok);
    return ok ? v : -1;
}

// Moves a finished transcode to the first free name; never over a file.
QString placeOutput(const QString& part, const QString& folder, const QString& name) {
    QString target = folder + u'/' + name;
    // The plain name is tried first, then up to 19 names with five random letters in front, such
    // as qwert_clip.mp4. A failed move also leads to a new name, and an empty result tells the
    // caller that the part file was not placed.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!QFileInfo::exists(target) && files::plainMove(part, target)) return target;
        target = folder + u'/' + randomLetters(5) + u'_' + name;
    }
    return {};
}

QString ffmpegOrSay(JobContext& ctx) {
    // The check can end without a component, when the user declines or the download fails, so the
    // program is looked up again afterwards. An empty return means the refusal has been given and
    // the caller just leaves.
    EnsureFfmpeg(ctx);
    const QString ffmpeg = ffmpegProgram(ctx.app);
    if (ffmpeg.isEmpty()) ctx.refuse(QStringLiteral("未找到 FFmpeg 组件，视频功能暂不可用"));
    return ffmpeg;
}

void logNotUtf8(JobContext& ctx, const QStringList& folders) {
    for (const QString& f : folders) ctx.log.append(files::notUtf8Line(f));
}

// Reads the boxes at the moment of the call. transcodePlanned calls this for each file, so a value
// changed during a run applies from the next file on.
TranscodeSettings readSettings(JobContext& ctx) {
    return {.width = ctx.form.text(kWidthBox),
            .height = ctx.form.text(kHeightBox),
            .bitRate = ctx.form.text(kBitRateBox),
            .frameRate = ctx.form.text(kFrameRateBox),
            .forceRateAndBitRate = ctx.form.checked(kForceCheck),
            .gpu = ctx.form.checked(kGpuCheck)};
}

}  // namespace

// Each refusal, and a stop, returns a default Planned instead of a partial list; callers test
// ready before using anything else in it.
journal::Planned planTranscode(JobContext& ctx) {
    const QString source = existingMaterialFolder(ctx, kSourceBox);
    if (source.isEmpty()) return {};
    const QString typed = ctx.form.text(kOutputBox).trimmed();
    QString why;
    const QString output =
        typed.isEmpty() ? source + QStringLiteral("/已转码") : files::folderFromTyped(typed, QStringLiteral("保存目录"), &why);
    if (output.isEmpty()) {
        ctx.refuse(why);
        return {};
    }
    // Only a typed folder has to exist already. The default one may be missing here, because
    // planning creates nothing and transcodePlanned makes it.
    if (!typed.isEmpty() && !QFileInfo(output).isDir()) {
        ctx.refuse(QStringLiteral("保存目录不存在：") + QDir::toNativeSeparators(output));
        return {};
    }
    const QString format = ctx.form.text(kFormatBox);
    const bool discard = ctx.form.checked(kDeleteCheck);
    journal::Planned p{
        .ready = true,
        .folders = {source},
        .settings = {
            {QStringLiteral("format"), format}, {kOutputSetting, output}, {kDefaultOutputSetting, typed.isEmpty()}}};
    QStringList notUtf8;
    // Leaving out the output folder keeps earlier results below the source from being transcoded
    // again. When the output is the source itself there is no subfolder to leave out, so the skip
    // is empty.
    const QStringList list = transcodeListing(source, output == source ? QString() : output, &notUtf8);
    logNotUtf8(ctx, notUtf8);
    // The outputs are new files; only the sources the user asked to be rid of are steps.
    const QString what = discard ? QStringLiteral("转码后放入回收站") : QStringLiteral("转码");
    for (const QString& file : list) {
        if (ctx.stopped()) return {};
        // The step is filled in even when hasStep is false, because transcodePlanned takes each
        // source's path from step.path. hasStep alone says whether the source is listed as going
        // to the trash.
        p.plan << journal::Action{.step = {journal::Kind::Trash, file, {}},
                                  .hasStep = discard,
                                  .what = what,
                                  .shownTo = output + u'/' + files::fileName(file) + u'.' + format};
    }
    return p;
}

QStringList transcodeDryRun(JobContext& ctx) {
    const journal::Planned p = planTranscode(ctx);
    if (!p.ready) return {};
    // The plan is made before this test, so a bad folder is refused whether or not the box is
    // ticked.
    if (!ctx.form.checked(kDeleteCheck)) {
        ctx.log.append(QStringLiteral("转码后不删除原素材：没有要移动的文件"));
        return {};
    }
    return journal::dryRunLines(p.plan, p.folders);
}

namespace {
void transcodePlanned(JobContext& ctx, const QString& ffmpeg, const journal::Planned& planned,
                      const journal::Sighting* seen) {
    if (!planned.ready) return;
    std::optional<JobSummary> own;
    JobSummary& summary = JobSummary::of(ctx, own, QStringLiteral("转码"));
    const QString source = planned.folders.value(0);
    // The output folder the plan named: made (and shown in its box) when the box was empty.
    const QString output = planned.settings.value(kOutputSetting).toString();
    // The flag was set at planning time, so a default folder is made even if the output box has
    // been filled in since. A typed folder is checked again instead, as it may have gone after a
    // preview.
    if (planned.settings.value(kDefaultOutputSetting).toBool()) {
        ctx.form.setText(kOutputBox, QDir::toNativeSeparators(output));
        if (!QDir().mkpath(output)) {
            ctx.log.append(QStringLiteral("无法创建保存目录：") + QDir::toNativeSeparators(output));
            summary.fail(QStringLiteral("无法创建保存目录"));
            return;
        }
    } else if (!QFileInfo(output).isDir()) {
        summary.fail(QStringLiteral("保存目录不存在：") + QDir::toNativeSeparators(output));
        return;
    }

    // Part files are written directly in the output folder, so its subfolders need no search. This
    // runs before the first part file of this run is made.
    files::reportRemovedLeftovers(ctx, removeKilledRunsParts(output, false));

    const journal::Plan& items = planned.plan;
    const qsizetype n = items.size();
    HeadlessProgress headless(ctx);
    summary.setTotal(n);
    // An empty list is recorded as a failure but does not return yet: the loop is passed over, and
    // the n == 0 test near the end leaves before the success message.
    if (n == 0) summary.fail(QStringLiteral("素材目录里没有文件：") + QDir::toNativeSeparators(source));
    JobProgress progress(ctx, kTranscodeBar, n);
    // Sources the user asked to be rid of go to the trash, journalled, so undo can bring them back.
    journal::Discarder discarder(ctx, QStringLiteral("transcode"), {source},
                                 {{QStringLiteral("format"), planned.settings.value(QStringLiteral("format"))}});
    int rechecked = 0;
    bool stopped = false;
    // A run from the preview takes only the steps it listed, each while its file is still as listed.
    const auto changed = [&](qsizetype i) {
        // Without a Sighting nothing counts as changed. Each call that finds a change logs it and
        // adds to rechecked, so this is asked only where the answer is acted on.
        const QString why = seen ? seen->recheck(i, items[i].step) : QString();
        if (!why.isEmpty()) {
            ctx.log.append(why);
            ++rechecked;
        }
        return !why.isEmpty();
    };
    for (qsizetype i = 0; i < n && !stopped; ++i) {
        if (ctx.stopped()) break;
        progress.at(i);
        const QString& file = items[i].step.path;
        if (changed(i)) {
            summary.skipped();
            continue;
        }
        const QString format = ctx.form.text(kFormatBox);
        const QString name = files::fileName(file) + u'.' + format;
        // Declared inside the loop, so the hold lasts for this file only and ends on every way out
        // of the iteration, continue and break included.
        const files::HeldTemporary held = partFile(output, format);
        const QString& part = held.path();
        if (part.isEmpty()) {
            summary.failed();
            ctx.log.append(QStringLiteral("转码失败：") + QDir::toNativeSeparators(file) +
                           QStringLiteral("  无法在保存目录创建临时文件"));
            continue;
        }
        const QStringList args = transcodeArguments(ffmpeg, file, part, readSettings(ctx));
        ctx.form.setText(kTranscodeStatus, QStringLiteral("开始第%1个，共%2个，当前处理：").arg(i + 1).arg(n) +
                                               QDir::toNativeSeparators(file) + QStringLiteral("  请耐心等待"));

        // -1 means no duration line has been seen yet. It is reset for each file, as are shown and
        // lastError, so nothing carries over from the file before.
        qint64 durationUs = -1;
        int shown = 0;
        QByteArray lastError;
        platform::ProgramWatch watch;
        // Only the first duration line is used, since any result of 0 or more ends the search. The
        // last line that is not blank, cut to 300 bytes, is kept to explain a failure in the log.
        watch.errLine = [&](const QByteArray& line) {
            if (durationUs < 0) durationUs = durationOf(line);
            if (!line.trimmed().isEmpty()) lastError = line.trimmed().left(300);
        };
        watch.outLine = [&](const QByteArray& line) {
            qint64 at = valueAfter(line, "out_time_us=");
            if (at < 0) at = valueAfter(line, "out_time_ms=");  // microseconds too, despite the name
            if (at >= 0 && durationUs > 0) progress.part(double(std::min(at, durationUs)) / double(durationUs));
            if (at >= 0 && durationUs > 0) shown = int(std::min<qint64>(100, at * 100 / durationUs));
            // Sets 100 even when the duration is unknown and no percentage could be worked out
            // before.
            if (line == "progress=end") shown = 100;
            if (line.startsWith("progress="))  // FFmpeg reports about twice a second, even while stuck at a percent
                headless.say(QStringLiteral("转码进度：第%1个，共%2个，当前文件%3%").arg(i + 1).arg(n).arg(shown));
        };
        watch.stopRequested = [&] { return ctx.stopped(); };
        // The progress options make FFmpeg write key=value lines to standard output, which outLine
        // reads; its ordinary messages go to standard error and reach errLine.
        const platform::ProgramResult r =
            platform::runArguments(withReporting(args, {QStringLiteral("-progress"), QStringLiteral("pipe:1")}), watch);
        stopped = r.stopped;

        QString placed;
        // Exit code 0 is not enough: the part file must also hold data. Placing comes before the
        // removal below, which then finds the part file only if it was not moved.
        if (r.started && !r.stopped && r.exitCode == 0 && nonEmptyFile(part)) placed = placeOutput(part, output, name);
        QFile::remove(part);  // a partial or failed output is never left behind
        // A stopped file is counted neither as done nor as failed, and its source is kept.
        if (stopped) break;
        if (placed.isEmpty()) {
            summary.failed();
            ctx.log.append(QStringLiteral("转码失败：") + QDir::toNativeSeparators(file));
            if (!lastError.isEmpty()) ctx.log.append(QStringLiteral("FFmpeg：") + QString::fromLocal8Bit(lastError));
        } else {
            summary.done();
            // The box is read as each file is done; from the preview, only a source it listed as going.
            if (ctx.form.checked(kDeleteCheck) && (!seen || items[i].hasStep) && !changed(i)) discarder.discard(file);
        }
        progress.at(i + 1);
        if (!ctx.wait(1000)) break;
    }
    if (rechecked > 0) ctx.log.append(journal::recheckedLine(rechecked));
    // Catches a stop from any point in the loop, so the bar is not finished and the success text
    // is not shown after one.
    if (ctx.stopped()) {
        // The status must not go on saying which file it is working on.
        ctx.form.setText(kTranscodeStatus, summary.line());
        return;
    }
    if (n == 0) return;
    progress.finish();
    ctx.form.setText(kTranscodeStatus, QStringLiteral("所有转码任务已完成，请确认是否成功。"));
    summary.finishWith(QStringLiteral("转码结束：成功%1个，失败%2个").arg(summary.doneCount()).arg(summary.failedCount()));
}
}  // namespace

// FFmpeg is checked before the plan is made, so without it no folder is read. The null Sighting
// means no step is rechecked and the delete box alone decides whether a source goes.
void transcodeJob(JobContext& ctx) {
    const QString ffmpeg = ffmpegOrSay(ctx);
    if (ffmpeg.isEmpty()) return;
    transcodePlanned(ctx, ffmpeg, planTranscode(ctx), nullptr);
}

// The plan is used as handed in and not made again, so files added to the source folder since then
// are not transcoded.
void carryTranscode(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    const QString ffmpeg = ffmpegOrSay(ctx);
    if (ffmpeg.isEmpty()) return;
    transcodePlanned(ctx, ffmpeg, planned, seen);
}

QStringList transcodeArguments(const QString& ffmpeg, const QString& source, const QString& output,
                               const TranscodeSettings& s) {
    // The order matters to FFmpeg: options after -i and its source apply to the output named last.
    // The defaults with clip.mov give: ffmpeg -y -i clip.mov -s 1080x1920 -r 30 -b 3.8M -ar 44100,
    // then the output. -y lets it write over an existing output without asking, here the part
    // file.
    QStringList a{ffmpeg, QStringLiteral("-y"), QStringLiteral("-i"),
                  source, QStringLiteral("-s"), s.width + u'x' + s.height};
    if (s.forceRateAndBitRate) a << QStringLiteral("-r") << s.frameRate << QStringLiteral("-b") << s.bitRate;
    a << QStringLiteral("-ar") << QStringLiteral("44100");
    // Must stay after the input, since -c:v in front of -i would choose a decoder instead of the
    // encoder.
    if (s.gpu) a << QStringLiteral("-c:v") << QStringLiteral("h264_nvenc");
    a << output;
    return a;
}

QStringList transcodeListing(const QString& folder, const QString& skipFolder, QStringList* notUtf8Folders) {
    QStringList folders;
    collectFolders(folder, skipFolder, folders);
    folders << folder;
    QStringList list;
    // Each folder is listed without its subfolders, because collectFolders has already gathered
    // those; listing them here too would give files twice. Part files are dropped so that an
    // unfinished result is never taken as a source.
    for (const QString& f : folders)
        for (const QString& file : files::listFiles(f, QStringLiteral("*.*"), false, notUtf8Folders))
            if (!files::fileName(file, true).startsWith(kPartPrefix)) list << file;
    return list;
}

void EnsureFfmpeg(JobContext& ctx, const ComponentDownloadOptions& options) {
    const QString ready = QStringLiteral("组件正常，可以使用了");
    // This is where a download is put, while ffmpegProgram tells whether a usable program is
    // found. The clearing below uses the target's folder and runs even when FFmpeg is already
    // there.
    const QString target = ffmpegTarget(ctx.app);
    // What a killed download left: partial files no running one holds (each can be hundreds of MB).
    if (const int removed = net::removeStaleDownloadTemps(QFileInfo(target).absolutePath()); removed > 0)
        ctx.log.append(QStringLiteral("已清理上次中断留下的临时文件：%1个").arg(removed));
    if (!ffmpegProgram(ctx.app).isEmpty()) {
        ctx.form.setText(kComponentStatusLabel, ready);
        return;
    }
    ctx.form.setEnabled(kScreenshotButton, false);
    if (!ctx.ask(QStringLiteral("下载提示"), QStringLiteral("使用本功能需要下载组件，请问是否确认下载？"))) {
        ctx.log.append(QStringLiteral("未下载 FFmpeg 组件，视频功能暂不可用"));
        return;
    }
    // The target's folder is made only after the user has agreed, and before the download that
    // writes into it.
    createFolderPath(QFileInfo(target).absolutePath());
    const DownloadOutcome outcome = DownloadComponent(ctx, target, QStringLiteral("ffmpeg"), options);
    ctx.form.setEnabled(kScreenshotButton, true);
    // The ready text appears only after a successful download; otherwise this method leaves the
    // label as it was.
    if (outcome.ok) ctx.form.setText(kComponentStatusLabel, ready);
}
