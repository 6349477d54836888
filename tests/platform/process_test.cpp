#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

#include "support/fixtures.h"
#include "support/gtest_qt.h"

namespace {

TEST(RunShellCommand, MergesOutputInOrder) {
    struct Case {
        const char* command;
        QString output;
    };
    const Case cases[] = {
        {"printf one; printf two >&2; printf three", QStringLiteral("onetwothree")},
        {"true", QString()},
        {"printf '中文 输出'", QStringLiteral("中文 输出")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::RunShellCommand(QString::fromUtf8(c.command)), c.output) << c.command;
    EXPECT_FALSE(platform::RunShellCommand(QStringLiteral("no-such-program-zelvor")).isEmpty());  // the shell says why
}

TEST(RunShellCommand, OutputBeyondThePipeBufferArrivesWhole) {
    // 50,000 numbered lines (~0.5 MB) on both streams, far more than a pipe holds.
    const QString out =
        platform::RunShellCommand(QStringLiteral("i=0; while [ $i -lt 50000 ]; do echo \"line $i\"; "
                                       "if [ $i = 25000 ]; then echo middle >&2; fi; i=$((i+1)); done"));
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 50001);
    EXPECT_EQ(lines.first(), QStringLiteral("line 0"));
    EXPECT_EQ(lines[25001], QStringLiteral("middle"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 49999"));
}

TEST(RunConsoleProgram, SeparatePipesAndExitCode) {
    const QString cmd = QStringLiteral("sh -c \"echo out; echo err >&2; exit 3\"");
    QString out, err;
    int code = 0;
    ASSERT_TRUE(platform::RunConsoleProgram(cmd, &out, &err, &code));
    EXPECT_EQ(out, QStringLiteral("out\n"));
    EXPECT_EQ(err, QStringLiteral("err\n"));
    EXPECT_EQ(code, 3);

    ASSERT_TRUE(platform::RunConsoleProgram(cmd, &out, &out));
    EXPECT_EQ(out, QStringLiteral("out\n\r\nerr\n"));

    ASSERT_TRUE(platform::RunConsoleProgram(cmd, &out, nullptr, &code));  // stderr not asked for
    EXPECT_EQ(out, QStringLiteral("out\n"));

    code = 0;
    EXPECT_FALSE(platform::RunConsoleProgram(QStringLiteral("/no/such/program arg"), &out, &err, &code));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(code, -1);
}

TEST(RunProgram, WaitsForQuotedPaths) {
    QTemporaryDir dir;
    const QString source = fx::writeFile(dir.filePath(QStringLiteral("with space/源.txt")), "done");
    const QString target = dir.filePath(QStringLiteral("with space/结果.txt"));
    EXPECT_TRUE(platform::RunProgram(QStringLiteral("cp \"%1\" \"%2\"").arg(source, target), true, 1));
    EXPECT_EQ(fx::readFile(target), "done");
    EXPECT_FALSE(platform::RunProgram(QStringLiteral("\"/no/such dir/prog\""), true, 1));
    EXPECT_FALSE(platform::RunProgram(QString(), true, 1));
}

TEST(RunProgram, WithoutWaitLeavesTheChildRunning) {
    QTemporaryDir dir;
    const QString source = fx::writeFile(dir.filePath(QStringLiteral("a.txt")), "later");
    const QString target = dir.filePath(QStringLiteral("b.txt"));
    ASSERT_TRUE(platform::RunProgram(QStringLiteral("cp \"%1\" \"%2\"").arg(source, target), false, 1));
    for (int i = 0; i < 600 && fx::readFile(target) != "later"; ++i) QThread::msleep(100);
    EXPECT_EQ(fx::readFile(target), "later");
    EXPECT_FALSE(platform::RunProgram(QStringLiteral("/no/such/program"), false, 1));
}

TEST(RunArguments, EachArgumentStaysOneAndNoShellRuns) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("x"));
    const QStringList hostile = {QStringLiteral("a \"b\" 'c'"),
                                 QStringLiteral("$(touch %1)").arg(marker),
                                 QStringLiteral("; touch %1").arg(marker),
                                 QStringLiteral("& touch %1 &").arg(marker),
                                 QStringLiteral("-n"),
                                 QStringLiteral("`touch %1`").arg(marker)};
    QList<QByteArray> lines;
    platform::ProgramWatch watch;
    watch.outLine = [&](const QByteArray& l) { lines << l; };
    const platform::ProgramResult r =
        platform::runArguments(QStringList{QStringLiteral("printf"), QStringLiteral("%s\\n")} + hostile, watch);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(lines.size(), hostile.size());
    for (qsizetype i = 0; i < hostile.size(); ++i) EXPECT_EQ(QString::fromUtf8(lines[i]), hostile[i]);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(RunArguments, LinesOfBothStreamsAndTheExitCode) {
    QList<QByteArray> out, err;
    platform::ProgramWatch watch;
    watch.outLine = [&](const QByteArray& l) { out << l; };
    watch.errLine = [&](const QByteArray& l) { err << l; };
    const platform::ProgramResult r = platform::runArguments({QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("printf 'a\\r\\nb\\n'; echo e >&2; printf tail; exit 4")},
                                         watch);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(out, (QList<QByteArray>{"a", "b", "tail"}));
    EXPECT_EQ(err, QList<QByteArray>{"e"});
    EXPECT_FALSE(platform::runArguments({QStringLiteral("/no/such/program")}).started);
    EXPECT_FALSE(platform::runArguments({}).started);
}

TEST(RunArguments, StopEndsTheProgramAndItsChildren) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    std::atomic<bool> stop{false};
    platform::ProgramWatch watch;
    watch.stopRequested = [&] { return stop.load(); };
    watch.killAfterMs = 500;
    QElapsedTimer t;
    t.start();
    std::thread stopper([&] {
        fx::eventually([&] { return QFile::exists(pidFile); }, 10000);
        stop = true;
    });
    // The child ignores the polite request and leaves a grandchild: both must go.
    const platform::ProgramResult r = platform::runArguments({QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("trap '' TERM; sleep 60 & echo $! > '%1'; wait").arg(pidFile)},
                                         watch);
    stopper.join();
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(t.elapsed(), 20000);
    const pid_t grandchild = fx::readFile(pidFile).trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(fx::eventually([&] { return ::kill(grandchild, 0) != 0; }, 5000));
}

TEST(SplitCommandLine, QuotesGroup) {
    struct Case {
        const char* line;
        QStringList args;
    };
    const Case cases[] = {
        {R"(ffmpeg -i "C:\my dir\a.mp4" -y out.mp4)", {"ffmpeg", "-i", R"(C:\my dir\a.mp4)", "-y", "out.mp4"}},
        {R"(  a   "" b)", {"a", "", "b"}},
        {R"(x "a b"c)", {"x", "a bc"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::splitCommandLine(QString::fromUtf8(c.line)), c.args) << c.line;
}

}  // namespace
