#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace textkit {

// One regular expression over one subject, in the dialect the callers were written for:
// ASCII \d \w \s, '.' not matching a line feed, lazy quantifiers, lookahead, and ECMAScript
// replacement syntax ($1-$9, $&, $`, $', $$). Not shared between threads.
class RegexHelper {
   public:
    // Compiles and runs; false when the pattern does not compile (then no matches).
    // quotePlaceholder: "#引号" in the pattern stands for a double quote.
    bool create(const QString& pattern, const QString& subject, bool caseSensitive = false, bool multiline = true,
                bool global = true, bool quotePlaceholder = false);
    QString pattern() const;
    // The subject with the kept matches replaced; empty before a successful create.
    QString replace(const QString& replacement) const;
    int matchCount() const;
    // Match and group numbers count from 1. bytePos (optional) receives the GB18030 byte offset from 0;
    // it is left alone for a number out of range or a group that took no part.
    QString matchText(int match, int* bytePos = nullptr) const;
    QString groupText(int match, int group, int* bytePos = nullptr) const;
    int groupCount() const;

   private:
    struct Match {
        QString text;
        int start = 0;  // characters
        QStringList groups;
        QList<int> groupStarts;  // -1 when the group took no part
    };
    int byteOffset(int chars) const;  // GB18030 bytes before a character position

    QString pattern_;
    QString subject_;
    bool global_ = true;
    bool valid_ = false;
    QList<Match> matches_;
    int groupCount_ = 0;
    mutable int cachedChars_ = 0;  // the last position byteOffset measured, and its bytes
    mutable int cachedBytes_ = 0;
};

}  // namespace textkit
