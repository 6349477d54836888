/*
 * Tests askText and its helpers against a loopback server that plays both text services: the
 * relay, asked by GET with key and prompt in the query, and an OpenAI-compatible chat endpoint,
 * asked by POST with JSON. Handlers usually choose their reply by the prompt, so one server covers
 * many cases. Whichever provider is set, the caller gets a TextAnswer holding either JSON text
 * with a "data" field or a failure reason. The later tests pass a TextRequest to control retries,
 * waiting, stopping and the gate shared by a batch. Tests clear the service environment before
 * they build a configuration.
 */
#include "ai/text_provider.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/job.h"
#include "shell/serviceconfig.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"
#include "support/loopback_server.h"

namespace {
// Takes the body as ready text, not as a JSON value, so that tests can send broken JSON and
// control spacing and nesting exactly.
fx::HttpResponse json(const std::string& body) {
    return {200, {{"Content-Type", "application/json"}}, body};
}
}  // namespace

TEST(TextProvider, RelaySendsKeyAndPromptPercentEncoded) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    fx::LoopbackServer relay([](const fx::HttpRequest&) { return json(R"({"data":"好"})"); });
    struct Case {
        QString key;
        QString prompt;
        // The raw request target as sent. A decoded query would hide which characters were
        // escaped.
        std::string target;
    };
    // Letters, digits and "-._~" stay as they are and everything else is escaped from its UTF-8
    // bytes. Left raw, "&" would start a new parameter and "#" would end the query; a space
    // becomes %20 and not "+".
    const Case cases[] = {
        {QStringLiteral("k-._~9Z"), QStringLiteral("a&b#c+d%e f"), "/ai_z?km=k-._~9Z&u_t=a%26b%23c%2Bd%25e%20f"},
        {QStringLiteral("密钥"), QStringLiteral("标题：夏日"),
         "/ai_z?km=%E5%AF%86%E9%92%A5&u_t=%E6%A0%87%E9%A2%98%EF%BC%9A%E5%A4%8F%E6%97%A5"},
        {QString(), QStringLiteral("x=1/2?"), "/ai_z?km=&u_t=x%3D1%2F2%3F"},  // an empty key is still sent
    };
    for (const Case& c : cases) {
        ServiceConfig config;
        // The stored address ends in a slash, yet the target must begin with a single one before
        // ai_z.
        config.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()) + QStringLiteral("/"));
        config.setValue(settings::kServiceKey, c.key);
        relay.clear();
        // The relay's body is handed on as it came, not reduced to the value of its data field.
        EXPECT_EQ(askRelay(config, c.prompt).text, QStringLiteral(R"({"data":"好"})"));
        ASSERT_EQ(relay.requestCount(), 1u);
        const fx::HttpRequest r = relay.requests().front();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, c.target);
        EXPECT_TRUE(r.body.empty());
    }
}

// Only a 2xx answer in the provider's form is an answer; everything else is a failure that says why,
// also an error status whose body looks like an answer.
TEST(TextProvider, AnythingButAUsable2xxAnswerIsAFailureWithItsReason) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    const std::string relayAnswer = R"({"code":0,"data":"夏日清凉好物"})";
    const std::string chatAnswer = R"({"choices":[{"message":{"content":"夏日清凉好物"}}]})";
    // One row is run for both providers. An empty reason marks the row that must succeed;
    // otherwise reason is a part of the expected failure text.
    struct Case {
        const char* what;
        int status;
        const char* body;  // null: the provider's own valid answer
        const char* reason;
    };
    const Case cases[] = {
        {"ok", 200, nullptr, ""},
        {"HTTP 500 with a valid answer", 500, nullptr, "文本服务返回错误（HTTP 500）"},
        {"HTTP 429 with a valid answer", 429, nullptr, "HTTP 429"},
        {"key refused", 401, nullptr, "拒绝了密钥（HTTP 401）"},
        {"not JSON", 200, "<html>busy</html>", "文本服务的应答不是 JSON"},
        {"JSON without an answer", 200, R"({"error":"quota"})", "文本服务的应答里没有回答"},
        {"empty", 200, "", "文本服务的应答为空"},
    };
    for (const char* provider : {"relay", "openai"}) {
        const bool relay = std::string(provider) == "relay";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(provider) + ": " + c.what);
            fx::LoopbackServer server([&](const fx::HttpRequest&) {
                // Null and "" differ here: null sends the provider's valid answer, while "" really
                // sends an empty body.
                return fx::HttpResponse{c.status, {}, c.body ? c.body : relay ? relayAnswer : chatAnswer};
            });
            ServiceConfig config;
            config.setValue(settings::kTextProvider, QString::fromUtf8(provider));
            // Both addresses are set in either case, so the provider setting alone decides which
            // request form is used.
            config.setValue(settings::kRelayUrl, QString::fromStdString(server.url()));
            config.setValue(settings::kTextUrl, QString::fromStdString(server.url()) + QStringLiteral("/v1"));
            const TextAnswer answer = askText(config, QStringLiteral("x"));
            // The HTTP status is reported for failures as well as for answers.
            EXPECT_EQ(answer.status, c.status);
            if (!*c.reason) {
                EXPECT_TRUE(answer.ok()) << answer.failure.toStdString();
                EXPECT_TRUE(answer.text.contains(QStringLiteral("夏日清凉好物"))) << answer.text.toStdString();
                continue;
            }
            EXPECT_FALSE(answer.ok());
            EXPECT_TRUE(answer.text.isEmpty()) << answer.text.toStdString();
            EXPECT_TRUE(answer.failure.contains(QString::fromUtf8(c.reason))) << answer.failure.toStdString();
        }

        // Nobody at the address: the library's own words follow the reason.
        ServiceConfig nowhere;
        nowhere.setValue(settings::kTextProvider, QString::fromUtf8(provider));
        nowhere.setValue(settings::kRelayUrl, QStringLiteral("http://127.0.0.1:9"));
        nowhere.setValue(settings::kTextUrl, QStringLiteral("http://127.0.0.1:9/v1"));
        const TextAnswer unreachable = askText(nowhere, QStringLiteral("x"));
        EXPECT_TRUE(unreachable.text.isEmpty());
        // Status 0 stands for no HTTP answer at all, which callers can tell from an error status.
        EXPECT_EQ(unreachable.status, 0);
        EXPECT_TRUE(unreachable.failure.startsWith(QStringLiteral("文本服务没有应答：无法连接服务器（")))
            << unreachable.failure.toStdString();

        // Only the provider is chosen and no address is stored. askText must then fail with a
        // reason that points to the service settings.
        ServiceConfig unset;
        unset.setValue(settings::kTextProvider, QString::fromUtf8(provider));
        EXPECT_FALSE(textProviderConfigured(unset));
        EXPECT_TRUE(askText(unset, QStringLiteral("x")).failure.contains(QStringLiteral("服务设置")));
    }
}

TEST(TextProvider, OpenAiCompatibleChatIsWrappedAsData) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        // A request to a wrong path gets a 404, so a badly joined endpoint address fails the test.
        if (r.path() != "/v1/chat/completions") return fx::HttpResponse{404, {}, "{}"};
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (body.value("/messages/0/content"_json_pointer, std::string()) == "bad") return json("<html>busy</html>");
        return json(R"({"id":"1","choices":[{"index":0,"message":{"role":"assistant","content":"新标题 \"引号\""}}]})");
    });
    ServiceConfig config;
    config.setValue(settings::kTextProvider, QStringLiteral("openai"));
    config.setValue(settings::kTextUrl, QString::fromStdString(server.url()) + QStringLiteral("/v1"));
    config.setValue(settings::kTextModel, QStringLiteral("qwen2.5"));
    config.setValue(settings::kServiceKey, QStringLiteral("sk-test"));
    ASSERT_TRUE(textProviderConfigured(config));

    // Parsing without exceptions turns an empty text into a discarded value, which fails the
    // comparison below instead of throwing out of the test.
    const auto answer =
        nlohmann::json::parse(askText(config, QStringLiteral("改写：标题&1")).text.toStdString(), nullptr, false);
    // The chat answer is repacked as an object with just "data", the field the relay uses, so
    // readers need one form only. Comparing after parsing shows that the quotes inside the title
    // were escaped properly.
    EXPECT_EQ(answer, nlohmann::json({{"data", "新标题 \"引号\""}}));

    // The "bad" prompt is sent only further down, so the first request is the one with the title.
    const fx::HttpRequest r = server.requests().front();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
    // The whole body is compared, so an added field such as a temperature would fail here.
    EXPECT_EQ(nlohmann::json::parse(r.body),
              nlohmann::json::parse(R"({"model":"qwen2.5","messages":[{"role":"user","content":"改写：标题&1"}]})"));

    EXPECT_EQ(askText(config, QStringLiteral("bad")).failure, QStringLiteral("文本服务的应答不是 JSON"));
}

// Both providers end an answer that trickles past the time-out (a total deadline, not only a stall
// limit) and one past max_text_mb, each with its reason; an answer within both arrives whole.
TEST(TextProvider, AnswersAreBoundInTimeAndSize) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    // An answer either provider takes.
    const std::string chat = R"({"data":"好","choices":[{"message":{"content":"好"}}]})";
    // The answer behind the 20000 spaces is valid, so size is the only thing that can make this
    // reply fail.
    const std::string big = std::string(20000, ' ') + chat;  // past the 0.01 MB cap, valid JSON
    fx::LoopbackServer server([&](const fx::HttpRequest& r) {
        fx::HttpResponse resp = json(chat);
        // The two providers put the prompt in different places: the relay in the query parameter
        // u_t, chat in the content of the first message.
        const std::string what = r.path().find("/ai_z") == 0 ? r.query("u_t")
                                                             : nlohmann::json::parse(r.body).value(
                                                                   "/messages/0/content"_json_pointer, std::string());
        if (what == "slow") {
            resp.body = std::string(200, ' ') + chat;  // 5 bytes every 50 ms: about 5 s in all
            resp.trickleMs = 50;
            resp.trickleBytes = 5;
        } else if (what == "big") {
            resp.body = big;
        }
        return resp;
    });
    for (const char* provider : {"relay", "openai"}) {
        SCOPED_TRACE(provider);
        ServiceConfig config;
        config.setValue(settings::kTextProvider, QString::fromUtf8(provider));
        config.setValue(settings::kRelayUrl, QString::fromStdString(server.url()));
        config.setValue(settings::kTextUrl, QString::fromStdString(server.url()) + QStringLiteral("/v1"));
        config.setValue(settings::kHttpTimeout, QStringLiteral("1"));
        config.setValue(settings::kMaxTextMb, QStringLiteral("0.01"));

        // The control case: with the same tight limits a small, prompt answer still gets through
        // and leaves no failure text.
        const TextAnswer ok = askText(config, QStringLiteral("ok"));
        EXPECT_FALSE(ok.text.isEmpty());
        EXPECT_EQ(ok.failure, QString());
        const TextAnswer slow = askText(config, QStringLiteral("slow"));
        EXPECT_TRUE(slow.text.isEmpty());
        EXPECT_TRUE(slow.failure.contains(QStringLiteral("1 秒内"))) << slow.failure.toStdString();
        // This local hides the string of the same name for the rest of the loop body. The handler
        // captured the outer string and is not affected.
        const TextAnswer big = askText(config, QStringLiteral("big"));
        EXPECT_TRUE(big.text.isEmpty());
        EXPECT_TRUE(big.failure.contains(QStringLiteral("上限"))) << big.failure.toStdString();
    }
}

// Every reader of an answer takes it apart as JSON, and writing a value back out recurses once per
// level: an answer nested too deep is no answer, and the failure says why (rename, the monitor and
// chat all log it).
TEST(TextProvider, AnAnswerNestedTooDeepIsRefusedWithItsReason) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    // Balanced brackets, so the text is well-formed JSON and depth is the only reason to refuse
    // it.
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    fx::LoopbackServer relay([&deep](const fx::HttpRequest& r) {
        // Here the depth sits in a field nobody asked for, beside a usable data value. Dropping
        // the thinking block means writing the whole object out again, so that field matters too.
        if (r.query("u_t") == "think") return json(R"({"data":"<think>x</think>好","extra":)" + deep + "}");
        return json(R"({"data":)" + deep + "}");
    });
    ServiceConfig config;
    // No provider is stored in this test, and askText then uses the relay.
    config.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    for (const char* prompt : {"plain", "think"}) {
        const TextAnswer answer = askText(config, QString::fromUtf8(prompt));
        EXPECT_TRUE(answer.text.isEmpty()) << prompt;
        // The depth limit named in the reason is 256 levels, and both prompts must report it in
        // the same words.
        EXPECT_EQ(answer.failure, QStringLiteral("文本服务的应答嵌套超过256层，已放弃")) << prompt;
    }
}

// Reasoning models write their thoughts first; only the answer after them is used.
TEST(TextProvider, ThinkingBlocksAreDropped) {
    struct Case {
        const char* answer;
        const char* expected;
    };
    // Tags are matched in any letter case. A block that never closes leaves nothing, since no
    // answer followed it, while an opening tag in the middle of ordinary text is kept as text.
    const Case cases[] = {
        {"<think>\n想一想……\n</think>\n\n夏日清凉好物", "夏日清凉好物"},
        {"想一想，标题要短。\n</think>\n\n\n夏日清凉好物", "夏日清凉好物"},  // opening tag missing
        {"夏日清凉好物", "夏日清凉好物"},
        {"  <THINK>x</Think>\r\n\r\n第一行\n\n第二行\n", "第一行\n\n第二行\n"},  // only the leading blanks go
        {"<think>cut off before the answer", ""},
        {"<think>x</think>\n  \n", ""},
        {"不是<think>开头的文字", "不是<think>开头的文字"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withoutThinking(QString::fromUtf8(c.answer)), QString::fromUtf8(c.expected)) << c.answer;

    // Both providers hand the answer over without the block; a body without one passes unchanged.
    fx::clearServiceEnv();  // the environment wins over stored settings
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        if (r.path().find("/ai_z") == 0) {
            // The space after the comma is deliberate: parsing and writing the object again would
            // lose it, so its survival below shows that a body without a block is not rewritten.
            if (r.query("u_t") == "plain") return json(R"({"code":0, "data":"好"})");
            return json(R"({"code":0,"data":"</think>\n\n好"})");
        }
        return json(R"({"choices":[{"message":{"content":"<think>嗯</think>\n好"}}]})");
    });
    ServiceConfig relay;
    relay.setValue(settings::kRelayUrl, QString::fromStdString(server.url()));
    // Only the data value changes; the code field beside it survives the rewriting.
    EXPECT_EQ(askText(relay, QStringLiteral("x")).text, QStringLiteral(R"({"code":0,"data":"好"})"));
    EXPECT_EQ(askText(relay, QStringLiteral("plain")).text, QStringLiteral(R"({"code":0, "data":"好"})"));
    ServiceConfig chat;
    chat.setValue(settings::kTextProvider, QStringLiteral("openai"));
    chat.setValue(settings::kTextUrl, QString::fromStdString(server.url()) + QStringLiteral("/v1"));
    EXPECT_EQ(askText(chat, QStringLiteral("x")).text, QStringLiteral(R"({"data":"好"})"));
}

// A busy service is asked again, a refusing one never; each retry leaves one line, and the answer
// says how many requests it took.
TEST(TextProvider, BusyAnswersAreRetriedWithBackOff) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    const std::string ok = R"({"data":"好"})";
    // A date one hour ahead in the form HTTP uses. The C locale gives English day and month names
    // whatever the machine's language, and the hour lies far beyond the 60 second cap.
    const std::string later = QLocale::c()
                                  .toString(QDateTime::currentDateTimeUtc().addSecs(3600),
                                            QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                  .toStdString();
    // Guards seen, which the server's handler updates while the test thread reads it after each
    // case.
    std::mutex mutex;
    std::map<std::string, int> seen;  // requests per case
    fx::LoopbackServer relay([&](const fx::HttpRequest& r) {
        const std::string what = r.query("u_t");
        int n = 0;
        {
            std::lock_guard lock(mutex);
            // Counts from 1 per prompt, so n == 1 below means the first attempt of that case. The
            // lock is released before the reply is chosen.
            n = ++seen[what];
        }
        if (what == "429 seconds" && n == 1) return fx::HttpResponse{429, {{"Retry-After", "3"}}, "{}"};
        if (what == "429 date" && n == 1) return fx::HttpResponse{429, {{"Retry-After", later}}, "{}"};
        // The 503 carries a valid answer, as do the 401, 400 and 502 below, so a client that
        // looked at the body before the status would be caught.
        if (what == "503 then ok" && n == 1) return fx::HttpResponse{503, {}, ok};
        if (what == "cut off then ok" && n == 1) {
            fx::HttpResponse cut = json(ok);
            cut.announcedLength = 1000;  // the connection ends long before
            return cut;
        }
        if (what == "slow then ok" && n == 1) {
            fx::HttpResponse slow = json(ok);
            // Three seconds outlast the 1 second time-out set below, so the client gives up first
            // and tries again.
            slow.delayMs = 3000;
            return slow;
        }
        if (what == "401") return fx::HttpResponse{401, {}, ok};
        if (what == "400") return fx::HttpResponse{400, {}, ok};
        if (what == "always 502") return fx::HttpResponse{502, {}, ok};
        return json(ok);
    });
    // requests counts the first attempt as well: "always 502" uses 1 plus 3 retries, which makes
    // 4. lines holds one entry per retry, so it is always one shorter than requests.
    struct Case {
        const char* what;
        int requests;
        std::vector<const char*> lines;
        const char* failure;  // empty: answered
    };
    // Without a Retry-After header the waits double: 1, 2, then 4 seconds. With one, the service's
    // time is used, up to 60 seconds. A refused key or a bad request is not repeated.
    const Case cases[] = {
        {"429 seconds", 2, {"服务繁忙（HTTP 429），3秒后重试（第1次）"}, ""},
        {"429 date", 2, {"服务繁忙（HTTP 429），60秒后重试（第1次）"}, ""},  // capped
        {"503 then ok", 2, {"服务繁忙（HTTP 503），1秒后重试（第1次）"}, ""},
        {"cut off then ok", 2, {"服务繁忙（连接中断），1秒后重试（第1次）"}, ""},
        {"slow then ok", 2, {"服务繁忙（超时），1秒后重试（第1次）"}, ""},
        {"401", 1, {}, "拒绝了密钥（HTTP 401）"},
        {"400", 1, {}, "HTTP 400"},
        {"always 502",
         4,
         {"服务繁忙（HTTP 502），1秒后重试（第1次）", "服务繁忙（HTTP 502），2秒后重试（第2次）",
          "服务繁忙（HTTP 502），4秒后重试（第3次）"},
         "文本服务返回错误（HTTP 502）"},
    };
    ServiceConfig config;
    config.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    config.setValue(settings::kHttpTimeout, QStringLiteral("1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList lines;
        // waitScale shortens only the real wait: 60 seconds become about 60 ms, while the logged
        // line keeps the full figure.
        const TextRequest request{.retries = 3, .waitScale = 0.001, .log = [&](const QString& l) { lines << l; }};
        const TextAnswer answer = askText(config, QString::fromUtf8(c.what), request);
        QStringList expected;
        for (const char* l : c.lines) expected << QString::fromUtf8(l);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(answer.requests, c.requests);
        std::lock_guard lock(mutex);
        // The server's own count must agree with the number the answer reports, so neither side
        // can miss a request.
        EXPECT_EQ(seen[c.what], c.requests);
        if (!*c.failure) {
            EXPECT_TRUE(answer.ok()) << answer.failure.toStdString();
            EXPECT_EQ(answer.text, QString::fromStdString(ok));
        } else {
            EXPECT_TRUE(answer.text.isEmpty());
            EXPECT_TRUE(answer.failure.contains(QString::fromUtf8(c.failure))) << answer.failure.toStdString();
        }
    }

    // Without retries (chat, the monitor) a busy answer is the failure at once.
    QStringList lines;
    // No retries are given, so one request is made and no retry line is logged. Reusing this
    // prompt is harmless, because the counts in seen were checked inside the loop.
    const TextAnswer once = askText(config, QStringLiteral("always 502"), TextRequest{.log = [&](const QString& l) {
                                        lines << l;
                                    }});
    EXPECT_EQ(once.requests, 1);
    EXPECT_TRUE(lines.isEmpty());
}

// A stop during a back-off ends it at once, and nothing more is sent.
TEST(TextProvider, AStopEndsTheBackOff) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    fx::LoopbackServer relay([](const fx::HttpRequest&) { return fx::HttpResponse{429, {{"Retry-After", "60"}}, "{}"}; });
    ServiceConfig config;
    config.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    StopToken stop;
    std::atomic<bool> waiting{false};  // the retry line is logged just before the back-off
    // askText blocks the test thread during the back-off, so the stop has to come from another
    // one. It waits for the retry line, as a stop before the first request would test something
    // else.
    std::thread stopper([&] {
        fx::eventually([&] { return waiting.load(); });
        stop.requestStop();
    });
    QStringList lines;
    const TextAnswer answer =
        askText(config, QStringLiteral("x"), TextRequest{.stop = &stop, .retries = 3, .log = [&](const QString& l) {
                                                             lines << l;
                                                             waiting = true;
                                                         }});
    // The thread refers to locals of this test and must end before they do.
    stopper.join();
    EXPECT_FALSE(answer.ok());
    // The retries left over are not used once the stop has come.
    EXPECT_EQ(relay.requestCount(), 1u);
    EXPECT_EQ(lines, QStringList{QStringLiteral("服务繁忙（HTTP 429），60秒后重试（第1次）")});
}

TEST(TextProvider, RetryAfterIsSecondsOrADateWithinAMinute) {
    // The current time is passed in, so the date cases give the same result whenever the test
    // runs.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2025-03-01T12:00:00Z"), Qt::ISODate);
    struct Case {
        const char* value;
        int seconds;
    };
    // -1 means no usable value, whereas 0 means retry at once. A negative number counts as
    // unusable, but a date already past gives 0. Both forms are capped at 60: "120" as well as a
    // date 3600 seconds ahead.
    const Case cases[] = {
        {"3", 3},
        {" 0 ", 0},
        {"120", 60},
        {"-5", -1},
        {"", -1},
        {"soon", -1},
        {"Sat, 01 Mar 2025 12:00:30 GMT", 30},
        {"Sat, 01 Mar 2025 13:00:00 GMT", 60},
        {"Sat, 01 Mar 2025 11:00:00 GMT", 0},  // already past
    };
    for (const Case& c : cases) EXPECT_EQ(retryAfterSeconds(QString::fromUtf8(c.value), now), c.seconds) << c.value;
}

// OpenAI-compatible answers say what they used; the relay says nothing.
TEST(TextProvider, UsageIsTakenFromTheAnswer) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        if (r.path().find("/ai_z") == 0) return json(R"({"data":"好"})");
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        // This chat reply leaves the usage object out, to show that a provider able to report
        // usage need not do so.
        if (body.value("/messages/0/content"_json_pointer, std::string()) == "none")
            return json(R"({"choices":[{"message":{"content":"好"}}]})");
        return json(
            R"({"choices":[{"message":{"content":"好"}}],"usage":{"prompt_tokens":120,"completion_tokens":15,"total_tokens":135}})");
    });
    ServiceConfig chat;
    chat.setValue(settings::kTextProvider, QStringLiteral("openai"));
    chat.setValue(settings::kTextUrl, QString::fromStdString(server.url()) + QStringLiteral("/v1"));
    const TextAnswer used = askText(chat, QStringLiteral("x"));
    EXPECT_TRUE(used.hasUsage);
    EXPECT_EQ(used.promptTokens, 120);
    EXPECT_EQ(used.completionTokens, 15);
    EXPECT_EQ(used.requests, 1);
    // hasUsage keeps "not reported" apart from a report of zero tokens, and a missing report does
    // not turn the answer into a failure.
    EXPECT_FALSE(askText(chat, QStringLiteral("none")).hasUsage);
    ServiceConfig relay;
    relay.setValue(settings::kRelayUrl, QString::fromStdString(server.url()));
    const TextAnswer relayed = askText(relay, QStringLiteral("x"));
    EXPECT_TRUE(relayed.ok());
    EXPECT_FALSE(relayed.hasUsage);
}

// Requests that share a gate wait together once the service said 429: one that comes later sends
// nothing until the service's time is up (here: until the stop).
TEST(TextProvider, A429HoldsEveryRequestOfTheBatch) {
    fx::clearServiceEnv();  // the environment wins over stored settings
    fx::LoopbackServer relay([](const fx::HttpRequest&) { return fx::HttpResponse{429, {{"Retry-After", "60"}}, "{}"}; });
    ServiceConfig config;
    config.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    StopToken stop;
    // The gate, the stop token and the flag are declared before the futures. A future from
    // std::async waits for its task when destroyed, so the tasks never outlive what they refer to.
    BusyGate gate;
    std::atomic<bool> busy{false};
    const TextRequest request{
        .stop = &stop, .retries = 3, .gate = &gate, .log = [&](const QString&) { busy = true; }};
    auto first = std::async(std::launch::async, [&] { return askText(config, QStringLiteral("1"), request); });
    // The second call may start only after the first has seen its 429. Started earlier, it could
    // pass the gate while it is still open.
    ASSERT_TRUE(fx::eventually([&] { return busy.load(); }));
    auto second = std::async(std::launch::async, [&] { return askText(config, QStringLiteral("2"), request); });
    // The relay answers at once, so an unfinished call after 200 ms is one that is being held
    // back.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);  // held at the gate
    // One stop token serves both calls: it ends the back-off of the first and the wait at the gate
    // of the second.
    stop.requestStop();
    EXPECT_FALSE(first.get().ok());
    const TextAnswer held = second.get();
    EXPECT_FALSE(held.ok());
    // Zero requests tell a call that never got past the gate from one that was sent and refused.
    EXPECT_EQ(held.requests, 0);
    EXPECT_EQ(relay.requestCount(), 1u);
}

// While a request of the batch waits to be tried again (after any busy answer, not only 429) no new
// request starts: the answer the batch waits for comes first.
TEST(TextProvider, ARetryGoesBeforeNewRequestsOfTheBatch) {
    fx::clearServiceEnv();
    std::atomic<int> n{0};
    fx::LoopbackServer relay([&](const fx::HttpRequest&) {
        // Only the very first request is turned away, whichever prompt it carries.
        return n++ == 0 ? fx::HttpResponse{503, {}, "{}"} : fx::HttpResponse{200, {}, R"({"data":"好"})"};
    });
    ServiceConfig config;
    config.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    BusyGate gate;
    std::atomic<bool> busy{false};
    const TextRequest request{
        .retries = 3, .waitScale = 0.5, .gate = &gate, .log = [&](const QString&) { busy = true; }};
    auto first = std::async(std::launch::async, [&] { return askText(config, QStringLiteral("1"), request); });
    ASSERT_TRUE(fx::eventually([&] { return busy.load(); }));
    // Runs on the test thread and blocks until the retry of the first call has gone ahead.
    const TextAnswer second = askText(config, QStringLiteral("2"), request);
    EXPECT_TRUE(first.get().ok());
    EXPECT_TRUE(second.ok());
    std::vector<std::string> order;
    for (const auto& r : relay.requests()) order.push_back(r.query("u_t"));
    // The second "1" is the retry. Without the shared gate the new request would slip in during
    // the back-off, and the order would be 1, 2, 1.
    EXPECT_EQ(order, (std::vector<std::string>{"1", "1", "2"}));
}
