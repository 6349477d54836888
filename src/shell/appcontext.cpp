/*
 * Builds the program's paths and chooses the folder its data lives in. currentDataRootInputs
 * collects the run folder, environment and marker file into a struct; resolveDataRoot applies its
 * rules in order, the first match winning, and touches the disk only through makeFolder.
 * AppContext's data paths are joined to dataRoot, so that must be set before they are used.
 */
#include "shell/appcontext.h"

#include <QDir>
#include <QFileInfo>

QString AppContext::dataPath(const QString& rel) const { return dataRoot + QLatin1Char('/') + rel; }

QString AppContext::dailyLogPath(const QString& isoDate) const {
    return runLogFolder() + QStringLiteral("/运行日志") + isoDate + title + QStringLiteral(".txt");
}

QString AppContext::outputBase() const {
    const QFileInfo fi(runDir);
    if (!runDir.isEmpty() && fi.isDir() && fi.isWritable()) return runDir;
    return dataRoot;
}

QString resolveDataRoot(const DataRootInputs& in) {
    if (!in.envOverride.isEmpty()) return QDir::cleanPath(in.envOverride);
    if (in.runDir.contains(QStringLiteral("morvane"))) return in.runDir;
    if (in.markerExists) return in.runDir;
    if (in.windowsRules) {
        // A program on drive C prefers D and falls back to C when the folder on D cannot be made.
        if (in.runDir.startsWith(QLatin1Char('C'))) {
            const QString d = QStringLiteral("D:\\morvane\\") + in.shortId;
            if (in.makeFolder && in.makeFolder(d)) return d;
            const QString c = QStringLiteral("C:\\morvane\\") + in.shortId;
            if (in.makeFolder) in.makeFolder(c);  // used even when creation fails, as on Windows
            return c;
        }
        return in.runDir;
    }
    QString base = in.xdgDataHome;
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = in.home + QStringLiteral("/.local/share");
    return base + QStringLiteral("/morvane/") + in.shortId;
}

DataRootInputs currentDataRootInputs(const QString& runDir) {
    DataRootInputs in;
    in.runDir = runDir;
    in.markerExists = QFileInfo::exists(runDir + QStringLiteral("/data/更新说明/") + in.title + QStringLiteral(".txt"));
    in.envOverride = qEnvironmentVariable("ZELVOR_DATA_ROOT");
    in.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    in.home = QDir::homePath();
#ifdef Q_OS_WIN
    in.windowsRules = true;
#endif
    in.makeFolder = [](const QString& p) {
        createFolderPath(p);
        // Checks the folder itself, so one that already existed counts as success.
        return isFolder(p);
    };
    return in;
}

void createFolderPath(const QString& path) {
    // A bare drive root such as "D:\" has 3 characters and needs no creating.
    if (path.size() < 4) return;
    QDir().mkpath(path);
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
