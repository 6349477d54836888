#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class Form;

// A window's state as a JSON object keyed by control name: radio and check boxes as booleans, edit
// boxes (single and multi-line) as strings with "\r\n" line breaks. UTF-8 on disk.
namespace statefile {

// The most the file holds, both ways: a larger file is not read, and a save never writes one.
inline constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

// The folder user configuration lives in: $XDG_CONFIG_HOME when it is an absolute path (a relative
// one is ignored), else ~/.config; the roaming application data folder on Windows. Empty when none
// is known.
QString userConfigFolder();
// configFolder/morvane_bianjie.ini, or runDir/data/pz.json (its folder created) when configFolder is
// empty; empty when neither is known.
QString filePath(const QString& configFolder, const QString& runDir);

enum class Restored {
    Missing,  // no file: the form keeps its defaults
    Done,
    Refused,  // unreadable, too large, not JSON or members of the wrong type: the form is untouched
};

// Reads the file into the form, except the controls named in skip. The whole file is checked before
// any control changes. A member missing from the file leaves its control's current value; per radio
// group, the member that is true wins, so each group keeps exactly one checked radio.
// reason: why the file was refused.
Restored restore(Form& form, const QString& path, const QStringList& skip, QString* reason = nullptr);

// The members of a file holding one JSON object of strings and booleans, as QJsonDocument reads them
// but with each "\r\n" made "\n", read without building a document; false for anything else or
// anything doubtful, which QJsonDocument then decides. For restore() and its tests.
struct Plain {
    bool isText = false;
    bool on = false;
    QString text;
};
bool readPlain(const QByteArray& bytes, QHash<QString, Plain>* members);

// An edit box that a save left out of the file, and how many bytes its text has.
struct LeftOut {
    QString name;
    qint64 bytes = 0;
};

// Writes every radio, check and edit box not in skip, atomically. When the file would pass kMaxBytes,
// the largest edit boxes are left out (listed in leftOut) until it fits; the form keeps their text.
// False when it could not be written.
bool save(const Form& form, const QString& path, const QStringList& skip, QList<LeftOut>* leftOut = nullptr);

}  // namespace statefile
