#pragma once

#include <QString>

#include "shell/job.h"

class JobRegistry;

// The endless image loop of the main window: every prompt of the list, again and again until stopped,
// each image numbered by the installation's image counter.
void imageLoopJob(JobContext& ctx);

// A prompt line split at "-file=": with exactly two pieces (an empty last piece does not count) the
// first is the prompt and the second the subfolder; otherwise the whole line is the prompt and the
// subfolder is the line's position (from 1).
struct PromptLine {
    QString prompt;
    QString subfolder;
};
PromptLine splitPromptLine(const QString& line, int position);

// Writes the counter as decimal digits, replacing the file in one step. False when it could not.
bool writeImageCounter(const QString& path, qint64 value);

// The cover job and the image loop, for app/jobs.cpp.
void registerImageJobs(JobRegistry& r);
