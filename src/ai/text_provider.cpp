/*
 * Turns a prompt, with or without pictures, into one HTTP request in the form the configured
 * provider takes, and brings both kinds of answer to one shape: a TextAnswer whose text is a JSON
 * object with the answer under "data". A builder (relayRequest, or chatBody with chatRequest)
 * makes the request, ask sends it with its limits and retries, and readAnswer parses the body
 * before the answer is taken out. A failure travels as a non-empty line in the TextAnswer, so
 * later steps test ok() first. The service check at the end shares the builders but sends through
 * servicecheck::ask, and tries a picture only after plain text has worked.
 */
#include "ai/text_provider.h"

#include <QRandomGenerator>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "ai/service_check.h"
#include "media/jpegwrite.h"
#include "net/http.h"
#include "shell/job.h"
#include "shell/serviceconfig.h"
#include "textkit/json.h"
#include "textkit/text.h"

namespace {
constexpr int kRelayTimeoutSeconds = 15;
// Hosted and local models can take a while to write an answer.
constexpr int kChatTimeoutSeconds = 120;

// Blanks around the setting and its case do not matter, so " OpenAI " counts. Any other value, an
// empty or misspelt one included, selects the relay.
bool useChatCompletions(const ServiceConfig& config) {
    return config.value(settings::kTextProvider).trimmed().compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0;
}

const QString kService = QStringLiteral("文本服务");
const QString kUnset = QStringLiteral("未设置文本服务地址，请在【服务设置】中填写");

// The default status 0 is for refusals made before anything is sent; requests then stays 0 too.
TextAnswer failed(const QString& why, int status = 0) {
    return {QString(), why, status};
}

// Sends a text request, bounded: the whole answer within the time-out and no larger than the cap, and
// again while the service is busy (request.retries). The body when a 2xx answer with one arrived;
// otherwise the failure says why.
TextAnswer ask(const ServiceConfig& config, net::HttpRequestOptions options, int timeoutSeconds,
               const TextRequest& request) {
    options.timeout = timeoutSeconds;
    options.totalTimeout = timeoutSeconds;
    options.maxBodyBytes = config.maxTextBytes();
    const RetriedResult sent = sendRetrying(options, request, kService, settings::kMaxTextMb);
    TextAnswer answer;
    // The failure is tested before the body, so an error status that came with an empty body is
    // reported as that error and not as an empty answer.
    if (!sent.failure.isEmpty())
        answer = failed(sent.failure, sent.result.status);
    else if (sent.result.body.isEmpty())
        answer = failed(kService + QStringLiteral("的应答为空"), sent.result.status);
    else
        answer = {QString::fromUtf8(sent.result.body), QString(), sent.result.status};
    // Set after the branches because each of them replaces the whole TextAnswer; set earlier, the
    // count would fall back to 0.
    answer.requests = sent.requests;
    return answer;
}

// The key and the prompt travel in the address, so both are percent-encoded. A plain "&" in the
// prompt would end u_t and begin another parameter: "a&b" has to go out as "a%26b".
net::HttpRequestOptions relayRequest(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    net::HttpRequestOptions options;
    options.url = config.baseAddress(settings::kRelayUrl) + QStringLiteral("/ai_z?km=") +
                  textkit::percentEncode(config.value(settings::kServiceKey)) + QStringLiteral("&u_t=") +
                  textkit::percentEncode(prompt);
    options.stop = stop;
    return options;
}

// The body of an OpenAI-compatible chat request: one user message with content (the prompt's text,
// or an array of parts).
QByteArray chatBody(const ServiceConfig& config, nlohmann::ordered_json content) {
    nlohmann::ordered_json request;
    request["model"] = config.value(settings::kTextModel).trimmed().toStdString();
    // nlohmann reads a brace list made only of pairs that begin with a string as an object. The
    // inner list is therefore the message object, and array() keeps the outer one a list even with
    // a single message in it.
    request["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", std::move(content)}}});
    // By default dump throws on text that is not valid UTF-8; with replace it writes U+FFFD there
    // and the request still goes out. The indent of -1 keeps the body on one line.
    return QByteArray::fromStdString(request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// An array and not a pointer, because pictureRequestBytes takes its length with sizeof (24 with
// the closing null, so 23 characters).
constexpr char kJpegDataPrefix[] = "data:image/jpeg;base64,";

// The content of a request with pictures: the text part, then one image_url part per picture, its
// address empty when urls has none for it (for measuring the body without the pictures).
nlohmann::ordered_json pictureContent(const QString& prompt, qsizetype pictures, const QList<QByteArray>& urls) {
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    parts.push_back({{"type", "text"}, {"text", prompt.toStdString()}});
    for (qsizetype i = 0; i < pictures; ++i)
        parts.push_back(
            {{"type", "image_url"}, {"image_url", {{"url", i < urls.size() ? urls[i].toStdString() : std::string()}}}});
    return parts;
}

// OpenAI-compatible chat completions, sending body (chatBody).
net::HttpRequestOptions chatRequest(const ServiceConfig& config, QByteArray body, const StopToken* stop) {
    const QString base = config.baseAddress(settings::kTextUrl);
    net::HttpRequestOptions options;
    options.url = base + QStringLiteral("/chat/completions");
    options.method = 1;
    options.bodyBytes = std::move(body);
    QString headers = QStringLiteral("Content-Type: application/json\r\nAccept: application/json");
    const QString key = config.value(settings::kServiceKey);
    // A server that needs no key gets no Authorization header at all, rather than one with an
    // empty token.
    if (!key.isEmpty()) headers += QStringLiteral("\r\nAuthorization: Bearer ") + key;
    options.extraHeaders = headers;
    options.completeHeaders = false;
    options.stop = stop;
    return options;
}

// The message of a chat completions answer; nothing when the answer has none.
template <class Json>
std::optional<std::string> chatContent(const Json& answer) {
    // The service decides what the answer looks like, so each level's type is tested before it is
    // entered: front() on an empty array is undefined and get<std::string>() throws on another
    // type. {"choices":[]} and a content of null both give nothing.
    if (!answer.is_object()) return {};
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty()) return {};
    const auto& first = choices->front();
    if (!first.is_object()) return {};
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return {};
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return {};
    // The type of content depends on Json, so the compiler needs the word template here to read
    // the "<" as template arguments.
    return content->template get<std::string>();
}

// With exceptions off, text that is not JSON parses to a discarded value, which is no object and
// so gives nothing. A caller that must tell "not JSON" from "no message" has to test that itself,
// as checkTextOnly does.
std::optional<std::string> chatContent(const QByteArray& body) {
    return chatContent(nlohmann::json::parse(body.toStdString(), nullptr, false));
}

// The tokens a chat completions answer says it used; nothing changes when it does not say.
void chatUsage(const nlohmann::ordered_json& parsed, TextAnswer* answer) {
    if (!parsed.is_object()) return;
    const auto usage = parsed.find("usage");
    if (usage == parsed.end() || !usage->is_object()) return;
    // A count is taken only when it is a whole number of 0 or more; a missing, fractional, textual
    // or negative one reads as not given.
    const auto count = [&](const char* name) -> std::optional<qint64> {
        const auto it = usage->find(name);
        if (it == usage->end() || !it->is_number_integer()) return {};
        const qint64 n = it->get<qint64>();
        return n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    };
    const auto prompt = count("prompt_tokens");
    const auto completion = count("completion_tokens");
    // One of the two counts is enough: {"prompt_tokens": 12} sets hasUsage with 12 and 0. With
    // neither, hasUsage stays false, so "0 tokens" and "not told" remain different.
    if (!prompt && !completion) return;
    answer->hasUsage = true;
    answer->promptTokens = prompt.value_or(0);
    answer->completionTokens = completion.value_or(0);
}

// An answer's body read once, bounded in depth and stoppable; nothing after setting answer's
// failure (keeping its request count and usage).
std::optional<nlohmann::ordered_json> readAnswer(TextAnswer& answer, const StopToken* stop) {
    nlohmann::ordered_json parsed;
    const textkit::json::Read read = textkit::json::parse(answer.text.toUtf8(), parsed, stop);
    if (read == textkit::json::Read::Ok) return parsed;
    // The text still holds the raw body here. It is cleared on each failure so that a failed
    // answer never carries text a caller could take for a result.
    answer.text.clear();
    if (read == textkit::json::Read::Stopped)
        answer.failure = QStringLiteral("已停止");
    else if (read == textkit::json::Read::NotJson)
        answer.failure = kService + QStringLiteral("的应答不是 JSON");
    else
        answer.failure = kService + QStringLiteral("的应答") + textkit::json::reason(read) + QStringLiteral("，已放弃");
    return std::nullopt;
}

QString dumped(const nlohmann::ordered_json& j) {
    return QString::fromStdString(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The answer to a chat request wrapped as {"data": ...}, the relay's contract, without a reasoning
// model's thoughts.
TextAnswer askChatCompletions(const ServiceConfig& config, const net::HttpRequestOptions& options,
                              const TextRequest& request) {
    TextAnswer answer = ask(config, options, config.timeoutSeconds(kChatTimeoutSeconds), request);
    if (!answer.ok()) return answer;
    const auto parsed = readAnswer(answer, request.stop);
    if (!parsed) return answer;
    // Read before the message is looked for, so an answer without a message still reports the
    // tokens it cost.
    chatUsage(*parsed, &answer);
    const auto content = chatContent(*parsed);
    if (!content) {
        // The failure is written into the answer in place. Building a new one with failed() would
        // lose the request count and the token usage.
        answer.text.clear();
        answer.failure = kService + QStringLiteral("的应答里没有回答（choices[0].message.content）");
        return answer;
    }
    nlohmann::ordered_json wrapped;
    // From here on the answer looks like the relay's: the content "<think>x</think>\n\nHi" leaves
    // as {"data":"Hi"}, and callers read "data" whichever provider answered.
    wrapped["data"] = withoutThinking(QString::fromStdString(*content)).toStdString();
    answer.text = dumped(wrapped);
    return answer;
}
}  // namespace

QString withoutThinking(const QString& answer) {
    static const QLatin1String open("<think>");
    static const QLatin1String close("</think>");
    // Only the first closing tag is looked for, and everything up to its end goes, with or without
    // an opening tag. In "<think>a</think>\n\nHi" the tag is found at 8 and ends at 16, the two
    // line breaks move from to 18, and "Hi" is left.
    const int end = answer.indexOf(close, 0, Qt::CaseInsensitive);
    if (end < 0) {
        // An opened block that never closes (the answer was cut off) holds no answer at all.
        if (answer.trimmed().startsWith(open, Qt::CaseInsensitive)) return {};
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
    // Tested before the request is built, since the path is simply appended to the address.
    if (config.baseAddress(settings::kRelayUrl).isEmpty()) return failed(kUnset);
    TextAnswer answer =
        ask(config, relayRequest(config, prompt, request.stop), config.timeoutSeconds(kRelayTimeoutSeconds), request);
    if (!answer.ok()) return answer;
    // Not const, because "data" may be rewritten through the iterator below.
    auto parsed = readAnswer(answer, request.stop);
    if (!parsed) return answer;
    // end() stands both for "not an object" and for "no such member", so one test covers a body
    // like [1] as well as {"msg":"x"}.
    const auto data = parsed->is_object() ? parsed->find("data") : parsed->end();
    if (data == parsed->end()) {
        answer.text.clear();
        answer.failure = kService + QStringLiteral("的应答里没有回答（data）");
        return answer;
    }
    // "data" is rewritten only when it holds reasoning, so any other body passes through byte for byte.
    if (!data->is_string() || !answer.text.contains(QLatin1String("think>"), Qt::CaseInsensitive)) return answer;
    const QString said = QString::fromStdString(data->get<std::string>());
    const QString clean = withoutThinking(said);
    if (clean == said) return answer;
    *data = clean.toStdString();
    // Written from the whole parsed object, so members beside "data" survive, and ordered_json
    // keeps them in their order.
    answer.text = dumped(*parsed);
    return answer;
}

TextAnswer askText(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    return askText(config, prompt, TextRequest{.stop = stop});
}

TextAnswer askText(const ServiceConfig& config, const QString& prompt, const TextRequest& request) {
    if (!useChatCompletions(config)) return askRelay(config, prompt, request);
    if (config.baseAddress(settings::kTextUrl).isEmpty()) return failed(kUnset);
    return askChatCompletions(config, chatRequest(config, chatBody(config, prompt.toStdString()), request.stop),
                              request);
}

bool textProviderTakesPictures(const ServiceConfig& config) {
    return useChatCompletions(config);
}

qint64 pictureRequestBytes(const ServiceConfig& config, const QString& prompt, const QList<qint64>& jpegSizes) {
    // Base64 and the prefix need no escaping in JSON: each picture adds exactly its address's length.
    qint64 bytes = chatBody(config, pictureContent(prompt, jpegSizes.size(), {})).size();
    // Base64 writes 4 characters for every 3 bytes begun, so a JPEG of 1000 bytes adds 23 + 334 *
    // 4 = 1359. This has to stay in step with how askTextWithPictures builds the addresses.
    for (const qint64 size : jpegSizes) bytes += qint64(sizeof kJpegDataPrefix - 1) + (size + 2) / 3 * 4;
    return bytes;
}

TextAnswer askTextWithPictures(const ServiceConfig& config, const QString& prompt, const QList<QByteArray>& jpegs,
                               const TextRequest& request) {
    if (!useChatCompletions(config))
        return failed(QStringLiteral("中转服务不能发送图片，请在【服务设置】中选择 OpenAI 兼容接口"));
    if (config.baseAddress(settings::kTextUrl).isEmpty()) return failed(kUnset);
    QList<QByteArray> urls;
    for (const QByteArray& jpeg : jpegs) urls << QByteArray(kJpegDataPrefix) + jpeg.toBase64();
    QByteArray body = chatBody(config, pictureContent(prompt, jpegs.size(), urls));
    // The body holds its own copy of the encoded pictures, so this one is let go before the long
    // request.
    urls.clear();
    const qint64 cap = config.maxVisionRequestBytes();
    // Measured on the finished body, so the prompt and the JSON around the pictures count too. A
    // body of exactly the cap is still sent.
    if (body.size() > cap)
        return failed(QStringLiteral("请求有 %1 MB，超过 %2 MB 上限（服务设置 %3），没有发送")
                          .arg(double(body.size()) / (1024 * 1024), 0, 'f', 1)
                          .arg(double(cap) / (1024 * 1024))
                          .arg(settings::name(settings::kVisionMaxRequestMb)));
    // Moved, so that a request of many megabytes is not held twice while it is sent.
    return askChatCompletions(config, chatRequest(config, std::move(body), request.stop), request);
}

// Looks only at the address of the provider in use; an address filled in for the other one does
// not count, and neither the key nor the model is looked at.
bool textProviderConfigured(const ServiceConfig& config) {
    if (useChatCompletions(config)) return !config.baseAddress(settings::kTextUrl).isEmpty();
    return !config.baseAddress(settings::kRelayUrl).isEmpty();
}

namespace {
// The model is shown the probe's picture and asked for its colour and digit, which it can only guess
// without seeing it (the picture is new at every check).
void checkVision(const ServiceConfig& config, const StopToken* stop, ServiceCheck& check) {
    // Nothing in this function touches check.ok: a model that cannot see pictures does not turn a
    // working text service into a failed one. The outcome goes into check.vision, and visionOk is
    // set only when both colour and digit were named.
    if (!useChatCompletions(config)) {
        check.vision = QStringLiteral("中转服务不能发送图片，按画面内容起名需要 OpenAI 兼容接口");
        return;
    }
    const VisionProbe probe = makeVisionProbe(QRandomGenerator::global()->generate());
    QString why;
    const QByteArray jpeg = media::encodeJpeg(probe.picture, 90, &why);
    if (jpeg.isEmpty()) {
        check.vision = QStringLiteral("测试图片无法生成（") + why + u'）';
        return;
    }
    const QString prompt = QStringLiteral("这张图片的底色是什么颜色？图上白色的数字是几？请直接回答颜色和数字。");
    const QByteArray body =
        chatBody(config, pictureContent(prompt, 1, {QByteArray(kJpegDataPrefix) + jpeg.toBase64()}));
    const net::HttpResult r = servicecheck::ask(config, chatRequest(config, body, stop), &why);
    if (!why.isEmpty()) {
        check.vision = QStringLiteral("请求失败（") + why + QStringLiteral("），模型可能不支持图片");
        return;
    }
    // The reasoning goes first, so colours and digits the model merely considered do not count. A
    // reply without a message becomes an empty answer, which names neither and is judged Blind.
    const auto content = chatContent(r.body);
    const QString answer = content ? withoutThinking(QString::fromStdString(*content)) : QString();
    // The model's own words are filled in last: arg() also replaces markers inside text inserted
    // earlier, so a "%2" in the answer would otherwise take the next value.
    const QString shown = QStringLiteral("图片是%1、数字%2；回答：%3")
                              .arg(probe.colour)
                              .arg(probe.digit)
                              .arg(servicecheck::firstLine(answer, config.value(settings::kServiceKey)));
    switch (judgeVisionAnswer(answer, probe)) {
        case VisionVerdict::Saw:
            check.visionOk = true;
            check.vision = QStringLiteral("模型看到了图片（认出%1和数字%2）").arg(probe.colour).arg(probe.digit);
            break;
        case VisionVerdict::Half:
            check.vision = QStringLiteral("模型只认出了一部分（") + shown + QStringLiteral("），可能看不清图片");
            break;
        case VisionVerdict::Blind:
            check.vision = QStringLiteral("模型没有认出图片（") + shown +
                           QStringLiteral("），它可能不支持图片，按画面内容起名需要能看图的模型");
            break;
    }
}

ServiceCheck checkTextOnly(const ServiceConfig& config, const StopToken* stop) {
    if (!textProviderConfigured(config)) return {false, QStringLiteral("还没有填写文本服务地址")};
    const bool chat = useChatCompletions(config);
    const QString prompt = QStringLiteral("你好");
    QString why;
    const net::HttpResult r = servicecheck::ask(
        config,
        chat ? chatRequest(config, chatBody(config, prompt.toStdString()), stop) : relayRequest(config, prompt, stop),
        &why);
    const QString key = config.value(settings::kServiceKey);
    if (!why.isEmpty()) return {false, why};

    QString answer;
    if (chat) {
        const auto content = chatContent(r.body);
        if (!content) {
            // chatContent gives nothing in both cases, so the body is parsed again, only to choose
            // the right message.
            const bool json = nlohmann::json::accept(r.body.toStdString());
            return {false, json ? QStringLiteral("应答里没有回答（choices[0].message.content）")
                                : QStringLiteral("应答不是 JSON")};
        }
        answer = QString::fromStdString(*content);
    } else {
        const auto parsed = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        if (parsed.is_discarded()) return {false, QStringLiteral("应答不是 JSON")};
        const auto data = parsed.is_object() ? parsed.find("data") : parsed.end();
        answer = data != parsed.end() && data->is_string() ? QString::fromStdString(data->get<std::string>())
                                                           : QString::fromUtf8(r.body);
    }
    const QString line = servicecheck::firstLine(withoutThinking(answer), key);
    // An answer that is all reasoning comes out of withoutThinking empty, and so ends here as a
    // failure.
    if (line.isEmpty()) return {false, QStringLiteral("应答为空")};
    return {true, line};
}
}  // namespace

ServiceCheck checkTextService(const ServiceConfig& config, const StopToken* stop) {
    ServiceCheck check = checkTextOnly(config, stop);
    // The picture test is a second request, so it is left out when the user has stopped the check
    // in the meantime. stop may be null.
    if (check.ok && !(stop && stop->stopRequested())) checkVision(config, stop, check);
    return check;
}
