#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

#include "journal/journal.h"
#include "journal/writer.h"

struct JobContext;

// What a job that moves, replaces or deletes files plans to do, and carrying it out journalled.
namespace journal {

// What a job plans to do, in order: steps with the lines the log shows as each is carried out.
struct Action {
    Step step;
    bool hasStep = true;                                     // false: only lines to log at this point of the run
    QString line;                                            // logged after the step was tried, whatever came of it
    QString doneLine;                                        // logged when the step succeeded
    std::function<QString(const QString& reason)> failLine;  // the line logged when it failed, from the reason
    bool makeFolder = false;                 // create the target's folder first, journalled (a failure stops the run)
    std::function<void(JobContext&)> first;  // run when the action is reached (progress on the page)
};
using Plan = QList<Action>;

// A job's plan with what its journal header says: the folders its steps stay inside and its settings.
// ready is false when the job refused to start (its line is logged).
struct Planned {
    bool ready = false;
    QStringList folders;
    QJsonObject settings;
    Plan plan;
};
// A plan that only logs a line when it is reached.
Action lineOnly(const QString& line);

// The names a plan has taken or freed so far, over what is on disk: planning resolves a conflict as the
// real run will meet it, without touching a file.
class PlannedNames {
   public:
    bool taken(const QString& path) const;
    void move(const QString& from, const QString& to);

   private:
    QSet<QString> taken_;
    QSet<QString> freed_;
};

// Carries out a plan: the next batch of steps goes into the journal (flushed to disk) before any of
// them is taken. Stops early on a stop request or when the journal cannot be written (one line). A
// journal that cannot be opened, also for want of a journal folder (no data root), refuses the run
// with one line before any step; only a plan without steps runs without one. True when every action
// was reached.
bool execute(JobContext& ctx, const QString& job, const QStringList& roots, const QJsonObject& settings,
             const Plan& plan, int pauseMs = 0);
bool execute(JobContext& ctx, const QString& job, const Planned& planned, int pauseMs = 0);
// As execute, with a writer already opened (benchmarks and tests); null: no journal.
bool executeWith(JobContext& ctx, Writer* writer, const Plan& plan, int pauseMs = 0);
// The steps of a plan in the form a dry run prints, with the folders it would make inside roots.
QStringList dryRunLines(const Plan& plan, const QStringList& roots = {});
// A job's dry run (JobSpec::dryRun) from its planning.
std::function<QStringList(JobContext&)> dryRunOf(Planned (*plan)(JobContext&));

// Sends the files a run no longer needs (a transcoded source) or is about to rewrite (a cropped picture)
// to the trash, each journalled before it goes, so undo brings it back. Where the trash cannot take one,
// it is kept under the run's own folder in the journal folder instead, said once. The journal is opened
// at the first file. Callable from several threads at once.
class Discarder {
   public:
    // replaced: a new file takes each path (the steps are `replace`; else `trash`).
    Discarder(JobContext& ctx, QString job, QStringList roots, QJsonObject settings, bool replaced = false);
    // False (with reason, or one log line) when the file stays where it is.
    bool discard(const QString& path, QString* reason = nullptr);
    // Brings back a file discard took, when what was to take its place could not be made.
    void giveBack(const QString& path);

   private:
    JobContext& ctx_;
    QString job_;
    QStringList roots_;
    QJsonObject settings_;
    bool replaced_;
    std::mutex mutex_;
    Writer writer_;
    bool opened_ = false;
    bool noTrashSaid_ = false;
    QHash<QString, std::pair<QString, int>> kept_;  // path -> where discard put it, and its step
};

}  // namespace journal
