#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include "files/files.h"
#include "journal/journal.h"

// The journal file as the parts of this folder share it: its names, the lines it holds, its locks and
// bounded reads. Not for use outside journal/.
namespace journal::store {

// A journal this large is no journal a run wrote.
constexpr qint64 kMaxJournalBytes = 256 * 1024 * 1024;
// The header names the job, its folders and settings: a few hundred bytes in practice.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kMaxUndoneBytes = 16 * 1024 * 1024;
inline const QString kSuffix = QStringLiteral(".jsonl");
inline const QString kUndoneSuffix = QStringLiteral(".undone");
// Lock files of earlier builds, removed with their run.
inline const QString kLockSuffix = QStringLiteral(".lock");
inline const QString kAsideFolder = QStringLiteral("撤销时移走的文件");
// Names a file gets from undo while names that block each other are sorted out.
constexpr files::TemporaryNames kSwapTemporaries{".zelvor-swap-", 6, 6};

// Each kind of step by the name its lines carry and the number of paths it has.
struct KindName {
    Kind kind;
    const char* name;
    int paths;
};
inline constexpr KindName kKinds[] = {{Kind::Move, "move", 2},
                                      {Kind::Replace, "replace", 2},
                                      {Kind::Trash, "trash", 2},
                                      {Kind::Delete, "delete", 1},
                                      {Kind::Mkdir, "mkdir", 1}};
int pathsOf(Kind kind);

QString native(const QString& path);
// A step's line, written by hand: building a document per step costs more than the step.
void appendStepLine(QByteArray& out, const Step& s);
// A note about step index: {"key":[index]} or {"key":[index,"text"]}.
QByteArray noteLine(const char* key, int index, const QString& text = {});

// A path the journal may name: absolute, already clean, inside one of the run's folders.
bool inside(const QString& path, const QStringList& roots);
bool insideOrRoot(const QString& path, const QStringList& roots);
// A run's folder: absolute, clean and no file system root, which no batch job walks.
bool usableRoot(const QString& root);
QString folderOf(const QString& path);

// Both locks are byte ranges far beyond the end of any journal, so they never stand in the way of
// reading it: the first is held by the run that writes the journal, the second by an undo of it.
// They need no free space and the system drops them when their holder ends (kill -9 included).
constexpr qint64 kRunLock = qint64(1) << 40;
constexpr qint64 kUndoLock = kRunLock + 1;

enum class Lock { Taken, Held, Failed };

enum class Read { Ok, NotRegular, TooLarge, Unreadable };

// A journal's descriptor, not following a link; -1 (why says why; notRegular set for a link, a pipe
// or the like) when it cannot be opened.
int openJournal(const QString& path, bool write, QString* why, bool* notRegular = nullptr);
void closeFd(int fd);
Lock lockRange(int fd, qint64 at, QString* why);
bool rangeHeld(int fd, qint64 at);
#ifndef Q_OS_WIN
// Appends whole lines or nothing: a write the disk cut short is taken back, so the next line never
// joins a broken one.
bool appendAt(int fd, const QByteArray& bytes, bool sync);
#endif
bool appendSynced(int fd, const QByteArray& bytes);
// A regular file (no link) of at most max bytes; only its first upTo bytes are read when given.
Read readBounded(const QString& path, qint64 max, QByteArray* out, qint64 upTo = -1);

// A descriptor closed at the end of its scope.
struct OpenJournal {
    int fd = -1;
    OpenJournal() = default;
    ~OpenJournal() { closeFd(fd); }
    OpenJournal(const OpenJournal&) = delete;
    OpenJournal& operator=(const OpenJournal&) = delete;
};

enum class Busy { No, Running, Undoing };
// Whether the run of a journal, or an undo of it, holds its lock now.
Busy busy(const QString& journal);

// What the last undo of a run left undone (the file beside its journal).
struct UndoneNote {
    bool present = false;
    QSet<int> failed;
};
UndoneNote readUndone(const QString& journal);

}  // namespace journal::store
