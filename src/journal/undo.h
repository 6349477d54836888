#pragma once

#include <QString>

#include "journal/journal.h"

class LogSink;
class StopToken;

namespace journal {

// Undoes a run, last step first: a moved file goes back where it was, never over another file. A file a
// later run moved on is taken back from where that run put it (noted in the later run's journal); names
// that block each other are freed through a temporary name, noted first. Folders the run made go when
// empty. Each step that cannot be undone logs "恢复失败：" with its path and reason; a second undo tries
// only those. Logs a summary line that counts what it did. Putting names back needs no free space; its
// notes are written as far as the disk lets it, and it says when one could not be. False when the run
// was refused (still running, another undo at it, its journal cannot be locked or read).
bool undo(const RunInfo& run, LogSink& log, const StopToken& stop);

// The lines of an undo refused because the run still goes on, or because another undo is at it; what
// names the run (its id, or the line that describes it).
QString stillRunningLine(const QString& what);
QString otherUndoLine(const QString& what);

}  // namespace journal
