#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct JobContext;

// A job's steps as its window's preview lists them: planned on a worker without touching a file, then
// shown, and on the user's word carried out, exactly these, each checked again as it is taken.
struct PreviewRow {
    QString what;    // 移动, 改名, 新建文件夹, 放入回收站, ...
    QString from;    // the path the step takes (a folder for 新建文件夹)
    QString to;      // where it goes; empty when it stays where it is (a replaced picture)
    QString status;  // why the item is left as it is; empty: the step will be taken
    bool taken() const { return status.isEmpty(); }
};

struct StepsPreview {
    bool ready = false;    // false: the job would not start (lines say why) or planning was stopped
    bool stopped = false;  // planning was stopped before it finished
    QStringList folders;   // the folders the steps stay inside
    QList<PreviewRow> rows;
    QStringList lines;  // what planning logged; a run from the preview logs them first, as the job would
    // Carries out exactly the rows' steps on the job's worker, each re-checked against what the preview
    // saw (a file changed or gone, a target taken since, is skipped with a line). Empty when not ready.
    std::function<void(JobContext&)> run;

    qsizetype takenCount() const;
    qsizetype skippedCount() const;
    // "将执行N个，跳过M个（名称已被占用2个，不可用的名称1个）", or that there is nothing to do.
    QString countsLine() const;
};

// The word a preview row shows for a step that will be taken.
inline const QString kWillRun = QStringLiteral("将执行");
