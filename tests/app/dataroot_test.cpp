/*
 * Checks how the program picks its data root, starts up and decides where output files go. The
 * root rules are fed through a DataRootInputs whose folder maker is a callback, so Windows paths
 * can be tried without a Windows disk. The startup and output tests work on real files in
 * temporary folders instead: they fill an AppContext with a run folder and a data root, then look
 * at the paths, log lines and counters that follow from it. Working folder and environment are
 * process-wide, so changes to them are held by scope objects that end with their block or test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/startup.h"
#include "support/fixtures.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
// Switches the working folder for a scope.
struct WorkingFolder {
    // The member initializer runs before the constructor body, so this holds the old folder, not
    // the new one.
    QString before = QDir::currentPath();
    explicit WorkingFolder(const QString& path) { QDir::setCurrent(path); }
    ~WorkingFolder() { QDir::setCurrent(before); }
};

// One row of the table below. Expected paths are compared as plain strings, so separators and
// trailing slashes count.
struct RootCase {
    const char* what;
    QString runDir;
    bool windows;
    bool marker;
    QSet<QString> creatable;  // folders the fake Windows disk can take
    QString env;
    QString expected;
    QStringList created;  // folders the rule tried to make, in order
};
const QString kD = "D:\\morvane\\qxai";
const QString kC = "C:\\morvane\\qxai";
}  // namespace

TEST(DataRoot, EveryRule) {
    // Several rows set more than one condition to pin the precedence. In "override wins" both the
    // marker and the path would choose the run folder, yet the environment value is taken, and its
    // trailing slash is dropped: "/tmp/zr/" gives "/tmp/zr".
    const RootCase cases[] = {
        {"C: without marker, D: available", "C:\\Program Files\\X", true, false, {kD}, {}, kD, {kD}},
        {"C: without marker, no D:", "C:\\Program Files\\X", true, false, {kC}, {}, kC, {kD, kC}},
        {"C: even when C: cannot be made", "C:\\Program Files\\X", true, false, {}, {}, kC, {kD, kC}},
        {"path contains morvane", "C:\\morvane\\tools", true, false, {kD}, {}, "C:\\morvane\\tools", {}},
        {"other drive", "E:\\tools", true, false, {kD}, {}, "E:\\tools", {}},
        {"marker file", "C:\\tools", true, true, {kD}, {}, "C:\\tools", {}},
        {"morvane is case-sensitive", "C:\\Morvane\\tools", true, false, {}, {}, kC, {kD, kC}},
        {"linux: morvane in path", "/opt/morvane/zelvor", false, false, {}, {}, "/opt/morvane/zelvor", {}},
        {"linux: marker", "/opt/zelvor", false, true, {}, {}, "/opt/zelvor", {}},
        {"linux: xdg", "/opt/zelvor", false, false, {}, {}, "/xdg/morvane/qxai", {}},
        {"override wins", "/opt/morvane/zelvor", false, true, {}, "/tmp/zr/", "/tmp/zr", {}},
    };
    for (const RootCase& c : cases) {
        DataRootInputs in;
        in.runDir = c.runDir;
        in.windowsRules = c.windows;
        in.markerExists = c.marker;
        in.envOverride = c.env;
        // Set for every row, Windows ones included, so a rule that wrongly looked at them would
        // show. Only the "linux: xdg" row ends up here: "/xdg" becomes "/xdg/morvane/qxai".
        in.xdgDataHome = "/xdg";
        in.home = "/home/u";
        QStringList created;
        // Notes the attempt before answering, so refused folders are listed too. With only kC
        // creatable, kD is noted and refused, then kC is noted and accepted. Nothing is made on
        // disk.
        in.makeFolder = [&](const QString& p) {
            created << p;
            return c.creatable.contains(p);
        };
        EXPECT_EQ(resolveDataRoot(in), c.expected) << c.what;
        // An empty list matters as much as a full one: choosing the run folder, the override or
        // the XDG path must not try to make a folder.
        EXPECT_EQ(created, c.created) << c.what;
    }
}

TEST(DataRoot, XdgFallsBackToHomeAndRealMarkerIsSeen) {
    DataRootInputs in;
    in.runDir = "/opt/zelvor";
    in.home = "/home/u";
    EXPECT_EQ(resolveDataRoot(in), "/home/u/.local/share/morvane/qxai");

    QTemporaryDir dir;
    const QString run = dir.path() + "/bin";
    // Asked before and after the file is written, so the file alone accounts for the change.
    EXPECT_FALSE(currentDataRootInputs(run).markerExists);
    fx::writeFile(run + "/data/更新说明/Zelvor.txt", "x");
    EXPECT_TRUE(currentDataRootInputs(run).markerExists);
}

TEST(Startup, FolderHelpersLogHeaderAndCounter) {
    QTemporaryDir dir;
    createFolderPath(dir.path() + "/a/b/c");
    EXPECT_TRUE(isFolder(dir.path() + "/a/b/c"));
    EXPECT_FALSE(isFolder(dir.path() + "/missing"));
    EXPECT_FALSE(isFolder(dir.path() + "/a/b/c/x"));  // the helper made only what it was asked for
    {
        // Paths shorter than 4 characters (a drive root such as "C:\\") are never made.
        const WorkingFolder cwd(dir.path());
        // The limit applies to the path as passed, so it takes relative names to reach it; a full
        // temporary path would be too long. std::pair deduces const char* for each literal, which
        // gives names of different lengths one type.
        for (const auto& [path, made] : {std::pair{"x", false}, {"abc", false}, {"abcd", true}}) {
            createFolderPath(path);
            EXPECT_EQ(isFolder(dir.path() + "/" + path), made) << path;
        }
    }

    AppContext app;
    app.runDir = "/opt/zelvor";
    app.dataRoot = dir.path();
    {
        // The inner block ends the log's life before its file is read back.
        RunLog log;
        // The day is passed in, which makes the file name below predictable.
        prepareRunLog(app, log, QDate(2026, 3, 19));
        log.append("开始");
    }
    const QString file = dir.path() + "/data/运行日志/运行日志2026-03-19Zelvor.txt";
    const QString content = QString::fromUtf8(fx::readFile(file));
    const QStringList lines = content.split('\n', Qt::SkipEmptyParts);
    // Stops the test on a wrong count, since the next checks index both lines.
    ASSERT_EQ(lines.size(), 2) << content.toStdString();
    EXPECT_TRUE(lines[0].endsWith("软件：Zelvor  运行目录：/opt/zelvor  数据目录：" + dir.path()));
    EXPECT_TRUE(lines[1].endsWith("开始"));

    // Text that is no number, empty or negative reads as 0, and surrounding whitespace is ignored.
    // The large values catch a narrower type on the way: 2147483648 is one past a 32-bit int, and
    // 9007199254740993 is 2^53 + 1, which a double would round to ...992.
    const std::pair<QByteArray, qint64> counters[] = {{"41", 41},
                                                      {"abc", 0},
                                                      {"", 0},
                                                      {"-5", 0},
                                                      {"2147483647", 2147483647},
                                                      {"2147483648", 2147483648LL},
                                                      {" 9007199254740993\n", 9007199254740993LL}};
    for (const auto& [bytes, value] : counters) {
        fx::writeFile(app.counterPath(), bytes);
        EXPECT_EQ(readImageCounter(app.counterPath()), value) << bytes.constData();
    }
    QFile::remove(app.counterPath());
    EXPECT_EQ(readImageCounter(app.counterPath()), 0);
    app.imageCounter = 2147483647;
    EXPECT_EQ(++app.imageCounter, 2147483648LL);  // the next picture is 2147483648.jpg, not a negative name
}

TEST(Startup, ARelativeDataRootIsFixedAtStart) {
    QTemporaryDir dir;
    const fx::EnvVar root("ZELVOR_DATA_ROOT", "rel/root");
    AppContext app;
    {
        const WorkingFolder cwd(dir.path());
        // Must run while the temporary folder is current, because "rel/root" is resolved against
        // it.
        initAppContext(app, dir.path() + "/bin");
    }
    // The working folder has changed back; the data root stays where it was resolved.
    EXPECT_EQ(app.dataRoot, QDir(dir.path()).absoluteFilePath("rel/root"));
    EXPECT_TRUE(QDir::isAbsolutePath(app.counterPath()));
}

// Outputs beside the program (txt封面, ai图片, 下载) go there only when it is the user's own folder: a
// system folder is never one, not even for root, who can write it.
TEST(OutputBase, SystemOrUnwritableProgramFoldersGiveWayToTheDataRoot) {
    QTemporaryDir dir;
    const QString own = dir.path() + "/zelvor";
    const QString readOnly = dir.path() + "/readonly";
    const QString linked = dir.path() + "/linked";  // a link into /usr: where it leads counts
    ASSERT_TRUE(QDir().mkpath(own) && QDir().mkpath(readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::link("/usr/share", linked));
    // Root may write any folder: the read-only case holds only for another user.
    const bool root = ::geteuid() == 0;
    // The rows also pin how paths are matched: "/usrlocal" and "/library-of-mine" merely begin
    // like system folders and are not ones, while "/usr/../usr/sbin/" is one despite its dots and
    // slash. "/opt/zelvor" counts as a system folder but is expected to be reported as not found,
    // so absence is named first. A null line with used false leaves the text unchecked, as for
    // "/lib64".
    const struct {
        QString runDir;
        bool system;
        bool used;         // outputs go to runDir
        const char* line;  // the start of the line that says where outputs go instead
    } cases[] = {
        {"/usr/bin", true, false, "程序所在的目录是系统目录（/usr/bin）"},
        {"/usr/local/bin", true, false, "程序所在的目录是系统目录"},
        {"/bin", true, false, "程序所在的目录是系统目录"},
        {"/opt/zelvor", true, false, "找不到程序所在的目录"},
        {"/lib/x86_64-linux-gnu", true, false, "程序所在的目录是系统目录"},
        {"/usr/../usr/sbin/", true, false, "程序所在的目录是系统目录"},
        {linked, true, false, "程序所在的目录是系统目录"},
        {"/usrlocal", false, false, "找不到程序所在的目录"},
        {"/lib64", true, false, nullptr},
        {"/library-of-mine", false, false, "找不到程序所在的目录"},
        {own, false, true, nullptr},
        {readOnly, false, root, root ? nullptr : "程序所在的目录不可写"},
        {QString(), false, false, "找不到程序所在的目录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runDir.toStdString());
        EXPECT_EQ(isSystemFolder(c.runDir), c.system);
        AppContext app;
        app.runDir = c.runDir;
        app.dataRoot = dir.path() + "/data";
        // The data folder is never created here; only the choice of path is compared.
        EXPECT_EQ(app.outputBase(), c.used ? c.runDir : app.dataRoot);
        const QString line = app.outputBaseLine();
        if (c.used) {
            EXPECT_TRUE(line.isEmpty()) << line.toStdString();
        } else if (c.line) {
            EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.line))) << line.toStdString();
            // The start gives the reason and the end the replacement folder, in the platform's
            // separators; whatever stands between is left open.
            EXPECT_TRUE(line.endsWith("，输出文件保存在数据目录下：" + QDir::toNativeSeparators(app.dataRoot)))
                << line.toStdString();
        }
    }
    // Gives the write permission back before dir goes out of scope and removes the tree.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
