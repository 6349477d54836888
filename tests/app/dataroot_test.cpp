#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include "shell/appcontext.h"
#include "shell/startup.h"
#include "shell/runlog.h"
#include "support/fixtures.h"

namespace {
struct RootCase {
    const char* what;
    QString runDir;
    bool windows;
    bool marker;
    QSet<QString> creatable;  // folders the fake Windows disk can take
    QString env;
    QString expected;
};
}  // namespace

TEST(DataRoot, EveryRule) {
    const RootCase cases[] = {
        {"C: without marker, D: available", "C:\\Program Files\\X", true, false, {"D:\\morvane\\qxai"}, {}, "D:\\morvane\\qxai"},
        {"C: without marker, no D:", "C:\\Program Files\\X", true, false, {"C:\\morvane\\qxai"}, {}, "C:\\morvane\\qxai"},
        {"C: even when C: cannot be made", "C:\\Program Files\\X", true, false, {}, {}, "C:\\morvane\\qxai"},
        {"path contains morvane", "C:\\morvane\\tools", true, false, {"D:\\morvane\\qxai"}, {}, "C:\\morvane\\tools"},
        {"other drive", "E:\\tools", true, false, {"D:\\morvane\\qxai"}, {}, "E:\\tools"},
        {"marker file", "C:\\tools", true, true, {"D:\\morvane\\qxai"}, {}, "C:\\tools"},
        {"morvane is case-sensitive", "C:\\Morvane\\tools", true, false, {}, {}, "C:\\morvane\\qxai"},
        {"linux: morvane in path", "/opt/morvane/zelvor", false, false, {}, {}, "/opt/morvane/zelvor"},
        {"linux: marker", "/opt/zelvor", false, true, {}, {}, "/opt/zelvor"},
        {"linux: xdg", "/opt/zelvor", false, false, {}, {}, "/xdg/morvane/qxai"},
        {"override wins", "/opt/morvane/zelvor", false, true, {}, "/tmp/zr/", "/tmp/zr"},
    };
    for (const RootCase& c : cases) {
        DataRootInputs in;
        in.runDir = c.runDir;
        in.windowsRules = c.windows;
        in.markerExists = c.marker;
        in.envOverride = c.env;
        in.xdgDataHome = "/xdg";
        in.home = "/home/u";
        QStringList created;
        in.makeFolder = [&](const QString& p) {
            created << p;
            return c.creatable.contains(p);
        };
        EXPECT_EQ(resolveDataRoot(in), c.expected) << c.what;
    }
}

TEST(DataRoot, XdgFallsBackToHomeAndRealMarkerIsSeen) {
    DataRootInputs in;
    in.runDir = "/opt/zelvor";
    in.home = "/home/u";
    EXPECT_EQ(resolveDataRoot(in), "/home/u/.local/share/morvane/qxai");

    QTemporaryDir dir;
    const QString run = dir.path() + "/bin";
    EXPECT_FALSE(currentDataRootInputs(run).markerExists);
    fx::writeFile(run + "/data/更新说明/Zelvor.txt", "x");
    EXPECT_TRUE(currentDataRootInputs(run).markerExists);
}

TEST(Startup, FolderHelpersLogHeaderAndCounter) {
    QTemporaryDir dir;
    createFolderPath(dir.path() + "/a/b/c");
    EXPECT_TRUE(isFolder(dir.path() + "/a/b/c"));
    createFolderPath("/x");  // shorter than 4: ignored, no error
    EXPECT_FALSE(isFolder(dir.path() + "/missing"));

    AppContext app;
    app.runDir = "/opt/zelvor";
    app.dataRoot = dir.path();
    {
        RunLog log;
        prepareRunLog(app, log, QDate(2026, 3, 19));
        log.append("开始");
    }
    const QString file = dir.path() + "/data/运行日志/运行日志2026-03-19Zelvor.txt";
    const QString content = QString::fromUtf8(fx::readFile(file));
    const QStringList lines = content.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << content.toStdString();
    EXPECT_TRUE(lines[0].endsWith("软件：Zelvor  运行目录：/opt/zelvor  数据目录：" + dir.path()));
    EXPECT_TRUE(lines[1].endsWith("开始"));

    for (const auto& [bytes, value] : {std::pair{QByteArray("41"), 41}, {"abc", 0}, {"", 0}}) {
        fx::writeFile(app.counterPath(), bytes);
        EXPECT_EQ(readImageCounter(app.counterPath()), value) << bytes.constData();
    }
    QFile::remove(app.counterPath());
    EXPECT_EQ(readImageCounter(app.counterPath()), 0);
}
