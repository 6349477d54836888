#pragma once

#include <QString>

struct JobContext;

// The originality page: how alike two texts are, through the similarity service.
namespace similarity {
inline const QString kGroup = QStringLiteral("分组框_大模型");
inline const QString kText1 = QStringLiteral("编辑框_原创度检测1");
inline const QString kText2 = QStringLiteral("编辑框_原创度检测2");
inline const QString kResult = QStringLiteral("编辑框_文本相似度");
inline const QString kHint = QStringLiteral("标签_文本相似度");
inline const QString kCheckButton = QStringLiteral("按钮_相似度检测");
}  // namespace similarity

void similarityJob(JobContext& ctx);
