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
#include "shell/preview.h"

struct JobContext;
class StopToken;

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
    // Why the item the step names is left as it is (名称已被占用, ...): a preview shows it with this
    // status; no step is taken (hasStep is false). Empty: a step, or only lines.
    QString skip;
    // What a preview calls the item; empty: after the step's kind (移动, 改名, ...). An action with a
    // what but no step is an item a job's own run carries out (a transcode that deletes nothing).
    QString what;
    // What a preview shows the item comes from and goes to, when the step's own paths do not say it
    // (the video a cover is taken from, the output of a transcode).
    QString shownFrom;
    QString shownTo;
    // How the run's last line (JobSummary) counts an item left as it is (skip): skipped, failed (its
    // line says it failed), or not at all (a title that the next one replaces).
    enum class LeftAs { Skipped, Failed, Uncounted };
    LeftAs leftAs = LeftAs::Skipped;
    // True for what a preview lists: a step, an item left as it is, an item the run carries out.
    bool isItem() const { return hasStep || !skip.isEmpty() || !what.isEmpty(); }
};
using Plan = QList<Action>;

// The statuses most plans give the items they leave.
inline const QString kNameTaken = QStringLiteral("名称已被占用");
inline const QString kBadName = QStringLiteral("不可用的名称");
inline const QString kFileGone = QStringLiteral("文件已不在");
// An item left as it is, for the reason status, logging line (if any) when the run reaches it.
Action skipped(const Step& step, const QString& status, const QString& line = {});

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
// What planning found for the run's last line (JobSummary), carried in the plan so that a run started
// from a preview ends on the same line: a note in brackets, or why the run could do nothing. Applied when
// the run reaches it; never listed by a preview.
Action summaryNote(const QString& note);
Action summaryFailure(const QString& why);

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

// What a preview saw of the files a plan's steps take: each source's size, modification time and
// identity, followed along the plan's own moves (a file an earlier step renames is known under its new
// name; one an earlier item rewrites is not checked again). A run started from the preview takes a step
// only while its file is still what the preview listed (still absent, for a file an item makes) and, for
// a move, its target still free.
class Sighting {
   public:
    // Looks at the sources of plan's steps, in order; stops early (what is left unseen) on a stop.
    static Sighting of(const Plan& plan, const StopToken* stop = nullptr);
    // Empty when the step of action index may be taken now; otherwise the line saying why it is
    // skipped (the file changed or is gone, the target is taken).
    QString recheck(qsizetype index, const Step& step) const;
    // The action index of each step's source as the preview saw it, for runs that take files by path.
    qsizetype indexOf(const QString& path) const { return byPath_.value(path, -1); }

    struct Seen {
        bool there = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 device = 0, inode = 0;
        bool operator==(const Seen&) const = default;
    };
    static Seen look(const QString& path);

   private:
    QList<Seen> seen_;  // by action
    QList<bool> looked_;
    QHash<QString, qsizetype> byPath_;
};

// Carries out a plan: the next batch of steps goes into the journal (flushed to disk) before any of
// them is taken. Stops early on a stop request or when the journal cannot be written (one line). A
// journal that cannot be opened, also for want of a journal folder (no data root), refuses the run
// with one line before any step; only a plan without steps runs without one. True when every action
// was reached. seen (a run started from a preview): each step is re-checked first and skipped, with a
// line, when its file or target changed since; the run then ends on one line counting them.
bool execute(JobContext& ctx, const QString& job, const QStringList& roots, const QJsonObject& settings,
             const Plan& plan, int pauseMs = 0, const Sighting* seen = nullptr);
bool execute(JobContext& ctx, const QString& job, const Planned& planned, int pauseMs = 0,
             const Sighting* seen = nullptr);
// As execute, with a writer already opened (benchmarks and tests); null: no journal.
bool executeWith(JobContext& ctx, Writer* writer, const Plan& plan, int pauseMs = 0, const Sighting* seen = nullptr);
// The steps of a plan in the form a dry run prints, with the folders it would make inside roots.
QStringList dryRunLines(const Plan& plan, const QStringList& roots = {});
// The same steps as a preview lists them, with the items the plan leaves and why, in plan order.
QList<PreviewRow> previewRows(const Plan& plan, const QStringList& roots = {});
// The line for skipped steps of a run from a preview ("预览后有N个…已跳过"); empty for none.
QString recheckedLine(int skipped);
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
