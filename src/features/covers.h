#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "shell/job.h"

class JobRegistry;

// The cover job of the main window: a cover for every mp4 of a folder tree (saved beside the video,
// 4:3 for landscape videos, else 3:4) or for every title of a list (saved into a save folder).
void coverJob(JobContext& ctx);
void registerCoverJobs(JobRegistry& r);

// Shared by the cover job and the image loop: logs the pause named by the box and waits that many
// seconds (the box's leading digits). False when the job was stopped.
bool pauseAfterImage(JobContext& ctx, const QString& intervalBox);
// The file-name rules for a name that comes from the user or a service: none of \ / : * ? " < > |,
// not only dots and blanks, and short enough for the file system (with the suffix that follows it).
bool usableFileName(const QString& name, const QString& suffix = {});
// Shared start of both image jobs: says once where to set the image service when none is set, and
// makes this run's own temp folder (two runs, window and zelvor-cli, never share temp files).
// Null when the job cannot go on (the reason is logged).
std::unique_ptr<QTemporaryDir> beginImageJob(JobContext& ctx, const QString& tempPrefix);
