#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "images/imageloop.h"
#include "rename/rename.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "ui/dialogs.h"
#include "ui/formbinding.h"
#include "ui/logview.h"
#include "ui/mainwindow.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
struct Window {
    QTemporaryDir dir;
    AppContext app;
    RunLog log;
    std::unique_ptr<MainWindow> w;
    Window() {
        app.runDir = dir.path();
        app.dataRoot = dir.path() + "/data-root";
        w = std::make_unique<MainWindow>(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
        w->show();
        QApplication::processEvents();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};
}  // namespace

TEST(MainWindowFrame, CaptionPagesLogBarAndEveryControl) {
    Window win;
    MainWindow& w = *win.w;
    EXPECT_EQ(w.windowTitle(), "Zelvorv4.08");
    // Its default size, or less on a screen too small for it; its frame on the screen either way.
    EXPECT_EQ(w.size(), MainWindow::kDefaultSize.boundedTo(w.size()));
    EXPECT_TRUE(w.screen()->availableGeometry().contains(w.frameGeometry()));
    EXPECT_TRUE(w.binding().missingWidgets().isEmpty()) << w.binding().missingWidgets().join(",").toStdString();

    auto* tabs = w.findChild<QTabWidget*>(windows::mainWindow::kPages);
    ASSERT_TRUE(tabs);
    const QStringList captions{"ai标题改写", "制作封面图", "ai生图", "ai批量监控改写"};
    ASSERT_EQ(tabs->count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->tabText(i), captions[i]);

    // The log bar sits inside the canvas at its full size.
    QWidget* canvas = w.findChild<QWidget*>(windows::mainWindow::kLogCanvas);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(w.logBar()->parentWidget(), canvas);
    EXPECT_EQ(w.logBar()->geometry(), QRect(QPoint(0, 0), canvas->size()));
    auto* box = w.findChild<QPlainTextEdit*>(RunLog::kBoxName);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->toPlainText(), "运行日志");
}

TEST(MainWindowFrame, LogBoxKeepsUpWithBurstsAndPickersAndDefaultWords) {
    Window win;
    MainWindow& w = *win.w;
    auto* box = w.findChild<QPlainTextEdit*>(RunLog::kBoxName);
    std::thread t([&] {
        for (int i = 0; i < 5000; ++i) win.log.append(QString::number(i));
    });
    t.join();
    for (int i = 0; i < 50 && !box->toPlainText().endsWith("4999\n"); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(box->toPlainText(), win.log.boxText().replace("\r\n", "\n"));

    // A cancelled picker changes nothing; a chosen folder replaces the box text.
    w.form().setText(titleRename::kFolderBox, "/old");
    Dialogs::setNextAnswer("");
    w.findChild<QPushButton*>(titleRename::kFolderButton)->click();
    EXPECT_EQ(w.form().text(titleRename::kFolderBox), "/old");
    Dialogs::setNextAnswer(win.dir.path() + "/");
    w.findChild<QPushButton*>(titleRename::kFolderButton)->click();
    EXPECT_EQ(w.form().text(titleRename::kFolderBox), win.dir.path());

    // 按钮7 replaces the whole prompt list, and the widget follows the Form.
    w.findChild<QPushButton*>(imageloop::kDefaultPromptButton)->click();
    win.settle();
    auto* prompts = w.findChild<QPlainTextEdit*>(imageloop::kPromptsBox);
    EXPECT_EQ(prompts->toPlainText(), "根据标题制作一个封面图，比例为[比例]，标题是：[标题]");

    // User edits reach the Form.
    prompts->setPlainText("新词");
    EXPECT_EQ(w.form().text(imageloop::kPromptsBox), "新词");

    w.findChild<QPushButton*>(windows::mainWindow::kOpenDataButton)->click();
    EXPECT_EQ(Dialogs::lastOpened(), win.app.dataRoot);
    EXPECT_FALSE(win.log.boxText().contains("无法打开目录"));
    // No file manager answers: the click says so instead of doing nothing.
    Dialogs::setOpenFolderFails(true);
    w.findChild<QPushButton*>(windows::mainWindow::kOpenDataButton)->click();
    Dialogs::setOpenFolderFails(false);
    EXPECT_TRUE(win.log.boxText().endsWith("无法打开目录（没有文件管理器响应）：" +
                                           QDir::toNativeSeparators(win.app.dataRoot) + "\r\n"))
        << win.log.boxText().toStdString();
}
