#include "ui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/appcontext.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "ui/builders.h"
#include "ui/dialogs.h"
#include "ui/formbinding.h"
#include "ui/logview.h"
#include "toolbox/toolbox.h"
#include "ui/pagebuilder.h"
#include "ui/quickwindow.h"
#include "ui/servicesdialog.h"
#include "ui/windowbuttons.h"
#include "ui/windowplace.h"

using namespace ui;
using namespace windows::mainWindow;

MainWindow::MainWindow(AppContext& app, RunLog& log, std::unique_ptr<Form> form, const JobRegistry& jobs,
                       QWidget* parent)
    : QWidget(parent),
      app_(app),
      log_(log),
      form_(std::move(form)),
      registry_(jobs),
      secrets_(std::make_unique<SecretStore>()) {
    setObjectName(QStringLiteral("主窗口"));

    // One page per tool, in the order of their positions; a page taller or wider than the window scrolls.
    auto* tabs = named<QTabWidget>(kPages, this);
    QList<FolderPick> pickers;
    for (const ToolModule* tool : windowTools(windows::kMain)) {
        tabs->addTab(scrolled(buildPage(*form_, tool->page, tool->pickers, previewButtons(*tool))), tool->caption);
        pickers << tool->pickers;
        hooks_ << tool->hooks;
        if (tool->attach) tool->attach(*form_);
    }

    // The log bar fills the canvas; the save button stands at its right. Both stay whole however
    // small the window gets: the pages give way first.
    auto* canvas = named<QWidget>(kLogCanvas, this);
    logBar_ = buildLogBar();
    auto* inCanvas = new QVBoxLayout(canvas);
    inCanvas->setContentsMargins(0, 0, 0, 0);
    inCanvas->addWidget(logBar_);
    auto* save = named<QPushButton>(kSaveButton, this);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(canvas, 1);
    bottom->addWidget(save, 0, Qt::AlignBottom);
    auto* v = new QVBoxLayout(this);
    v->addWidget(tabs, 1);
    v->addLayout(bottom);
    placeWindow(this, {}, kDefaultSize);

    binding_ = new FormBinding(*form_, this);
    logView_ = new LogView(log_, logBar_->findChild<QPlainTextEdit*>(RunLog::kBoxName));
    connect(form_.get(), &Form::changed, this, [this](const QString& name) {
        for (const ChangeHook& hook : hooks_)
            if (hook.control == name) hook.run(*form_, log_);
    });
    wireButtons(pickers);
    setWindowTitle(app_.caption());
}

MainWindow::~MainWindow() {
    if (quick_) quick_->quit(log_);
    delete quick_.data();
    host_.close();
    // Boxes still open go before the host their answers reach.
    qDeleteAll(findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly));
    stopAllJobs();
}

QWidget* MainWindow::buildLogBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("日志栏"));
    auto* box = named<QPlainTextEdit>(RunLog::kBoxName, bar);
    box->setReadOnly(true);
    // Six lines of the log, whatever the font; the pages take the rest of the height.
    box->setFixedHeight(box->fontMetrics().lineSpacing() * 6 + 2 * box->frameWidth() + 8);
    auto* quick = named<QPushButton>(kQuickToolsButton, bar);
    auto* openRun = named<QPushButton>(kOpenDataButton, bar);
    auto* update = named<QPushButton>(kUpdateButton, bar);
    // Service addresses and keys live outside the Form: they are not window values and never go in its file.
    auto* services = named<QPushButton>(kServicesButton, bar);
    services->setText(QStringLiteral("服务设置"));
    connect(services, &QPushButton::clicked, this, &MainWindow::openServicesDialog);
    for (QPushButton* b : {quick, openRun, update, services}) {
        const ControlSpec* spec = form_->spec(b->objectName());
        padCaption(b, spec ? spec->text : b->text());
    }
    auto* note = named<QLabel>(kNote, bar);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* buttons = new QGridLayout;
    buttons->addWidget(quick, 0, 0);
    buttons->addWidget(update, 0, 1);
    buttons->addWidget(openRun, 1, 0);
    buttons->addWidget(services, 1, 1);
    buttons->setRowStretch(2, 1);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(box, 3);
    h->addLayout(buttons);
    h->addWidget(note, 2);
    return bar;
}

void MainWindow::wireButtons(QList<FolderPick> pickers) {
    buttons_ = std::make_unique<WindowButtons>(this, *form_, log_, app_, std::move(pickers));
    buttons_->wire(registry_, windows::kMain, &host_, [this](const QString& name) { onButton(name); });
    // A job starts with the secrets as the keyring has them now: one that was slow is asked again.
    buttons_->setStartGate([this](std::function<void()> start) {
        secrets_->fetch(serviceSecretNames(), this, [this, start] {
            if (host_.closing()) return;
            loadSecrets(app_.services, *secrets_);
            start();
        });
    });
    // 按钮_便捷功能 waits for setQuickWindowForms.
    form_->setEnabled(kQuickToolsButton, false);
}

BackgroundJob* MainWindow::job(const QString& button) const {
    return buttons_->job(button);
}

void MainWindow::onButton(const QString& name) {
    if (name == kSaveButton) {
        if (saveSettings()) log_.append(QStringLiteral("配置已保存"));  // a failure logged its own line
    } else if (name == kQuickToolsButton) {
        openQuickWindow();
    } else if (name == kOpenDataButton) {
        createFolderPath(app_.dataRoot);
        host_.openFolder(app_.dataRoot);
    }
}

void MainWindow::stopAllJobs() {
    buttons_->stopAll();
}

void MainWindow::ensureSettingsLoaded() {
    if (settingsLoaded_) return;
    settingsLoaded_ = true;
    app_.settingsPath = app_.defaultSettingsPath();
    loadSettings();
    placeWindow(this, places_.value(objectName()), {});
    // Never waited for: the keys arrive when the keyring answers (a locked one may take its time).
    secrets_->fetch(serviceSecretNames(), this, [this] { loadSecrets(app_.services, *secrets_); });
    app_.imageCounter = readImageCounter(app_.counterPath());
}

QString MainWindow::settingsFile() const {
    return settings::settingsFilePath(app_.settingsPath, app_.runDir);
}

void MainWindow::loadSettings() {
    QString problem;
    settings::loadSettingsFile(settingsFile(), form_.get(), &app_.services, &problem, &places_);
    settingsRefused_ = !problem.isEmpty();
    if (settingsRefused_) log_.append(problem);
}

bool MainWindow::saveSettings() {
    const QString path = settingsFile();
    if (settingsRefused_) {
        log_.append(QStringLiteral("配置未保存：配置文件未能读取，保存会覆盖它：") + QDir::toNativeSeparators(path));
        return false;
    }
    if (isVisible()) places_.insert(objectName(), placeText(this));
    if (settings::saveSettingsFile(path, *form_, app_.services, RunLog::kBoxName, places_)) return true;
    log_.append(QStringLiteral("配置保存失败，无法写入配置文件：") + QDir::toNativeSeparators(path));
    return false;
}

void MainWindow::setSecretStore(std::unique_ptr<SecretStore> store) {
    secrets_ = std::move(store);
}

void MainWindow::openServicesDialog() {
    auto* dialog = new ServicesDialog(app_.services, *secrets_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    placeWindow(dialog, places_.value(dialog->objectName()), {});
    dialog->installEventFilter(this);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // The keyring answers later; only a refusal is worth a line.
        dialog->apply([this] { log_.append(QStringLiteral("系统钥匙串不可用：密钥只在本次运行中有效")); });
        if (saveSettings()) log_.append(QStringLiteral("服务设置已保存"));
    });
    dialog->open();
}

void MainWindow::setQuickWindowForms(std::function<std::unique_ptr<Form>()> make) {
    makeQuickForm_ = std::move(make);
    form_->setEnabled(kQuickToolsButton, bool(makeQuickForm_));
}

void MainWindow::openQuickWindow() {
    if (!quick_ && makeQuickForm_) {
        // Its own top-level window: modeless, and closing it destroys it (the state file keeps its values).
        quick_ = new QuickWindow(app_, quickLog_, makeQuickForm_(), registry_, *secrets_);
        quick_->setAttribute(Qt::WA_DeleteOnClose);
        placeWindow(quick_, places_.value(quick_->objectName()), {});
        quick_->installEventFilter(this);
        connect(quick_, &QuickWindow::hiddenWhileRunning, this, [this](const QStringList& jobs) {
            log_.append(QStringLiteral("便捷工具窗口已关闭，未完成的任务继续运行（点击“打开便捷功能”可查看）：") +
                        jobs.join(QStringLiteral("、")));
        });
    }
    if (!quick_) return;
    quick_->setWindowState(quick_->windowState() & ~Qt::WindowMinimized);
    quick_->show();
    quick_->raise();
    quick_->activateWindow();
}

QuickWindow* MainWindow::quickWindow() const {
    return quick_.data();
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) ensureSettingsLoaded();
    QWidget::changeEvent(e);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Hide && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && !w->isMinimized()) places_.insert(w->objectName(), placeText(w));
    }
    return QWidget::eventFilter(watched, e);
}

void MainWindow::closeWithoutAsking() {
    askBeforeQuit_ = false;
    close();
}

void MainWindow::bringToFront() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    // Where the desktop keeps the focus where it was, the window asks for attention instead.
    QApplication::alert(this);
}

QList<MainWindow::RunningJob> MainWindow::runningJobs() const {
    QList<RunningJob> jobs;
    for (const QString& button : buttons_->running()) {
        // The update ends the program as its last step, and ends with it.
        if (endAskedByUpdate_ && button == kUpdateButton) continue;
        jobs << RunningJob{button, false, buttons_->jobTitle(button)};
    }
    if (quick_)
        for (const QString& id : quick_->runningJobs()) jobs << RunningJob{id, true, quick_->jobTitle(id)};
    return jobs;
}

bool MainWindow::stillRunning(const RunningJob& job) const {
    if (!job.quick) return buttons_->running().contains(job.id);
    return quick_ && quick_->runningJobs().contains(job.id);
}

void MainWindow::stopForQuit(const QList<RunningJob>& jobs) {
    buttons_->requestStopAll();
    if (quick_) quick_->requestStopAll();
    const auto anyRunning = [&] {
        return std::any_of(jobs.begin(), jobs.end(), [&](const RunningJob& j) { return stillRunning(j); });
    };
    if (anyRunning()) {
        // The windows keep painting while the jobs wind down, but take no clicks; a close, a second
        // start or a signal meanwhile finds the program on its way out.
        waitingForJobs_ = true;
        setEnabled(false);
        if (quick_) quick_->setEnabled(false);
        QProgressDialog waiting(QStringLiteral("正在停止任务，请稍候…"), QString(), 0, 0, this);
        waiting.setObjectName(QStringLiteral("退出等待"));
        waiting.setWindowTitle(QStringLiteral("正在退出"));
        waiting.setWindowModality(Qt::WindowModal);
        waiting.setMinimumDuration(0);
        waiting.hide();
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!anyRunning() || clock.elapsed() >= quitWaitMs_) {
                loop.quit();
                return;
            }
            // Shown only when the wait is one a person notices.
            if (clock.elapsed() >= 500 && !waiting.isVisible()) waiting.show();
        });
        poll.start(20);
        loop.exec();
        waitingForJobs_ = false;
    }
    for (const RunningJob& job : jobs) {
        if (stillRunning(job)) {
            leftRunning_ << job.title;
            log_.append(QStringLiteral("程序退出：任务在%1秒内没有停止，随程序结束：").arg((quitWaitMs_ + 999) / 1000) +
                        job.title);
        } else if (job.quick) {
            log_.append(QStringLiteral("程序退出，便捷工具中未完成的任务已停止：") + job.title);
        } else {
            log_.append(QStringLiteral("程序退出，未完成的任务已停止：") + job.title);
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (ending_) {
        // Closed again while the jobs wind down: that close is the one under way.
        if (waitingForJobs_) e->ignore();
        return;
    }
    if (askBeforeQuit_ && !runningJobs().isEmpty()) {
        QStringList titles;
        for (const RunningJob& job : runningJobs()) titles << job.title;
        const QString text = QStringLiteral("下面的任务还在运行：\n\n") + titles.join(QLatin1Char('\n')) +
                             QStringLiteral("\n\n退出程序会停止这些任务。");
        if (!Dialogs::confirm(this, QStringLiteral("退出程序"), text, QStringLiteral("停止并退出"),
                              QStringLiteral("取消"))) {
            e->ignore();
            return;
        }
    }
    ending_ = true;
    Q_EMIT ending();
    host_.close();  // a job's open question is answered Cancel
    // What runs now, after the question: a job that ended while it was open was not stopped.
    stopForQuit(runningJobs());
    if (quick_) {
        if (quick_->runningJobs().isEmpty())
            quick_->quit(log_);
        else
            quick_->leaveRunning();
    }
    // Before the settings were read, a save would put the defaults over the user's file.
    if (settingsLoaded_) saveSettings();
    ending_ = false;
    e->accept();
}
