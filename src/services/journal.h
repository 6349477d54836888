#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

class LogSink;
class QFile;
class ServiceConfig;
class StopToken;
struct AppContext;
struct JobContext;

// The operation journal: every run of a job that moves, replaces or deletes people's files writes, before
// each batch of its steps, what those steps will be, into one file of JSON lines under the data root's
// data/操作记录/. Undo reads it back from the last step to the first and asks the file system what
// happened, so a run killed at any moment can still be undone.
namespace journal {

enum class Kind { Move, Replace, Trash, Delete, Mkdir };

// One step of a run. Move: path -> other. Replace: the file at path was rewritten, the file as it was
// kept at other. Trash: path went to the trash, where it is other. Delete: path was deleted for good.
// Mkdir: the run made the folder path (undo removes it when it is empty again). A build that does not
// know a kind stops reading a journal at its first line of that kind.
struct Step {
    Kind kind = Kind::Move;
    QString path;
    QString other;
    bool operator==(const Step&) const = default;
};

// The step as a dry run prints it: kind and paths separated by tabs ("move\tfrom\tto", "mkdir\tfolder"),
// control characters in the paths written out as in the log.
QString dryRunLine(const Step& step);
QString kindName(Kind kind);

// What tells one file from another on its disk for as long as it is only renamed (device and inode);
// empty when there is no such file or the system has no such number.
QString identityOf(const QString& path);

// The folder of the journals under the data root.
QString journalFolder(const AppContext& app);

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

// What a run's journal says about it.
struct RunInfo {
    QString id;
    QString path;  // the journal file
    QString job;
    QDateTime started;
    QStringList folders;
    QJsonObject settings;
    int steps = 0;
    bool undone = false;   // an undo has run over it
    int failedUndos = 0;   // steps that undo could not bring back last time
    bool running = false;  // its run is still going (a live process holds its lock)
    bool undoing = false;  // an undo of it is going on
    bool damaged = false;  // its header cannot be read: nothing of it can be undone
    QString problem;       // why, when damaged
};

// A run's journal being written. Holds the run's lock from open to close, so undo can tell a running run.
// The locks of a journal are one-byte ranges of the file, past any end it can have: 2^40 held by its run,
// 2^40 + 1 by an undo of it (open file description locks); they need no free space and end with the
// process that holds them. Room for the notes of the steps written so
// far is set aside on the disk with them, so a disk that fills up during the run cannot lose a note.
class Writer {
   public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates a new journal in folder with its header line. False (problem says why) when it cannot.
    bool open(const QString& folder, const QString& job, const QStringList& roots, const QJsonObject& settings,
              QString* problem);
    // Appends the steps, flushes and syncs them to the disk. False when they could not be written
    // (nothing of them is then in the journal).
    bool append(const QList<Step>& steps);
    // Notes that step number index (from 0) did not happen, so undo leaves its paths alone. False when
    // the note could not be written.
    bool markFailed(int index);
    // Notes where the trash put the file of step number index, with the file's identity (identityOf),
    // which tells undo the file when it is back in its place. False when it could not be written.
    bool noteLocation(int index, const QString& location, const QString& identity = {});
    // Ends the run: a journal without a step is removed; the lock is released.
    void close();
    const QString& path() const { return path_; }
    const QStringList& roots() const { return roots_; }
    int written() const { return written_; }

   private:
    bool writeLine(const QByteArray& bytes, bool sync);
    bool note(const QByteArray& line);
    QString path_;
    QStringList roots_;
    std::unique_ptr<QFile> file_;
    int written_ = 0;
    qint64 noteRoom_ = 0;  // bytes set aside for the notes still to come
    bool reserved_ = false;
};

// Carries out a plan: the next batch of steps goes into the journal (flushed to disk) before any of
// them is taken. Stops early on a stop request or when the journal cannot be written (one line).
// With no journal folder (journalFolder empty) the steps run unjournalled. True when every action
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

// The runs in folder, newest first.
QList<RunInfo> listRuns(const QString& folder);
// The run with this id; an empty id when there is none.
RunInfo findRun(const QString& folder, const QString& id);
// True when the run still has something to undo: steps never undone, or some that failed.
bool hasUndoLeft(const RunInfo& run);
// The newest run that still has something to undo; empty id when none.
RunInfo lastUndoable(const QString& folder);

// Reads a run's steps: a regular file (no link) of at most 256 MB whose first line, the header, is at
// most 64 KB. Reading stops at the first line that is cut off, of an unknown kind or naming a path
// outside the run's folders; problem then says which line and why, and the steps after it are not
// returned. failed gets the steps the run noted as not taken.
struct Contents {
    RunInfo info;
    QList<Step> steps;
    QSet<int> failed;
    QHash<int, QStringList> parked;  // step -> temporary names undo gave its file on the way back
    QHash<int, QString> takenBack;   // step -> the run whose undo brought its file back instead
    QHash<int, QString> identities;  // step -> identity of the file the trash took
    QString problem;
    bool ok = false;  // the header could be read
};
Contents read(const QString& path);

// Undoes a run, last step first: a moved file goes back where it was, never over another file. A file a
// later run moved on is taken back from where that run put it (noted in the later run's journal); names
// that block each other are freed through a temporary name, noted first. Folders the run made go when
// empty. Each step that cannot be undone logs "恢复失败：" with its path and reason; a second undo tries
// only those. Logs a summary line that counts what it did. Putting names back needs no free space; its
// notes are written as far as the disk lets it, and it says when one could not be. False when the run
// was refused (still running, another undo at it, its journal cannot be locked or read).
bool undo(const RunInfo& run, LogSink& log, const StopToken& stop);

// Removes journals older than days and beyond the newest runs (with their undo notes). Files a run kept
// for undo (originals no trash could take, what an undo set aside) go to the trash first, each noted
// with the place it came from; when one cannot, the run is kept whole and log (when given) says where
// its files are. Returns how many runs were removed.
int prune(const QString& folder, int days, int runs, const QDateTime& now = QDateTime::currentDateTime(),
          LogSink* log = nullptr);
// prune over the journal folder of the data root with the user's journal_days and journal_runs.
void pruneOld(const AppContext& app, LogSink* log = nullptr);
// journal_days and journal_runs from the settings (their defaults when unset or not a positive number).
int keepDays(const ServiceConfig& config);
int keepRuns(const ServiceConfig& config);

}  // namespace journal
