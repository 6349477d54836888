#include "net/http.h"

#include <curl/curl.h>

#include <QStringList>
#include <QUrl>
#include <mutex>

#include "shell/job.h"

namespace net {

namespace {

void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

struct Context {
    const Transfer* t;
    TransferResult* r;
    bool sinkRefused = false;
    qint64 received = 0;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Context*>(user);
    const size_t len = size * n;
    c->received += qint64(len);
    if (c->t->maxBodyBytes > 0 && c->received > c->t->maxBodyBytes) {
        c->r->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (c->t->sink) {
        if (!c->t->sink(data, len)) {
            c->sinkRefused = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return len;
    }
    c->r->body.append(data, qsizetype(len));
    return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Context*>(user);
    const size_t len = size * n;
    const QByteArray line(data, qsizetype(len));
    // Each response (redirects, 100 Continue) starts over; the caller sees the last one.
    if (line.startsWith("HTTP/")) c->r->headers.clear();
    c->r->headers.append(line);
    c->r->headersReceived = true;
    return len;
}

int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t, curl_off_t) {
    auto* c = static_cast<Context*>(user);
    if (c->t->progress) c->t->progress(qint64(downNow), qint64(downTotal));
    return c->t->stop && c->t->stop->stopRequested() ? 1 : 0;
}

}  // namespace

QByteArray encodeUrl(const QString& url) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : url.trimmed().toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool isValidHeader(const QByteArray& name, const QByteArray& value) {
    if (name.isEmpty()) return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool token = isUnreserved(c) || (c > 0x20 && c < 0x7F && QByteArray("!#$%&'*+^`|").contains(ch));
        if (!token) return false;
    }
    for (const char ch : value)
        if (ch == '\r' || ch == '\n' || ch == '\0') return false;
    return true;
}

QString normaliseHeaderNames(const QString& headerBlock) {
    QStringList out;
    for (const QString& line : headerBlock.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        QStringList parts = line.left(colon).split(QLatin1Char('-'));
        for (QString& part : parts)
            if (!part.isEmpty()) part[0] = part[0].toUpper();
        out << parts.join(QLatin1Char('-')) + line.mid(colon);
    }
    return out.join(QStringLiteral("\r\n"));
}

QString extractSetCookies(const QString& headerBlock) {
    QStringList cookies;
    for (const QString& line : headerBlock.split(QStringLiteral("\r\n"))) {
        if (!line.startsWith(QStringLiteral("set-cookie:"), Qt::CaseInsensitive)) continue;
        const QString rest = line.mid(11);
        const qsizetype semi = rest.indexOf(QLatin1Char(';'));
        if (semi < 0) continue;
        const QString cookie = rest.left(semi).trimmed();
        if (!cookie.isEmpty()) cookies << cookie;
    }
    return cookies.join(QStringLiteral("; "));
}

QString mergeCookies(const QString& sent, const QString& received) {
    auto entries = [](QString text) {
        text = text.trimmed();
        if (text.endsWith(QLatin1Char(';'))) text += QLatin1Char(' ');
        QStringList list;
        for (const QString& e : text.split(QStringLiteral("; ")))
            if (!e.trimmed().isEmpty()) list << e;
        return list;
    };
    auto nameOf = [](const QString& entry) { return entry.section(QLatin1Char('='), 0, 0).trimmed(); };

    QStringList result = entries(received);
    QStringList names;
    for (const QString& e : result) names << nameOf(e);
    for (const QString& e : entries(sent)) {
        if (names.contains(nameOf(e))) continue;
        result << e;
        names << nameOf(e);
    }
    QStringList kept;
    for (const QString& e : result)
        if (!e.endsWith(QStringLiteral("=deleted")) && !kept.contains(e)) kept << e;
    return kept.join(QStringLiteral("; "));
}

Session::Session() = default;

Session::~Session() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

TransferResult perform(const Transfer& t, Session* session) {
    ensureCurl();
    TransferResult r;
    CURL* curl = nullptr;
    if (session) {
        if (!session->handle_) session->handle_ = curl_easy_init();
        curl = static_cast<CURL*>(session->handle_);
    } else {
        curl = curl_easy_init();
    }
    if (!curl) {
        r.stage = TransferStage::Local;
        return r;
    }
    Context ctx{&t, &r};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, t.url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, t.protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, t.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, t.failOnHttpError ? 1L : 0L);

    if (t.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        if (t.sendBody) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t.body.constData());
        }
        if (t.method != "GET" || t.sendBody) {
            if (!(t.method == "POST" && t.sendBody))
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, t.method.constData());
        }
    }

    curl_slist* headers = nullptr;
    for (const QByteArray& h : t.headers) headers = curl_slist_append(headers, h.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(curl, CURLOPT_PROXY, t.proxy.constData());
    // A given proxy is used for every host: NO_PROXY in the environment must not send a request
    // past it (a proxy check would then test the direct line).
    if (!t.proxy.isEmpty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!t.proxy.isEmpty() && !t.proxyUser.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, t.proxyUser.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, t.proxyPassword.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
    if (!t.user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, t.user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, t.password.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(t.serverBasic ? CURLAUTH_BASIC : CURLAUTH_ANY));
    }

    if (t.connectTimeoutMs > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(t.connectTimeoutMs));
    if (t.stallTimeoutMs > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(qMax(1, t.lowSpeedBytes)));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((t.stallTimeoutMs + 999) / 1000));
    }
    if (t.totalTimeoutMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(t.totalTimeoutMs));
    // An announced length past the cap ends the transfer before the body; the body count covers the rest.
    if (t.maxBodyBytes > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.maxBodyBytes));

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ctx);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);

    r.requestSent = pretransfer > 0;
    if (code == CURLE_OK) {
        r.stage = TransferStage::Done;
    } else {
        r.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
        r.code = int(code);
        if (code == CURLE_FILESIZE_EXCEEDED) r.tooLarge = true;
        r.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        if (r.tooLarge)
            r.stage = TransferStage::Read;
        else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
            r.stage = TransferStage::BadUrl;
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            r.stage = TransferStage::Stopped;
        else if (ctx.sinkRefused)
            r.stage = TransferStage::Local;
        else if (r.headersReceived)
            r.stage = TransferStage::Read;
        else if (pretransfer > 0 && code != CURLE_SEND_ERROR)
            r.stage = TransferStage::NoResponse;
        else
            r.stage = TransferStage::Send;
    }
    curl_slist_free_all(headers);
    // A kept handle forgets this transfer's options (they point at this call's locals); its open
    // connection and caches stay for the next one.
    if (session)
        curl_easy_reset(curl);
    else
        curl_easy_cleanup(curl);
    return r;
}

QString failureText(const TransferResult& r, bool viaProxy) {
    if (r.ok()) return {};
    QString reason;
    switch (CURLcode(r.code)) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Also an answer in no HTTP form (HTTP/0.9), once the request went out.
            if (r.requestSent) {
                reason = viaProxy ? QStringLiteral("代理服务器的应答无法识别，请检查协议")
                                  : QStringLiteral("服务器的应答无法识别");
                break;
            }
            [[fallthrough]];
        case CURLE_URL_MALFORMAT:
            reason = QStringLiteral("地址无效");
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
            reason = QStringLiteral("找不到代理服务器，域名无法解析");
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            reason = QStringLiteral("找不到服务器，域名无法解析");
            break;
        case CURLE_COULDNT_CONNECT:
            reason = viaProxy ? QStringLiteral("无法连接代理服务器") : QStringLiteral("无法连接服务器");
            break;
        case CURLE_PROXY:
            reason = QStringLiteral("代理服务器拒绝了连接，请检查协议和账号密码");
            break;
        case CURLE_OPERATION_TIMEDOUT:
            reason = QStringLiteral("等待应答超时");
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            reason = QStringLiteral("安全连接失败，证书无效或握手出错");
            break;
        case CURLE_GOT_NOTHING:
            reason = viaProxy ? QStringLiteral("代理服务器没有应答就断开了连接，请检查协议")
                              : QStringLiteral("服务器没有应答就断开了连接");
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            reason = QStringLiteral("连接中断");
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            reason = viaProxy ? QStringLiteral("代理服务器的应答无法识别，请检查协议")
                              : QStringLiteral("服务器的应答无法识别");
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            reason = QStringLiteral("重定向次数过多");
            break;
        case CURLE_FILESIZE_EXCEEDED:
            reason = QStringLiteral("应答超过大小上限");
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            reason = QStringLiteral("已停止");
            break;
        default:
            if (r.tooLarge)
                reason = QStringLiteral("应答超过大小上限");
            else if (r.stage == TransferStage::Local)
                reason = QStringLiteral("本机出错");
            else
                reason = QStringLiteral("网络请求失败");
    }
    const QString library = r.error.trimmed();
    return library.isEmpty() ? reason : reason + QStringLiteral("（") + library + QStringLiteral("）");
}


namespace {

const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT", "PATCH"};

struct Header {
    QByteArray name;
    QByteArray value;
};

// Sets a header the way a request object does: a later value for the same name replaces the earlier
// one in place; an empty value removes it; an invalid line is skipped.
void setHeader(QList<Header>& list, const QString& name, const QString& value) {
    const QByteArray n = name.trimmed().toUtf8(), v = value.trimmed().toUtf8();
    if (!isValidHeader(n, v)) return;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].name.compare(n, Qt::CaseInsensitive) != 0) continue;
        if (v.isEmpty())
            list.removeAt(i);
        else
            list[i].value = v;
        return;
    }
    if (!v.isEmpty()) list.append({n, v});
}

bool hasHeader(const QList<Header>& list, const char* name) {
    for (const Header& h : list)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

HttpResult httpRequest(const HttpRequestOptions& o) {
    const int method = o.method < 0 || o.method > 8 ? 0 : o.method;
    const bool post = method == 1;

    QString block = o.extraHeaders;
    if (o.completeHeaders) {
        auto complete = [&block](const QString& probe, const QString& line) {
            if (!block.contains(probe, Qt::CaseInsensitive)) block += QStringLiteral("\r\n") + line;
        };
        complete(QStringLiteral("Accept:"), QStringLiteral("Accept: */*"));
        complete(QStringLiteral("Referer:"), QStringLiteral("Referer: ") + o.url);
        complete(QStringLiteral("Accept-Language:"), QStringLiteral("Accept-Language: zh-cn"));
        complete(QStringLiteral("User-Agent:"),
                 QStringLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"));
        if (post)
            complete(QStringLiteral("Content-Type:"),
                     QStringLiteral("Content-Type: application/x-www-form-urlencoded"));
    }
    if (o.normaliseHeaderNames) block = normaliseHeaderNames(block);

    QList<Header> headers;
    QString sentCookies;
    if (o.cookies) {
        sentCookies = *o.cookies;
        if (!sentCookies.isEmpty()) sentCookies.remove(QStringLiteral("Cookie:"), Qt::CaseInsensitive);
        setHeader(headers, QStringLiteral("Cookie"), sentCookies);
    }
    if (!block.contains(QStringLiteral("\r\n"))) {
        const qsizetype colon = block.indexOf(QLatin1Char(':'));
        if (colon >= 0) setHeader(headers, block.left(colon), block.mid(colon + 1));
    } else {
        for (const QString& line : block.split(QStringLiteral("\r\n"))) {
            if (line.isEmpty()) continue;
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0) continue;
            const QString name = line.left(colon).trimmed(), value = line.mid(colon + 1).trimmed();
            if (name == QLatin1String("Connection") && value == QLatin1String("keep-alive")) continue;
            setHeader(headers, name, value);
        }
    }

    Transfer t;
    t.url = encodeUrl(o.url);
    t.method = kMethods[method];
    t.body = o.bodyBytes.isEmpty() ? o.bodyText.toUtf8() : o.bodyBytes;
    t.sendBody = method != 2 && (!t.body.isEmpty() || post || method == 3 || method == 8);
    for (const Header& h : headers) t.headers << h.name + ": " + h.value;
    // Only what we set goes out: switch off the library's own Accept, Content-Type and Expect.
    if (!hasHeader(headers, "Accept")) t.headers << "Accept:";
    if (t.sendBody && !hasHeader(headers, "Content-Type")) t.headers << "Content-Type:";
    if (!hasHeader(headers, "Expect")) t.headers << "Expect:";
    t.followRedirects = !o.noRedirect;
    t.proxy = o.proxy.trimmed().toUtf8();
    if (!o.proxy.isEmpty() && !o.proxyUser.isEmpty()) {
        if (o.proxyCredentialFlag == 1) {
            t.proxyUser = o.proxyUser.toUtf8();
            t.proxyPassword = o.proxyPassword.toUtf8();
        } else {
            t.user = o.proxyUser.toUtf8();
            t.password = o.proxyPassword.toUtf8();
        }
    }
    if (o.timeout == -1) {
        t.connectTimeoutMs = 60000;
        t.stallTimeoutMs = 30000;
    } else {
        const int ms = o.timeout > 0 ? o.timeout * 1000 : 15000;
        t.connectTimeoutMs = ms;
        t.stallTimeoutMs = ms;
    }
    if (o.totalTimeout > 0) t.totalTimeoutMs = o.totalTimeout * 1000;
    t.maxBodyBytes = o.maxBodyBytes;
    t.stop = o.stop;

    const TransferResult r = perform(t, o.session);
    HttpResult result;
    if (!r.ok()) {
        result.tooLarge = r.tooLarge;
        result.timedOut = r.timedOut;
        result.connectionLost = r.requestSent && (r.code == CURLE_GOT_NOTHING || r.code == CURLE_RECV_ERROR ||
                                                  r.code == CURLE_SEND_ERROR || r.code == CURLE_PARTIAL_FILE);
        result.failure = failureText(r, !t.proxy.isEmpty());
        return result;
    }
    result.body = r.body;
    result.status = r.status;
    // Header lines without the status line, as a request object reports them.
    QString all = QString::fromUtf8(r.headers);
    const qsizetype firstEnd = all.indexOf(QStringLiteral("\r\n"));
    result.headers = firstEnd < 0 ? QString() : all.mid(firstEnd + 2);
    while (result.headers.endsWith(QStringLiteral("\r\n\r\n"))) result.headers.chop(2);
    result.responseCookies = extractSetCookies(result.headers);
    if (o.cookies)
        result.cookies = o.mergeCookies ? mergeCookies(sentCookies, result.responseCookies) : sentCookies;
    return result;
}

QString shownAddress(const QString& address) {
    QString a = address.simplified();
    if (a.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = a.indexOf(u',');
        if (comma >= 0) a = a.left(comma + 1) + QStringLiteral("…");
    } else if (const QUrl url(a); url.isValid() && !url.scheme().isEmpty()) {
        a = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).simplified();
    }
    if (a.size() > 160) a = a.left(160) + QStringLiteral("…");
    return a;
}

}  // namespace net
