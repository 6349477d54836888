/*
 * Turns a single planning into a list to show and a run of exactly that plan. previewOf looks at
 * the source files first, builds the rows, then wraps plan and sighting in a closure that calls
 * carry when the run starts. offerPreview registers this with the job, beside its dry run.
 */
#include "journal/preview.h"

#include <QDir>
#include <memory>

#include "shell/job.h"
#include "shell/jobregistry.h"

namespace journal {

Carry journalled(const QString& job, int pauseMs) {
    return [job, pauseMs](JobContext& ctx, const Planned& planned, const Sighting* seen) {
        execute(ctx, job, planned, pauseMs, seen);
    };
}

StepsPreview previewOf(JobContext& ctx, Planned planned, Carry carry) {
    StepsPreview out;
    out.folders = planned.folders;
    out.stopped = ctx.stopped();
    if (!planned.ready || ctx.refused || out.stopped) return out;
    QStringList roots;
    for (const QString& f : std::as_const(planned.folders)) roots << QDir::cleanPath(f);
    auto seen = std::make_shared<const Sighting>(Sighting::of(planned.plan, &ctx.stop));
    if (ctx.stopped()) {
        out.stopped = true;
        return out;
    }
    out.rows = previewRows(planned.plan, roots);
    out.ready = true;
    // Plan and sighting are shared, so they live as long as any copy of run; the sighting's action
    // indexes fit because the plan no longer changes.
    auto held = std::make_shared<const Planned>(std::move(planned));
    out.run = [held, seen, carry = std::move(carry)](JobContext& c) { carry(c, *held, seen.get()); };
    return out;
}

void offerPreview(JobRegistry& r, const QString& job, const QString& previewButton, Planned (*plan)(JobContext&),
                  Carry carry, std::function<QStringList(JobContext&)> dryRun) {
    if (!carry) carry = journalled(job);
    r.setDryRun(job, dryRun ? std::move(dryRun) : dryRunOf(plan));
    r.setPreview(job, previewButton, [plan, carry](JobContext& ctx) { return previewOf(ctx, plan(ctx), carry); });
}

}  // namespace journal
