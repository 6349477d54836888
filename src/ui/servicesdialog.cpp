/*
 * Builds a settings form from the keys ServiceConfig reports and fills it with the current values.
 * Each key gets one editor, kept in fields_ under that key, and takeSecrets, runCheck and apply
 * all work through this map. The user's edits reach the settings only through apply. Secrets may
 * arrive after the dialog is built: the constructor ends with a fetch, whose answer takeSecrets
 * puts into fields the user has not changed. A connection check works on a copy of the field
 * values in its own thread, and its result comes back to the dialog's thread.
 */
#include "ui/servicesdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include "ai/service_check.h"
#include "shell/job.h"
#include "shell/serviceconfig.h"
#include "ui/windowplace.h"

namespace {
// group must match an entry of kGroups exactly: the constructor finds the form by this title and
// adds the row without testing the result. Keys are compared as Latin-1, while group and label are
// decoded as UTF-8.
struct Setting {
    const char* key;
    const char* group;
    const char* label;
};
// Settings the dialog knows by name, in the order shown (each key under its address); any other key
// still gets a row under 其他服务.
constexpr Setting kSettings[] = {
    {"text_provider", "文本服务", "文本服务类型"},
    {"relay_url", "文本服务", "中转服务地址"},
    {"text_url", "文本服务", "OpenAI 兼容接口地址"},
    {"service_key", "文本服务", "服务密钥"},
    {"text_model", "文本服务", "文本模型"},
    {"http_timeout", "文本服务", "请求超时（秒）"},
    {"max_text_mb", "文本服务", "应答大小上限（MB，默认 4）"},
    {"ai_parallel", "文本服务", "同时请求数（1–8，默认 4）"},
    {"ai_retries", "文本服务", "服务繁忙时重试次数（默认 3）"},
    {"journal_days", "其他服务", "操作记录保留天数（默认 30）"},
    {"journal_runs", "其他服务", "操作记录最多保留次数（默认 200）"},
    {"image_provider", "生图服务", "生图服务类型"},
    {"image_url", "生图服务", "生图接口地址"},
    {"image_key", "生图服务", "生图密钥"},
    {"image_model", "生图服务", "生图模型"},
    {"max_image_mb", "生图服务", "图片大小上限（MB，默认 50）"},
    {"image_parallel", "生图服务", "同时请求数（1–8，默认 2）"},
    {"similarity_url", "其他服务", "相似度检测地址"},
    {"similarity_key", "其他服务", "相似度检测密钥"},
    {"component_url", "其他服务", "组件下载地址"},
    {"ffmpeg_sha256", "其他服务", "FFmpeg 校验值（SHA-256）"},
    {"update_url", "其他服务", "升级检查地址"},
    {"imageset1_url", "其他服务", "图片素材地址（山）"},
    {"imageset2_url", "其他服务", "图片素材地址（人像）"},
    {"imageset3_url", "其他服务", "图片素材地址（风景背景）"},
    {"echo_url", "其他服务", "本机 IP 查询地址"},
    {"proxy_echo_url", "其他服务", "代理 IP 查询地址"},
    {"echo_txt_name", "其他服务", "IP 查询 TXT 记录名"},
    {"dns_server", "其他服务", "TXT 记录查询所用 DNS 服务器（默认 114.114.114.114）"},
    {"update_pubkey", "其他服务", "升级文件签名公钥（Ed25519，base64）"},
    {"notify_done", "其他服务", "长任务结束时桌面提醒"},
};
// The group boxes from top to bottom. The titles are also lookup keys, here and in the
// constructor's addCheckRow calls, so a renamed title has to change in all these places and in
// kSettings.
const char* const kGroups[] = {"文本服务", "生图服务", "其他服务"};

struct Choice {
    QString value;  // what the settings file keeps
    QString shown;
};
// An empty list means free text, and the constructor then makes a line edit instead of a combo
// box.
QList<Choice> choicesOf(const QString& key) {
    const Choice relay{QStringLiteral("relay"), QStringLiteral("中转服务")};
    const Choice openai{QStringLiteral("openai"), QStringLiteral("OpenAI 兼容接口")};
    const Choice plain{QStringLiteral("plain"), QStringLiteral("简易接口（返回图片地址）")};
    if (key == QLatin1String("text_provider")) return {relay, openai};
    if (key == QLatin1String("image_provider")) return {openai, plain};
    if (key == QLatin1String("notify_done"))
        return {{QStringLiteral("1"), QStringLiteral("开启")}, {QStringLiteral("0"), QStringLiteral("关闭")}};
    return {};
}

// The known settings first, in their order, then every other key as it comes.
QStringList inDialogOrder(const QStringList& keys) {
    QStringList ordered;
    for (const Setting& s : kSettings)
        if (keys.contains(QLatin1String(s.key))) ordered << QLatin1String(s.key);
    // Testing ordered also drops repeats: the keys x, text_url, x come out as text_url, x.
    for (const QString& k : keys)
        if (!ordered.contains(k)) ordered << k;
    return ordered;
}
}  // namespace

// The order matters in two places. The check rows follow the loop over the keys so that they stand
// last in their groups, and keychainNote_ exists before fetch, which may call takeSecrets at once
// when there is nothing to ask.
ServicesDialog::ServicesDialog(ServiceConfig& services, SecretStore& secrets, QWidget* parent)
    : QDialog(parent), services_(services), secrets_(secrets) {
    setObjectName(QStringLiteral("服务设置"));
    setWindowTitle(QStringLiteral("服务设置"));

    QStringList keys = ServiceConfig::keys();
    for (const QString& k : ServiceConfig::secretKeys())
        if (!keys.contains(k)) keys << k;

    QHash<QString, QFormLayout*> forms;
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    for (const char* g : kGroups) {
        auto* box = new QGroupBox(QString::fromUtf8(g));
        auto* form = new QFormLayout(box);
        // Fields take the width a long label would otherwise leave them; such a label wraps.
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        forms.insert(box->title(), form);
        contentLayout->addWidget(box);
    }
    contentLayout->addStretch(1);
    // One sample label sets the widest label column: shorter labels keep their own width, longer
    // ones wrap at this one.
    const int labelWidth = fontMetrics().horizontalAdvance(QStringLiteral("图片素材地址（风景背景）："));

    for (const QString& key : inDialogOrder(keys)) {
        // These defaults stay for a key that kSettings lacks, so a new setting shows up under its
        // raw key without a table entry.
        QString group = QStringLiteral("其他服务");
        QString label = key;
        for (const Setting& s : kSettings) {
            if (key == QLatin1String(s.key)) {
                group = QString::fromUtf8(s.group);
                label = QString::fromUtf8(s.label);
            }
        }
        const bool secret = ServiceConfig::isSecret(key);
        const bool fromEnv = services_.overriddenByEnvironment(key);
        QWidget* w = nullptr;
        if (const QList<Choice> choices = choicesOf(key); !choices.isEmpty()) {
            auto* combo = new QComboBox;
            for (const Choice& c : choices) combo->addItem(c.shown, c.value);
            // A value this version does not know stays as it is, shown as written.
            const QString current = services_.value(key);
            // findData gives -1 for a value outside the choices. With "foo" stored for
            // text_provider, a third item carrying "foo" is added and selected, so saving an
            // untouched dialog writes "foo" back rather than the first choice. An empty value gets
            // a blank item the same way.
            if (combo->findData(current) < 0) combo->addItem(current, current);
            combo->setCurrentIndex(combo->findData(current));
            w = combo;
        } else {
            auto* edit = new QLineEdit;
            if (secret) {
                edit->setEchoMode(QLineEdit::Password);
                // An environment secret stays where it is; the dialog never shows it.
                if (!fromEnv) edit->setText(services_.value(key));
                // The baseline takeSecrets compares with to see whether the user has typed here.
                // For an environment secret it is the empty text.
                shownSecrets_.insert(key, edit->text());
            } else {
                edit->setText(fromEnv ? services_.value(key) : services_.storedValue(key));
            }
            w = edit;
        }
        w->setObjectName(key);
        w->setToolTip(fromEnv ? QStringLiteral("由环境变量 %1 设置").arg(ServiceConfig::envName(key)) : key);
        // A field set by the environment is for reading only; apply skips the same keys, so the
        // two tests have to agree.
        w->setEnabled(!fromEnv);
        fields_.insert(key, w);
        auto* name = new QLabel(label + QStringLiteral("："));
        if (name->sizeHint().width() > labelWidth) {
            name->setWordWrap(true);
            name->setFixedWidth(labelWidth);
        }
        name->setBuddy(w);
        forms.value(group)->addRow(name, w);
    }

    addCheckRow(forms.value(QStringLiteral("文本服务"))->parentWidget(), QStringLiteral("文本服务"), false);
    addCheckRow(forms.value(QStringLiteral("生图服务"))->parentWidget(), QStringLiteral("生图服务"), true);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);

    // The note is created even while the keychain works, because the first failure may only show
    // later; takeSecrets and apply set its visibility again.
    keychainNote_ =
        new QLabel(QStringLiteral("系统钥匙串不可用：密钥只在本次运行中保存在内存里，关闭程序后需要重新填写"
                                  "（也可以用环境变量 ZELVOR_SERVICE_KEY 等提供）。"));
    keychainNote_->setObjectName(QStringLiteral("标签_钥匙串说明"));
    keychainNote_->setWordWrap(true);
    keychainNote_->setVisible(!secrets_.available());
    auto* note = new QLabel(
        QStringLiteral("服务地址填写协议、主机和端口（例如 http://127.0.0.1:8080）；OpenAI 兼容接口地址"
                       "含版本路径（例如 http://127.0.0.1:11434/v1）。密钥保存在系统钥匙串中，不写入配置文件。"
                       "环境变量 ZELVOR_<名称> 优先于这里的设置。"));
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // accept only closes the dialog with its result and stores nothing; that is left to apply.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* v = new QVBoxLayout(this);
    v->addWidget(note);
    v->addWidget(scroll, 1);
    v->addWidget(keychainNote_);
    v->addWidget(buttons);
    ui::placeWindow(this, {}, QSize(680, 680));

    // A keyring that was slow so far is asked again; its keys fill the fields when it answers.
    secrets_.fetch(ServiceConfig::secretKeys(), this, [this] { takeSecrets(); });
}

// Also runs when the wait limit has passed, so some secrets may still be unknown. Example: a field
// was given "" and still shows "" when the keyring delivers "abc", so it becomes "abc". Had the
// user typed "x" meanwhile, the text would differ from the recorded one and stay.
void ServicesDialog::takeSecrets() {
    loadSecrets(services_, secrets_);
    for (auto it = shownSecrets_.begin(); it != shownSecrets_.end(); ++it) {
        auto* edit = qobject_cast<QLineEdit*>(fields_.value(it.key()));
        if (!edit || edit->text() != it.value() || services_.overriddenByEnvironment(it.key())) continue;
        edit->setText(services_.value(it.key()));
        // The record follows the field; otherwise a further call would take the dialog's own text
        // for the user's.
        it.value() = edit->text();
    }
    keychainNote_->setVisible(!secrets_.available());
}

// Nothing here waits for the threads. A worker shares ownership of its config, token and answer,
// so it may finish after the dialog is gone.
ServicesDialog::~ServicesDialog() {
    // A check still waiting for its service ends now; its answer has nowhere to go.
    for (const auto& stop : checks_) stop->requestStop();
}

// group must carry a QFormLayout, since the cast below is used untested.
void ServicesDialog::addCheckRow(QWidget* group, const QString& name, bool image) {
    auto* button = new QPushButton(QStringLiteral("测试"));
    button->setObjectName(QStringLiteral("按钮_测试") + name);
    button->setToolTip(QStringLiteral("用对话框里现在的设置（不必先保存）向%1发一个简短请求").arg(name));
    auto* result = new QLabel;
    result->setObjectName(QStringLiteral("标签_测试") + name);
    result->setWordWrap(true);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addWidget(result, 1);
    // Adding a layout alone makes the row span both the label and the field column.
    qobject_cast<QFormLayout*>(group->layout())->addRow(row);
    connect(button, &QPushButton::clicked, this, [this, button, result, image] { runCheck(button, result, image); });
}

// The field values are copied on the dialog's thread before the worker starts, so the check sees
// unsaved edits and the worker touches neither widgets nor services_.
void ServicesDialog::runCheck(QPushButton* button, QLabel* result, bool image) {
    auto config = std::make_shared<ServiceConfig>();
    for (auto it = fields_.constBegin(); it != fields_.constEnd(); ++it)
        config->setValue(it.key(), fieldValue(it.key()));
    auto stop = std::make_shared<StopToken>();
    auto answer = std::make_shared<ServiceCheck>();
    checks_.push_back(stop);
    // Keeps one button from running two checks at once; the text and image checks can still
    // overlap.
    button->setEnabled(false);
    result->setText(QStringLiteral("正在测试…"));
    // The lambda holds shared pointers and not this. The worker alone writes answer, and it is
    // read only after finished.
    QThread* worker = QThread::create([config, stop, answer, image] {
        *answer = image ? checkImageService(*config, stop.get()) : checkTextService(*config, stop.get());
    });
    // Bound to the thread object and not to the dialog, so the thread is deleted even when the
    // dialog has gone first.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With this as context the lambda runs on the dialog's thread and is dropped with the dialog,
    // so button and result still exist when it runs.
    connect(worker, &QThread::finished, this, [this, button, result, answer, stop] {
        std::erase(checks_, stop);
        button->setEnabled(true);
        result->setText((answer->ok ? QStringLiteral("成功：") : QStringLiteral("失败：")) + answer->text);
    });
    worker->start();
}

// A combo box gives its item's data, not the caption: 中转服务 yields "relay". Secrets are taken
// exactly as typed, as a blank may belong to them. A key without a field gives an empty string.
QString ServicesDialog::fieldValue(const QString& key) const {
    QWidget* w = fields_.value(key);
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentData().toString().trimmed();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return ServiceConfig::isSecret(key) ? edit->text() : edit->text().trimmed();
    return {};
}

void ServicesDialog::apply(std::function<void()> notKept) {
    // Shared by the callbacks because they may run after apply has returned: if two secrets are
    // refused, the first sets it and the second stays silent.
    auto told = std::make_shared<bool>(false);
    for (auto it = fields_.constBegin(); it != fields_.constEnd(); ++it) {
        const QString& key = it.key();
        if (services_.overriddenByEnvironment(key)) continue;
        const QString value = fieldValue(key);
        if (!ServiceConfig::isSecret(key)) {
            services_.setValue(key, value);
            continue;
        }
        // An unchanged secret causes no keyring request. Clearing a field that held "abc" is a
        // change, and the empty value removes the keyring entry.
        if (value == services_.storedValue(key)) continue;
        services_.setValue(key, value);
        // Without a context the answer is still reported after the dialog has gone, so the lambda
        // must not capture this.
        secrets_.write(key, value, nullptr, [told, notKept](bool kept) {
            if (kept || *told) return;
            *told = true;
            if (notKept) notKept();
        });
    }
    // Shows what is known now; a refusal that arrives later does not pass through this line.
    keychainNote_->setVisible(!secrets_.available());
}
