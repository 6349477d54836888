#include "textkit/regex.h"

#include <QRegularExpression>

#include "textkit/text.h"

namespace textkit {

namespace {

inline bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

inline bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// Rewrites an ECMAScript-style pattern into PCRE2 terms where the two read the same text
// differently. PCRE2's own \d \w \s \b are ASCII-only already (no UCP), as the dialect wants.
QString toPcre(const QString& p, bool multiline) {
    // Any of CR, LF, CRLF ends a line for ^ and $; '.' is rewritten below so it still takes a CR.
    QString out = QStringLiteral("(*ANYCRLF)");
    out.reserve(p.size() + 16);
    bool inClass = false;
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = p.at(i);
        if (c == u'\\') {
            if (i + 1 >= n) {
                out += c;  // a trailing backslash does not compile in either dialect
                continue;
            }
            const QChar e = p.at(++i);
            switch (e.unicode()) {
                case u'd':
                case u'D':
                case u'w':
                case u'W':
                case u's':
                case u'S':
                case u'b':
                case u'B':
                case u't':
                case u'n':
                case u'r':
                case u'f':
                case u'0':
                    out += c;
                    out += e;
                    break;
                case u'v':  // a vertical tab, not PCRE2's vertical-space class
                    out += QStringLiteral("\\x{0B}");
                    break;
                case u'c':
                    if (i + 1 < n && isAsciiLetter(p.at(i + 1))) {
                        out += QStringLiteral("\\c");
                        out += p.at(++i);
                    } else {
                        out += QStringLiteral("\\\\c");  // ECMAScript reads this as a backslash and 'c'
                    }
                    break;
                case u'x':
                case u'u': {
                    const int digits = e == u'x' ? 2 : 4;
                    bool ok = i + digits < n;
                    for (int k = 1; ok && k <= digits; ++k) ok = isHex(p.at(i + k));
                    if (ok) {
                        out += QStringLiteral("\\x{") + p.mid(i + 1, digits) + u'}';
                        i += digits;
                    } else {
                        out += e;  // not an escape after all: the letter itself
                    }
                    break;
                }
                default:
                    if (e.unicode() >= u'1' && e.unicode() <= u'9') {
                        out += c;
                        out += e;
                    } else if (isAsciiLetter(e)) {
                        out += e;  // ECMAScript identity escape; PCRE2 would give many of these a meaning
                    } else {
                        out += c;
                        out += e;
                    }
            }
            continue;
        }
        if (inClass) {
            if (c == u']') inClass = false;
            if (c == u'[')
                out += QStringLiteral("\\[");  // keeps "[:" from reading as a POSIX class
            else
                out += c;
            continue;
        }
        switch (c.unicode()) {
            case u'[':
                if (p.mid(i, 2) == u"[]") {
                    out += QStringLiteral("(?!)");  // matches nothing
                    i += 1;
                } else if (p.mid(i, 3) == u"[^]") {
                    out += QStringLiteral("[\\s\\S]");  // matches anything
                    i += 2;
                } else {
                    inClass = true;
                    out += c;
                    if (i + 1 < n && p.at(i + 1) == u'^') out += p.at(++i);
                }
                break;
            case u'.':
                out += QStringLiteral("[^\\n]");
                break;
            case u'$':
                out += multiline ? QStringLiteral("$") : QStringLiteral("\\z");
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

bool RegexHelper::create(const QString& pattern, const QString& subject, bool caseSensitive, bool multiline,
                         bool global, bool quotePlaceholder) {
    pattern_ = quotePlaceholder ? QString(pattern).replace(QStringLiteral("#引号"), QStringLiteral("\"")) : pattern;
    subject_ = subject;
    cachedChars_ = cachedBytes_ = 0;
    global_ = global;
    matches_.clear();
    groupCount_ = 0;

    QRegularExpression::PatternOptions opts = QRegularExpression::NoPatternOption;
    if (!caseSensitive) opts |= QRegularExpression::CaseInsensitiveOption;
    if (multiline) opts |= QRegularExpression::MultilineOption;
    const QRegularExpression re(toPcre(pattern_, multiline), opts);
    valid_ = re.isValid();
    if (!valid_) return false;

    const int groups = re.captureCount();
    qsizetype pos = 0;
    // The subject's UTF-16 is checked once, on the first search; checking it again on every match
    // would make a pass over a large text quadratic in its number of matches.
    QRegularExpression::MatchOptions check = QRegularExpression::NoMatchOption;
    while (pos <= subject_.size()) {
        const QRegularExpressionMatch m = re.match(subject_, pos, QRegularExpression::NormalMatch, check);
        check = QRegularExpression::DontCheckSubjectStringMatchOption;
        if (!m.hasMatch()) break;
        Match found;
        found.text = m.captured(0);
        found.start = int(m.capturedStart(0));
        for (int g = 1; g <= groups; ++g) {
            found.groups << m.captured(g);
            found.groupStarts << int(m.capturedStart(g));
        }
        matches_ << found;
        if (!global_) break;
        qsizetype next = m.capturedEnd(0);
        if (next == m.capturedStart(0)) {
            // An empty match: step over one character, never into the middle of a surrogate pair.
            next += (next + 1 < subject_.size() && subject_.at(next).isHighSurrogate() &&
                     subject_.at(next + 1).isLowSurrogate())
                        ? 2
                        : 1;
        }
        pos = next;
    }
    if (!matches_.isEmpty()) groupCount_ = groups;
    return true;
}

QString RegexHelper::pattern() const {
    return pattern_;
}

QString RegexHelper::replace(const QString& replacement) const {
    if (!valid_) return QString();
    QString out;
    qsizetype last = 0;
    for (const Match& m : matches_) {
        out += QStringView(subject_).mid(last, m.start - last);
        const qsizetype after = m.start + m.text.size();
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            const QChar c = replacement.at(i);
            if (c != u'$' || i + 1 >= replacement.size()) {
                out += c;
                continue;
            }
            const QChar e = replacement.at(i + 1);
            if (e == u'$') {
                out += u'$';
            } else if (e == u'&') {
                out += m.text;
            } else if (e == u'`') {
                out += QStringView(subject_).left(m.start);
            } else if (e == u'\'') {
                out += QStringView(subject_).mid(after);
            } else if (e >= u'1' && e <= u'9' && e.unicode() - u'0' <= m.groups.size()) {
                out += m.groups.at(e.unicode() - u'1');
            } else {
                out += c;  // not a substitution: the dollar stays, the next character is read normally
                continue;
            }
            ++i;
        }
        last = after;
    }
    out += QStringView(subject_).mid(last);
    return out;
}

int RegexHelper::byteOffset(int chars) const {
    // Walking the matches in order only counts the text between them, not the whole prefix each time.
    if (chars < cachedChars_) cachedChars_ = cachedBytes_ = 0;
    cachedBytes_ += gbByteLength(subject_.mid(cachedChars_, chars - cachedChars_));
    cachedChars_ = chars;
    return cachedBytes_;
}

int RegexHelper::matchCount() const {
    return int(matches_.size());
}

QString RegexHelper::matchText(int match, int* bytePos) const {
    if (match < 1 || match > matches_.size()) return QString();
    const Match& m = matches_.at(match - 1);
    if (bytePos) *bytePos = byteOffset(m.start);
    return m.text;
}

QString RegexHelper::groupText(int match, int group, int* bytePos) const {
    if (match < 1 || match > matches_.size()) return QString();
    const Match& m = matches_.at(match - 1);
    if (group < 1 || group > m.groups.size()) return QString();
    const int start = m.groupStarts.at(group - 1);
    if (bytePos && start >= 0) *bytePos = byteOffset(start);
    return m.groups.at(group - 1);
}

int RegexHelper::groupCount() const {
    return groupCount_;
}

}  // namespace textkit
