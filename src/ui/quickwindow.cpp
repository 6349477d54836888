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
#include "tools/quick_copy.h"
#include "tools/sorting.h"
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
const QString kRegisterHotkeysButton = QStringLiteral("按钮_注册快捷键");
const QString kOpenDownloads = QStringLiteral("按钮_打开保存目录");

// Pickers of the pages not yet declared by their tools.
const QList<FolderPick> kPickers = {
    {"按钮_浏览素材目录1", "选择需要处理的文件夹", "编辑框_待处理素材1"},
    {"按钮12", "请选择需要改名的素材目录", "编辑框_待改名目录"},
    {"按钮_浏览待改名目录", "选择需要处理的视频文件夹", "编辑框_待改名素材目录"},
    {"按钮_选择万能转码目录", "选择需要处理的文件夹", "编辑框_待转码素材目录"},
    {"按钮_选择转码文件夹", "请选择保存目录", "编辑框_万能转码成品"},
    {"按钮_浏览制作封面目录", "选择需要处理的文件夹", "编辑框_待提取视频目录"},
    {"按钮_编辑框_图片处理_去水印目录", "请选择目录", "编辑框_图片处理_去水印目录"},
    {"按钮_浏览素材目录_分辨率分类", "选择需要处理的文件夹", "编辑框_素材_分辨率分类"},
    {"分组框_素材按照分辨率分类保存目录", "请选择保存目录", "编辑框_素材_分辨率分类保存目录"},
    {"按钮_浏览待选取视频素材目录", "", "编辑框_待选取视频素材目录"},
    {"按钮9", "", "编辑框_使用过视频目录"},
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
        [this] { return buildRenameFilesPage(); }, [this] { return buildTitleRenamePage(); },
        [this] { return buildTitleLibraryPage(); }, [this] { return buildEditingPage(); },
        [this] { return buildImagePage(); },        [this] { return buildSortingPage(); },
        [this] { return nullptr; },                 [this] { return buildEfficiencyPage(); },
        [this] { return nullptr; },                 [this] { return nullptr; },
        [this] { return nullptr; },                 [this] { return buildDownloadPage(); }};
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
        if (name != QString::fromUtf8(kClassifyFolderBox)) return;
        const QString warning = materialFolderWarning(form_->text(name));
        if (!warning.isEmpty()) log_.append(warning);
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

QWidget* QuickWindow::buildRenameFilesPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addLayout(row(
        {text(QStringLiteral("请设置素材目录：")), lineEdit("编辑框_待处理素材1"), pushButton("按钮_浏览素材目录1")}));

    auto* g1 = groupBox("分组框_处理序号1");
    auto* f1 = new QFormLayout(g1);
    f1->addRow(QStringLiteral("分隔符："), shortEdit("编辑框_分隔符1"));
    f1->addRow(hint(QStringLiteral("例如：103.汽车评测.mp4 处理后为 汽车评测.mp4")));
    f1->addRow(startButton("按钮_开始处理序号1"));

    auto* g2 = groupBox("分组框_处理序号2");
    auto* f2 = new QFormLayout(g2);
    f2->addRow(QStringLiteral("分隔符："), shortEdit("编辑框_分隔符2"));
    f2->addRow(hint(QStringLiteral("例如：汽车评测_369.mp4 处理后为 汽车评测.mp4")));
    f2->addRow(startButton("按钮_开始处理序号2"));

    auto* g3 = groupBox("分组框_处理序号3");
    auto* v3 = new QVBoxLayout(g3);
    v3->addWidget(
        hint(QStringLiteral("例如：汽车评测.mp4 旁边的 汽车评测ok.mp4、汽车评测_hah.mp4 会被移动到【重复文件】")));
    v3->addStretch(1);
    v3->addWidget(startButton("按钮_开始处理序号3"));

    auto* g4 = groupBox("分组框_处理序号4");
    auto* v4 = new QVBoxLayout(g4);
    v4->addWidget(
        hint(QStringLiteral("本功能用来删除文件名中的特殊符号，比如一些emo表情等，\n\n"
                            "避免其他软件读取素材的时候无法识别。")));
    v4->addStretch(1);
    v4->addWidget(startButton("按钮_开始处理序号4"));

    auto* grid = new QGridLayout;
    grid->addWidget(g1, 0, 0);
    grid->addWidget(g2, 0, 1);
    grid->addWidget(g3, 1, 0);
    grid->addWidget(g4, 1, 1);
    v->addLayout(grid);
    v->addStretch(1);
    return page;
}

QWidget* QuickWindow::buildTitleRenamePage() {
    return renamePage(*form_, [](QFormLayout* form) {
        form->addRow(hint(QStringLiteral("同名的jpg、png封面会跟着视频一起改名。")));
    });
}

QWidget* QuickWindow::buildTitleLibraryPage() {
    auto* page = new QWidget;
    auto* group = groupBox("分组框_标题库处理");
    auto* grid = new QGridLayout(group);

    auto* library = new QVBoxLayout;
    library->addWidget(text(QStringLiteral("标题库，一行一个")));
    library->addWidget(textBox("编辑框_标题裂变_标题库"), 1);
    library->addLayout(row({startButton("按钮_批量裂变标题库"), startButton("按钮_恢复原标题库")}));

    auto* fission = new QVBoxLayout;
    fission->addLayout(
        row({radioButton("单选框_加前缀"), radioButton("单选框_加后缀"), radioButton("单选框_加序号")}, true));
    fission->addWidget(text(QStringLiteral("前缀或后缀内容，一行一个")));
    fission->addWidget(textBox("编辑框_标题库_关键词"), 1);
    auto* numbers = new QFormLayout;
    numbers->addRow(QStringLiteral("数字序号数量："), shortEdit("编辑框_数字序号"));
    numbers->addRow(QStringLiteral("间隔标点符号："), shortEdit("编辑框_标题库标点"));
    fission->addLayout(numbers);

    auto* removal = new QVBoxLayout;
    removal->addWidget(checkBox("选择框_删除话题1"));
    removal->addWidget(checkBox("选择框_删除at1"));
    removal->addWidget(checkBox("选择框_删除序号"));
    removal->addWidget(checkBox("选择框_删除指定文本1"));
    removal->addWidget(textBox("编辑框_删除文本1"), 1);
    removal->addWidget(startButton("按钮_开始删除"));
    removal->addWidget(textBox("编辑框_删除文本2"), 1);

    grid->addLayout(library, 0, 0);
    grid->addLayout(fission, 0, 1);
    grid->addLayout(removal, 0, 2);
    grid->addLayout(row({text(QStringLiteral("视频素材目录：")), lineEdit("编辑框_待改名素材目录"),
                         pushButton("按钮_浏览待改名目录"), startButton("按钮_使用标题库改名")}),
                    1, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);

    auto* v = new QVBoxLayout(page);
    v->addWidget(group);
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

QWidget* QuickWindow::buildSortingPage() {
    auto* page = new QWidget;

    auto* byResolution = groupBox("分组框_素材按照分辨率分类");
    auto* rf = new QFormLayout(byResolution);
    rf->addRow(QStringLiteral("图片视频素材目录："),
               row({lineEdit("编辑框_素材_分辨率分类"), pushButton("按钮_浏览素材目录_分辨率分类")}));
    for (const char* name : {"单选框_分辨率分类_竖屏", "单选框_分辨率分类_横屏", "单选框_分辨率分类_720p",
                             "单选框_分辨率分类_1080p", "单选框_分辨率分类_损坏"}) {
        auto* r = radioButton(name);
        rf->addRow(r);
    }
    rf->addRow(QStringLiteral("要移动到的目录："),
               row({lineEdit("编辑框_素材_分辨率分类保存目录"), pushButton("分组框_素材按照分辨率分类保存目录")}));
    rf->addRow(startButton("按钮_分辨率分类"));

    auto* split = groupBox("分组框_素材分文件夹");
    auto* sf = new QFormLayout(split);
    sf->addRow(QStringLiteral("图片视频素材目录："), lineEdit("编辑框_素材"));
    sf->addRow(QStringLiteral("要移动到的父目录："), lineEdit("编辑框_文件夹"));
    sf->addRow(QStringLiteral("每个子目录视频数量："), shortEdit("编辑框_数量"));
    sf->addRow(radioButton("单选框_素材分类_已经存在子目录"));
    sf->addRow(radioButton("单选框_素材分类_不存在子目录"));
    sf->addRow(row({startButton("按钮_文件移动目录"), label("透明标签_进度")}));

    auto* h = new QHBoxLayout(page);
    h->addWidget(byResolution, 3, Qt::AlignTop);
    h->addWidget(split, 2, Qt::AlignTop);
    return page;
}

QWidget* QuickWindow::buildEfficiencyPage() {
    auto* page = new QWidget;
    auto* group = groupBox("分组框_快速复制");
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("视频素材目录："),
                 row({lineEdit("编辑框_待选取视频素材目录"), pushButton("按钮_浏览待选取视频素材目录")}));
    form->addRow(QStringLiteral("选取方式："),
                 row({radioButton("单选框_顺序选择视频"), radioButton("单选框_随机选择视频")}, true));
    auto* keys = new QGridLayout;
    int r = 0;
    for (const auto& [button, keyBox] :
         {std::pair{"按钮_复制视频路径", "编辑框_复制视频路径"}, std::pair{"按钮_复制图片路径", "编辑框_复制图片路径"},
          std::pair{"按钮_处理已用素材", "编辑框_处理已用素材"}}) {
        auto* b = pushButton(button);
        b->setMinimumWidth(140);
        auto* k = shortEdit(keyBox, 120);
        k->setReadOnly(true);
        keys->addWidget(b, r, 0);
        keys->addWidget(k, r, 1);
        ++r;
    }
    keys->setColumnStretch(2, 1);
    form->addRow(keys);
    form->addRow(
        QStringLiteral("已使用素材："),
        row({radioButton("单选框_删除"), radioButton("单选框_删除到回收站"), radioButton("单选框_移动")}, true));
    auto* pickUsed = pushButton("按钮9");
    pickUsed->setMaximumWidth(40);
    form->addRow(QStringLiteral("移动到的目录："), row({lineEdit("编辑框_使用过视频目录"), pickUsed}));
    form->addRow(row({startButton("按钮_注册快捷键")}, true));

    auto* gh = new QHBoxLayout(group);
    gh->addLayout(form, 3);
    gh->addWidget(label("标签_选择视频"), 2);

    auto* h = new QHBoxLayout(page);
    h->addWidget(group, 3, Qt::AlignTop);
    h->addWidget(label("标签_组件下载进度5"), 1);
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
    // Tools whose jobs are not here yet show their buttons, unusable.
    for (const ControlSpec& spec : form_->table())
        if (spec.kind == ControlKind::Button && !buttons_->job(spec.name) && !buttons_->isPicker(spec.name) &&
            spec.name != kRegisterHotkeysButton && spec.name != kOpenDownloads)
            form_->setEnabled(spec.name, false);
    // Entering the editing page checks for FFmpeg (and offers its download) on a worker.
    if (const JobSpec* check = registry_.find(QStringLiteral("ffmpeg-check"))) {
        ffmpegCheck_ = std::make_unique<BackgroundJob>(*check, *form_, log_, app_);
        ffmpegCheck_->setHost(&host_);
    }
}

void QuickWindow::onButton(const QString& name) {
    if (name == kRegisterHotkeysButton) registerHotkeys();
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

void QuickWindow::registerHotkeys() {
    if (!hotkeys_) {
        hotkeys_ = createGlobalHotkeys();
        connect(hotkeys_.get(), &GlobalHotkeys::pressed, this, &QuickWindow::onHotkey);
    }
    registerCopyHotkeys(*form_, *hotkeys_);
}

void QuickWindow::onHotkey(int id) {
    if (BackgroundJob* j = job(hotkeyButton(*form_, id))) j->click();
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
