/*
 * Runs net::ApiHttpRequest against a loopback server and checks both sides: the request as the
 * server received it and the result as the caller sees it. The server's handler makes up the
 * answer and records each request, so a test fills ApiHttpOptions, makes one blocking call and
 * then inspects both. Covered are default headers, cookies and credentials, a proxy, charset
 * decoding, numbered failure texts and bodies that are cut short. No outside network is needed.
 */
#include "net/apihttp.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include "support/gtest_qt.h"
#include "support/loopback_server.h"

namespace {

// The path must start with a slash, since it is appended directly to the server's base address.
QString url(const fx::LoopbackServer& s, const char* path = "/") {
    return QString::fromStdString(s.url()) + path;
}

// GB18030 is a superset of GBK and GB2312, so for the common characters used here the bytes are
// the same in all three. The result is a std::string so that it can be joined to and compared with
// raw bodies.
std::string gbk(const QString& s) {
    QStringEncoder encoder("GB18030");
    return QByteArray(encoder.encode(s)).toStdString();
}

TEST(ApiHttpRequest, SendsItsOwnDefaultHeaders) {
    fx::LoopbackServer server([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, "ok"}; });
    // The comparison below is on the whole list, so the order counts and a header added by the
    // HTTP library would fail the test.
    const std::vector<std::string> get = {"Host",         "User-Agent", "Accept", "Accept-Encoding", "Accept-Language",
                                          "Cache-Control"};
    const std::vector<std::string> post = {
        "Host",         "User-Agent",    "Accept",        "Accept-Encoding", "Accept-Language",
        "Content-Type", "Cache-Control", "Content-Length"};
    for (const int method : {0, 1}) {
        // Forgets the earlier round's request, so the count of 1 and index 0 below refer to this
        // method's request.
        server.clear();
        net::ApiHttpOptions o;
        o.url = url(server, "/ip?x=1");
        o.method = method;
        o.bodyText = method == 1 ? QStringLiteral("标题=春") : QString();
        const net::ApiHttpResult r = net::ApiHttpRequest(o);
        EXPECT_EQ(r.status, QStringLiteral("200 OK"));
        EXPECT_EQ(r.text, QStringLiteral("ok"));
        // Fatal, because the next line takes the first recorded request.
        ASSERT_EQ(server.requestCount(), 1u);
        const fx::HttpRequest req = server.requests()[0];
        EXPECT_EQ(req.target, "/ip?x=1");
        EXPECT_EQ(req.headerNames(), method == 1 ? post : get);
        EXPECT_EQ(req.header("User-Agent"), "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
        EXPECT_EQ(req.header("Accept"), "text/html, application/xhtml+xml, */*");
        EXPECT_EQ(req.header("Accept-Encoding"), "identity");
        EXPECT_EQ(req.header("Accept-Language"), "zh-cn");
        EXPECT_EQ(req.header("Cache-Control"), "no-cache");
        if (method == 1) {
            EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
            // Body text goes out in the Chinese encoding, not UTF-8: these three characters and
            // the equals sign make 7 bytes instead of 10.
            EXPECT_EQ(req.body, gbk(QStringLiteral("标题=春")));
        }
    }
}

TEST(ApiHttpRequest, ReturnsStatusHeadersLocationAndCookies) {
    fx::LoopbackServer server([](const fx::HttpRequest&) {
        // A Location sent with status 200 is no redirect. It is only handed back as it was
        // written, and the relative address stays relative.
        return fx::HttpResponse{200, {{"Location", "/elsewhere"}, {"Set-Cookie", "a=1; path=/"}}, "body"};
    });
    net::ApiHttpOptions o;
    o.url = url(server);
    o.cookies = QStringLiteral("a=0; c=3");
    o.extraHeaders = QStringLiteral("x-token: 9");
    o.user = QStringLiteral("me");
    o.password = QStringLiteral("secret");
    const net::ApiHttpResult r = net::ApiHttpRequest(o);
    EXPECT_EQ(r.status, QStringLiteral("200 OK"));
    EXPECT_EQ(r.statusCode(), 200);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.location, QStringLiteral("/elsewhere"));
    // The result merges the cookies sent with those the server set: a=0 is replaced by a=1, c=3 is
    // kept, and the path attribute is dropped.
    EXPECT_EQ(r.cookies, QStringLiteral("a=1; c=3"));
    EXPECT_EQ(r.bytes, "body");
    EXPECT_TRUE(r.headers.startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n")));
    const fx::HttpRequest req = server.requests()[0];
    EXPECT_EQ(req.header("X-Token"), "9");
    // Position matters here too: the credentials come straight after Host. Their value is the
    // Base64 form of user:password.
    EXPECT_EQ(req.headerNames()[1], "Authorization");
    EXPECT_EQ(req.header("Authorization"), "Basic bWU6c2VjcmV0");
    // The request still carries the cookies as given; the merge shows only in the result.
    EXPECT_EQ(req.header("Cookie"), "a=0; c=3");
}

TEST(ApiHttpRequest, GoesThroughProxyWithCredentials) {
    fx::LoopbackServer proxy([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, "1.2.3.4"}; });
    net::ApiHttpOptions o;
    // Nothing is expected to listen at this address, so the answer can only have come from the
    // proxy, which replies itself and forwards nothing.
    o.url = QStringLiteral("http://127.0.0.1:9/ip");
    o.proxy = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    o.proxyUser = QStringLiteral("pu");
    o.proxyPassword = QStringLiteral("pp");
    EXPECT_EQ(net::ApiHttpRequest(o).text, QStringLiteral("1.2.3.4"));
    ASSERT_EQ(proxy.requestCount(), 1u);
    // A plain http request to a proxy names the full address in its request line, where a direct
    // one has only the path.
    EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.1:9/ip");
    EXPECT_EQ(proxy.requests()[0].header("Proxy-Authorization"), "Basic cHU6cHA=");
}

TEST(ApiHttpRequest, DecodesTheDeclaredCharset) {
    const QString words = QStringLiteral("中文网页");
    struct Case {
        std::string body;
        const char* what;
    };
    // The handler sends no Content-Type, so the charset must be found in the page itself: in
    // either meta form, in upper or lower case, with or without quotes. A page that declares none
    // is read as Chinese GB text.
    const Case cases[] = {
        {"<html><head><meta charset=\"utf-8\"></head>" + words.toStdString(), "utf-8"},
        {"<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">" + words.toStdString(), "UTF-8"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">" + gbk(words), "gb2312"},
        {"<p>" + gbk(words) + "</p>", "none"},
    };
    for (const Case& c : cases) {
        // A new server for each row, whose handler holds the row by reference; it is gone before
        // the loop moves on.
        fx::LoopbackServer server([&c](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, c.body}; });
        net::ApiHttpOptions o;
        o.url = url(server);
        const net::ApiHttpResult r = net::ApiHttpRequest(o);
        EXPECT_TRUE(r.text.contains(words)) << c.what << ": " << r.text.toStdString();
        // Decoding affects only the text. The bytes stay exactly as received.
        EXPECT_EQ(r.bytes.toStdString(), c.body);
    }
}

TEST(ApiHttpRequest, NumberedFailures) {
    // Holds its answer back well past the timeout of 2 set in the last row. The row with the
    // malformed header uses this server too, but fails before anything is sent.
    fx::LoopbackServer stalling([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, "late", 8000}; });
    struct Case {
        QString url;
        int timeout;
        QString extraHeaders;
        bool normalise;
        QString status;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("not a url"), 0, {}, true, QStringLiteral("701 解析URL地址失败!")},
        {QStringLiteral("ftp://127.0.0.1/x"), 0, {}, true, QStringLiteral("701 解析URL地址失败!")},
        {QStringLiteral("http://"), 0, {}, true, QStringLiteral("701 解析URL地址失败!")},
        {url(stalling), 0, QStringLiteral("no colon here"), false, QStringLiteral("710 设置协议头失败!")},
        {QStringLiteral("http://127.0.0.1:9/"), 0, {}, true, QStringLiteral("711 发送请求失败!")},
        {url(stalling), 2, {}, true, QStringLiteral("712 服务器未响应!")},
    };
    for (const Case& c : cases) {
        net::ApiHttpOptions o;
        o.url = c.url;
        o.timeout = c.timeout;
        o.extraHeaders = c.extraHeaders;
        o.normaliseHeaderNames = c.normalise;
        const net::ApiHttpResult r = net::ApiHttpRequest(o);
        EXPECT_EQ(r.status, c.status) << c.url.toStdString();
        // A request that went to the network carries the library's reason; a refused address or header none.
        const bool sent = c.status.startsWith(QLatin1String("711")) || c.status.startsWith(QLatin1String("712"));
        EXPECT_EQ(r.error.isEmpty(), !sent) << r.error.toStdString();
        // For a request that was sent, the status line is the status followed by the library's
        // reason in full-width brackets; otherwise it is the status alone.
        EXPECT_EQ(r.statusLine(), sent ? c.status + "（" + r.error + "）" : c.status);
        EXPECT_TRUE(r.text.isEmpty());
        // A failure text starts with a number too, but is no status.
        EXPECT_EQ(r.statusCode(), 0) << c.url.toStdString();
        EXPECT_FALSE(r.succeeded());
    }

    // An error status with a whole body is complete, but no success.
    fx::LoopbackServer failing([](const fx::HttpRequest&) { return fx::HttpResponse{500, {}, R"({"data":0.9})"}; });
    net::ApiHttpOptions o;
    o.url = url(failing);
    const net::ApiHttpResult r = net::ApiHttpRequest(o);
    // Two separate questions: complete says the whole body arrived, succeeded also looks at the
    // status. A caller that needs a usable answer cannot go by complete alone.
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.statusCode(), 500);
    EXPECT_FALSE(r.succeeded());
}

TEST(ApiHttpRequest, ABodyCutBySizeOrDeadlineIsNotComplete) {
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        fx::HttpResponse resp{200, {}, std::string(4096, 'x')};
        // 4096 bytes in steps of 64 take 64 steps of 200 ms, nearly 13 seconds, far beyond the
        // total limit of 1 second in the last row.
        if (r.path() == "/trickle") {
            resp.trickleMs = 200;
            resp.trickleBytes = 64;
        }
        return resp;
    });
    struct Case {
        const char* path;
        qint64 maxBytes;
        int total;
        bool complete;
    };
    // Zero means no limit. The first row sets neither limit and gets everything, the second stops
    // at 1024 of 4096 bytes, and the third runs out of time.
    for (const Case& c : {Case{"/", 0, 0, true}, Case{"/", 1024, 0, false}, Case{"/trickle", 0, 1, false}}) {
        net::ApiHttpOptions o;
        o.url = url(server, c.path);
        o.maxBodyBytes = c.maxBytes;
        o.totalTimeout = c.total;
        const net::ApiHttpResult r = net::ApiHttpRequest(o);
        EXPECT_EQ(r.complete, c.complete) << c.path << " " << c.maxBytes;
        // The status arrived before the body was cut, so it still reads 200 OK. Only the complete
        // flag tells a cut body from a whole one.
        EXPECT_EQ(r.status, QStringLiteral("200 OK")) << c.path;
    }
}

}  // namespace
