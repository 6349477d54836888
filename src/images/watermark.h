#pragma once

#include <QString>
#include <QStringList>

#include "images/imagecrop.h"
#include "journal/plan.h"

struct JobContext;

// The image processing page of the quick tools: cutting a watermark strip off the top or bottom of
// every picture of a folder, in place.
namespace watermark {
inline const QString kTabs = QStringLiteral("高级选择夹4");
inline const QString kFolderBox = QStringLiteral("编辑框_图片处理_去水印目录");
inline const QString kPickFolderButton = QStringLiteral("按钮_编辑框_图片处理_去水印目录");
inline const QString kMethodGroup = QStringLiteral("分组框_去水印方法");
inline const QString kPreset = QStringLiteral("单选框_裁剪去水印_豆包4");
inline const QString kBottom = QStringLiteral("单选框_裁剪去水印_底部");
inline const QString kBottomPercent = QStringLiteral("_裁剪去水印_底部比例");
inline const QString kTop = QStringLiteral("单选框_裁剪去水印_顶部");
inline const QString kTopPercent = QStringLiteral("编辑框_裁剪去水印_顶部比例");
inline const QString kProgressBar = QStringLiteral("进度条_去水印");
inline const QString kStartButton = QStringLiteral("按钮_图片处理_去水印");
inline const QString kPreviewButton = QStringLiteral("按钮_预览去水印");  // 预览 beside the start button
}  // namespace watermark

void watermarkJob(JobContext& ctx);
// The pictures watermarkJob would replace (the crop asked for in its settings), planned without
// touching a file.
journal::Planned planWatermark(JobContext& ctx);
// Crops the planned pictures in place, each original going to the trash (journalled) first. seen: a
// run started from the preview; a picture changed or gone since is left with a line.
void carryWatermark(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
