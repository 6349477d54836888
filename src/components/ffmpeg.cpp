/*
 * Resolves where FFmpeg is stored and which one to run; the disk is asked on each call, so a
 * finished download counts without a restart.
 */
#include "components/ffmpeg.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "shell/appcontext.h"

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
