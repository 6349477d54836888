#include "images/covers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <optional>

#include "ai/image_provider.h"
#include "ai/ordered_requests.h"
#include "ai/retry.h"
#include "services/download.h"
#include "services/files.h"
#include "services/imagecrop.h"
#include "services/material.h"
#include "services/media.h"
#include "services/text.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/runlog.h"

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
        const int partial = removeStaleDownloadTemps(path, now);
        QDir(path).removeRecursively();
        if (partial > 0)
            ctx.log.append(QStringLiteral("已清理上次中断留下的下载临时文件：") + QDir::toNativeSeparators(path));
    }
}

// Replaces target with source's bytes in one step, so a cover is either the old one or the new one.
bool writeOver(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(in.readAll()) != in.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

// One cover to make, or a line saying why an entry of the list gets none.
struct CoverTask {
    QString prompt;
    QString cover;  // the file it goes to
    QString skip;   // logged instead when not empty
};

// What the service answered for one cover.
struct CoverAnswer {
    QString answer;
    QString why;
};

QString coverPrompt(JobContext& ctx, const QString& title, const QString& ratio) {
    const QString prompt = text::MultiReplace(ctx.form.text(kTemplateBox),
                                              {{QStringLiteral("[比例]"), ratio}, {QStringLiteral("[标题]"), title}});
    if (!prompt.trimmed().isEmpty()) return prompt;
    return QStringLiteral("根据标题制作一个封面图，比例为") + ratio + QStringLiteral("，标题是：") + title;
}

// The cover from an answer: the first image only, cropped by 8 %. The crop goes to a staging file
// first, so only a cover written by this attempt is reported as saved.
CoverResult saveCover(JobContext& ctx, const QString& tempFolder, const CoverAnswer& got, const QString& coverPath) {
    if (got.answer.isEmpty()) {
        ctx.log.append(QStringLiteral("制作图片失败"));
        if (!got.why.isEmpty()) ctx.log.append(got.why);
    }
    bool saved = false;
    const QStringList addresses =
        text::ExtractAllBetween(got.answer, QStringLiteral("originUrl\":\""), QStringLiteral("\""));
    if (!addresses.isEmpty()) {
        const QString downloaded = tempFolder + QStringLiteral("/ai.jpg");
        const QString cropped = tempFolder + QStringLiteral("/cover.jpg");
        QFile::remove(downloaded);
        QFile::remove(cropped);
        const bool fetched = downloadGeneratedImage(ctx, addresses.first(), downloaded);
        for (const QString& a : addresses) releaseImageAddress(a);
        if (ctx.stopped()) return CoverResult::Stopped;
        if (fetched) {
            CropBottomByPercent(downloaded, cropped, 8);
            saved = QFileInfo(cropped).size() > 0 && writeOver(cropped, coverPath);
        }
        QFile::remove(cropped);
    }
    ctx.log.append((saved ? QStringLiteral("封面保存成功：") : QStringLiteral("封面保存失败：")) +
                   QDir::toNativeSeparators(coverPath));
    return saved ? CoverResult::Saved : CoverResult::Failed;
}

// Makes the covers of a list, up to image_parallel requests at once. Log lines and saved covers keep
// the list's order; the pause between images holds per request slot.
void makeCovers(JobContext& ctx, const QString& tempFolder, const QList<CoverTask>& tasks) {
    QList<int> asked;  // the tasks that need a request, in list order
    for (int i = 0; i < tasks.size(); ++i)
        if (tasks[i].skip.isEmpty()) asked << i;
    const int pauseSeconds = text::leadingNumber(ctx.form.text(kIntervalBox));
    BusyGate gate;
    LogSink& log = ctx.log;
    const AiRequest base{.retries = aiRetries(ctx.app.services),
                         .gate = &gate,
                         .log = [&log](const QString& line) { log.append(line); }};
    OrderedRequests<CoverAnswer> answers(
        ctx.stop, int(asked.size()), imageParallel(ctx.app.services),
        [&](int k, const StopToken& cancel) {
            AiRequest request = base;
            request.stop = &cancel;
            CoverAnswer got;
            got.answer = GenerateImage(ctx.app.services, tasks[asked[k]].prompt, request, &got.why);
            return got;
        },
        [pauseSeconds](StopToken& cancel) { return cancel.wait(pauseSeconds, WaitUnit::Seconds); });

    int k = 0;
    for (const CoverTask& task : tasks) {
        if (ctx.stopped()) return;
        if (!task.skip.isEmpty()) {
            ctx.log.append(task.skip);
            continue;
        }
        ctx.log.append(QStringLiteral("开始生成，请稍后，大约需要30~60秒左右，本次提示词：") + task.prompt);
        const std::optional<CoverAnswer> got = answers.take(k++);
        if (!got || ctx.stopped()) return;
        if (saveCover(ctx, tempFolder, *got, task.cover) == CoverResult::Stopped) return;
        if (answers.parallel()) {
            // The slots keep the pause between their own requests.
            ctx.log.append(QStringLiteral("稍等") + ctx.form.text(kIntervalBox) +
                           QStringLiteral("秒后继续下一组图片生成"));
        } else if (!pauseAfterImage(ctx, kIntervalBox)) {
            return;
        }
    }
}

void folderMode(JobContext& ctx, const QString& tempFolder) {
    // An empty box or a root must never become a walk of the disk: it would replace pictures beside
    // every video.
    const QString folder = materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return;
    if (!QFileInfo(folder).isDir()) {
        ctx.refuse(QStringLiteral("素材目录不存在：") + QDir::toNativeSeparators(folder));
        return;
    }
    const QStringList videos = listMaterial(ctx, folder, QStringLiteral("*.mp4"), true);
    QList<CoverTask> tasks;
    for (const QString& video : videos) {
        if (ctx.stopped()) return;
        const QFileInfo fi(video);
        const QString title = fi.completeBaseName();
        const QSize size = VideoFrameSize(video);
        const QString ratio = size.height() < size.width() ? QStringLiteral("4:3") : QStringLiteral("3:4");
        tasks << CoverTask{coverPrompt(ctx, title, ratio), fi.path() + QLatin1Char('/') + title + QStringLiteral(".jpg"),
                           {}};
    }
    makeCovers(ctx, tempFolder, tasks);
}

void textMode(JobContext& ctx, const QString& tempFolder) {
    QString saveFolder = ctx.form.text(kSaveBox).trimmed();
    if (!isFolder(saveFolder)) {
        saveFolder = ctx.app.outputBase() + QStringLiteral("/txt封面");
        ctx.form.setText(kSaveBox, QDir::toNativeSeparators(saveFolder));
        createFolderPath(saveFolder);
    }
    const QString ratio = ctx.form.checked(kRatio34) ? QStringLiteral("3:4") : QStringLiteral("4:3");
    QList<CoverTask> tasks;
    QSet<QString> planned;  // a title listed twice gets one cover, as if the first one already existed
    for (const QString& title : text::splitTrimmedLines(ctx.form.text(kTitlesBox))) {
        if (!files::usableFileName(title, QStringLiteral(".jpg"))) {
            tasks << CoverTask{{}, {},
                               QStringLiteral("标题不能用作文件名（不能含有 \\ / : * ? \" < > |，也不能过长），跳过：") +
                                   title};
            continue;
        }
        const QString cover = saveFolder + QLatin1Char('/') + title + QStringLiteral(".jpg");
        if (QFileInfo::exists(cover) || planned.contains(cover)) {
            tasks << CoverTask{{}, {}, QStringLiteral("3:4封面已存在，跳过：") + QDir::toNativeSeparators(cover)};
            continue;
        }
        planned.insert(cover);
        tasks << CoverTask{coverPrompt(ctx, title, ratio), cover, {}};
    }
    makeCovers(ctx, tempFolder, tasks);
}
}  // namespace

bool pauseAfterImage(JobContext& ctx, const QString& intervalBox) {
    const QString interval = ctx.form.text(intervalBox);
    ctx.log.append(QStringLiteral("稍等") + interval + QStringLiteral("秒后继续下一组图片生成"));
    return ctx.wait(text::leadingNumber(interval), WaitUnit::Seconds);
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
    if (DownloadToFile(address, target, ExistingFilePolicy::Replace,
                       pictureDownload(ctx.app.services, &ctx.stop, &why)))
        return true;
    if (!ctx.stopped())
        ctx.log.append(QStringLiteral("图片下载失败：") + address +
                       (why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）")));
    return false;
}

void coverJob(JobContext& ctx) {
    const auto temp = beginImageJob(ctx, QStringLiteral("zelvor-covers"));
    if (!temp) return;
    if (ctx.form.checked(kFromFolder))
        folderMode(ctx, temp->path());
    else
        textMode(ctx, temp->path());
}
