#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class StopToken;

// One blocking HTTP request on the calling worker (libcurl), with browser-like default headers.
struct HttpRequestOptions {
    QString url;
    int method = 0;  // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT, 8 PATCH; else GET
    QString bodyText;
    QByteArray bodyBytes;            // wins over bodyText when not empty
    std::optional<QString> cookies;  // sent when given; the merged cookies come back in HttpResult::cookies
    QString extraHeaders;            // CR LF separated
    bool noRedirect = false;
    QString proxy;  // host:port
    int timeout = 0;  // seconds; -1 library defaults; 0 or below 15
    QString proxyUser;
    QString proxyPassword;
    int proxyCredentialFlag = 1;
    bool mergeCookies = true;
    bool completeHeaders = true;
    bool normaliseHeaderNames = true;
    const StopToken* stop = nullptr;  // a stop request aborts the transfer promptly
};

struct HttpResult {
    QByteArray body;  // empty on failure
    QString headers;  // CR LF separated, as received
    int status = 0;
    QString responseCookies;  // "a=1; b=2"
    QString cookies;          // merged cookies when cookies were given
};

HttpResult httpRequest(const HttpRequestOptions& options);

// Shared header rules (also used by ApiHttpRequest).
namespace http {
QString normaliseHeaderNames(const QString& headerBlock);
QString extractSetCookies(const QString& headerBlock);
QString mergeCookies(const QString& sent, const QString& received);
// RFC 3986 unreserved characters kept, every other UTF-8 byte as %XX (upper case).
QString percentEncode(const QString& text);
}  // namespace http
