#include "text/chat.h"

#include <nlohmann/json.hpp>

#include "support/loopback_server.h"
#include "support/tool_fixture.h"

namespace {
// The answer box starts with text of its own, so a test can tell a box left alone from one that
// was emptied.
ControlTable chatPage() {
    return {{chat::kQuestionBox, ControlKind::MultiEdit, QStringLiteral("帮我写个藏头诗，主题是：马到成功")},
            {chat::kAnswerBox, ControlKind::MultiEdit, QStringLiteral("更新日志记录：")}};
}

class ChatTest : public ToolTest {
   protected:
    ChatTest() : ToolTest(chatPage()) {}
    void useRelay(const fx::LoopbackServer& relay) {
        app.services.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    }
};

TEST(ChatQuestion, KeepsAtMost400GbkBytesAndNeverSplitsACharacter) {
    const QString han = QStringLiteral("中");
    const QString emoji = QStringLiteral("😀");  // four bytes in GB18030, two UTF-16 units
    struct Case {
        QString text;
        QString kept;
    };
    // 中 takes two bytes, so 200 of them fill the 400. One letter and 199 make 399, and a further 中
    // would make 401. 198 and the emoji are exactly 400, while 199 and the emoji would be 402, so
    // there the emoji is dropped whole.
    const Case cases[] = {
        {QStringLiteral("short"), QStringLiteral("short")},
        {han.repeated(1000), han.repeated(200)},
        {QStringLiteral("a") + han.repeated(300), QStringLiteral("a") + han.repeated(199)},
        {han.repeated(198) + emoji + QStringLiteral("b"), han.repeated(198) + emoji},
        {han.repeated(199) + emoji, han.repeated(199)},
        {QString(400, QLatin1Char('x')) + QStringLiteral("y"), QString(400, QLatin1Char('x'))},
        {QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(chat::limitedQuestion(c.text), c.kept) << c.text.size();
}

TEST_F(ChatTest, AnAnswerOfThreeLinesShowsAsThreeLinesInPlaceOfTheOldText) {
    fx::LoopbackServer relay([](const fx::HttpRequest& r) {
        // The question itself picks the line ends, so one server covers both forms.
        const bool crlf = r.query("u_t") == "crlf";
        return fx::HttpResponse{200, {}, nlohmann::json({{"data", crlf ? "一\r\n二\r\n三" : "一\n二\n三"}}).dump()};
    });
    useRelay(relay);
    for (const char* question : {"lf", "crlf"}) {
        form.setText(chat::kQuestionBox, QString::fromUtf8(question));
        run(chatJob);
        EXPECT_EQ(form.text(chat::kAnswerBox), QStringLiteral("一\n二\n三")) << question;
    }
    ASSERT_EQ(relay.requestCount(), 2u);
    EXPECT_EQ(relay.requests()[0].query("u_t"), "lf");  // the question alone, nothing added
}

TEST_F(ChatTest, AFailedQuestionEmptiesTheAnswerBoxAndLogsWhy) {
    struct Case {
        const char* what;
        int status;  // 0: nobody at the address
        std::string body;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP 500 with an answer", 500, R"({"data":"这不是回答"})", "HTTP 500"},
        {"not JSON", 200, "not json", "不是 JSON"},
        {"unreachable", 0, "", "没有应答：无法连接服务器（"},
        {"an empty answer", 200, R"({"data":""})", "回答为空"},
    };
    for (const Case& c : cases) {
        fx::LoopbackServer relay([&](const fx::HttpRequest&) { return fx::HttpResponse{c.status, {}, c.body}; });
        app.services.setValue(settings::kRelayUrl,
                              c.status ? QString::fromStdString(relay.url()) : QStringLiteral("http://127.0.0.1:9"));
        form.setText(chat::kAnswerBox, QStringLiteral("旧的回答"));
        log.lines.clear();
        run(chatJob);
        EXPECT_EQ(form.text(chat::kAnswerBox), QString()) << c.what;
        ASSERT_EQ(log.lines.size(), 1) << c.what << "\n" << log.shown();
        EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("提问失败：")) &&
                    log.lines[0].contains(QString::fromUtf8(c.reason)))
            << c.what << ": " << log.shown();
    }
}

// A 600 KB answer of nested lists used to overflow the stack when the answer was read out.
TEST_F(ChatTest, AnAnswerNestedTooDeepIsLoggedAndLeavesTheBoxEmpty) {
    fx::LoopbackServer relay([](const fx::HttpRequest&) {
        // The brackets balance, so the body is valid JSON and the refusal has to come from its
        // depth.
        return fx::HttpResponse{200, {}, R"({"data":)" + std::string(300000, '[') + std::string(300000, ']') + "}"};
    });
    useRelay(relay);
    form.setText(chat::kAnswerBox, QStringLiteral("旧的回答"));
    run(chatJob);
    EXPECT_EQ(form.text(chat::kAnswerBox), QString());
    EXPECT_NE(log.shown().find("文本服务的应答嵌套超过256层，已放弃"), std::string::npos) << log.shown();
}

TEST_F(ChatTest, AQuestionSetFromOutsideTheWindowIsCutBeforeItIsSent) {
    fx::LoopbackServer relay([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, R"({"data":"好"})"}; });
    useRelay(relay);
    // 1000 characters are 2000 bytes; the job must cut both the box and what it sends to 200
    // characters.
    form.setText(chat::kQuestionBox, QStringLiteral("问").repeated(1000));
    run(chatJob);
    EXPECT_EQ(form.text(chat::kQuestionBox), QStringLiteral("问").repeated(200));
    ASSERT_EQ(relay.requestCount(), 1u);
    EXPECT_EQ(QString::fromStdString(relay.requests()[0].query("u_t")), QStringLiteral("问").repeated(200));
}

TEST_F(ChatTest, NoServiceOrNoQuestionSaysWhatIsMissingAndSendsNothing) {
    // No service address has been set yet. The old answer stays, unlike after a failed question.
    run(chatJob);
    EXPECT_NE(log.shown().find("服务设置"), std::string::npos) << log.shown();
    EXPECT_EQ(form.text(chat::kAnswerBox), QStringLiteral("更新日志记录："));

    // This server would answer 200 to a request, so a count of zero shows that the blank question
    // was stopped before sending.
    fx::LoopbackServer relay;
    useRelay(relay);
    form.setText(chat::kQuestionBox, QStringLiteral(" \n "));
    run(chatJob);
    EXPECT_EQ(relay.requestCount(), 0u);
    EXPECT_NE(log.shown().find("问题"), std::string::npos) << log.shown();
}
}  // namespace
