#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/http.h"
#include "shell/settingkeys.h"

class QDateTime;

class ServiceConfig;
class StopToken;

// Shared by the requests of one batch: when the service says 429, every request waits until the
// service asked to be left alone, so that parallel requests do not keep knocking; and while a request
// waits to be tried again no new one starts, so the answers the batch waits for come first.
class BusyGate {
   public:
    void holdFor(qint64 ms);    // from now; a longer hold already set stays
    qint64 remainingMs() const;  // 0 when open
    void retrying(int delta) { retrying_ += delta; }
    bool retriesPending() const { return retrying_.load() > 0; }

   private:
    std::atomic<qint64> until_{0};  // steady clock, ms
    std::atomic<int> retrying_{0};
};

// The connections a batch keeps for its requests, one for each request in flight: a batch of thousands
// of requests would otherwise open (and the service accept) a connection for each. Thread-safe.
class KeptConnections {
   public:
    // A connection for one request (a new one when none is free), for one thread at a time.
    std::unique_ptr<net::Session> take();
    // Back for the next request, once its request has ended.
    void giveBack(std::unique_ptr<net::Session> session);

   private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<net::Session>> idle_;
};

// How one request to an AI service (text or image) is sent. A busy service (HTTP 408, 429, 500, 502,
// 503, 504), a time-out and a dropped connection are tried again up to `retries` times, after 1 s,
// 2 s, 4 s, ... (plus up to half a second of jitter) or after the service's Retry-After (seconds or an
// HTTP date, at most 60 s); any other failure is final. A stop ends a wait at once.
struct AiRequest {
    const StopToken* stop = nullptr;
    int retries = 0;            // batch jobs pass aiRetries()
    double waitScale = 1.0;     // every wait is multiplied by this (tests make it small)
    BusyGate* gate = nullptr;   // the batch's, when its requests run in parallel
    // One line per retry: "服务繁忙（HTTP 429），3秒后重试（第1次）"; may be called from any thread.
    std::function<void(const QString&)> log;
    net::Session* session = nullptr;  // a batch's kept connection for this request; null: one of its own
};

// What sendRetrying gave: the last attempt's result, why it is unusable (empty when a 2xx answer
// arrived) and how many requests went out.
struct RetriedResult {
    net::HttpResult result;
    QString failure;
    int requests = 0;
};

// Sends options (its timeout, totalTimeout and maxBodyBytes set by the caller; stop is taken from
// request) as often as request allows while the service is busy. service names it in failure lines
// ("文本服务"), capSetting is the setting that raises the size cap.
RetriedResult sendRetrying(net::HttpRequestOptions options, const AiRequest& request, const QString& service,
                           settings::Key capSetting);

// Seconds a Retry-After value asks for (a number of seconds or an HTTP date, measured from now),
// within 0 to 60; -1 when the value is neither.
int retryAfterSeconds(const QString& value, const QDateTime& now);

// The batch settings (their ranges and defaults are in settings::serviceSettings()): retries after a
// busy answer (ai_retries), text requests at once (ai_parallel) and image requests at once
// (image_parallel); a value out of range is taken as the nearest bound.
int aiRetries(const ServiceConfig& config);
int aiParallel(const ServiceConfig& config);
int imageParallel(const ServiceConfig& config);
