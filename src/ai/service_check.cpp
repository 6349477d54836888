/*
 * Turns the outcome of a transfer into one short line for the user, and sends the bounded request
 * of a service check. answerFailure words it for jobs, with the service's name and the setting to
 * change, while failureOf words it for checks. Both test size, time-out, missing status, refused
 * key and other statuses in that order, and the first match decides the text.
 */
#include "ai/service_check.h"

#include <QStringList>

#include "net/http.h"
#include "shell/serviceconfig.h"

QString answerFailure(const net::HttpResult& r, const QString& service, int seconds, qint64 capBytes,
                      settings::Key capSetting) {
    // Tested before the status, so an oversized answer is refused even when it came with a 200. A
    // cap of 8388608 bytes is shown as 8 MB.
    if (r.tooLarge)
        return service + QStringLiteral("的应答超过 %1 MB 上限（服务设置 %2），已放弃")
                             .arg(double(capBytes) / (1024 * 1024))
                             .arg(settings::name(capSetting));
    if (r.timedOut) return service + QStringLiteral("没有在 %1 秒内答完，已放弃").arg(seconds);
    if (r.status == 0)
        return service + QStringLiteral("没有应答：") +
               (r.failure.isEmpty() ? QStringLiteral("无法连接服务地址") : r.failure);
    if (r.status == 401 || r.status == 403)
        return service + QStringLiteral("拒绝了密钥（HTTP %1），请在【服务设置】中检查密钥").arg(r.status);
    if (r.status < 200 || r.status > 299)
        return service + QStringLiteral("返回错误（HTTP %1），没有得到回答").arg(r.status);
    return {};
}

namespace servicecheck {

QString failureOf(const net::HttpResult& r, int seconds) {
    if (r.tooLarge) return QStringLiteral("应答超过大小上限");
    if (r.timedOut) return QStringLiteral("服务没有在 %1 秒内应答").arg(seconds);
    if (r.status == 0) return QStringLiteral("无法连接服务地址");
    if (r.status == 401 || r.status == 403) return QStringLiteral("密钥被拒绝（HTTP %1）").arg(r.status);
    if (r.status < 200 || r.status > 299) return QStringLiteral("服务返回 HTTP %1").arg(r.status);
    return {};
}

// failure must point to a string, as it is written on every call.
net::HttpResult ask(const ServiceConfig& config, const net::HttpRequestOptions& options, QString* failure) {
    const int seconds = qMin(config.timeoutSeconds(kSeconds), kSeconds);
    // Works on a copy: the caller's time-outs and size cap are replaced, its other fields are
    // kept.
    net::HttpRequestOptions bounded = options;
    bounded.timeout = seconds;
    bounded.totalTimeout = seconds;
    bounded.maxBodyBytes = config.maxTextBytes();
    const net::HttpResult r = net::httpRequest(bounded);
    *failure = failureOf(r, seconds);
    return r;
}

// Text with only blank lines gives an empty result. An empty secret skips the masking, since
// replacing an empty string would insert the mask between the characters.
QString firstLine(const QString& text, const QString& secret) {
    constexpr int kMaxChars = 200;
    QString line;
    for (const QString& l : text.split(QLatin1Char('\n'))) {
        if (!l.trimmed().isEmpty()) {
            line = l.trimmed();
            break;
        }
    }
    // A service that echoes its request (the relay takes the key in the address) must not show it.
    if (!secret.isEmpty()) line.replace(secret, QStringLiteral("***"));
    // Cut only after masking, or a secret running across the 200th character would lose its end,
    // no longer match and show in part. The ellipsis comes on top of the 200.
    if (line.size() > kMaxChars) line = line.left(kMaxChars) + QStringLiteral("…");
    return line;
}

}  // namespace servicecheck
