#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <mutex>

struct JobContext;

// The bar of a run over a known number of items. It shows the whole run (the items done plus the
// current one's part), "第N/M个" and, once a few items or seconds give a pace, a steady estimate of
// the time left:
//   42%  第13/30个  剩余约4分钟
// It writes the job's bar control ("percent|caption", drawn by the window); report as often as you
// like, from any of the job's threads: the Form tells the window about a bar at most every
// Form::kBarRedrawMs. When the progress goes out of scope the bar says how the run ended:
// "完成：30/30个", "已停止：完成12/30个" or "已结束：完成12/30个".
//
//   JobProgress progress(ctx, kBar, list.size());
//   for (i = 0; i < n; ++i) { progress.at(i); ... progress.part(0.5); ... }
//   progress.finish();
class JobProgress {
   public:
    using Clock = std::function<qint64()>;  // milliseconds on a steady clock; empty: the real one
    // bar: the control to write; empty: no bar.
    JobProgress(JobContext& ctx, QString bar, qsizetype total, Clock clock = {});
    ~JobProgress();
    JobProgress(const JobProgress&) = delete;
    JobProgress& operator=(const JobProgress&) = delete;

    // Item index (from 0) is under way, part (0 to 1) of it done; the items before it are done.
    void at(qsizetype index, double part = 0);
    // Part (0 to 1) of the current item is done.
    void part(double fraction);
    // Every item is done.
    void finish();

    // What the bar shows now.
    QString caption() const;
    int percent() const;
    // The words for a time left of ms milliseconds: "剩余不到10秒", "剩余约45秒", "剩余约4分钟",
    // "剩余约1小时20分钟".
    static QString timeLeftText(qint64 ms);

   private:
    void report(qint64 now);  // under mutex_
    QString runningCaption() const;
    void show(int percent, const QString& caption);

    JobContext& ctx_;
    const QString bar_;
    const qsizetype total_;
    Clock clock_;
    mutable std::mutex mutex_;
    qint64 start_ = 0;
    qsizetype index_ = 0;
    double part_ = 0;
    bool finished_ = false;
    // The estimate shown, smoothed over time, and when it was last brought up to date; < 0: none yet.
    double leftMs_ = -1;
    qint64 leftAt_ = 0;
    int percent_ = 0;
    QString caption_;
};
