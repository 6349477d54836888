/*
 * Routes clicks on a window's push buttons to background jobs, step previews, folder pickers or
 * the window's own handler, and tells the user when a long job ends out of sight. wire fills jobs_
 * and previews_ first; a click is then looked up by button name. A start may have to pass the
 * start gate: atGate_ holds the names waiting there, and a raised gateEpoch_ voids starts
 * requested before a stop. Planning runs as a job of its own and posts its result to the window's
 * thread, where the dialog can hand the planned steps to the real job.
 */
#include "ui/windowbuttons.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <mutex>

#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "ui/desktopnotifier.h"
#include "ui/dialogs.h"
#include "ui/previewdialog.h"
#include "ui/windowhost.h"

// Shared by the window and the planning's worker, so a result still queued has something valid to
// check against. The worker reads generation while the window's thread raises it, hence the
// atomic.
struct WindowButtons::Preview::Channel {
    std::atomic<unsigned> generation{0};  // the planning the open dialog waits for
    QPointer<PreviewDialog> dialog;       // the window's thread only
};

namespace {
// What a planning logs: kept for the dialog, and for the run that follows it, which logs it first.
class KeptLines : public LogSink {
   public:
    void append(const QString& text) override {
        std::lock_guard lock(mutex_);
        lines_ << text;
    }
    QStringList take() {
        std::lock_guard lock(mutex_);
        // Leaves an empty list behind, so a second take would not return the same lines again.
        return std::exchange(lines_, {});
    }

   private:
    std::mutex mutex_;
    QStringList lines_;
};
}  // namespace

WindowButtons::WindowButtons(QWidget* window, Form& form, LogSink& log, AppContext& app,
                             QList<FolderPick> pickers)
    : window_(window), form_(form), log_(log), app_(app), pickers_(std::move(pickers)) {}

WindowButtons::~WindowButtons() {
    // A dialog still open goes first: its signals reach this object.
    for (const Preview& p : std::as_const(previews_)) delete p.channel->dialog.data();
    // Joins the workers while the members are still there: the jobs' end callbacks use this
    // object.
    stopAll();
}

void WindowButtons::wire(const JobRegistry& registry, const QString& windowName, WindowHost* host,
                         std::function<void(const QString&)> other) {
    other_ = std::move(other);
    for (const ControlSpec& spec : form_.table()) {
        if (spec.kind != ControlKind::Button) continue;
        auto* b = window_->findChild<QPushButton*>(spec.name);
        if (!b) continue;
        // A button registered as a job's own start button is wired as that, even if it is also
        // named as a preview.
        if (const JobSpec* js = registry.findButton(windowName, spec.name)) {
            auto job = std::make_shared<BackgroundJob>(*js, form_, log_, app_);
            job->setHost(host);
            job->setWindow(host);
            job->setOnEnd([this](const JobEnd& end) { jobEnded(end); });
            jobs_.insert(spec.name, job);
        } else if (const JobSpec* previewed = registry.findPreview(windowName, spec.name);
                   previewed && previewed->preview) {
            auto channel = std::make_shared<Preview::Channel>();
            QWidget* window = window_;  // outlives the planning: the window joins its jobs first
            JobSpec planning{
                .name = previewed->name + QStringLiteral("-preview"),
                .window = windowName,
                .button = spec.name,
                .startCaption = spec.text,
                .toggle = false,
                .run =
                    [plan = previewed->preview, start = previewed->button, channel, window](JobContext& ctx) {
                        // Read before the planning starts its work; planPreview has raised it
                        // before starting the job, so this is the number of the current request.
                        const unsigned generation = channel->generation.load();
                        // Planning logs nothing to the window: its lines go to the dialog, and to the
                        // log only with a run of its steps.
                        KeptLines lines;
                        // The plan gets the start button's name, not the preview button's, and the
                        // same stop token, so stopping the preview job reaches the plan.
                        JobContext quiet{ctx.form, lines, ctx.stop, ctx.app, start, ctx.host, ctx.window};
                        auto result = std::make_shared<StepsPreview>(plan(quiet));
                        result->lines = lines.take();
                        // A plan cut short may hold part of the steps; with ready false,
                        // runPreview refuses to run it.
                        if (ctx.stopped()) {
                            result->stopped = true;
                            result->ready = false;
                        }
                        // The plan wrote to its own context, so a refusal has to be copied back to
                        // the one the job was given.
                        ctx.refused = quiet.refused;
                        QMetaObject::invokeMethod(
                            window,
                            [channel, generation, result] {
                                // The dialog may have gone, or a newer planning may have begun,
                                // since this was queued: a result numbered 1 is dropped once
                                // generation is 2.
                                if (channel->dialog && channel->generation == generation)
                                    channel->dialog->showPreview(result);
                            },
                            Qt::QueuedConnection);
                    },
                .description = QStringLiteral("预览：") + previewed->description};
            auto job = std::make_shared<BackgroundJob>(std::move(planning), form_, log_, app_);
            job->setHost(host);
            job->setWindow(host);
            job->setOnEnd([this](const JobEnd& end) { jobEnded(end); });
            jobs_.insert(spec.name, job);
            previews_.insert(spec.name, Preview{previewed->button, channel});
        }
        const QString name = spec.name;
        QObject::connect(b, &QPushButton::clicked, window_, [this, name] { click(name); });
    }
}

bool WindowButtons::isPicker(const QString& button) const {
    return std::any_of(pickers_.begin(), pickers_.end(),
                       [&](const FolderPick& p) { return button == p.button; });
}

QStringList WindowButtons::running() const {
    QStringList names;
    for (auto it = jobs_.cbegin(); it != jobs_.cend(); ++it)
        if (it.value()->running()) names << it.key();
    // The hash has no fixed order; sorting gives the same list for the same jobs.
    names.sort();
    return names;
}

void WindowButtons::click(const QString& name) {
    if (previews_.contains(name)) {
        openPreview(name);
        return;
    }
    if (auto j = jobs_.value(name)) {
        const JobSpec& spec = j->spec();
        // A toggle button starts its job while it shows the start caption; with another caption
        // the click means stop and must not wait at the gate.
        const bool starts = spec.toggle ? form_.text(name) == spec.startCaption : form_.enabled(name);
        if (!starts || spec.inHandler || !startGate_) {
            j->click();
            return;
        }
        if (atGate_.contains(name)) return;
        atGate_.insert(name);
        // Weak, so a start waiting at the gate does not keep the job alive.
        std::weak_ptr<BackgroundJob> weak = j;
        startGate_([this, name, weak, epoch = gateEpoch_] {
            // With a start taken at epoch 3, a stop makes it 4 and the late start returns here. It
            // leaves atGate_ alone, since the name there may belong to a newer click.
            if (epoch != gateEpoch_) return;
            atGate_.remove(name);
            if (auto job = weak.lock()) job->click();
        });
        return;
    }
    for (const FolderPick& p : pickers_) {
        if (name != p.button) continue;
        const QString folder = Dialogs::pickFolder(window_, p.prompt, form_.text(p.target));
        // An empty choice leaves the field as it was.
        if (!folder.isEmpty()) form_.setText(p.target, QDir::toNativeSeparators(folder));
        return;
    }
    if (other_) other_(name);
}

void WindowButtons::openPreview(const QString& previewButton) {
    const Preview& p = previews_[previewButton];
    if (PreviewDialog* open = p.channel->dialog) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new PreviewDialog(placeOf(p.startButton), window_);
    p.channel->dialog = dialog;
    // The dialog is the context of these connections, so they end with it.
    QObject::connect(dialog, &PreviewDialog::stopRequested, dialog, [this, previewButton] {
        if (auto j = jobs_.value(previewButton)) j->requestStop();
    });
    QObject::connect(dialog, &PreviewDialog::replanRequested, dialog,
                     [this, previewButton] { planPreview(previewButton); });
    QObject::connect(dialog, &PreviewDialog::runRequested, dialog,
                     [this, previewButton] { runPreview(previewButton); });
    // Returns at once, so the planning can start while the dialog is already showing.
    dialog->open();
    planPreview(previewButton);
}

void WindowButtons::planPreview(const QString& previewButton) {
    const Preview& p = previews_[previewButton];
    PreviewDialog* dialog = p.channel->dialog;
    const std::shared_ptr<BackgroundJob> j = jobs_.value(previewButton);
    if (!dialog || !j) return;
    if (j->running()) {
        // The planning of a dialog closed a moment ago is still ending.
        dialog->showPreview(std::make_shared<StepsPreview>(StepsPreview{.stopped = true}));
        dialog->showMessage(QStringLiteral("上一次预览还在停止，请稍后再点“重新预览”"));
        return;
    }
    // Must come before start, because the worker reads the number as it begins. Planning does not
    // pass the start gate.
    ++p.channel->generation;
    dialog->showPlanning();
    j->start();
}

void WindowButtons::runPreview(const QString& previewButton) {
    const Preview& p = previews_[previewButton];
    PreviewDialog* dialog = p.channel->dialog;
    if (!dialog) return;
    const std::shared_ptr<const StepsPreview> preview = dialog->preview();
    const std::shared_ptr<BackgroundJob> j = jobs_.value(p.startButton);
    if (!preview || !preview->ready || !preview->run || !j) return;
    const QString start = p.startButton;
    // A start still waiting at the gate counts as running, or the job could be started twice.
    if (j->running() || atGate_.contains(start)) {
        dialog->showMessage(QStringLiteral("这个功能正在运行，请等它结束后再按预览执行"));
        return;
    }
    // Exactly the steps shown, after the lines their planning wrote, as the job itself would log them.
    JobFn routine = [preview](JobContext& ctx) {
        for (const QString& line : preview->lines) ctx.log.append(line);
        preview->run(ctx);
    };
    // The dialog may close now: the routine shares ownership of the preview and its steps.
    dialog->accept();
    if (!startGate_) {
        j->start(std::move(routine));
        return;
    }
    atGate_.insert(start);
    std::weak_ptr<BackgroundJob> weak = j;
    startGate_([this, start, weak, routine = std::move(routine), epoch = gateEpoch_] {
        if (epoch != gateEpoch_) return;
        atGate_.remove(start);
        if (auto job = weak.lock()) job->start(routine);
    });
}

QString WindowButtons::placeOf(const QString& button) const {
    const QString title = jobTitle(button);
    auto* widget = window_->findChild<QWidget*>(button);
    // The nearest titled group wins. The title's part before the first colon is the page, so
    // "文件改名：开始" in the group "批量处理" gives "文件改名：批量处理"; with no such group the whole title is
    // returned.
    for (QWidget* w = widget; w && w != window_; w = w->parentWidget())
        if (auto* group = qobject_cast<QGroupBox*>(w); group && !group->title().isEmpty())
            return title.section(QStringLiteral("："), 0, 0) + QStringLiteral("：") + group->title();
    return title;
}

void WindowButtons::stopAll() {
    ++gateEpoch_;
    atGate_.clear();
    // Jobs the window stops as it goes are not news to the user.
    stoppingAll_ = true;
    // All are asked before the first is waited for, so they wind down side by side and the wait is
    // not the sum of their stops.
    for (auto& j : jobs_) j->requestStop();
    for (auto& j : jobs_) j->join();
    stoppingAll_ = false;
}

void WindowButtons::requestStopAll() {
    ++gateEpoch_;
    atGate_.clear();
    // Stays set, unlike in stopAll, because the jobs end after this has returned.
    stoppingAll_ = true;
    for (auto& j : jobs_) j->requestStop();
}

QString WindowButtons::jobTitle(const QString& button) const {
    QString page;
    auto* widget = window_->findChild<QWidget*>(button);
    // The outermost tab page holding the button names it.
    for (QWidget* w = widget; w && w != window_; w = w->parentWidget()) {
        // A tab page sits in the tab widget's internal stack, so the tab widget is two parents up.
        // With nested tabs a later, outer match overwrites the inner one.
        QWidget* stack = w->parentWidget();
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(w) >= 0) page = tabs->tabText(tabs->indexOf(w));
    }
    const BackgroundJob* j = job(button);
    // The job's start caption is used because a toggle button may be showing another text while it
    // runs. Without one, the form table's text serves, then the button's name.
    QString caption = j ? j->spec().startCaption : QString();
    if (caption.isEmpty()) caption = form_.spec(button) ? form_.spec(button)->text : button;
    return page + QStringLiteral("：") + caption;
}

void WindowButtons::jobEnded(const JobEnd& end) {
    // With the default of 10000 ms, a job of 9999 ms is passed over and one of 10000 ms is told.
    // Both values compared here are atomics, since this may run on a worker.
    if (stoppingAll_ || end.elapsedMs < notifyAfterMs_) return;
    QMetaObject::invokeMethod(
        window_, [this, end] { tellEnd(end); }, Qt::QueuedConnection);
}

void WindowButtons::tellEnd(const JobEnd& end) {
    // Whether the window is active is judged here, on its own thread, when the notice is due and
    // not when the job ended.
    if (!app_.services.notifyDone() || window_->isActiveWindow()) return;
    const JobNotice notice = noticeFor(jobTitle(end.button), end);
    DesktopNotifier& notifier = notifier_ ? *notifier_ : DesktopNotifier::session();
    QPointer<QWidget> window = window_;
    LogSink* log = &log_;
    notifier.notify(notice.summary, notice.body, [window, log](const QString& line) {
        // The notifier may report a line later, so the log is touched only while the window still
        // exists.
        if (window) log->append(line);
    });
    QApplication::alert(window_);
}
