/*
 * Keeps the jobs in the order they were added and finds them by a linear search on name, button or
 * preview button. Plans are attached by name afterwards, so add() has to come before setPreview()
 * and setDryRun(). The quick tools helpers build a JobSpec and pass it to the same add().
 */
#include "shell/jobregistry.h"

// Duplicates are not checked here; the find functions return the first match, so a later job with
// the same key stays hidden from them.
void JobRegistry::add(JobSpec spec) { jobs_.append(std::move(spec)); }

// The pointer leads into jobs_; a later add() may move the list's storage and leave it dangling.
const JobSpec* JobRegistry::find(const QString& name) const {
    for (const JobSpec& j : jobs_)
        if (j.name == name) return &j;
    return nullptr;
}

const JobSpec* JobRegistry::findButton(const QString& window, const QString& button) const {
    for (const JobSpec& j : jobs_)
        if (j.window == window && j.button == button) return &j;
    return nullptr;
}

const JobSpec* JobRegistry::findPreview(const QString& window, const QString& button) const {
    // A job without a preview has an empty previewButton, which would otherwise match an empty
    // button name.
    for (const JobSpec& j : jobs_)
        if (j.window == window && !j.previewButton.isEmpty() && j.previewButton == button) return &j;
    return nullptr;
}

void JobRegistry::setPreview(const QString& name, const QString& previewButton,
                             std::function<StepsPreview(JobContext&)> plan) {
    for (JobSpec& j : jobs_) {
        if (j.name != name) continue;
        j.previewButton = previewButton;
        j.preview = std::move(plan);
    }
}

// A name that is not registered changes nothing and is not reported.
void JobRegistry::setDryRun(const QString& name, std::function<QStringList(JobContext&)> plan) {
    for (JobSpec& j : jobs_)
        if (j.name == name) j.dryRun = std::move(plan);
}

namespace {
void addQuick(JobRegistry& r, const char* name, const QString& button, const char* caption, JobFn run,
              const char* description, bool toggle, QList<ControlUse> touches) {
    r.add(JobSpec{.name = QString::fromUtf8(name),
                  .window = QStringLiteral("quick"),
                  .button = button,
                  .startCaption = QString::fromUtf8(caption),
                  .toggle = toggle,
                  .run = std::move(run),
                  .description = QString::fromUtf8(description),
                  .touches = std::move(touches)});
}
}  // namespace

void addQuickJob(JobRegistry& r, const char* name, const QString& button, const char* caption, JobFn run,
                 const char* description, QList<ControlUse> touches) {
    addQuick(r, name, button, caption, std::move(run), description, false, std::move(touches));
}

void addQuickToggle(JobRegistry& r, const char* name, const QString& button, const char* caption, JobFn run,
                    const char* description, QList<ControlUse> touches) {
    addQuick(r, name, button, caption, std::move(run), description, true, std::move(touches));
}
