#pragma once

#include <QByteArray>
#include <QString>

class StopToken;

namespace net {

// The second HTTP client: its own default headers and 30 s time-out, numbered failure texts in
// `status` ("701 解析URL地址失败!" ...), and the page's declared charset applied to the body text.
struct ApiHttpOptions {
    QString url;
    int method = 0;
    QString bodyText;  // sent as GB18030 bytes
    QString cookies;
    QString extraHeaders;
    bool noRedirect = false;
    QString user;
    QString password;
    QString proxy;
    QString proxyUser;
    QString proxyPassword;
    int timeout = 0;          // seconds; 0 or below: 30
    int totalTimeout = 0;     // seconds for the whole exchange, also while data trickles in; 0: no limit
    qint64 maxBodyBytes = 0;  // a longer answer ends the read (status "713 ..."); 0: no limit
    bool mergeCookies = true;
    bool completeHeaders = true;
    QByteArray bodyBytes;
    bool normaliseHeaderNames = true;
    const StopToken* stop = nullptr;
};

struct ApiHttpResult {
    QString text;    // body decoded (GB18030 unless the page declares another charset)
    QString status;  // "200 OK", or a failure text
    QString error;   // why the exchange failed or was cut, in the library's own words (curl's message); else empty
    QString headers;
    QString location;
    QString cookies;
    QByteArray bytes;
    bool complete = false;  // the whole body arrived (false also when maxBodyBytes or a time-out cut it)

    // The answer's status code ("200 OK" -> 200); 0 when no status line arrived.
    int statusCode() const;
    // A whole answer with a 2xx status: only then is the body the service's answer.
    bool succeeded() const;
    // The status for a log line, with the library's words in brackets after it when the exchange failed:
    // "711 发送请求失败!（SSL certificate problem: self-signed certificate）".
    QString statusLine() const;
};

ApiHttpResult ApiHttpRequest(const ApiHttpOptions& options);

}  // namespace net
