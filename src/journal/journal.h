#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct AppContext;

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

}  // namespace journal
