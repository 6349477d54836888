/*
 * Looks up service settings by key and turns them into addresses, timeouts, byte limits and a
 * notification switch. These typed getters go through value(), so an environment override reaches
 * them as well, and each repairs or replaces unusable input itself. The mutex covers just the
 * stored map; the environment is read before it is taken. The list in keys() also drives loading
 * and saving in settings.cpp, so a plain setting missing from it never reaches the settings file.
 */
#include "shell/serviceconfig.h"

namespace {
QString builtInDefault(const QString& key) {
    if (key == QLatin1String("text_provider")) return QStringLiteral("relay");
    if (key == QLatin1String("image_provider")) return QStringLiteral("openai");
    if (key == QLatin1String("echo_txt_name")) return QString();
    if (key == QLatin1String("dns_server")) return QStringLiteral("114.114.114.114");
    if (key == QLatin1String("notify_done")) return QStringLiteral("1");
    // Public half of the release signing key; the private half is kept off this repository.
    if (key == QLatin1String("update_pubkey")) return QStringLiteral("J5YO4b5o7DJ2XdEha1UERWBeWNYPCOasvpiUx9hKX8g=");
    return QString();
}
}  // namespace

const QStringList& ServiceConfig::keys() {
    static const QStringList k{
        QStringLiteral("text_provider"),  QStringLiteral("relay_url"),      QStringLiteral("text_url"),
        QStringLiteral("text_model"),     QStringLiteral("image_provider"), QStringLiteral("image_url"),
        QStringLiteral("image_model"),    QStringLiteral("similarity_url"), QStringLiteral("component_url"),
        QStringLiteral("ffmpeg_sha256"),  QStringLiteral("update_url"),     QStringLiteral("imageset1_url"),
        QStringLiteral("imageset2_url"),  QStringLiteral("imageset3_url"),  QStringLiteral("echo_url"),
        QStringLiteral("proxy_echo_url"), QStringLiteral("echo_txt_name"),  QStringLiteral("http_timeout"),
        QStringLiteral("max_text_mb"),    QStringLiteral("max_image_mb"),   QStringLiteral("dns_server"),
        QStringLiteral("update_pubkey"),  QStringLiteral("ai_parallel"),    QStringLiteral("ai_retries"),
        QStringLiteral("image_parallel"),
        QStringLiteral("notify_done"),
        QStringLiteral("journal_days"),   QStringLiteral("journal_runs"),
    };
    return k;
}

const QStringList& ServiceConfig::secretKeys() {
    // Kept apart from keys(), which is what saveServices() walks; moving a name there would write
    // the secret to disk.
    static const QStringList k{QStringLiteral("service_key"), QStringLiteral("image_key"),
                               QStringLiteral("similarity_key")};
    return k;
}

bool ServiceConfig::isSecret(const QString& key) {
    return secretKeys().contains(key);
}

QString ServiceConfig::envName(const QString& key) {
    return QStringLiteral("ZELVOR_") + key.toUpper();
}

bool ServiceConfig::overriddenByEnvironment(const QString& key) const {
    // A variable set to an empty string still counts as set, here and in value(), and then hides
    // the stored value.
    return qEnvironmentVariableIsSet(envName(key).toLatin1().constData());
}

QString ServiceConfig::value(const QString& key) const {
    const QByteArray env = envName(key).toLatin1();
    if (qEnvironmentVariableIsSet(env.constData())) return qEnvironmentVariable(env.constData());
    std::lock_guard lock(mutex_);
    const auto it = values_.constFind(key);
    // An empty stored value counts as unset, so clearing a field brings the built-in default back.
    if (it != values_.constEnd() && !it->isEmpty()) return *it;
    return builtInDefault(key);
}

QString ServiceConfig::storedValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    // No default is filled in: an unset key yields an empty string, which value() treats as unset
    // again after a reload.
    return values_.value(key);
}

void ServiceConfig::setValue(const QString& key, const QString& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

QString ServiceConfig::baseAddress(const QString& key) const {
    QString base = value(key).trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

bool ServiceConfig::notifyDone() const {
    const QString v = value(QStringLiteral("notify_done")).trimmed().toLower();
    // Any other text, even an unknown word, leaves the notification on.
    return !(v == QLatin1String("0") || v == QLatin1String("off") || v == QLatin1String("false") ||
             v == QLatin1String("no"));
}

int ServiceConfig::timeoutSeconds(int fallback) const {
    bool ok = false;
    // Empty text, "abc" and "2.5" fail to parse, while "0" and "-5" fail the range test; they all
    // end in the fallback.
    const int v = value(QStringLiteral("http_timeout")).toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

namespace {
// Megabytes from a setting: a positive number (fractions allowed), else the default.
qint64 megabytes(const QString& text, int fallback) {
    bool ok = false;
    const double mb = text.trimmed().toDouble(&ok);
    const double bytes = (ok && mb > 0 ? mb : double(fallback)) * 1024 * 1024;
    // "0.5" gives 524288 bytes. The cap comes before the cast because converting a double beyond
    // the range of qint64, as from "1e300", is undefined.
    return qint64(qMin(bytes, 1e15));
}
}  // namespace

qint64 ServiceConfig::maxTextBytes() const {
    return megabytes(value(QStringLiteral("max_text_mb")), kDefaultMaxTextMb);
}

qint64 ServiceConfig::maxImageBytes() const {
    return megabytes(value(QStringLiteral("max_image_mb")), kDefaultMaxImageMb);
}
