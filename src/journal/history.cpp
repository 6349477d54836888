/*
 * Undoes a journalled run, either the newest one that can be undone or one named by its id, and
 * words runs for the log and the history. Both jobs only find the run; they then share
 * undoAfterAsking, which checks its state, asks once and hands it to undo().
 */
#include "journal/history.h"

#include <QDir>

#include "journal/reader.h"
#include "journal/undo.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "shell/windows.h"

namespace journal {

namespace {
// A run that is still going, is being undone already or has a damaged journal ends here with a
// line in the log, before the user is asked anything.
void undoAfterAsking(JobContext& ctx, const journal::RunInfo& run) {
    if (run.running) {
        ctx.log.append(journal::stillRunningLine(describeRun(run)));
        return;
    }
    if (run.undoing) {
        ctx.log.append(journal::otherUndoLine(describeRun(run)));
        return;
    }
    if (run.damaged) {
        ctx.log.append(run.problem);
        return;
    }
    // Nothing has been changed up to this question, so declining it leaves files and journal as
    // they were.
    if (!ctx.ask(QStringLiteral("撤销操作"),
                 QStringLiteral("撤销这次处理的 %1 个步骤？\n").arg(run.steps) + describeRun(run))) {
        ctx.log.append(QStringLiteral("已取消撤销"));
        return;
    }
    ctx.log.append(QStringLiteral("开始撤销：") + describeRun(run));
    journal::undo(run, ctx.log, ctx.stop);
}
}  // namespace

QString describeRun(const journal::RunInfo& run) {
    QStringList folders;
    for (const QString& f : run.folders) folders << QDir::toNativeSeparators(f);
    return QStringLiteral("%1  %2  %3  %4  %5个步骤")
        .arg(run.id, run.job, run.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             folders.join(QStringLiteral("，")))
        .arg(run.steps);
}

// The first state that applies wins. Damage comes first, since such a run cannot be undone
// whatever else is set, and failedUndos counts only once an undo has run: undone with failedUndos
// 2 reads 已撤销，2个步骤未能恢复.
QString runState(const journal::RunInfo& run) {
    if (run.damaged) return QStringLiteral("已损坏，无法撤销");
    if (run.running) return QStringLiteral("运行中");
    if (run.undoing) return QStringLiteral("正在撤销");
    if (!run.undone) return QStringLiteral("未撤销");
    if (run.failedUndos > 0) return QStringLiteral("已撤销，%1个步骤未能恢复").arg(run.failedUndos);
    return QStringLiteral("已撤销");
}

void undoLastJob(JobContext& ctx) {
    // A damaged journal newer than the run undone here is said, so nobody takes that run for the last one.
    const journal::RunInfo run = journal::lastUndoable(journal::journalFolder(ctx.app),
                                                       [&](const journal::RunInfo& d) { ctx.log.append(d.problem); });
    // An empty id is how the lookup says it found no run.
    if (run.id.isEmpty())
        ctx.log.append(QStringLiteral("没有可以撤销的操作"));
    else
        undoAfterAsking(ctx, run);
}

void undoRunJob(JobContext& ctx) {
    // Trimmed, so an id pasted with spaces around it still matches, and a box of blanks counts as
    // empty.
    const QString id = ctx.form.text(windows::quickWindow::kUndoIdBox).trimmed();
    if (id.isEmpty()) {
        ctx.refuse(QStringLiteral("请先填写要撤销的操作记录编号（zelvor-cli history 列出）"));
        return;
    }
    const journal::RunInfo run = journal::findRun(journal::journalFolder(ctx.app), id);
    if (run.id.isEmpty()) {
        ctx.refuse(QStringLiteral("找不到操作记录：") + id);
        return;
    }
    undoAfterAsking(ctx, run);
}

}  // namespace journal
