#include "ai/image_provider.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

#include "ai/retry.h"
#include "ai/service_check.h"
#include "net/http.h"
#include "shell/serviceconfig.h"
#include "textkit/text.h"

namespace {
// Both names must stay lower case, because the setting is trimmed and lower-cased before it is
// compared with them.
const QString kOpenAi = QStringLiteral("openai");
const QString kPlain = QStringLiteral("plain");
// Making a picture takes 30 to 60 seconds in normal use.
constexpr int kTimeoutSeconds = 120;

// Callers that do not want the reason may pass a null failure.
void fail(QString* failure, const QString& why) {
    if (failure) *failure = why;
}

// b64 answers become files here; the folder is private to this process and goes with it.
QTemporaryDir& imageFolder() {
    // Created on the first call and kept until the process exits, when the destructor deletes the
    // folder with its contents. Addresses returned earlier stop working then.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zelvor-images-XXXXXX"));
    return dir;
}

// Chooses the suffix from the leading bytes, not from anything the service says. RIFF is also the
// container of WAV and AVI, so WEBP must stand at offset 8 as well. Bytes that match no signature
// get .png.
QString imageExtension(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF")) return QStringLiteral(".jpg");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral(".webp");
    if (bytes.startsWith("GIF8")) return QStringLiteral(".gif");
    return QStringLiteral(".png");
}

// Writes decoded image bytes to a fresh file of the image folder; its file:// address, or "".
QString storeImage(const QByteArray& bytes) {
    QTemporaryDir& dir = imageFolder();
    if (!dir.isValid()) return {};
    QTemporaryFile file(dir.path() + QStringLiteral("/imgXXXXXX") + imageExtension(bytes));
    // Without this the QTemporaryFile destructor would delete the picture on return, leaving the
    // address pointing at nothing.
    file.setAutoRemove(false);
    if (!file.open()) return {};
    // A short write, for example on a full disk, counts as failure. The partial file is removed so
    // that no address leads to a cut-off picture.
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written) {
        file.remove();
        return {};
    }
    return QUrl::fromLocalFile(file.fileName()).toString(QUrl::FullyEncoded);
}

// Addresses go into the answer as JSON string values read up to the next double quote, so the
// few characters that would end or escape the value early are percent-encoded.
QString answerFor(const QStringList& addresses) {
    QString out = QStringLiteral("{\"data\":[");
    for (int i = 0; i < addresses.size(); ++i) {
        QString a;
        // A double quote becomes %22, a backslash %5C and a line feed %0A; the width of 2 with
        // zero padding keeps the leading 0. Other characters, including an existing %, pass
        // unchanged, so encoded addresses are not encoded twice.
        for (const QChar c : addresses[i]) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20)
                a += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
            else
                a += c;
        }
        if (i) out += QLatin1Char(',');
        out += QStringLiteral("{\"originUrl\":\"") + a + QStringLiteral("\"}");
    }
    return out + QStringLiteral("]}");
}

// The base address plus the endpoint path; a pasted full endpoint address is taken as it is.
QString joinPath(QString base, const QString& path) {
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // Trailing slashes are already gone, so a base ending in /v1/ gives /v1/images/generations,
    // and one already ending in /images/generations/ only loses its last slash.
    return base.endsWith(path) ? base : base + path;
}

// Sends one request to the service (again while it is busy, as request allows); the answer when a
// 2xx one arrived, else nothing with failure saying why.
std::optional<net::HttpResult> post(const ServiceConfig& config, const QString& url, const QByteArray& body,
                               const QString& headers, const AiRequest& request, QString* failure) {
    net::HttpRequestOptions o;
    o.url = url;
    o.method = 1;
    o.bodyBytes = body;
    o.extraHeaders = headers;
    o.timeout = config.timeoutSeconds(kTimeoutSeconds);
    // The total limit equals the timeout.
    o.totalTimeout = o.timeout;
    // Answers with the picture inside (b64_json) are as large as the picture.
    o.maxBodyBytes = config.maxImageBytes();
    RetriedResult sent = sendRetrying(o, request, QStringLiteral("图片服务"), settings::kMaxImageMb);
    if (!sent.failure.isEmpty()) {
        fail(failure, sent.failure);
        return std::nullopt;
    }
    return std::move(sent.result);
}

QString generateOpenAi(const ServiceConfig& config, const QString& prompt, const AiRequest& request,
                       QString* failure) {
    nlohmann::json body = nlohmann::json::object();
    const QString model = config.value(settings::kImageModel).trimmed();
    // With no model set the member is left out rather than sent empty.
    if (!model.isEmpty()) body["model"] = model.toStdString();
    body["prompt"] = prompt.toStdString();
    body["n"] = 1;
    QString headers = QStringLiteral("Content-Type: application/json\r\nAccept: application/json");
    const QString key = config.value(settings::kImageKey).trimmed();
    if (!key.isEmpty()) headers += QStringLiteral("\r\nAuthorization: Bearer ") + key;

    const auto sent =
        post(config, joinPath(config.value(settings::kImageUrl).trimmed(), QStringLiteral("/images/generations")),
             QByteArray::fromStdString(body.dump()), headers, request, failure);
    // post() has already filled in failure here, so it must not be overwritten.
    if (!sent) return {};
    const net::HttpResult& r = *sent;

    const nlohmann::json answer =
        nlohmann::json::parse(r.body.constData(), r.body.constData() + r.body.size(), nullptr, false);
    // Parsing runs without exceptions, and a malformed body comes back as discarded. The contains
    // test has to precede the lookup, since operator[] on a const JSON object requires the key to
    // exist.
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("data") || !answer["data"].is_array()) {
        fail(failure, QStringLiteral("图片服务的应答无法识别"));
        return {};
    }
    QStringList addresses;
    // Entries that yield no address are skipped, so one good picture is enough for success. The
    // call fails only when the list ends up empty.
    for (const auto& item : answer["data"]) {
        if (!item.is_object()) continue;
        // A url string takes precedence: b64_json is looked at only when url is absent or not a
        // string.
        if (item.contains("url") && item["url"].is_string()) {
            const QString url = QString::fromStdString(item["url"].get<std::string>()).trimmed();
            if (!url.isEmpty()) addresses << url;
        } else if (item.contains("b64_json") && item["b64_json"].is_string()) {
            // Services may wrap the text (MIME style, 76 columns); line breaks and blanks carry no data.
            QByteArray encoded = QByteArray::fromStdString(item["b64_json"].get<std::string>());
            encoded.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            // By default Qt skips characters outside the alphabet and would return damaged bytes.
            // Aborting rejects such text instead, which is why the blanks had to be removed first.
            const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.isEmpty()) continue;
            const QString address = storeImage(decoded.decoded);
            if (!address.isEmpty()) addresses << address;
        }
    }
    if (addresses.isEmpty()) {
        fail(failure, QStringLiteral("图片服务的应答里没有图片"));
        return {};
    }
    return answerFor(addresses);
}

// Returns the service's body as it came, with no JSON wrapping or check for an address, unlike
// generateOpenAi. An empty body gives an empty result and sets failure.
QString generatePlain(const ServiceConfig& config, const QString& prompt, const AiRequest& request,
                      QString* failure) {
    const QByteArray body = "prompt=" + textkit::percentEncode(prompt).toLatin1();
    const auto r = post(config, config.value(settings::kImageUrl).trimmed(), body,
                        QStringLiteral("Content-Type: application/x-www-form-urlencoded"), request, failure);
    if (!r) return {};
    if (r->body.isEmpty()) fail(failure, QStringLiteral("图片服务的应答为空"));
    return QString::fromUtf8(r->body);
}

// True only for an existing file directly in the image folder. The parent paths are compared after
// cleaning, so a path that climbs out through ".." or lies in a subfolder does not match.
bool insideImageFolder(const QString& address) {
    const QUrl url(address);
    if (!url.isLocalFile()) return false;
    const QTemporaryDir& dir = imageFolder();
    if (!dir.isValid()) return false;
    const QFileInfo fi(url.toLocalFile());
    return QDir::cleanPath(fi.absolutePath()) == QDir::cleanPath(dir.path()) && fi.isFile();
}
}  // namespace

namespace {
bool knownImageProvider(const ServiceConfig& config) {
    const QString provider = config.value(settings::kImageProvider).trimmed().toLower();
    return provider == kOpenAi || provider == kPlain;
}
// The two choices as the settings dialog names them.
const QString kImageChoices = QStringLiteral("“OpenAI 兼容接口”或“简易接口”");
}  // namespace

// Only the provider and the address are required; model and key may stay empty.
bool imageProviderConfigured(const ServiceConfig& config) {
    return knownImageProvider(config) && !config.value(settings::kImageUrl).trimmed().isEmpty();
}

QString imageProviderStartLine(const ServiceConfig& config) {
    if (imageProviderConfigured(config)) return QStringLiteral("初始化成功");
    // The unknown provider is reported before the missing address, so the last message is reached
    // only with a valid provider.
    if (!knownImageProvider(config))
        return QStringLiteral("生图服务类型“%1”无法使用，请在日志栏的“服务设置”里选择")
                   .arg(config.value(settings::kImageProvider).trimmed()) +
               kImageChoices;
    return QStringLiteral("图片服务还没有设置，制作封面和ai生图需要它：请在日志栏的“服务设置”里填写图片服务地址");
}

QString GenerateImage(const ServiceConfig& config, const QString& prompt, const StopToken* stop, QString* failure) {
    return GenerateImage(config, prompt, AiRequest{.stop = stop}, failure);
}

QString GenerateImage(const ServiceConfig& config, const QString& prompt, const AiRequest& request,
                      QString* failure) {
    // Clears a reason left from an earlier call, so text in failure afterwards belongs to this
    // one.
    fail(failure, {});
    if (!imageProviderConfigured(config)) {
        fail(failure, QStringLiteral("图片服务还没有设置（日志栏“服务设置”）"));
        return {};
    }
    const QString provider = config.value(settings::kImageProvider).trimmed().toLower();
    // The configured check has let through only the two known providers, so whatever is not plain
    // is OpenAI.
    if (provider == kPlain) return generatePlain(config, prompt, request, failure);
    return generateOpenAi(config, prompt, request, failure);
}

// Text without "://" passes if it is not blank. With a scheme, http and https pass in any letter
// case, file only for an existing picture of the image folder, and all others are refused.
bool imageAddressUsable(const QString& address) {
    const int sep = address.indexOf(QStringLiteral("://"));
    if (sep < 0) return !address.trimmed().isEmpty();
    const QString scheme = address.left(sep).toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("file") && insideImageFolder(address);
}

// Web addresses, plain paths and files elsewhere are ignored, so any address may be passed. A
// second release does nothing, because the file no longer exists.
void releaseImageAddress(const QString& address) {
    if (!address.startsWith(QStringLiteral("file://"), Qt::CaseInsensitive) || !insideImageFolder(address)) return;
    QFile::remove(QUrl(address).toLocalFile());
}

ServiceCheck checkImageService(const ServiceConfig& config, const StopToken* stop) {
    // Shown in the settings dialog itself: says what to fill in there, not where to go.
    if (!knownImageProvider(config))
        return {
            false,
            QStringLiteral("生图服务类型“%1”无法使用，请选择").arg(config.value(settings::kImageProvider).trimmed()) +
                kImageChoices};
    if (!imageProviderConfigured(config)) return {false, QStringLiteral("还没有填写生图接口地址")};
    const bool plain = config.value(settings::kImageProvider).trimmed().toLower() == kPlain;
    const QString base = config.value(settings::kImageUrl).trimmed();
    const QString key = config.value(settings::kImageKey).trimmed();
    net::HttpRequestOptions o;
    if (plain) {
        o.url = base;
        o.method = 1;
        // The plain form is tested with a real prompt, so this check may make the service produce
        // a picture. The OpenAI form asks for the model list instead.
        o.bodyBytes = "prompt=" + textkit::percentEncode(QStringLiteral("测试")).toLatin1();
        o.extraHeaders = QStringLiteral("Content-Type: application/x-www-form-urlencoded");
    } else {
        QString b = base;
        while (b.endsWith(QLatin1Char('/'))) b.chop(1);
        // Undoes a pasted full endpoint, which joinPath also accepts: /v1/images/generations is
        // cut to /v1 and becomes /v1/models.
        if (b.endsWith(QLatin1String("/images/generations"))) b.chop(int(qstrlen("/images/generations")));
        o.url = b + QStringLiteral("/models");
        o.extraHeaders = QStringLiteral("Accept: application/json");
        if (!key.isEmpty()) o.extraHeaders += QStringLiteral("\r\nAuthorization: Bearer ") + key;
    }
    o.stop = stop;
    QString why;
    const net::HttpResult r = servicecheck::ask(config, o, &why);
    // A non-empty why is the sign of failure; the body is read only after this test.
    if (!why.isEmpty()) return {false, why};
    if (plain) {
        const QString line = servicecheck::firstLine(QString::fromUtf8(r.body), key);
        if (line.isEmpty()) return {false, QStringLiteral("应答为空")};
        return {true, line};
    }
    const nlohmann::json answer =
        nlohmann::json::parse(r.body.constData(), r.body.constData() + r.body.size(), nullptr, false);
    // Only a body that is not JSON fails here. JSON without usable model ids still passes, and its
    // first line is shown instead of the list.
    if (answer.is_discarded()) return {false, QStringLiteral("应答不是 JSON")};
    QStringList models;
    if (answer.is_object() && answer.contains("data") && answer["data"].is_array())
        for (const auto& m : answer["data"])
            if (m.is_object() && m.contains("id") && m["id"].is_string())
                models << QString::fromStdString(m["id"].get<std::string>());
    if (models.isEmpty()) return {true, servicecheck::firstLine(QString::fromUtf8(r.body), key)};
    return {true, servicecheck::firstLine(QStringLiteral("可用模型：") + models.join(QStringLiteral("、")), key)};
}
