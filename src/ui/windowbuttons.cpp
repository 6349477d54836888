#include "ui/windowbuttons.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "ui/desktopnotifier.h"
#include "ui/dialogs.h"
#include "ui/windowhost.h"

WindowButtons::WindowButtons(QWidget* window, Form& form, LogSink& log, AppContext& app,
                             QList<FolderPick> pickers)
    : window_(window), form_(form), log_(log), app_(app), pickers_(std::move(pickers)) {}

WindowButtons::~WindowButtons() {
    stopAll();
}

void WindowButtons::wire(const JobRegistry& registry, const QString& windowName, WindowHost* host,
                         std::function<void(const QString&)> other) {
    other_ = std::move(other);
    for (const ControlSpec& spec : form_.table()) {
        if (spec.kind != ControlKind::Button) continue;
        auto* b = window_->findChild<QPushButton*>(spec.name);
        if (!b) continue;
        if (const JobSpec* js = registry.findButton(windowName, spec.name)) {
            auto job = std::make_shared<BackgroundJob>(*js, form_, log_, app_);
            job->setHost(host);
            job->setWindow(host);
            job->setOnEnd([this](const JobEnd& end) { jobEnded(end); });
            jobs_.insert(spec.name, job);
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
    names.sort();
    return names;
}

void WindowButtons::click(const QString& name) {
    if (auto j = jobs_.value(name)) {
        const JobSpec& spec = j->spec();
        const bool starts = spec.toggle ? form_.text(name) == spec.startCaption : form_.enabled(name);
        if (!starts || spec.inHandler || !startGate_) {
            j->click();
            return;
        }
        if (atGate_.contains(name)) return;
        atGate_.insert(name);
        std::weak_ptr<BackgroundJob> weak = j;
        startGate_([this, name, weak, epoch = gateEpoch_] {
            if (epoch != gateEpoch_) return;
            atGate_.remove(name);
            if (auto job = weak.lock()) job->click();
        });
        return;
    }
    for (const FolderPick& p : pickers_) {
        if (name != p.button) continue;
        const QString folder = Dialogs::pickFolder(window_, p.prompt, form_.text(p.target));
        if (!folder.isEmpty()) form_.setText(p.target, QDir::toNativeSeparators(folder));
        return;
    }
    if (other_) other_(name);
}

void WindowButtons::stopAll() {
    ++gateEpoch_;
    atGate_.clear();
    // Jobs the window stops as it goes are not news to the user.
    stoppingAll_ = true;
    for (auto& j : jobs_) j->requestStop();
    for (auto& j : jobs_) j->join();
    stoppingAll_ = false;
}

void WindowButtons::requestStopAll() {
    ++gateEpoch_;
    atGate_.clear();
    stoppingAll_ = true;
    for (auto& j : jobs_) j->requestStop();
}

QString WindowButtons::jobTitle(const QString& button) const {
    QString page;
    auto* widget = window_->findChild<QWidget*>(button);
    // The outermost tab page holding the button names it.
    for (QWidget* w = widget; w && w != window_; w = w->parentWidget()) {
        QWidget* stack = w->parentWidget();
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(w) >= 0) page = tabs->tabText(tabs->indexOf(w));
    }
    const BackgroundJob* j = job(button);
    QString caption = j ? j->spec().startCaption : QString();
    if (caption.isEmpty()) caption = form_.spec(button) ? form_.spec(button)->text : button;
    return page + QStringLiteral("：") + caption;
}

void WindowButtons::jobEnded(const JobEnd& end) {
    if (stoppingAll_ || end.elapsedMs < notifyAfterMs_) return;
    QMetaObject::invokeMethod(
        window_, [this, end] { tellEnd(end); }, Qt::QueuedConnection);
}

void WindowButtons::tellEnd(const JobEnd& end) {
    if (!app_.services.notifyDone() || window_->isActiveWindow()) return;
    const JobNotice notice = noticeFor(jobTitle(end.button), end);
    DesktopNotifier& notifier = notifier_ ? *notifier_ : DesktopNotifier::session();
    QPointer<QWidget> window = window_;
    LogSink* log = &log_;
    notifier.notify(notice.summary, notice.body, [window, log](const QString& line) {
        if (window) log->append(line);
    });
    QApplication::alert(window_);
}
