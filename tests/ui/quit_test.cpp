// Quitting while jobs run: one question naming the jobs of both windows; yes stops each with a line in
// the run log and waits for it (for a bounded time), cancel keeps them running.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>

#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "images/covers.h"
#include "shell/appcontext.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "support/keyring.h"
#include "text/monitor.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"
#include "ui/quickwindow.h"
#include "video/video_tools.h"

[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
using fx::eventually;

const QString kMonitor = QStringLiteral("ai批量监控改写：开始监控");
const QString kTranscode = QStringLiteral("剪辑功能：开始转码");

class QuitTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
        app.runDir = tmp.path() + QStringLiteral("/run");
        app.dataRoot = tmp.path() + QStringLiteral("/root");
        Dialogs::clearAnswers();
        // A job of each window that runs until it is stopped, and one that will not stop until let go.
        const auto untilStopped = [this](std::atomic<bool>& running) {
            return [this, &running](JobContext& ctx) {
                running = true;
                while (ctx.wait(10)) {
                }
                ctx.log.append(QStringLiteral("任务停止了"));
                running = false;
            };
        };
        jobs.add(JobSpec{.name = QStringLiteral("monitor"),
                         .window = QStringLiteral("main"),
                         .button = monitor::kStartButton,
                         .startCaption = QStringLiteral("开始监控"),
                         .run = untilStopped(mainRunning)});
        jobs.add(JobSpec{.name = QStringLiteral("transcode"),
                         .window = QStringLiteral("quick"),
                         .button = video::kTranscodeButton,
                         .startCaption = QStringLiteral("开始转码"),
                         .run = untilStopped(quickRunning)});
        jobs.add(JobSpec{.name = QStringLiteral("stubborn"),
                         .window = QStringLiteral("main"),
                         .button = covers::kStartButton,
                         .startCaption = QStringLiteral("开始制作封面"),
                         .run = [this](JobContext&) {
                             stubbornRunning = true;
                             while (!letGo) QThread::msleep(5);
                             stubbornRunning = false;
                         }});
        w = std::make_unique<MainWindow>(app, log, std::make_unique<Form>(mainWindowControls()), jobs);
        w->setSecretStore(std::make_unique<fx::NoKeyring>());
        w->setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
        w->ensureSettingsLoaded();
        w->show();
        QApplication::processEvents();  // the widgets follow the Form
    }
    void TearDown() override {
        letGo = true;
        w.reset();
        Dialogs::clearAnswers();
    }

    void click(QWidget& window, const QString& button) {
        auto* b = window.findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        ASSERT_TRUE(eventually([&] { return b->isEnabled(); })) << button;
        b->click();
    }
    void startMainJob() {
        click(*w, monitor::kStartButton);
        ASSERT_TRUE(eventually([&] { return mainRunning.load(); }));
    }
    QuickWindow* startQuickJob() {
        click(*w, windows::mainWindow::kQuickToolsButton);
        QuickWindow* quick = w->quickWindow();
        EXPECT_NE(quick, nullptr);
        if (!quick) return nullptr;
        click(*quick, video::kTranscodeButton);
        EXPECT_TRUE(eventually([&] { return quickRunning.load(); }));
        return quick;
    }
    QStringList logLines() const { return log.boxText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }
    int linesWith(const QString& words) const { return int(logLines().filter(words).size()); }

    QTemporaryDir tmp;
    AppContext app;
    RunLog log;
    JobRegistry jobs;
    std::atomic<bool> mainRunning{false}, quickRunning{false}, stubbornRunning{false}, letGo{false};
    std::unique_ptr<MainWindow> w;
};
}  // namespace

// Cancel keeps everything as it was; yes stops the jobs of both windows, each with its line, before
// the close returns.
TEST_F(QuitTest, TheQuestionNamesTheJobsOfBothWindowsAndCancelKeepsThemRunning) {
    startMainJob();
    QPointer<QuickWindow> quick = startQuickJob();
    ASSERT_NE(quick, nullptr);
    quick->close();  // hidden: its job goes on, and still counts
    ASSERT_FALSE(quick->isVisible());

    Dialogs::setNextAnswer(QStringLiteral("no"));  // 取消
    EXPECT_FALSE(w->close());
    const QString asked = Dialogs::lastQuestion();
    EXPECT_TRUE(asked.contains(kMonitor)) << asked.toStdString();
    EXPECT_TRUE(asked.contains(kTranscode)) << asked.toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(mainRunning);
    EXPECT_TRUE(quickRunning);
    EXPECT_EQ(linesWith(QStringLiteral("程序退出")), 0) << log.boxText().toStdString();

    Dialogs::setNextAnswer(QStringLiteral("yes"));  // 停止并退出
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(mainRunning);  // waited for before the close returned
    EXPECT_FALSE(quickRunning);
    EXPECT_EQ(linesWith(QStringLiteral("程序退出，未完成的任务已停止：") + kMonitor), 1) << log.boxText().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("程序退出，便捷工具中未完成的任务已停止：") + kTranscode), 1)
        << log.boxText().toStdString();
    EXPECT_TRUE(w->leftRunning().isEmpty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(quick, nullptr);  // the quick window went, its state saved
    EXPECT_TRUE(fx::exists(tmp.path() + QStringLiteral("/config/morvane_bianjie.ini")));
}

// With nothing running the window closes at once, and a logout (SIGTERM) never asks but stops the
// jobs all the same.
TEST_F(QuitTest, NothingRunningClosesWithoutAsking) {
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Dialogs::lastQuestion().isEmpty());
    EXPECT_EQ(linesWith(QStringLiteral("程序退出")), 0) << log.boxText().toStdString();
}

TEST_F(QuitTest, ALogoutStopsTheJobsWithoutAsking) {
    startMainJob();
    w->closeWithoutAsking();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(Dialogs::lastQuestion().isEmpty());
    EXPECT_FALSE(mainRunning);
    EXPECT_EQ(linesWith(QStringLiteral("程序退出，未完成的任务已停止：") + kMonitor), 1) << log.boxText().toStdString();
}

// A job that does not stop in time is said, and the close still ends: the program leaves it behind.
TEST_F(QuitTest, AJobThatDoesNotStopInTimeIsSaidAndTheProgramStillEnds) {
    startMainJob();
    click(*w, covers::kStartButton);
    ASSERT_TRUE(eventually([&] { return stubbornRunning.load(); }));
    w->setQuitWait(200);
    Dialogs::setNextAnswer(QStringLiteral("yes"));
    EXPECT_TRUE(w->close());
    const QString cover = QStringLiteral("制作封面图：开始制作封面");
    EXPECT_TRUE(Dialogs::lastQuestion().contains(cover));
    EXPECT_EQ(w->leftRunning(), QStringList{cover});
    EXPECT_EQ(linesWith(QStringLiteral("没有停止，随程序结束：") + cover), 1) << log.boxText().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("程序退出，未完成的任务已停止：") + kMonitor), 1) << log.boxText().toStdString();
    EXPECT_TRUE(stubbornRunning);
    letGo = true;
    EXPECT_TRUE(eventually([&] { return !stubbornRunning; }));
}
