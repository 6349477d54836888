#pragma once

#include <QString>
#include <atomic>
#include <mutex>
#include <optional>

struct JobContext;

// How a run ended, as its last line and the desktop notice say it.
enum class JobOutcome { Finished, Stopped, Failed };

// What a run did, counted as it goes, and the one line that ends it: how it ended, then its counts.
//   转码完成：成功3个，失败1个
//   截图已停止：成功2个，失败0个，未处理8个
//   截图失败：成功0个，失败3个（3个视频短于第5秒）
//   封面制作失败：素材目录里没有 mp4 视频：/home/用户/素材
// Made at the start of a job, it registers itself with the run (JobContext::summary), so shared steps
// (journal::execute) count into it. The line is written by finish() or, at the latest, when the summary
// goes out of scope, so a job that returns early on a stop still says it stopped. A run refused before
// its work (JobContext::refuse) has said why already and gets no second line. Counting may come from
// several threads.
class JobSummary {
   public:
    // job: what the line calls the run ("转码"); unit: what it counts in ("个", "张", "篇").
    JobSummary(JobContext& ctx, QString job, QString unit = QStringLiteral("个"));
    ~JobSummary();
    JobSummary(const JobSummary&) = delete;
    JobSummary& operator=(const JobSummary&) = delete;

    // The run's summary when its job made one already (the job plans, then carries out the plan);
    // otherwise a new one in own (a run started from a preview carries out a plan made earlier). Both
    // ways the run ends on the same line.
    static JobSummary& of(JobContext& ctx, std::optional<JobSummary>& own, const QString& job,
                          const QString& unit = QStringLiteral("个"));

    // The words before the three counts (成功, 失败, 跳过 unless set). An empty word leaves its count out;
    // the skipped count is left out while it is 0.
    JobSummary& words(const QString& done, const QString& failed, const QString& skipped);

    void done(int n = 1) { done_ += n; }
    void failed(int n = 1) { failed_ += n; }
    void skipped(int n = 1) { skipped_ += n; }
    // The items the run set out to do: a stopped run says how many it left untouched ("未处理8个").
    void setTotal(qsizetype n) { total_ = n; }
    // n more items on top of those counted so far (the steps of a plan about to be carried out).
    void expectMore(qsizetype n);
    // The run could not do (all of) its work: it ends failed, and its line says why.
    void fail(const QString& why);
    // Said in brackets after the counts.
    void note(const QString& text);

    int doneCount() const { return done_; }
    int failedCount() const { return failed_; }
    int skippedCount() const { return skipped_; }
    // Stopped when a stop was asked for; failed with a reason, or when every item counted failed.
    JobOutcome outcome() const;
    QString line() const;
    // Writes the line now; later calls, and the destructor, write nothing.
    void finish();
    // The job's own last line already says how it ended and what it did (a line people and tests
    // know): it is logged as the summary instead of line().
    void finishWith(const QString& line);

   private:
    void end(const QString& line);

    JobContext& ctx_;
    const QString job_, unit_;
    QString doneWord_ = QStringLiteral("成功"), failedWord_ = QStringLiteral("失败"),
            skippedWord_ = QStringLiteral("跳过");
    std::atomic<int> done_{0}, failed_{0}, skipped_{0};
    std::atomic<qsizetype> total_{-1};
    mutable std::mutex mutex_;  // why_, note_, ended_
    QString why_, note_;
    bool ended_ = false;
};
