#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/form.h"
#include "shell/jobsummary.h"
#include "shell/preview.h"

class JobHost;
class WindowServices;
class LogSink;
struct AppContext;

enum class WaitUnit { Milliseconds = 0, Seconds = 1, Minutes = 2, Hours = 3 };

qint64 toMilliseconds(qint64 n, WaitUnit unit);

// A job's stop request. wait() sleeps and returns early once stop is requested.
class StopToken {
   public:
    void requestStop();
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
    // True when the whole time passed, false when stopped first.
    bool wait(qint64 n, WaitUnit unit = WaitUnit::Milliseconds);
    // Called when stop is requested (e.g. to abort a transfer); runs on the requesting thread.
    void onStop(std::function<void()> f);

   private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> callbacks_;
};

// Everything a job routine sees. Jobs read and write the Form, never a widget.
struct JobContext {
    Form& form;
    LogSink& log;
    StopToken& stop;
    AppContext& app;
    QString button;           // the control that started the job
    JobHost* host = nullptr;  // the window's message boxes and clipboard; none answers Cancel
    // The download window, the file browser and the program's end; none in zelvor-cli.
    WindowServices* window = nullptr;

    bool refused = false;  // set by refuse(): the job did not start its work
    // The run's summary while the job keeps one (shell/jobsummary.h); shared steps count into it.
    JobSummary* summary = nullptr;
    // The run's last word, as endWith() or refuse() gave it: what the desktop notice says.
    QString endLine;
    JobOutcome endOutcome = JobOutcome::Finished;

    bool stopped() const { return stop.stopRequested(); }
    // Logs why the job cannot start (no folder, service not set, ...) and marks the run as refused;
    // the line is the run's last word.
    void refuse(const QString& line);
    // Logs the line that ends the run, saying how it ended and what it did (JobSummary writes it).
    void endWith(const QString& line, JobOutcome outcome);
    // OK/Cancel question through the window (blocks until answered); false without a window.
    bool ask(const QString& title, const QString& text) const;
    // Puts text on the window's clipboard (zelvor-cli prints it); false without a window.
    bool copyText(const QString& text) const;
    // The window's clipboard text, for in-handler jobs; false without a window.
    bool pasteText(QString* text) const;
    bool wait(qint64 n, WaitUnit unit = WaitUnit::Milliseconds) { return stop.wait(n, unit); }
};

using JobFn = std::function<void(JobContext&)>;

// A job as the window and zelvor-cli know it.
struct JobSpec {
    QString name;          // short English name for zelvor-cli
    QString window;        // "main" or "quick"
    QString button;        // control name of the start button
    QString startCaption;  // toggle: caption while idle
    bool toggle = true;    // false: one-shot (disabled while it runs, cannot be stopped)
    // One-shot that runs at once on the thread that starts it (the click handler on the UI thread),
    // for quick actions on the clipboard and the window's own state. No worker.
    bool inHandler = false;
    // False: the job acts on what its window holds while open, so zelvor-cli neither lists nor runs it.
    bool headless = true;
    JobFn run;
    int startLockMs = 0;      // toggle disabled for this long after a start
    int reenableAfterMs = 0;  // one-shot: enabled again after this long even while the job still runs
    QString startLogLine;     // logged right after the start
    QString description;      // one line for `zelvor-cli list`
    // zelvor-cli --dry-run: the steps the job would take, one tab-separated line each, planned without
    // touching a file; empty: the job has no dry run.
    std::function<QStringList(JobContext&)> dryRun;
    // The window's preview: a 预览 button of this name beside the start button plans the job's steps
    // on a worker (without touching a file) and lists them; the user may then run exactly those.
    // Empty: the job has none.
    QString previewButton;
    std::function<StepsPreview(JobContext&)> preview;
    // What zelvor-cli prints after the job instead of its log lines (which then go to stderr).
    std::function<QStringList(const Form&)> result;
    // The boxes `zelvor-cli controls` shows for the job, in this order; empty: every box of its page.
    QList<ControlUse> reads;
    // Every other control of its window the job reads or writes (checked against the window's table).
    QList<ControlUse> touches;
};

// How one run of a window's job ended, for telling the user about it.
struct JobEnd {
    QString button;
    qint64 elapsedMs = 0;
    bool stopped = false;   // a stop was asked for (the stop button, or the window stopping its jobs)
    bool refused = false;   // the job did not start its work (JobContext::refuse)
    QStringList lastLines;  // the run's last log lines as the job wrote them, the latest last
    QString summary;        // the line that ended the run (JobContext::endWith, or the refusal); may be empty
    JobOutcome outcome = JobOutcome::Finished;  // as the summary says
};

// A button's job on its own worker thread: the stoppable toggle or the one-shot button.
// Lives as long as its window; its destructor stops and joins every worker it started.
class BackgroundJob {
   public:
    BackgroundJob(JobSpec spec, Form& form, LogSink& log, AppContext& app);
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    const JobSpec& spec() const { return spec_; }
    // Where the job's questions go; set before the first start. Null answers every question Cancel.
    void setHost(JobHost* host) { host_ = host; }
    // The window's own services for the job; set before the first start. Null: the job runs headless.
    void setWindow(WindowServices* window) { window_ = window; }
    // Creates a worker thread for the given body; may throw std::system_error like std::thread.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    // Replaces thread creation (tests); set before the first start.
    void setThreadStarter(ThreadStarter starter) { starter_ = std::move(starter); }
    // Called once when a run ends, on the thread that ran it; set before the first start.
    using EndListener = std::function<void(const JobEnd&)>;
    void setOnEnd(EndListener f) { onEnd_ = std::move(f); }
    // The button's click: starts, or (toggle while running) stops.
    void click();
    // When no worker can be created, one log line says so and no job runs: a toggle shows "停止"
    // (its next click returns it to the start caption), a one-shot button is enabled again.
    void start();
    // Starts a run of routine in place of the job's own (the steps of its preview), with the same
    // button, stop and end as a click would give it.
    void start(JobFn routine);
    void requestStop();
    bool running() const;
    // True when the latest run ended by refusing to start (JobContext::refuse).
    bool refused() const;
    // Waits for every worker of this button to end.
    void join();

   private:
    struct Run {
        std::thread thread;
        StopToken stop;
        std::atomic<bool> done{false};
        std::atomic<bool> refused{false};
        JobFn routine;  // empty: the job's own
    };
    void reapFinished();
    void runInHandler(JobFn routine);
    // Runs the job's routine with the run's stop token; tells the end listener, if any.
    void execute(Run& run);

    JobSpec spec_;
    Form& form_;
    LogSink& log_;
    AppContext& app_;
    JobHost* host_ = nullptr;
    WindowServices* window_ = nullptr;
    ThreadStarter starter_;
    EndListener onEnd_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Run>> runs_;
    std::shared_ptr<Run> current_;
    std::atomic<unsigned> generation_{0};
};
