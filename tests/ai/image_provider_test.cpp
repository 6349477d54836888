/*
 * Drives GenerateImage against a loopback HTTP server and checks both ends: the request the
 * service receives, and the answer or reason the caller gets back. A test stores provider and
 * address through use(), calls GenerateImage, then reads the picture addresses out of the answer
 * with addressesOf. The "openai" provider takes URLs or base64 pictures out of JSON, while "plain"
 * hands the reply body on untouched. Base64 pictures become local files, which stay usable until
 * releaseImageAddress is called. A failure is an empty answer plus a reason written through the
 * last argument.
 */
#include "ai/image_provider.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/retry.h"
#include "shell/serviceconfig.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"
#include "textkit/text.h"

namespace {
// PNG encoding of a single-colour picture. The tests compare these bytes with the saved file one
// for one, so a provider has to write what it decoded and not encode the picture anew.
QByteArray pngBytes(int w, int h, QRgb color) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return b.data();
}

// An address runs from the originUrl key to the next double quote, so a raw quote inside a URL
// would cut it short.
QStringList addressesOf(const QString& answer) {
    return textkit::ExtractAllBetween(answer, QStringLiteral("originUrl\":\""), QStringLiteral("\""));
}

fx::HttpResponse json(const nlohmann::json& j, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, j.dump()};
}

class ImageProvider : public ::testing::Test {
   protected:
    // Environment variables win over stored settings, so one set on the machine running the tests
    // would override what use() stores.
    void SetUp() override { fx::clearServiceEnv(); }
    void use(const QString& provider, const QString& url) {
        config.setValue(settings::kImageProvider, provider);
        config.setValue(settings::kImageUrl, url);
    }
    ServiceConfig config;
};

TEST_F(ImageProvider, OpenAiRequestAndUrlAnswers) {
    fx::LoopbackServer server([](const fx::HttpRequest&) {
        return json(
            {{"created", 1},
             {"data",
              {{{"url", "http://img.test/a.png"}, {"revised_prompt", "x"}}, {{"url", "http://img.test/b\"c.png"}}}}});
    });
    config.setValue(settings::kImageModel, QStringLiteral("pic-1"));
    config.setValue(settings::kImageKey, QStringLiteral("k-123"));

    // A base address, and the full endpoint address pasted as it is.
    for (const char* base : {"/v1/", "/v1/images/generations"}) {
        // Drops the requests of the pass before, so that the count of 1 below holds for each base
        // address.
        server.clear();
        // Both spellings must reach the same path: "/v1/" gets "images/generations" added without
        // a doubled slash, and the full endpoint gets nothing added.
        use(QStringLiteral("openai"), QString::fromStdString(server.url()) + QString::fromUtf8(base));
        const QString answer = GenerateImage(config, QStringLiteral("画一只猫 \"quoted\""));
        // The raw quote in the second URL has to come back as %22, because a double quote ends an
        // address in the answer.
        EXPECT_EQ(addressesOf(answer),
                  (QStringList{QStringLiteral("http://img.test/a.png"), QStringLiteral("http://img.test/b%22c.png")}));

        ASSERT_EQ(server.requestCount(), 1u);
        const fx::HttpRequest req = server.requests().front();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.path(), "/v1/images/generations");
        EXPECT_EQ(req.header("Authorization"), "Bearer k-123");
        EXPECT_EQ(req.header("Content-Type"), "application/json");
        const auto body = nlohmann::json::parse(req.body);
        // Comparing parsed JSON ignores key order and escaping, but still fails on a missing or an
        // additional field.
        EXPECT_EQ(body, (nlohmann::json{{"model", "pic-1"}, {"prompt", "画一只猫 \"quoted\""}, {"n", 1}}));
    }
}

TEST_F(ImageProvider, OpenAiBase64AnswersBecomeFilesOnlyTheProviderMayHandOn) {
    const QByteArray png = pngBytes(80, 60, qRgb(10, 200, 30));
    // The same picture wrapped at 76 columns, as MIME encoders write it.
    std::string wrapped;
    const std::string plain = png.toBase64().toStdString();
    // Lines starting at 0, 152 and so on end in "\r\n", those at 76, 228 and so on in "\n", so the
    // decoder has to skip both kinds of line end.
    for (size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + (i % 152 ? "\n" : "\r\n");
    // More than 152 characters make at least three lines, which puts both kinds of line end inside
    // the data and not just after it.
    ASSERT_GT(plain.size(), 152u);
    // Three entries: unbroken base64, a malformed one, and the wrapped text behind a leading
    // space. Two addresses are expected below, so a bad entry is dropped without costing its
    // neighbours.
    fx::LoopbackServer server([&](const fx::HttpRequest&) {
        return json(
            {{"data", {{{"b64_json", plain}}, {{"b64_json", "@@not base64@@"}}, {{"b64_json", " " + wrapped}}}}});
    });
    use(QStringLiteral("openai"), QString::fromStdString(server.url()));

    const QStringList addresses = addressesOf(GenerateImage(config, QStringLiteral("p")));
    ASSERT_EQ(addresses.size(), 2);
    QFile second(QUrl(addresses.last()).toLocalFile());
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(second.readAll(), png);
    second.close();
    // The first picture is read only after this call, which shows that releasing one address
    // leaves the other's file in place.
    releaseImageAddress(addresses.last());
    const QString address = addresses.first();
    ASSERT_TRUE(address.startsWith(QStringLiteral("file://")));
    const QString path = QUrl(address).toLocalFile();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), png);
    f.close();
    EXPECT_TRUE(imageAddressUsable(address));

    releaseImageAddress(address);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(imageAddressUsable(address));
}

// The scheme is matched without regard to case and may be missing altogether. Other schemes, a
// local file the provider did not hand out and an empty address are refused.
TEST_F(ImageProvider, UsableAddresses) {
    const struct {
        const char* address;
        bool usable;
    } cases[] = {
        {"http://a.test/x.jpg", true}, {"HTTPS://a.test/x.jpg", true}, {"a.test/x.jpg", true},
        {"file:///etc/hosts", false},  {"ftp://a.test/x.jpg", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(imageAddressUsable(QString::fromUtf8(c.address)), c.usable) << c.address;
}

TEST_F(ImageProvider, PlainSendsThePromptFieldAndPassesTheAnswerThrough) {
    // Not valid JSON as a whole, so the test would fail if the plain provider parsed or rewrote
    // the reply.
    const std::string reply = "whatever {\"originUrl\":\"http://x/1.jpg\"} 随意";
    fx::LoopbackServer server([&](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, reply}; });
    use(QStringLiteral("plain"), QString::fromStdString(server.url()) + QStringLiteral("/gen?v=2"));

    // Unescaped, "&" would end the form field and "+" could be read as a space; the round trip
    // through percentDecode shows that the prompt arrives whole.
    const QString prompt = QStringLiteral("春天 & a=b+c");
    EXPECT_EQ(GenerateImage(config, prompt), QString::fromStdString(reply));
    ASSERT_EQ(server.requestCount(), 1u);
    const fx::HttpRequest req = server.requests().front();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/gen?v=2");
    // rfind with start 0 can match only at the very beginning. The assertion also protects
    // substr(7) below, which throws on a body shorter than the 7 characters of "prompt=".
    ASSERT_EQ(req.body.rfind("prompt=", 0), 0u);
    EXPECT_EQ(fx::percentDecode(req.body.substr(7)), prompt.toStdString());
}

TEST_F(ImageProvider, FailuresAnswerEmptyWithAReason) {
    // The status is judged before the body: a 500 carrying a valid picture still fails. With
    // status 200, an empty data list and a body lacking the data list get different reasons.
    const struct {
        const char* provider;
        int status;  // 0: nobody at the address
        std::string body;
        const char* reason;
    } cases[] = {
        {"openai", 500, R"({"data":[{"url":"http://x/1.jpg"}]})", "图片服务返回错误（HTTP 500）"},
        {"openai", 200, "not json", "图片服务的应答无法识别"},
        {"openai", 200, R"({"data":[]})", "图片服务的应答里没有图片"},
        {"openai", 200, R"({"error":{"message":"bad key"}})", "图片服务的应答无法识别"},
        {"openai", 0, "", "图片服务没有应答：无法连接服务器（"},
        {"plain", 500, R"({"originUrl":"http://x/1.jpg"})", "图片服务返回错误（HTTP 500）"},
        {"plain", 404, "missing", "图片服务返回错误（HTTP 404）"},
        {"plain", 200, "", "图片服务的应答为空"},
        {"plain", 0, "", "图片服务没有应答：无法连接服务器（"},
    };
    for (const auto& c : cases) {
        fx::LoopbackServer server([&](const fx::HttpRequest&) { return fx::HttpResponse{c.status, {}, c.body}; });
        // For status 0 the server above exists but is never contacted, as the configured address
        // points elsewhere.
        use(QString::fromUtf8(c.provider),
            c.status ? QString::fromStdString(server.url()) : QStringLiteral("http://127.0.0.1:9"));
        QString why;
        EXPECT_TRUE(GenerateImage(config, QStringLiteral("p"), nullptr, &why).isEmpty()) << c.provider << c.body;
        // Only the start is compared, because the reason for an unreachable service goes on after
        // the opening bracket with text that the table leaves out.
        EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.reason))) << c.provider << c.body << ": " << why.toStdString();
    }
}

// A picture inside the answer counts against max_image_mb, and a trickling service meets the deadline.
TEST_F(ImageProvider, AnswersAreBoundInTimeAndSize) {
    // 20000 base64 characters decode to 15000 bytes, well past 0.01 MB. The slow reply has 235
    // bytes, sent 5 at a time every 50 ms, so it takes about 2.3 s against a time-out of 1 s
    // although no single pause comes near that.
    fx::LoopbackServer server([&](const fx::HttpRequest& r) {
        fx::HttpResponse resp = json({{"data", {{{"b64_json", QByteArray(20000, 'A').toStdString()}}}}});
        if (r.body.find("slow") != std::string::npos) {
            resp.body = std::string(200, ' ') + R"({"data":[{"url":"http://x/a.png"}]})";
            resp.trickleMs = 50;
            resp.trickleBytes = 5;
        }
        return resp;
    });
    use(QStringLiteral("openai"), QString::fromStdString(server.url()));
    config.setValue(settings::kMaxImageMb, QStringLiteral("0.01"));
    config.setValue(settings::kHttpTimeout, QStringLiteral("1"));
    QString why;
    EXPECT_TRUE(GenerateImage(config, QStringLiteral("big"), nullptr, &why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("上限"))) << why.toStdString();
    // Reuses why, so the check below also shows that a new failure replaces the reason of the one
    // before.
    EXPECT_TRUE(GenerateImage(config, QStringLiteral("slow"), nullptr, &why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("1 秒内"))) << why.toStdString();
}

TEST_F(ImageProvider, StartLineAndUnconfiguredCalls) {
    // Configured means a known provider and a non-empty address. Reachability plays no part: the
    // first two cases count as configured though nobody listens there.
    const struct {
        const char* provider;
        const char* url;
        bool configured;
    } cases[] = {
        {"openai", "http://127.0.0.1:9", true},
        {"plain", "http://127.0.0.1:9", true},
        {"openai", "", false},
        {"somebody", "http://127.0.0.1:9", false},
    };
    for (const auto& c : cases) {
        use(QString::fromUtf8(c.provider), QString::fromUtf8(c.url));
        EXPECT_EQ(imageProviderConfigured(config), c.configured) << c.provider;
        const QString line = imageProviderStartLine(config);
        if (c.configured) {
            EXPECT_EQ(line, QStringLiteral("初始化成功"));
        } else {
            EXPECT_TRUE(line.contains(QStringLiteral("服务设置"))) << line.toStdString();
            QString why;
            // An unconfigured call has to fail with a reason of its own, so callers need not ask
            // imageProviderConfigured first.
            EXPECT_TRUE(GenerateImage(config, QStringLiteral("p"), nullptr, &why).isEmpty());
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

TEST_F(ImageProvider, ConcurrentCallsKeepTheirOwnFiles) {
    const QByteArray red = pngBytes(4, 4, qRgb(255, 0, 0)), blue = pngBytes(5, 5, qRgb(0, 0, 255));
    fx::LoopbackServer server([&](const fx::HttpRequest& req) {
        // The reply depends on the prompt and not on arrival order, so the test holds whichever
        // thread gets through first.
        const bool isRed = nlohmann::json::parse(req.body)["prompt"] == "red";
        return json({{"data", {{{"b64_json", (isRed ? red : blue).toBase64().toStdString()}}}}});
    });
    use(QStringLiteral("openai"), QString::fromStdString(server.url()));

    // Each thread writes only its own element, and both are read after the joins, so no lock is
    // needed.
    QStringList got[2];
    std::thread a([&] { got[0] = addressesOf(GenerateImage(config, QStringLiteral("red"))); });
    std::thread b([&] { got[1] = addressesOf(GenerateImage(config, QStringLiteral("blue"))); });
    a.join();
    b.join();
    ASSERT_EQ(got[0].size(), 1);
    ASSERT_EQ(got[1].size(), 1);
    EXPECT_NE(got[0].first(), got[1].first());
    for (int i = 0; i < 2; ++i) {
        QFile f(QUrl(got[i].first()).toLocalFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Red and blue differ in size as well as colour, so a file shared or overwritten between
        // the calls shows up as wrong bytes.
        EXPECT_EQ(f.readAll(), i == 0 ? red : blue);
        releaseImageAddress(got[i].first());
    }
}

// Image requests share the text requests' retry rules: a busy service is asked again, a refusing one never.
TEST_F(ImageProvider, BusyAnswersAreAskedAgainRefusalsNever) {
    const struct {
        int firstStatus;
        size_t requests;
        const char* line;  // the retry line; nullptr: none, the call fails
    } cases[] = {
        {503, 2, "服务繁忙（HTTP 503），1秒后重试（第1次）"},
        {401, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstStatus);
        std::atomic<int> n{0};
        fx::LoopbackServer server([&](const fx::HttpRequest&) {
            // The first reply carries a picture too, but 1.jpg instead of 2.jpg, so the address in
            // the answer tells which reply was used.
            if (n++ == 0) return json({{"data", {{{"url", "http://x/1.jpg"}}}}}, c.firstStatus);
            return json({{"data", {{{"url", "http://x/2.jpg"}}}}});
        });
        use(QStringLiteral("openai"), QString::fromStdString(server.url()));
        QStringList lines;
        // waitScale 0 takes the real wait away, while the logged line still names the unscaled 1
        // second. Up to 3 retries are allowed, but the second request succeeds and ends the series
        // at 2.
        const AiRequest request{.retries = 3, .waitScale = 0, .log = [&](const QString& l) { lines << l; }};
        QString why;
        const QString answer = GenerateImage(config, QStringLiteral("p"), request, &why);
        EXPECT_EQ(server.requestCount(), c.requests);
        EXPECT_EQ(addressesOf(answer), c.line ? QStringList{QStringLiteral("http://x/2.jpg")} : QStringList{});
        EXPECT_EQ(lines, c.line ? QStringList{QString::fromUtf8(c.line)} : QStringList{});
        // The reason stays empty after a success, even when a retry came before it.
        EXPECT_EQ(why.isEmpty(), c.line != nullptr) << why.toStdString();
    }
}
}  // namespace
