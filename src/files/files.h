#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// File listing and moves that never lose or overwrite a file. Paths use '/' inside the program.
namespace files {

// Appends the files of folder matching the '|'-separated wildcard patterns (case-insensitive * and ?,
// hidden files too): every match of pattern 1, then pattern 2, ..., then each subfolder depth first
// when subfolders is true. Without subfolders the list is emptied first. Returns the list's size.
// Each folder is read in case-insensitive name order. "*.*" (and any "x.*") also takes names without a
// dot. Only regular files (or links to them) are listed; links to folders are not entered.
// Names that are not valid UTF-8 (GBK names from a Windows zip) cannot be given as a path without
// damage: they are skipped, and each skipped matching file (and, with subfolders, each skipped
// subfolder) is appended once to notUtf8Names when given: its folder, "/", then its name with every
// byte that is not UTF-8 written as \xNN; a subfolder's entry ends in "/".
int listFiles(const QString& folder, const QString& patterns, QStringList& list, bool withPath = true,
              bool subfolders = false, QStringList* notUtf8Names = nullptr);
QStringList listFiles(const QString& folder, const QString& patterns, bool subfolders,
                      QStringList* notUtf8Names = nullptr);
// The log line for an entry of notUtf8Names.
QString notUtf8Line(const QString& skipped);
// A file name's bytes as text: valid UTF-8 decoded, every other byte written as \xNN.
QString escapedFileName(QByteArrayView raw);

// Natural order: digit runs by value, the rest case-insensitive; names equal that way are ordered by
// their exact text, so the order never depends on the order they came in.
int naturalCompare(const QString& a, const QString& b);
void naturalSort(QStringList& list);

QString fileName(const QString& path, bool withExtension = false);  // "" when path ends with a separator
QString extension(const QString& path);                             // ".mp4", or ""
QString parentFolder(const QString& path);  // the path itself when it is a folder, else text before the last separator
QString shownName(const QString& path);     // last component with its extension

// True when name holds one of ? / \ < > * | : "
bool hasInvalidNameChar(const QString& name);

// The file-name rules for a name that comes from the user or a service (name + suffix is the whole
// name), so that the file keeps it on a Windows computer or a phone too: none of \ / : * ? " < > |
// or control characters, not only dots and blanks, no replacement character (text that was not
// UTF-8), no bidirectional override or isolate (they make "gpj.exe" read as "exe.jpg"), no Windows
// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, in any case and with any
// extension), no dot or blank at the end, and at most 255 bytes.
bool usableFileName(const QString& name, const QString& suffix = {});
// Why usableFileName refuses the name, as a short status ("名称超过255字节"); empty when it takes it.
QString fileNameProblem(const QString& name, const QString& suffix = {});
// The same for a log line: a name with one of the nine characters says which they are.
QString fileNameProblemText(const QString& name, const QString& suffix = {});

// True when something holds the path: a file, a folder or a link (also a dangling one, which a new file
// written there would follow).
bool isTaken(const QString& path);

// True when path itself is a regular file; a link is not one, even to a regular file.
bool isRegularFile(const QString& path);
// The same text for two paths that reach one directory entry (through a linked or mounted folder), a
// different one for each name of a hard-linked file; empty when the path's folder cannot be read.
QString entryKey(const QString& path);

// Replaces the regular file at path with bytes, atomically: they are written and flushed under a
// short hidden temporary name beside it (.zelvor-move-XXXXXX, so any name that fits the folder fits),
// given the file's permissions, then renamed over it. A link at path is refused, never followed or
// replaced, and so is a file not writable by this user. False (reason says why) leaves the file as it was.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* reason = nullptr);

// Moves only to an absolute path with a valid file name, and never over an existing file (atomic:
// no check-then-rename). True when the file was moved.
bool guardedMove(const QString& source, const QString& target);
// Carries out a move a plan chose (a journalled step, a file set aside): the plan checked the target's
// name (usableFileName) or found it on disk, so only the file system's own limits apply here (not "." or
// "..", no NUL, at most 255 bytes). Never overwrites. On failure, reason (when given) says why.
bool movePlanned(const QString& source, const QString& target, QString* reason = nullptr);
// Moves a file back to a name it had on disk (undo, and the temporary names on its way), under the
// same limits as movePlanned. Never overwrites. On failure, reason (when given) says why.
bool moveBack(const QString& source, const QString& target, QString* reason = nullptr);
// Moves without name checks; never overwrites either. True when moved (callers may ignore it).
bool plainMove(const QString& source, const QString& target);
// Moves a file or folder to the desktop's trash of its disk (trash::moveToTrash: renamed, never
// copied). True when it went there; otherwise reason (when given) says why, and the file stays where
// it was. location (when given) gets its path in the trash.
bool recycle(const QString& path, QString* reason = nullptr, QString* location = nullptr);

// Creates path with the bytes, never over an existing file: written and flushed under a hidden
// temporary name beside it first, so path never holds a part of them. False when path exists or
// the write failed (nothing is left behind then).
bool writeNewFile(const QString& path, const QByteArray& bytes);
#ifndef Q_OS_WIN
// Writes all of data to fd, going on after interrupted and partial writes; false on the first failure.
bool writeAll(int fd, const char* data, qsizetype size);
#endif
// The names of one kind of hidden temporary of our own: prefix, then minRandom to maxRandom ASCII
// letters or digits, then nothing or (withExtension) "." and an extension of letters or digits.
struct TemporaryNames {
    const char* prefix;
    int minRandom;
    int maxRandom;
    bool withExtension = false;
    bool matches(const QByteArray& fileName) const;
};
// The temporaries of moves and writes (.zelvor-move-XXXXXX).
inline constexpr TemporaryNames kMoveTemporaries{".zelvor-move-", 6, 6};

// Marks an open temporary (its descriptor, QFileDevice::handle()) as in use until it is closed, so
// that removeStaleTemporaries leaves it alone. Whoever writes a temporary of a kind that is cleaned
// up holds it from its creation until it has its final name.
void holdTemporary(int fd);

// Removes what a killed run left in folder (and its subfolders when asked): regular files named like
// names that no one holds and, when writtenBefore is valid, were last written before it. Links,
// folders and every other name are left alone. Returns how many were removed.
int removeStaleTemporaries(const QString& folder, const TemporaryNames& names, bool subfolders,
                           const QDateTime& writtenBefore = {});
// Those of moves and writes.
int removeStaleTemporaries(const QString& folder, bool subfolders);

// A hidden temporary that another program (FFmpeg) writes for a job: folder + "/" + prefix + eight
// random letters + suffix, made empty and held under a lock while this object lives, so that
// removeUnheldTemporaries tells one a killed run left behind from one a running job still fills.
// Moving the finished file or removing it stays the caller's part. path() is empty when it could
// not be made.
class HeldTemporary {
   public:
    HeldTemporary(const QString& folder, const QString& prefix, const QString& suffix);
    ~HeldTemporary();
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;
    const QString& path() const { return path_; }

   private:
    QString path_;
    int fd_ = -1;
};
// Removes the HeldTemporary files with this prefix (any suffix) in folder, and in its subfolders when
// asked, that nobody holds: those of a killed run. Other names, however alike, stay. Returns how
// many were removed.
int removeUnheldTemporaries(const QString& folder, const QString& prefix, bool subfolders);

}  // namespace files
