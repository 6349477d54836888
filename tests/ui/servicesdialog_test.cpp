#include "ui/servicesdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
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
    void fill(const char* key, const QString& value) {
        QWidget* w = dialog->field(QString::fromLatin1(key));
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
        fill("text_provider", c.provider);
        fill(c.provider == QLatin1String("relay") ? "relay_url" : "text_url", c.address);
        fill("service_key", c.key);
        const QString shown = check(QStringLiteral("文本服务"));
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(shown.contains(c.key));
    }
    // The relay got the key typed into the dialog, which was never saved.
    ASSERT_GE(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().front().query("km"), kKey.toStdString());
    EXPECT_TRUE(services.value(QStringLiteral("relay_url")).isEmpty());
    EXPECT_TRUE(services.value(QStringLiteral("service_key")).isEmpty());
}

TEST_F(ServiceCheckTest, ImageServiceIsReachedWithoutMakingAPicture) {
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        if (r.path() != "/v1/models") return json(404, "{}");
        if (r.header("Authorization") != "Bearer sk-unsaved-42") return json(401, "{}");
        return json(200, R"({"data":[{"id":"flux"},{"id":"sdxl"}]})");
    });
    const QString base = QString::fromStdString(server.url());
    fill("image_provider", QStringLiteral("openai"));
    fill("image_key", kKey);
    // The full generation address pasted into the field reaches the same list.
    for (const QString& address :
         QStringList{base + QStringLiteral("/v1"), base + QStringLiteral("/v1/images/generations")}) {
        fill("image_url", address);
        EXPECT_EQ(check(QStringLiteral("生图服务")), QStringLiteral("成功：可用模型：flux、sdxl"));
    }
    fill("image_key", QStringLiteral("other"));
    EXPECT_EQ(check(QStringLiteral("生图服务")), QStringLiteral("失败：密钥被拒绝（HTTP 401）"));
    for (const fx::HttpRequest& r : server.requests()) EXPECT_EQ(r.method, "GET");
    // Shown in this dialog, the hint says what to fill in here rather than sending the user to it.
    fill("image_url", QString());
    const QString missing = check(QStringLiteral("生图服务"));
    EXPECT_EQ(missing, QStringLiteral("失败：还没有填写生图接口地址"));
    services.setValue(QStringLiteral("image_provider"), QStringLiteral("dalle"));
    dialog = std::make_unique<ServicesDialog>(services, keyring);
    fill("image_url", base + QStringLiteral("/v1"));
    const QString unknown = check(QStringLiteral("生图服务"));
    EXPECT_EQ(unknown, QStringLiteral("失败：生图服务类型“dalle”无法使用，请选择“OpenAI 兼容接口”或“简易接口”"));
    for (const QString& hint : {missing, unknown}) EXPECT_FALSE(hint.contains(QStringLiteral("服务设置")));
}

// The choices (providers, notify_done) show by their Chinese names and are stored as the settings file
// has them; a value this version does not know shows as written and is kept.
TEST(ServicesDialogTest, ProvidersShowInChineseAndKeepTheirStoredValues) {
    ServiceConfig services;
    services.setValue(QStringLiteral("image_provider"), QStringLiteral("custom-v2"));
    fx::NoKeyring keyring;
    ServicesDialog dialog(services, keyring);
    struct Row {
        const char* key;
        QStringList shown, stored;
        QString current;
    };
    const Row rows[] = {
        {"text_provider", {"中转服务", "OpenAI 兼容接口"}, {"relay", "openai"}, "中转服务"},
        {"image_provider", {"OpenAI 兼容接口", "简易接口（返回图片地址）", "custom-v2"},
         {"openai", "plain", "custom-v2"}, "custom-v2"},
        {"notify_done", {"开启", "关闭"}, {"1", "0"}, "开启"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        auto* combo = qobject_cast<QComboBox*>(dialog.field(QString::fromLatin1(r.key)));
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
    EXPECT_EQ(services.value(QStringLiteral("text_provider")), QStringLiteral("relay"));
    EXPECT_EQ(services.value(QStringLiteral("image_provider")), QStringLiteral("custom-v2"));
    for (const Row& r : rows) {
        auto* combo = qobject_cast<QComboBox*>(dialog.field(QString::fromLatin1(r.key)));
        combo->setCurrentIndex(1);
    }
    dialog.apply();
    EXPECT_EQ(services.value(QStringLiteral("text_provider")), QStringLiteral("openai"));
    EXPECT_EQ(services.value(QStringLiteral("image_provider")), QStringLiteral("plain"));
    EXPECT_EQ(services.value(QStringLiteral("notify_done")), QStringLiteral("0"));
    EXPECT_FALSE(services.notifyDone());
}

// Each key sits right under its address, and no long label squeezes the fields of its group.
TEST(ServicesDialogTest, KeysFollowTheirAddressesAndLongLabelsLeaveTheFieldsTheirWidth) {
    ServiceConfig services;
    fx::NoKeyring keyring;
    ServicesDialog dialog(services, keyring);
    dialog.show();
    QApplication::processEvents();
    const QPair<const char*, const char*> pairs[] = {
        {"text_url", "service_key"}, {"image_url", "image_key"}, {"similarity_url", "similarity_key"}};
    for (const auto& [address, key] : pairs) {
        SCOPED_TRACE(key);
        QWidget* a = dialog.field(QString::fromLatin1(address));
        QWidget* k = dialog.field(QString::fromLatin1(key));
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
    for (const QString& key : ServiceConfig::keys() + ServiceConfig::secretKeys()) {
        SCOPED_TRACE(key.toStdString());
        QWidget* w = dialog.field(key);
        ASSERT_NE(w, nullptr);
        EXPECT_GE(w->width(), least);
        auto* form = qobject_cast<QFormLayout*>(w->parentWidget()->layout());
        auto* label = qobject_cast<QLabel*>(form->labelForField(w));
        ASSERT_NE(label, nullptr);
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
}

TEST_F(ServiceCheckTest, ClosingTheDialogDuringACheckEndsIt) {
    fx::LoopbackServer server([](const fx::HttpRequest&) {
        fx::HttpResponse r = json(200, R"({"data":"late"})");
        r.delayMs = 20000;
        return r;
    });
    fill("relay_url", QString::fromStdString(server.url()));
    dialog->findChild<QPushButton*>(QStringLiteral("按钮_测试文本服务"))->click();
    ASSERT_TRUE(fx::eventually([&] { return server.requestCount() == 1u; }, 5000));
    dialog.reset();  // must neither crash nor wait for the answer
    QApplication::processEvents();
}

namespace {
QLineEdit* secretField(ServicesDialog& dialog, const char* key) {
    return qobject_cast<QLineEdit*>(dialog.field(QString::fromLatin1(key)));
}
QPair<QString, QString> entry(const char* key) {
    const QString k = QString::fromLatin1(key);
    return {SecretStore::label(k), k};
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
    store.fetch(ServiceConfig::secretKeys(), nullptr, [&] {
        loadSecrets(services, store);
        done = true;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(services.value(QStringLiteral("service_key")), QStringLiteral("sk-old"));
    EXPECT_EQ(keyring->entries.value(entry("service_key")), QStringLiteral("sk-old"));
    EXPECT_FALSE(keyring->entries.contains({QStringLiteral("Zelvor"), QStringLiteral("service_key")}));

    ServicesDialog dialog(services, store);
    secretField(dialog, "image_key")->setText(QStringLiteral("img-1"));
    dialog.apply();
    EXPECT_EQ(keyring->entries.value(entry("image_key")), QStringLiteral("img-1"));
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
        secretField(dialog, "service_key")->setText(QStringLiteral("sk-1"));
        secretField(dialog, "image_key")->setText(QStringLiteral("img-1"));
        int notKept = 0;
        dialog.apply([&] { ++notKept; });
        // In use at once, before the keyring has said anything.
        EXPECT_EQ(services.value(QStringLiteral("service_key")), QStringLiteral("sk-1"));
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
    keyring->entries.insert(entry("service_key"), QStringLiteral("sk-late"));
    keyring->entries.insert(entry("image_key"), QStringLiteral("img-late"));
    keyring->held = true;
    SecretStore store(std::move(ring), 0);
    ServiceConfig services;
    bool gaveUp = false;
    store.fetch(ServiceConfig::secretKeys(), nullptr, [&] { gaveUp = true; });  // start-up
    ASSERT_TRUE(fx::eventually([&] { return gaveUp; }));
    EXPECT_TRUE(store.available());  // slow is not unavailable

    keyring->pending.clear();  // those requests are lost; the keyring is unlocked now
    keyring->held = false;
    {
        ServicesDialog dialog(services, store);
        EXPECT_EQ(secretField(dialog, "service_key")->text(), QStringLiteral("sk-late"));
        EXPECT_EQ(services.value(QStringLiteral("service_key")), QStringLiteral("sk-late"));
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("标签_钥匙串说明"))->isVisibleTo(&dialog));
    }

    // Another run: the keyring answers while the dialog is open.
    auto ring2 = std::make_unique<fx::FakeKeyring>();
    keyring = ring2.get();
    keyring->entries = {{entry("service_key"), QStringLiteral("sk-late")},
                        {entry("image_key"), QStringLiteral("img-late")}};
    keyring->held = true;
    SecretStore store2(std::move(ring2));
    ServiceConfig services2;
    ServicesDialog dialog(services2, store2);
    EXPECT_TRUE(secretField(dialog, "service_key")->text().isEmpty());
    secretField(dialog, "image_key")->setText(QStringLiteral("typed"));
    while (!keyring->pending.empty()) keyring->release();
    EXPECT_EQ(secretField(dialog, "service_key")->text(), QStringLiteral("sk-late"));
    EXPECT_EQ(secretField(dialog, "image_key")->text(), QStringLiteral("typed"));
}
