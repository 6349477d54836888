/*
 * Turns one set of request options into a single transfer and its outcome into decoded text,
 * headers and cookies. The address is tested first, then the header block is built as text, split
 * into lines and checked, so either fault ends the call before anything is sent. After the
 * transfer the raw headers supply the status, redirect target and cookies, and the body is decoded
 * last, because its character set may be named inside it.
 */
#include "net/apihttp.h"

#include <curl/curl.h>

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include "net/http.h"
#include "textkit/regex.h"

namespace net {

namespace {

// ApiHttpOptions::method is an index into this table, and ApiHttpRequest also tests 1, 2, 3 and 8
// by number, so a change of order changes which requests carry a body.
const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT", "PATCH"};

const QString kBadUrl = QStringLiteral("701 解析URL地址失败!");
const QString kBadHeaders = QStringLiteral("710 设置协议头失败!");
const QString kSendFailed = QStringLiteral("711 发送请求失败!");
const QString kNoResponse = QStringLiteral("712 服务器未响应!");
const QString kReadFailed = QStringLiteral("713 读取数据失败!");

// ASCII bytes mean the same in GB18030, so header names and markup can be searched after this step
// whatever the page's real character set.
QString fromGb(const QByteArray& bytes) {
    QStringDecoder decoder("GB18030");
    return decoder.decode(bytes);
}

QByteArray toGb(const QString& text) {
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// An http or https address with a host; the same test the request would make, done up front so a
// bad address is told apart from an unreachable one.
bool parsableUrl(const QByteArray& url) {
    CURLU* u = curl_url();
    bool ok = false;
    if (u && curl_url_set(u, CURLUPART_URL, url.constData(), 0) == CURLUE_OK) {
        // libcurl allocates both strings, so they go back through curl_free. They start as null
        // because the second call is skipped when the first fails.
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const QByteArray s = QByteArray(scheme).toLower();
            ok = (s == "http" || s == "https") && host[0] != '\0';
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return ok;
}

// The header block as the caller's extra headers plus the missing defaults, one line each.
QString headerBlock(const ApiHttpOptions& o, bool post) {
    QString block = o.extraHeaders;
    if (!block.isEmpty()) block += QStringLiteral("\r\n");
    if (o.completeHeaders) {
        // A default is added only when its probe occurs nowhere in the block, in any case; the
        // caller's own "accept: x" therefore wins. The colon in the probe keeps "Accept: " from
        // matching "Accept-Encoding: ".
        auto complete = [&block](const char* probe, const char* line) {
            if (!block.contains(QLatin1String(probe), Qt::CaseInsensitive))
                block += QLatin1String(line) + QStringLiteral("\r\n");
        };
        complete("User-Agent: ", "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
        complete("Accept: ", "Accept: text/html, application/xhtml+xml, */*");
        complete("Accept-Encoding: ", "Accept-Encoding: identity");
        complete("Accept-Language: ", "Accept-Language: zh-cn");
        if (post) complete("Content-Type:", "Content-Type: application/x-www-form-urlencoded");
        complete("Cache-Control: ", "Cache-Control: no-cache");
    }
    if (o.normaliseHeaderNames) block = normaliseHeaderNames(block);
    // Only lines reading exactly "Connection: keep-alive" are dropped; "Connection: close" stays.
    if (block.contains(QLatin1String("Connection"))) {
        QStringList lines = block.split(QStringLiteral("\r\n"));
        lines.removeAll(QStringLiteral("Connection: keep-alive"));
        block = lines.join(QStringLiteral("\r\n"));
    }
    // A cookie line already in the block takes precedence over o.cookies. Otherwise "a=1" gets the
    // "Cookie: " name in front, while text that brings its own name gets only the line break. The
    // empty lines this can leave are skipped by ApiHttpRequest.
    if (!o.cookies.isEmpty() && !block.contains(QLatin1String("cookie:"), Qt::CaseInsensitive)) {
        block += o.cookies.contains(QLatin1String("Cookie:"), Qt::CaseInsensitive) ? QStringLiteral("\r\n")
                                                                                   : QStringLiteral("\r\nCookie: ");
        block += o.cookies + QStringLiteral("\r\n");
    }
    return block;
}

// The page's declared character set, when it is one other than the GBK family.
QString declaredCharset(const QString& text) {
    textkit::RegexHelper re;
    // Only the first 1024 characters are searched. A meta tag with charset="utf-8" yields utf-8;
    // the caller sorts out the names that need no second decoding.
    if (!re.create(QStringLiteral("<meta.+?charset=[^\\w]?([-\\w]+)"), text.left(1024))) return {};
    return re.matchCount() > 0 ? re.groupText(1, 1) : QString();
}

}  // namespace

ApiHttpResult ApiHttpRequest(const ApiHttpOptions& o) {
    ApiHttpResult r;
    // A number outside the table falls back to GET.
    const int method = o.method < 0 || o.method > 8 ? 0 : o.method;
    const QByteArray url = encodeUrl(o.url);
    if (!parsableUrl(url)) {
        r.status = kBadUrl;
        return r;
    }

    Transfer t;
    t.url = url;
    t.method = kMethods[method];
    t.followRedirects = !o.noRedirect;
    t.proxy = o.proxy.trimmed().toUtf8();
    // A name without a password, or the reverse, sends no credentials; the proxy pair below
    // follows the same rule.
    if (!o.user.isEmpty() && !o.password.isEmpty()) {
        t.user = o.user.toUtf8();
        t.password = o.password.toUtf8();
        t.serverBasic = true;
    }
    if (!o.proxyUser.isEmpty() && !o.proxyPassword.isEmpty()) {
        t.proxyUser = o.proxyUser.toUtf8();
        t.proxyPassword = o.proxyPassword.toUtf8();
    }
    // One value limits both connecting and stalling; the whole exchange is limited only when
    // totalTimeout is set.
    const int ms = o.timeout > 0 ? o.timeout * 1000 : 30000;
    t.connectTimeoutMs = ms;
    t.stallTimeoutMs = ms;
    if (o.totalTimeout > 0) t.totalTimeoutMs = o.totalTimeout * 1000;
    t.maxBodyBytes = o.maxBodyBytes;
    t.stop = o.stop;

    bool hasAccept = false, hasType = false, hasExpect = false;
    for (const QString& line : headerBlock(o, method == 1).split(QStringLiteral("\r\n"))) {
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QByteArray name = line.left(colon).trimmed().toUtf8(), value = line.mid(colon + 1).trimmed().toUtf8();
        // One malformed line refuses the whole request. The split is at the first colon, so a
        // value may contain more of them.
        if (colon < 0 || !isValidHeader(name, value)) {
            r.status = kBadHeaders;
            return r;
        }
        hasAccept |= name.compare("Accept", Qt::CaseInsensitive) == 0;
        hasType |= name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        hasExpect |= name.compare("Expect", Qt::CaseInsensitive) == 0;
        t.headers << name + ": " + value;
    }
    t.body = o.bodyBytes.isEmpty() ? toGb(o.bodyText) : o.bodyBytes;
    // POST, PUT and PATCH send a body even when it is empty, HEAD sends none, and the other
    // methods send one only when there are bytes.
    t.sendBody = method != 2 && (!t.body.isEmpty() || method == 1 || method == 3 || method == 8);
    // Only the block goes out: switch off the library's own Accept, Content-Type and Expect.
    if (!hasAccept) t.headers << "Accept:";
    // In libcurl's header list a name with nothing after the colon suppresses that header.
    if (t.sendBody && !hasType) t.headers << "Content-Type:";
    if (!hasExpect) t.headers << "Expect:";

    const TransferResult tr = perform(t);
    if (tr.stage == TransferStage::BadUrl) {
        r.status = kBadUrl;
        return r;
    }
    // Without headers there is nothing to decode, so the return here leaves r.headers empty, which
    // statusCode relies on to give 0 for a failure text.
    if (!tr.headersReceived) {
        r.status = tr.requestSent ? kNoResponse : kSendFailed;
        r.error = tr.error.trimmed();
        return r;
    }
    if (!tr.ok()) {
        r.status = kReadFailed;  // what was read is kept; the status line follows below
        r.error = tr.error.trimmed();
    }

    r.headers = fromGb(tr.headers);
    const qsizetype space = r.headers.indexOf(QLatin1Char(' '));
    const qsizetype lineEnd = r.headers.indexOf(QStringLiteral("\r\n"));
    // The text between the first space and the line's end is the status: "HTTP/1.1 200 OK" gives
    // "200 OK". The space must lie within the first line.
    if (space >= 0 && (lineEnd < 0 || space < lineEnd))
        r.status = r.headers.mid(space + 1, lineEnd < 0 ? -1 : lineEnd - space - 1);
    // With several such lines the last one stands.
    for (const QString& line : r.headers.split(QStringLiteral("\r\n")))
        if (line.left(10).compare(QLatin1String("Location: "), Qt::CaseInsensitive) == 0) r.location = line.mid(10);
    r.cookies = extractSetCookies(r.headers);
    if (o.mergeCookies && !o.cookies.isEmpty()) {
        QString sent = o.cookies;
        // The header name is removed so that mergeCookies gets bare name=value text.
        sent.remove(QStringLiteral("Cookie:"), Qt::CaseInsensitive);
        r.cookies = mergeCookies(sent, r.cookies);
    }

    r.bytes = tr.body;
    r.complete = tr.ok();
    r.text = fromGb(r.bytes);
    const QString charset = declaredCharset(r.text);
    if (!charset.isEmpty() && charset != QLatin1String("gbk") && charset != QLatin1String("gb2312")) {
        // The second decoding starts again from the raw bytes, not from r.text. A name Qt does not
        // know leaves the GB18030 text in place.
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) r.text = decoder.decode(r.bytes);
    }
    return r;
}

int ApiHttpResult::statusCode() const {
    // A failure text ("712 ...") also starts with a number, but comes without response headers.
    if (headers.isEmpty()) return 0;
    return status.section(QLatin1Char(' '), 0, 0).toInt();
}

QString ApiHttpResult::statusLine() const {
    return error.isEmpty() ? status : status + QStringLiteral("（") + error + QStringLiteral("）");
}

// A cut answer can still carry "200 OK", so the code alone is not enough.
bool ApiHttpResult::succeeded() const {
    const int code = statusCode();
    return complete && code >= 200 && code < 300;
}

}  // namespace net
