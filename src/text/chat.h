#pragma once

#include <QString>

struct JobContext;

// The AI chat page: one question to the configured text provider, the answer in the answer box.
namespace chat {
inline const QString kMoreHint = QStringLiteral("标签_更多功能提示");
inline const QString kGroup = QStringLiteral("分组框2");
inline const QString kQuestionBox = QStringLiteral("编辑框_ai问题");
inline const QString kAnswerBox = QStringLiteral("编辑框_便捷工具更新日志");
inline const QString kAskButton = QStringLiteral("按钮1");
inline const QString kPasteButton = QStringLiteral("按钮2");
constexpr int kMaxQuestionBytes = 400;

// The longest start of text within maxBytes GBK (GB18030) bytes; a character is kept whole or dropped.
QString withinGbkBytes(const QString& text, int maxBytes);
// The question box's rule: text cut to kMaxQuestionBytes.
inline QString limitedQuestion(const QString& text) {
    return withinGbkBytes(text, kMaxQuestionBytes);
}
}  // namespace chat

void chatJob(JobContext& ctx);
// The paste button: the window's clipboard into the question box (the box's rule cuts it).
void pasteQuestionJob(JobContext& ctx);
