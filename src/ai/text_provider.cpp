#include "ai/text_provider.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "ai/service_check.h"
#include "services/http.h"
#include "services/json.h"
#include "shell/serviceconfig.h"

namespace {
constexpr int kRelayTimeoutSeconds = 15;
// Hosted and local models can take a while to write an answer.
constexpr int kChatTimeoutSeconds = 120;

bool useChatCompletions(const ServiceConfig& config) {
    return config.value(QStringLiteral("text_provider"))
               .trimmed()
               .compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0;
}

const QString kService = QStringLiteral("文本服务");
const QString kUnset = QStringLiteral("未设置文本服务地址，请在【服务设置】中填写");

TextAnswer failed(const QString& why, int status = 0) {
    return {QString(), why, status};
}

// Sends a text request, bounded: the whole answer within the time-out and no larger than the cap.
// The body when a 2xx answer with one arrived; otherwise the failure says why.
TextAnswer ask(const ServiceConfig& config, HttpRequestOptions options, int timeoutSeconds) {
    options.timeout = timeoutSeconds;
    options.totalTimeout = timeoutSeconds;
    options.maxBodyBytes = config.maxTextBytes();
    const HttpResult result = httpRequest(options);
    const QString why =
        answerFailure(result, kService, timeoutSeconds, options.maxBodyBytes, QStringLiteral("max_text_mb"));
    if (!why.isEmpty()) return failed(why, result.status);
    if (result.body.isEmpty()) return failed(kService + QStringLiteral("的应答为空"), result.status);
    return {QString::fromUtf8(result.body), QString(), result.status};
}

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
    request["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", prompt.toStdString()}}});

    HttpRequestOptions options;
    options.url = base + QStringLiteral("/chat/completions");
    options.method = 1;
    options.bodyBytes =
        QByteArray::fromStdString(request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    QString headers = QStringLiteral("Content-Type: application/json\r\nAccept: application/json");
    const QString key = config.value(QStringLiteral("service_key"));
    if (!key.isEmpty()) headers += QStringLiteral("\r\nAuthorization: Bearer ") + key;
    options.extraHeaders = headers;
    options.completeHeaders = false;
    options.stop = stop;
    return options;
}

// The message of a chat completions answer; nothing when the answer has none.
std::optional<std::string> chatContent(const QByteArray& body) {
    const auto answer = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!answer.is_object()) return {};
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty()) return {};
    const auto& first = choices->front();
    if (!first.is_object() || !first.contains("message") || !first["message"].is_object()) return {};
    const auto& content = first["message"].find("content");
    if (content == first["message"].end() || !content->is_string()) return {};
    return content->get<std::string>();
}

// The answer wrapped as {"data": ...}, the relay's contract.
TextAnswer askChatCompletions(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    if (config.baseAddress(QStringLiteral("text_url")).isEmpty()) return failed(kUnset);
    TextAnswer answer = ask(config, chatRequest(config, prompt, stop), config.timeoutSeconds(kChatTimeoutSeconds));
    if (!answer.ok()) return answer;
    const QByteArray body = answer.text.toUtf8();
    const auto content = chatContent(body);
    if (!content) {
        const bool json = nlohmann::json::accept(body.constData(), body.constData() + body.size());
        return failed(kService + (json ? QStringLiteral("的应答里没有回答（choices[0].message.content）")
                                       : QStringLiteral("的应答不是 JSON")),
                      answer.status);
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
    if (read == json::Read::TooDeep || read == json::Read::Stopped) {
        if (failure && read == json::Read::TooDeep)
            *failure = QStringLiteral("文本服务的应答") + json::reason(read) + QStringLiteral("，已放弃");
        return {};
    }
    if (!parsed.is_object() || !body.contains(QLatin1String("think>"), Qt::CaseInsensitive)) return body;
    const auto data = parsed.find("data");
    if (data == parsed.end() || !data->is_string()) return body;
    const QString answer = QString::fromStdString(data->get<std::string>());
    const QString clean = withoutThinking(answer);
    if (clean == answer) return body;
    *data = clean.toStdString();
    return QString::fromStdString(parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
}  // namespace

QString withoutThinking(const QString& answer) {
    static const QLatin1String open("<think>");
    static const QLatin1String close("</think>");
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
    if (config.baseAddress(QStringLiteral("relay_url")).isEmpty()) return failed(kUnset);
    TextAnswer answer = ask(config, relayRequest(config, prompt, stop), config.timeoutSeconds(kRelayTimeoutSeconds));
    if (!answer.ok()) return answer;
    const QByteArray body = answer.text.toUtf8();
    const auto parsed = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (parsed.is_discarded()) return failed(kService + QStringLiteral("的应答不是 JSON"), answer.status);
    if (!parsed.is_object() || !parsed.contains("data"))
        return failed(kService + QStringLiteral("的应答里没有回答（data）"), answer.status);
    return answer;
}

TextAnswer askText(const ServiceConfig& config, const QString& prompt, const StopToken* stop) {
    TextAnswer answer =
        useChatCompletions(config) ? askChatCompletions(config, prompt, stop) : askRelay(config, prompt, stop);
    if (!answer.ok()) return answer;
    QString failure;
    answer.text = checkedAnswer(answer.text, stop, &failure);
    if (answer.text.isEmpty()) return failed(failure.isEmpty() ? QStringLiteral("已停止") : failure, answer.status);
    return answer;
}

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
        const auto data = parsed.is_object() ? parsed.find("data") : parsed.end();
        answer = data != parsed.end() && data->is_string() ? QString::fromStdString(data->get<std::string>())
                                                           : QString::fromUtf8(r.body);
    }
    const QString line = servicecheck::firstLine(withoutThinking(answer), key);
    if (line.isEmpty()) return {false, QStringLiteral("应答为空")};
    return {true, line};
}
