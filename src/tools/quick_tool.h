#pragma once

#include <QString>
#include <QStringList>

#include "services/material.h"  // materialFolder, listMaterial: every quick tool uses them
#include "shell/job.h"

class JobRegistry;

// Registers a one-shot job of the quick tools window (disabled while it runs) under its button.
void addQuickJob(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                 const char* description);
// Registers a start/stop job of the quick tools window under its button ("停止" while it runs).
void addQuickToggle(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                    const char* description);
