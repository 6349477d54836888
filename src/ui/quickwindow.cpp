#include "ui/quickwindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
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
#include "tools/chat.h"
#include "ui/builders.h"
#include "ui/dialogs.h"
#include "ui/formbinding.h"
#include "ui/logview.h"
#include "toolbox/toolbox.h"
#include "ui/pagebuilder.h"
#include "ui/secretstore.h"
#include "ui/windowbuttons.h"

namespace {
using namespace ui;

const QString kWindow = windows::kQuick;

// Pickers of the pages not yet declared by their tools.
const QList<FolderPick> kPickers = {
    {"按钮_选择_html目录", "", "编辑框_html目录"},
};

QLineEdit* shortEdit(const char* name, int width = 80) {
    auto* e = lineEdit(name);
    e->setMaximumWidth(width);
    return e;
}

QPushButton* startButton(const char* name) {
    auto* b = pushButton(name);
    b->setMinimumHeight(34);
    return b;
}

QLabel* text(const QString& s) {
    return new QLabel(s);
}

// A page that holds an inner tab set with one page.
QWidget* innerTabs(const char* name, QWidget* page, const QString& caption) {
    auto* tabs = named<QTabWidget>(QString::fromUtf8(name));
    tabs->addTab(page, caption);
    return tabs;
}

}  // namespace

QuickWindow::QuickWindow(AppContext& app, QuickLog& log, std::unique_ptr<Form> form, const JobRegistry& jobs,
                         SecretStore& secrets, QWidget* parent)
    : QWidget(parent), app_(app), log_(log), form_(std::move(form)), registry_(jobs), store_(secrets) {
    setObjectName(QStringLiteral("便捷工具窗口"));
    setWindowTitle(kCaption);
    resize(1196, 720);

    auto* tabs = named<QTabWidget>(windows::quickWindow::kPages);
    const QStringList captions = form_->spec(windows::quickWindow::kPages)->columns;
    const std::vector<std::function<QWidget*()>> legacy = {
        [this] { return nullptr; },                [this] { return nullptr; },
        [this] { return nullptr; },                [this] { return nullptr; },
        [this] { return nullptr; },                [this] { return nullptr; },
        [this] { return buildSimilarityPage(); },   [this] { return nullptr; },
        [this] { return buildTextPage(); },         [this] { return nullptr; },
        [this] { return buildChatPage(); },         [this] { return nullptr; }};
    QHash<int, const ToolModule*> tools;
    for (const ToolModule* t : windowTools(kWindow)) tools.insert(t->position, t);
    QList<FolderPick> pickers = kPickers;
    for (int i = 0; i < captions.size(); ++i) {
        const ToolModule* tool = tools.value(i);
        tabs->addTab(tool ? buildPage(*form_, tool->page) : legacy[i](), captions[i]);
        if (!tool) continue;
        pickers << tool->pickers;
        hooks_ << tool->hooks;
        secrets_ << tool->secrets;
        if (!tool->hotkeys.button.isEmpty()) keys_ << tool->hotkeys;
        if (tool->attach) tool->attach(*form_);
        if (!tool->enterJob.isEmpty()) enterJobNames_.insert(i, tool->enterJob);
    }

    auto* logBox = named<QPlainTextEdit>(QuickLog::kBoxName);
    logBox->setReadOnly(true);
    logBox->setFixedHeight(120);

    auto* v = new QVBoxLayout(this);
    v->addWidget(tabs, 1);
    v->addWidget(logBox);

    form_->setCurrent(QStringLiteral("高级选择夹1"), 0);
    binding_ = new FormBinding(*form_, this);
    logView_ = new LogView(log_, logBox);
    connect(tabs, &QTabWidget::currentChanged, this, &QuickWindow::onPageChanged);
    connect(form_.get(), &Form::changed, this, [this](const QString& name) {
        for (const ChangeHook& hook : hooks_)
            if (hook.control == name) hook.run(*form_, log_);
        if (name == chat::kQuestionBox) {
            // Typed, pasted or restored: the question box never holds more than the service takes.
            const QString text = form_->text(name);
            const QString kept = chat::limitedQuestion(text);
            if (kept != text) form_->setText(name, kept);
        }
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

QWidget* QuickWindow::buildSimilarityPage() {
    auto* page = new QWidget;
    auto* group = groupBox("分组框_大模型");
    auto* grid = new QGridLayout(group);
    grid->addWidget(text(QStringLiteral("第一篇文章：")), 0, 0);
    grid->addWidget(text(QStringLiteral("第二篇文章：")), 0, 1);
    grid->addWidget(textBox("编辑框_原创度检测1"), 1, 0);
    grid->addWidget(textBox("编辑框_原创度检测2"), 1, 1);
    auto* result = lineEdit("编辑框_文本相似度");
    result->setReadOnly(true);
    result->setMaximumWidth(220);
    auto* note = label("标签_文本相似度");
    note->setWordWrap(false);
    grid->addLayout(row({startButton("按钮_相似度检测"), result, note}, true), 2, 0, 1, 2);
    auto* v = new QVBoxLayout(page);
    v->addWidget(group);
    return page;
}

QWidget* QuickWindow::buildTextPage() {
    auto* inner = new QWidget;
    auto* form = new QFormLayout(inner);
    form->addRow(QStringLiteral("HTML文件素材目录："),
                 row({lineEdit("编辑框_html目录"), pushButton("按钮_选择_html目录")}));
    form->addRow(radioButton("单选框_html转txt忽略图片"));
    form->addRow(radioButton("单选框_html转txt下载图片"));
    form->addRow(row({startButton("按钮_开始html转txt")}, true));

    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(innerTabs("高级选择夹2", inner, QStringLiteral("html转txt")));
    return page;
}

QWidget* QuickWindow::buildChatPage() {
    auto* page = new QWidget;
    auto* group = groupBox("分组框2");
    auto* gv = new QVBoxLayout(group);
    gv->addWidget(textBox("编辑框_ai问题"), 1);
    gv->addLayout(row({pushButton("按钮2"), startButton("按钮1")}, true));

    auto* left = new QVBoxLayout;
    left->addWidget(label("标签_更多功能提示"));
    left->addWidget(group, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(text(QStringLiteral("回答：")));
    right->addWidget(textBox("编辑框_便捷工具更新日志"), 1);

    auto* h = new QHBoxLayout(page);
    h->addLayout(left, 2);
    h->addLayout(right, 3);
    return page;
}

void QuickWindow::wireButtons(QList<FolderPick> pickers) {
    buttons_ = std::make_unique<WindowButtons>(this, *form_, log_, app_, std::move(pickers));
    buttons_->wire(registry_, kWindow, &host_, [this](const QString& name) { onButton(name); });
    // A job starts with the secrets as the keyring has them now: one that was slow is asked again.
    buttons_->setStartGate([this](std::function<void()> start) {
        QStringList keys = ServiceConfig::secretKeys();
        for (const SecretBox& s : secrets_) keys << s.key;
        store_.fetch(keys, this, [this, start] {
            if (host_.closing()) return;
            loadSecrets(app_.services, store_);
            takeSecrets();
            start();
        });
    });
    QSet<QString> served = {chat::kPasteButton};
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
        enterJobs_.emplace(it.key(), std::move(job));
    }
}

void QuickWindow::onButton(const QString& name) {
    if (name == chat::kPasteButton) form_->setText(chat::kQuestionBox, QGuiApplication::clipboard()->text());
    for (const GlobalKeys& keys : keys_)
        if (name == keys.button) registerHotkeys(keys);
}

BackgroundJob* QuickWindow::job(const QString& button) const {
    return buttons_->job(button);
}

void QuickWindow::registerHotkeys(const GlobalKeys& keys) {
    if (!hotkeys_) {
        hotkeys_ = createGlobalHotkeys();
        connect(hotkeys_.get(), &GlobalHotkeys::pressed, this, &QuickWindow::onHotkey);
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
    QString page;
    if (auto* widget = findChild<QWidget*>(button))
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(widget)) page = tabs->tabText(i);
    const BackgroundJob* j = job(button);
    QString caption = j ? j->spec().startCaption : QString();
    if (caption.isEmpty()) caption = form_->spec(button) ? form_->spec(button)->text : button;
    return page + QStringLiteral("：") + caption;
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
