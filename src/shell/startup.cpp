/*
 * Prepares paths, the run log and the image counter at program start. initAppContext() has to run
 * before prepareRunLog(), whose header entry names both folders it sets.
 */
#include "shell/startup.h"

#include <QDir>
#include <QFile>

#include "shell/appcontext.h"
#include "shell/runlog.h"

void initAppContext(AppContext& app, const QString& runDir) {
    app.runDir = QDir::cleanPath(runDir);
    app.dataRoot = QDir::cleanPath(QDir().absoluteFilePath(resolveDataRoot(currentDataRootInputs(app.runDir))));
}

void prepareRunLog(const AppContext& app, RunLog& log, const QDate& today) {
    // Comes before attachFile(), which needs the folder to exist.
    createFolderPath(app.runLogFolder());
    log.attachFile(app.dailyLogPath(today.toString(QStringLiteral("yyyy-MM-dd"))));
    log.writeFileOnly(QStringLiteral("软件：") + app.title + QStringLiteral("  运行目录：") +
                      QDir::toNativeSeparators(app.runDir) + QStringLiteral("  数据目录：") +
                      QDir::toNativeSeparators(app.dataRoot));
}

qint64 readImageCounter(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    bool ok = false;
    // At most 64 bytes are read; "42\n" gives 42, and a number too large for 64 bits gives 0.
    const qint64 v = QString::fromUtf8(f.read(64)).trimmed().toLongLong(&ok);
    return ok && v >= 0 ? v : 0;
}
