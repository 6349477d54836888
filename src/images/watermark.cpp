#include "images/watermark.h"

#include <QDir>

#include "files/files.h"
#include "files/material.h"
#include "journal/plan.h"
#include "shell/form.h"
#include "shell/jobprogress.h"
#include "shell/jobsummary.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "textkit/text.h"

using namespace watermark;

namespace {
// Whole number of a percentage box; a text that is not one counts as 0.
int percentIn(JobContext& ctx, const QString& box) {
    return textkit::leadingNumber(ctx.form.text(box));
}

QString outcomeLine(const imagecrop::CropOutcome& o, const QString& path) {
    const QString shown = QDir::toNativeSeparators(path);
    switch (o.kind) {
        case imagecrop::CropOutcome::Unreadable:
            return QStringLiteral("无法读取图片，未修改：") + shown;
        case imagecrop::CropOutcome::Unsupported:
            return QStringLiteral("不支持保存此格式，未修改：") + shown;
        case imagecrop::CropOutcome::TooSmall:
            return QStringLiteral("图片高度太小，无法裁剪，未修改：") + shown;
        case imagecrop::CropOutcome::WriteFailed:
            return QStringLiteral("保存失败，原图未修改：") + shown + QStringLiteral("  ") + o.reason;
        case imagecrop::CropOutcome::Incomplete:
            return QStringLiteral("图片不完整或已损坏，未修改：") + shown;
        case imagecrop::CropOutcome::TooLarge:
            return o.reason + QStringLiteral("，未修改：") + shown;
        case imagecrop::CropOutcome::NotRegular:
            return QStringLiteral("不是普通文件（符号链接等），跳过：") + shown;
        case imagecrop::CropOutcome::Repeated:
            return QStringLiteral("与第%1张是同一个文件，跳过：").arg(o.reason) + shown;
        default:
            return {};
    }
}

// The crop the boxes ask for (logged); false when there is none to make, its line said.
bool askedCrop(JobContext& ctx, int& percent, imagecrop::CropSide& side) {
    if (ctx.form.checked(kPreset)) {
        percent = 4;
        side = imagecrop::CropSide::Bottom;
    } else if (ctx.form.checked(kBottom)) {
        percent = percentIn(ctx, kBottomPercent);
        side = imagecrop::CropSide::Bottom;
    } else {
        percent = percentIn(ctx, kTopPercent);
    }
    ctx.log.append((side == imagecrop::CropSide::Top ? QStringLiteral("裁剪顶部") : QStringLiteral("裁剪底部")) +
                   QString::number(percent) + u'%');
    if (percent < 0 || percent >= 100) {
        ctx.refuse(QStringLiteral("裁剪比例必须是0到99之间的整数，没有修改任何图片"));
        return false;
    }
    if (percent == 0) {
        ctx.refuse(QStringLiteral("裁剪比例为0%，图片保持不变"));
        return false;
    }
    return true;
}
}  // namespace

QStringList watermarkDryRun(JobContext& ctx) {
    int percent = 0;
    imagecrop::CropSide side = imagecrop::CropSide::Top;
    if (!askedCrop(ctx, percent, side)) return {};
    const QString folder = files::materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return {};
    QStringList steps;
    for (const QString& path : files::listMaterial(ctx, folder, QStringLiteral("*.*g|*.bmp"), true))
        steps << journal::dryRunLine({journal::Kind::Replace, path, {}});
    return steps;
}

void watermarkJob(JobContext& ctx) {
    JobSummary summary(ctx, QStringLiteral("去水印"), QStringLiteral("张"));
    int percent = 0;
    imagecrop::CropSide side = imagecrop::CropSide::Top;
    if (!askedCrop(ctx, percent, side)) return;
    const QString folder = files::materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return;
    // What a crop killed in the middle left under a temporary name (nobody holds it any more).
    files::reportRemovedLeftovers(ctx, files::removeStaleTemporaries(folder, true));
    const QStringList list = files::listMaterial(ctx, folder, QStringLiteral("*.*g|*.bmp"), true);
    const qsizetype total = list.size();
    summary.setTotal(total);
    if (total == 0) {
        summary.fail(QStringLiteral("图片目录里没有图片（jpg、png、bmp）：") + QDir::toNativeSeparators(folder));
        return;
    }
    JobProgress progress(ctx, kProgressBar, total);

    // Each uncropped picture goes to the trash, journalled, before the cropped one takes its name.
    journal::Discarder originals(
        ctx, QStringLiteral("watermark"), {folder},
        {{QStringLiteral("percent"), percent},
         {QStringLiteral("side"), side == imagecrop::CropSide::Top ? QStringLiteral("top") : QStringLiteral("bottom")}},
        true);
    const imagecrop::KeepOriginal keep{
        [&](const QString& path, QString* reason) { return originals.discard(path, reason); },
        [&](const QString& path) { originals.giveBack(path); }};

    // Lines in list order as the pictures complete. A picture left by a stop has none, and neither
    // do the links and repeats after it.
    bool cut = false;
    imagecrop::cropFiles(list, percent, side, &ctx.stop, [&](qsizetype i, const imagecrop::CropOutcome& o) {
        if (o.kind == imagecrop::CropOutcome::Stopped) cut = true;
        progress.at(i + 1);
        if (cut && !o.changed()) return;
        if (o.changed())
            summary.done();
        else if (o.kind == imagecrop::CropOutcome::NotRegular || o.kind == imagecrop::CropOutcome::Repeated)
            summary.skipped();
        else
            summary.failed();
        ctx.log.append(QStringLiteral("处理%1/%2图片：").arg(i + 1).arg(total) + QDir::toNativeSeparators(list[i]));
        const QString line = outcomeLine(o, list[i]);
        if (!line.isEmpty()) ctx.log.append(line);
    }, &keep);
    if (ctx.stopped()) return;
    progress.finish();
    ctx.log.append(QStringLiteral("图片去水印完成"));
}
