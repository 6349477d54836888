// One program per user and data root: the real program started twice over one data root hands the
// second start over to the first; one killed with SIGKILL does not block the next; an update's new
// version waits for the old one to end; zelvor-cli and another data root are not affected.
#include "ui/singleinstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTimer>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "support/fixtures.h"

namespace {
using fx::eventually;

class SingleInstanceTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        runtime = tmp.path() + QStringLiteral("/runtime");
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        runtimeVar = std::make_unique<fx::EnvVar>("XDG_RUNTIME_DIR", runtime);
        startedByVar = std::make_unique<fx::EnvVar>(SingleInstance::kStartedBy, QString());
        qunsetenv(SingleInstance::kStartedBy);
        rootA = tmp.path() + QStringLiteral("/数据 A");
        rootB = tmp.path() + QStringLiteral("/数据 B");
    }
    void TearDown() override {
        for (auto& p : programs) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(10000);
        }
    }

    // The program on the offscreen screen, over dataRoot, in a home of its own; extra: more variables.
    QProcess* start(const QString& dataRoot, const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("ZELVOR_"))) env.remove(key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), tmp.path() + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.path() + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("ZELVOR_DATA_ROOT"), dataRoot);
        // No keyring to wait for.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + tmp.path() + "/no-bus");
        for (const QString& kv : extra) env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProgram(fx::toolPath(QStringLiteral("zelvor")));
        p->start();
        EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        programs.push_back(std::move(p));
        return programs.back().get();
    }

    // The pid holding dataRoot, once its program answers on its socket (0 when none does in time).
    qint64 listeningHolder(const QString& dataRoot) {
        const QString socket = SingleInstance::socketPath(dataRoot);
        qint64 pid = 0;
        eventually([&] {
            QLocalSocket s;
            s.connectToServer(socket);
            if (!s.waitForConnected(200)) return false;
            s.abort();
            QLockFile lock(socket.chopped(int(qstrlen(".socket"))) + QStringLiteral(".lock"));
            QString host, app;
            return lock.getLockInfo(&pid, &host, &app) && pid > 0;
        });
        return pid;
    }

    // Waits for a start to end; its exit code (-1: still running or crashed) and what it said.
    int finished(QProcess* p, QString* said = nullptr) {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(30000)) return -1;
        const QString stderrText = QString::fromUtf8(p->readAllStandardError());
        if (said) *said = stderrText;
        if (p->exitStatus() != QProcess::NormalExit) ADD_FAILURE() << "crashed: " << stderrText.toStdString();
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    QTemporaryDir tmp;
    QString runtime, rootA, rootB;
    std::unique_ptr<fx::EnvVar> runtimeVar, startedByVar;
    std::vector<std::unique_ptr<QProcess>> programs;
};
}  // namespace

TEST_F(SingleInstanceTest, ASecondStartBringsTheFirstToTheFrontAndEnds) {
    QProcess* first = start(rootA);
    ASSERT_EQ(listeningHolder(rootA), first->processId());

    QString said;
    EXPECT_EQ(finished(start(rootA), &said), 0) << said.toStdString();
    // It ends only once the first one has answered that its window is in front.
    EXPECT_TRUE(said.contains(QStringLiteral("已切换到它的窗口"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::number(first->processId()))) << said.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    // Another data root is another program; the command line is never held back.
    QProcess* other = start(rootB);
    EXPECT_EQ(listeningHolder(rootB), other->processId());
    int cliExit = -1;
    fx::run(fx::toolPath(QStringLiteral("zelvor-cli")), {QStringLiteral("list")}, &cliExit,
            {QStringLiteral("ZELVOR_DATA_ROOT=") + rootA});
    EXPECT_EQ(cliExit, 0);

    // A logout's SIGTERM ends it the normal way, and the data root is free again.
    ::kill(pid_t(first->processId()), SIGTERM);
    EXPECT_EQ(finished(first), 0);
    EXPECT_FALSE(QFile::exists(SingleInstance::socketPath(rootA)));
    ::kill(pid_t(other->processId()), SIGTERM);
    EXPECT_EQ(finished(other), 0);
}

TEST_F(SingleInstanceTest, AKilledProgramDoesNotBlockTheNextStart) {
    QProcess* first = start(rootA);
    ASSERT_EQ(listeningHolder(rootA), first->processId());
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    // Its lock file and socket are still there.
    EXPECT_TRUE(QFile::exists(SingleInstance::socketPath(rootA)));

    QProcess* next = start(rootA);
    ASSERT_EQ(listeningHolder(rootA), next->processId());
    QString said;
    EXPECT_EQ(finished(start(rootA), &said), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::number(next->processId()))) << said.toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
}

// An update starts its new version and ends a moment later: the new one waits for the data root.
TEST_F(SingleInstanceTest, AStartByTheRunningProgramWaitsForItToEnd) {
    QProcess* old = start(rootA);
    ASSERT_EQ(listeningHolder(rootA), old->processId());
    QProcess* updated = start(rootA, {QStringLiteral("ZELVOR_STARTED_BY=") + QString::number(old->processId())});
    // It asked the old one for its window, and stays.
    EXPECT_FALSE(updated->waitForFinished(300));
    ::kill(pid_t(old->processId()), SIGTERM);
    EXPECT_EQ(finished(old), 0);
    EXPECT_EQ(listeningHolder(rootA), updated->processId());
    QString said;
    EXPECT_EQ(finished(start(rootA), &said), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::number(updated->processId()))) << said.toStdString();
}

// The running one is this test: a start of the real program asks it for its window, or waits while it
// is ending.
TEST_F(SingleInstanceTest, TheRunningOneGetsTheRaiseRequestOrMakesTheStartWaitWhileEnding) {
    SingleInstance running;
    ASSERT_EQ(running.claim(rootA), SingleInstance::Claim::Running);
    qunsetenv(SingleInstance::kStartedBy);  // what the claim set for programs this one starts
    int raised = 0;
    QObject::connect(&running, &SingleInstance::raiseRequested, [&raised] { ++raised; });

    QProcess* second = start(rootA);
    EXPECT_TRUE(eventually([&] { return second->state() == QProcess::NotRunning; }));  // answered meanwhile
    QString said;
    EXPECT_EQ(finished(second, &said), 0) << said.toStdString();
    EXPECT_EQ(raised, 1);

    // Ending: a start waits for the data root instead of asking for a window that is going.
    running.setEnding();
    QProcess* next = start(rootA);
    eventually([] { return false; }, 300);  // time to ask; had it not, it finds the lock free below
    EXPECT_EQ(next->state(), QProcess::Running);
    running.release();
    EXPECT_EQ(listeningHolder(rootA), next->processId());
    EXPECT_EQ(raised, 1);
}

// A program that holds its data root but no longer answers (stopped, hung) is said, never run beside.
TEST_F(SingleInstanceTest, AProgramThatDoesNotAnswerIsSaid) {
    QProcess* frozen = start(rootA);
    ASSERT_EQ(listeningHolder(rootA), frozen->processId());
    ::kill(pid_t(frozen->processId()), SIGSTOP);
    SingleInstance probe(300, 300);
    EXPECT_EQ(probe.claim(rootA), SingleInstance::Claim::NoAnswer);
    EXPECT_EQ(probe.holder(), frozen->processId());
    ::kill(pid_t(frozen->processId()), SIGCONT);
    ::kill(pid_t(frozen->processId()), SIGTERM);
    EXPECT_EQ(finished(frozen), 0);
}

// The lock and the socket only ever go in a folder nobody else can enter.
TEST_F(SingleInstanceTest, APlaceOthersCanEnterIsNeverUsed) {
    QFile::setPermissions(runtime, QFile::permissions(runtime) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    fx::EnvVar temp("TMPDIR", tmp.path() + QStringLiteral("/tmp"));
    QDir().mkpath(tmp.path() + QStringLiteral("/tmp"));
    const QString socket = SingleInstance::socketPath(rootA);
    EXPECT_FALSE(socket.startsWith(runtime)) << socket.toStdString();
    EXPECT_TRUE(socket.startsWith(tmp.path() + QStringLiteral("/tmp/zelvor-"))) << socket.toStdString();
    // A folder of that name someone else could enter is refused.
    const QString folder = QFileInfo(socket).path();
    QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOther | QFileDevice::ExeOther);
    QString why;
    EXPECT_TRUE(SingleInstance::socketPath(rootA, &why).isEmpty());
    EXPECT_FALSE(why.isEmpty());
    SingleInstance unguarded;
    EXPECT_EQ(unguarded.claim(rootA), SingleInstance::Claim::Unguarded);
}
