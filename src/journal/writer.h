#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "journal/journal.h"

class QFile;

namespace journal {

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

}  // namespace journal
