#include "ui/quickwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "platform/hotkeys.h"
#include "shell/appcontext.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"
#include "shell/statefile.h"
#include "shell/windows.h"
#include "ui/builders.h"
#include "ui/dialogs.h"
#include "ui/formbinding.h"
#include "ui/logview.h"
#include "toolbox/toolbox.h"
#include "ui/pagebuilder.h"
#include "ui/secretstore.h"
#include "ui/windowbuttons.h"
#include "ui/windowplace.h"

namespace {
using namespace ui;

const QString kWindow = windows::kQuick;

}  // namespace

QuickWindow::QuickWindow(AppContext& app, QuickLog& log, std::unique_ptr<Form> form, const JobRegistry& jobs,
                         SecretStore& secrets, QWidget* parent)
    : QWidget(parent), app_(app), log_(log), form_(std::move(form)), registry_(jobs), store_(secrets) {
    setObjectName(QStringLiteral("便捷工具窗口"));
    setWindowTitle(kCaption);

    // One page per tool, in the order of their positions.
    auto* tabs = named<QTabWidget>(windows::quickWindow::kPages);
    QList<FolderPick> pickers;
    const QList<const ToolModule*> tools = windowTools(kWindow);
    for (int i = 0; i < tools.size(); ++i) {
        const ToolModule* tool = tools[i];
        tabs->addTab(scrolled(buildPage(*form_, tool->page, tool->pickers, previewButtons(*tool))), tool->caption);
        pickers << tool->pickers;
        hooks_ << tool->hooks;
        secrets_ << tool->secrets;
        if (!tool->hotkeys.button.isEmpty()) keys_ << tool->hotkeys;
        if (tool->attach) tool->attach(*form_);
        if (!tool->enterJob.isEmpty()) enterJobNames_.insert(i, tool->enterJob);
    }

    auto* logBox = named<QPlainTextEdit>(QuickLog::kBoxName);
    logBox->setReadOnly(true);
    // Five lines of the log, whatever the font; the pages take the rest and scroll when it is short.
    logBox->setFixedHeight(logBox->fontMetrics().lineSpacing() * 5 + 2 * logBox->frameWidth() + 8);

    // Beside the log: the undo of the last run of a tool that moved files, or of a run by its id.
    auto* undo = new QVBoxLayout;
    auto* undoLast = named<QPushButton>(windows::quickWindow::kUndoButton);
    undoLast->setToolTip(QStringLiteral("把最近一次移动、改名或替换文件的操作恢复原样（会先询问）"));
    undo->addWidget(undoLast);
    auto* undoId = named<QLineEdit>(windows::quickWindow::kUndoIdBox);
    undoId->setPlaceholderText(QStringLiteral("操作记录编号"));
    undoId->setToolTip(QStringLiteral("要撤销的那次操作的编号：zelvor-cli history 列出每次操作和它的编号"));
    undo->addWidget(undoId);
    auto* undoRun = named<QPushButton>(windows::quickWindow::kUndoIdButton);
    undoRun->setToolTip(QStringLiteral("撤销上面编号的那次操作（会先询问）"));
    undo->addWidget(undoRun);
    undo->addStretch(1);
    auto* logBar = new QHBoxLayout;
    logBar->addWidget(logBox, 1);
    logBar->addLayout(undo);

    auto* v = new QVBoxLayout(this);
    v->addWidget(tabs, 1);
    v->addLayout(logBar);
    placeWindow(this, {}, kDefaultSize);

    form_->setCurrent(windows::quickWindow::kPages, 0);
    binding_ = new FormBinding(*form_, this);
    logView_ = new LogView(log_, logBox);
    connect(tabs, &QTabWidget::currentChanged, this, &QuickWindow::onPageChanged);
    connect(form_.get(), &Form::changed, this, [this](const QString& name) {
        for (const ChangeHook& hook : hooks_)
            if (hook.control == name) hook.run(*form_, log_);
    });
    wireButtons(pickers);
    stateFile_ = statefile::filePath(statefile::userConfigFolder(), app_.runDir);

    closeWhenIdle_ = new QTimer(this);
    closeWhenIdle_->setInterval(200);
    connect(closeWhenIdle_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            closeWhenIdle_->stop();
        } else if (runningJobs().isEmpty()) {
            closeWhenIdle_->stop();
            close();
        }
    });
}

QuickWindow::~QuickWindow() {
    shutDown();
    // Boxes still open go before the members their answers reach.
    qDeleteAll(findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly));
    if (restored_ && !saved_) {
        saveState();
        saved_ = true;
    }
}

void QuickWindow::wireButtons(QList<FolderPick> pickers) {
    buttons_ = std::make_unique<WindowButtons>(this, *form_, log_, app_, std::move(pickers));
    buttons_->wire(registry_, kWindow, &host_, [this](const QString& name) { onButton(name); });
    // A job starts with the secrets as the keyring has them now: one that was slow is asked again.
    buttons_->setStartGate([this](std::function<void()> start) {
        QStringList keys = serviceSecretNames();
        for (const SecretBox& s : secrets_) keys << s.key;
        store_.fetch(keys, this, [this, start] {
            if (host_.closing()) return;
            loadSecrets(app_.services, store_);
            takeSecrets();
            start();
        });
    });
    QSet<QString> served;
    for (const GlobalKeys& keys : keys_) served.insert(keys.button);
    // Tools whose jobs are not here yet show their buttons, unusable.
    for (const ControlSpec& spec : form_->table())
        if (spec.kind == ControlKind::Button && !buttons_->job(spec.name) && !buttons_->isPicker(spec.name) &&
            !served.contains(spec.name))
            form_->setEnabled(spec.name, false);
    // A page's tool may start a job on a worker whenever the page is entered.
    for (auto it = enterJobNames_.cbegin(); it != enterJobNames_.cend(); ++it) {
        const JobSpec* spec = registry_.find(it.value());
        if (!spec) continue;
        auto job = std::make_unique<BackgroundJob>(*spec, *form_, log_, app_);
        job->setHost(&host_);
        job->setWindow(&host_);
        enterJobs_.emplace(it.key(), std::move(job));
    }
}

void QuickWindow::onButton(const QString& name) {
    for (const GlobalKeys& keys : keys_)
        if (name == keys.button) registerHotkeys(keys);
}

BackgroundJob* QuickWindow::job(const QString& button) const {
    return buttons_->job(button);
}

void QuickWindow::registerHotkeys(const GlobalKeys& keys) {
    if (!hotkeys_) {
        hotkeys_ = platform::createGlobalHotkeys();
        connect(hotkeys_.get(), &platform::GlobalHotkeys::pressed, this, &QuickWindow::onHotkey);
    }
    keys.grab(*form_, *hotkeys_);
}

void QuickWindow::onHotkey(int id) {
    for (const GlobalKeys& keys : keys_)
        if (BackgroundJob* j = job(keys.buttonFor(*form_, id))) {
            j->click();
            return;
        }
}

void QuickWindow::onPageChanged(int index) {
    const auto found = enterJobs_.find(index);
    if (found == enterJobs_.end() || found->second->running() || host_.closing()) return;
    found->second->start();
}

QStringList QuickWindow::runningJobs() const {
    QStringList names = buttons_->running();
    for (const auto& [page, job] : enterJobs_)
        if (job->running()) names << job->spec().name;
    return names;
}

QString QuickWindow::jobTitle(const QString& button) const {
    auto* tabs = findChild<QTabWidget*>(windows::quickWindow::kPages);
    for (const auto& [page, job] : enterJobs_)
        if (job->spec().name == button) return tabs->tabText(page) + QStringLiteral("：") + job->spec().startCaption;
    return buttons_->jobTitle(button);
}

void QuickWindow::quit(LogSink& runLog) {
    if (quitting_) return;
    quitting_ = true;
    QStringList stopped;
    for (const QString& button : runningJobs()) stopped << jobTitle(button);
    close();  // stops and waits for them
    for (const QString& title : stopped)
        runLog.append(QStringLiteral("程序退出，便捷工具中未完成的任务已停止：") + title);
}

void QuickWindow::requestStopAll() {
    host_.close();
    buttons_->requestStopAll();
    for (const auto& [page, job] : enterJobs_) job->requestStop();
}

void QuickWindow::leaveRunning() {
    quitting_ = true;
    closeWhenIdle_->stop();
    hotkeys_.reset();
    if (restored_ && !saved_) {
        saveState();
        saved_ = true;
    }
    hide();
}

void QuickWindow::stopAllJobs() {
    buttons_->stopAll();
    for (const auto& [page, job] : enterJobs_) {
        job->requestStop();
        job->join();
    }
}

void QuickWindow::shutDown() {
    host_.close();
    stopAllJobs();
    hotkeys_.reset();
}

void QuickWindow::restoreState() {
    restored_ = true;
    QString reason;
    stateRefused_ = statefile::restore(*form_, stateFile_, secretBoxes(), &reason) == statefile::Restored::Refused;
    if (stateRefused_) {
        log_.append(QStringLiteral("便捷工具的状态文件无法使用（") + reason +
                    QStringLiteral("），已使用默认设置，这个文件不会被覆盖：") + QDir::toNativeSeparators(stateFile_));
    } else if (log_.boxText().isEmpty() && !form_->text(QuickLog::kBoxName).isEmpty()) {
        // A new run: the box shows the lines of the last one. Within a run the log itself has them.
        log_.restoreText(form_->text(QuickLog::kBoxName).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
    }
    // The secrets come when the keyring answers; a slow keyring is asked again when a job starts.
    QStringList keys;
    for (const SecretBox& s : secrets_) {
        shown_.insert(s.box, form_->text(s.box));
        keys << s.key;
    }
    store_.fetch(keys, this, [this] { takeSecrets(); });
}

QStringList QuickWindow::secretBoxes() const {
    QStringList boxes;
    for (const SecretBox& s : secrets_) boxes << s.box;
    return boxes;
}

void QuickWindow::takeSecrets() {
    for (const SecretBox& s : secrets_) {
        QString value;
        if (!store_.value(s.key, &value) || form_->text(s.box) != shown_.value(s.box)) continue;
        form_->setText(s.box, value);
        shown_.insert(s.box, value);
    }
}

void QuickWindow::saveState() {
    for (const SecretBox& s : secrets_) {
        const QString value = form_->text(s.box);
        if (value == shown_.value(s.box)) continue;
        shown_.insert(s.box, value);
        // Never waited for: the store keeps it for this run at once, the keyring answers later.
        QuickLog* log = &log_;
        store_.write(s.key, value, log, [log, value, line = s.unkeptLine](bool kept) {
            if (!kept && !value.isEmpty()) log->append(line);
        });
    }
    if (stateRefused_) {
        if (!refusalNoted_)
            log_.append(QStringLiteral("便捷工具的状态未保存：状态文件未能读取，保存会覆盖它：") +
                        QDir::toNativeSeparators(stateFile_));
        refusalNoted_ = true;
        return;
    }
    form_->setText(QuickLog::kBoxName, log_.boxText());
    QList<statefile::LeftOut> leftOut;
    if (!statefile::save(*form_, stateFile_, secretBoxes(), &leftOut))
        log_.append(QStringLiteral("便捷工具的状态无法保存，下次打开将恢复旧的内容：") +
                    QDir::toNativeSeparators(stateFile_));
    for (const statefile::LeftOut& box : leftOut) {
        if (leftOutNoted_.contains(box.name)) continue;
        leftOutNoted_.insert(box.name);
        log_.append(QStringLiteral("“%1”的内容太大（%2MB），未写入便捷工具的状态文件，下次打开时不会恢复")
                        .arg(box.name)
                        .arg(double(box.bytes) / (1024 * 1024), 0, 'f', 1));
    }
}

void QuickWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Restored on the first show: a session without a window manager never activates a window.
    if (!restored_) restoreState();
}

void QuickWindow::closeEvent(QCloseEvent* e) {
    if (!quitting_ && !runningJobs().isEmpty()) {
        // Jobs started here run to their end: the window hides, keeping their log and buttons for a
        // reopening, and goes once they are done. The state file gets what there is so far.
        hotkeys_.reset();
        if (restored_) saveState();
        e->ignore();
        hide();
        closeWhenIdle_->start();
        QStringList titles;
        for (const QString& button : runningJobs()) titles << jobTitle(button);
        Q_EMIT hiddenWhileRunning(titles);
        return;
    }
    closeWhenIdle_->stop();
    // Jobs end first, so their last lines and values are what the state file keeps.
    shutDown();
    for (QMessageBox* box : findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) box->close();
    if (restored_) {
        saveState();
        saved_ = true;
    }
    e->accept();
}
