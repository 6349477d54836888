#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "shell/job.h"

// The cover page of the main window.
namespace covers {
inline const QString kSourceGroup = QStringLiteral("分组框1");
inline const QString kFromFolder = QStringLiteral("单选框_封面图_从目录读取");
inline const QString kFolderBox = QStringLiteral("编辑框_待制作封面图目录");
inline const QString kPickFolderButton = QStringLiteral("按钮1");
inline const QString kFromTitles = QStringLiteral("单选框_封面图_从文本读取");
inline const QString kTitlesBox = QStringLiteral("编辑框_封面图_从文本读取");
inline const QString kSaveBox = QStringLiteral("编辑框_保存目录_txt封面");
inline const QString kPickSaveButton = QStringLiteral("按钮5");
inline const QString kRatioGroup = QStringLiteral("分组框2");
inline const QString kRatio34 = QStringLiteral("单选框_封面比例34");
inline const QString kRatio43 = QStringLiteral("单选框_封面比例43");
inline const QString kIntervalBox = QStringLiteral("编辑框_ai生图间隔秒1");
inline const QString kTemplateGroup = QStringLiteral("分组框6");
inline const QString kTemplateBox = QStringLiteral("编辑框_封面制作提示词");
inline const QString kStartButton = QStringLiteral("按钮_制作封面图");
inline const QString kProgressBar = QStringLiteral("进度条_制作封面");
}  // namespace covers

// The cover job of the main window: a cover for every mp4 of a folder tree (saved beside the video,
// 4:3 for landscape videos, else 3:4) or for every title of a list (saved into a save folder).
// In folder mode a picture that already has the video's name (X.jpg beside X.mp4) is replaced: it goes
// to the trash first, journalled, so undo brings it back and sets the new cover aside. Text mode skips
// a title whose cover exists.
void coverJob(JobContext& ctx);
// The pictures coverJob would replace, as dry-run lines; nothing is touched.
QStringList coverDryRun(JobContext& ctx);

// Shared by the cover job and the image loop: logs the pause named by the box and waits that many
// seconds (the box's leading digits). False when the job was stopped.
bool pauseAfterImage(JobContext& ctx, const QString& intervalBox);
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
