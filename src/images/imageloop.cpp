#include "features/imageloop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include "ai/image_provider.h"
#include "shell/appcontext.h"
#include "features/covers.h"
#include "services/download.h"
#include "services/text.h"
#include "shell/form.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"

namespace {
const QString kPromptsBox = QStringLiteral("编辑框_制作图片提示词");
const QString kSaveBox = QStringLiteral("编辑框_ai图片保存目录");
const QString kIntervalBox = QStringLiteral("编辑框_ai生图间隔秒");
const QString kFileMark = QStringLiteral("-file=");
// How long an empty (or wholly unusable) prompt list waits before it is read again.
constexpr int kIdleSeconds = 5;

// The save folder box, refilled with the default whenever it is empty, so that a cleared box never
// sends pictures to the root of the disk.
QString saveFolder(JobContext& ctx) {
    const QString folder = ctx.form.text(kSaveBox).trimmed();
    if (!folder.isEmpty()) return QDir::fromNativeSeparators(folder);
    const QString fallback = ctx.app.outputBase() + QStringLiteral("/ai图片");
    ctx.form.setText(kSaveBox, QDir::toNativeSeparators(fallback));
    return fallback;
}

// Saves every image of an answer under the next free numbers; writes the counter afterwards, also
// when the answer held no address. False when the job was stopped.
bool SaveGeneratedImages(JobContext& ctx, const QString& tempFolder, const QString& answer, const QString& folder) {
    const QStringList addresses =
        text::ExtractAllBetween(answer, QStringLiteral("originUrl\":\""), QStringLiteral("\""));
    createFolderPath(folder);
    bool stopped = false;
    for (const QString& address : addresses) {
        if (ctx.stopped()) {
            stopped = true;
            break;
        }
        // A number whose file already exists (a counter reset, a copied folder) is passed over, never overwritten.
        qint64 n = ++ctx.app.imageCounter;
        while (QFileInfo::exists(folder + QLatin1Char('/') + QString::number(n) + QStringLiteral(".jpg")))
            n = ++ctx.app.imageCounter;
        const QString name = QString::number(n) + QStringLiteral(".jpg");
        const QString downloaded = tempFolder + QLatin1Char('/') + name;
        const QString target = folder + QLatin1Char('/') + name;
        const bool fetched = downloadGeneratedImage(ctx, address, downloaded);
        releaseImageAddress(address);
        if (ctx.stopped()) {
            QFile::remove(downloaded);
            stopped = true;
            break;
        }
        if (!fetched) continue;
        ctx.log.append(QStringLiteral("保存图片：") + QDir::toNativeSeparators(target));
        CropBottomByPercent(downloaded, target, 8);
        QFile::remove(downloaded);
    }
    for (const QString& address : addresses) releaseImageAddress(address);
    // Numbers handed out must survive a stop too, or a restart would hand them out again.
    if (!writeImageCounter(ctx.app.counterPath(), ctx.app.imageCounter) && !stopped)
        ctx.log.append(QStringLiteral("图片计数无法保存：") + QDir::toNativeSeparators(ctx.app.counterPath()));
    return !stopped;
}

// A named subfolder must stay inside the save folder; an empty name means the save folder itself.
bool subfolderUsable(const PromptLine& p) {
    return p.subfolder.isEmpty() || usableFileName(p.subfolder);
}
}  // namespace

PromptLine splitPromptLine(const QString& line, int position) {
    QStringList pieces = line.split(kFileMark);
    if (pieces.size() > 1 && pieces.last().isEmpty()) pieces.removeLast();
    if (pieces.size() == 2) return {pieces[0], pieces[1]};
    return {line, QString::number(position)};
}

bool writeImageCounter(const QString& path, qint64 value) {
    createFolderPath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QByteArray::number(value));
    return f.commit();
}

void imageLoopJob(JobContext& ctx) {
    const auto temp = beginImageJob(ctx, QStringLiteral("zelvor-images-loop"));
    if (!temp) return;
    ctx.log.append(QStringLiteral("开始生成，请稍后，大约需要30~60秒左右"));
    saveFolder(ctx);

    bool idleNoted = false;
    while (!ctx.stopped()) {
        const QStringList lines = text::splitTrimmedLines(ctx.form.text(kPromptsBox));
        bool sent = false;
        for (int i = 0; i < lines.size(); ++i) {
            if (ctx.stopped()) return;
            const PromptLine p = splitPromptLine(lines[i], i + 1);
            if (!subfolderUsable(p)) {
                ctx.log.append(
                    QStringLiteral("-file= 后的目录名不能使用（不能含有 \\ / : * ? \" < > |，也不能只有点），跳过：") +
                    lines[i]);
                continue;
            }
            const QString folder = QDir::cleanPath(saveFolder(ctx) + QLatin1Char('/') + p.subfolder);
            ctx.log.append(QStringLiteral("开始生图，使用提示词：") + p.prompt);
            QString why;
            const QString answer = GenerateImage(ctx.app.services, p.prompt, &ctx.stop, &why);
            if (ctx.stopped()) return;
            sent = true;
            if (!answer.isEmpty()) {
                ctx.log.append(QStringLiteral("制作成功，正在保存图片") + QDir::toNativeSeparators(folder));
                if (!SaveGeneratedImages(ctx, temp->path(), answer, folder)) return;
            } else {
                ctx.log.append(QStringLiteral("制作失败"));
                if (!why.isEmpty()) ctx.log.append(why);
            }
            if (!pauseAfterImage(ctx, kIntervalBox)) return;
        }
        if (sent) {
            idleNoted = false;
            continue;
        }
        // Nothing to send: wait for prompts instead of spinning over an empty list.
        if (!idleNoted) ctx.log.append(QStringLiteral("没有可用的提示词，请在提示词框里填写，软件会自动继续"));
        idleNoted = true;
        if (!ctx.wait(kIdleSeconds, WaitUnit::Seconds)) return;
    }
}

void registerImageJobs(JobRegistry& r) {
    registerCoverJobs(r);
    r.add(JobSpec{.name = QStringLiteral("image-loop"),
                  .window = QStringLiteral("main"),
                  .button = QStringLiteral("按钮_开始ai生图"),
                  .startCaption = QStringLiteral("开始ai生图"),
                  .toggle = true,
                  .run = imageLoopJob,
                  .startLogLine = QStringLiteral("开始"),
                  .description = QStringLiteral("按提示词不停地生成图片，直到停止")});
}
