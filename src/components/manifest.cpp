#include "components/manifest.h"

#include <QUrl>

#include "shell/job.h"

namespace manifest {

namespace {
constexpr qint64 kManifestMaxBytes = 64 * 1024;
}  // namespace

net::TransferResult fetchSmall(const QString& url, const StopToken& stop, int timeoutSeconds, qint64 maxBytes) {
    net::Transfer t;
    t.url = net::encodeUrl(url);
    t.connectTimeoutMs = 15000;
    t.totalTimeoutMs = timeoutSeconds * 1000;
    t.maxBodyBytes = maxBytes;
    t.failOnHttpError = true;
    t.stop = &stop;
    return net::perform(t);
}

QByteArray fetchManifestBytes(const QString& url, const StopToken& stop, int timeoutSeconds, const QString& what,
                              QString* reason) {
    const net::TransferResult r = fetchSmall(url, stop, timeoutSeconds, kManifestMaxBytes);
    if (r.ok()) return r.body;
    if (!stop.stopRequested())
        *reason = what + (r.tooLarge ? QStringLiteral("超过 64 KB：") : QStringLiteral("无法获取：")) +
                  net::shownAddress(url) + (r.status ? QStringLiteral("（HTTP %1）").arg(r.status) : QString());
    return {};
}

nlohmann::json parseManifest(const QByteArray& body, const QString& url, const QString& what, QString* reason) {
    nlohmann::json doc = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!doc.is_object()) {
        *reason = what + QStringLiteral("不是 JSON 对象：") + net::shownAddress(url);
        return nullptr;
    }
    return doc;
}

nlohmann::json fetchManifest(const QString& url, const StopToken& stop, int timeoutSeconds, const QString& what,
                             QString* reason) {
    QString why;
    const QByteArray body = fetchManifestBytes(url, stop, timeoutSeconds, what, &why);
    if (!why.isEmpty() || stop.stopRequested()) {
        *reason = why;
        return nullptr;
    }
    return parseManifest(body, url, what, reason);
}

QString manifestText(const nlohmann::json& doc, const QString& member) {
    const auto it = doc.find(member.toStdString());
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

bool isHttpAddress(const QString& address) {
    const QString scheme = QUrl(address).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace manifest
