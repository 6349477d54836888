/*
 * Turns the quick tools' plain string literals into JobSpec entries for the JobRegistry, all under
 * the window name "quick", with one local helper behind the two public functions, which differ
 * only in the toggle flag they pass.
 */
#include "tools/quick_tool.h"

#include <QDir>
#include <QFileInfo>

#include "services/files.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"

namespace {
void addQuick(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
              const char* description, bool toggle) {
    // The initializers must follow the order in which JobSpec declares its members; a member left
    // out keeps its default.
    r.add(JobSpec{.name = QString::fromUtf8(name),
                  .window = QStringLiteral("quick"),
                  .button = QString::fromUtf8(button),
                  .startCaption = QString::fromUtf8(caption),
                  .toggle = toggle,
                  .run = std::move(run),
                  .description = QString::fromUtf8(description)});
}
}  // namespace

void addQuickJob(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                 const char* description) {
    addQuick(r, name, button, caption, std::move(run), description, false);
}

void addQuickToggle(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                    const char* description) {
    addQuick(r, name, button, caption, std::move(run), description, true);
}
