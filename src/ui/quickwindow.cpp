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
const QString kOpenDownloads = QStringLiteral("按钮_打开保存目录");

// Pickers of the pages not yet declared by their tools.
const QList<FolderPick> kPickers = {
    {"按钮_选择万能转码目录", "选择需要处理的文件夹", "编辑框_待转码素材目录"},
    {"按钮_选择转码文件夹", "请选择保存目录", "编辑框_万能转码成品"},
    {"按钮_浏览制作封面目录", "选择需要处理的文件夹", "编辑框_待提取视频目录"},
    {"按钮_编辑框_图片处理_去水印目录", "请选择目录", "编辑框_图片处理_去水印目录"},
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

// A bar whose control holds the whole percent, then "|" and the caption shown on it.
QProgressBar* progressBar(Form& form, const char* name) {
    auto* bar = named<QProgressBar>(QString::fromUtf8(name));
    bar->setRange(0, 100);
    const QString control = bar->objectName();
    const auto show = [bar, &form, control](const QString& changed) {
        if (changed != control) return;
        const QString t = form.text(control);
        bar->setValue(t.section(u'|', 0, 0).toInt());
        const QString caption = t.section(u'|', 1);
        bar->setFormat(caption.isEmpty() ? QStringLiteral("%p%")
                                         : QString(caption).replace(u'%', QStringLiteral("%%")));
    };
    QObject::connect(&form, &Form::changed, bar, show, Qt::QueuedConnection);
    show(control);
    return bar;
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
        [this] { return nullptr; },                [this] { return buildEditingPage(); },
        [this] { return buildImagePage(); },        [this] { return nullptr; },
        [this] { return buildSimilarityPage(); },   [this] { return nullptr; },
        [this] { return buildTextPage(); },         [this] { return nullptr; },
        [this] { return buildChatPage(); },         [this] { return buildDownloadPage(); }};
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

    return page;
}

QWidget* QuickWindow::buildEditingPage() {
    auto* page = new QWidget;

    auto* transcode = groupBox("分组框_万能转码");
    auto* tf = new QFormLayout(transcode);
    tf->addRow(QStringLiteral("素材目录："),
               row({lineEdit("编辑框_待转码素材目录"), pushButton("按钮_选择万能转码目录")}));
    auto* pickOutput = pushButton("按钮_选择转码文件夹");
    pickOutput->setMaximumWidth(40);
    tf->addRow(QStringLiteral("保存目录："), row({lineEdit("编辑框_万能转码成品"), pickOutput}));
    tf->addRow(QStringLiteral("输出格式："), shortEdit("编辑框_万能转码输出格式"));
    tf->addRow(QStringLiteral("分辨率："), row({text(QStringLiteral("宽")), shortEdit("编辑框_输出宽度1"),
                                                text(QStringLiteral("高")), shortEdit("编辑框_输出高度1")},
                                               true));
    tf->addRow(QStringLiteral("比特率："), shortEdit("编辑框_输出比特率1"));
    tf->addRow(QStringLiteral("帧率："), shortEdit("编辑框_输出帧率1"));
    tf->addRow(checkBox("选择框_万能转码强制修改分辨率"));
    tf->addRow(checkBox("选择框_GPU"));
    tf->addRow(checkBox("选择框_转码_删除原素材"));
    tf->addRow(startButton("按钮_万能转码"));
    tf->addRow(label("标签_万能转码提示"));
    tf->addRow(progressBar(*form_, "进度条_转码"));

    auto* covers = groupBox("分组框_封面制作");
    auto* cf = new QFormLayout(covers);
    cf->addRow(QStringLiteral("视频目录："),
               row({lineEdit("编辑框_待提取视频目录"), pushButton("按钮_浏览制作封面目录")}));
    cf->addRow(row({text(QStringLiteral("随机从第")), shortEdit("编辑框_提取秒数", 60), text(QStringLiteral("秒至")),
                    shortEdit("编辑框_提取秒数1", 60), text(QStringLiteral("秒截取封面"))},
                   true));
    cf->addRow(hint(QStringLiteral("封面保存在视频旁边，文件名与视频相同（.jpg）。")));
    cf->addRow(startButton("按钮_截图"));
    cf->addRow(progressBar(*form_, "进度条_截图"));

    auto* right = new QVBoxLayout;
    right->addWidget(covers);
    right->addWidget(label("标签_组件下载进度"));
    right->addStretch(1);

    auto* h = new QHBoxLayout(page);
    h->addWidget(transcode, 1, Qt::AlignTop);
    h->addLayout(right, 1);
    return page;
}

QWidget* QuickWindow::buildImagePage() {
    auto* inner = new QWidget;
    auto* form = new QFormLayout(inner);
    form->addRow(QStringLiteral("图片素材目录："),
                 row({lineEdit("编辑框_图片处理_去水印目录"), pushButton("按钮_编辑框_图片处理_去水印目录")}));
    auto* method = groupBox("分组框_去水印方法");
    auto* mv = new QVBoxLayout(method);
    mv->addWidget(radioButton("单选框_裁剪去水印_豆包4"));
    const QString blanks = QStringLiteral("            ");
    auto* bottom = radioButton("单选框_裁剪去水印_底部");
    embedInCaption(bottom, lineEdit("_裁剪去水印_底部比例"), QStringLiteral("裁减掉底部"), blanks);
    mv->addWidget(bottom);
    auto* top = radioButton("单选框_裁剪去水印_顶部");
    embedInCaption(top, lineEdit("编辑框_裁剪去水印_顶部比例"), QStringLiteral("裁减掉顶部"), blanks);
    mv->addWidget(top);
    form->addRow(method);
    form->addRow(hint(QStringLiteral("此方案会覆盖掉你的原图片，使用之前请备份下图片\n\n支持 jpg/bmp/png 格式")));
    form->addRow(startButton("按钮_图片处理_去水印"));

    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(innerTabs("高级选择夹4", inner, QStringLiteral("图片去水印")));
    return page;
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

QWidget* QuickWindow::buildDownloadPage() {
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    for (const char* name : {"按钮_下载图片_山", "按钮_下载美女图片", "按钮_下载图片_风景背景图"}) {
        auto* b = startButton(name);
        b->setMinimumWidth(360);
        v->addLayout(row({b}, true));
    }
    v->addLayout(row({pushButton("按钮_打开保存目录")}, true));
    v->addStretch(1);

    auto* page = new QWidget;
    auto* pv = new QVBoxLayout(page);
    pv->addWidget(innerTabs("选择夹1", inner, QStringLiteral("图片素材")));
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
    QSet<QString> served = {chat::kPasteButton, kOpenDownloads};
    for (const GlobalKeys& keys : keys_) served.insert(keys.button);
    // Tools whose jobs are not here yet show their buttons, unusable.
    for (const ControlSpec& spec : form_->table())
        if (spec.kind == ControlKind::Button && !buttons_->job(spec.name) && !buttons_->isPicker(spec.name) &&
            !served.contains(spec.name))
            form_->setEnabled(spec.name, false);
    // Entering the editing page checks for FFmpeg (and offers its download) on a worker.
    if (const JobSpec* check = registry_.find(QStringLiteral("ffmpeg-check"))) {
        ffmpegCheck_ = std::make_unique<BackgroundJob>(*check, *form_, log_, app_);
        ffmpegCheck_->setHost(&host_);
    }
}

void QuickWindow::onButton(const QString& name) {
    if (name == chat::kPasteButton) form_->setText(chat::kQuestionBox, QGuiApplication::clipboard()->text());
    for (const GlobalKeys& keys : keys_)
        if (name == keys.button) registerHotkeys(keys);
    if (name == kOpenDownloads) {
        // Made first, so the file browser shows the (empty) folder instead of an error.
        const QString folder = app_.outputBase() + QStringLiteral("/下载");
        createFolderPath(folder);
        Dialogs::openFolder(folder);
    }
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
    if (index != kEditingPage || !ffmpegCheck_ || ffmpegCheck_->running()) return;
    if (host_.closing()) return;
    ffmpegCheck_->start();
}

QStringList QuickWindow::runningJobs() const {
    QStringList names = buttons_->running();
    if (ffmpegCheck_ && ffmpegCheck_->running()) names << QString();
    return names;
}

QString QuickWindow::jobTitle(const QString& button) const {
    auto* tabs = findChild<QTabWidget*>(QStringLiteral("高级选择夹1"));
    if (button.isEmpty()) return tabs->tabText(kEditingPage) + QStringLiteral("：FFmpeg 组件检查");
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
    if (ffmpegCheck_) {
        ffmpegCheck_->requestStop();
        ffmpegCheck_->join();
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
