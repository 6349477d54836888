#include "ui/windowbuttons.h"

#include <QDir>
#include <QPushButton>
#include <algorithm>

#include "shell/form.h"
#include "shell/jobregistry.h"
#include "ui/dialogs.h"

WindowButtons::WindowButtons(QWidget* window, Form& form, LogSink& log, AppContext& app,
                             QList<FolderPick> pickers)
    : window_(window), form_(form), log_(log), app_(app), pickers_(std::move(pickers)) {}

WindowButtons::~WindowButtons() {
    stopAll();
}

void WindowButtons::wire(const JobRegistry& registry, const QString& windowName, JobHost* host,
                         std::function<void(const QString&)> other) {
    other_ = std::move(other);
    for (const ControlSpec& spec : form_.table()) {
        if (spec.kind != ControlKind::Button) continue;
        auto* b = window_->findChild<QPushButton*>(spec.name);
        if (!b) continue;
        if (const JobSpec* js = registry.findButton(windowName, spec.name)) {
            auto job = std::make_shared<BackgroundJob>(*js, form_, log_, app_);
            job->setHost(host);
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
        const QString folder = Dialogs::pickFolder(window_, p.prompt);
        if (!folder.isEmpty()) form_.setText(p.target, QDir::toNativeSeparators(folder));
        return;
    }
    if (other_) other_(name);
}

void WindowButtons::stopAll() {
    ++gateEpoch_;
    atGate_.clear();
    for (auto& j : jobs_) j->requestStop();
    for (auto& j : jobs_) j->join();
}
