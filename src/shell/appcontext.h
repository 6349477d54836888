#pragma once

#include <QString>
#include <atomic>
#include <functional>

#include "shell/serviceconfig.h"

// Process-wide context. Written during start-up only; readers on workers need no lock.
// imageCounter belongs to the image loop and is atomic because covers and the loop may run together.
struct AppContext {
    QString title = QStringLiteral("Zelvor");
    QString version = QStringLiteral("4.08");
    QString shortId = QStringLiteral("qxai");
    QString runDir;
    QString dataRoot;
    QString settingsPath;
    std::atomic<qint64> imageCounter{0};
    ServiceConfig services;

    QString caption() const { return title + QLatin1Char('v') + version; }
    // dataRoot + "/" + rel (rel without a leading separator)
    QString dataPath(const QString& rel) const;
    QString runLogFolder() const { return dataPath(QStringLiteral("data/运行日志")); }
    QString dailyLogPath(const QString& isoDate) const;
    QString defaultSettingsPath() const { return dataPath(QStringLiteral("data/") + shortId + QStringLiteral(".ini")); }
    QString counterPath() const { return dataPath(QStringLiteral("data/num.txt")); }
    // Output folders users look for beside the program (txt封面, ai图片, 下载): runDir when this user
    // can write it and it is not a system folder (root can write /usr/bin, which is no place for
    // pictures), else the data root.
    QString outputBase() const;
    // Empty when outputBase() is runDir; otherwise one log line saying where outputs go and why.
    QString outputBaseLine() const;
};

// A folder that holds installed programs or the system's own files, also when reached through a link
// (merged /usr): /usr, /bin, /sbin, /lib, /lib32, /lib64, /libx32, /opt, /etc, /boot, /snap and anything
// below them (on
// Windows: the program files folders and the Windows folder).
bool isSystemFolder(const QString& path);

// Everything the data-root decision depends on, so that every rule can be tested on any platform.
struct DataRootInputs {
    QString runDir;
    QString title = QStringLiteral("Zelvor");
    QString shortId = QStringLiteral("qxai");
    bool windowsRules = false;
    bool markerExists = false;  // runDir/data/更新说明/<title>.txt
    QString envOverride;        // ZELVOR_DATA_ROOT
    QString xdgDataHome;        // $XDG_DATA_HOME
    QString home;               // $HOME
    // Windows rule 3: creates the folder path and answers whether it now is a folder.
    std::function<bool(const QString&)> makeFolder;
};

QString resolveDataRoot(const DataRootInputs& in);
DataRootInputs currentDataRootInputs(const QString& runDir);

// Creates every missing folder along path; a path shorter than 4 characters is ignored.
void createFolderPath(const QString& path);
bool isFolder(const QString& path);
