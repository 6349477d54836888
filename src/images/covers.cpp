#include "images/covers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "ai/image_provider.h"
#include "ai/ordered_requests.h"
#include "ai/retry.h"
#include "files/files.h"
#include "files/material.h"
#include "images/imagecrop.h"
#include "journal/plan.h"
#include "media/probe.h"
#include "net/download.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobprogress.h"
#include "shell/jobsummary.h"
#include "shell/runlog.h"
#include "textkit/text.h"

using namespace covers;

namespace {
const QString kLockName = QStringLiteral("/.lock");

enum class CoverResult { Saved, Failed, Stopped };

// The temp folders of earlier runs of this job whose process is gone (killed, crashed): their partial
// downloads can be gigabytes. A folder another live run holds stays; so does one made a moment ago
// that its run has not locked yet.
void removeKilledRunFolders(JobContext& ctx, const QString& tempPrefix) {
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList folders =
        QDir(QDir::tempPath()).entryInfoList({tempPrefix + QStringLiteral("-??????")}, QDir::Dirs | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        if (folder.isSymLink()) continue;
        const QString path = folder.absoluteFilePath();
        if (!QFileInfo::exists(path + kLockName) && folder.lastModified().secsTo(now) < 60) continue;
        QLockFile lock(path + kLockName);
        lock.setStaleLockTime(0);  // only a lock whose process is gone counts as stale
        if (!lock.tryLock(0)) continue;
        const int partial = net::removeStaleDownloadTemps(path, now);
        QDir(path).removeRecursively();
        if (partial > 0)
            ctx.log.append(QStringLiteral("已清理上次中断留下的下载临时文件：") + QDir::toNativeSeparators(path));
    }
}

// One entry of the list: a cover to make, or a line saying why it gets none.
struct CoverTask {
    QString title;
    QString video;  // folder mode: the video, whose orientation gives the ratio
    QString cover;  // the file it goes to
    QString skip;   // logged instead when not empty
};

// What the service answered for one cover.
struct CoverAnswer {
    QString answer;
    QString why;
};

QString coverPrompt(JobContext& ctx, const QString& title, const QString& ratio) {
    const QString prompt = textkit::MultiReplace(ctx.form.text(kTemplateBox),
                                              {{QStringLiteral("[比例]"), ratio}, {QStringLiteral("[标题]"), title}});
    if (!prompt.trimmed().isEmpty()) return prompt;
    return QStringLiteral("根据标题制作一个封面图，比例为") + ratio + QStringLiteral("，标题是：") + title;
}

// The prompt as the boxes stand now: the template, and in text mode the ratio, changed during a run
// apply to the covers whose requests start afterwards.
QString promptNow(JobContext& ctx, const CoverTask& task) {
    QString ratio;
    if (!task.video.isEmpty()) {
        const QSize size = media::VideoFrameSize(task.video);
        ratio = size.height() < size.width() ? QStringLiteral("4:3") : QStringLiteral("3:4");
    } else {
        ratio = ctx.form.checked(kRatio34) ? QStringLiteral("3:4") : QStringLiteral("4:3");
    }
    return coverPrompt(ctx, task.title, ratio);
}

// Each request's prompt, fixed once when the request starts. The log line of a cover waits for it, so
// the lines keep the list's order while the requests run ahead in their slots.
class StartedPrompts {
   public:
    explicit StartedPrompts(int count) : prompts_(size_t(std::max(0, count))) {}
    // The prompt of request k: the one fixed already, else build()'s, fixed from now on.
    QString fix(int k, const std::function<QString()>& build) {
        {
            std::lock_guard lock(mutex_);
            if (prompts_[size_t(k)]) return *prompts_[size_t(k)];
        }
        const QString built = build();  // outside the lock: a video probe may take a moment
        std::lock_guard lock(mutex_);
        if (!prompts_[size_t(k)]) prompts_[size_t(k)] = built;
        ready_.notify_all();
        return *prompts_[size_t(k)];
    }
    // Waits until request k has started; nullopt once the job is stopped.
    std::optional<QString> waitFor(int k, const StopToken& stop) {
        std::unique_lock lock(mutex_);
        while (!prompts_[size_t(k)]) {
            if (stop.stopRequested()) return std::nullopt;
            ready_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return prompts_[size_t(k)];
    }

   private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::optional<QString>> prompts_;
};

// Puts the new cover's bytes at cover, never over another file. With originals (folder mode) a picture
// that stands there goes first to the trash, journalled, so undo brings it back; without (text mode) a
// taken name is not written. False with why when the cover was not placed.
bool placeCover(JobContext& ctx, const QByteArray& bytes, const QString& cover, journal::Discarder* originals,
                QString* why) {
    if (!files::isTaken(cover)) {
        if (files::writeNewFile(cover, bytes)) return true;
        *why = files::isTaken(cover) ? QStringLiteral("同名文件刚刚出现，未覆盖") : QStringLiteral("无法写入文件");
        return false;
    }
    if (!originals) {
        *why = QStringLiteral("同名文件已存在，未覆盖");
        return false;
    }
    // A folder or a link of that name is the user's own arrangement: left as it is.
    if (!files::isRegularFile(cover)) {
        *why = QStringLiteral("同名的不是普通文件（文件夹或链接），未替换");
        return false;
    }
    QString reason;
    if (!originals->discard(cover, &reason)) {
        *why = reason + QStringLiteral("，原图片未替换");
        return false;
    }
    if (!files::writeNewFile(cover, bytes)) {
        originals->giveBack(cover);
        *why = QStringLiteral("新封面无法写入，原图片已放回");
        return false;
    }
    ctx.log.append(QStringLiteral("已替换原有的同名图片（原图片可用“撤销上次操作”找回）：") +
                   QDir::toNativeSeparators(cover));
    return true;
}

// The cover from an answer: the first image only, cropped by 8 %. The crop goes to a staging file
// first, so only a cover written by this attempt is reported as saved.
CoverResult saveCover(JobContext& ctx, const QString& tempFolder, const CoverAnswer& got, const QString& coverPath,
                      journal::Discarder* originals) {
    if (got.answer.isEmpty()) {
        ctx.log.append(QStringLiteral("制作图片失败"));
        if (!got.why.isEmpty()) ctx.log.append(got.why);
    }
    bool saved = false;
    QString why;
    const QStringList addresses =
        textkit::ExtractAllBetween(got.answer, QStringLiteral("originUrl\":\""), QStringLiteral("\""));
    if (!addresses.isEmpty()) {
        const QString downloaded = tempFolder + QStringLiteral("/ai.jpg");
        const QString cropped = tempFolder + QStringLiteral("/cover.jpg");
        QFile::remove(downloaded);
        QFile::remove(cropped);
        const bool fetched = downloadGeneratedImage(ctx, addresses.first(), downloaded);
        for (const QString& a : addresses) releaseImageAddress(a);
        if (ctx.stopped()) return CoverResult::Stopped;
        if (fetched) {
            imagecrop::CropBottomByPercent(downloaded, cropped, 8);
            QFile staged(cropped);
            if (staged.open(QIODevice::ReadOnly) && staged.size() > 0) {
                const QByteArray bytes = staged.readAll();
                saved = bytes.size() == staged.size() && placeCover(ctx, bytes, coverPath, originals, &why);
            }
        }
        QFile::remove(cropped);
    }
    ctx.log.append((saved ? QStringLiteral("封面保存成功：") : QStringLiteral("封面保存失败：")) +
                   QDir::toNativeSeparators(coverPath) +
                   (why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）")));
    return saved ? CoverResult::Saved : CoverResult::Failed;
}

// Makes the covers of a list, up to image_parallel requests at once. Log lines and saved covers keep
// the list's order; the pause between images holds per request slot. Each prompt is built, and each
// pause read, when its turn comes, so changes made in the window during a run apply from then on.
void makeCovers(JobContext& ctx, const QString& tempFolder, const QList<CoverTask>& tasks,
                journal::Discarder* originals) {
    QList<int> asked;  // the tasks that need a request, in list order
    for (int i = 0; i < tasks.size(); ++i)
        if (tasks[i].skip.isEmpty()) asked << i;
    JobSummary* summary = ctx.summary;
    if (summary) summary->setTotal(tasks.size());
    JobProgress progress(ctx, kProgressBar, tasks.size());
    StartedPrompts prompts(int(asked.size()));
    const auto promptOf = [&](int k) { return prompts.fix(k, [&] { return promptNow(ctx, tasks[asked[k]]); }); };
    BusyGate gate;
    LogSink& log = ctx.log;
    Form& form = ctx.form;
    const AiRequest base{.retries = aiRetries(ctx.app.services),
                         .gate = &gate,
                         .log = [&log](const QString& line) { log.append(line); }};
    OrderedRequests<CoverAnswer> answers(
        ctx.stop, int(asked.size()), imageParallel(ctx.app.services),
        [&](int k, const StopToken& cancel) {
            AiRequest request = base;
            request.stop = &cancel;
            CoverAnswer got;
            got.answer = GenerateImage(ctx.app.services, promptOf(k), request, &got.why);
            return got;
        },
        [&form](StopToken& cancel) {
            return cancel.wait(textkit::leadingNumber(form.text(kIntervalBox)), WaitUnit::Seconds);
        });

    int k = 0;
    for (qsizetype t = 0; t < tasks.size(); ++t) {
        const CoverTask& task = tasks[t];
        progress.at(t);
        if (ctx.stopped()) return;
        if (!task.skip.isEmpty()) {
            ctx.log.append(task.skip);
            if (summary) summary->skipped();
            continue;
        }
        // One at a time the request starts right here; in parallel its slot has fixed the prompt.
        const std::optional<QString> prompt = answers.parallel() ? prompts.waitFor(k, ctx.stop) : promptOf(k);
        if (!prompt) return;
        ctx.log.append(QStringLiteral("开始生成，请稍后，大约需要30~60秒左右，本次提示词：") + *prompt);
        const std::optional<CoverAnswer> got = answers.take(k++);
        if (!got || ctx.stopped()) return;
        const CoverResult result = saveCover(ctx, tempFolder, *got, task.cover, originals);
        if (result == CoverResult::Stopped) return;
        if (summary) {
            if (result == CoverResult::Saved)
                summary->done();
            else
                summary->failed();
        }
        // After the last cover there is nothing to wait for.
        if (k == asked.size()) continue;
        if (answers.parallel()) {
            // The slots keep the pause between their own requests.
            ctx.log.append(QStringLiteral("稍等") + ctx.form.text(kIntervalBox) +
                           QStringLiteral("秒后继续下一组图片生成"));
        } else if (!pauseAfterImage(ctx, kIntervalBox)) {
            return;
        }
    }
    progress.finish();
}

// The videos of folder mode with their covers; a cover path met twice (a.mp4 and a.MP4) is made once.
QList<CoverTask> folderTasks(JobContext& ctx, const QString& folder) {
    QList<CoverTask> tasks;
    QSet<QString> planned;
    for (const QString& video : files::listMaterial(ctx, folder, QStringLiteral("*.mp4"), true)) {
        const QFileInfo fi(video);
        const QString title = fi.completeBaseName();
        const QString cover = fi.path() + QLatin1Char('/') + title + QStringLiteral(".jpg");
        if (planned.contains(cover)) {
            tasks << CoverTask{
                {}, {}, {}, QStringLiteral("封面与前面的视频同名，跳过：") + QDir::toNativeSeparators(video)};
            continue;
        }
        planned.insert(cover);
        tasks << CoverTask{title, video, cover, {}};
    }
    return tasks;
}

// The material folder of folder mode; empty when the job cannot go on (its line logged). An empty box
// or a root must never become a walk of the disk: it would replace pictures beside every video.
QString coverFolder(JobContext& ctx) {
    return files::materialFolder(ctx, kFolderBox);
}

void folderMode(JobContext& ctx, const QString& tempFolder) {
    const QString folder = coverFolder(ctx);
    if (folder.isEmpty()) return;
    const QList<CoverTask> tasks = folderTasks(ctx, folder);
    if (ctx.stopped()) return;
    if (tasks.isEmpty() && ctx.summary)
        ctx.summary->fail(QStringLiteral("素材目录里没有 mp4 视频：") + QDir::toNativeSeparators(folder));
    // A picture that has the video's name is replaced, but kept in the trash and journalled for undo.
    journal::Discarder originals(ctx, QStringLiteral("covers"), {folder},
                                 {{QStringLiteral("mode"), QStringLiteral("folder")}}, true);
    makeCovers(ctx, tempFolder, tasks, &originals);
}

void textMode(JobContext& ctx, const QString& tempFolder) {
    QString why;
    QString saveFolder = files::folderFromTyped(ctx.form.text(kSaveBox), QStringLiteral("保存目录"), &why);
    if (!why.isEmpty()) ctx.log.append(why + QStringLiteral("，改用默认的保存目录"));
    if (!isFolder(saveFolder)) {
        saveFolder = ctx.app.outputBase() + QStringLiteral("/txt封面");
        if (const QString where = ctx.app.outputBaseLine(); !where.isEmpty()) ctx.log.append(where);
        ctx.form.setText(kSaveBox, QDir::toNativeSeparators(saveFolder));
        createFolderPath(saveFolder);
    }
    QList<CoverTask> tasks;
    QSet<QString> planned;  // a title listed twice gets one cover, as if the first one already existed
    for (const QString& title : textkit::splitTrimmedLines(ctx.form.text(kTitlesBox))) {
        if (const QString problem = files::fileNameProblemText(title, QStringLiteral(".jpg")); !problem.isEmpty()) {
            tasks << CoverTask{{}, {}, {}, QStringLiteral("标题不能用作文件名（") + problem + QStringLiteral("），跳过：") + title};
            continue;
        }
        const QString cover = saveFolder + QLatin1Char('/') + title + QStringLiteral(".jpg");
        if (files::isTaken(cover) || planned.contains(cover)) {
            tasks << CoverTask{{}, {}, {}, QStringLiteral("3:4封面已存在，跳过：") + QDir::toNativeSeparators(cover)};
            continue;
        }
        planned.insert(cover);
        tasks << CoverTask{title, {}, cover, {}};
    }
    if (tasks.isEmpty() && ctx.summary)
        ctx.summary->fail(QStringLiteral("标题框里没有标题，请一行填写一个标题"));
    makeCovers(ctx, tempFolder, tasks, nullptr);
}
}  // namespace

bool pauseAfterImage(JobContext& ctx, const QString& intervalBox) {
    const QString interval = ctx.form.text(intervalBox);
    ctx.log.append(QStringLiteral("稍等") + interval + QStringLiteral("秒后继续下一组图片生成"));
    return ctx.wait(textkit::leadingNumber(interval), WaitUnit::Seconds);
}

ImageJobFolder::ImageJobFolder(const QString& tempPrefix)
    : dir_(QDir::tempPath() + QLatin1Char('/') + tempPrefix + QStringLiteral("-XXXXXX")),
      lock_(dir_.path() + kLockName) {
    if (dir_.isValid()) lock_.tryLock(0);
}

QString ImageJobFolder::errorString() const {
    return dir_.isValid() ? QStringLiteral("无法锁定 ") + QDir::toNativeSeparators(dir_.path()) : dir_.errorString();
}

std::unique_ptr<ImageJobFolder> beginImageJob(JobContext& ctx, const QString& tempPrefix) {
    // Without a service every image would fail after its pause (the loop endlessly): say where to set it.
    if (!imageProviderConfigured(ctx.app.services)) {
        ctx.refuse(imageProviderStartLine(ctx.app.services));
        return nullptr;
    }
    removeKilledRunFolders(ctx, tempPrefix);
    auto temp = std::make_unique<ImageJobFolder>(tempPrefix);
    if (!temp->isValid()) {
        ctx.refuse(QStringLiteral("无法创建临时文件夹：") + temp->errorString());
        return nullptr;
    }
    return temp;
}

bool downloadGeneratedImage(JobContext& ctx, const QString& address, const QString& target) {
    if (!imageAddressUsable(address)) {
        ctx.log.append(QStringLiteral("图片地址无法使用：") + address);
        return false;
    }
    QString why;
    if (net::DownloadToFile(address, target, net::ExistingFilePolicy::Replace,
                       net::pictureDownload(ctx.app.services, &ctx.stop, &why)))
        return true;
    if (!ctx.stopped())
        ctx.log.append(QStringLiteral("图片下载失败：") + address +
                       (why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）")));
    return false;
}

QStringList coverDryRun(JobContext& ctx) {
    if (!ctx.form.checked(kFromFolder)) return {};  // text mode never replaces a file
    const QString folder = coverFolder(ctx);
    if (folder.isEmpty()) return {};
    QStringList steps;
    for (const CoverTask& task : folderTasks(ctx, folder))
        if (task.skip.isEmpty() && files::isRegularFile(task.cover))
            steps << journal::dryRunLine({journal::Kind::Replace, task.cover, {}});
    return steps;
}

void coverJob(JobContext& ctx) {
    JobSummary summary(ctx, QStringLiteral("封面制作"));
    const auto temp = beginImageJob(ctx, QStringLiteral("zelvor-covers"));
    if (!temp) return;
    if (ctx.form.checked(kFromFolder))
        folderMode(ctx, temp->path());
    else
        textMode(ctx, temp->path());
}
