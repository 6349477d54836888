#include "text/similarity.h"

#include "ai/similarity.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"

using namespace similarity;

void similarityJob(JobContext& ctx) {
    ctx.form.setText(kHint, QStringLiteral("正在检测，请稍后"));
    const SimilarityAnswer answer =
        checkSimilarity(ctx.app.services, ctx.form.text(kText1), ctx.form.text(kText2), &ctx.stop);
    // A failed check is no measure of likeness: 0 % would read as "completely different".
    if (!answer.ok()) ctx.log.append(answer.failure);
    const QString result = answer.ok() ? QString::number(similarityPercent(answer.number)) + QStringLiteral("%")
                                       : QStringLiteral("检测失败");
    ctx.form.setText(kResult, QStringLiteral("文本相似度：") + result);
    ctx.form.setText(kHint, QStringLiteral(" 0代表完全不同，100代表完全相同"));
    // A failure has said why in its own line already.
    if (answer.ok()) ctx.endWith(QStringLiteral("相似度检测完成：文本相似度") + result, JobOutcome::Finished);
}
