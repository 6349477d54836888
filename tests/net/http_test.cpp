#include "net/http.h"

#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <thread>

#include "shell/job.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/loopback_server.h"

namespace {

QString url(const fx::LoopbackServer& s, const char* path = "/") {
    return QString::fromStdString(s.url()) + path;
}

std::vector<std::string> names(const fx::HttpRequest& r) {
    return r.headerNames();
}

const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

TEST(HttpRequest, AddsDefaultHeadersInOrder) {
    fx::LoopbackServer server([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, "ok"}; });
    struct Case {
        int method;
        const char* verb;
        std::vector<std::string> headers;
    };
    const std::vector<Case> cases = {
        {0, "GET", {"Host", "Accept", "Referer", "Accept-Language", "User-Agent"}},
        {1, "POST", {"Host", "Accept", "Referer", "Accept-Language", "User-Agent", "Content-Type", "Content-Length"}},
    };
    for (const Case& c : cases) {
        server.clear();
        net::HttpRequestOptions o;
        o.url = url(server, "/page?q=1");
        o.method = c.method;
        o.bodyText = c.method == 1 ? QStringLiteral("a=1") : QString();
        const net::HttpResult r = net::httpRequest(o);
        EXPECT_EQ(r.body, "ok");
        EXPECT_EQ(r.status, 200);
        ASSERT_EQ(server.requestCount(), 1u);
        const fx::HttpRequest req = server.requests()[0];
        EXPECT_EQ(req.method, c.verb);
        EXPECT_EQ(names(req), c.headers) << c.verb;
        EXPECT_EQ(req.header("Accept"), "*/*");
        EXPECT_EQ(req.header("Referer"), o.url.toStdString());
        EXPECT_EQ(req.header("Accept-Language"), "zh-cn");
        EXPECT_EQ(req.header("User-Agent"), kUserAgent);
        if (c.method == 1) {
            EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
            EXPECT_EQ(req.body, "a=1");
        }
    }
}

TEST(HttpRequest, CallerHeadersWinAndAreNormalised) {
    fx::LoopbackServer server;
    net::HttpRequestOptions o;
    o.url = url(server);
    o.extraHeaders = QStringLiteral("referer: http://example.invalid/\r\nx-trace-id: 7\r\nConnection: keep-alive");
    net::httpRequest(o);
    ASSERT_EQ(server.requestCount(), 1u);
    const fx::HttpRequest req = server.requests()[0];
    EXPECT_EQ(names(req),
              (std::vector<std::string>{"Host", "Referer", "X-Trace-Id", "Accept", "Accept-Language", "User-Agent"}));
    EXPECT_EQ(req.header("Referer"), "http://example.invalid/");

    // Without completion only the caller's headers go out.
    server.clear();
    o.completeHeaders = false;
    o.normaliseHeaderNames = false;
    o.extraHeaders = QStringLiteral("x-one: 1");
    net::httpRequest(o);
    EXPECT_EQ(names(server.requests()[0]), (std::vector<std::string>{"Host", "x-one"}));
}

TEST(HttpRequest, MethodsAndBodies) {
    fx::LoopbackServer server;
    struct Case {
        int method;
        QString text;
        QByteArray bytes;
        std::string verb, body;
    };
    const std::vector<Case> cases = {
        {3, QStringLiteral("名=1"), {}, "PUT", "\xE5\x90\x8D=1"},
        {8, QStringLiteral("ignored"), QByteArray("\x00\x01raw", 5), "PATCH", std::string("\x00\x01raw", 5)},
        {5, {}, {}, "DELETE", ""},
        {42, {}, {}, "GET", ""},
    };
    for (const Case& c : cases) {
        server.clear();
        net::HttpRequestOptions o;
        o.url = url(server);
        o.method = c.method;
        o.bodyText = c.text;
        o.bodyBytes = c.bytes;
        net::httpRequest(o);
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].method, c.verb);
        EXPECT_EQ(server.requests()[0].body, c.body) << c.verb;
    }
}

TEST(HttpRequest, CookiesAreExtractedAndMerged) {
    fx::LoopbackServer server([](const fx::HttpRequest&) {
        return fx::HttpResponse{200, {{"Set-Cookie", "a=1; path=/"}, {"Set-Cookie", "b=2"}}, "x"};
    });
    net::HttpRequestOptions o;
    o.url = url(server);
    o.cookies = QStringLiteral("Cookie: a=0; c=3");
    const net::HttpResult r = net::httpRequest(o);
    EXPECT_EQ(server.requests()[0].header("Cookie"), "a=0; c=3");
    EXPECT_EQ(r.responseCookies, QStringLiteral("a=1"));
    EXPECT_EQ(r.cookies, QStringLiteral("a=1; c=3"));
    EXPECT_TRUE(r.headers.contains(QStringLiteral("Set-Cookie: b=2")));
    EXPECT_FALSE(r.headers.startsWith(QStringLiteral("HTTP/")));
}

TEST(HttpHelpers, CookieMerge) {
    struct Case {
        const char *sent, *received, *merged;
    };
    const Case cases[] = {
        {"a=0; c=3", "a=1", "a=1; c=3"},
        {"a=0;", "b=2;", "b=2; a=0"},
        {"a=0; s=1", "s=deleted", "a=0"},
        {"x=1; x=1", "", "x=1"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::mergeCookies(QString::fromUtf8(c.sent), QString::fromUtf8(c.received)),
                  QString::fromUtf8(c.merged))
            << c.sent << " + " << c.received;
}

TEST(HttpHelpers, HeaderNames) {
    EXPECT_EQ(net::normaliseHeaderNames(QStringLiteral("x-my-header: a-b\r\nno colon\r\n\r\ncontent-TYPE: t:1")),
              QStringLiteral("X-My-Header: a-b\r\nContent-TYPE: t:1"));
    EXPECT_EQ(net::extractSetCookies(QStringLiteral("SET-COOKIE: k=v;x\r\nX-Set-Cookie: n=1;\r\nset-cookie: z=9")),
              QStringLiteral("k=v"));
}

// Addresses reach log lines and messages: never a password or a token, never a second line, never a
// picture's whole payload.
TEST(HttpHelpers, ShownAddress) {
    const QString longPath = QStringLiteral("https://h.example/") + QString(300, u'a');
    const struct {
        QString typed, shown;
    } cases[] = {
        {"https://user:secret@h.example/a/b.json?token=abc#part", "https://h.example/a/b.json"},
        {"http://h.example/x.jpg\n?sig=1", "http://h.example/x.jpg"},
        {"data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,…"},
        {"../outside.png", "../outside.png"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"  a\r\nb  ", "a b"},
        {longPath, longPath.left(160) + QStringLiteral("…")},
    };
    for (const auto& c : cases) EXPECT_EQ(net::shownAddress(c.typed), c.shown) << c.typed.toStdString();
}

TEST(HttpRequest, RedirectsFollowedOrNot) {
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        if (r.path() == "/old") return fx::HttpResponse{302, {{"Location", "/new"}}, "moved"};
        return fx::HttpResponse{200, {}, "new"};
    });
    for (const bool noRedirect : {false, true}) {
        net::HttpRequestOptions o;
        o.url = url(server, "/old");
        o.noRedirect = noRedirect;
        const net::HttpResult r = net::httpRequest(o);
        EXPECT_EQ(r.status, noRedirect ? 302 : 200);
        EXPECT_EQ(r.body, noRedirect ? "moved" : "new");
    }
}

// A given proxy carries every request, also for hosts that NO_PROXY in the environment exempts.
TEST(HttpRequest, ProxyGetsBasicCredentials) {
    fx::LoopbackServer proxy([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, "via proxy"}; });
    net::HttpRequestOptions o;
    o.url = QStringLiteral("http://127.0.0.1:9/target");  // never reached: the proxy answers
    o.proxy = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    o.proxyUser = QStringLiteral("user");
    o.proxyPassword = QStringLiteral("p:ss");
    for (const char* exempt : {"", "NO_PROXY", "no_proxy"}) {
        SCOPED_TRACE(exempt);
        std::optional<fx::EnvVar> noProxy;
        if (*exempt) noProxy.emplace(exempt, QStringLiteral("*"));
        proxy.clear();
        const net::HttpResult r = net::httpRequest(o);
        EXPECT_EQ(r.body, "via proxy");
        ASSERT_EQ(proxy.requestCount(), 1u);
        EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.1:9/target");
        EXPECT_EQ(proxy.requests()[0].header("Proxy-Authorization"), "Basic dXNlcjpwOnNz");
    }
}

TEST(HttpRequest, FailuresGiveEmptyBodyAndNoStatus) {
    fx::LoopbackServer server([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, "late", 8000}; });
    net::HttpRequestOptions o;
    o.url = url(server);
    o.timeout = 2;
    net::HttpResult r = net::httpRequest(o);
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.timedOut);

    // Why, in Chinese, with the library's own words in parentheses.
    const struct {
        const char* url;
        const char* reason;
    } cases[] = {
        {"not a url", "地址无效（"},
        {"http://127.0.0.1:9/", "无法连接服务器（"},
    };
    for (const auto& c : cases) {
        o.url = QString::fromUtf8(c.url);
        r = net::httpRequest(o);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.failure.startsWith(QString::fromUtf8(c.reason)) && r.failure.endsWith(QStringLiteral("）")))
            << c.url << ": " << r.failure.toStdString();
    }

    // An error status is an answer: what it means is for the caller to say.
    fx::LoopbackServer failing([](const fx::HttpRequest&) { return fx::HttpResponse{500, {}, "{}"}; });
    o.url = url(failing);
    r = net::httpRequest(o);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.failure, QString());
}

TEST(HttpRequest, StopAbortsTransfer) {
    fx::LoopbackServer server([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, "late", 60000}; });
    StopToken stop;
    std::thread stopper([&] {
        while (server.requestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.requestStop();
    });
    net::HttpRequestOptions o;
    o.url = url(server);
    o.timeout = 120;
    o.stop = &stop;
    const net::HttpResult r = net::httpRequest(o);
    stopper.join();
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(r.status, 0);
}

}  // namespace
