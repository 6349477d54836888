/*
 * Builds a settings dialog from the table of service settings, one row per setting in three
 * groups, and writes the edited values back. fields_ maps each key to its input widget and is what
 * the checks, the late secrets and apply all work from. Secrets the keyring delivers after opening
 * reach their fields through takeSecrets, which leaves alone what the user has typed. The two test
 * buttons run their check on a worker thread with a copy of the current field values. The Save
 * button's connection accepts the dialog; storing the values is the work of apply.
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
#include <limits>

#include "ai/service_check.h"
#include "shell/job.h"
#include "shell/serviceconfig.h"
#include "ui/windowplace.h"

namespace {
// What a field takes, from its row: the key and its variable, and a number's unit, range and default.
QString toolTipOf(const settings::Setting& s) {
    QString tip = QStringLiteral("%1（环境变量 %2 优先于这里）").arg(settings::name(s.key), settings::envName(s.key));
    // The default is read as a C string, so a setting without one needs an empty string here, not
    // a null pointer.
    const QString byDefault = *s.defaultValue ? QStringLiteral("，留空为 %1").arg(QString::fromUtf8(s.defaultValue))
                                              : QString();
    // An upper limit equal to the largest int means no limit: 1 to that maximum reads "不小于 1 的整数",
    // while 1 to 8 reads "1–8 的整数". Kinds other than the two handled here get the first sentence
    // alone.
    if (s.kind == settings::Kind::Whole) {
        tip += s.high == std::numeric_limits<int>::max() ? QStringLiteral("：不小于 %1 的整数").arg(s.low)
                                                         : QStringLiteral("：%1–%2 的整数").arg(s.low).arg(s.high);
        tip += byDefault + (s.clamp ? QStringLiteral("，超出范围时取最近的边界") : QString());
    } else if (s.kind == settings::Kind::Megabytes) {
        tip += QStringLiteral("：单位 MB，可带小数") + byDefault;
    }
    return tip;
}
}  // namespace

ServicesDialog::ServicesDialog(ServiceConfig& services, SecretStore& secrets, QWidget* parent)
    : QDialog(parent), services_(services), secrets_(secrets) {
    setObjectName(QStringLiteral("服务设置"));
    setWindowTitle(QStringLiteral("服务设置"));

    // The group's number is the index, so the groups must have the values 0 to 2, and the loop
    // below must create a form for each group that a setting names.
    QFormLayout* forms[3] = {};  // by settings::Group
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    for (const settings::Group g : {settings::Group::Text, settings::Group::Image, settings::Group::Other}) {
        auto* box = new QGroupBox(settings::groupTitle(g));
        auto* form = new QFormLayout(box);
        // Fields take the width a long label would otherwise leave them; such a label wraps.
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        forms[int(g)] = form;
        contentLayout->addWidget(box);
    }
    contentLayout->addStretch(1);
    // The width of this sample label is the limit for all rows; a longer label is fixed to it and
    // wraps.
    const int labelWidth = fontMetrics().horizontalAdvance(QStringLiteral("图片素材地址（风景背景）："));

    // Each group's rows in the table's order.
    for (const settings::Setting& s : settings::serviceSettings()) {
        const settings::Key key = s.key;
        const bool fromEnv = services_.overriddenByEnvironment(key);
        QWidget* w = nullptr;
        if (s.kind == settings::Kind::Choice) {
            auto* combo = new QComboBox;
            for (const settings::Choice& c : s.choices)
                combo->addItem(QString::fromUtf8(c.shown), QString::fromUtf8(c.value));
            // A value this version does not know stays as it is, shown as written.
            const QString current = services_.value(key);
            // Without this item the combo box would have no selection, fieldValue would return an
            // empty string, and apply would replace the unknown value with it.
            if (combo->findData(current) < 0) combo->addItem(current, current);
            combo->setCurrentIndex(combo->findData(current));
            w = combo;
        } else {
            auto* edit = new QLineEdit;
            if (s.secret()) {
                edit->setEchoMode(QLineEdit::Password);
                // An environment secret stays where it is; the dialog never shows it.
                if (!fromEnv) edit->setText(services_.value(key));
                // Remembers what the dialog itself put into the field; takeSecrets compares
                // against it to tell whether the user has edited the field since.
                shownSecrets_.insert(key, edit->text());
            } else {
                edit->setText(fromEnv ? services_.value(key) : services_.storedValue(key));
            }
            w = edit;
        }
        w->setObjectName(settings::name(key));
        w->setToolTip(fromEnv ? QStringLiteral("由环境变量 %1 设置").arg(settings::envName(key)) : toolTipOf(s));
        w->setEnabled(!fromEnv);
        // fieldValue recognises combo boxes and line edits; another kind of widget stored here
        // would read as empty.
        fields_.insert(key, w);
        auto* name = new QLabel(QString::fromUtf8(s.label) + QStringLiteral("："));
        if (name->sizeHint().width() > labelWidth) {
            name->setWordWrap(true);
            name->setFixedWidth(labelWidth);
        }
        name->setBuddy(w);
        forms[int(s.group)]->addRow(name, w);
    }

    // Added after the loop, so that the test row stands below the settings of its group. The
    // parent widget of each form is its group box.
    addCheckRow(forms[int(settings::Group::Text)]->parentWidget(), settings::groupTitle(settings::Group::Text), false);
    addCheckRow(forms[int(settings::Group::Image)]->parentWidget(), settings::groupTitle(settings::Group::Image), true);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);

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
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* v = new QVBoxLayout(this);
    v->addWidget(note);
    // The scroll area takes all spare height, so the notes and the buttons stay in view however
    // many rows there are.
    v->addWidget(scroll, 1);
    v->addWidget(keychainNote_);
    v->addWidget(buttons);
    ui::placeWindow(this, {}, QSize(680, 680));

    // A keyring that was slow so far is asked again; its keys fill the fields when it answers.
    secrets_.fetch(serviceSecretNames(), this, [this] { takeSecrets(); });
}

// Runs when the fetch started by the constructor ends, by answers or by the wait limit. It may run
// inside the constructor when there is nothing to wait for, which is why fetch comes last there,
// after fields_ and keychainNote_ are set.
void ServicesDialog::takeSecrets() {
    loadSecrets(services_, secrets_);
    for (auto it = shownSecrets_.begin(); it != shownSecrets_.end(); ++it) {
        auto* edit = qobject_cast<QLineEdit*>(fields_.value(it.key()));
        // If the field was filled with "" and still shows "", the keyring's "abc" goes in. If the
        // user has typed "x" meanwhile, the texts differ and "x" stays.
        if (!edit || edit->text() != it.value() || services_.overriddenByEnvironment(it.key())) continue;
        edit->setText(services_.value(it.key()));
        // The new text becomes the reference, so a later run can still tell the user's edits from
        // its own.
        it.value() = edit->text();
    }
    keychainNote_->setVisible(!secrets_.available());
}

// This only asks the workers to stop and does not wait for them. They can outlast the dialog
// because they share ownership of their config, stop token and answer and use none of its members.
ServicesDialog::~ServicesDialog() {
    // A check still waiting for its service ends now; its answer has nowhere to go.
    for (const auto& stop : checks_) stop->requestStop();
}

// The group's layout must be a QFormLayout, as the constructor makes it. The image flag selects
// which service the button checks.
void ServicesDialog::addCheckRow(QWidget* group, const QString& name, bool image) {
    auto* button = new QPushButton(QStringLiteral("测试"));
    button->setObjectName(QStringLiteral("按钮_测试") + name);
    QString tip = QStringLiteral("用对话框里现在的设置（不必先保存）向%1发一个简短请求").arg(name);
    if (!image)
        tip += QStringLiteral("；OpenAI 兼容接口再发一张随机颜色、随机数字的小图，看模型能否认出（按画面内容起名需要）");
    button->setToolTip(tip);
    auto* result = new QLabel;
    result->setObjectName(QStringLiteral("标签_测试") + name);
    result->setWordWrap(true);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addWidget(result, 1);
    qobject_cast<QFormLayout*>(group->layout())->addRow(row);
    connect(button, &QPushButton::clicked, this, [this, button, result, image] { runCheck(button, result, image); });
}

// The field values are copied on the interface thread into a config of their own, so the worker
// touches no widget and unsaved edits do not reach services_.
void ServicesDialog::runCheck(QPushButton* button, QLabel* result, bool image) {
    auto config = std::make_shared<ServiceConfig>();
    for (auto it = fields_.constBegin(); it != fields_.constEnd(); ++it)
        config->setValue(it.key(), fieldValue(it.key()));
    auto stop = std::make_shared<StopToken>();
    auto answer = std::make_shared<ServiceCheck>();
    // Lets the destructor reach the check. The two test buttons are independent, so two checks may
    // be listed at once.
    checks_.push_back(stop);
    // Disabled until the result is shown, so each button has at most one check running.
    button->setEnabled(false);
    result->setText(QStringLiteral("正在测试…"));
    QThread* worker = QThread::create([config, stop, answer, image] {
        *answer = image ? checkImageService(*config, stop.get()) : checkTextService(*config, stop.get());
    });
    // The thread object has no parent, so it deletes itself, also when the dialog has gone first.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With the dialog as receiver this runs on the interface thread after the worker has written
    // answer, and not at all once the dialog is destroyed.
    connect(worker, &QThread::finished, this, [this, button, result, answer, stop] {
        std::erase(checks_, stop);
        button->setEnabled(true);
        QString shown = (answer->ok ? QStringLiteral("成功：") : QStringLiteral("失败：")) + answer->text;
        // The text service's second question: whether its model sees pictures.
        if (!answer->vision.isEmpty()) shown += QStringLiteral("\n看图：") + answer->vision;
        result->setText(shown);
    });
    worker->start();
}

// Secrets are returned exactly as typed, since a space may belong to them; other values are
// trimmed, so " abc " becomes "abc". A combo box gives the stored value of its item, not the text
// shown. A key without a field gives an empty string.
QString ServicesDialog::fieldValue(settings::Key key) const {
    QWidget* w = fields_.value(key);
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentData().toString().trimmed();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return settings::setting(key).secret() ? edit->text() : edit->text().trimmed();
    return {};
}

// The write callbacks may run long after this returns, even after the dialog is gone, so they
// capture no pointer to it, and notKept must not depend on it either. They share told, so several
// refused secrets lead to a single call of notKept.
void ServicesDialog::apply(std::function<void()> notKept) {
    auto told = std::make_shared<bool>(false);
    for (auto it = fields_.constBegin(); it != fields_.constEnd(); ++it) {
        const settings::Key key = it.key();
        // The field of such a setting is disabled, and for a secret also left empty; writing it
        // back would overwrite the stored value.
        if (services_.overriddenByEnvironment(key)) continue;
        const QString value = fieldValue(key);
        if (!settings::setting(key).secret()) {
            services_.setValue(key, value);
            continue;
        }
        // Also protects secrets the keyring has not delivered yet: field and stored value are then
        // both empty, and writing the empty value would remove the entry from the keyring.
        if (value == services_.storedValue(key)) continue;
        services_.setValue(key, value);
        secrets_.write(settings::name(key), value, nullptr, [told, notKept](bool kept) {
            if (kept || *told) return;
            *told = true;
            if (notKept) notKept();
        });
    }
    // A keyring that answers at once may have failed during the writes above, so the note is
    // brought up to date.
    keychainNote_->setVisible(!secrets_.available());
}
