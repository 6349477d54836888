#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class StopToken;

namespace net {

class Session;

// One blocking HTTP request on the calling worker (libcurl), with browser-like default headers.
struct HttpRequestOptions {
    QString url;
    int method = 0;  // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT, 8 PATCH; else GET
    QString bodyText;
    QByteArray bodyBytes;            // wins over bodyText when not empty
    std::optional<QString> cookies;  // sent when given; the merged cookies come back in HttpResult::cookies
    QString extraHeaders;            // CR LF separated
    bool noRedirect = false;
    QString proxy;            // host:port
    int timeout = 0;          // seconds; -1 library defaults; 0 or below 15
    int totalTimeout = 0;     // seconds for the whole exchange, also while data trickles in; 0: no limit
    qint64 maxBodyBytes = 0;  // a longer answer (announced or received) fails with tooLarge; 0: no limit
    QString proxyUser;
    QString proxyPassword;
    int proxyCredentialFlag = 1;
    bool mergeCookies = true;
    bool completeHeaders = true;
    bool normaliseHeaderNames = true;
    const StopToken* stop = nullptr;  // a stop request aborts the transfer promptly
    Session* session = nullptr;  // a batch's kept connection (one thread at a time); null: one per call
};

struct HttpResult {
    QByteArray body;  // empty on failure
    QString headers;  // CR LF separated, as received
    int status = 0;
    QString responseCookies;  // "a=1; b=2"
    QString cookies;          // merged cookies when cookies were given
    bool tooLarge = false;    // failed: the answer passed maxBodyBytes
    bool timedOut = false;    // failed: a time-out or the total deadline ended it
    bool connectionLost = false;  // failed: the server dropped or reset the connection after the request went out
    // Why no answer arrived, in Chinese with the library's text in parentheses; empty when one
    // arrived, whatever its status.
    QString failure;
};

HttpResult httpRequest(const HttpRequestOptions& options);

// An address as a message shows it: one line, without credentials, query and fragment (tokens live
// there), a data: address without its payload, a long one cut.
QString shownAddress(const QString& address);

// Shared header rules (also used by ApiHttpRequest).
QString normaliseHeaderNames(const QString& headerBlock);
QString extractSetCookies(const QString& headerBlock);
QString mergeCookies(const QString& sent, const QString& received);
// An address as typed, with non-ASCII characters, blanks and control bytes percent-encoded (UTF-8).
QByteArray encodeUrl(const QString& url);
// True when name is a valid header name (RFC 9110 token) and value holds no CR, LF or NUL.
bool isValidHeader(const QByteArray& name, const QByteArray& value);

// One blocking transfer on libcurl, shared by httpRequest, ApiHttpRequest and DownloadToFile.
// Headers go out in the given order; the library adds only Host (and Content-Length with a body).
struct Transfer {
    QByteArray url;  // encoded
    QByteArray method = "GET";
    bool sendBody = false;
    QByteArray body;
    QList<QByteArray> headers;  // "Name: value"
    bool followRedirects = true;
    // host:port (scheme:// in front for SOCKS), or empty for a direct line; the environment's
    // proxy variables (also NO_PROXY) are never used.
    QByteArray proxy;
    QByteArray proxyUser, proxyPassword;  // Basic, sent to the proxy only, never to the server
    QByteArray user, password;            // server credentials
    bool serverBasic = false;             // true: sent up front (Basic); false: only when the server asks
    int connectTimeoutMs = 0;             // 0: library default
    int stallTimeoutMs = 0;               // below lowSpeedBytes a second for this long ends it; 0: no limit
    int lowSpeedBytes = 1;                // bytes a second that count as progress for stallTimeoutMs
    int totalTimeoutMs = 0;               // 0: no limit
    qint64 maxBodyBytes = 0;              // a body announced or received longer than this ends it; 0: no limit
    const char* protocols = "http,https";
    bool failOnHttpError = false;  // a status of 400 or more fails the transfer
    const StopToken* stop = nullptr;
    // Receives the body as it arrives; returning false aborts. Unset: the body is kept in the result.
    std::function<bool(const char*, size_t)> sink;
    // Bytes received so far and expected (0 while unknown); called often, also while idle.
    std::function<void(qint64 done, qint64 total)> progress;
};

enum class TransferStage { Done, BadUrl, Send, NoResponse, Read, Stopped, Local };

struct TransferResult {
    TransferStage stage = TransferStage::BadUrl;
    bool ok() const { return stage == TransferStage::Done; }
    bool requestSent = false;  // connected and handed the request over
    bool headersReceived = false;
    int status = 0;
    QByteArray headers;  // the final response's header block, status line first, CR LF separated
    QByteArray body;
    QString error;          // the library's message, for logs
    int code = 0;           // the library's result code (0 when done)
    bool tooLarge = false;  // ended by maxBodyBytes (stage Read)
    bool timedOut = false;  // ended by a time-out, the low-speed limit or the total deadline
};

// One connection kept open across the transfers of a batch (a set of files from one server): pass the
// same Session to each perform() and the library reuses the connection, its TLS session and the
// resolved address instead of setting them up per file. One thread at a time; not copyable.
class Session {
   public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    friend TransferResult perform(const Transfer& transfer, Session* session);
    void* handle_ = nullptr;  // the library's easy handle, made at the first transfer
};

// session: null for a transfer on a connection of its own.
TransferResult perform(const Transfer& transfer, Session* session = nullptr);

// Why a transfer failed, for a log line: a short Chinese reason with the library's message in
// parentheses ("无法连接代理服务器（Failed to connect ...）"); empty when it is done. viaProxy: the
// transfer went through a proxy, so a connection that could not be made is the proxy's.
QString failureText(const TransferResult& result, bool viaProxy = false);

}  // namespace net
