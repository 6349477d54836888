#pragma once

#include <QList>
#include <QString>

#include "shell/job.h"

// Every job the windows and zelvor-cli can start, by short name and by button.
class JobRegistry {
public:
    void add(JobSpec spec);
    const QList<JobSpec>& jobs() const { return jobs_; }
    const JobSpec* find(const QString& name) const;
    const JobSpec* findButton(const QString& window, const QString& button) const;

private:
    QList<JobSpec> jobs_;
};
