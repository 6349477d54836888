/*
 * Collects what a run did and writes the one line that ends it. Steps add to atomic counters,
 * while the reason, the note and the ended flag are guarded by the mutex. finish(), finishWith()
 * and the destructor all go through end(), which lets only the first of them reach the job
 * context.
 */
#include "shell/jobsummary.h"

#include <algorithm>

#include "shell/job.h"
#include "shell/runlog.h"

JobSummary::JobSummary(JobContext& ctx, QString job, QString unit)
    : ctx_(ctx), job_(std::move(job)), unit_(std::move(unit)) {
    // Only the first summary of a run registers, so a nested one does not take over the counts of
    // shared steps.
    if (!ctx_.summary) ctx_.summary = this;
}

JobSummary& JobSummary::of(JobContext& ctx, std::optional<JobSummary>& own, const QString& job,
                           const QString& unit) {
    // A new summary lives in own, so own must outlast the returned reference.
    if (ctx.summary) return *ctx.summary;
    return own.emplace(ctx, job, unit);
}

JobSummary::~JobSummary() {
    const bool counted = done_ > 0 || failed_ > 0 || skipped_ > 0;
    bool ended = false, failing = false;
    {
        // The lock is released before finish(), which takes the same non-recursive mutex again.
        std::lock_guard lock(mutex_);
        ended = ended_;
        failing = !why_.isEmpty();
    }
    // A refusal said why nothing was done; a refusal after some work is a failure to be told.
    if (!ended && !(ctx_.refused && !counted && !failing)) finish();
    if (ctx_.summary == this) ctx_.summary = nullptr;
}

JobSummary& JobSummary::words(const QString& done, const QString& failed, const QString& skipped) {
    doneWord_ = done;
    failedWord_ = failed;
    skippedWord_ = skipped;
    return *this;
}

void JobSummary::expectMore(qsizetype n) {
    const qsizetype counted = qsizetype(done_) + failed_ + skipped_;
    // total_ starts at -1 for unknown, so the counts so far serve as its floor: 3 counted and 10
    // more expected gives 13.
    total_ = std::max<qsizetype>(total_, counted) + n;
}

void JobSummary::fail(const QString& why) {
    std::lock_guard lock(mutex_);
    // The first reason is kept; later ones are often only its consequences.
    if (why_.isEmpty()) why_ = why;
}

void JobSummary::note(const QString& text) {
    std::lock_guard lock(mutex_);
    note_ = text;
}

JobOutcome JobSummary::outcome() const {
    // A stop wins over any failure. Otherwise 0 done and 3 failed is Failed, while 1 done and 2
    // failed is still Finished unless a reason was given.
    if (ctx_.stopped()) return JobOutcome::Stopped;
    std::lock_guard lock(mutex_);
    if (!why_.isEmpty() || (done_ == 0 && failed_ > 0)) return JobOutcome::Failed;
    return JobOutcome::Finished;
}

QString JobSummary::line() const {
    // outcome() locks mutex_ itself, so it has to run before the lock further down.
    const JobOutcome how = outcome();
    // One copy of each counter keeps the numbers within the line consistent while other threads
    // may still count.
    const int done = done_, failed = failed_, skipped = skipped_;
    const qsizetype total = total_;
    QStringList counts;
    const auto count = [&](const QString& word, qsizetype n) { counts << word + QString::number(n) + unit_; };
    if (!doneWord_.isEmpty()) count(doneWord_, done);
    if (!failedWord_.isEmpty()) count(failedWord_, failed);
    if (!skippedWord_.isEmpty() && skipped > 0) count(skippedWord_, skipped);
    if (how == JobOutcome::Stopped && total >= 0) {
        const qsizetype left = total - done - failed - skipped;
        if (left > 0) count(QStringLiteral("未处理"), left);
    }
    const QString countsText = counts.join(QStringLiteral("，"));

    std::lock_guard lock(mutex_);
    QString out = job_;
    switch (how) {
        case JobOutcome::Stopped:
            out += QStringLiteral("已停止：");
            break;
        case JobOutcome::Failed:
            out += QStringLiteral("失败：");
            break;
        case JobOutcome::Finished:
            out += QStringLiteral("完成：");
            break;
    }
    // A reason comes first; counts follow only when the run got as far as doing something.
    if (how != JobOutcome::Stopped && !why_.isEmpty()) {
        out += why_;
        if (done + failed + skipped > 0) out += QStringLiteral("；") + countsText;
    } else {
        out += countsText;
    }
    if (!note_.isEmpty()) out += QStringLiteral("（") + note_ + QStringLiteral("）");
    return out;
}

void JobSummary::finish() {
    end(line());
}

void JobSummary::finishWith(const QString& line) {
    end(line);
}

void JobSummary::end(const QString& line) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
    }
    // Called after the lock is released, because outcome() takes it again.
    ctx_.endWith(line, outcome());
}
