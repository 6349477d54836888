#pragma once

#include <QStringList>
#include <functional>

#include "journal/plan.h"
#include "shell/preview.h"

class JobRegistry;
struct JobContext;

// A journalled job's preview in its window and its dry run, from the one planning the job itself uses.
namespace journal {

// Carries out a job's plan as the job itself does. seen: the run was started from the preview, and each
// step is checked again against what the preview saw before it is taken.
using Carry = std::function<void(JobContext&, const Planned&, const Sighting* seen)>;
// The usual carry: the plan under the job's journal, pausing pauseMs after each action.
Carry journalled(const QString& job, int pauseMs = 0);

// Gives the registered job its dry run (plan's steps, or dryRun's lines when given) and, in its window, a
// 预览 button named previewButton beside its start button: plan runs on a worker, its items are listed
// with their statuses, and a run started from the list hands exactly that plan to carry (default:
// journalled(job)).
void offerPreview(JobRegistry& r, const QString& job, const QString& previewButton, Planned (*plan)(JobContext&),
                  Carry carry = {}, std::function<QStringList(JobContext&)> dryRun = {});

// A planning as the preview lists it, with the run of exactly its steps by carry. Not ready when the
// planning refused or was stopped.
StepsPreview previewOf(JobContext& ctx, Planned planned, Carry carry);

}  // namespace journal
