#pragma once

#include <QString>

struct JobContext;

namespace journal {

struct RunInfo;

// Undo of the runs the operation journal holds (the buttons beside the quick window's log).
// One line naming a run for the question and the history: job, time, folders, step count.
QString describeRun(const journal::RunInfo& run);
// The state of a run as the history shows it: 已损坏, 运行中, 正在撤销, 未撤销, 已撤销 or how many steps
// undo left.
QString runState(const journal::RunInfo& run);

// Undoes the newest run that has something left to undo, after one question; damaged journals newer
// than it are named first.
void undoLastJob(JobContext& ctx);
// Undoes the run whose id the box 编辑框_撤销记录 holds, after one question.
void undoRunJob(JobContext& ctx);

}  // namespace journal
