#pragma once

#include <QList>
#include <QString>

#include "shell/form.h"

struct JobSpec;

// One control a job reads, as `zelvor-cli controls JOB` shows it.
struct JobControl {
    QString name;
    ControlKind kind;
    QString defaultValue;  // text, or 真/假 for check and radio boxes
    QString label;         // the caption or label a person sees beside it
};

// The controls of the job's window that the job reads, in the order they appear on screen.
QList<JobControl> jobControls(const JobSpec& job);
// The kind as one lower-case word ("edit", "check", ...).
QString controlKindName(ControlKind kind);
