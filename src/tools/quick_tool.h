#pragma once

#include <QString>
#include <QStringList>

#include "shell/job.h"

class JobRegistry;

// The folder typed into a quick tool's folder box, as an absolute path with '/' separators. Empty after
// one log line when the box is empty ("请先设置要处理的素材目录") or names a file system root, which no
// batch tool may walk.
QString materialFolder(JobContext& ctx, const QString& box);

// The files of folder matching the patterns (files::listFiles); folders whose names cannot be read
// get their log line.
QStringList listMaterial(JobContext& ctx, const QString& folder, const QString& patterns, bool subfolders);

// Registers a one-shot job of the quick tools window (disabled while it runs) under its button.
void addQuickJob(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                 const char* description);
// Registers a start/stop job of the quick tools window under its button ("停止" while it runs).
void addQuickToggle(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                    const char* description);
