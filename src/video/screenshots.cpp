// The screenshot job: one frame of every video as its cover, decoded in process on as many clips at once
// as the machine allows, with the FFmpeg command lines where the frame reader cannot read a clip and
// when the user put an FFmpeg of their own under the data root.

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "components/ffmpeg.h"
#include "files/files.h"
#include "files/material.h"
#include "journal/plan.h"
#include "media/frames.h"
#include "media/jpegwrite.h"
#include "media/luma.h"
#include "media/probe.h"
#include "platform/cores.h"
#include "platform/process.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobprogress.h"
#include "shell/jobsummary.h"
#include "shell/runlog.h"
#include "video/video_shared.h"
#include "video/video_tools.h"

using namespace video;
using namespace video::shared;

namespace {

// JPEG quality of a cover made in process: a picture people publish, so well above the usual 75.
constexpr int kCoverQuality = 90;
// A frame file FFmpeg wrote is a few hundred KB; anything far larger is not one.
constexpr qint64 kMaxFrameFileBytes = 64LL * 1024 * 1024;

QString coverPath(const QString& video) {
    return video.left(video.size() - files::extension(video).size()) + QStringLiteral(".jpg");
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The frame reader gave up where an FFmpeg program may not: its module is missing, or the clip is one
// the reader's libraries do not take (a container, a codec or a size of its limits). A past end, a time
// limit or a stop would end FFmpeg the same way, so it is not asked then.
bool ffmpegMayRead(media::FrameError error) {
    switch (error) {
        case media::FrameError::ModuleMissing:
        case media::FrameError::Unreadable:
        case media::FrameError::NoDecoder:
        case media::FrameError::DecodeFailed:
        case media::FrameError::TooLarge:
            return true;
        default:
            return false;
    }
}

// Memory the clips decoded at once may take between them, so that a folder of 4K or 8K clips on many
// cores does not take the machine's memory: an eighth of it, from 512 MB to 2 GB.
qint64 decodeBudgetBytes() {
    qint64 physical = 8LL << 30;
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) physical = qint64(pages) * pageSize;
#endif
    return std::clamp<qint64>(physical / 8, 512LL << 20, 2LL << 30);
}

// What a decoder of a clip of this size holds while it seeks: its reference and reordered frames (4:2:0,
// up to 16 for H.264, one more per frame thread), the RGB frame and its turned copy. About 70 MB at
// 1080p, 290 MB at 4K.
qint64 decodeBytes(QSize size, int threads) {
    const qint64 pixels = qint64(std::max(1, size.width())) * std::max(1, size.height());
    return pixels * 3 / 2 * (18 + std::max(1, threads)) + pixels * 6;
}

// The share of decodeBudgetBytes the clips decoding right now hold. A clip waits while the others hold
// too much for it to fit; one clip alone always goes ahead, however large.
class DecodeBudget {
   public:
    explicit DecodeBudget(qint64 bytes) : free_(bytes) {}
    // False once stop is requested while waiting.
    bool take(qint64 bytes, const StopToken& stop) {
        std::unique_lock lock(mutex_);
        while (busy_ > 0 && bytes > free_) {
            if (stop.stopRequested()) return false;
            freed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        free_ -= bytes;
        ++busy_;
        return true;
    }
    void give(qint64 bytes) {
        {
            std::lock_guard lock(mutex_);
            free_ += bytes;
            --busy_;
        }
        freed_.notify_all();
    }

   private:
    std::mutex mutex_;
    std::condition_variable freed_;
    qint64 free_;
    int busy_ = 0;
};

// A frame FFmpeg wrote beside its video; the file goes with it.
struct RemovePart {
    void operator()(files::HeldTemporary* held) const {
        QFile::remove(held->path());
        delete held;
    }
};
using FramePart = std::unique_ptr<files::HeldTemporary, RemovePart>;

// The frame at second, FFmpeg seeking before the input and then after it; null when neither wrote one.
FramePart shootFrame(const QString& ffmpeg, const QString& video, qint64 second, platform::ProgramWatch& watch,
                     bool& stopped) {
    for (int variant = 1; variant <= 2 && !stopped; ++variant) {
        FramePart part(new files::HeldTemporary(QFileInfo(video).absolutePath(), kPartPrefix, QStringLiteral(".jpg")));
        if (part->path().isEmpty()) return {};  // the folder takes no new file: a failure line follows
        const platform::ProgramResult r =
            platform::runArguments(withReporting(screenshotArguments(variant, ffmpeg, video, part->path(), second),
                                                 {QStringLiteral("-loglevel"), QStringLiteral("error")}),
                                   watch);
        stopped = r.stopped;
        if (!stopped && nonEmptyFile(part->path())) return part;
    }
    return {};
}

// A picture that is not a readable JPEG is shown as it is.
bool blankFrame(const FramePart& part) {
    const std::optional<media::LumaStats> luma = media::JpegLuma(part->path());
    return luma && media::LooksBlank(*luma);
}

bool blankFrame(const QImage& frame) {
    return media::LooksBlank(media::MeasureRgbLuma(frame));
}

// One video's cover as the run found it.
struct Outcome {
    bool taken = false;
    bool stopped = false;
    bool rechecked = false;  // left: its cover changed since the preview the run was started from
    bool replaced = false;  // a picture of the user's stood under the cover's name and went to the trash
    QStringList lines;      // for the log before the video's own line: a second moved, why it failed
};

// The frame of one video, not yet placed.
struct Shot {
    QByteArray jpeg;  // empty when there is none
    qint64 second = 0;
    QString reason;  // why there is none, when the reader said
    bool stopped = false;
};

// The covers of one run: the frame reader first (unless the user chose an FFmpeg of their own), the
// FFmpeg command lines one at a time for what it cannot read, and each cover placed so that a picture
// of the user's standing under its name goes to the trash, journalled, before the cover takes it.
// shoot() may run on several threads at once; place() of one cover path runs in list order.
class CoverRun {
   public:
    CoverRun(JobContext& ctx, QString ffmpeg, qint64 low, qint64 high, journal::Discarder& originals)
        : ctx_(ctx),
          ffmpeg_(std::move(ffmpeg)),
          low_(low),
          high_(high),
          originals_(originals),
          budget_(decodeBudgetBytes()) {
        // An FFmpeg the user put under the data root is their choice: it does the work as it always did.
        ownFfmpeg_ = !ffmpeg_.isEmpty() && ffmpeg_ == ffmpegTarget(ctx.app);
        inProcess_ = !ownFfmpeg_ && media::framesAvailable(&moduleReason_);
    }
    // True when clips are decoded here (and so several at once).
    bool inProcess() const { return inProcess_; }
    // Why the frame reader cannot be used; empty when it can or when an own FFmpeg is chosen.
    const QString& moduleReason() const { return moduleReason_; }

    Shot shoot(const QString& video, qint64 second, int clipsLeft) {
        Shot shot;
        bool tryFfmpeg = !inProcess_;
        if (inProcess_) shot = fromReader(video, second, clipsLeft, &tryFfmpeg);
        // Never a named pipe or a device: FFmpeg would wait on it where no time limit reaches.
        if (tryFfmpeg && !shot.stopped && !ffmpeg_.isEmpty() && QFileInfo(video).isFile()) {
            const QString readerReason = shot.reason;
            shot = fromFfmpeg(video, second);
            if (shot.jpeg.isEmpty() && shot.reason.isEmpty()) shot.reason = readerReason;
        }
        return shot;
    }

    // Puts the shot under the video's cover name; the outcome's lines say what happened.
    Outcome place(const QString& video, qint64 second, const Shot& shot) {
        Outcome o;
        o.stopped = shot.stopped;
        if (shot.stopped) return o;
        if (shot.jpeg.isEmpty()) {
            if (!shot.reason.isEmpty()) o.lines << shot.reason;
            return o;
        }
        QString why;
        o.taken = placeCover(coverPath(video), shot.jpeg, &why, &o.replaced);
        if (!o.taken) {
            o.lines << why;
        } else if (shot.second != second) {
            o.lines << QStringLiteral("画面过暗，改用第%1秒").arg(shot.second);
        }
        return o;
    }

   private:
    Shot fromReader(const QString& video, qint64 second, int clipsLeft, bool* tryFfmpeg) {
        Shot shot;
        const int threads = media::decoderThreadsFor(clipsLeft, cores_);
        media::ClipReader reader(video, {.decoderThreads = threads, .stop = &ctx_.stop});
        const auto failed = [&](media::FrameError error, const QString& reason) {
            shot.stopped = error == media::FrameError::Stopped;
            shot.reason = reason;
            *tryFfmpeg = ffmpegMayRead(error);
            return shot;
        };
        if (!reader.isOpen()) return failed(reader.error(), reader.reason());
        const qint64 bytes = decodeBytes(reader.info().displaySize, threads);
        if (!budget_.take(bytes, ctx_.stop)) return failed(media::FrameError::Stopped, {});
        struct Give {
            DecodeBudget& budget;
            qint64 bytes;
            ~Give() { budget.give(bytes); }
        } give{budget_, bytes};

        media::Frame frame = reader.frameAt(double(second));
        if (!frame.ok()) return failed(frame.error, frame.reason);
        shot.second = second;
        if (blankFrame(frame.image)) {
            for (const qint64 other : otherCoverSeconds(second, low_, high_, reader.info().durationSeconds)) {
                media::Frame next = reader.frameAt(double(other));
                if (next.error == media::FrameError::Stopped) return failed(next.error, {});
                if (next.ok() && !blankFrame(next.image)) {
                    frame = std::move(next);
                    shot.second = other;
                    break;
                }
            }
        }
        shot.jpeg = media::encodeJpeg(frame.image, kCoverQuality, &shot.reason);
        return shot;
    }

    // The command lines as the job has always run them, one FFmpeg at a time.
    Shot fromFfmpeg(const QString& video, qint64 second) {
        std::lock_guard one(ffmpegMutex_);
        Shot shot;
        platform::ProgramWatch watch;
        watch.stopRequested = [this] { return ctx_.stopped(); };
        FramePart chosen = shootFrame(ffmpeg_, video, second, watch, shot.stopped);
        shot.second = second;
        if (chosen && !shot.stopped && blankFrame(chosen)) {
            for (const qint64 other : otherCoverSeconds(second, low_, high_, media::VideoDurationSeconds(video))) {
                FramePart part = shootFrame(ffmpeg_, video, other, watch, shot.stopped);
                if (shot.stopped) break;
                if (part && !blankFrame(part)) {
                    chosen = std::move(part);
                    shot.second = other;
                    break;
                }
            }
        }
        if (shot.stopped || !chosen) return shot;
        QFile file(chosen->path());
        if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxFrameFileBytes) shot.jpeg = file.readAll();
        return shot;
    }

    // Writes the cover, never over a file it does not own: a regular file of the user's goes to the trash
    // first (journalled, so undo brings it back); a cover this run wrote (a.mp4 and a.ts share a.jpg) is
    // replaced in place; a folder or a link of that name is left alone.
    bool placeCover(const QString& cover, const QByteArray& jpeg, QString* why, bool* replaced) {
        {
            std::lock_guard lock(madeMutex_);
            if (made_.contains(cover)) return files::replaceFile(cover, jpeg, why);
        }
        const auto made = [&] {
            std::lock_guard lock(madeMutex_);
            made_.insert(cover);
            return true;
        };
        if (!files::isTaken(cover)) {
            if (files::writeNewFile(cover, jpeg)) return made();
            *why = files::isTaken(cover) ? QStringLiteral("同名文件刚刚出现，未覆盖") : QStringLiteral("封面无法写入");
            return false;
        }
        if (!files::isRegularFile(cover)) {
            *why = QStringLiteral("同名的不是普通文件（文件夹或链接），未替换：") + native(cover);
            return false;
        }
        QString reason;
        if (!originals_.discard(cover, &reason)) {
            *why = reason + QStringLiteral("，原图片未替换：") + native(cover);
            return false;
        }
        if (!files::writeNewFile(cover, jpeg)) {
            originals_.giveBack(cover);
            *why = QStringLiteral("新封面无法写入，原图片已放回：") + native(cover);
            return false;
        }
        *replaced = true;
        return made();
    }

    JobContext& ctx_;
    const QString ffmpeg_;
    const qint64 low_, high_;
    journal::Discarder& originals_;
    const int cores_ = platform::usableCores();
    bool ownFfmpeg_ = false;
    bool inProcess_ = false;
    QString moduleReason_;
    DecodeBudget budget_;
    std::mutex ffmpegMutex_;
    std::mutex madeMutex_;
    QSet<QString> made_;
};

// The outcomes of a run's videos as they come in, in any order, handed to the log in list order.
class Outcomes {
   public:
    explicit Outcomes(qsizetype n) : done_(size_t(n)) {}
    void put(qsizetype i, Outcome o) {
        {
            std::lock_guard lock(mutex_);
            done_[size_t(i)] = std::move(o);
        }
        changed_.notify_all();
    }
    const Outcome& waitFor(qsizetype i) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_[size_t(i)].has_value(); });
        return *done_[size_t(i)];
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<Outcome>> done_;
};

// For each video the one before it in the list with the same cover path (a.mp4, a.ts), or -1: its cover
// is placed after that one's, so the later video's cover stays, as when they ran one after another.
std::vector<qsizetype> sameCoverBefore(const QStringList& videos) {
    std::vector<qsizetype> before(size_t(videos.size()), -1);
    QHash<QString, qsizetype> last;
    for (qsizetype i = 0; i < videos.size(); ++i) {
        const QString cover = coverPath(videos[i]);
        if (const auto it = last.constFind(cover); it != last.constEnd()) before[size_t(i)] = *it;
        last.insert(cover, i);
    }
    return before;
}

// The FFmpeg to fall back on; empty (with the line) when neither it nor the frame reader is there. The
// download is offered only when the reader cannot do the work without it.
QString screenshotFfmpeg(JobContext& ctx, bool* none) {
    *none = false;
    if (ffmpegProgram(ctx.app).isEmpty() && media::framesAvailable()) return {};
    EnsureFfmpeg(ctx);
    const QString ffmpeg = ffmpegProgram(ctx.app);
    if (ffmpeg.isEmpty() && !media::framesAvailable()) {
        ctx.log.append(QStringLiteral("未找到 FFmpeg 组件，视频功能暂不可用"));
        *none = true;
    }
    return ffmpeg;
}

}  // namespace

bool takeCover(JobContext& ctx, const QString& ffmpeg, const QString& video, qint64 second, qint64 low, qint64 high,
               bool& stopped) {
    journal::Discarder originals(ctx, QStringLiteral("screenshots"), {QFileInfo(video).absolutePath()},
                                 {{QStringLiteral("second"), second}}, true);
    CoverRun run(ctx, ffmpeg, low, high, originals);
    const Outcome o = run.place(video, second, run.shoot(video, second, 1));
    stopped = o.stopped;
    for (const QString& line : o.lines) ctx.log.append(line);
    return o.taken;
}

QList<qint64> otherCoverSeconds(qint64 drawn, qint64 low, qint64 high, double durationSeconds) {
    const qint64 first = std::max<qint64>(0, std::min(low, high));
    qint64 last = std::max<qint64>(0, std::max(low, high));
    qint64 end = std::numeric_limits<qint64>::max();  // the last second with a frame
    if (durationSeconds >= 0) end = qint64(std::ceil(std::min(durationSeconds, 1e15))) - 1;
    QList<qint64> out;
    if (drawn < first || drawn > std::min(last, end)) return out;  // no frame there, so no cover to replace
    // Bounds that hold only the drawn second (5 to 5, the default) leave no other: the seconds after them.
    if (first == last) {
        for (qint64 step = 1; step <= kOtherCoverSeconds && last <= end - step; ++step) out << last + step;
        return out;
    }
    last = std::min(last, end);
    for (qint64 step = 1; out.size() < kOtherCoverSeconds && (drawn + step <= last || drawn - step >= first); ++step)
        for (const qint64 s : {drawn + step, drawn - step})
            if (out.size() < kOtherCoverSeconds && s >= first && s <= last) out << s;
    return out;
}

journal::Planned planScreenshots(JobContext& ctx) {
    const QString folder = existingMaterialFolder(ctx, kVideoBox);
    if (folder.isEmpty()) return {};
    journal::Planned p{.ready = true, .folders = {folder}};
    QSet<QString> planned;  // a second video of the same cover name replaces this run's own cover
    for (const QString& video : files::listMaterial(ctx, folder, QStringLiteral("*.mp4|*.ts"), true)) {
        if (ctx.stopped()) return {};
        const QString cover = coverPath(video);
        journal::Action a{.step = {journal::Kind::Replace, cover, {}},
                          .hasStep = false,
                          .what = QStringLiteral("截取封面"),
                          .shownFrom = video,
                          .shownTo = cover};
        if (!planned.contains(cover) && files::isTaken(cover)) {
            if (files::isRegularFile(cover)) {
                a.hasStep = true;
                a.what = QStringLiteral("截取封面（原图放入回收站）");
            } else {
                a.skip = QStringLiteral("同名的不是普通文件");
            }
        }
        planned.insert(cover);
        p.plan << a;
    }
    return p;
}

namespace {
void shootPlanned(JobContext& ctx, const QString& ffmpeg, const journal::Planned& planned,
                  const journal::Sighting* seen) {
    if (!planned.ready) return;
    const QString folder = planned.folders.value(0);
    const QString lowBox = ctx.form.text(kLowSecondBox), highBox = ctx.form.text(kHighSecondBox);
    const qint64 second = drawSecond(lowBox, highBox);
    // FFmpeg's frames and our own writes that a killed run left half written.
    files::reportRemovedLeftovers(ctx,
                                  removeKilledRunsParts(folder, true) + files::removeStaleTemporaries(folder, true));

    QStringList videos;
    std::vector<qsizetype> actionOf;  // video -> its item of the plan
    for (qsizetype a = 0; a < planned.plan.size(); ++a) {
        if (!planned.plan[a].isItem()) continue;
        videos << planned.plan[a].shownFrom;
        actionOf.push_back(a);
    }
    const qsizetype n = videos.size();
    HeadlessProgress headless(ctx);
    JobSummary summary(ctx, QStringLiteral("截图"));
    summary.setTotal(n);
    if (n == 0) summary.fail(QStringLiteral("视频目录里没有 mp4 或 ts 视频：") + native(folder));
    JobProgress progress(ctx, kScreenshotBar, n);

    journal::Discarder originals(ctx, QStringLiteral("screenshots"), {folder}, {{QStringLiteral("second"), second}},
                                 true);
    CoverRun run(ctx, ffmpeg, wholeNumber(lowBox), wholeNumber(highBox), originals);
    if (!run.moduleReason().isEmpty()) ctx.log.append(run.moduleReason() + QStringLiteral("，改用 FFmpeg 截图"));
    const std::vector<qsizetype> before = sameCoverBefore(videos);
    Outcomes outcomes(n);
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < n; i = next++) {
            if (ctx.stopped()) {
                outcomes.put(i, Outcome{.stopped = true});
                continue;
            }
            // From a preview: only while the cover is still what it listed (a picture to replace, or none).
            const journal::Action& item = planned.plan[actionOf[size_t(i)]];
            if (const QString why = seen ? seen->recheck(actionOf[size_t(i)], item.step) : QString(); !why.isEmpty()) {
                if (before[size_t(i)] >= 0) outcomes.waitFor(before[size_t(i)]);
                outcomes.put(i, Outcome{.rechecked = true, .lines = {why}});
                continue;
            }
            const Shot shot = run.shoot(videos[i], second, int(std::min<qsizetype>(n - i, 1 << 20)));
            if (before[size_t(i)] >= 0) outcomes.waitFor(before[size_t(i)]);
            outcomes.put(i, run.place(videos[i], second, shot));
        }
    };
    // FFmpeg runs one clip at a time, as it always has; the reader takes a clip per usable core.
    const qsizetype workers =
        run.inProcess() ? std::min<qsizetype>(platform::usableCores(), n) : std::min<qsizetype>(1, n);
    std::vector<std::thread> threads;
    for (qsizetype w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads already started take the rest
        }
    }
    if (threads.empty()) work();

    int replaced = 0, rechecked = 0, tooShort = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const Outcome& o = outcomes.waitFor(i);
        if (o.stopped) continue;
        for (const QString& line : o.lines) ctx.log.append(line);
        if (o.rechecked) {
            ++rechecked;
            summary.skipped();
        } else {
            QString why;
            if (!o.taken) {
                // The usual cause: a clip that ends before the second asked for (FFmpeg does not say so).
                const double length = media::VideoDurationSeconds(videos[i]);
                if (length >= 0 && length <= double(second)) {
                    ++tooShort;
                    why = QStringLiteral("（视频只有%1秒，没有第%2秒的画面）").arg(length, 0, 'f', 1).arg(second);
                }
            }
            if (o.taken)
                summary.done();
            else
                summary.failed();
            ctx.log.append((o.taken ? QStringLiteral("截取视频封面成功：") : QStringLiteral("截取视频封面失败")) +
                           native(coverPath(videos[i])) + why);
        }
        replaced += o.replaced;
        progress.at(i + 1);
        headless.say(QStringLiteral("截图进度：已完成%1个，共%2个").arg(i + 1).arg(n));
    }
    for (std::thread& t : threads) t.join();
    if (rechecked > 0) ctx.log.append(journal::recheckedLine(rechecked));
    if (replaced > 0)
        ctx.log.append(
            QStringLiteral("已替换原有的同名图片%1张，原图片已放入回收站（可用“撤销上次操作”找回）").arg(replaced));
    if (tooShort > 0)
        summary.note(QStringLiteral("%1个视频短于第%2秒，请把截图的秒数改小").arg(tooShort).arg(second));
    if (ctx.stopped() || n == 0) return;
    progress.finish();
    ctx.log.append(QStringLiteral("截取图片完毕"));
}
}  // namespace

void screenshotJob(JobContext& ctx) {
    bool none = false;
    const QString ffmpeg = screenshotFfmpeg(ctx, &none);
    if (none) return;
    shootPlanned(ctx, ffmpeg, planScreenshots(ctx), nullptr);
}

void carryScreenshots(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    bool none = false;
    const QString ffmpeg = screenshotFfmpeg(ctx, &none);
    if (none) return;
    shootPlanned(ctx, ffmpeg, planned, seen);
}

QStringList screenshotArguments(int variant, const QString& ffmpeg, const QString& video, const QString& cover,
                                qint64 second) {
    if (variant == 1)
        return {ffmpeg,
                QStringLiteral("-ss"),
                timeText(second),
                QStringLiteral("-i"),
                video,
                QStringLiteral("-frames:v"),
                QStringLiteral("1"),
                cover,
                QStringLiteral("-y")};
    return {ffmpeg,
            QStringLiteral("-i"),
            video,
            QStringLiteral("-ss"),
            QString::number(second),
            QStringLiteral("-vframes"),
            QStringLiteral("1"),
            QStringLiteral("-f"),
            QStringLiteral("image2"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("yuvj420p"),
            cover,
            QStringLiteral("-y")};
}

QString timeText(qint64 second) {
    const qint64 inDay = second % 86400;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(inDay / 3600) + u':' + two(inDay % 3600 / 60) + u':' + two(second % 60);
}

qint64 drawSecond(const QString& low, const QString& high) {
    const qint64 a = wholeNumber(low), b = wholeNumber(high);
    return QRandomGenerator::global()->bounded(std::min(a, b), std::max(a, b) + 1);
}
