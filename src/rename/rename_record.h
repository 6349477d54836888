#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class StopToken;

// The way back of every rename made in a material folder, kept there as 改名记录.json: one JSON object,
// the name a file had before the first of those renames (full path) -> where the last of them put it
// (full path). The entries are in the order of each file's latest rename.
class RenameRecord {
   public:
    struct Entry {
        QString oldPath;
        QString newPath;
        bool operator==(const Entry&) const = default;
    };

    static QString fileName() { return QStringLiteral("改名记录.json"); }
    static QString pathIn(const QString& folder);

    explicit RenameRecord(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }
    const QList<Entry>& entries() const { return entries_; }

    // Reads the record file: a missing file is an empty record. False (the record left empty, problem
    // saying why) when a file is there but cannot be read, so that saving over it would lose it.
    bool load(QString* problem = nullptr);
    // Reads the record file again when someone else (the other window) wrote it since this record last
    // read or wrote it, and it can be read; otherwise the record stays as it is.
    void reloadIfChanged();
    // Adds a rename made after the ones the record holds, so that undo goes back past all of them: a file
    // that came to oldPath by a recorded rename keeps its first name, with newPath as its place now. When
    // oldPath is already the first name of a file still away under its recorded name, that file is the
    // one undo brings back there, and this rename is not added.
    void add(const QString& oldPath, const QString& newPath);
    // Atomic: the file on disk is always a whole record, old or new.
    bool save() const;
    // True when a record can be saved at path; an earlier record there is left as it is.
    bool writable() const;

    // How undo ended for one entry; number counts the entries in the order they were tried.
    struct Restored {
        int number;
        QString oldPath;
        bool restored;
        QString why;  // when not restored
    };
    // Moves every file (and its .jpg/.png covers) back to its first name, last rename first. An entry
    // whose first name another recorded file still holds waits until that file has gone back; files that
    // hold each other's first names (a swap over two runs) go round through a hidden temporary name beside
    // them (.zelvor-undo-XXXXXX and the extension; its entry is never reported). Only paths inside the
    // record's folder are followed. report is called once per entry, when its outcome is final. Returns
    // early when stop is requested.
    //
    // The record is left as it was, but where a later undo would read it wrongly: before a file moves
    // into a name another entry's file has left for home, that entry is saved as home, and a move to a
    // temporary is saved as an entry of its own (before the move, and dropped before its place is filled
    // again). So the file on disk leads every file home at any instant, also after a kill, and a second
    // undo finishes what the first began.
    void undo(const StopToken& stop, const std::function<void(const Restored&)>& report);

    // Called before each change undo makes on disk (a move, a save of the record); false ends undo right
    // there, as a kill would. For tests.
    void setBeforeEachStep(std::function<bool()> step) { beforeEachStep_ = std::move(step); }

   private:
    QString path_;
    QList<Entry> entries_;
    // The version of the file this record last read or wrote (device, inode, size, modification time);
    // empty when unknown.
    mutable QByteArray seen_;
    std::function<bool()> beforeEachStep_;
};

// Moves the .jpg/.png covers of the video at from to the name of the video at to (their extension may
// be upper case on disk), each with move.
void moveCovers(const QString& from, const QString& to,
                const std::function<bool(const QString&, const QString&)>& move);
