/*
 * Repeats a request for as long as its answer is of a busy kind and attempts remain. Each round of
 * sendRetrying waits for the batch's gate, sends, has answerFailure judge the answer and
 * busyReason decide whether repeating can help, then sleeps for the Retry-After time or a doubling
 * back-off. Requests that share a BusyGate affect one another: a 429 holds them all, and a pending
 * retry keeps first attempts back. KeptConnections lends out sessions under a lock, apart from
 * that loop.
 */
#include "ai/retry.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <chrono>
#include <thread>

#include "ai/service_check.h"
#include "shell/job.h"
#include "shell/serviceconfig.h"

namespace {
constexpr int kMaxRetryAfterSeconds = 60;

bool busyStatus(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Why an attempt is worth repeating, as the retry line shows it; empty when it is not.
QString busyReason(const net::HttpResult& r) {
    // An oversized answer is final whatever its status, so this test comes before the ones that
    // allow a retry.
    if (r.tooLarge) return {};
    if (r.timedOut) return QStringLiteral("超时");
    // With no status, only a connection that was lost is repeated; other failures without an
    // answer are final.
    if (r.status == 0) return r.connectionLost ? QStringLiteral("连接中断") : QString();
    return busyStatus(r.status) ? QStringLiteral("HTTP %1").arg(r.status) : QString();
}

QString headerValue(const QString& headers, QLatin1String name) {
    for (const QString& line : headers.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(u':');
        // The status line has no colon and is passed over. The first matching header wins, and a
        // missing one gives an empty string, which retryAfterSeconds turns into -1.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Sleeps, ending at once on a stop; false when stopped.
bool pause(const StopToken* stop, qint64 ms) {
    if (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    // Waiting changes nothing a caller could see; the token only hands out the wake-up.
    return const_cast<StopToken*>(stop)->wait(ms) && !stop->stopRequested();
}

// The steady clock keeps a hold at its length when the system time is changed.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::unique_ptr<net::Session> KeptConnections::take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::make_unique<net::Session>();
    std::unique_ptr<net::Session> session = std::move(idle_.back());
    idle_.pop_back();
    return session;
}

void KeptConnections::giveBack(std::unique_ptr<net::Session> session) {
    std::lock_guard lock(mutex_);
    // The session must not be null, because take() hands on whatever is stored here without
    // looking at it.
    idle_.push_back(std::move(session));
}

RetriedResult sendRetrying(net::HttpRequestOptions options, const AiRequest& request, const QString& service,
                           settings::Key capSetting) {
    // Both fields are overwritten, so a stop or session the caller put in options has no effect.
    options.stop = request.stop;
    options.session = request.session;
    // Counted in the gate from the busy answer until the next attempt has its answer.
    struct Retrying {
        BusyGate* gate;
        bool on = false;
        void set(bool v) {
            // Only a change of state reaches the gate, so repeated set(false) calls subtract once.
            // The destructor covers returns during a wait; a count left behind would keep the
            // batch's new requests waiting.
            if (gate && v != on) gate->retrying(v ? 1 : -1);
            on = v;
        }
        ~Retrying() { set(false); }
    } retrying{request.gate};
    for (int attempt = 0;; ++attempt) {
        // A new request lets the ones being tried again go first.
        while (attempt == 0 && request.gate && request.gate->retriesPending())
            if (!pause(request.stop, 20)) return {net::HttpResult{}, QStringLiteral("已停止"), attempt};
        // A retry passes here too, since another request may have lengthened the hold while this
        // one slept. At this point attempt equals the requests already sent, so a stop before the
        // first one reports 0.
        if (const qint64 held = request.gate ? request.gate->remainingMs() : 0; held > 0 && !pause(request.stop, held))
            return {net::HttpResult{}, QStringLiteral("已停止"), attempt};
        RetriedResult out{net::httpRequest(options), QString(), attempt + 1};
        retrying.set(false);
        const net::HttpResult& result = out.result;
        out.failure = answerFailure(result, service, options.timeout, options.maxBodyBytes, capSetting);
        const QString busy = out.failure.isEmpty() ? QString() : busyReason(result);
        const bool stopped = request.stop && request.stop->stopRequested();
        // The attempt number starts at 0, so retries = 2 allows three requests in all.
        if (busy.isEmpty() || attempt >= request.retries || stopped) return out;
        int seconds = retryAfterSeconds(headerValue(result.headers, QLatin1String("Retry-After")),
                                        QDateTime::currentDateTimeUtc());
        qint64 ms = qint64(seconds) * 1000;
        if (seconds < 0) {
            // Without a usable Retry-After the waits are 1, 2, 4, 8, 16 and then 32 seconds, as
            // the shift stops at 5. Up to 499 ms are added so that parallel requests spread out;
            // the log line shows the seconds without them and before waitScale.
            seconds = 1 << qMin(attempt, 5);
            ms = qint64(seconds) * 1000 + QRandomGenerator::global()->bounded(500);
        }
        const qint64 scaled = qint64(double(ms) * request.waitScale);
        // The other busy answers set no hold, though the retrying count below still keeps first
        // attempts back.
        if (request.gate && result.status == 429) request.gate->holdFor(scaled);
        retrying.set(true);
        if (request.log)
            request.log(QStringLiteral("服务繁忙（%1），%2秒后重试（第%3次）").arg(busy).arg(seconds).arg(attempt + 1));
        // A stop during this wait returns the last attempt's own result and failure.
        if (!pause(request.stop, scaled)) return out;
    }
}

void BusyGate::holdFor(qint64 ms) {
    const qint64 until = steadyMs() + ms;
    qint64 now = until_.load();
    // A failed exchange reloads now, so the loop ends once this hold is stored or a later one is
    // found: with 5000 stored, a call for 3000 changes nothing.
    while (now < until && !until_.compare_exchange_weak(now, until)) {
    }
}

qint64 BusyGate::remainingMs() const {
    return qMax<qint64>(0, until_.load() - steadyMs());
}

int aiRetries(const ServiceConfig& config) {
    return config.number(settings::kAiRetries);
}

int aiParallel(const ServiceConfig& config) {
    return config.number(settings::kAiParallel);
}

int imageParallel(const ServiceConfig& config) {
    return config.number(settings::kImageParallel);
}

int retryAfterSeconds(const QString& value, const QDateTime& now) {
    const QString v = value.trimmed();
    if (v.isEmpty()) return -1;
    bool number = false;
    const qlonglong seconds = v.toLongLong(&number);
    // The cap is applied before narrowing to int: "600" gives 60. Digits too long for a qlonglong
    // fail the conversion and end as an invalid date, thus -1.
    if (number) return seconds < 0 ? -1 : int(qMin<qlonglong>(seconds, kMaxRetryAfterSeconds));
    // An HTTP date names its zone "GMT", which the RFC 2822 reader takes only as an offset.
    QString date = v;
    // Chopping three characters leaves the space, so "07:28:00 GMT" becomes "07:28:00 +0000".
    if (date.endsWith(QLatin1String(" GMT"), Qt::CaseInsensitive)) date = date.chopped(3) + QStringLiteral("+0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid()) return -1;
    const qint64 ms = now.msecsTo(at);
    if (ms <= 0) return 0;
    // Rounded up so that the retry does not come before the date: 1500 ms gives 2 seconds. A date
    // already past gave 0 above, a retry without delay.
    return int(qMin<qint64>((ms + 999) / 1000, kMaxRetryAfterSeconds));
}
