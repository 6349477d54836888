/*
 * Turns the item positions a job reports into a bar text of percent, item number and time left.
 * at() and part() store the position under the mutex and call report(), which updates the smoothed
 * estimate and hands the caption to show(), where the control is written. finish() sets 100 and
 * marks the run finished, so later reports and the destructor leave the bar alone.
 */
#include "shell/jobprogress.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

#include "shell/form.h"
#include "shell/job.h"

namespace {
// The time left is told once the pace can be judged: after this long, or after a few items and a second.
constexpr qint64 kEstimateAfterMs = 5000;
constexpr qsizetype kEstimateAfterItems = 3;
constexpr qint64 kEstimateItemsAfterMs = 1000;
// How fast the estimate follows the measured pace: a slow or fast item moves it a little, a new pace
// takes it over within some seconds, and between those it counts down as the clock does.
constexpr double kSmoothingMs = 10000;

// The timer starts on the first call, so only differences between two readings mean anything.
qint64 steadyNow() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
}  // namespace

JobProgress::JobProgress(JobContext& ctx, QString bar, qsizetype total, Clock clock)
    : ctx_(ctx), bar_(std::move(bar)), total_(std::max<qsizetype>(0, total)), clock_(std::move(clock)) {
    // Calling an empty std::function would throw, so the real clock stands in before the first
    // reading.
    if (!clock_) clock_ = steadyNow;
    start_ = clock_();
    if (total_ == 0)
        show(0, QStringLiteral("没有要处理的项目"));
    else
        show(0, runningCaption());
}

JobProgress::~JobProgress() {
    std::lock_guard lock(mutex_);
    if (finished_ || total_ == 0) return;
    // index_ is the number of items before the current one, so an item cut short is not counted as
    // done.
    const QString done = QStringLiteral("完成%1/%2个").arg(index_).arg(total_);
    show(percent_, (ctx_.stopped() ? QStringLiteral("已停止：") : QStringLiteral("已结束：")) + done);
}

void JobProgress::at(qsizetype index, double part) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    index_ = std::clamp<qsizetype>(index, 0, total_);
    part_ = std::clamp(part, 0.0, 1.0);
    report(clock_());
}

void JobProgress::part(double fraction) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    part_ = std::clamp(fraction, 0.0, 1.0);
    report(clock_());
}

void JobProgress::finish() {
    std::lock_guard lock(mutex_);
    if (finished_ || total_ == 0) return;
    finished_ = true;
    index_ = total_;
    part_ = 0;
    show(100, QStringLiteral("完成：%1/%1个").arg(total_));
}

QString JobProgress::caption() const {
    std::lock_guard lock(mutex_);
    return caption_;
}

int JobProgress::percent() const {
    std::lock_guard lock(mutex_);
    return percent_;
}

QString JobProgress::timeLeftText(qint64 ms) {
    if (ms < 0) return {};
    // Every step rounds up: 41 s reads as 45 秒, 61 s as 2 分钟, and 3541 s becomes 60 minutes, which
    // falls through to 1 小时.
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 10) return QStringLiteral("剩余不到10秒");
    if (seconds < 60) return QStringLiteral("剩余约%1秒").arg((seconds + 4) / 5 * 5);
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60) return QStringLiteral("剩余约%1分钟").arg(minutes);
    const qint64 hours = minutes / 60, rest = minutes % 60;
    if (rest == 0) return QStringLiteral("剩余约%1小时").arg(hours);
    return QStringLiteral("剩余约%1小时%2分钟").arg(hours).arg(rest);
}

void JobProgress::report(qint64 now) {
    const double whole = total_ > 0 ? (double(index_) + part_) / double(total_) : 0;
    const qint64 elapsed = now - start_;
    const bool paced = elapsed >= kEstimateAfterMs || (index_ >= kEstimateAfterItems && elapsed >= kEstimateItemsAfterMs);
    if (whole > 0 && paced) {
        // Scales the time spent by the share still to do: 12 of 30 items after 60 s gives 60 * 0.6
        // / 0.4 = 90 s. The test for whole > 0 keeps this from dividing by zero.
        const double measured = double(elapsed) * (1 - whole) / whole;
        if (leftMs_ < 0) {
            leftMs_ = measured;
        } else {
            const double since = double(std::max<qint64>(0, now - leftAt_));
            const double counted = std::max(0.0, leftMs_ - since);
            // The weight grows with the time since the last report, not with the number of
            // reports, so frequent calls do not speed it up. With 90 s shown, 10 s later counted
            // is 80 s; if measured is 100 s, the weight of about 0.63 gives about 92.6 s.
            leftMs_ = counted + (1 - std::exp(-since / kSmoothingMs)) * (measured - counted);
        }
        leftAt_ = now;
    }
    // 100 % is for a finished run only.
    percent_ = std::min(99, int(std::floor(whole * 100)));
    show(percent_, runningCaption());
}

QString JobProgress::runningCaption() const {
    // The index counts from 0, so index 12 reads as 第13; the cap keeps at(total) from showing
    // 31/30.
    QString caption = QStringLiteral("%1%  第%2/%3个").arg(percent_).arg(std::min(index_ + 1, total_)).arg(total_);
    if (leftMs_ >= 0) caption += QStringLiteral("  ") + timeLeftText(qint64(leftMs_));
    return caption;
}

void JobProgress::show(int percent, const QString& caption) {
    percent_ = percent;
    caption_ = caption;
    if (!bar_.isEmpty()) ctx_.form.setText(bar_, QString::number(percent_) + QLatin1Char('|') + caption_);
}
