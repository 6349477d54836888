#include "shell/settingkeys.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <concepts>

#include "shell/serviceconfig.h"
#include "shell/settings.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

// A setting is named by its constant only: text (or a number) does not compile as a key.
template <class K>
concept NamesASetting = requires(ServiceConfig& c, K k) {
    c.value(k);
    c.setValue(k, QString());
    c.storedValue(k);
    c.baseAddress(k);
    c.overriddenByEnvironment(k);
    c.number(k);
};
static_assert(NamesASetting<settings::Key>);
static_assert(!NamesASetting<QString>);
static_assert(!NamesASetting<const char*>);
static_assert(!NamesASetting<QLatin1String>);
static_assert(!NamesASetting<int>);

namespace {
// Section 服务 as the settings files people have hold it: every key a released version wrote. A
// setting renamed in the table would no longer be read from them.
constexpr char kUsersFile[] = R"([服务]
text_provider=openai
relay_url=v-relay_url
text_url=v-text_url
text_model=v-text_model
image_provider=plain
image_url=v-image_url
image_model=v-image_model
similarity_url=v-similarity_url
component_url=v-component_url
ffmpeg_sha256=v-ffmpeg_sha256
update_url=v-update_url
imageset1_url=v-imageset1_url
imageset2_url=v-imageset2_url
imageset3_url=v-imageset3_url
echo_url=v-echo_url
proxy_echo_url=v-proxy_echo_url
echo_txt_name=v-echo_txt_name
http_timeout=7
max_text_mb=3
max_image_mb=9
dns_server=v-dns_server
update_pubkey=v-update_pubkey
ai_parallel=5
ai_retries=2
image_parallel=3
notify_done=0
journal_days=12
journal_runs=34
vision_long_side=512
vision_max_request_mb=2.5
service_key=sk-in-a-file
)";
// The keyring's names of the secrets, kept in people's keyrings; never read from or written to a file.
const QStringList kSecrets{"service_key", "image_key", "similarity_key"};

QStringList fileKeys() {
    IniFile ini;
    ini.parse(kUsersFile);
    return ini.keys(settings::kServiceSection);
}
}  // namespace

// Every key a settings file or the keyring holds is a row of the table and the other way round, and
// each is read from the file into its own setting (secrets never).
TEST(SettingKeys, TheTableNamesExactlyTheKeysFilesAndKeyringsHold) {
    QStringList rows;
    for (const settings::Setting& s : settings::serviceSettings()) rows << settings::name(s.key);
    QStringList held = fileKeys();
    held.removeAll(QStringLiteral("service_key"));
    held += kSecrets;
    for (const QString& name : held) EXPECT_TRUE(rows.contains(name)) << "not in the table: " << name.toStdString();
    for (const QString& name : rows) EXPECT_TRUE(held.contains(name)) << "held nowhere: " << name.toStdString();

    IniFile ini;
    ini.parse(kUsersFile);
    ServiceConfig services;
    settings::loadServices(services, ini);
    for (const QString& name : fileKeys()) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<settings::Key> key = settings::keyNamed(name);
        ASSERT_TRUE(key);
        EXPECT_EQ(settings::setting(*key).secret(), kSecrets.contains(name));
        EXPECT_EQ(services.storedValue(*key),
                  settings::setting(*key).secret() ? QString() : ini.value(settings::kServiceSection, name));
    }
    for (const QString& name : kSecrets)
        EXPECT_TRUE(settings::setting(*settings::keyNamed(name)).secret()) << name.toStdString();

    // And written back under the same names, in the same order, without the secret.
    services.setValue(settings::kServiceKey, QStringLiteral("sk-live"));
    IniFile out;
    settings::saveServices(services, out);
    QStringList plain = fileKeys();
    plain.removeAll(QStringLiteral("service_key"));
    EXPECT_EQ(out.keys(settings::kServiceSection), plain);
    EXPECT_FALSE(out.serialize().contains("sk-live"));
}

// ZELVOR_<KEY> wins over the file for every setting, secrets included.
TEST(SettingKeys, EachSettingHasItsEnvironmentVariable) {
    ServiceConfig services;
    for (const settings::Setting& s : settings::serviceSettings()) services.setValue(s.key, QStringLiteral("stored"));
    for (const settings::Setting& s : settings::serviceSettings()) {
        SCOPED_TRACE(s.name);
        const QString env = settings::envName(s.key);
        EXPECT_EQ(env, "ZELVOR_" + QString::fromLatin1(s.name).toUpper());
        fx::EnvVar var(env.toLatin1().constData(), QStringLiteral("from-env"));
        EXPECT_TRUE(services.overriddenByEnvironment(s.key));
        EXPECT_EQ(services.value(s.key), QStringLiteral("from-env"));
        EXPECT_EQ(services.storedValue(s.key), QStringLiteral("stored"));
    }
    EXPECT_EQ(settings::envName(settings::kRelayUrl), QStringLiteral("ZELVOR_RELAY_URL"));
}

// Numbers are read by their rows: defaults, ranges and what an unusable value reads as.
TEST(SettingKeys, NumbersReadByTheirRows) {
    struct Case {
        settings::Key key;
        const char* stored;
        int read;
    };
    const Case cases[] = {
        {settings::kAiParallel, "", 4},     {settings::kAiParallel, "3", 3},    {settings::kAiParallel, "0", 1},
        {settings::kAiParallel, "99", 8},   {settings::kAiParallel, "many", 4}, {settings::kAiParallel, " 2 ", 2},
        {settings::kAiRetries, "", 3},      {settings::kAiRetries, "0", 0},     {settings::kAiRetries, "-1", 0},
        {settings::kAiRetries, "11", 10},   {settings::kImageParallel, "", 2},  {settings::kImageParallel, "9", 8},
        {settings::kJournalDays, "", 30},   {settings::kJournalDays, "7", 7},   {settings::kJournalDays, "0", 30},
        {settings::kJournalDays, "-3", 30}, {settings::kJournalRuns, "", 200},  {settings::kJournalRuns, "1", 1},
        {settings::kJournalRuns, "x", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(settings::setting(c.key).name) + "=" + c.stored);
        ServiceConfig services;
        services.setValue(c.key, QString::fromUtf8(c.stored));
        EXPECT_EQ(services.number(c.key), c.read);
    }
    // http_timeout leaves the default to each request.
    for (const auto& [stored, read] : {std::pair{"", 15}, {"0", 15}, {"soon", 15}, {"45", 45}}) {
        ServiceConfig services;
        services.setValue(settings::kHttpTimeout, QString::fromUtf8(stored));
        EXPECT_EQ(services.timeoutSeconds(15), read) << stored;
    }
    for (const auto& [stored, mb] : {std::pair{"", 4.0}, {"0", 4.0}, {"-1", 4.0}, {"big", 4.0}, {"0.5", 0.5}}) {
        ServiceConfig services;
        services.setValue(settings::kMaxTextMb, QString::fromUtf8(stored));
        EXPECT_EQ(services.maxTextBytes(), qint64(mb * 1024 * 1024)) << stored;
    }
    ServiceConfig unset;
    EXPECT_EQ(unset.maxImageBytes(), qint64(50) * 1024 * 1024);
    EXPECT_EQ(unset.value(settings::kTextProvider), QStringLiteral("relay"));
    EXPECT_EQ(unset.value(settings::kDnsServer), QStringLiteral("114.114.114.114"));
}

// A label that states a default or a range (同时请求数（1–8，默认 4）) says what the row reads.
TEST(SettingKeys, LabelsAgreeWithTheirRows) {
    const QRegularExpression range(QStringLiteral("（(\\d+)–(\\d+)"));
    const QRegularExpression given(QStringLiteral("默认 ([^）]+)）"));
    for (const settings::Setting& s : settings::serviceSettings()) {
        SCOPED_TRACE(s.name);
        const QString label = QString::fromUtf8(s.label);
        if (const auto m = given.match(label); m.hasMatch()) {
            EXPECT_EQ(m.captured(1), QString::fromUtf8(s.defaultValue));
        }
        if (const auto m = range.match(label); m.hasMatch()) {
            EXPECT_EQ(m.captured(1).toInt(), s.low);
            EXPECT_EQ(m.captured(2).toInt(), s.high);
        }
        EXPECT_EQ(s.kind == settings::Kind::Choice, !s.choices.empty());
        if (s.kind == settings::Kind::Whole) {
            bool ok = false;
            const int d = QString::fromUtf8(s.defaultValue).toInt(&ok);
            if (ok) {
                EXPECT_TRUE(d >= s.low && d <= s.high);
            }
            EXPECT_LE(s.low, s.high);
        }
        if (s.secret()) {
            EXPECT_TRUE(*s.defaultValue == '\0');
        }
    }
}
