#include "shell/jobregistry.h"

void JobRegistry::add(JobSpec spec) { jobs_.append(std::move(spec)); }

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
