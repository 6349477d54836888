#pragma once

#include <QLockFile>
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
// An image job's own temp folder, locked while the run lives, so that a later start can tell the
// folder of a killed run (removed with its partial downloads) from one in use by another run.
class ImageJobFolder {
   public:
    explicit ImageJobFolder(const QString& tempPrefix);
    bool isValid() const { return dir_.isValid() && lock_.isLocked(); }
    QString path() const { return dir_.path(); }
    QString errorString() const;

   private:
    QTemporaryDir dir_;
    QLockFile lock_;
};

// Shared start of both image jobs: says once where to set the image service when none is set,
// removes what killed runs of this job left in the temp folder, and makes this run's own temp folder
// (two runs, window and zelvor-cli, never share temp files). Null when the job cannot go on (the
// reason is logged).
std::unique_ptr<ImageJobFolder> beginImageJob(JobContext& ctx, const QString& tempPrefix);

// Fetches one picture of an answer to target: no larger than max_image_mb, within the service's
// time-out, and complete. False when it did not arrive (the address and the reason are logged).
bool downloadGeneratedImage(JobContext& ctx, const QString& address, const QString& target);
