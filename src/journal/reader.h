#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "journal/journal.h"

// Reading the runs the journal folder holds.
namespace journal {

// The runs in folder, newest first. Every line of each journal is checked as read() checks it, but
// no step is kept.
QList<RunInfo> listRuns(const QString& folder);
// The run with this id; an empty id when there is none.
RunInfo findRun(const QString& folder, const QString& id);
// True when the run still has something to undo: steps never undone, or some that failed.
bool hasUndoLeft(const RunInfo& run);
// The newest run that still has something to undo; empty id when none. The journals newer than it are
// read only as far as it takes to pass them; the damaged ones among them go to passedDamaged (when
// given), newest first.
RunInfo lastUndoable(const QString& folder, const std::function<void(const RunInfo&)>& passedDamaged = {});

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

}  // namespace journal
