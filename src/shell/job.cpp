/*
 * Runs the job behind a button, normally on a worker thread of its own, and keeps the button's
 * caption and enabled state in step with it. A click leads to start(), which registers a Run with
 * its own stop token and thread; the worker calls execute(), then restores the button and marks
 * the run done. Several runs can overlap, because a stopped toggle may be started again while its
 * old worker is still winding down. Finished threads are joined at the next start, the others by
 * join() or the destructor.
 */
#include "shell/job.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <exception>

#include "shell/form.h"
#include "shell/jobhost.h"
#include "shell/runlog.h"

// For example, 3 with Minutes gives 180000; Milliseconds passes n through.
qint64 toMilliseconds(qint64 n, WaitUnit unit) {
    switch (unit) {
        case WaitUnit::Seconds:
            return n * 1000;
        case WaitUnit::Minutes:
            return n * 60'000;
        case WaitUnit::Hours:
            return n * 3'600'000;
        case WaitUnit::Milliseconds:
            break;
    }
    return n;
}

void StopToken::requestStop() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        // The first request wins, so callbacks run once. Setting the flag under the mutex keeps a
        // waiter from missing the notification between its check and its sleep.
        if (stop_.exchange(true)) return;
        callbacks = callbacks_;
    }
    cv_.notify_all();
    // Called outside the token's lock, so a callback may use wait() or onStop() on the same token.
    for (auto& f : callbacks) f();
}

bool StopToken::wait(qint64 n, WaitUnit unit) {
    const qint64 ms = toMilliseconds(n, unit);
    std::unique_lock lock(mutex_);
    // Zero or a negative time does not sleep; it only tells whether the job may go on.
    if (ms <= 0) return !stopRequested();
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested(); });
}

// The lock decides between storing f for requestStop() and running it here, so it is neither
// missed nor run twice. After a stop, it runs on the calling thread. Stored callbacks are not
// removed, so what f refers to must stay valid as long as a stop can come.
void StopToken::onStop(std::function<void()> f) {
    bool now = false;
    {
        std::lock_guard lock(mutex_);
        if (stopRequested())
            now = true;
        else
            callbacks_.push_back(f);
    }
    if (now) f();
}

bool JobContext::ask(const QString& title, const QString& text) const {
    return host && host->ask(title, text);
}

bool JobContext::copyText(const QString& text) const {
    return host && host->copyText(text);
}

bool JobContext::pasteText(QString* text) const {
    return host && host->pasteText(text);
}

void JobContext::refuse(const QString& line) {
    log.append(line);
    refused = true;
    endLine = line;
    endOutcome = JobOutcome::Failed;
}

void JobContext::endWith(const QString& line, JobOutcome outcome) {
    log.append(line);
    endLine = line;
    endOutcome = outcome;
}

namespace {
// Passes a run's lines on and keeps its last few, so that its end can be summed up.
class TailSink : public LogSink {
   public:
    explicit TailSink(LogSink& inner) : inner_(inner) {}
    void append(const QString& text) override {
        // The inner sink gets the whole line; only the kept copy is shortened to 400 characters,
        // and a ninth line pushes out the oldest.
        inner_.append(text);
        std::lock_guard lock(mutex_);
        lines_.push_back(text.left(kLineChars));
        if (lines_.size() > kLines) lines_.pop_front();
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return QStringList(lines_.begin(), lines_.end());
    }

   private:
    static constexpr size_t kLines = 8;
    static constexpr qsizetype kLineChars = 400;
    LogSink& inner_;
    mutable std::mutex mutex_;
    std::deque<QString> lines_;
};
}  // namespace

// Without an end listener the routine logs straight to log_; with one, its lines pass through a
// TailSink. The listener is called before the run is marked done, so running() still answers true
// inside it.
void BackgroundJob::execute(Run& run) {
    const JobFn& routine = run.routine ? run.routine : spec_.run;
    if (!onEnd_) {
        JobContext ctx{form_, log_, run.stop, app_, spec_.button, host_, window_};
        if (routine) routine(ctx);
        run.refused = ctx.refused;
        return;
    }
    QElapsedTimer clock;
    clock.start();
    TailSink tail(log_);
    JobContext ctx{form_, tail, run.stop, app_, spec_.button, host_, window_};
    if (routine) routine(ctx);
    run.refused = ctx.refused;
    onEnd_(JobEnd{spec_.button, clock.elapsed(), run.stop.stopRequested(), ctx.refused, tail.lines(), ctx.endLine,
                  ctx.endOutcome});
}

BackgroundJob::BackgroundJob(JobSpec spec, Form& form, LogSink& log, AppContext& app)
    : spec_(std::move(spec)), form_(form), log_(log), app_(app) {}

// Stopping first lets workers end early; joining is then required because they use this object's
// members.
BackgroundJob::~BackgroundJob() {
    requestStop();
    join();
}

bool BackgroundJob::running() const {
    std::lock_guard lock(mutex_);
    return current_ && !current_->done;
}

bool BackgroundJob::refused() const {
    std::lock_guard lock(mutex_);
    return current_ && current_->refused;
}

// A toggle's caption is its state: anything but startCaption means a click stops. The caption
// returns at once, before the worker has ended, so the next click can already start a new run.
void BackgroundJob::click() {
    if (!spec_.toggle) {
        if (!form_.enabled(spec_.button)) return;
        start();
        return;
    }
    if (form_.text(spec_.button) != spec_.startCaption) {
        form_.setText(spec_.button, spec_.startCaption);
        requestStop();
        return;
    }
    start();
}

void BackgroundJob::start() {
    start(JobFn());
}

void BackgroundJob::start(JobFn routine) {
    reapFinished();
    if (spec_.inHandler) {
        runInHandler(std::move(routine));
        return;
    }
    // Marks which run owns the button. If run 1 is stopped and run 2 started, generation_ is 2
    // when run 1 ends, so run 1 leaves the button alone.
    const unsigned gen = ++generation_;
    if (spec_.toggle)
        form_.setText(spec_.button, QStringLiteral("停止"));
    else
        form_.setEnabled(spec_.button, false);

    auto run = std::make_shared<Run>();
    run->routine = std::move(routine);
    {
        // Registered before its thread exists, so a stop request reaches the run from its first
        // moment.
        std::lock_guard lock(mutex_);
        runs_.push_back(run);
        current_ = run;
    }
    // Logged before the worker runs, so it always precedes the job's own lines.
    if (!spec_.startLogLine.isEmpty()) log_.append(spec_.startLogLine);
    auto body = [this, run, gen] {
        execute(*run);
        // A stopped toggle was reset by its click, and a newer run may own the button by now.
        if (generation_ == gen) {
            if (spec_.toggle) {
                if (!run->stop.stopRequested()) form_.setText(spec_.button, spec_.startCaption);
            } else {
                form_.setEnabled(spec_.button, true);
            }
        }
        // Set last, so a thread that reapFinished() joins has nothing left to do but return.
        run->done = true;
    };
    try {
        run->thread = starter_ ? starter_(std::move(body)) : std::thread(std::move(body));
    } catch (const std::exception& e) {
        // Out of threads or memory: the window stays up and nothing is lost; the user may retry.
        {
            std::lock_guard lock(mutex_);
            std::erase(runs_, run);
            if (current_ == run) current_.reset();
        }
        if (!spec_.toggle) form_.setEnabled(spec_.button, true);
        log_.append(QStringLiteral("任务无法启动（系统无法创建新线程）：") + QString::fromLocal8Bit(e.what()));
        return;
    }

    // A toggle's lock keeps a second click from stopping the run it just started; a one-shot's
    // time frees the button even while its worker goes on.
    const int lockMs = spec_.toggle ? spec_.startLockMs : spec_.reenableAfterMs;
    if (lockMs > 0) {
        form_.setEnabled(spec_.button, false);
        if (QCoreApplication::instance()) {
            Form* form = &form_;
            const QString button = spec_.button;
            // The Form is the timer's context: the callback runs on its thread and is dropped if
            // the Form goes first. It captures nothing of this job.
            QTimer::singleShot(lockMs, form, [form, button] { form->setEnabled(button, true); });
        } else if (spec_.toggle) {
            form_.setEnabled(spec_.button, true);
        }
    }
}

// Returns only when the routine has ended. The run is set as current_ for running() and refused(),
// but stays out of runs_, so requestStop() and join() do not touch it.
void BackgroundJob::runInHandler(JobFn routine) {
    auto run = std::make_shared<Run>();
    run->routine = std::move(routine);
    {
        std::lock_guard lock(mutex_);
        current_ = run;
    }
    form_.setEnabled(spec_.button, false);
    if (!spec_.startLogLine.isEmpty()) log_.append(spec_.startLogLine);
    execute(*run);
    form_.setEnabled(spec_.button, true);
    run->done = true;
}

void BackgroundJob::requestStop() {
    std::lock_guard lock(mutex_);
    // onStop() callbacks run here with mutex_ held, so they must not call methods of this job that
    // lock it, such as running().
    for (auto& r : runs_) r->stop.requestStop();
}

void BackgroundJob::join() {
    std::vector<std::shared_ptr<Run>> runs;
    {
        // Joining works on a copy, since a worker may need mutex_ before it can end. A worker
        // calling join() skips itself, and its own run stays in runs_ because its thread is still
        // joinable.
        std::lock_guard lock(mutex_);
        runs = runs_;
    }
    for (auto& r : runs)
        if (r->thread.joinable() && r->thread.get_id() != std::this_thread::get_id()) r->thread.join();
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [](const auto& r) { return !r->thread.joinable(); });
}

// Takes finished runs out under the lock and joins them after it. The join cannot be left out:
// destroying a std::thread that is still joinable ends the program.
void BackgroundJob::reapFinished() {
    std::vector<std::shared_ptr<Run>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = runs_.begin(); it != runs_.end();) {
            if ((*it)->done) {
                finished.push_back(*it);
                it = runs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& r : finished)
        if (r->thread.joinable()) r->thread.join();
}
