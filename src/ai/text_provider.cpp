/*
 * Sends a prompt to the configured text service and returns a JSON body whose "data" holds the
 * answer. askText picks the relay or the chat completions route; both build their request and pass
 * it to ask, which sets the limits, retries and counts the requests. The chat route wraps its
 * message as the relay would, so the reasoning is taken out in one place for both. BusyGate is one
 * deadline shared by parallel requests: ask waits for it before each attempt and extends it on a
 * 429. checkTextService uses the same request builders but sends once, without retries.
 */
#include "ai/text_provider.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "ai/service_check.h"
#include "services/http.h"
#include "services/json.h"
#include "shell/job.h"
#include "shell/serviceconfig.h"

namespace {
constexpr int kRelayTimeoutSeconds = 15;
// Hosted and local models can take a while to write an answer.
constexpr int kChatTimeoutSeconds = 120;

// Only "openai", in any case and with blanks around it, selects chat completions; an unset or
// unknown value means the relay.
bool useChatCompletions(const ServiceConfig& config) {
    return config.value(QStringLiteral("text_provider"))
               .trimmed()
               .compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0;
}

const QString kService = QStringLiteral("文本服务");
const QString kUnset = QStringLiteral("未设置文本服务地址，请在【服务设置】中填写");

// Does not set the request count, so a caller that has already sent something must fill in
// requests itself.
TextAnswer failed(const QString& why, int status = 0) {
    return {QString(), why, status};
}

constexpr int kMaxRetryAfterSeconds = 60;

bool busyStatus(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Why an attempt is worth repeating, as the retry line shows it; empty when it is not.
QString busyReason(const HttpResult& r) {
    // Size comes first: a 503 whose body broke the cap is final, as the same request would likely
    // break it again.
    if (r.tooLarge) return {};
    if (r.timedOut) return QStringLiteral("超时");
    // Without a status only a dropped connection is repeated; other failures of this kind, such as
    // an unreachable address, end the request at once.
    if (r.status == 0) return r.connectionLost ? QStringLiteral("连接中断") : QString();
    return busyStatus(r.status) ? QStringLiteral("HTTP %1").arg(r.status) : QString();
}

// Header names are compared without case, as HTTP requires, and the first match wins. Only the
// first colon splits the line, so the colons in an HTTP date's time stay in the value. A missing
// header gives an empty string, which retryAfterSeconds answers with -1.
QString headerValue(const QString& headers, QLatin1String name) {
    for (const QString& line : headers.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Sleeps, ending at once on a stop; false when stopped.
bool pause(const StopToken* stop, qint64 ms) {
    // Without a token nothing can cut the wait short, so the thread sleeps the full time.
    if (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    // Waiting changes nothing a caller could see; the token only hands out the wake-up.
    return const_cast<StopToken*>(stop)->wait(ms) && !stop->stopRequested();
}

// Sends a text request, bounded: the whole answer within the time-out and no larger than the cap, and
// again while the service is busy (request.retries). The body when a 2xx answer with one arrived;
// otherwise the failure says why.
TextAnswer ask(const ServiceConfig& config, HttpRequestOptions options, int timeoutSeconds,
               const TextRequest& request) {
    options.timeout = timeoutSeconds;
    options.totalTimeout = timeoutSeconds;
    options.maxBodyBytes = config.maxTextBytes();
    options.stop = request.stop;
    // attempt is the number of requests already sent, so retries = 3 allows four requests, with
    // attempt running from 0 to 3. Each pass either returns or ends in a wait.
    for (int attempt = 0;; ++attempt) {
        // Also done before the first attempt, so a request that starts while another was told to
        // back off waits as well. A stop here reports attempt, not attempt + 1, because this pass
        // has sent nothing yet.
        if (const qint64 held = request.gate ? request.gate->remainingMs() : 0; held > 0 && !pause(request.stop, held)) {
            TextAnswer answer = failed(QStringLiteral("已停止"));
            answer.requests = attempt;
            return answer;
        }
        const HttpResult result = httpRequest(options);
        const QString why =
            answerFailure(result, kService, timeoutSeconds, options.maxBodyBytes, QStringLiteral("max_text_mb"));
        // A 2xx answer with an empty body leaves why and busy empty, so it is not retried and
        // becomes a failure below.
        const QString busy = why.isEmpty() ? QString() : busyReason(result);
        // Read after the transfer, so that a stop during it does not lead to another attempt, even
        // when the result looks like a busy service.
        const bool stopped = request.stop && request.stop->stopRequested();
        if (busy.isEmpty() || attempt >= request.retries || stopped) {
            TextAnswer answer;
            if (!why.isEmpty())
                answer = failed(why, result.status);
            else if (result.body.isEmpty())
                answer = failed(kService + QStringLiteral("的应答为空"), result.status);
            else
                answer = {QString::fromUtf8(result.body), QString(), result.status};
            answer.requests = attempt + 1;
            return answer;
        }
        int seconds = retryAfterSeconds(headerValue(result.headers, QLatin1String("Retry-After")),
                                        QDateTime::currentDateTimeUtc());
        qint64 ms = qint64(seconds) * 1000;
        // Without a usable Retry-After the wait doubles: 1, 2, 4, 8, 16, then 32 s from the sixth
        // attempt on. The 0 to 499 ms on top spread out parallel requests that failed together.
        if (seconds < 0) {
            seconds = 1 << qMin(attempt, 5);
            ms = qint64(seconds) * 1000 + QRandomGenerator::global()->bounded(500);
        }
        // Only the real wait is scaled; the log keeps the unscaled seconds. With waitScale 0.01 a
        // Retry-After of 2 waits 20 ms and is logged as 2.
        const qint64 scaled = qint64(double(ms) * request.waitScale);
        // Only a 429 holds back the whole batch; after any other busy result just this request
        // waits. The gate is set before this request's own pause, so the others are held during
        // it.
        if (request.gate && result.status == 429) request.gate->holdFor(scaled);
        if (request.log)
            request.log(QStringLiteral("服务繁忙（%1），%2秒后重试（第%3次）").arg(busy).arg(seconds).arg(attempt + 1));
        // A stop during the wait returns the failure of the last attempt, which tells more than
        // that the job was stopped.
        if (!pause(request.stop, scaled)) {
            TextAnswer answer = failed(why, result.status);
            answer.requests = attempt + 1;
            return answer;
        }
    }
}

// Key and prompt both travel in the address and are percent-encoded, so that an "&" or "#" in the
// prompt does not end the parameter. relay_url is not tested here; callers do that first.
HttpRequestOptions relayRequest(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    HttpRequestOptions options;
    options.url = config.baseAddress(QStringLiteral("relay_url")) + QStringLiteral("/ai_z?km=") +
                  http::percentEncode(config.value(QStringLiteral("service_key"))) + QStringLiteral("&u_t=") +
                  http::percentEncode(prompt);
    options.stop = stop;
    return options;
}

// OpenAI-compatible chat completions: the prompt as one user message.
HttpRequestOptions chatRequest(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    const QString base = config.baseAddress(QStringLiteral("text_url"));
    nlohmann::ordered_json request;
    request["model"] = config.value(QStringLiteral("text_model")).trimmed().toStdString();
    // The outer braces make a list of one message, as in [{"role":"user","content":"Hi"}].
    request["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", prompt.toStdString()}}});

    HttpRequestOptions options;
    options.url = base + QStringLiteral("/chat/completions");
    options.method = 1;
    // With the replace handler, text that is not valid UTF-8 gets replacement characters; the
    // default handler would throw.
    options.bodyBytes =
        QByteArray::fromStdString(request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    QString headers = QStringLiteral("Content-Type: application/json\r\nAccept: application/json");
    const QString key = config.value(QStringLiteral("service_key"));
    // A service without a key, such as a local model, gets no Authorization header instead of an
    // empty one.
    if (!key.isEmpty()) headers += QStringLiteral("\r\nAuthorization: Bearer ") + key;
    options.extraHeaders = headers;
    options.completeHeaders = false;
    options.stop = stop;
    return options;
}

// The message of a chat completions answer; nothing when the answer has none.
std::optional<std::string> chatContent(const QByteArray& body) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
    // in the next line.
    const auto answer = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!answer.is_object()) return {};
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty()) return {};
    const auto& first = choices->front();
    // contains has to come before the subscript: on a const object, [] with a missing key is
    // undefined.
    if (!first.is_object() || !first.contains("message") || !first["message"].is_object()) return {};
    const auto& content = first["message"].find("content");
    // A null content counts as no message, but an empty string is a message and is returned as
    // one.
    if (content == first["message"].end() || !content->is_string()) return {};
    return content->get<std::string>();
}

// The tokens a chat completions answer says it used; false when it does not say.
bool chatUsage(const QByteArray& body, TextAnswer* answer) {
    const auto parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!parsed.is_object()) return false;
    const auto usage = parsed.find("usage");
    if (usage == parsed.end() || !usage->is_object()) return false;
    // A count is taken only when it is a whole number of 0 or more; 12.5, "12" and -1 are treated
    // as missing.
    const auto count = [&](const char* name) -> std::optional<qint64> {
        const auto it = usage->find(name);
        if (it == usage->end() || !it->is_number_integer()) return {};
        const qint64 n = it->get<qint64>();
        return n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    };
    const auto prompt = count("prompt_tokens");
    const auto completion = count("completion_tokens");
    // One count is enough: with prompt_tokens 12 and no completion_tokens the answer holds 12 and
    // 0, and hasUsage is true.
    if (!prompt && !completion) return false;
    answer->hasUsage = true;
    answer->promptTokens = prompt.value_or(0);
    answer->completionTokens = completion.value_or(0);
    return true;
}

// The answer wrapped as {"data": ...}, the relay's contract.
TextAnswer askChatCompletions(const ServiceConfig& config, const QString& prompt, const TextRequest& request) {
    if (config.baseAddress(QStringLiteral("text_url")).isEmpty()) return failed(kUnset);
    TextAnswer answer =
        ask(config, chatRequest(config, prompt, request.stop), config.timeoutSeconds(kChatTimeoutSeconds), request);
    if (!answer.ok()) return answer;
    const QByteArray body = answer.text.toUtf8();
    // Read before the message is looked for and before text is overwritten, so the tokens are
    // known even when the answer proves unusable.
    chatUsage(body, &answer);
    const auto content = chatContent(body);
    if (!content) {
        const bool json = nlohmann::json::accept(body.constData(), body.constData() + body.size());
        // A new failure starts with empty counts, so requests and tokens are copied over; they
        // were spent although no answer came of them.
        TextAnswer none = failed(kService + (json ? QStringLiteral("的应答里没有回答（choices[0].message.content）")
                                                  : QStringLiteral("的应答不是 JSON")),
                                 answer.status);
        none.requests = answer.requests;
        none.hasUsage = answer.hasUsage;
        none.promptTokens = answer.promptTokens;
        none.completionTokens = answer.completionTokens;
        return none;
    }
    nlohmann::ordered_json wrapped;
    wrapped["data"] = *content;
    answer.text =
        QString::fromStdString(wrapped.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return answer;
}

// Rewrites "data" only when it holds reasoning, so any other body passes through byte for byte. An
// answer the JSON reader refuses (nested too deep for it) is no answer: empty, with the reason in
// failure; one that is no JSON at all is left to the caller, as before.
QString checkedAnswer(const QString& body, const StopToken* stop, QString* failure) {
    if (body.isEmpty()) return body;
    nlohmann::ordered_json parsed;
    const json::Read read = json::parse(body.toUtf8(), parsed, stop);
    // A stop leaves *failure empty and a too deep answer fills it; askText tells the two apart by
    // that.
    if (read == json::Read::TooDeep || read == json::Read::Stopped) {
        if (failure && read == json::Read::TooDeep)
            *failure = QStringLiteral("文本服务的应答") + json::reason(read) + QStringLiteral("，已放弃");
        return {};
    }
    // The search for "think>" matches the opening and the closing tag, and spares bodies without
    // either the rewriting below.
    if (!parsed.is_object() || !body.contains(QLatin1String("think>"), Qt::CaseInsensitive)) return body;
    const auto data = parsed.find("data");
    if (data == parsed.end() || !data->is_string()) return body;
    const QString answer = QString::fromStdString(data->get<std::string>());
    const QString clean = withoutThinking(answer);
    if (clean == answer) return body;
    *data = clean.toStdString();
    // The ordered type keeps the other members in the order in which the service sent them.
    return QString::fromStdString(parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
}  // namespace

QString withoutThinking(const QString& answer) {
    static const QLatin1String open("<think>");
    static const QLatin1String close("</think>");
    // Everything up to the first closing tag goes, even without an opening one:
    // "reasons</think>\n\nYes" becomes "Yes".
    const int end = answer.indexOf(close, 0, Qt::CaseInsensitive);
    if (end < 0) {
        // An opened block that never closes (the answer was cut off) holds no answer at all.
        if (answer.trimmed().startsWith(open, Qt::CaseInsensitive)) return {};
        // No tag, or one that opens later in the text: the answer stays as it is.
        return answer;
    }
    // The blank lines (and blanks) between the block and the answer go with the block.
    int from = end + close.size();
    while (from < answer.size() && answer.at(from).isSpace()) ++from;
    return answer.mid(from);
}

TextAnswer askRelay(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    return askRelay(config, prompt, TextRequest{.stop = stop});
}

TextAnswer askRelay(const ServiceConfig& config, const QString& prompt, const TextRequest& request) {
    if (config.baseAddress(QStringLiteral("relay_url")).isEmpty()) return failed(kUnset);
    TextAnswer answer = ask(config, relayRequest(config, prompt, request.stop),
                            config.timeoutSeconds(kRelayTimeoutSeconds), request);
    if (!answer.ok()) return answer;
    const QByteArray body = answer.text.toUtf8();
    // Parsed only to test the shape. The text returned is the one received, so members beside
    // "data" reach the caller unchanged.
    const auto parsed = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    const auto refused = [&](const QString& why) {
        TextAnswer none = failed(why, answer.status);
        none.requests = answer.requests;
        return none;
    };
    if (parsed.is_discarded()) return refused(kService + QStringLiteral("的应答不是 JSON"));
    // The type of "data" is not looked at, so a number, a list or null passes as well.
    if (!parsed.is_object() || !parsed.contains("data"))
        return refused(kService + QStringLiteral("的应答里没有回答（data）"));
    return answer;
}

TextAnswer askText(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    return askText(config, prompt, TextRequest{.stop = stop});
}

TextAnswer askText(const ServiceConfig& config, const QString& prompt, const TextRequest& request) {
    TextAnswer answer = useChatCompletions(config) ? askChatCompletions(config, prompt, request)
                                                   : askRelay(config, prompt, request);
    if (!answer.ok()) return answer;
    QString failure;
    answer.text = checkedAnswer(answer.text, request.stop, &failure);
    // A successful answer arrives here with text, so empty text means that checkedAnswer gave up:
    // too deep, with its reason, or stopped. An answer that was nothing but reasoning becomes
    // {"data":""}, which is not empty and still counts as ok.
    if (answer.text.isEmpty()) {
        answer.failure = failure.isEmpty() ? QStringLiteral("已停止") : failure;
        return answer;
    }
    return answer;
}

namespace {
// The steady clock does not jump when the system time is changed, so a hold is neither stretched
// nor cut. Its values mean something only when compared with each other.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void BusyGate::holdFor(qint64 ms) {
    const qint64 until = steadyMs() + ms;
    qint64 now = until_.load();
    // A failed exchange loads the current value into now, so the loop ends once this deadline is
    // stored or another thread has set one at least as late. With 5000 stored, a hold until 3000
    // changes nothing.
    while (now < until && !until_.compare_exchange_weak(now, until)) {
    }
}

qint64 BusyGate::remainingMs() const {
    // A deadline that has passed gives a negative difference, shown as 0; nothing has to reopen
    // the gate.
    return qMax<qint64>(0, until_.load() - steadyMs());
}

namespace {
// Unset or unreadable text gives the fallback, while a readable number is moved into the range:
// for ai_retries "abc" gives 3 and "25" gives 10.
int setting(const ServiceConfig& config, const char* key, int low, int high, int fallback) {
    bool ok = false;
    const int v = config.value(QString::fromLatin1(key)).trimmed().toInt(&ok);
    return ok ? qBound(low, v, high) : fallback;
}
}  // namespace

int aiRetries(const ServiceConfig& config) {
    return setting(config, "ai_retries", 0, 10, 3);
}

int aiParallel(const ServiceConfig& config) {
    return setting(config, "ai_parallel", 1, 8, 4);
}

// -1 and 0 differ for ask: -1 makes it use its own doubling wait, 0 makes it try again without
// one.
int retryAfterSeconds(const QString& value, const QDateTime& now) {
    const QString v = value.trimmed();
    if (v.isEmpty()) return -1;
    bool number = false;
    const qlonglong seconds = v.toLongLong(&number);
    // Capped before the narrowing to int, so "3600" gives 60 and a value beyond the int range does
    // not wrap; "-5" counts as unusable.
    if (number) return seconds < 0 ? -1 : int(qMin<qlonglong>(seconds, kMaxRetryAfterSeconds));
    // An HTTP date names its zone "GMT", which the RFC 2822 reader takes only as an offset.
    QString date = v;
    // chopped(3) drops only the zone's letters and keeps the blank, so "07:28:00 GMT" becomes
    // "07:28:00 +0000".
    if (date.endsWith(QLatin1String(" GMT"), Qt::CaseInsensitive)) date = date.chopped(3) + QStringLiteral("+0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid()) return -1;
    const qint64 ms = now.msecsTo(at);
    if (ms <= 0) return 0;
    // Rounded up so that the request does not go out before the given time: 1200 ms gives 2 s,
    // 90000 ms is capped at 60 s.
    return int(qMin<qint64>((ms + 999) / 1000, kMaxRetryAfterSeconds));
}

// Only the address of the selected route counts, and a missing key does not matter, since a
// service may work without one.
bool textProviderConfigured(const ServiceConfig& config) {
    if (useChatCompletions(config)) return !config.baseAddress(QStringLiteral("text_url")).isEmpty();
    return !config.baseAddress(QStringLiteral("relay_url")).isEmpty();
}

ServiceCheck checkTextService(const ServiceConfig& config, const StopToken* stop) {
    if (!textProviderConfigured(config)) return {false, QStringLiteral("还没有填写文本服务地址")};
    const bool chat = useChatCompletions(config);
    const QString prompt = QStringLiteral("你好");
    QString why;
    const HttpResult r =
        servicecheck::ask(config, chat ? chatRequest(config, prompt, stop) : relayRequest(config, prompt, stop), &why);
    const QString key = config.value(QStringLiteral("service_key"));
    if (!why.isEmpty()) return {false, why};

    QString answer;
    if (chat) {
        const auto content = chatContent(r.body);
        if (!content) {
            const bool json = nlohmann::json::accept(r.body.toStdString());
            return {false, json ? QStringLiteral("应答里没有回答（choices[0].message.content）")
                                : QStringLiteral("应答不是 JSON")};
        }
        answer = QString::fromStdString(*content);
    } else {
        const auto parsed = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        if (parsed.is_discarded()) return {false, QStringLiteral("应答不是 JSON")};
        // find is used only on an object; anything else takes end(), and the raw body is shown
        // below.
        const auto data = parsed.is_object() ? parsed.find("data") : parsed.end();
        answer = data != parsed.end() && data->is_string() ? QString::fromStdString(data->get<std::string>())
                                                           : QString::fromUtf8(r.body);
    }
    // The reasoning goes first, otherwise its opening line would be shown as the answer. If
    // nothing but reasoning or blanks came, the line is empty and the check fails.
    const QString line = servicecheck::firstLine(withoutThinking(answer), key);
    if (line.isEmpty()) return {false, QStringLiteral("应答为空")};
    return {true, line};
}
