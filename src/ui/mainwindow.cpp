#include "ui/mainwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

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

namespace {
using namespace ui;

// Pickers of the pages not yet declared by their tools.
const QList<FolderPick> kPickers = {
    {"按钮12", "请选择需要改名的素材目录", "编辑框_待改名目录"},
    {"按钮1", "请选择素材目录", "编辑框_待制作封面图目录"},
    {"按钮5", "请选择保存目录", "编辑框_保存目录_txt封面"},
    {"按钮8", "请选择保存目录", "编辑框_ai图片保存目录"},
};
}  // namespace

MainWindow::MainWindow(AppContext& app, RunLog& log, std::unique_ptr<Form> form, const JobRegistry& jobs,
                       QWidget* parent)
    : QWidget(parent),
      app_(app),
      log_(log),
      form_(std::move(form)),
      registry_(jobs),
      secrets_(std::make_unique<SecretStore>()) {
    setObjectName(QStringLiteral("主窗口"));
    resize(1280, 747);

    auto* tabs = named<QTabWidget>(windows::mainWindow::kPages, this);
    tabs->setGeometry(0, 0, 1272, 600);
    const QStringList captions = form_->spec(windows::mainWindow::kPages)->columns;
    const std::vector<std::function<QWidget*()>> legacy = {
        [this] { return buildRenamePage(); }, [this] { return buildCoverPage(); },
        [this] { return buildImagePage(); }, [this] { return nullptr; }};
    QHash<int, const ToolModule*> tools;
    for (const ToolModule* t : windowTools(windows::kMain)) tools.insert(t->position, t);
    QList<FolderPick> pickers = kPickers;
    for (int i = 0; i < captions.size(); ++i) {
        const ToolModule* tool = tools.value(i);
        tabs->addTab(tool ? buildPage(*form_, tool->page) : legacy[i](), captions[i]);
        if (!tool) continue;
        pickers << tool->pickers;
        hooks_ << tool->hooks;
        if (tool->attach) tool->attach(*form_);
    }

    auto* canvas = named<QWidget>(QStringLiteral("画板_运行日志"), this);
    canvas->setGeometry(0, 600, 1152, 96);
    auto* save = named<QPushButton>(QStringLiteral("按钮2"), this);
    save->setGeometry(1160, 656, 110, 32);

    // The log bar is built as its own widget and embedded into the canvas, as high as the canvas.
    logBar_ = buildLogBar();
    logBar_->setParent(canvas);
    logBar_->setGeometry(0, 0, canvas->width(), canvas->height());
    if (auto* box = logBar_->findChild<QPlainTextEdit*>(RunLog::kBoxName)) box->resize(box->width(), canvas->height());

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
    bar->resize(1200, 127);
    auto* box = named<QPlainTextEdit>(RunLog::kBoxName, bar);
    box->setGeometry(0, 0, 580, 72);
    box->setReadOnly(true);
    auto* quick = named<QPushButton>(QStringLiteral("按钮_便捷功能"), bar);
    quick->setGeometry(584, 4, 116, 32);
    auto* openRun = named<QPushButton>(QStringLiteral("按钮_使用旧版"), bar);
    openRun->setGeometry(584, 40, 116, 32);
    auto* update = named<QPushButton>(QStringLiteral("按钮_检查最新版"), bar);
    update->setGeometry(704, 8, 104, 28);
    // Service addresses and keys live outside the Form: they are not window values and never go in its file.
    auto* services = named<QPushButton>(QStringLiteral("按钮_服务设置"), bar);
    services->setText(QStringLiteral("服务设置"));
    services->setGeometry(704, 40, 104, 28);
    connect(services, &QPushButton::clicked, this, &MainWindow::openServicesDialog);
    auto* note = named<QLabel>(QStringLiteral("标签_右下角说明"), bar);
    note->setGeometry(816, 6, 330, 84);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return bar;
}

QWidget* MainWindow::buildRenamePage() {
    return renamePage(*form_, [](QFormLayout* form) {
        form->addRow(checkBox("选择框_批量改名_同步其他"));
        form->addRow(hint(QStringLiteral("比如你目录里有同名的mp4和jpg、png文件，改名后，也会让其保持一致。")));
    });
}

QWidget* MainWindow::buildCoverPage() {
    auto* page = new QWidget;
    auto* g1 = groupBox("分组框1");
    auto* v1 = new QVBoxLayout(g1);
    v1->addWidget(radioButton("单选框_封面图_从目录读取"));
    v1->addLayout(
        row({new QLabel(QStringLiteral("素材文件夹：")), lineEdit("编辑框_待制作封面图目录"), pushButton("按钮1")}));
    v1->addWidget(radioButton("单选框_封面图_从文本读取"));
    v1->addWidget(textBox("编辑框_封面图_从文本读取"), 1);
    v1->addLayout(
        row({new QLabel(QStringLiteral("保存目录：")), lineEdit("编辑框_保存目录_txt封面"), pushButton("按钮5")}));

    auto* g2 = groupBox("分组框2");
    auto* h2 = new QHBoxLayout(g2);
    h2->addWidget(radioButton("单选框_封面比例34"));
    h2->addWidget(radioButton("单选框_封面比例43"));
    h2->addStretch(1);

    auto* interval = lineEdit("编辑框_ai生图间隔秒1");
    interval->setMaximumWidth(80);

    auto* g6 = groupBox("分组框6");
    auto* v6 = new QVBoxLayout(g6);
    v6->addWidget(textBox("编辑框_封面制作提示词"), 1);
    v6->addWidget(hint(QStringLiteral("提示词内必须包含  [标题] 和 [比例]")));

    auto* start = pushButton("按钮_制作封面图");
    start->setMinimumHeight(36);

    auto* right = new QVBoxLayout;
    right->addWidget(g2);
    right->addLayout(row({new QLabel(QStringLiteral("间隔秒数：")), interval}, true));
    right->addWidget(g6, 1);
    right->addWidget(start);

    auto* h = new QHBoxLayout(page);
    h->addWidget(g1, 3);
    h->addLayout(right, 2);
    return page;
}

QWidget* MainWindow::buildImagePage() {
    auto* page = new QWidget;
    auto* g5 = groupBox("分组框5");
    auto* v5 = new QVBoxLayout(g5);
    v5->addLayout(row({pushButton("按钮7"), hint(QStringLiteral("注意，提示词必须含有标签 [比例]、[标题]"))}));
    v5->addWidget(textBox("编辑框_制作图片提示词"), 1);

    auto* interval = lineEdit("编辑框_ai生图间隔秒");
    interval->setMaximumWidth(80);
    auto* start = pushButton("按钮_开始ai生图");
    start->setMinimumHeight(36);
    auto* note = named<QLabel>(QStringLiteral("标签8"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* left = new QVBoxLayout;
    left->addWidget(g5, 1);
    left->addLayout(
        row({new QLabel(QStringLiteral("保存目录：")), lineEdit("编辑框_ai图片保存目录"), pushButton("按钮8")}));
    left->addLayout(row({new QLabel(QStringLiteral("间隔秒数：")), interval}, true));
    left->addWidget(start);

    auto* h = new QHBoxLayout(page);
    h->addLayout(left, 3);
    h->addWidget(note, 2);
    return page;
}

void MainWindow::wireButtons(QList<FolderPick> pickers) {
    buttons_ = std::make_unique<WindowButtons>(this, *form_, log_, app_, std::move(pickers));
    buttons_->wire(registry_, QStringLiteral("main"), &host_, [this](const QString& name) { onButton(name); });
    // A job starts with the secrets as the keyring has them now: one that was slow is asked again.
    buttons_->setStartGate([this](std::function<void()> start) {
        secrets_->fetch(ServiceConfig::secretKeys(), this, [this, start] {
            if (host_.closing()) return;
            loadSecrets(app_.services, *secrets_);
            start();
        });
    });
    // 按钮_便捷功能 waits for setQuickWindowForms.
    form_->setEnabled(QStringLiteral("按钮_便捷功能"), false);
}

BackgroundJob* MainWindow::job(const QString& button) const {
    return buttons_->job(button);
}

void MainWindow::onButton(const QString& name) {
    if (name == QStringLiteral("按钮7")) {
        form_->setText(QStringLiteral("编辑框_制作图片提示词"),
                       QStringLiteral("根据标题制作一个封面图，比例为[比例]，标题是：[标题]"));
    } else if (name == QStringLiteral("按钮2")) {
        if (saveSettings()) log_.append(QStringLiteral("配置已保存"));  // a failure logged its own line
    } else if (name == QStringLiteral("按钮_便捷功能")) {
        openQuickWindow();
    } else if (name == QStringLiteral("按钮_使用旧版")) {
        createFolderPath(app_.dataRoot);
        Dialogs::openFolder(app_.dataRoot);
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
    // Never waited for: the keys arrive when the keyring answers (a locked one may take its time).
    secrets_->fetch(ServiceConfig::secretKeys(), this, [this] { loadSecrets(app_.services, *secrets_); });
    app_.imageCounter = readImageCounter(app_.counterPath());
}

QString MainWindow::settingsFile() const {
    return settings::settingsFilePath(app_.settingsPath, app_.runDir);
}

void MainWindow::loadSettings() {
    QString problem;
    settings::loadSettingsFile(settingsFile(), form_.get(), &app_.services, &problem);
    settingsRefused_ = !problem.isEmpty();
    if (settingsRefused_) log_.append(problem);
}

bool MainWindow::saveSettings() {
    const QString path = settingsFile();
    if (settingsRefused_) {
        log_.append(QStringLiteral("配置未保存：配置文件未能读取，保存会覆盖它：") + QDir::toNativeSeparators(path));
        return false;
    }
    if (settings::saveSettingsFile(path, *form_, app_.services, RunLog::kBoxName)) return true;
    log_.append(QStringLiteral("配置保存失败，无法写入配置文件：") + QDir::toNativeSeparators(path));
    return false;
}

void MainWindow::setSecretStore(std::unique_ptr<SecretStore> store) {
    secrets_ = std::move(store);
}

void MainWindow::openServicesDialog() {
    auto* dialog = new ServicesDialog(app_.services, *secrets_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // The keyring answers later; only a refusal is worth a line.
        dialog->apply([this] { log_.append(QStringLiteral("系统钥匙串不可用：密钥只在本次运行中有效")); });
        if (saveSettings()) log_.append(QStringLiteral("服务设置已保存"));
    });
    dialog->open();
}

void MainWindow::setQuickWindowForms(std::function<std::unique_ptr<Form>()> make) {
    makeQuickForm_ = std::move(make);
    form_->setEnabled(QStringLiteral("按钮_便捷功能"), bool(makeQuickForm_));
}

void MainWindow::openQuickWindow() {
    if (!quick_ && makeQuickForm_) {
        // Its own top-level window: modeless, and closing it destroys it (the state file keeps its values).
        quick_ = new QuickWindow(app_, quickLog_, makeQuickForm_(), registry_, *secrets_);
        quick_->setAttribute(Qt::WA_DeleteOnClose);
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

void MainWindow::closeEvent(QCloseEvent* e) {
    host_.close();  // a job's open question is answered Cancel
    if (quick_) quick_->quit(log_);
    // Before the settings were read, a save would put the defaults over the user's file.
    if (settingsLoaded_) saveSettings();
    e->accept();
}
