#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The desktop's trash in the freedesktop.org layout, so the file manager and trash-cli show and restore
// what the jobs put there: the home trash ($XDG_DATA_HOME/Trash) for the home's disk, $topdir/.Trash/$uid
// (when $topdir/.Trash is a real sticky folder) or $topdir/.Trash-$uid on other disks. A file is only
// ever renamed into a trash, never copied across disks. Every call ends after a bounded number of quick
// file system calls. Callable from any thread.
namespace files::trash {

// The longest trash name: with ".trashinfo" it is a file name the file system takes (255 bytes).
inline constexpr int kMaxNameBytes = 255 - 10;
// How many names with a counter are tried before a name is given up.
inline constexpr int kMaxTries = 1000;

// Moves the file, folder or link at path (not what a link points to) into the trash of its disk. True
// when it went there; location (when given) then holds its path there (…/files/NAME). False leaves it
// where it was and reason says why (no usable trash on that disk, no permission, ...). restoreTo, when
// given, is the place the trash notes as where the file came from (a kept original whose place was
// elsewhere); a disk's own trash notes it only when it lies on that disk.
bool moveToTrash(const QString& path, QString* location = nullptr, QString* reason = nullptr,
                 const QString& restoreTo = {});

// A trash folder (holding files/ and info/) and the folder its relative Path= values start from.
struct Place {
    QString folder;
    QString base;
};
// The trashes that exist for a file that was at path: the home trash and those of path's disk.
QList<Place> placesFor(const QString& path);

// What a trash's note of one file says; path is empty when the note cannot be read.
struct Info {
    QString path;  // absolute
    QDateTime deleted;
};
Info readInfo(const Place& place, const QString& infoFile);

// The note of a location in a trash: …/files/NAME -> …/info/NAME.trashinfo.
QString infoFileOf(const QString& location);
// True when location has the shape of a file in a trash of this user: …/Trash/files/NAME,
// …/.Trash-UID/files/NAME or …/.Trash/UID/files/NAME.
bool isTrashLocation(const QString& location);

// Path= encoding: every byte but A-Z a-z 0-9 - . _ ~ and / written as %XX; decoding takes back any %XX.
QByteArray encodePath(const QByteArray& path);
QByteArray decodePath(const QByteArray& text);
// The n-th name tried for a file name (n from 1): the name itself, then "stem 2.ext", "stem 3.ext"...,
// each shortened on a UTF-8 character boundary (keeping the extension) to kMaxNameBytes.
QByteArray trashName(const QByteArray& name, int n);

}  // namespace files::trash
