/*
 * Decides where the program keeps its data and where its output files go. The data root is chosen
 * from a set of gathered inputs by the first rule that fits. Output goes to the program's own
 * folder when that exists, is writable and is no system folder, otherwise to the data root; a
 * matching line of text explains the fallback.
 */
#include "shell/appcontext.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString AppContext::dataPath(const QString& rel) const { return dataRoot + QLatin1Char('/') + rel; }

QString AppContext::dailyLogPath(const QString& isoDate) const {
    return runLogFolder() + QStringLiteral("/运行日志") + isoDate + title + QStringLiteral(".txt");
}

namespace {
enum class RunDirUse { Used, Missing, System, ReadOnly };

// The order sets the reason reported: a system folder that is also read-only counts as System.
RunDirUse runDirUse(const QString& runDir) {
    const QFileInfo fi(runDir);
    if (runDir.isEmpty() || !fi.isDir()) return RunDirUse::Missing;
    if (isSystemFolder(runDir)) return RunDirUse::System;
    if (!fi.isWritable()) return RunDirUse::ReadOnly;
    return RunDirUse::Used;
}

bool isAtOrBelow(const QString& path, const QString& folder) {
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    // An unset environment variable arrives here as an empty folder, whose prefix would be a bare
    // "/" and match any path starting with a slash.
    if (folder.isEmpty()) return false;
    const QString f = QDir::cleanPath(folder);
    // The added slash keeps "/optical" from counting as below "/opt".
    return path.compare(f, cs) == 0 || path.startsWith(f + u'/', cs);
}

// Compares text only, so the path must already be absolute, clean and written with forward
// slashes.
bool isSystemPath(const QString& path) {
#ifdef Q_OS_WIN
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"})
        if (isAtOrBelow(path, QDir::fromNativeSeparators(qEnvironmentVariable(var)))) return true;
    return false;
#else
    static const QStringList kFolders{QStringLiteral("/usr"), QStringLiteral("/bin"), QStringLiteral("/sbin"),
                                      QStringLiteral("/opt"), QStringLiteral("/etc"), QStringLiteral("/boot"),
                                      QStringLiteral("/snap")};
    for (const QString& f : kFolders)
        if (isAtOrBelow(path, f)) return true;
    // Matches "/lib" and "/lib64/x" but not "/library".
    static const QRegularExpression kLib(QStringLiteral("^/lib(32|64|x32)?(/|$)"));
    return kLib.match(path).hasMatch();
#endif
}
}  // namespace

bool isSystemFolder(const QString& path) {
    if (path.isEmpty()) return false;
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(QDir().absoluteFilePath(path)));
    if (isSystemPath(clean)) return true;
    // Second look with symbolic links resolved, so a link in a home folder that leads to
    // "/opt/app" counts too. The result is empty for a path that does not exist; then the spelled
    // path alone decides.
    const QString real = QFileInfo(clean).canonicalFilePath();
    return !real.isEmpty() && isSystemPath(real);
}

QString AppContext::outputBase() const {
    return runDirUse(runDir) == RunDirUse::Used ? runDir : dataRoot;
}

// Empty when output goes to the program's folder. Uses the same test as outputBase(), so the text
// and the chosen folder agree as long as the folder's state does not change between the calls.
QString AppContext::outputBaseLine() const {
    const QString shown = QDir::toNativeSeparators(runDir);
    const QString where = QStringLiteral("，输出文件保存在数据目录下：") + QDir::toNativeSeparators(dataRoot);
    switch (runDirUse(runDir)) {
        case RunDirUse::Used:
            return {};
        case RunDirUse::System:
            return QStringLiteral("程序所在的目录是系统目录（") + shown + QStringLiteral("）") + where;
        case RunDirUse::ReadOnly:
            return QStringLiteral("程序所在的目录不可写（") + shown + QStringLiteral("）") + where;
        case RunDirUse::Missing:
            break;
    }
    return QStringLiteral("找不到程序所在的目录") + where;
}

// The order is the priority: the override beats everything, and a marker file keeps the data
// beside the program. Apart from makeFolder, the result depends on the inputs alone.
QString resolveDataRoot(const DataRootInputs& in) {
    if (!in.envOverride.isEmpty()) return QDir::cleanPath(in.envOverride);
    if (in.runDir.contains(QStringLiteral("morvane"))) return in.runDir;
    if (in.markerExists) return in.runDir;
    if (in.windowsRules) {
        if (in.runDir.startsWith(QLatin1Char('C'))) {
            const QString d = QStringLiteral("D:\\morvane\\") + in.shortId;
            // Drive D is taken only when the folder is confirmed to exist; without a makeFolder
            // function the choice goes straight to C.
            if (in.makeFolder && in.makeFolder(d)) return d;
            const QString c = QStringLiteral("C:\\morvane\\") + in.shortId;
            if (in.makeFolder) in.makeFolder(c);  // used even when creation fails, as on Windows
            return c;
        }
        return in.runDir;
    }
    QString base = in.xdgDataHome;
    // A relative XDG_DATA_HOME is ignored, as the XDG specification demands.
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
    // Success is judged by the folder being there afterwards, so one that already existed counts
    // as well.
    in.makeFolder = [](const QString& p) {
        createFolderPath(p);
        return isFolder(p);
    };
    return in;
}

void createFolderPath(const QString& path) {
    // Skips paths under four characters, such as the bare drive "D:\".
    if (path.size() < 4) return;
    QDir().mkpath(path);
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
