// The text service's 测试 asks the model about a picture it has never seen: one that reads it answers
// right, one that ignores pictures can only guess.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <nlohmann/json.hpp>

#include "ai/service_check.h"
#include "shell/serviceconfig.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"

namespace {
// Reads the probe as a seeing model would: the colour of a corner, the digit from the lit segments.
struct Read {
    QString colour;
    int digit = -1;
};
Read readProbe(const QImage& picture) {
    Read out;
    const QRgb corner = picture.pixel(4, 4);
    const int r = qRed(corner), g = qGreen(corner), b = qBlue(corner);
    out.colour = r > g && r > b ? QStringLiteral("红色") : g > b ? QStringLiteral("绿色") : QStringLiteral("蓝色");
    // The digit's box is 44 x 84 in the middle of 128 x 128; a segment is lit where its middle is white.
    const QPoint o(42, 22);
    const QPoint middles[7] = {{22, 5}, {38, 21}, {38, 63}, {22, 78}, {5, 63}, {5, 21}, {22, 42}};
    QString lit;
    for (int i = 0; i < 7; ++i)
        if (qGray(picture.pixel(o + middles[i])) > 200) lit += QChar(u'a' + i);
    const char* const digits[10] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                    "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};
    for (int d = 0; d < 10; ++d)
        if (lit == QLatin1String(digits[d])) out.digit = d;
    return out;
}

QImage pictureOf(const std::string& body) {
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return {};
    for (const auto& part : j["messages"][0]["content"])
        if (part.is_object() && part.value("type", "") == "image_url") {
            const std::string url = part["image_url"].value("url", "");
            const std::string prefix = "data:image/jpeg;base64,";
            if (url.rfind(prefix, 0) != 0) return {};
            return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))),
                                    "JPEG");
        }
    return {};
}

fx::HttpResponse chat(const std::string& content) {
    return {200,
            {{"Content-Type", "application/json"}},
            nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()};
}
}  // namespace

// Every probe reads back as the colour and digit it claims, also after JPEG: a seeing model can know.
TEST(VisionProbe, EveryProbeShowsItsColourAndDigit) {
    for (quint32 seed = 0; seed < 60; ++seed) {
        const VisionProbe probe = makeVisionProbe(seed);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(probe.picture.save(&buffer, "JPEG", 90));
        const Read read = readProbe(QImage::fromData(jpeg, "JPEG"));
        EXPECT_EQ(read.colour, probe.colour) << seed;
        EXPECT_EQ(read.digit, probe.digit) << seed;
    }
}

TEST(VisionProbe, AnswersAreJudgedByColourAndDigit) {
    VisionProbe probe;
    probe.colour = QStringLiteral("红色");
    probe.digit = 7;
    const struct {
        const char* answer;
        VisionVerdict verdict;
    } cases[] = {{"红色，数字7", VisionVerdict::Saw},
                 {"底色是红的，上面写着七", VisionVerdict::Saw},
                 {"A red square with the digit seven", VisionVerdict::Saw},
                 {"紅色 ７", VisionVerdict::Saw},
                 {"红色，数字1", VisionVerdict::Half},
                 {"蓝色，数字7", VisionVerdict::Half},
                 {"蓝色，数字3", VisionVerdict::Blind},
                 {"我看不到图片", VisionVerdict::Blind},
                 {"", VisionVerdict::Blind}};
    for (const auto& c : cases) EXPECT_EQ(judgeVisionAnswer(QString::fromUtf8(c.answer), probe), c.verdict) << c.answer;
}

// A model that reads the picture is told apart from one that answers without it, and from a server
// that refuses pictures; the text check itself stays as it was.
TEST(VisionCheck, TellsASeeingModelFromABlindOne) {
    fx::clearServiceEnv();
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        const QImage picture = pictureOf(r.body);
        if (picture.isNull()) return chat("你好");  // the text question
        if (r.path() == "/refuses/chat/completions") return fx::HttpResponse{400, {}, R"({"error":"no images"})"};
        if (r.path() == "/blind/chat/completions") return chat("这是一张红色的图片，数字是5");
        const Read read = readProbe(picture);
        if (r.path() == "/half/chat/completions") return chat(read.colour.toStdString());
        return chat("底色" + read.colour.toStdString() + "，数字" + std::to_string(read.digit));
    });
    const struct {
        const char* path;
        bool ok;
        const char* starts;
    } cases[] = {{"/sees", true, "模型看到了图片（认出"},
                 {"/half", false, "模型只认出了一部分"},
                 {"/refuses", false, "请求失败（"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ServiceConfig config;
        config.setValue(settings::kTextProvider, QStringLiteral("openai"));
        config.setValue(settings::kTextUrl, QString::fromStdString(server.url()) + QString::fromUtf8(c.path));
        const ServiceCheck check = checkTextService(config);
        EXPECT_TRUE(check.ok);
        EXPECT_EQ(check.text, QStringLiteral("你好"));
        EXPECT_EQ(check.visionOk, c.ok);
        EXPECT_TRUE(check.vision.startsWith(QString::fromUtf8(c.starts))) << check.vision.toStdString();
    }
    // A blind model's fixed answer is right by chance at most once in 24 checks: over many checks it
    // is told apart nearly every time, and never passes as seeing when it misses the digit.
    ServiceConfig blind;
    blind.setValue(settings::kTextProvider, QStringLiteral("openai"));
    blind.setValue(settings::kTextUrl, QString::fromStdString(server.url()) + QStringLiteral("/blind"));
    int seen = 0;
    for (int i = 0; i < 12; ++i) {
        const ServiceCheck check = checkTextService(blind);
        if (check.visionOk) {
            ++seen;
            EXPECT_TRUE(check.vision.contains(QStringLiteral("红色和数字5")));
        } else {
            EXPECT_FALSE(check.vision.isEmpty());
        }
    }
    EXPECT_LT(seen, 12);
}
