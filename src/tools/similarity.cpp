/*
 * Compares the texts of two edit boxes through checkSimilarity and shows the outcome in the form,
 * with the hint label telling the user first to wait and at the end how to read the scale.
 */
#include "tools/similarity.h"

#include "ai/similarity.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "tools/quick_tool.h"

namespace {
const QString kText1 = QStringLiteral("编辑框_原创度检测1");
const QString kText2 = QStringLiteral("编辑框_原创度检测2");
const QString kResult = QStringLiteral("编辑框_文本相似度");
const QString kHint = QStringLiteral("标签_文本相似度");
}  // namespace

void similarityJob(JobContext& ctx) {
    ctx.form.setText(kHint, QStringLiteral("正在检测，请稍后"));
    // The job waits here until the answer is back; the address of ctx.stop goes along with the
    // call.
    const SimilarityAnswer answer =
        checkSimilarity(ctx.app.services, ctx.form.text(kText1), ctx.form.text(kText2), &ctx.stop);
    // A failed check is no measure of likeness: 0 % would read as "completely different".
    if (!answer.ok()) ctx.log.append(answer.failure);
    ctx.form.setText(kResult, QStringLiteral("文本相似度：") +
                                  (answer.ok() ? QString::number(similarityPercent(answer.number)) + QStringLiteral("%")
                                               : QStringLiteral("检测失败")));
    // Runs after a failed check too, so the wait notice is replaced either way.
    ctx.form.setText(kHint, QStringLiteral(" 0代表完全不同，100代表完全相同"));
}

void registerSimilarityTools(JobRegistry& r) {
    addQuickJob(r, "similarity", "按钮_相似度检测", "相似度检测", similarityJob,
                "原创检测：两篇文章的相似度（0 完全不同，100 完全相同）");
}
