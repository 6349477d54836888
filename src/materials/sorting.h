#pragma once

#include <QSize>
#include <QString>

#include "journal/plan.h"

struct JobContext;

// The material page's tools: split a folder into subfolders, and sort material by resolution.
namespace sorting {
// The page's controls.
inline const QString kClassifyGroup = QStringLiteral("分组框_素材按照分辨率分类");
inline const QString kClassifyFolderBox = QStringLiteral("编辑框_素材_分辨率分类");
inline const QString kClassifyBrowseButton = QStringLiteral("按钮_浏览素材目录_分辨率分类");
inline const QString kClassifyTargetBox = QStringLiteral("编辑框_素材_分辨率分类保存目录");
inline const QString kClassifyTargetButton = QStringLiteral("分组框_素材按照分辨率分类保存目录");  // a button
inline const QString kPortraitRadio = QStringLiteral("单选框_分辨率分类_竖屏");
inline const QString kLandscapeRadio = QStringLiteral("单选框_分辨率分类_横屏");
inline const QString kBelow720pRadio = QStringLiteral("单选框_分辨率分类_720p");
inline const QString kBelow1080pRadio = QStringLiteral("单选框_分辨率分类_1080p");
inline const QString kDamagedRadio = QStringLiteral("单选框_分辨率分类_损坏");
inline const QString kClassifyButton = QStringLiteral("按钮_分辨率分类");
inline const QString kSplitGroup = QStringLiteral("分组框_素材分文件夹");
inline const QString kSplitMaterialBox = QStringLiteral("编辑框_素材");
inline const QString kSplitParentBox = QStringLiteral("编辑框_文件夹");
inline const QString kSplitCountBox = QStringLiteral("编辑框_数量");
inline const QString kSplitExistingRadio = QStringLiteral("单选框_素材分类_已经存在子目录");
inline const QString kSplitCreateRadio = QStringLiteral("单选框_素材分类_不存在子目录");
inline const QString kSplitButton = QStringLiteral("按钮_文件移动目录");
inline const QString kProgressLabel = QStringLiteral("透明标签_进度");
// Each tool's 预览 beside its start button.
inline const QString kClassifyPreviewButton = QStringLiteral("按钮_预览分辨率分类");
inline const QString kSplitPreviewButton = QStringLiteral("按钮_预览文件移动目录");
}  // namespace sorting

enum class Criterion { Portrait, Landscape, Below720p, Below1080p, Damaged };

// Whether a file of this displayed size is moved under the criterion (0 x 0: unreadable).
bool matches(Criterion c, QSize size);
// Displayed size of a material file: videos (by extension, any case) through the video probe,
// everything else through the image header; 0 x 0 when unreadable.
QSize materialSize(const QString& path);

// The log line for a typed material folder that holds "?" (a name the user's software could not
// show), or empty. The page runs it on every change of its classify folder box.
QString materialFolderWarning(const QString& text);

// Each job's moves, planned without touching a file (the job carries them out under its journal).
journal::Planned planSplit(JobContext& ctx);
journal::Planned planClassify(JobContext& ctx);

void splitJob(JobContext& ctx);
void classifyJob(JobContext& ctx);
// A plan carried out as its job does, after the same clean-up of what a killed run left (seen: a run
// started from the preview).
void carrySplit(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
void carryClassify(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
