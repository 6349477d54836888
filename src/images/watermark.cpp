#include "images/watermark.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <mutex>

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

journal::Planned planWatermark(JobContext& ctx) {
    int percent = 0;
    imagecrop::CropSide side = imagecrop::CropSide::Top;
    if (!askedCrop(ctx, percent, side)) return {};
    const QString folder = files::materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return {};
    journal::Planned p{
        .ready = true,
        .folders = {folder},
        .settings = {{QStringLiteral("percent"), percent},
                     {QStringLiteral("side"),
                      side == imagecrop::CropSide::Top ? QStringLiteral("top") : QStringLiteral("bottom")}}};
    const QString what = (side == imagecrop::CropSide::Top ? QStringLiteral("裁剪顶部%1%（原图放入回收站）")
                                                           : QStringLiteral("裁剪底部%1%（原图放入回收站）"))
                             .arg(percent);
    for (const QString& path : files::listMaterial(ctx, folder, QStringLiteral("*.*g|*.bmp"), true)) {
        if (ctx.stopped()) return {};
        // What a crop killed in the middle left is no picture of the user's; the run removes it.
        if (files::kMoveTemporaries.matches(QFile::encodeName(files::fileName(path, true)))) continue;
        p.plan << journal::Action{.step = {journal::Kind::Replace, path, {}}, .what = what};
    }
    return p;
}

void carryWatermark(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    std::optional<JobSummary> own;
    JobSummary& summary = JobSummary::of(ctx, own, QStringLiteral("去水印"), QStringLiteral("张"));
    if (!planned.ready) return;
    const QString folder = planned.folders.value(0);
    const int percent = planned.settings.value(QStringLiteral("percent")).toInt();
    const imagecrop::CropSide side = planned.settings.value(QStringLiteral("side")).toString() == u"top"
                                         ? imagecrop::CropSide::Top
                                         : imagecrop::CropSide::Bottom;
    // What a crop killed in the middle left under a temporary name (nobody holds it any more).
    files::reportRemovedLeftovers(ctx, files::removeStaleTemporaries(folder, true));
    QStringList list;
    for (const journal::Action& a : planned.plan)
        if (a.hasStep) list << a.step.path;
    const qsizetype total = list.size();
    summary.setTotal(total);
    if (total == 0) {
        summary.fail(QStringLiteral("图片目录里没有图片（jpg、png、bmp）：") + QDir::toNativeSeparators(folder));
        return;
    }
    JobProgress progress(ctx, kProgressBar, total);

    // Each uncropped picture goes to the trash, journalled, before the cropped one takes its name.
    journal::Discarder originals(ctx, QStringLiteral("watermark"), planned.folders, planned.settings, true);
    // From a preview, a picture is cropped only while it is still the one listed: checked at the last
    // moment, as its original is about to make room.
    std::mutex changedMutex;
    QHash<QString, QString> changed;  // path -> the line that says why it was left
    const imagecrop::KeepOriginal keep{
        [&](const QString& path, QString* reason) {
            if (seen) {
                const QString why = seen->recheck(seen->indexOf(path), {journal::Kind::Replace, path, {}});
                if (!why.isEmpty()) {
                    std::lock_guard lock(changedMutex);
                    changed.insert(path, why);
                    *reason = why;
                    return false;
                }
            }
            return originals.discard(path, reason);
        },
        [&](const QString& path) { originals.giveBack(path); }};

    // Lines in list order as the pictures complete. A picture left by a stop has none, and neither
    // do the links and repeats after it.
    bool cut = false;
    int rechecked = 0;
    imagecrop::cropFiles(list, percent, side, &ctx.stop, [&](qsizetype i, const imagecrop::CropOutcome& o) {
        if (o.kind == imagecrop::CropOutcome::Stopped) cut = true;
        progress.at(i + 1);
        if (cut && !o.changed()) return;
        ctx.log.append(QStringLiteral("处理%1/%2图片：").arg(i + 1).arg(total) + QDir::toNativeSeparators(list[i]));
        QString line;
        {
            std::lock_guard lock(changedMutex);
            line = changed.value(list[i]);
        }
        // A picture the crop could not take (gone, no longer a picture): said as what changed since.
        if (line.isEmpty() && seen && !o.changed())
            line = seen->recheck(seen->indexOf(list[i]), {journal::Kind::Replace, list[i], {}});
        const bool changedSince = !line.isEmpty();
        if (line.isEmpty())
            line = outcomeLine(o, list[i]);
        else
            ++rechecked;
        if (o.changed())
            summary.done();
        else if (changedSince || o.kind == imagecrop::CropOutcome::NotRegular ||
                 o.kind == imagecrop::CropOutcome::Repeated)
            summary.skipped();
        else
            summary.failed();
        if (!line.isEmpty()) ctx.log.append(line);
    }, &keep);
    if (rechecked > 0) ctx.log.append(journal::recheckedLine(rechecked));
    if (ctx.stopped()) return;
    progress.finish();
    ctx.log.append(QStringLiteral("图片去水印完成"));
}

// The summary is made before planning, which may say why the run can do nothing.
void watermarkJob(JobContext& ctx) {
    JobSummary summary(ctx, QStringLiteral("去水印"), QStringLiteral("张"));
    carryWatermark(ctx, planWatermark(ctx));
}
