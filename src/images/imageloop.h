#pragma once

#include <QString>

#include "shell/job.h"

// The image loop page of the main window.
namespace imageloop {
inline const QString kPromptGroup = QStringLiteral("分组框5");
inline const QString kDefaultPromptButton = QStringLiteral("按钮7");
inline const QString kPromptsBox = QStringLiteral("编辑框_制作图片提示词");
inline const QString kStartButton = QStringLiteral("按钮_开始ai生图");
inline const QString kSaveBox = QStringLiteral("编辑框_ai图片保存目录");
inline const QString kPickSaveButton = QStringLiteral("按钮8");
inline const QString kIntervalBox = QStringLiteral("编辑框_ai生图间隔秒");
inline const QString kNote = QStringLiteral("标签8");

// The prompt list a new installation starts with.
QString defaultPrompts();
// What the 默认词 button puts into the prompt box.
QString defaultPromptTemplate();
}  // namespace imageloop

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
