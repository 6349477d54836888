#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Pure text helpers shared by the jobs; callable from any thread.
namespace textkit {

struct ReplacePair {
    QString search;
    QString replacement;
};

// Applies up to five pairs strictly in order (each on the result of the one before). maxCount < 0:
// no limit; startPos counts characters from 1 (0 means 1). ASCII-only case folding unless caseSensitive.
QString MultiReplace(const QString& text, const QList<ReplacePair>& pairs, int maxCount = -1, int startPos = 1,
                     bool caseSensitive = false);

struct ExtractOptions {
    bool ignoreCase = false;
    int maxLength = 0;  // in GB18030 bytes; 0 = no limit; items of this length or more are dropped
    QString prefix;
    QString suffix;
    bool includeStart = false;
    bool includeEnd = false;
    int startPos = 1;  // characters, from 1
};
// Every text between start and end; the next search starts just behind the previous start marker.
QStringList ExtractAllBetween(const QString& text, const QString& start, const QString& end,
                              const ExtractOptions& options = {});

// The text without its last n characters (UTF-16 code units, so a Chinese character is one).
QString DropLastChars(const QString& text, int n);

// A multi-line box as a list: lines split, each trimmed of blanks and tabs, empty ones dropped.
QStringList splitTrimmedLines(const QString& text);
// A number typed into a box: its leading digits (after blanks), 0 when there are none.
int leadingNumber(const QString& text);

// GB18030 (a superset of GBK) conversions; byte lengths as the title-library and file-name tools count them.
QByteArray toGb18030(const QString& s);
QString fromGb18030(const QByteArray& b);
int gbByteLength(const QString& s);

// RFC 3986 unreserved characters kept, every other byte as %XX (upper case): query values and form
// fields. percentEncode takes the text's UTF-8 bytes.
QString percentEncode(const QString& text);
QString percentEncodeBytes(const QByteArray& bytes);

}  // namespace textkit
