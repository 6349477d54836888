#include "text/chat.h"

#include <QStringEncoder>

#include "ai/text_provider.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "textkit/json.h"

namespace chat {
QString withinGbkBytes(const QString& text, int maxBytes) {
    QStringEncoder gb("GB18030");
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const ushort c = text.at(i).unicode();
        const int need = c < 0x80 ? 1 : int(QByteArray(gb.encode(QStringView(text).mid(i, width))).size());
        if (bytes + need > maxBytes) return text.left(i);
        bytes += need;
        i += width;
    }
    return text;
}
}  // namespace chat

void chatJob(JobContext& ctx) {
    using namespace chat;
    // Read once, at the start; a question set from outside the window obeys the box's rule too.
    const QString typed = ctx.form.text(kQuestionBox);
    const QString question = limitedQuestion(typed);
    if (question != typed) ctx.form.setText(kQuestionBox, question);
    if (question.trimmed().isEmpty()) {
        ctx.refuse(QStringLiteral("请先在问题框中输入要问的内容"));
        return;
    }
    if (!textProviderConfigured(ctx.app.services)) {
        ctx.refuse(QStringLiteral("未设置文本服务地址，请在【服务设置】中填写后再提问"));
        return;
    }
    const TextAnswer reply = askText(ctx.app.services, question, &ctx.stop);
    textkit::JsonTable table;
    QString answer = reply.ok() && table.loadJson(reply.text) ? table.getText(QStringLiteral("data")) : QString();
    // The box keeps plain line feeds; the state file writes them as CR LF.
    answer.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ctx.form.setText(kAnswerBox, answer);
    // An emptied answer box alone does not say what happened.
    if (!reply.ok())
        ctx.endWith(QStringLiteral("提问失败：") + reply.failure, JobOutcome::Failed);
    else if (answer.trimmed().isEmpty())
        ctx.endWith(QStringLiteral("提问失败：文本服务的回答为空"), JobOutcome::Failed);
    else
        ctx.endWith(QStringLiteral("提问完成：回答共%1字，已写入回答框").arg(answer.trimmed().size()), JobOutcome::Finished);
}

void pasteQuestionJob(JobContext& ctx) {
    QString text;
    if (ctx.pasteText(&text)) ctx.form.setText(chat::kQuestionBox, text);
}
