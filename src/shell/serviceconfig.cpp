/*
 * Works out what a service setting currently reads as, in the form of text, a number, a byte count
 * or a yes/no. The typed readers fetch through value(), which asks the environment, then the
 * stored array, then the row's default, and they parse what comes back. mutex_ guards values_ and
 * is not recursive, so the readers call value() without holding it.
 */
#include "shell/serviceconfig.h"

using settings::Key;

bool ServiceConfig::overriddenByEnvironment(Key key) const {
    return qEnvironmentVariableIsSet(settings::envName(key).toLatin1().constData());
}

QString ServiceConfig::value(Key key) const {
    const QByteArray env = settings::envName(key).toLatin1();
    // A variable that is set but empty still counts: the result is then an empty string, not the
    // stored value or the default.
    if (qEnvironmentVariableIsSet(env.constData())) return qEnvironmentVariable(env.constData());
    std::lock_guard lock(mutex_);
    if (!values_[key].isEmpty()) return values_[key];
    return QString::fromUtf8(settings::setting(key).defaultValue);
}

QString ServiceConfig::storedValue(Key key) const {
    std::lock_guard lock(mutex_);
    return values_[key];
}

void ServiceConfig::setValue(Key key, const QString& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

QString ServiceConfig::baseAddress(Key key) const {
    QString base = value(key).trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

int ServiceConfig::number(Key key, int fallback) const {
    const settings::Setting& row = settings::setting(key);
    bool ok = false;
    const int fromDefault = QString::fromUtf8(row.defaultValue).toInt(&ok);
    // The row's default replaces the caller's fallback; a row whose default is no number, such as
    // http_timeout with "", keeps the caller's.
    if (ok) fallback = fromDefault;
    const int v = value(key).trimmed().toInt(&ok);
    if (!ok) return fallback;
    if (v >= row.low && v <= row.high) return v;
    // ai_parallel (1 to 8, clamps) reads 99 as 8; journal_days (from 1, no clamp) reads 0 as 30.
    return row.clamp ? qBound(row.low, v, row.high) : fallback;
}

bool ServiceConfig::notifyDone() const {
    const QString v = value(settings::kNotifyDone).trimmed().toLower();
    return !(v == QLatin1String("0") || v == QLatin1String("off") || v == QLatin1String("false") ||
             v == QLatin1String("no"));
}

int ServiceConfig::timeoutSeconds(int fallback) const {
    return number(settings::kHttpTimeout, fallback);
}

qint64 ServiceConfig::megabytes(Key key) const {
    bool ok = false;
    const double mb = value(key).trimmed().toDouble(&ok);
    const double fallback = QString::fromUtf8(settings::setting(key).defaultValue).toDouble();
    const double bytes = (ok && mb > 0 ? mb : fallback) * 1024 * 1024;
    // "0.5" gives 524288 bytes. The cap keeps a huge number within qint64, where the conversion
    // would otherwise be undefined.
    return qint64(qMin(bytes, 1e15));
}

qint64 ServiceConfig::maxTextBytes() const {
    return megabytes(settings::kMaxTextMb);
}

qint64 ServiceConfig::maxImageBytes() const {
    return megabytes(settings::kMaxImageMb);
}

qint64 ServiceConfig::maxVisionRequestBytes() const {
    return megabytes(settings::kVisionMaxRequestMb);
}
