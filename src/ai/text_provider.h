#pragma once

#include <QString>
#include <atomic>
#include <functional>

class QDateTime;

class ServiceConfig;
class StopToken;

// What a text request gave: the answer, or why there is none.
struct TextAnswer {
    QString text;     // the relay's contract: a JSON object whose member "data" is the answer; empty on failure
    QString failure;  // why there is no answer, one short line without the key; empty when text is usable
    int status = 0;   // the answer's HTTP status; 0 when none arrived
    int requests = 0;  // requests sent for it, retries included
    // Tokens the service counted (OpenAI-compatible "usage"); hasUsage false when it said nothing.
    bool hasUsage = false;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    bool ok() const { return failure.isEmpty(); }
};

// Shared by the requests of one batch: when the service says 429, every request waits until the
// service asked to be left alone, so that parallel requests do not keep knocking.
class BusyGate {
   public:
    void holdFor(qint64 ms);    // from now; a longer hold already set stays
    qint64 remainingMs() const;  // 0 when open

   private:
    std::atomic<qint64> until_{0};  // steady clock, ms
};

// How one text request is sent. A busy service (HTTP 408, 429, 500, 502, 503, 504), a time-out and a
// dropped connection are tried again up to `retries` times, after 1 s, 2 s, 4 s, ... (plus up to half
// a second of jitter) or after the service's Retry-After (seconds or an HTTP date, at most 60 s);
// any other failure is final. A stop ends a wait at once.
struct TextRequest {
    const StopToken* stop = nullptr;
    int retries = 0;            // batch jobs pass aiRetries()
    double waitScale = 1.0;     // every wait is multiplied by this (tests make it small)
    BusyGate* gate = nullptr;   // the batch's, when its requests run in parallel
    // One line per retry: "服务繁忙（HTTP 429），3秒后重试（第1次）"; may be called from any thread.
    std::function<void(const QString&)> log;
};

// The relay: GET relay_url + "/ai_z?km=KEY&u_t=PROMPT"; the UTF-8 body as text. Only a 2xx answer
// holding a JSON object with a member "data" is an answer; anything else is a failure. Each call has a
// total deadline (the provider's time-out) and a size cap (max_text_mb).
TextAnswer askRelay(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr);
TextAnswer askRelay(const ServiceConfig& config, const QString& prompt, const TextRequest& request);

// The configured text provider (relay or OpenAI-compatible), answering in the relay's contract and
// with its rules; a reasoning model's thoughts are left out of "data".
TextAnswer askText(const ServiceConfig& config, const QString& prompt, const StopToken* stop = nullptr);
TextAnswer askText(const ServiceConfig& config, const QString& prompt, const TextRequest& request);
bool textProviderConfigured(const ServiceConfig& config);

// A reasoning model's answer without its "<think>...</think>" block (also when the opening tag is
// missing) and without the blank lines after it. An answer that opens a block and never closes it
// is all reasoning and gives an empty text.
QString withoutThinking(const QString& answer);

// Seconds a Retry-After value asks for (a number of seconds or an HTTP date, measured from now),
// within 0 to 60; -1 when the value is neither.
int retryAfterSeconds(const QString& value, const QDateTime& now);

// The batch settings: retries after a busy answer (ai_retries, 0 to 10, default 3) and requests at
// once (ai_parallel, 1 to 8, default 4); a value out of range is taken as the nearest bound.
int aiRetries(const ServiceConfig& config);
int aiParallel(const ServiceConfig& config);
