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
    // The job whose preview button this is.
    const JobSpec* findPreview(const QString& window, const QString& button) const;
    // Gives the job of this name its dry run.
    void setDryRun(const QString& name, std::function<QStringList(JobContext&)> plan);
    // Gives the job of this name its window's preview under the button previewButton.
    void setPreview(const QString& name, const QString& previewButton, std::function<StepsPreview(JobContext&)> plan);

   private:
    QList<JobSpec> jobs_;
};

// Registers a one-shot job of the quick tools window (disabled while it runs) under its button.
// touches: the controls it reads or writes besides its button.
void addQuickJob(JobRegistry& r, const char* name, const QString& button, const char* caption, JobFn run,
                 const char* description, QList<ControlUse> touches = {});
// Registers a start/stop job of the quick tools window under its button ("停止" while it runs).
void addQuickToggle(JobRegistry& r, const char* name, const QString& button, const char* caption, JobFn run,
                    const char* description, QList<ControlUse> touches = {});

