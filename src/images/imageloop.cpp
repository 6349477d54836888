#include "images/imageloop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include "ai/image_provider.h"
#include "files/files.h"
#include "files/material.h"
#include "images/covers.h"
#include "images/imagecrop.h"
#include "net/download.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobsummary.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "textkit/text.h"

using namespace imageloop;

namespace {
const QString kFileMark = QStringLiteral("-file=");
// How long an empty (or wholly unusable) prompt list waits before it is read again.
constexpr int kIdleSeconds = 5;

// The save folder box, refilled with the default whenever it is empty, so that a cleared box never
// sends pictures to the root of the disk. Empty (why says so) when the box names no folder of this
// computer.
QString saveFolder(JobContext& ctx, QString* why) {
    const QString folder = files::folderFromTyped(ctx.form.text(kSaveBox), QStringLiteral("保存目录"), why);
    if (!why->isEmpty()) return {};
    if (!folder.isEmpty()) return folder;
    const QString fallback = ctx.app.outputBase() + QStringLiteral("/ai图片");
    if (const QString where = ctx.app.outputBaseLine(); !where.isEmpty()) ctx.log.append(where);
    ctx.form.setText(kSaveBox, QDir::toNativeSeparators(fallback));
    return fallback;
}

QString numbered(const QString& folder, qint64 n) {
    return folder + QLatin1Char('/') + QString::number(n) + QStringLiteral(".jpg");
}

// The next number whose picture is not in folder yet. Numbers already taken there (the counter file set
// back by hand, a copied folder) are passed over, never written over, and said in one line.
qint64 nextFreeNumber(JobContext& ctx, const QString& folder) {
    const qint64 first = ++ctx.app.imageCounter;
    qint64 n = first;
    while (files::isTaken(numbered(folder, n))) n = ++ctx.app.imageCounter;
    if (n != first) {
        QString taken = QDir::toNativeSeparators(numbered(folder, first));
        if (n - 1 > first) taken += QStringLiteral(" 至 ") + QString::number(n - 1) + QStringLiteral(".jpg");
        ctx.log.append(QStringLiteral("图片编号已被占用，跳过：") + taken +
                       QStringLiteral("（图片计数 num.txt 可能被改小了），本张保存为") + QString::number(n) +
                       QStringLiteral(".jpg"));
    }
    return n;
}

// Saves every image of an answer under the next free numbers; writes the counter afterwards, also
// when the answer held no address. False when the job was stopped.
bool SaveGeneratedImages(JobContext& ctx, const QString& tempFolder, const QString& answer, const QString& folder) {
    const QStringList addresses =
        textkit::ExtractAllBetween(answer, QStringLiteral("originUrl\":\""), QStringLiteral("\""));
    createFolderPath(folder);
    if (addresses.isEmpty()) {
        ctx.log.append(QStringLiteral("生图服务的回答中没有图片地址，没有保存图片"));
        if (ctx.summary) ctx.summary->failed();
    }
    bool stopped = false;
    for (const QString& address : addresses) {
        if (ctx.stopped()) {
            stopped = true;
            break;
        }
        const qint64 n = nextFreeNumber(ctx, folder);
        const QString name = QString::number(n) + QStringLiteral(".jpg");
        const QString downloaded = tempFolder + QLatin1Char('/') + name;
        const QString cropped = tempFolder + QStringLiteral("/cropped-") + name;
        const QString target = folder + QLatin1Char('/') + name;
        const bool fetched = downloadGeneratedImage(ctx, address, downloaded);
        releaseImageAddress(address);
        if (ctx.stopped()) {
            QFile::remove(downloaded);
            stopped = true;
            break;
        }
        if (!fetched) {
            if (ctx.summary) ctx.summary->failed();
            continue;
        }
        ctx.log.append(QStringLiteral("保存图片：") + QDir::toNativeSeparators(target));
        imagecrop::CropBottomByPercent(downloaded, cropped, 8);
        QFile::remove(downloaded);
        // Written as a new file: a picture that took the number meanwhile stays as it is.
        QFile staged(cropped);
        const bool saved =
            staged.open(QIODevice::ReadOnly) && staged.size() > 0 && files::writeNewFile(target, staged.readAll());
        if (!saved)
            ctx.log.append(
                QStringLiteral("图片保存失败") +
                (files::isTaken(target) ? QStringLiteral("（同名图片刚刚出现，未覆盖）：") : QStringLiteral("：")) +
                QDir::toNativeSeparators(target));
        if (ctx.summary) {
            if (saved)
                ctx.summary->done();
            else
                ctx.summary->failed();
        }
        staged.close();
        QFile::remove(cropped);
    }
    for (const QString& address : addresses) releaseImageAddress(address);
    // Numbers handed out must survive a stop too, or a restart would hand them out again.
    if (!writeImageCounter(ctx.app.counterPath(), ctx.app.imageCounter) && !stopped)
        ctx.log.append(QStringLiteral("图片计数无法保存：") + QDir::toNativeSeparators(ctx.app.counterPath()));
    return !stopped;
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
    // An endless job: its line comes when it is stopped, with what it made.
    JobSummary summary(ctx, QStringLiteral("生图"), QStringLiteral("张"));
    const auto temp = beginImageJob(ctx, QStringLiteral("zelvor-images-loop"));
    if (!temp) return;
    QString why;
    if (saveFolder(ctx, &why).isEmpty()) {
        ctx.refuse(why);
        return;
    }
    ctx.log.append(QStringLiteral("开始生成，请稍后，大约需要30~60秒左右"));

    bool idleNoted = false, folderNoted = false;
    while (!ctx.stopped()) {
        const QStringList lines = textkit::splitTrimmedLines(ctx.form.text(kPromptsBox));
        bool sent = false;
        for (int i = 0; i < lines.size(); ++i) {
            if (ctx.stopped()) return;
            const PromptLine p = splitPromptLine(lines[i], i + 1);
            if (!p.subfolder.isEmpty()) {
                if (const QString problem = files::fileNameProblemText(p.subfolder); !problem.isEmpty()) {
                    ctx.log.append(QStringLiteral("-file= 后的目录名不能使用（") + problem + QStringLiteral("），跳过：") +
                                   lines[i]);
                    continue;
                }
            }
            const QString base = saveFolder(ctx, &why);
            if (base.isEmpty()) {
                // Changed while the loop runs: said once, and the loop waits for a usable box.
                if (!folderNoted) ctx.log.append(why + QStringLiteral("，改好后会自动继续"));
                folderNoted = true;
                if (!ctx.wait(kIdleSeconds, WaitUnit::Seconds)) return;
                sent = true;
                break;
            }
            folderNoted = false;
            const QString folder = QDir::cleanPath(base + QLatin1Char('/') + p.subfolder);
            ctx.log.append(QStringLiteral("开始生图，使用提示词：") + p.prompt);
            QString failure;
            const QString answer = GenerateImage(ctx.app.services, p.prompt, &ctx.stop, &failure);
            if (ctx.stopped()) return;
            sent = true;
            if (!answer.isEmpty()) {
                ctx.log.append(QStringLiteral("制作成功，正在保存图片") + QDir::toNativeSeparators(folder));
                if (!SaveGeneratedImages(ctx, temp->path(), answer, folder)) return;
            } else {
                summary.failed();
                ctx.log.append(QStringLiteral("制作失败"));
                if (!failure.isEmpty()) ctx.log.append(failure);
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

QString imageloop::defaultPrompts() {
    return QStringLiteral(
        "帮我生成图片：夏婵，冷艳秀丽，倾国倾城，宛如九天仙子落入凡尘，乌黑长束发，精致五官，眉目如画，身着谈绿精美长裙"
        "，"
        "劲装绣有美丽的花纹，乌黑长散发，身材优美，有着晶莹剔透无瑕娇嫩肌肤，手中天琊剑，剑身隐隐有蓝光流动，闪电流转，"
        "剑气凌利，专业真人写真摄影，中镜拍摄，高清彩色精绘风格，3D渲染技术，32K超高清分辨率，专业摄影光照，大级构建画"
        "面，"
        "全画幅清晰对焦，32K壁纸级质感，比例 「3:4」\n"
        "\n"
        "帮我生成图片：绝美少女，精致五官，白皙皮肤，长发飘逸，温柔气质，高清细节，8K 分辨率，写实风格，光影柔和，"
        "氛围感拉满，电影级画质，干净背景，自然妆容，优雅姿态，比例 「9:16」\n"
        "\n"
        "帮我生成视频封面图，视频文件名为：生活不止眼前的苟且，还有诗与远方，比例为「3:4」-file=诗与远方\n");
}

QString imageloop::defaultPromptTemplate() {
    return QStringLiteral("根据标题制作一个封面图，比例为[比例]，标题是：[标题]");
}
