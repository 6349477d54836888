/*
 * Drives a real MainWindow through its widgets, its Form, the run log and the settings files, and
 * checks that these agree. The fixture gives each test fresh folders, and open() builds a window,
 * loads its settings and lets the widgets catch up. A test then changes a widget or the Form, or
 * presses a button through click(), and reads the result from another side. Widget updates, job
 * ends and timers arrive through the event loop, so a check first processes events or polls with
 * eventually(). A dialog's answer is set before the step that asks for it.
 */
#include "ui/mainwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "images/covers.h"
#include "images/imageloop.h"
#include "rename/rename.h"
#include "rename/rename_plan.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/keyring.h"
#include "support/loopback_server.h"
#include "support/update_server.h"
#include "support/widgets.h"
#include "text/monitor.h"
#include "text/similarity.h"
#include "toolbox/toolbox.h"
#include "ui/dialogs.h"
#include "ui/formbinding.h"
#include "ui/quickwindow.h"
#include "ui/servicesdialog.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
using K = ControlKind;

// What the widget shows: text or caption, "[x]" for a checked box.
QString shown(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
    // One branch serves push buttons, check boxes and radio buttons, as all three derive from
    // QAbstractButton. A checked radio captioned "3:4" reads "3:4[x]", so a single string compares
    // caption and state.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text() + (b->isChecked() ? QStringLiteral("[x]") : QString());
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    // Other widgets, such as a canvas or a table, give a null string; it means "no text to
    // compare", not an error.
    return {};
}

using fx::eventually;

// Returns the index of the tab page that holds w, or -1 when w lies outside the pages.
// isAncestorOf looks through every level, so a control nested in a group box still counts for its
// page.
int pageOf(QTabWidget* tabs, QWidget* w) {
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(w)) return i;
    return -1;
}

// gtest builds a new fixture for each test, so folders, context and log start fresh. Windows are
// locals of the test bodies and die before app and log, which they go on using: changing
// app.settingsPath after open() changes where the next save goes. Two windows opened in one test
// share both objects.
class MainWindowTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no window is built on a
        // folder that could not be created.
        ASSERT_TRUE(tmp.isValid());
        app.runDir = tmp.path() + QStringLiteral("/run");
        app.dataRoot = tmp.path() + QStringLiteral("/root");
        // The environment and the dialog answers belong to the whole process, not to the fixture,
        // so they are cleared before each test.
        fx::clearServiceEnv();
        Dialogs::clearAnswers();
    }
    // Builds the window but does not show it; tests that depend on visibility call show()
    // themselves. The test's secret store goes in before the settings are loaded, so that loading
    // already finds it in place.
    std::unique_ptr<MainWindow> open() {
        auto w = std::make_unique<MainWindow>(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
        w->setSecretStore(std::make_unique<fx::NoKeyring>());
        w->ensureSettingsLoaded();
        QApplication::processEvents();  // the widgets follow the Form on the event loop
        return w;
    }
    // Presses a button and runs one round of events. A job started this way may still be running
    // on return. The ASSERT leaves only this helper, so after an unknown name the calling test
    // goes on with a recorded failure.
    void click(MainWindow& w, const QString& name) {
        auto* b = w.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
        QApplication::processEvents();
    }
    // Log lines end with "\r\n", so a plain split would leave an empty last entry and last() would
    // return that instead of the newest line.
    QStringList logLines() const { return log.boxText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }

    QTemporaryDir tmp;
    AppContext app;
    RunLog log;
};
}  // namespace

TEST_F(MainWindowTest, EveryControlIsAWidgetThatFollowsItsForm) {
    auto w = open();
    EXPECT_TRUE(w->binding().missingWidgets().isEmpty()) << w->binding().missingWidgets().join(' ').toStdString();
    // Numbers the values, so each control gets text of its own ("值1", "值2" and so on) and an
    // update that lands in another control's widget is noticed.
    int n = 0;
    for (const ControlSpec& spec : mainWindowControls()) {
        QWidget* widget = w->findChild<QWidget*>(spec.name);
        ASSERT_NE(widget, nullptr) << spec.name.toStdString();
        EXPECT_STREQ(widget->metaObject()->className(), fx::widgetClass(spec.kind)) << spec.name.toStdString();
        if (spec.name == kRunLogBox) continue;  // fed by the log, not by the Form
        // A value a job writes reaches the widget the user looks at.
        const QString value = QStringLiteral("值") + QString::number(++n);
        switch (spec.kind) {
            case K::Edit:
            case K::MultiEdit:
            case K::Label:
            case K::Button:
            case K::Group:
                w->form().setText(spec.name, value);
                QApplication::processEvents();
                EXPECT_EQ(shown(widget), value) << spec.name.toStdString();
                break;
            case K::Check:
                // The opposite of the default is written, so the box has to change whichever way
                // it starts.
                w->form().setChecked(spec.name, !spec.checked);
                QApplication::processEvents();
                EXPECT_EQ(qobject_cast<QAbstractButton*>(widget)->isChecked(), !spec.checked)
                    << spec.name.toStdString();
                break;
            // Kinds without a case here, such as radio buttons and lists, are checked only for the
            // class of their widget.
            default:
                break;
        }
    }
}

TEST_F(MainWindowTest, TheTableHoldsThePagesControlsCaptionsAndDefaults) {
    struct Row {
        QString name;
        K kind;
        int page;  // -1: outside the pages
        QString shown;
    };
    const Row rows[] = {
        {windows::mainWindow::kSaveButton, K::Button, -1, QStringLiteral("保存配置")},
        {windows::mainWindow::kLogCanvas, K::Canvas, -1, {}},
        {titleRename::kPlanList, K::ReportList, 0, {}},
        {titleRename::kGroup, K::Group, 0, QStringLiteral("标题批量改名（请注意备份好自己的文件）：")},
        {titleRename::kFolderBox, K::Edit, 0, {}},
        {titleRename::kFolderButton, K::Button, 0, QStringLiteral("选择")},
        {titleRename::kFormatBox, K::Edit, 0, QStringLiteral("mp4")},
        {titleRename::kLimitCheck, K::Check, 0, QStringLiteral("限制字数最高多              字")},
        {titleRename::kLimitBox, K::Edit, 0, QStringLiteral("30")},
        {titleRename::kCompanionsCheck, K::Check, 0, QStringLiteral("同名文件自动匹配改名[x]")},
        {titleRename::kRenameButton, K::Button, 0, QStringLiteral("开始批量改名")},
        {titleRename::kUndoButton, K::Button, 0, QStringLiteral("撤销：恢复原文件名")},
        {covers::kSourceGroup, K::Group, 1, QStringLiteral("制作封面图素材选择（生图服务在日志栏“服务设置”中设置）")},
        {covers::kFromFolder, K::Radio, 1,
         QStringLiteral("读取文件夹的mp4视频，制作同名封面图（保存在同目录，自动判断横竖屏）[x]")},
        {covers::kFolderBox, K::Edit, 1, {}},
        {covers::kPickFolderButton, K::Button, 1, QStringLiteral("选择")},
        {covers::kFromTitles, K::Radio, 1, QStringLiteral("读取下面的标题_生成封面图")},
        {covers::kTitlesBox, K::MultiEdit, 1, {}},
        {covers::kSaveBox, K::Edit, 1, {}},
        {covers::kPickSaveButton, K::Button, 1, QStringLiteral("选择")},
        {covers::kRatioGroup, K::Group, 1, QStringLiteral("生成比例")},
        {covers::kRatio34, K::Radio, 1, QStringLiteral("3:4[x]")},
        {covers::kRatio43, K::Radio, 1, QStringLiteral("4:3")},
        {covers::kIntervalBox, K::Edit, 1, QStringLiteral("30")},
        {covers::kTemplateGroup, K::Group, 1, QStringLiteral("封面制作提示词：")},
        {covers::kTemplateBox, K::MultiEdit, 1,
         QStringLiteral("生成视频封面图片，视频标题为：[标题],图片比例为[比例]")},
        {covers::kStartButton, K::Button, 1, QStringLiteral("开始制作封面")},
        {imageloop::kPromptGroup, K::Group, 2, QStringLiteral("提示词设置")},
        {imageloop::kDefaultPromptButton, K::Button, 2, QStringLiteral("默认词")},
        {imageloop::kPromptsBox, K::MultiEdit, 2, {}},
        {imageloop::kStartButton, K::Button, 2, QStringLiteral("开始ai生图")},
        {imageloop::kSaveBox, K::Edit, 2, {}},
        {imageloop::kPickSaveButton, K::Button, 2, QStringLiteral("选择")},
        {imageloop::kIntervalBox, K::Edit, 2, QStringLiteral("30")},
        {imageloop::kNote, K::Label, 2, {}},
        {monitor::kGroup, K::Group, 3, QStringLiteral("文章监控改写（监控文件夹，有内容自动开始改写，支持txt格式）")},
        {monitor::kWatchedBox, K::Edit, 3, {}},
        {monitor::kWatchedPicker, K::Button, 3, QStringLiteral("选择")},
        {monitor::kPromptBox, K::MultiEdit, 3, QStringLiteral("请改写下面的文章，要求xxx：[文章内容]")},
        {monitor::kSaveBox, K::Edit, 3, {}},
        {monitor::kSavePicker, K::Button, 3, QStringLiteral("选择")},
        {monitor::kStartButton, K::Button, 3, QStringLiteral("开始监控")},
        {RunLog::kBoxName, K::MultiEdit, -1, QStringLiteral("运行日志")},
        {windows::mainWindow::kQuickToolsButton, K::Button, -1, QStringLiteral("打开便捷功能")},
        {windows::mainWindow::kOpenDataButton, K::Button, -1, QStringLiteral("打开运行目录")},
        {windows::mainWindow::kUpdateButton, K::Button, -1, QStringLiteral("检查升级")},
    };
    auto w = open();
    auto* tabs = w->findChild<QTabWidget*>(windows::mainWindow::kPages);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Zelvorv4.08"));
    for (const Row& r : rows) {
        const QString& name = r.name;
        SCOPED_TRACE(name.toStdString());
        const ControlSpec* spec = w->form().spec(name);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->kind, r.kind);
        QWidget* widget = w->findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << r.name;
        EXPECT_EQ(pageOf(tabs, widget), r.page) << r.name;
        // An empty expected text normally means the text is not compared, as for
        // covers::kTitlesBox. For a K::Edit it is a real expectation: covers::kFolderBox must
        // start empty.
        if (!r.shown.isEmpty() || r.kind == K::Edit) {
            EXPECT_EQ(shown(widget), r.shown) << r.name;
        }
    }
    // Both image tabs say where the image service is set; neither promises a free built-in one.
    EXPECT_TRUE(shown(w->findChild<QWidget*>(imageloop::kNote))
                    .startsWith(QStringLiteral("本功能使用日志栏“服务设置”中设置的生图服务")));
    for (const QString& tab : {covers::kSourceGroup, imageloop::kNote}) {
        const QString text = shown(w->findChild<QWidget*>(tab));
        for (const char* promise : {"无需", "免费", "内置"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(promise))) << tab;
    }
    // No form factory has been given through setQuickWindowForms, so there is nothing the button
    // could open.
    EXPECT_FALSE(w->findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->isEnabled());
    // Three prompts, one paragraph each, the last one with its own folder.
    const QStringList prompts = shown(w->findChild<QWidget*>(imageloop::kPromptsBox))
                                    .split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    // Fatal, because the checks below index the list up to 2.
    ASSERT_EQ(prompts.size(), 3);
    EXPECT_TRUE(prompts[0].startsWith(QStringLiteral("帮我生成图片：夏婵，冷艳秀丽")));
    EXPECT_TRUE(prompts[0].endsWith(QStringLiteral("比例 「3:4」")));
    EXPECT_TRUE(prompts[1].endsWith(QStringLiteral("比例 「9:16」")));
    // The prompts are split at double line breaks only, so the single line break that ends the box
    // text stays on the last prompt and belongs to the expected string.
    EXPECT_EQ(prompts[2],
              QStringLiteral(
                  "帮我生成视频封面图，视频文件名为：生活不止眼前的苟且，还有诗与远方，比例为「3:4」-file=诗与远方\n"));
    // Only the three boxes above start checked: every other radio and check box of the window is clear.
    QStringList checked;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isChecked()) checked << b->objectName();
    // findChildren follows the widget tree. Sorting makes the comparison independent of the
    // layout, but the expected list must then be written in sorted order of the control names.
    checked.sort();
    EXPECT_EQ(checked, (QStringList{covers::kFromFolder, covers::kRatio34,
                                    titleRename::kCompanionsCheck}));
}

TEST_F(MainWindowTest, SettingsAreSavedByTheButtonAndAtCloseAndComeBack) {
    {
        // This window lives only inside the block. The one opened after it gets a new Form, so the
        // values it shows have to come from the saved file.
        auto w = open();
        auto* folder = w->findChild<QLineEdit*>(titleRename::kFolderBox);
        folder->setText(QStringLiteral("/素材"));  // typed by the user
        w->findChild<QCheckBox*>(titleRename::kLimitCheck)->setChecked(true);
        // Choosing 4:3 must also clear the default 3:4; both radios are checked again after the
        // reload, since restoring only the chosen one could leave two of them set.
        w->findChild<QRadioButton*>(covers::kRatio43)->click();
        click(*w, windows::mainWindow::kSaveButton);
        EXPECT_TRUE(logLines().last().endsWith(QStringLiteral(" 配置已保存")));
        EXPECT_TRUE(fx::exists(app.dataRoot + QStringLiteral("/data/qxai.ini")));

        // Changed after the button has saved, so finding "/素材2" in the second window proves the
        // save at close; "/素材" would mean that only the button's save had worked.
        folder->setText(QStringLiteral("/素材2"));
        const int before = logLines().size();
        w->close();  // saves, without a log line
        EXPECT_EQ(logLines().size(), before);
    }
    auto w = open();
    QApplication::processEvents();
    EXPECT_EQ(w->findChild<QLineEdit*>(titleRename::kFolderBox)->text(), QStringLiteral("/素材2"));
    EXPECT_TRUE(w->findChild<QCheckBox*>(titleRename::kLimitCheck)->isChecked());
    EXPECT_TRUE(w->findChild<QRadioButton*>(covers::kRatio43)->isChecked());
    EXPECT_FALSE(w->findChild<QRadioButton*>(covers::kRatio34)->isChecked());
}

TEST_F(MainWindowTest, AFailedSaveSaysSo) {
    auto w = open();
    // A plain file stands where the path needs a folder, so the settings file below it cannot be
    // created. Unlike a permission bit, this stops an administrator account as well.
    fx::writeFile(tmp.path() + QStringLiteral("/blocker"), "a file where a folder belongs");
    // Set after open(), so loading is unaffected and only the save meets the blocked path.
    app.settingsPath = tmp.path() + QStringLiteral("/blocker/qxai.ini");
    click(*w, windows::mainWindow::kSaveButton);
    const QString last = logLines().last();
    EXPECT_TRUE(last.contains(QStringLiteral("配置保存失败"))) << last.toStdString();
    EXPECT_FALSE(log.boxText().contains(QStringLiteral("配置已保存")));
}

TEST_F(MainWindowTest, TheQuickToolsButtonOpensOneWindowAndBringsItToTheFront) {
    // Set before the window exists, so the quick tools window keeps its state file under the
    // test's folder and not in the user's own configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
    auto w = open();
    // A factory is passed, not a finished Form, because the quick window is built anew after each
    // real close and needs a fresh Form every time.
    w->setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
    QApplication::processEvents();
    EXPECT_TRUE(w->findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->isEnabled());
    w->show();
    EXPECT_EQ(w->quickWindow(), nullptr);
    click(*w, windows::mainWindow::kQuickToolsButton);
    // A QPointer turns null when its object is destroyed, which lets the checks below tell a
    // hidden window from a deleted one without touching freed memory.
    QPointer<QuickWindow> quick = w->quickWindow();
    ASSERT_NE(quick, nullptr);
    EXPECT_TRUE(quick->isVisible());
    EXPECT_EQ(quick->windowTitle(), QuickWindow::kCaption);
    EXPECT_EQ(quick->findChild<QTabWidget*>(windows::quickWindow::kPages)->count(),
              windowTools(windows::kQuick).size());

    // Page 5 serves as a mark. A newly built window starts on page 0, so still finding 5 after the
    // second click shows that the same window was restored from its minimized state.
    quick->findChild<QTabWidget*>(windows::quickWindow::kPages)->setCurrentIndex(5);
    quick->showMinimized();
    click(*w, windows::mainWindow::kQuickToolsButton);
    EXPECT_EQ(w->quickWindow(), quick.data());
    EXPECT_TRUE(quick->isVisible());
    EXPECT_FALSE(quick->isMinimized());
    EXPECT_EQ(quick->findChild<QTabWidget*>(windows::quickWindow::kPages)->currentIndex(), 5);
    // Counts the windows Qt itself knows of, which would reveal a second QuickWindow that
    // quickWindow() does not return.
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) windows += qobject_cast<QuickWindow*>(top) != nullptr;
    EXPECT_EQ(windows, 1);

    // Closing the main window closes the quick tools window, which saves its state and goes.
    w->close();
    // Right after the close the window may be gone already or hidden and waiting for deletion;
    // both are accepted here.
    EXPECT_FALSE(quick && quick->isVisible());
    EXPECT_TRUE(fx::exists(tmp.path() + QStringLiteral("/config/morvane_bianjie.ini")));
    // processEvents does not deliver the deletions that deleteLater has posted, so they are sent
    // explicitly. Without this the pointer would still be set at the next check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(quick, nullptr);

    // Each opening builds the window anew.
    click(*w, windows::mainWindow::kQuickToolsButton);
    ASSERT_NE(w->quickWindow(), nullptr);
    EXPECT_EQ(w->quickWindow()->findChild<QTabWidget*>(windows::quickWindow::kPages)->currentIndex(), 0);
}

// A quick tool still at work when its window is closed goes on; the program's end stops it with a line.
TEST_F(MainWindowTest, QuickToolsStillRunningAtTheEndAreStoppedWithALine) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
    // The reply is held back for 30 seconds, far longer than the steps below take, so the
    // similarity check is still running when its window is closed.
    fx::LoopbackServer silent([](const fx::HttpRequest&) { return fx::HttpResponse{.delayMs = 30000}; });
    app.services.setValue(settings::kSimilarityUrl, QString::fromStdString(silent.url()));
    auto w = open();
    w->setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
    w->show();
    QApplication::processEvents();  // the button follows its Form
    click(*w, windows::mainWindow::kQuickToolsButton);
    QPointer<QuickWindow> quick = w->quickWindow();
    ASSERT_NE(quick, nullptr);
    quick->findChild<QPushButton*>(similarity::kCheckButton)->click();
    // One received request proves that the check is under way and waiting for its reply. Closing
    // the window any earlier could catch it before it had really begun.
    ASSERT_TRUE(eventually([&] { return silent.requestCount() == 1; }));

    quick->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(quick, nullptr);  // hidden, not gone: its check still runs
    EXPECT_FALSE(quick->isVisible());
    EXPECT_TRUE(logLines().last().endsWith(
        QStringLiteral("未完成的任务继续运行（点击“打开便捷功能”可查看）：原创检测：相似度检测")))
        << logLines().last().toStdString();
    click(*w, windows::mainWindow::kQuickToolsButton);
    EXPECT_EQ(w->quickWindow(), quick.data());
    EXPECT_TRUE(quick->isVisible());
    // The button is still disabled, so the window brought back is tied to the running check and
    // does not offer to start a second one.
    EXPECT_FALSE(quick->findChild<QPushButton*>(similarity::kCheckButton)->isEnabled());

    Dialogs::setNextAnswer(QStringLiteral("yes"));  // 停止并退出
    w->close();
    // The filter counts matches, so the line about the stopped task must appear exactly once, not
    // merely somewhere in the log.
    EXPECT_EQ(logLines().filter(QStringLiteral("程序退出，便捷工具中未完成的任务已停止：原创检测：相似度检测")).size(),
              1)
        << log.boxText().toStdString();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(quick, nullptr);
}

TEST_F(MainWindowTest, ServiceSettingsKeepTheKeyOutOfFileAndLog) {
    auto w = open();
    click(*w, windows::mainWindow::kServicesButton);
    // The click has returned while the dialog is still open, so the test can fill it in directly;
    // it is found as a child of the main window.
    auto* dialog = w->findChild<ServicesDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("服务设置"));
    for (const settings::Setting& s : settings::serviceSettings()) EXPECT_NE(dialog->field(s.key), nullptr) << s.name;
    auto* secret = qobject_cast<QLineEdit*>(dialog->field(settings::kServiceKey));
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    // The main window is never shown in this test, so isVisible() would not be a useful question.
    // isVisibleTo(dialog) asks whether the label would show whenever the dialog does.
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("标签_钥匙串说明"))->isVisibleTo(dialog));

    // The spaces around the address are deliberate: the stored value and the line in the file are
    // both expected without them.
    qobject_cast<QLineEdit*>(dialog->field(settings::kRelayUrl))->setText(QStringLiteral(" http://127.0.0.1:8080 "));
    auto* provider = qobject_cast<QComboBox*>(dialog->field(settings::kTextProvider));
    // The entry is picked by the caption the user reads, while the stored value is expected to be
    // the short form "openai".
    provider->setCurrentIndex(provider->findText(QStringLiteral("OpenAI 兼容接口")));
    secret->setText(QStringLiteral("sk-secret-123"));
    dialog->accept();
    QApplication::processEvents();

    EXPECT_EQ(app.services.value(settings::kRelayUrl), QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(app.services.value(settings::kTextProvider), QStringLiteral("openai"));
    // The key must be usable in memory for this run, yet appear neither in the settings file nor
    // in the log, which are both searched for its text below.
    EXPECT_EQ(app.services.value(settings::kServiceKey), QStringLiteral("sk-secret-123"));
    const QString ini = QString::fromUtf8(fx::readFile(app.dataRoot + QStringLiteral("/data/qxai.ini")));
    EXPECT_TRUE(ini.contains(QStringLiteral("relay_url=http://127.0.0.1:8080")));
    EXPECT_FALSE(ini.contains(QStringLiteral("sk-secret-123")));
    EXPECT_TRUE(log.boxText().contains(QStringLiteral("服务设置已保存")));
    EXPECT_FALSE(log.boxText().contains(QStringLiteral("sk-secret-123")));
}

TEST_F(MainWindowTest, EachJobButtonStartsItsOwnJob) {
    // With no services set and nothing to work on, each job says its own first line and ends.
    const QString material = tmp.path() + QStringLiteral("/素材");
    QDir().mkpath(material);
    const QString noImages =
        QStringLiteral("图片服务还没有设置，制作封面和ai生图需要它：请在日志栏的“服务设置”里填写图片服务地址");
    struct Row {
        QString button;
        QStringList lines;
        bool endsByItself;
    };
    const Row rows[] = {
        {titleRename::kRenameButton, {QStringLiteral("未设置文本服务地址，请在【服务设置】中填写后再开始")}, true},
        {titleRename::kPreviewButton, {QStringLiteral("未设置文本服务地址，请在【服务设置】中填写后再开始")}, true},
        {titleRename::kApplyButton, {QStringLiteral("没有待改名的预览，请先点击【预览改名】")}, true},
        {titleRename::kUndoButton, {QStringLiteral("完成")}, true},
        {covers::kStartButton, {noImages}, true},
        {imageloop::kStartButton, {QStringLiteral("开始"), noImages}, true},
        {monitor::kStartButton, {QStringLiteral("未设置监控文件夹，请先选择需要监控的目录")}, true},
        {windows::mainWindow::kUpdateButton, {QStringLiteral("未设置升级服务器地址 update_url（服务设置）")}, true},
    };
    auto w = open();
    w->form().setText(titleRename::kFolderBox, material);
    log.append(QStringLiteral("测试"));  // the box's first line shares its caption's line
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        const QString& button = r.button;
        const QString idle = w->form().text(button);
        // Lines of earlier rows stay in the log, so each row looks only at what was added after
        // this count.
        const int before = logLines().size();
        click(*w, r.button);
        const auto newLines = [&] {
            QStringList out;
            // Drops everything up to the first space, the part in front of the message: "x 完成"
            // becomes "完成". Messages can then be compared whole, including any spaces of their
            // own.
            for (const QString& l : logLines().mid(before)) out << l.section(QLatin1Char(' '), 1);
            return out;
        };
        ASSERT_TRUE(eventually([&] { return newLines().size() >= r.lines.size(); }));
        // Only the leading lines are compared; a job may log more after them.
        EXPECT_EQ(newLines().mid(0, r.lines.size()), r.lines);
        if (!r.endsByItself) {
            EXPECT_EQ(w->form().text(button), QStringLiteral("停止"));
            click(*w, r.button);
        }
        // The idle caption is read once the job has ended, as the button may show another one
        // while it runs.
        ASSERT_TRUE(eventually([&] { return !w->job(button)->running(); }));
        EXPECT_EQ(w->form().text(button), idle);
    }
}

// Only the new name of a previewed row can be edited, and the edit is what the rename job reads.
TEST_F(MainWindowTest, TheNewNameCellOfTheRenameListIsEditable) {
    auto w = open();
    const QString name = titleRename::kPlanList;
    w->form().addRow(name, {QStringLiteral("1"), QStringLiteral("旧"), QStringLiteral("新"), QStringLiteral("可改名")});
    auto* list = w->findChild<QTableWidget*>(name);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->columnCount(), 4);
    // Waits for the cell as well as the row, since a table row can exist before it has any items
    // and item() then returns null.
    ASSERT_TRUE(eventually([&] { return list->rowCount() == 1 && list->item(0, 2); }));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(bool(list->item(0, c)->flags() & Qt::ItemIsEditable), c == 2) << c;
    list->item(0, 2)->setText(QStringLiteral("改过的"));
    // value() gives an empty default for an index out of range, so a lost row shows up as a failed
    // comparison and not as a crash.
    EXPECT_EQ(w->form().rows(name).value(0).value(2), QStringLiteral("改过的"));
}

// A name typed into the list is checked at once, and the other rows with it.
TEST_F(MainWindowTest, EditingANewNameChecksThePlanAgain) {
    auto w = open();
    const QString material = tmp.path() + QStringLiteral("/素材");
    RenamePlan plan;
    plan.folder = material;
    // Two real files are planned with one and the same new name, which makes the second row
    // collide with the first.
    for (const char* n : {"a.mp4", "b.mp4"}) {
        const QString path = fx::writeFile(material + QLatin1Char('/') + QString::fromUtf8(n));
        plan.rows << RenamePlanRow{path, QStringLiteral("同名"), QStringLiteral("同名"), {}};
    }
    updateRenamePlan(w->form(), [&](RenamePlan& shown) { shown = plan; });
    auto* list = w->findChild<QTableWidget*>(titleRename::kPlanList);
    ASSERT_TRUE(list);
    const auto statuses = [&] {
        QStringList out;
        // A cell not filled in yet counts as an empty status, so polling can begin while the table
        // is still being built.
        for (int r = 0; r < list->rowCount(); ++r) out << (list->item(r, 3) ? list->item(r, 3)->text() : QString());
        return out;
    };
    ASSERT_TRUE(eventually([&] { return statuses() == QStringList{"可改名", "与第1行重名"}; }));
    // The slash makes this name invalid and also frees "同名" for the other row. The statuses go
    // from "可改名", "与第1行重名" to "名称无效", "可改名", so the untouched row must be judged again too.
    list->item(0, 2)->setText(QStringLiteral("bad/name"));
    EXPECT_TRUE(eventually([&] { return statuses() == QStringList{"名称无效", "可改名"}; }))
        << statuses().join(' ').toStdString();
}

TEST_F(MainWindowTest, AWindowClosedBeforeItsSettingsWereReadLeavesTheFileAlone) {
    const QString path = app.dataRoot + QStringLiteral("/data/qxai.ini");
    const QByteArray users = "[编辑框]\n编辑框_待改名目录=/用户的素材\n[服务]\nrelay_url=http://relay.example\n";
    fx::writeFile(path, users);
    for (const QString& known : {QString(), path}) {  // before start-up named the file, and after
        app.settingsPath = known;
        // Built by hand instead of with open(), because open() would load the settings and this
        // case needs a window that never did.
        MainWindow w(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
        w.setSecretStore(std::make_unique<fx::NoKeyring>());
        w.show();
        w.close();  // never activated, settings never read
        EXPECT_EQ(fx::readFile(path), users);
        EXPECT_TRUE(fx::tree(app.runDir).isEmpty());  // nor written anywhere else
    }
    // Read, then closed: the file keeps the user's values.
    auto w = open();
    EXPECT_EQ(w->form().text(titleRename::kFolderBox), QStringLiteral("/用户的素材"));
    w->close();
    // The line break is part of the search text, so a value with something added at its end would
    // not match.
    EXPECT_TRUE(QString::fromUtf8(fx::readFile(path)).contains(QStringLiteral("编辑框_待改名目录=/用户的素材\n")));
}

TEST_F(MainWindowTest, ASettingsFileTooLargeToReadIsNeverSavedOver) {
    const QString path = app.dataRoot + QStringLiteral("/data/qxai.ini");
    // The closing ";" turns the filler that follows into an ini comment. The user's entry before
    // it is well formed, so size alone decides that the file is not read.
    QByteArray bytes = "[编辑框]\n编辑框_待改名目录=/用户的素材\n;";
    // The filler is 16 × 1024 × 1024 = 16,777,216 bytes, and the lines before it push the file
    // past that size.
    bytes += QByteArray(16 * 1024 * 1024, 'x') + '\n';
    fx::writeFile(path, bytes);

    auto w = open();
    EXPECT_EQ(w->form().text(titleRename::kFolderBox), QString());  // not read: defaults
    ASSERT_EQ(logLines().filter(QStringLiteral("超过16MB")).size(), 1) << log.boxText().toStdString();
    click(*w, windows::mainWindow::kSaveButton);
    EXPECT_TRUE(logLines().last().contains(QStringLiteral("配置未保存"))) << logLines().last().toStdString();
    EXPECT_FALSE(log.boxText().contains(QStringLiteral("配置已保存")));
    w->close();
    // The window is destroyed before the comparison, so a write at the button, at the close or in
    // the destructor would show up in the bytes.
    w.reset();
    EXPECT_EQ(fx::readFile(path), bytes);
}

// The update button: disabled for five seconds after a click even while the check still runs, then
// usable again; a signed update is started and the window closes as the user closing it would.
TEST_F(MainWindowTest, TheUpdateButtonStartsASignedUpdateAndClosesTheWindow) {
    fx::UpdateServer server;
    app.dataRoot = server.dataRoot();
    // Splits at the first "=" only: "A=b=c" sets A to "b=c", so a value may contain the sign
    // itself.
    for (const QString& kv : server.env()) qputenv(kv.section('=', 0, 0).toLatin1(), kv.section('=', 1).toUtf8());
    auto w = open();
    w->show();
    const QString button = windows::mainWindow::kUpdateButton;
    EXPECT_TRUE(w->form().enabled(button));

    {  // a server that does not answer: the button comes back after five seconds, the check still runs
        fx::LoopbackServer silent([](const fx::HttpRequest&) { return fx::HttpResponse{.delayMs = 30000}; });
        // Meant for this block alone; the click after it has to reach the update server and not
        // the silent one.
        fx::EnvVar url("ZELVOR_UPDATE_URL", QString::fromStdString(silent.url()));
        QElapsedTimer t;
        t.start();
        click(*w, windows::mainWindow::kUpdateButton);
        EXPECT_FALSE(w->form().enabled(button));
        ASSERT_TRUE(eventually([&] { return w->form().enabled(button); }, 10000));
        // The five-second wait may end 5% early, at 4750 ms, so 4500 leaves a further 250 ms of
        // slack and still rules out a button that comes back at once.
        EXPECT_GE(t.elapsed(), 4500);  // a coarse timer may fire up to 5% early
        EXPECT_TRUE(w->job(button)->running());
        // Stopped here instead of waiting out the 30-second reply. The job must have ended before
        // the next click, which is meant to start a new check.
        w->job(button)->requestStop();
        ASSERT_TRUE(eventually([&] { return !w->job(button)->running(); }));
    }

    Dialogs::setNextAnswer(QStringLiteral("ok"));
    click(*w, windows::mainWindow::kUpdateButton);
    ASSERT_TRUE(eventually([&] { return !w->isVisible(); }, 20000)) << log.boxText().toStdString();
    // The started program runs on its own schedule, so its marker file may appear only after the
    // window has gone and is polled for separately.
    EXPECT_TRUE(eventually([&] { return fx::exists(server.marker()); }, 10000));
    EXPECT_TRUE(QFileInfo(server.target()).isExecutable());
    EXPECT_TRUE(fx::exists(app.dataRoot + QStringLiteral("/data/qxai.ini")));  // saved as at a close
    EXPECT_TRUE(logLines().last().endsWith(QStringLiteral("已启动新版本，程序即将退出")));
    // The environment outlives the fixture, so the variables set at the start are removed before
    // other tests run.
    for (const QString& kv : server.env()) qunsetenv(kv.section('=', 0, 0).toLatin1());
}
