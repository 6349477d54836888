// The programs start without the libraries only some jobs need: libav (the frame module), libcurl and
// libcrypto are loaded when a job first calls into them. What a run loaded is the dynamic linker's own
// account of it (LD_DEBUG=files): every object mapped, linked or opened later.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/fixtures.h"

namespace {

// The libraries of the jobs that need them, by file name.
const QRegularExpression kMedia(QStringLiteral("^(libav|libsw|libpostproc|libzelvor-frames)"));
const QRegularExpression kNetwork(QStringLiteral("^(libcurl|libcrypto|libssl)"));

class StartupLibraries : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("ZELVOR_DATA_ROOT"), dir.filePath(QStringLiteral("root")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), dir.filePath(QStringLiteral("ld")));
    }

    // File names of every object the runs so far loaded.
    QStringList loaded() const {
        QStringList names;
        static const QRegularExpression file(QStringLiteral("\\bfile=(\\S+)"));
        for (const QString& log : QDir(dir.path()).entryList({QStringLiteral("ld.*")}, QDir::Files)) {
            QFile f(dir.filePath(log));
            if (!f.open(QIODevice::ReadOnly)) continue;
            for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
                if (const auto m = file.match(line); m.hasMatch()) names << m.captured(1).section(u'/', -1);
        }
        names.removeDuplicates();
        return names;
    }

    // Runs a program to its end with the environment above.
    int run(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(60000)) p.kill();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(StartupLibraries, TheCommandLineStartsWithoutThem) {
    ASSERT_EQ(run(fx::toolPath(QStringLiteral("zelvor-cli")), {QStringLiteral("list")}), 0);
    const QStringList names = loaded();
    ASSERT_TRUE(names.contains(QStringLiteral("libQt6Core.so.6"))) << names.join(' ').toStdString();
    EXPECT_TRUE(names.filter(kMedia).isEmpty()) << names.filter(kMedia).join(' ').toStdString();
    EXPECT_TRUE(names.filter(kNetwork).isEmpty()) << names.filter(kNetwork).join(' ').toStdString();

    // A job that reads a clip loads the module and libav then: the account above would have shown them.
    const QString clip = dir.filePath(QStringLiteral("v/clip.mp4"));
    QDir().mkpath(QFileInfo(clip).path());
    int code = -1;
    fx::run(QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", clip}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(run(fx::toolPath(QStringLiteral("zelvor-cli")),
                  {"run", "screenshots", "--set", "编辑框_待提取视频目录=" + QFileInfo(clip).path(), "--set",
                   "编辑框_提取秒数=1", "--set", "编辑框_提取秒数1=1"}),
              0);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("v/clip.jpg"))));
    EXPECT_TRUE(loaded().contains(QStringLiteral("libzelvor-frames.so"))) << loaded().join(' ').toStdString();
    EXPECT_FALSE(loaded().filter(QRegularExpression(QStringLiteral("^libavcodec"))).isEmpty());
}

// The main window opens (its first log line is written once it shows) with none of libav mapped.
TEST_F(StartupLibraries, TheWindowOpensWithoutTheMediaLibraries) {
    QProcess window;
    window.setProcessEnvironment(env);
    window.setStandardOutputFile(QProcess::nullDevice());
    window.setStandardErrorFile(QProcess::nullDevice());
    window.start(fx::toolPath(QStringLiteral("zelvor")), {});
    ASSERT_TRUE(window.waitForStarted(10000));
    const auto shown = [&] {
        QDirIterator it(dir.filePath(QStringLiteral("root")), {QStringLiteral("*.txt")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile log(it.next());
            // The header, then the line the window writes after it is shown.
            if (log.open(QIODevice::ReadOnly) && log.readAll().count('\n') >= 2) return true;
        }
        return false;
    };
    const bool opened = fx::eventually(shown, 30000);
    ::kill(pid_t(window.processId()), SIGTERM);
    if (!window.waitForFinished(10000)) window.kill();
    window.waitForFinished(5000);
    ASSERT_TRUE(opened);
    const QStringList names = loaded();
    ASSERT_TRUE(names.contains(QStringLiteral("libQt6Widgets.so.6"))) << names.join(' ').toStdString();
    EXPECT_TRUE(names.filter(kMedia).isEmpty()) << names.filter(kMedia).join(' ').toStdString();
}

}  // namespace
