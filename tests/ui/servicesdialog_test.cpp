#include "ui/servicesdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "shell/serviceconfig.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/keyring.h"
#include "support/loopback_server.h"

[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
const QString kKey = QStringLiteral("sk-unsaved-42");

fx::HttpResponse json(int status, const std::string& body) {
    return {status, {{"Content-Type", "application/json"}}, body};
}

// An address nothing listens on: a server's port, once the server is gone.
std::string deadAddress() {
    fx::LoopbackServer gone;
    return gone.url();
}

class ServiceCheckTest : public ::testing::Test {
   protected:
    void fill(settings::Key key, const QString& value) {
        QWidget* w = dialog->field(key);
        if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(combo->findData(value));
        else
            qobject_cast<QLineEdit*>(w)->setText(value);
    }
    // Clicks the group's "测试" and returns the result line once the button is usable again.
    QString check(const QString& group) {
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("按钮_测试") + group);
        auto* result = dialog->findChild<QLabel*>(QStringLiteral("标签_测试") + group);
        EXPECT_TRUE(button && result);
        if (!button || !result) return {};
        EXPECT_EQ(button->text(), QStringLiteral("测试"));
        button->click();
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(fx::eventually([&] {
            QApplication::processEvents();
            return button->isEnabled();
        }));
        return result->text();
    }

    ServiceConfig services;
    fx::NoKeyring keyring;
    std::unique_ptr<ServicesDialog> dialog = std::make_unique<ServicesDialog>(services, keyring);
};
}  // namespace

TEST_F(ServiceCheckTest, TextServiceAnswersFailuresAndNeverTheKey) {
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        const std::string p = r.path();
        if (p == "/ok/ai_z")  // a reasoning model, and a relay that echoes the key it was given
            return json(200, R"({"data":"<think>hm</think>\n\n你好！key=sk-unsaved-42\n第二行"})");
        if (p == "/html/ai_z") return fx::HttpResponse{200, {{"Content-Type", "text/html"}}, "<html>busy</html>"};
        if (p == "/v1/chat/completions") {
            if (r.header("Authorization") != "Bearer sk-unsaved-42") return json(401, R"({"error":"bad key"})");
            return json(200, R"({"choices":[{"message":{"content":"在的\n还有"}}]})");
        }
        return json(500, "{}");
    });
    const QString base = QString::fromStdString(server.url());
    struct Case {
        QString provider, address, key, shown;
    };
    const Case cases[] = {
        {QStringLiteral("relay"), base + QStringLiteral("/ok"), kKey, QStringLiteral("成功：你好！key=***")},
        {QStringLiteral("relay"), base + QStringLiteral("/html"), kKey, QStringLiteral("失败：应答不是 JSON")},
        {QStringLiteral("relay"), base + QStringLiteral("/broken"), kKey, QStringLiteral("失败：服务返回 HTTP 500")},
        {QStringLiteral("openai"), base + QStringLiteral("/v1"), kKey, QStringLiteral("成功：在的")},
        {QStringLiteral("openai"), base + QStringLiteral("/v1"), QStringLiteral("sk-wrong"),
         QStringLiteral("失败：密钥被拒绝（HTTP 401）")},
        {QStringLiteral("openai"), QString::fromStdString(deadAddress()), kKey,
         QStringLiteral("失败：无法连接服务地址")},
        {QStringLiteral("relay"), QString(), kKey, QStringLiteral("失败：还没有填写文本服务地址")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        fill(settings::kTextProvider, c.provider);
        fill(c.provider == QLatin1String("relay") ? settings::kRelayUrl : settings::kTextUrl, c.address);
        fill(settings::kServiceKey, c.key);
        const QString shown = check(QStringLiteral("文本服务"));
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(shown.contains(c.key));
    }
    // The relay got the key typed into the dialog, which was never saved.
    ASSERT_GE(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().front().query("km"), kKey.toStdString());
    EXPECT_TRUE(services.value(settings::kRelayUrl).isEmpty());
    EXPECT_TRUE(services.value(settings::kServiceKey).isEmpty());
}

TEST_F(ServiceCheckTest, ImageServiceIsReachedWithoutMakingAPicture) {
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        if (r.path() != "/v1/models") return json(404, "{}");
        if (r.header("Authorization") != "Bearer sk-unsaved-42") return json(401, "{}");
        return json(200, R"({"data":[{"id":"flux"},{"id":"sdxl"}]})");
    });
    const QString base = QString::fromStdString(server.url());
    fill(settings::kImageProvider, QStringLiteral("openai"));
    fill(settings::kImageKey, kKey);
    // The full generation address pasted into the field reaches the same list.
    for (const QString& address :
         QStringList{base + QStringLiteral("/v1"), base + QStringLiteral("/v1/images/generations")}) {
        fill(settings::kImageUrl, address);
        EXPECT_EQ(check(QStringLiteral("生图服务")), QStringLiteral("成功：可用模型：flux、sdxl"));
    }
    fill(settings::kImageKey, QStringLiteral("other"));
    EXPECT_EQ(check(QStringLiteral("生图服务")), QStringLiteral("失败：密钥被拒绝（HTTP 401）"));
    for (const fx::HttpRequest& r : server.requests()) EXPECT_EQ(r.method, "GET");
    // Shown in this dialog, the hint says what to fill in here rather than sending the user to it.
    fill(settings::kImageUrl, QString());
    const QString missing = check(QStringLiteral("生图服务"));
    EXPECT_EQ(missing, QStringLiteral("失败：还没有填写生图接口地址"));
    services.setValue(settings::kImageProvider, QStringLiteral("dalle"));
    dialog = std::make_unique<ServicesDialog>(services, keyring);
    fill(settings::kImageUrl, base + QStringLiteral("/v1"));
    const QString unknown = check(QStringLiteral("生图服务"));
    EXPECT_EQ(unknown, QStringLiteral("失败：生图服务类型“dalle”无法使用，请选择“OpenAI 兼容接口”或“简易接口”"));
    for (const QString& hint : {missing, unknown}) EXPECT_FALSE(hint.contains(QStringLiteral("服务设置")));
}

// The choices (providers, notify_done) show by their Chinese names and are stored as the settings file
// has them; a value this version does not know shows as written and is kept.
TEST(ServicesDialogTest, ProvidersShowInChineseAndKeepTheirStoredValues) {
    ServiceConfig services;
    services.setValue(settings::kImageProvider, QStringLiteral("custom-v2"));
    fx::NoKeyring keyring;
    ServicesDialog dialog(services, keyring);
    struct Row {
        settings::Key key;
        QStringList shown, stored;
        QString current;
    };
    const Row rows[] = {
        {settings::kTextProvider, {"中转服务", "OpenAI 兼容接口"}, {"relay", "openai"}, "中转服务"},
        {settings::kImageProvider,
         {"OpenAI 兼容接口", "简易接口（返回图片地址）", "custom-v2"},
         {"openai", "plain", "custom-v2"},
         "custom-v2"},
        {settings::kNotifyDone, {"开启", "关闭"}, {"1", "0"}, "开启"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(settings::name(r.key).toStdString());
        auto* combo = qobject_cast<QComboBox*>(dialog.field(r.key));
        ASSERT_NE(combo, nullptr);
        QStringList shown, stored;
        for (int i = 0; i < combo->count(); ++i) {
            shown << combo->itemText(i);
            stored << combo->itemData(i).toString();
        }
        EXPECT_EQ(shown, r.shown);
        EXPECT_EQ(stored, r.stored);
        EXPECT_EQ(combo->currentText(), r.current);
    }
    dialog.apply();  // untouched: everything stays as stored
    EXPECT_EQ(services.value(settings::kTextProvider), QStringLiteral("relay"));
    EXPECT_EQ(services.value(settings::kImageProvider), QStringLiteral("custom-v2"));
    for (const Row& r : rows) {
        auto* combo = qobject_cast<QComboBox*>(dialog.field(r.key));
        combo->setCurrentIndex(1);
    }
    dialog.apply();
    EXPECT_EQ(services.value(settings::kTextProvider), QStringLiteral("openai"));
    EXPECT_EQ(services.value(settings::kImageProvider), QStringLiteral("plain"));
    EXPECT_EQ(services.value(settings::kNotifyDone), QStringLiteral("0"));
    EXPECT_FALSE(services.notifyDone());
}

// Each key sits right under its address, and no long label squeezes the fields of its group.
TEST(ServicesDialogTest, KeysFollowTheirAddressesAndLongLabelsLeaveTheFieldsTheirWidth) {
    ServiceConfig services;
    fx::NoKeyring keyring;
    ServicesDialog dialog(services, keyring);
    dialog.show();
    QApplication::processEvents();
    const QPair<settings::Key, settings::Key> pairs[] = {{settings::kTextUrl, settings::kServiceKey},
                                                         {settings::kImageUrl, settings::kImageKey},
                                                         {settings::kSimilarityUrl, settings::kSimilarityKey}};
    for (const auto& [address, key] : pairs) {
        SCOPED_TRACE(settings::name(key).toStdString());
        QWidget* a = dialog.field(address);
        QWidget* k = dialog.field(key);
        ASSERT_TRUE(a && k);
        auto* form = qobject_cast<QFormLayout*>(a->parentWidget()->layout());
        ASSERT_NE(form, nullptr);
        int ra = -1, rk = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(a, &ra, &role);
        form->getWidgetPosition(k, &rk, &role);
        EXPECT_EQ(rk, ra + 1);
    }
    // At the dialog's own size every field is at least half its width, and every label shows whole.
    const int least = dialog.width() / 2;
    for (const settings::Setting& s : settings::serviceSettings()) {
        SCOPED_TRACE(s.name);
        QWidget* w = dialog.field(s.key);
        ASSERT_NE(w, nullptr);
        EXPECT_GE(w->width(), least);
        auto* form = qobject_cast<QFormLayout*>(w->parentWidget()->layout());
        auto* label = qobject_cast<QLabel*>(form->labelForField(w));
        ASSERT_NE(label, nullptr);
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
}

// The dialog's rows are the table's: every field it shows is a setting, in its group under its label, each
// group in the table's order; nothing else is offered for editing.
TEST(ServicesDialogTest, EveryFieldIsASettingOfTheTableInItsGroup) {
    ServiceConfig services;
    fx::NoKeyring keyring;
    ServicesDialog dialog(services, keyring);
    QList<QWidget*> fields;
    for (QWidget* w : dialog.findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) fields << w;
    for (QWidget* w : fields) {
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;  // a combo's own
        EXPECT_TRUE(settings::keyNamed(w->objectName())) << "not a setting: " << w->objectName().toStdString();
    }
    QHash<QFormLayout*, int> lastRow;
    for (const settings::Setting& s : settings::serviceSettings()) {
        SCOPED_TRACE(s.name);
        QWidget* w = dialog.field(s.key);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QString::fromLatin1(s.name));
        EXPECT_EQ(qobject_cast<QComboBox*>(w) != nullptr, s.kind == settings::Kind::Choice);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(edit->echoMode(), s.secret() ? QLineEdit::Password : QLineEdit::Normal);
        }
        auto* box = qobject_cast<QGroupBox*>(w->parentWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), settings::groupTitle(s.group));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        auto* label = qobject_cast<QLabel*>(form->labelForField(w));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(s.label) + QStringLiteral("："));
        int row = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(w, &row, &role);
        EXPECT_GT(row, lastRow.value(form, -1));
        lastRow[form] = row;
    }
}

TEST_F(ServiceCheckTest, ClosingTheDialogDuringACheckEndsIt) {
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = threads();
    auto server = std::make_unique<fx::LoopbackServer>([](const fx::HttpRequest&) {
        fx::HttpResponse r = json(200, R"({"data":"late"})");
        r.delayMs = 20000;
        return r;
    });
    fill(settings::kRelayUrl, QString::fromStdString(server->url()));
    dialog->findChild<QPushButton*>(QStringLiteral("按钮_测试文本服务"))->click();
    ASSERT_TRUE(fx::eventually([&] { return server->requestCount() == 1u; }, 5000));
    dialog.reset();  // must neither crash nor wait for the answer
    QApplication::processEvents();
    server.reset();
    // The check's thread ends too, long before the answer would have come: nothing of it outlives the
    // dialog (a thread still running at the program's end would be cut off there).
    EXPECT_TRUE(fx::eventually([&] { return threads() <= before; }, 15000))
        << threads() << " threads, " << before << " before";
}

namespace {
QLineEdit* secretField(ServicesDialog& dialog, settings::Key key) {
    return qobject_cast<QLineEdit*>(dialog.field(key));
}
// A service secret's keyring entry: what the keyring shows, and the store's name for it.
QPair<QString, QString> entry(settings::Key key) {
    return {SecretStore::label(settings::name(key)), settings::name(key)};
}
}  // namespace

// Each secret lives under an entry that names it; one an earlier version kept under the plain
// program name is read from there once and moved.
TEST(SecretStoreTest, EntriesAreNamedAfterWhatTheyHoldAndOldOnesAreMoved) {
    EXPECT_EQ(SecretStore::label(QStringLiteral("service_key")), QStringLiteral("Zelvor 文本服务密钥"));
    EXPECT_EQ(SecretStore::label(QStringLiteral("image_key")), QStringLiteral("Zelvor 生图密钥"));
    EXPECT_EQ(SecretStore::label(QStringLiteral("proxy_password")), QStringLiteral("Zelvor 代理密码"));

    auto ring = std::make_unique<fx::FakeKeyring>();
    fx::FakeKeyring* keyring = ring.get();
    keyring->entries.insert({QStringLiteral("Zelvor"), QStringLiteral("service_key")}, QStringLiteral("sk-old"));
    SecretStore store(std::move(ring));
    ServiceConfig services;
    bool done = false;
    store.fetch(serviceSecretNames(), nullptr, [&] {
        loadSecrets(services, store);
        done = true;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(services.value(settings::kServiceKey), QStringLiteral("sk-old"));
    EXPECT_EQ(keyring->entries.value(entry(settings::kServiceKey)), QStringLiteral("sk-old"));
    EXPECT_FALSE(keyring->entries.contains({QStringLiteral("Zelvor"), QStringLiteral("service_key")}));

    ServicesDialog dialog(services, store);
    secretField(dialog, settings::kImageKey)->setText(QStringLiteral("img-1"));
    dialog.apply();
    EXPECT_EQ(keyring->entries.value(entry(settings::kImageKey)), QStringLiteral("img-1"));
    EXPECT_EQ(keyring->entries.size(), 2);
}

// Writes never wait for the keyring, and "not kept" is said only for a refusal, once per apply.
TEST(SecretStoreTest, TheDialogNeverWaitsForTheKeyringAndOnlyARefusalCountsAsNotKept) {
    for (bool refuses : {false, true}) {
        SCOPED_TRACE(refuses);
        auto ring = std::make_unique<fx::FakeKeyring>();
        fx::FakeKeyring* keyring = ring.get();
        SecretStore store(std::move(ring));
        ServiceConfig services;
        ServicesDialog dialog(services, store);
        keyring->held = true;  // a keyring that takes its time
        keyring->failing = refuses;
        secretField(dialog, settings::kServiceKey)->setText(QStringLiteral("sk-1"));
        secretField(dialog, settings::kImageKey)->setText(QStringLiteral("img-1"));
        int notKept = 0;
        dialog.apply([&] { ++notKept; });
        // In use at once, before the keyring has said anything.
        EXPECT_EQ(services.value(settings::kServiceKey), QStringLiteral("sk-1"));
        QString value;
        EXPECT_TRUE(store.value(QStringLiteral("image_key"), &value));
        EXPECT_EQ(value, QStringLiteral("img-1"));
        EXPECT_EQ(notKept, 0);
        keyring->release();
        EXPECT_EQ(notKept, refuses ? 1 : 0);
        EXPECT_EQ(store.available(), !refuses);
        EXPECT_EQ(keyring->value(QStringLiteral("service_key")), refuses ? QString() : QStringLiteral("sk-1"));
        EXPECT_TRUE(store.value(QStringLiteral("service_key"), &value));  // for this run in any case
        EXPECT_EQ(value, QStringLiteral("sk-1"));
    }
}

// A keyring that did not answer in time at start-up is asked again when the dialog opens; one that
// answers while the dialog is open fills the fields the user has not touched.
TEST(SecretStoreTest, ASlowKeyringIsAskedAgainAndItsKeysReachTheDialog) {
    auto ring = std::make_unique<fx::FakeKeyring>();
    fx::FakeKeyring* keyring = ring.get();
    keyring->entries.insert(entry(settings::kServiceKey), QStringLiteral("sk-late"));
    keyring->entries.insert(entry(settings::kImageKey), QStringLiteral("img-late"));
    keyring->held = true;
    SecretStore store(std::move(ring), 0);
    ServiceConfig services;
    bool gaveUp = false;
    store.fetch(serviceSecretNames(), nullptr, [&] { gaveUp = true; });  // start-up
    ASSERT_TRUE(fx::eventually([&] { return gaveUp; }));
    EXPECT_TRUE(store.available());  // slow is not unavailable

    keyring->pending.clear();  // those requests are lost; the keyring is unlocked now
    keyring->held = false;
    {
        ServicesDialog dialog(services, store);
        EXPECT_EQ(secretField(dialog, settings::kServiceKey)->text(), QStringLiteral("sk-late"));
        EXPECT_EQ(services.value(settings::kServiceKey), QStringLiteral("sk-late"));
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("标签_钥匙串说明"))->isVisibleTo(&dialog));
    }

    // Another run: the keyring answers while the dialog is open.
    auto ring2 = std::make_unique<fx::FakeKeyring>();
    keyring = ring2.get();
    keyring->entries = {{entry(settings::kServiceKey), QStringLiteral("sk-late")},
                        {entry(settings::kImageKey), QStringLiteral("img-late")}};
    keyring->held = true;
    SecretStore store2(std::move(ring2));
    ServiceConfig services2;
    ServicesDialog dialog(services2, store2);
    EXPECT_TRUE(secretField(dialog, settings::kServiceKey)->text().isEmpty());
    secretField(dialog, settings::kImageKey)->setText(QStringLiteral("typed"));
    while (!keyring->pending.empty()) keyring->release();
    EXPECT_EQ(secretField(dialog, settings::kServiceKey)->text(), QStringLiteral("sk-late"));
    EXPECT_EQ(secretField(dialog, settings::kImageKey)->text(), QStringLiteral("typed"));
}
