#include "components/ffmpeg.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "services/download.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"

QString ffmpegTarget(const AppContext& app) {
#ifdef Q_OS_WIN
    return app.dataPath(QStringLiteral("bin/ffmpeg.exe"));
#else
    return app.dataPath(QStringLiteral("bin/ffmpeg"));
#endif
}

QString ffmpegProgram(const AppContext& app) {
    const QString own = ffmpegTarget(app);
    if (QFileInfo(own).isFile()) return own;
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

void EnsureFfmpeg(JobContext& ctx, const ComponentDownloadOptions& options) {
    const QString ready = QStringLiteral("组件正常，可以使用了");
    const QString target = ffmpegTarget(ctx.app);
    // What a killed download left: partial files no running one holds (each can be hundreds of MB).
    if (const int removed = removeStaleDownloadTemps(QFileInfo(target).absolutePath()); removed > 0)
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
    createFolderPath(QFileInfo(target).absolutePath());
    const DownloadOutcome outcome = DownloadComponent(ctx, target, QStringLiteral("ffmpeg"), options);
    ctx.form.setEnabled(kScreenshotButton, true);
    if (outcome.ok) ctx.form.setText(kComponentStatusLabel, ready);
}

void registerComponentJobs(JobRegistry& registry) {
    registry.add({.name = QStringLiteral("ffmpeg-check"),
                  .window = QStringLiteral("quick"),
                  .button = QString(),  // started when the editing page is entered, not by a button
                  .toggle = false,
                  .run = [](JobContext& ctx) { EnsureFfmpeg(ctx); },
                  .description = QStringLiteral("检查 FFmpeg 组件，缺少时询问后下载")});
}
