#include "text/similarity.h"

#include <QUrlQuery>
#include <mutex>

#include "ai/similarity.h"
#include "support/loopback_server.h"
#include "support/tool_fixture.h"

namespace {
const QString kText1 = similarity::kText1;
const QString kText2 = similarity::kText2;
const QString kResult = similarity::kResult;
const QString kHint = similarity::kHint;

// The hint starts without a leading space, while the tests expect one afterwards, so they notice a
// job that does not rewrite the label.
ControlTable similarityPage() {
    return {{kText1, ControlKind::MultiEdit, QStringLiteral("测试1")},
            {kText2, ControlKind::MultiEdit, QStringLiteral("测试2")},
            {kResult, ControlKind::Edit, {}},
            {kHint, ControlKind::Label, QStringLiteral("0代表完全不同，100代表完全相同")}};
}

// The fields of a form body, decoded.
QMap<QString, QString> formFields(const std::string& body) {
    QMap<QString, QString> fields;
    // Splitting comes before decoding, so an escaped & or = inside a value cannot be taken for a
    // separator. The map sorts by name, and a repeated name keeps its last value.
    for (const QString& pair : QString::fromStdString(body).split(QLatin1Char('&'))) {
        const QString name = pair.section(QLatin1Char('='), 0, 0);
        fields.insert(name, QString::fromStdString(fx::percentDecode(pair.section(QLatin1Char('='), 1).toStdString())));
    }
    return fields;
}

class SimilarityTest : public ToolTest {
   protected:
    SimilarityTest() : ToolTest(similarityPage()) {}
    void SetUp() override {
        ToolTest::SetUp();
        server.setHandler([this](const fx::HttpRequest&) {
            std::lock_guard lock(mutex);
            hintDuringRequest = form.text(kHint);
            return fx::HttpResponse{200, {{"Content-Type", "application/json"}}, R"({"data":0.5})"};
        });
        app.services.setValue(settings::kSimilarityUrl, QString::fromStdString(server.url()) + "/");
        app.services.setValue(settings::kSimilarityKey, QStringLiteral("k&y=1"));
    }

    fx::LoopbackServer server;
    std::mutex mutex;
    QString hintDuringRequest;
};

TEST_F(SimilarityTest, ShowsTheAnswerAsAWholePercentRoundedDown) {
    struct Case {
        std::string answer;
        const char* shown;
    };
    const Case cases[] = {
        {R"({"data":0.75})", "文本相似度：75%"},    {R"({"data":1})", "文本相似度：100%"},
        {R"({"data":0})", "文本相似度：0%"},        {R"({"data":0.57})", "文本相似度：57%"},
        {R"({"data":"0.999"})", "文本相似度：99%"},
    };
    for (const Case& c : cases) {
        server.setHandler([&c](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, c.answer}; });
        form.setText(kResult, QStringLiteral("旧结果"));
        log.lines.clear();
        run(similarityJob);
        EXPECT_EQ(form.text(kResult), QString::fromUtf8(c.shown)) << c.answer;
        EXPECT_EQ(form.text(kHint), QStringLiteral(" 0代表完全不同，100代表完全相同"));
        // One line, the result as the box shows it.
        EXPECT_EQ(log.lines, QStringList{QString::fromUtf8(c.shown).replace(QStringLiteral("文本相似度："),
                                                                          QStringLiteral("相似度检测完成：文本相似度"))})
            << c.answer;
    }
}

// A check without a number is no 0 %: the box says it failed and the log says why.
TEST_F(SimilarityTest, AFailedCheckShowsFailedAndLogsWhy) {
    struct Case {
        const char* what;
        int status;  // 0: nobody at the address; -1: no address set
        std::string answer;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP 500 with a number", 500, R"({"data":0.9})", "HTTP 500"},
        {"not JSON", 200, "<html>busy</html>", "不是 JSON"},
        {"empty", 200, "", "答复为空"},
        {"no number", 200, R"({"code":1})", "没有相似度"},
        {"a word for a number", 200, R"({"data":"高"})", "没有相似度"},
        {"unreachable", 0, "", "没有答复：711"},
        {"no address", -1, "", "服务设置"},
    };
    for (const Case& c : cases) {
        server.setHandler([&c](const fx::HttpRequest&) { return fx::HttpResponse{c.status, {}, c.answer}; });
        QString address = QString::fromStdString(server.url());
        if (c.status == 0) address = QStringLiteral("http://127.0.0.1:9");
        if (c.status < 0) address.clear();
        app.services.setValue(settings::kSimilarityUrl, address);
        form.setText(kResult, QStringLiteral("旧结果"));
        log.lines.clear();
        run(similarityJob);
        EXPECT_EQ(form.text(kResult), QStringLiteral("文本相似度：检测失败")) << c.what;
        EXPECT_EQ(form.text(kHint), QStringLiteral(" 0代表完全不同，100代表完全相同"));
        ASSERT_EQ(log.lines.size(), 1) << c.what << "\n" << log.shown();
        EXPECT_TRUE(log.lines[0].contains(QString::fromUtf8(c.reason))) << c.what << ": " << log.shown();
        // Nobody at the address: the library's own reason follows the number.
        if (c.status == 0) EXPECT_TRUE(log.lines[0].endsWith(QStringLiteral("）"))) << log.shown();
    }
}

TEST_F(SimilarityTest, SendsBothTextsAndTheKeyIntactAsAUtf8Form) {
    const QString tricky = QStringLiteral("甲&乙=丙 100%+\n第二行");
    // The second pair is empty: all three fields must be sent even then.
    for (const auto& [first, second] : {std::pair{tricky, QStringLiteral("原文")}, std::pair{QString(), QString()}}) {
        server.clear();
        form.setText(kText1, first);
        form.setText(kText2, second);
        run(similarityJob);
        ASSERT_EQ(server.requestCount(), 1u);
        const fx::HttpRequest r = server.requests()[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path(), "/text_xiangsi_yange");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        const auto fields = formFields(r.body);
        EXPECT_EQ(fields.keys(), (QStringList{"key", "text1", "text2"}));
        EXPECT_EQ(fields.value("text1"), first);
        EXPECT_EQ(fields.value("text2"), second);
        EXPECT_EQ(fields.value("key"), QStringLiteral("k&y=1"));
    }
    // Filled by the handler from SetUp, which this test must therefore leave in place.
    EXPECT_EQ(hintDuringRequest, QStringLiteral("正在检测，请稍后"));
}

// Out-of-range answers are clamped and NaN becomes 0. 0.29 * 100 is 28.999999999999996, yet 29 is
// expected.
TEST(SimilarityPercent, StaysWithinZeroAndHundred) {
    EXPECT_EQ(similarityPercent(-0.5), 0);
    EXPECT_EQ(similarityPercent(7), 100);
    EXPECT_EQ(similarityPercent(std::nan("")), 0);
    EXPECT_EQ(similarityPercent(0.29), 29);
}
}  // namespace
