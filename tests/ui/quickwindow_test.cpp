/*
 * Drives a whole quick tools window through its real widgets and checks what a user would see,
 * what lands in the state file and the logs, and what jobs do on their worker threads. The
 * fixture's open() builds each window on the shared app, log and secret store, so a second window
 * finds what the first one left there. newRun() and newStore() swap the log or the store to
 * imitate a fresh program start, and are called only while no window is open. Worker results and
 * widget updates arrive through the event loop, so most checks poll with eventually(). Local
 * servers, an in-memory keyring and queued dialog answers take the place of the outside world.
 */
#include "ui/quickwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/jobs.h"
#include "app/quick_controls.h"
#include "images/imagesets.h"
#include "images/watermark.h"
#include "lookups/lookups.h"
#include "materials/name_tools.h"
#include "materials/quick_copy.h"
#include "materials/sorting.h"
#include "rename/rename.h"
#include "shell/appcontext.h"
#include "shell/jobprogress.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/statefile.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/log_lines.h"
#include "support/loopback_server.h"
#include "support/widgets.h"
#include "text/chat.h"
#include "text/similarity.h"
#include "titles/title_library.h"
#include "ui/dialogs.h"
#include "ui/formbinding.h"
#include "ui/quickwindow_fixture.h"
#include "ui/servicesdialog.h"
#include "video/video_tools.h"

namespace {
using K = ControlKind;
using fx::eventually;

// Ends the test program when a step that must return (closing a window) hangs instead.
class Watchdog {
   public:
    // The text is kept as a bare pointer and read on the other thread, so it has to outlive the
    // watchdog; string literals do. The thread starts in the constructor's body, when the mutex,
    // the condition variable and the flag already exist.
    explicit Watchdog(const char* what) {
        thread_ = std::thread([this, what] {
            std::unique_lock lock(mutex_);
            // The predicate covers wake-ups without a cause and a destructor that ran before this
            // wait began. wait_for gives false only when 30 seconds pass with done_ still unset.
            if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
                std::fprintf(stderr, "hung: %s\n", what);
                // The hanging thread cannot be unwound from here, so the process ends at once
                // without running destructors or exit handlers, which might block on the same
                // hang.
                std::_Exit(3);
            }
        });
    }
    // Leaving the guarded block in time calls the watch off. The flag is set under the mutex so
    // that the waiter cannot miss it between testing the predicate and going to sleep. The join is
    // required, because destroying a thread that is still joinable terminates the program.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

QStringList tabCaptions(QTabWidget* tabs) {
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
    return captions;
}

class QuickWindowTest : public QuickWindowFixture {
   protected:
    // A new program run: the quick log starts empty.
    void newRun() { log = std::make_unique<QuickLog>(); }
    // Lies under the temp folder because SetUp() points XDG_CONFIG_HOME there. The content is JSON
    // in spite of the suffix.
    QString stateFile() const { return tmp.path() + QStringLiteral("/config/morvane_bianjie.ini"); }
    // The log's text separates lines with CR LF. Empty parts are dropped so that a line end at the
    // very end does not count as a line, and size() can be compared with the number of messages.
    QStringList logLines() const { return log->boxText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }
};

// Exactly one checked radio per group, read from the widgets.
void expectOneRadioPerGroup(QuickWindow& w) {
    // A radio that is off still adds 0 and so creates its group's entry. A group with nothing
    // checked therefore shows up as 0 and fails, just as one with two checked radios does.
    QHash<QString, int> on;
    for (const ControlSpec& s : quickWindowControls())
        if (s.kind == K::Radio) on[s.group] += w.findChild<QRadioButton*>(s.name)->isChecked() ? 1 : 0;
    for (auto it = on.cbegin(); it != on.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}
}  // namespace

TEST_F(QuickWindowTest, EveryControlOfTheTableIsAWidgetOfItsKindOnItsPage) {
    auto w = open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("快捷工具 当前版本v 2026.3.19更新     如有功能需求，请联系客服增加"));
    // Its default size, or less on a screen too small for it; its frame on the screen either way.
    EXPECT_EQ(w->size(), QuickWindow::kDefaultSize.boundedTo(w->size()));
    // The size check above accepts a window no larger than the default in either direction,
    // because boundedTo takes the smaller width and the smaller height. It fails as soon as one of
    // them exceeds the default.
    EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()));
    EXPECT_TRUE(w->binding().missingWidgets().isEmpty()) << w->binding().missingWidgets().join(' ').toStdString();
    auto* tabs = find<QTabWidget>(*w, windows::quickWindow::kPages);
    ASSERT_NE(tabs, nullptr);
    // The pages every user knows, in their order; a tool added later comes after them.
    EXPECT_EQ(tabCaptions(tabs).mid(0, 12),
              (QStringList{"文件改名", "ai标题改名", "标题库处理", "剪辑功能", "图片处理", "素材分类", "原创检测",
                           "效率工具", "文本转码", "查询", "ai聊天", "下载"}));
    EXPECT_EQ(tabs->currentIndex(), 0);

    for (const ControlSpec& spec : quickWindowControls()) {
        const std::string n = spec.name.toStdString();
        // Looked up as a plain QWidget, so a control built as the wrong kind fails at the class
        // check below instead of being reported as absent.
        QWidget* widget = w->findChild<QWidget*>(spec.name);
        ASSERT_NE(widget, nullptr) << n;
        // The names must match exactly: a subclass with its own Q_OBJECT macro would report a
        // different class name and fail, even though it could be used in the same way.
        EXPECT_STREQ(widget->metaObject()->className(), fx::widgetClass(spec.kind)) << n;
        EXPECT_EQ(fx::pageOf(tabs, widget), quickControlPage(spec.name)) << n;
        // The page control itself is left out, as its first twelve captions were checked above and
        // more may follow them. Tab controls inside a page must match their table entry in full.
        if (spec.kind == K::Tab && spec.name != windows::quickWindow::kPages) {
            EXPECT_EQ(tabCaptions(qobject_cast<QTabWidget*>(widget)), spec.columns) << n;
        }
    }

    // As a user sees them.
    struct Row {
        QString name;
        int page;
        QString shown;
        bool checked;
    };
    // A sample of controls with their expected defaults. The page counts from 0 along the captions
    // above, so 3 is 剪辑功能 and 7 is 效率工具.
    const Row rows[] = {
        {quickcopy::kInOrderRadio, 7, "顺序选择", true},
        {quickcopy::kRandomRadio, 7, "随机选择", false},
        {video::kForceCheck, 3, "强制修改比特率和帧率", true},
        {video::kGpuCheck, 3, "启用GPU加速功能（n卡）", false},
        {watermark::kPreset, 4, "豆包ai水印（裁剪掉底部4%左右）", true},
        {lookups::kSocksProxy, 9, "socks5代理", false},
        {titleRename::kRenameButton, 1, "开始批量改名", false},
        {sorting::kClassifyTargetButton, 5, "浏览", false},
    };
    for (const Row& r : rows) {
        auto* b = find<QAbstractButton>(*w, r.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(fx::pageOf(tabs, b), r.page) << r.name;
        EXPECT_EQ(b->text(), r.shown) << r.name;
        EXPECT_EQ(b->isChecked(), r.checked) << r.name;
    }
    EXPECT_EQ(find<QLineEdit>(*w, nametools::kLeadingSeparatorBox)->text(), QStringLiteral("."));
    EXPECT_EQ(find<QLineEdit>(*w, watermark::kBottomPercent)->text(), QStringLiteral("8"));
    EXPECT_EQ(find<QPlainTextEdit>(*w, titles::kLibraryBox)->toPlainText(),
              QStringLiteral("经典老歌50首\n经典音乐欣赏\n经典老歌太好听了"));
    EXPECT_EQ(find<QGroupBox>(*w, titles::kGroup)->title(), QStringLiteral("标题裂变和处理"));
    EXPECT_EQ(find<QLabel>(*w, sorting::kProgressLabel)->text(), QStringLiteral("处理进度"));
    EXPECT_EQ(find<QLineEdit>(*w, lookups::kProxyPassword)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(find<QPlainTextEdit>(*w, QuickLog::kBoxName)->isReadOnly());
    expectOneRadioPerGroup(*w);
    int checked = 0;
    // Counts buttons of all types over the whole window, so a check box or radio that starts
    // checked by mistake changes the total even if no row above names it. A new control that is
    // checked by default has to be added to the expected number.
    for (auto* b : w->findChildren<QAbstractButton*>()) checked += b->isChecked();
    EXPECT_EQ(checked, 9 + 2);  // and the similar-material page's kind (全部) and step (适中)

    // The rename and editing pages work now; the browse buttons too; tools that come later are there, unusable.
    EXPECT_TRUE(find<QPushButton>(*w, titleRename::kRenameButton)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*w, titleRename::kUndoButton)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*w, nametools::kBrowseButton)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*w, video::kScreenshotButton)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*w, video::kTranscodeButton)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*w, sorting::kClassifyButton)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*w, similarity::kCheckButton)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*w, chat::kPasteButton)->isEnabled());  // paste: the window's own button
    EXPECT_TRUE(find<QPushButton>(*w, nametools::kLeadingButton)->isEnabled());
    for (const QString& b : {quickcopy::kCopyVideoButton, quickcopy::kCopyCoverButton, quickcopy::kUsedButton,
                             quickcopy::kRegisterHotkeysButton})
        EXPECT_TRUE(find<QPushButton>(*w, b)->isEnabled()) << b;
}

// The quick-copy buttons act within the click, on this thread: the clipboard holds the path at once.
TEST_F(QuickWindowTest, TheCopyButtonsPutPathsOnTheClipboardWithinTheClick) {
    const QString folder = tmp.path() + QStringLiteral("/素材");
    fx::writeFile(folder + QStringLiteral("/b.mp4"));
    fx::writeFile(folder + QStringLiteral("/b.png"));
    auto w = open();
    // Set on the Form and not typed into the widget, and no event loop pass follows before the
    // click: the button's action has to work from the Form's current value.
    w->form().setText(quickcopy::kFolderBox, folder);
    find<QPushButton>(*w, quickcopy::kCopyVideoButton)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QDir::toNativeSeparators(folder + QStringLiteral("/b.mp4")));
    find<QPushButton>(*w, quickcopy::kCopyCoverButton)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QDir::toNativeSeparators(folder + QStringLiteral("/b.png")));
    find<QPushButton>(*w, quickcopy::kUsedButton)->click();  // permanent deletion by default
    // Marking as used removes the video that was copied, while the cover with the same base name
    // stays in the folder.
    EXPECT_EQ(fx::tree(folder), QStringList{"b.png"});
    EXPECT_TRUE(find<QPushButton>(*w, quickcopy::kUsedButton)->isEnabled());
}

TEST_F(QuickWindowTest, BrowseButtonsPutAChosenFolderIntoTheirBoxAndCancelLeavesIt) {
    const std::pair<QString, QString> pickers[] = {
        {nametools::kBrowseButton, nametools::kFolderBox},
        {titleRename::kFolderButton, titleRename::kFolderBox},
        {sorting::kClassifyTargetButton, sorting::kClassifyTargetBox},
        {quickcopy::kUsedFolderButton, quickcopy::kUsedFolderBox},
    };
    auto w = open();
    for (const auto& [button, box] : pickers) {
        // The folder name includes the box's own name, so each picker gets a different path and a
        // button that fills another picker's box is noticed. The space checks that such paths come
        // through whole.
        const QString folder = tmp.path() + QStringLiteral("/素材 ") + box;
        // The answer must be queued before the click, which takes it instead of showing a dialog.
        // It ends in a slash that must not reach the box: “…/素材 X/” has to appear as “…/素材 X”.
        Dialogs::setNextAnswer(folder + QStringLiteral("/"));
        find<QPushButton>(*w, button)->click();
        QApplication::processEvents();
        EXPECT_EQ(find<QLineEdit>(*w, box)->text(), QDir::toNativeSeparators(folder)) << button;
        Dialogs::setNextAnswer(QString());  // cancelled
        find<QPushButton>(*w, button)->click();
        QApplication::processEvents();
        EXPECT_EQ(find<QLineEdit>(*w, box)->text(), QDir::toNativeSeparators(folder)) << button;
    }
}

TEST_F(QuickWindowTest, StateComesBackAfterClosingAndReopening) {
    {
        auto w = open();
        find<QLineEdit>(*w, nametools::kLeadingSeparatorBox)->setText(QStringLiteral("-"));  // typed by the user
        // Each control touched here is moved away from its default, so that a window which merely
        // came up with defaults again would fail the checks after reopening.
        find<QRadioButton>(*w, quickcopy::kRandomRadio)->click();
        find<QRadioButton>(*w, sorting::kDamagedRadio)->click();
        find<QCheckBox>(*w, video::kForceCheck)->click();
        find<QPlainTextEdit>(*w, lookups::kResultBox)->setPlainText(QStringLiteral("外网ip：1.2.3.4\n"));
        log->append(QStringLiteral("上次打开时的日志"));
        w->close();
    }
    const QJsonObject saved = QJsonDocument::fromJson(fx::readFile(stateFile())).object();
    EXPECT_EQ(saved.value(nametools::kLeadingSeparatorBox).toString(), QStringLiteral("-"));
    // Line ends differ between the two sides: the widget holds “\n”, the file holds “\r\n”, and
    // the reopened box must show “\n” again. A conversion missing on one side would alter the text
    // with each save and load.
    EXPECT_EQ(saved.value(lookups::kResultBox).toString(), QStringLiteral("外网ip：1.2.3.4\r\n"));
    // Push buttons have no value a user could set, so they get no entry in the file.
    EXPECT_FALSE(saved.contains(video::kScreenshotButton));

    // The first pass reopens with the log object that still holds the old line, the second with an
    // empty log that can get it only from the state file. The line must be shown exactly once in
    // both, so restoring must not add it to a log that already has it.
    for (bool sameRun : {true, false}) {
        if (!sameRun) newRun();
        auto w = open();
        EXPECT_EQ(find<QLineEdit>(*w, nametools::kLeadingSeparatorBox)->text(), QStringLiteral("-")) << sameRun;
        EXPECT_TRUE(find<QRadioButton>(*w, quickcopy::kRandomRadio)->isChecked());
        EXPECT_FALSE(find<QRadioButton>(*w, quickcopy::kInOrderRadio)->isChecked());
        EXPECT_TRUE(find<QRadioButton>(*w, sorting::kDamagedRadio)->isChecked());
        EXPECT_FALSE(find<QCheckBox>(*w, video::kForceCheck)->isChecked());
        EXPECT_EQ(find<QPlainTextEdit>(*w, lookups::kResultBox)->toPlainText(), QStringLiteral("外网ip：1.2.3.4\n"));
        expectOneRadioPerGroup(*w);
        EXPECT_EQ(find<QTabWidget>(*w, windows::quickWindow::kPages)->currentIndex(), 0);
        auto* box = find<QPlainTextEdit>(*w, QuickLog::kBoxName);
        // The log view takes its lines in batches.
        EXPECT_TRUE(eventually([&] { return box->toPlainText().contains(QStringLiteral("上次打开时的日志")); }));
        EXPECT_EQ(box->toPlainText().count(QStringLiteral("上次打开时的日志")), 1) << sameRun;
        w->close();
    }
}

// A file that was not read is the user's (too large, damaged, another version's): never saved over.
TEST_F(QuickWindowTest, AnUnusableStateFileGivesTheDefaultsAndIsNeverSavedOver) {
    // In order: an object that breaks off, a radio whose value is a text, a text box whose value
    // is a list, and well-formed JSON that exceeds the size limit through one long value.
    const QByteArray cases[] = {
        "{\"编辑框_分隔符1\": \"-\", ",
        R"({"编辑框_分隔符1": "-", "单选框_随机选择视频": "真"})",
        R"({"编辑框_分隔符1": ["-"]})",
        "{\"编辑框_分隔符1\": \"-\", \"编辑框_标题裂变_标题库\": \"" + QByteArray(statefile::kMaxBytes, 'x') + "\"}",
    };
    for (const QByteArray& bytes : cases) {
        // Only the first 40 bytes name the case in a failure message, since the last case is
        // larger than the whole limit for a state file.
        SCOPED_TRACE(bytes.left(40).toStdString());
        newRun();
        fx::writeFile(stateFile(), bytes);
        auto w = open();
        // The file counts as a whole or not at all. In the second case the entry for this box is
        // well formed, yet “-” is not taken over and the default “.” stays, because another entry
        // is unusable.
        EXPECT_EQ(find<QLineEdit>(*w, nametools::kLeadingSeparatorBox)->text(), QStringLiteral("."));
        EXPECT_TRUE(find<QRadioButton>(*w, quickcopy::kInOrderRadio)->isChecked());
        ASSERT_EQ(logLines().size(), 1) << log->boxText().toStdString();
        EXPECT_TRUE(logLines().first().contains(QStringLiteral("状态文件无法使用")));
        // Gives the closing window a changed value to save. The unchanged bytes below then show
        // that the save was refused, and not that there was nothing to write.
        find<QLineEdit>(*w, nametools::kLeadingSeparatorBox)->setText(QStringLiteral("+"));
        w->close();
        EXPECT_EQ(fx::readFile(stateFile()), bytes);
        ASSERT_EQ(logLines().size(), 2);
        EXPECT_TRUE(logLines().last().contains(QStringLiteral("便捷工具的状态未保存")))
            << logLines().last().toStdString();
    }
}

// A title library of 600,000 lines is allowed, and the box of the removal results may hold a second
// copy: together more than the state file takes. The larger is left out with a line, the rest comes back.
TEST_F(QuickWindowTest, BoxesTooLargeForTheStateFileAreLeftOutWithALineAndTheRestComesBack) {
    QString library;
    // The number is padded to eight digits, so the lines run from 老歌00000000 to 老歌00599999. Each
    // takes 15 bytes in UTF-8 with its line end (6 + 8 + 1), which makes 9,000,000 bytes for one
    // copy before any JSON escaping.
    for (int i = 0; i < 600000; ++i) library += QStringLiteral("老歌%1\n").arg(i, 8, 10, QLatin1Char('0'));
    // The extra line makes the copy the larger of the two, so it is certain which box has to be
    // left out of the file.
    const QString copy = library + QStringLiteral("多一行\n");
    {
        auto w = open();
        w->form().setText(titles::kLibraryBox, library);
        w->form().setText(titles::kResultBox, copy);
        find<QLineEdit>(*w, nametools::kLeadingSeparatorBox)->setText(QStringLiteral("-"));
        w->close();
        // Leaving out the one box must bring the file under the limit that is checked on loading;
        // otherwise the next start would reject all of it, the separator included.
        EXPECT_LE(QFileInfo(stateFile()).size(), statefile::kMaxBytes);
        ASSERT_EQ(logLines().size(), 1) << log->boxText().toStdString();
        EXPECT_TRUE(logLines().first().contains(QStringLiteral("“编辑框_删除文本2”的内容太大")))
            << logLines().first().toStdString();
        EXPECT_EQ(w->form().text(titles::kResultBox), copy);  // the window still has it
    }
    newRun();
    auto w = open();
    EXPECT_EQ(logLines().filter(QStringLiteral("状态文件无法使用")).size(), 0) << log->boxText().toStdString();
    EXPECT_EQ(find<QLineEdit>(*w, nametools::kLeadingSeparatorBox)->text(), QStringLiteral("-"));
    EXPECT_EQ(w->form().text(titles::kLibraryBox), library);
    EXPECT_EQ(w->form().text(titles::kResultBox),  // the box's default
              Form(quickWindowControls()).text(titles::kResultBox));
    w->close();
}

TEST_F(QuickWindowTest, TheProxyPasswordNeverReachesTheStateFile) {
    for (bool keyringUp : {true, false}) {
        SCOPED_TRACE(keyringUp);
        newStore(keyringUp);
        newRun();
        {
            auto w = open();
            find<QLineEdit>(*w, lookups::kProxyPassword)->setText(QStringLiteral("pw-秘密-1"));
            w->close();
        }
        // Searches for the ASCII beginning only, which would be found even if the Chinese
        // characters after it had been written as escapes.
        EXPECT_FALSE(fx::readFile(stateFile()).contains("pw-"));
        // Under an entry that says what it holds.
        EXPECT_EQ(keyring->entries.value({QStringLiteral("Zelvor 代理密码"), QStringLiteral("proxy_password")}),
                  keyringUp ? QStringLiteral("pw-秘密-1") : QString());
        // A keyring that refuses is reported, one that works is not. The log is searched for the
        // password as well, because its lines are saved in the state file with the rest.
        EXPECT_EQ(log->boxText().contains(QStringLiteral("钥匙串不可用")), !keyringUp);
        EXPECT_FALSE(log->boxText().contains(QStringLiteral("pw-")));
        auto w = open();  // from the keyring, or kept for this run only
        // With the failing keyring the password can come only from the SecretStore object, which
        // is the same for both windows because newStore() is not called between them. A new store
        // would have lost it.
        EXPECT_EQ(find<QLineEdit>(*w, lookups::kProxyPassword)->text(), QStringLiteral("pw-秘密-1"));
        find<QLineEdit>(*w, lookups::kProxyPassword)->clear();
        w->close();
    }
}

// The keyring is asked without holding the window: a close hands it the password and goes on; the
// "unavailable" line comes only from a keyring that refused. One that was slow is asked again when
// a job starts, so a keyring unlocked late still gives its keys to the run.
TEST_F(QuickWindowTest, TheKeyringNeverHoldsTheWindowAndALateOneIsAskedAgain) {
    std::atomic<bool> ran{false};
    QString seenKey, seenPassword;
    // The registry and the variables its job captures by reference are declared before the
    // windows, so they are destroyed after them and a job still running has something valid to
    // use.
    JobRegistry jobs;
    jobs.add(JobSpec{.name = QStringLiteral("proxy"),
                     .window = QStringLiteral("quick"),
                     .button = lookups::kCheckProxyButton,
                     .startCaption = QStringLiteral("检测"),
                     .toggle = false,
                     .run = [&](JobContext& ctx) {
                         seenKey = ctx.app.services.value(settings::kServiceKey);
                         seenPassword = ctx.form.text(lookups::kProxyPassword);
                         // Set last. The test reads the two strings only after it has seen this
                         // atomic flag as true, which makes the worker's writes to them visible
                         // without a lock.
                         ran = true;
                     }});

    // A keyring that takes its time: closing does not wait for it, and its late "kept" says nothing.
    newStore(true);
    // While held, the keyring collects requests in pending and answers none of them until
    // release().
    keyring->held = true;
    {
        auto w = open(jobs);
        find<QLineEdit>(*w, lookups::kProxyPassword)->setText(QStringLiteral("pw-2"));
        {
            Watchdog dog("closing a window while the keyring does not answer");
            w->close();
        }
        EXPECT_FALSE(w->isVisible());
    }
    EXPECT_FALSE(keyring->pending.empty());  // the write still waits in the keyring
    // The window object has already been destroyed at this point, so the late answer has to be
    // handled without it.
    keyring->release();
    EXPECT_EQ(keyring->value(QStringLiteral("proxy_password")), QStringLiteral("pw-2"));
    EXPECT_FALSE(log->boxText().contains(QStringLiteral("钥匙串不可用"))) << log->boxText().toStdString();

    // A keyring that did not answer when the window opened is asked again when a job starts.
    newStore(true, 0);
    // The entries exist before the window opens, so an empty password box further down means that
    // no answer came, and not that nothing was stored.
    keyring->entries.insert({SecretStore::label(QStringLiteral("service_key")), QStringLiteral("service_key")},
                            QStringLiteral("sk-late"));
    keyring->entries.insert({SecretStore::label(QStringLiteral("proxy_password")), QStringLiteral("proxy_password")},
                            QStringLiteral("pw-late"));
    keyring->held = true;
    auto w = open(jobs);
    QApplication::processEvents();  // the wait for the first answers runs out
    EXPECT_TRUE(find<QLineEdit>(*w, lookups::kProxyPassword)->text().isEmpty());
    // Dropping the requests instead of releasing them means the first ones can never be answered.
    // The values the job sees below can therefore come only from new requests made after the
    // click.
    keyring->pending.clear();  // those requests are lost; the keyring is unlocked now
    keyring->held = false;
    find<QPushButton>(*w, lookups::kCheckProxyButton)->click();
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(seenKey, QStringLiteral("sk-late"));
    EXPECT_EQ(seenPassword, QStringLiteral("pw-late"));
    // The late key is also put into the program's settings, where later jobs find it, and not just
    // into the context of this one run.
    EXPECT_EQ(app.services.value(settings::kServiceKey), QStringLiteral("sk-late"));
    EXPECT_FALSE(log->boxText().contains(QStringLiteral("钥匙串不可用")));
    w->close();
}

TEST_F(QuickWindowTest, JobsAskThroughTheWindowAndAClosingWindowAnswersCancel) {
    std::atomic<int> answers{0};  // bit 0: answered, bit 1: OK
    JobRegistry jobs;
    jobs.add(JobSpec{.name = QStringLiteral("ask"),
                     .window = QStringLiteral("quick"),
                     .button = nametools::kLeadingButton,
                     .startCaption = QStringLiteral("开始处理"),
                     .toggle = false,
                     .run = [&answers](JobContext& ctx) {
                         // OK stores 1 | 2 = 3 and Cancel stores 1 | 0 = 1. The value 0 means that
                         // the question has not been answered, which is why start() resets it
                         // first.
                         answers = 1 | (ctx.ask(QStringLiteral("下载提示"), QStringLiteral("确认下载？")) ? 2 : 0);
                     }});
    const auto askedBox = [](QuickWindow& w) -> QMessageBox* {
        QMessageBox* box = nullptr;
        eventually([&] {
            // The worker's question becomes a box only when the window's thread processes events,
            // and the box can exist as a child before it is on the screen, so both conditions are
            // awaited.
            box = w.findChild<QMessageBox*>();
            return box && box->isVisible();
        });
        return box;
    };
    const auto start = [&](QuickWindow& w) {
        answers = 0;
        auto* button = w.findChild<QPushButton*>(nametools::kLeadingButton);
        ASSERT_TRUE(eventually([&] { return button->isEnabled(); }));  // the last run has ended
        button->click();
    };

    auto w = open(jobs);
    // The seam answers at once.
    Dialogs::setNextAnswer(QStringLiteral("ok"));
    start(*w);
    ASSERT_TRUE(eventually([&] { return answers == 3; }));

    // A person answers the window's box.
    for (auto button : {QMessageBox::Yes, QMessageBox::No}) {
        start(*w);
        // The queued answer was used up by the run before, so this question is put in a real
        // message box.
        QMessageBox* box = askedBox(*w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("下载提示"));
        EXPECT_EQ(box->text(), QStringLiteral("确认下载？"));
        box->button(button)->click();
        ASSERT_TRUE(eventually([&] { return answers != 0; }));
        EXPECT_EQ(answers, button == QMessageBox::Yes ? 3 : 1);
    }

    // Closed while the worker waits in its question: the window hides and the question stays for an
    // answer; once the job is done the window goes for good.
    start(*w);
    QMessageBox* box = askedBox(*w);
    ASSERT_NE(box, nullptr);
    {
        Watchdog dog("closing a window whose job waits in a question");
        w->close();
    }
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(box->isVisible());
    // Hiding the window does not count as an answer: 0 shows that the worker is still waiting in
    // ask(). Only destroying the window, tested further down, answers for the user.
    EXPECT_EQ(answers, 0);
    box->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(eventually([&] { return answers == 3; }));
    // The answer is stored from inside the job, which can still count as running for a moment
    // after that, so its end is awaited separately.
    ASSERT_TRUE(eventually([&] { return w->job(nametools::kLeadingButton)->running() == false; }));

    // Destroyed (the program ends) while the worker waits: Cancel, no hang.
    w.reset();
    w = open(jobs);
    start(*w);
    ASSERT_NE(askedBox(*w), nullptr);
    {
        Watchdog dog("destroying a window whose job waits in a question");
        w.reset();
    }
    // Read without polling: once the destructor has returned, the worker must already have
    // received Cancel and stored 1 | 0 = 1. A worker that outlived the window would be using a
    // destroyed Form.
    EXPECT_EQ(answers, 1);
}

// Jobs started in the window run to their end: closing hides it, reopening shows their log and
// buttons as they are, and the program's end stops them with one line each in the run log.
TEST_F(QuickWindowTest, ClosingHidesAWindowWhoseToolRunsAndQuittingStopsIt) {
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    JobRegistry jobs;
    jobs.add(JobSpec{.name = QStringLiteral("loop"),
                     .window = QStringLiteral("quick"),
                     .button = video::kTranscodeButton,
                     .startCaption = QStringLiteral("开始转码"),
                     .toggle = true,
                     .run = [&](JobContext& ctx) {
                         // The loop below has one way out: wait() returns false once the job is
                         // told to stop. Until then it adds a line each round, so a growing log
                         // counter proves that the job is alive.
                         running = true;
                         while (ctx.wait(20)) ctx.log.append(QStringLiteral("转码中"));
                         ended = true;
                     }});
    auto w = open(jobs);
    // This pointer is used again after the close and the second show(), which works because
    // closing only hides a window whose job runs; its widgets stay the same objects.
    auto* button = find<QPushButton>(*w, video::kTranscodeButton);
    button->click();
    ASSERT_TRUE(eventually([&] { return running && log->boxText().contains(QStringLiteral("转码中")); }));
    {
        Watchdog dog("closing a window with a running tool");
        w->close();
    }
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->job(video::kTranscodeButton)->running());
    EXPECT_TRUE(fx::readFile(stateFile()).contains("转码中"));  // what there was at the close
    // Waiting for more than three further lines rules out that only a line already on its way at
    // the close was counted.
    const int counter = log->counter();
    EXPECT_TRUE(eventually([&] { return log->counter() > counter + 3; }));  // still at work
    EXPECT_FALSE(ended);

    w->show();  // reopened: the same window, its job's log and button as they are
    EXPECT_TRUE(eventually([&] { return button->text() == QStringLiteral("停止"); }));
    auto* box = find<QPlainTextEdit>(*w, QuickLog::kBoxName);
    EXPECT_TRUE(eventually([&] { return box->toPlainText().count(QStringLiteral("转码中")) > 4; }));
    w->close();

    RunLog runLog;
    {
        Watchdog dog("quitting with a running tool");
        w->quit(runLog);
    }
    EXPECT_TRUE(ended);  // joined before quit returned
    EXPECT_FALSE(w->job(video::kTranscodeButton)->running());
    const QStringList lines = runLog.boxText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << runLog.boxText().toStdString();  // the box caption, then the line
    // The line names the tool by its page and its start caption, 剪辑功能：开始转码, although the button
    // itself reads 停止 while the job runs.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("程序退出，便捷工具中未完成的任务已停止：剪辑功能：开始转码")))
        << lines.last().toStdString();
    // The state file holds the lines written up to the end.
    const QString saved = QString::fromUtf8(fx::readFile(stateFile()));
    // The counts can agree only if the job is joined first and the state is saved afterwards.
    // Saved the other way round, the file would lack the lines written between the two steps.
    EXPECT_EQ(saved.count(QStringLiteral("转码中")), log->boxText().count(QStringLiteral("转码中")));
}

// A hidden window whose last job ends by itself goes for good, saving what its jobs left.
TEST_F(QuickWindowTest, AHiddenWindowClosesWhenItsLastToolEnds) {
    std::atomic<bool> finish{false};
    JobRegistry jobs;
    jobs.add(JobSpec{.name = QStringLiteral("work"),
                     .window = QStringLiteral("quick"),
                     .button = sorting::kClassifyButton,
                     .startCaption = QStringLiteral("开始"),
                     .toggle = true,
                     .run = [&](JobContext& ctx) {
                         // The test ends the job through finish; wait() also ends it on a stop
                         // request, so destroying the window early does not leave the worker
                         // looping.
                         while (!finish && ctx.wait(10)) {
                         }
                         ctx.log.append(QStringLiteral("所有素材处理完毕"));
                     }});
    auto w = open(jobs);
    w->setAttribute(Qt::WA_DeleteOnClose);
    // With WA_DeleteOnClose the window deletes itself, so the unique_ptr has to give it up or it
    // would be deleted twice. The QPointer turns null when that happens and lets the test observe
    // it.
    QPointer<QuickWindow> window = w.release();
    find<QPushButton>(*window, sorting::kClassifyButton)->click();
    ASSERT_TRUE(eventually([&] { return window->job(sorting::kClassifyButton)->running(); }));
    window->close();
    // Deferred deletions are delivered by hand, because an ordinary processEvents() call does not
    // carry them out here. If the close had already scheduled one, the window would be gone at the
    // next check, in spite of its running job.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(window, nullptr);
    finish = true;
    ASSERT_TRUE(eventually([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    // The job wrote this line after the window was closed, so the save made at the close cannot
    // contain it. It takes a second save when the last job ends.
    EXPECT_TRUE(fx::readFile(stateFile()).contains("所有素材处理完毕"));
}

TEST_F(QuickWindowTest, TheRenamePageRenamesAndUndoesThroughItsButtons) {
    fx::LoopbackServer relay;
    // Every request gets the same title, so the two files with one base name end up with the same
    // new name and still belong together.
    relay.setHandler([](const fx::HttpRequest&) {
        return fx::HttpResponse{200, {}, nlohmann::json({{"data", "新标题"}}).dump()};
    });
    app.services.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    app.services.setValue(settings::kServiceKey, QStringLiteral("key-1"));
    const QString folder = tmp.path() + QStringLiteral("/素材");
    fx::writeFile(folder + QStringLiteral("/旧标题.mp4"), "video");
    fx::writeFile(folder + QStringLiteral("/旧标题.jpg"), "cover");  // companions always follow here

    auto w = open();
    find<QLineEdit>(*w, titleRename::kFolderBox)->setText(folder);
    find<QPushButton>(*w, titleRename::kRenameButton)->click();
    ASSERT_TRUE(eventually([&] { return log->boxText().contains(QStringLiteral("改名结束")); }));
    // The log line is written before the job is over. The button returns to its start caption only
    // when the run has ended, and the undo must not be started earlier.
    ASSERT_TRUE(eventually([&] { return find<QPushButton>(*w, titleRename::kRenameButton)->text() == "开始批量改名"; }));
    EXPECT_EQ(fx::tree(folder), (QStringList{"改名记录.json", "新标题.jpg", "新标题.mp4"}));
    ASSERT_TRUE(eventually([&] { return find<QTableWidget>(*w, titleRename::kPlanList)->rowCount() == 1; }));
    EXPECT_EQ(find<QTableWidget>(*w, titleRename::kPlanList)->item(0, 2)->text(), QStringLiteral("新标题"));

    find<QPushButton>(*w, titleRename::kUndoButton)->click();
    // last() needs a list that is not empty, which holds here because the rename has already
    // written its lines.
    ASSERT_TRUE(eventually([&] { return logLines().last().endsWith(QStringLiteral("撤销改名完成：恢复1个，失败0个")); }));
    EXPECT_TRUE(fx::exists(folder + QStringLiteral("/旧标题.mp4")));
    w->close();
}

// A job's bar on the page shows what the job wrote: the whole run, "第N/M个", the time left, one "%"
// sign; and after a stop, that it stopped.
TEST_F(QuickWindowTest, AJobsBarShowsItsRunAndThatItStopped) {
    auto w = open();
    auto* bar = find<QProgressBar>(*w, video::kTranscodeBar);
    ASSERT_NE(bar, nullptr);
    StopToken stop;
    fx::LogLines lines;
    qint64 now = 0;
    // The context is put together by hand, with no worker: the test's own thread plays the job,
    // with its own log and stop token, and only the Form connects it to the bar in the window.
    JobContext ctx{w->form(), lines, stop, app, video::kTranscodeButton};
    {
        JobProgress progress(ctx, video::kTranscodeBar, 30, [&] { return now; });
        // The clock is passed in as a function, so 20000 units go by between the start and the
        // report without any sleeping. Time left cannot be estimated until some has passed.
        now = 20000;
        // The share of the whole run is (12 + 0.98) / 30 = 0.4327, shown as 43%. The file at work
        // is number 12 + 1 = 13.
        progress.at(12, 0.98);  // twelve files done, the thirteenth at 98 %
        ASSERT_TRUE(eventually([&] { return bar->text().startsWith(QStringLiteral("43%  第13/30个  剩余约")); }))
            << bar->text().toStdString();
        EXPECT_EQ(bar->value(), 43);
        EXPECT_FALSE(bar->text().contains(QStringLiteral("%%")));
        EXPECT_FALSE(bar->text().contains(QStringLiteral("98")));
        // The stop has to be requested before the block ends, because leaving it destroys
        // progress, and the final caption depends on whether the run was stopped by then.
        stop.requestStop();
    }
    // Only finished files count here: the thirteenth was at 98 % and is not included, so the
    // caption says 12 while the bar keeps its 43.
    ASSERT_TRUE(eventually([&] { return bar->text() == QStringLiteral("已停止：完成12/30个"); }))
        << bar->text().toStdString();
    EXPECT_EQ(bar->value(), 43);
    w->close();
}

TEST_F(QuickWindowTest, EnteringTheEditingPageChecksForFfmpegEveryTime) {
    QTemporaryDir emptyPath;  // no ffmpeg on PATH: only the data root's own copy counts
    fx::EnvVar path("PATH", emptyPath.path());
    auto w = open();
    auto* tabs = find<QTabWidget>(*w, windows::quickWindow::kPages);
    auto* label = find<QLabel>(*w, video::kComponentStatusLabel);
    auto* shots = find<QPushButton>(*w, video::kScreenshotButton);
    const auto enterEditingPage = [&] {
        // QTabWidget signals a page change only when the index really changes. Without going back
        // to page 0 first, the second round would not count as entering the page.
        tabs->setCurrentIndex(0);
        tabs->setCurrentIndex(3);  // the editing page
    };

    // Missing: the question comes each time the page is entered; Cancel leaves the button disabled.
    for (int round = 0; round < 2; ++round) {
        Dialogs::setNextAnswer(QStringLiteral("no"));
        const int before = log->counter();
        enterEditingPage();
        ASSERT_TRUE(
            eventually([&] { return log->boxText().count(QStringLiteral("未下载 FFmpeg 组件")) == round + 1; }));
        EXPECT_TRUE(eventually([&] { return !shots->isEnabled(); }));
        EXPECT_GT(log->counter(), before);
        EXPECT_FALSE(QFileInfo::exists(app.dataRoot + QStringLiteral("/bin/ffmpeg")));
    }

    // Present in the data root: only the caption changes, nothing is asked.
    ASSERT_TRUE(QDir().mkpath(app.dataRoot + QStringLiteral("/bin")));
    QFile exe(app.dataRoot + QStringLiteral("/bin/ffmpeg"));
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    // An empty file with the owner's execute permission is enough for the check to find the
    // component.
    exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
    // This answer is left unused if the check asks nothing, and TearDown() clears it so that it
    // cannot reach the next test.
    Dialogs::setNextAnswer(QStringLiteral("ok"));  // would start a download if the check asked
    enterEditingPage();
    EXPECT_TRUE(eventually([&] { return label->text() == QStringLiteral("组件正常，可以使用了"); }));
    EXPECT_EQ(w->findChildren<QMessageBox*>().size(), 0);
    // Selecting any other page does nothing.
    const QString logBefore = log->boxText();
    tabs->setCurrentIndex(5);
    QApplication::processEvents();
    EXPECT_EQ(log->boxText(), logBefore);
}

TEST_F(QuickWindowTest, TheSortingPageWarnsOfQuestionMarksAndSortsThroughItsButton) {
    const QString folder = tmp.path() + QStringLiteral("/素材");
    // Twice as high as wide, so the picture counts as portrait, and it is expected directly in the
    // target folder set below.
    QImage tall(10, 20, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    QDir().mkpath(folder);
    ASSERT_TRUE(tall.save(folder + QStringLiteral("/tall.png")));

    auto w = open();
    // The warning comes from the change of the text alone, with no button pressed. The suggested
    // path is the typed one without its question mark: /x/a?b becomes /x/ab.
    find<QLineEdit>(*w, sorting::kClassifyFolderBox)->setText(QStringLiteral("/x/a?b"));
    ASSERT_TRUE(eventually([&] {
        return log->boxText().contains(QStringLiteral("您设置的素材目录含有特殊符号无法识别，请把文件夹修改为：/x/ab"));
    }));
    find<QLineEdit>(*w, sorting::kClassifyFolderBox)->setText(folder);
    find<QLineEdit>(*w, sorting::kClassifyTargetBox)->setText(tmp.path() + QStringLiteral("/竖屏"));
    find<QPushButton>(*w, sorting::kClassifyButton)->click();
    ASSERT_TRUE(eventually([&] { return logLines().last().endsWith(QStringLiteral("按分辨率分类完成：成功1个，失败0个")); }));
    ASSERT_TRUE(eventually([&] { return find<QPushButton>(*w, sorting::kClassifyButton)->text() == "开始"; }));
    EXPECT_TRUE(fx::exists(tmp.path() + QStringLiteral("/竖屏/tall.png")));
    w->close();
}

namespace {
// Holds a loopback answer back until the test lets it go (at most 20 s), so a test can look at the
// window while a request is under way.
struct Gate {
    // Atomic because the test's thread sets it while the server's handler reads it. A Gate is
    // declared before the server that uses it, so it is destroyed after it.
    std::atomic<bool> open{false};
    void pass() const {
        // 2000 rounds of 10 ms give the 20 s. The bound matters when an assertion leaves the test
        // before open is set: the handler then still returns.
        for (int i = 0; i < 2000 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};
}  // namespace

TEST_F(QuickWindowTest, TheChatPageKeeps400BytesOfAQuestionAndAsksOnAWorker) {
    Gate gate;
    fx::LoopbackServer relay([&gate](const fx::HttpRequest&) {
        gate.pass();
        return fx::HttpResponse{200, {}, nlohmann::json({{"data", "一\n二\n三"}}).dump()};
    });
    app.services.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    auto w = open();
    auto* question = find<QPlainTextEdit>(*w, chat::kQuestionBox);
    auto* answer = find<QPlainTextEdit>(*w, chat::kAnswerBox);
    auto* ask = find<QPushButton>(*w, chat::kAskButton);

    QGuiApplication::clipboard()->setText(QStringLiteral("问").repeated(1000));
    find<QPushButton>(*w, chat::kPasteButton)->click();
    // A Chinese character counts as two bytes, so 400 bytes hold 200 of them. In the next case
    // “ab” takes 2 bytes and 199 characters take 398, which is again 400.
    EXPECT_TRUE(eventually([&] { return question->toPlainText() == QStringLiteral("问").repeated(200); }));
    question->setPlainText(QStringLiteral("ab") + QStringLiteral("题").repeated(300));  // typed or restored
    EXPECT_TRUE(eventually(
        [&] { return question->toPlainText() == QStringLiteral("ab") + QStringLiteral("题").repeated(199); }));

    ask->click();
    // The request has reached the server, which holds back its answer, and yet this thread goes on
    // polling. Asked on the window's thread, the click would not have returned until the gate gave
    // way.
    ASSERT_TRUE(eventually([&] { return !ask->isEnabled() && relay.requestCount() == 1; }));
    gate.open = true;
    ASSERT_TRUE(eventually([&] { return ask->isEnabled() && answer->blockCount() == 3; }));
    EXPECT_EQ(answer->toPlainText(), QStringLiteral("一\n二\n三"));

    // No answer is expected at this address. A failed request must empty the box, so that the
    // earlier answer does not pass for the new one.
    app.services.setValue(settings::kRelayUrl, QStringLiteral("http://127.0.0.1:9"));
    ask->click();
    EXPECT_TRUE(eventually([&] { return ask->isEnabled() && answer->toPlainText().isEmpty(); }));
    w->close();
}

TEST_F(QuickWindowTest, SimilarityAndTheLookupsLeaveTheWindowUsableWhileTheyWait) {
    Gate gate;
    fx::LoopbackServer server([&gate](const fx::HttpRequest& r) {
        gate.pass();
        // One handler serves both tools and tells them apart by the path: the similarity check
        // gets 0.75, shown as 75%, and the address lookup gets the caller's own address back.
        return fx::HttpResponse{200, {}, r.path() == "/text_xiangsi_yange" ? R"({"data":0.75})" : r.peer};
    });
    app.services.setValue(settings::kSimilarityUrl, QString::fromStdString(server.url()));
    app.services.setValue(settings::kEchoUrl, QString::fromStdString(server.url()) + "/ip");
    auto w = open();
    auto* check = find<QPushButton>(*w, similarity::kCheckButton);
    auto* lookup = find<QPushButton>(*w, lookups::kExternalIpButton);
    check->click();
    lookup->click();
    // Both requests are under way before the gate opens, so neither job waits for the other to
    // finish.
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 2; }));
    // Both requests wait at the server while the window still takes events.
    EXPECT_FALSE(check->isEnabled());
    EXPECT_FALSE(lookup->isEnabled());
    EXPECT_TRUE(
        eventually([&] { return find<QLabel>(*w, similarity::kHint)->text() == QStringLiteral("正在检测，请稍后"); }));
    gate.open = true;
    EXPECT_TRUE(eventually([&] {
        return check->isEnabled() && lookup->isEnabled() &&
               find<QLineEdit>(*w, similarity::kResult)->text() == QStringLiteral("文本相似度：75%") &&
               find<QPlainTextEdit>(*w, lookups::kResultBox)->toPlainText() == QStringLiteral("外网ip：127.0.0.1\n");
    }));
    EXPECT_EQ(find<QLabel>(*w, similarity::kHint)->text(), QStringLiteral(" 0代表完全不同，100代表完全相同"));
    w->close();
}

TEST_F(QuickWindowTest, TheDownloadsPageFetchesASetAndShowsItsFolders) {
    ASSERT_TRUE(QDir().mkpath(app.runDir));
    fx::LoopbackServer images([](const fx::HttpRequest&) {
        return fx::HttpResponse{200, {}, fx::pictureBytes("JPG").toStdString()};
    });
    app.services.setValue(settings::kImageset1Url, QString::fromStdString(images.url()));
    const QString folder = app.runDir + QStringLiteral("/下载/山峰图片885");
    // Pictures 1 to 884 are already there and only 885.jpg is absent. The run must report all 885
    // after a single request, which shows that existing files are kept and not fetched again.
    for (int n = 1; n < 885; ++n) fx::writeFile(folder + QStringLiteral("/%1.jpg").arg(n), "x");

    auto w = open();
    auto* button = find<QPushButton>(*w, imagesets::kMountainsButton);
    button->click();
    ASSERT_TRUE(eventually([&] { return log->boxText().contains(QStringLiteral("，共885张，失败0张")); }));
    // The set's own folder is opened without a click when the run ends, whereas the button below
    // opens the 下载 folder above it.
    EXPECT_TRUE(eventually([&] { return button->isEnabled() && Dialogs::lastOpened() == folder; }));
    EXPECT_EQ(images.requestCount(), 1u);

    // From here to the end of the test, open means this button and hides the fixture's open().
    auto* open = find<QPushButton>(*w, imagesets::kOpenFolderButton);
    EXPECT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(Dialogs::lastOpened(), app.runDir + QStringLiteral("/下载"));
    EXPECT_FALSE(log->boxText().contains(QStringLiteral("无法打开目录")));
    // No file manager answers: a line says so instead of nothing happening.
    Dialogs::setOpenFolderFails(true);
    open->click();
    // Switched back right after the click, so that the simulated failure covers this one call.
    Dialogs::setOpenFolderFails(false);
    EXPECT_TRUE(log->boxText().contains(QStringLiteral("无法打开目录（没有文件管理器响应）：") +
                                        QDir::toNativeSeparators(app.runDir + QStringLiteral("/下载"))))
        << log->boxText().toStdString();
    w->close();
}
