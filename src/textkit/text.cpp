#include "textkit/text.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <climits>

namespace textkit {
namespace {

inline char16_t foldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// True when needle stands at text[pos]; ASCII letters fold unless caseSensitive.
bool matchesAt(const QChar* text, qsizetype textLen, qsizetype pos, const QString& needle, bool caseSensitive) {
    const qsizetype n = needle.size();
    if (pos + n > textLen) return false;
    const QChar* nd = needle.constData();
    if (caseSensitive) {
        for (qsizetype k = 0; k < n; ++k)
            if (text[pos + k] != nd[k]) return false;
        return true;
    }
    for (qsizetype k = 0; k < n; ++k)
        if (foldAscii(text[pos + k].unicode()) != foldAscii(nd[k].unicode())) return false;
    return true;
}

// First position >= from where needle starts at a whole character (never inside a surrogate pair).
qsizetype findFrom(const QString& text, const QString& needle, qsizetype from, bool caseSensitive) {
    const QChar* d = text.constData();
    const qsizetype len = text.size();
    for (qsizetype i = from; i + needle.size() <= len; ++i) {
        if (d[i].isLowSurrogate() && i > 0 && d[i - 1].isHighSurrogate()) continue;
        if (matchesAt(d, len, i, needle, caseSensitive)) return i;
    }
    return -1;
}

// Length in code units of the character starting at i.
inline qsizetype charLen(const QString& s, qsizetype i) {
    return (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
}

QString replaceOne(const QString& text, const ReplacePair& pair, int maxCount, qsizetype start, bool caseSensitive) {
    if (pair.search.isEmpty() || text.isEmpty() || start >= text.size() || maxCount == 0) return text;
    QString out;
    out.reserve(text.size());
    out.append(QStringView(text).left(start));
    const QChar* d = text.constData();
    const qsizetype len = text.size();
    int done = 0;
    qsizetype i = start;
    while (i < len) {
        if ((maxCount < 0 || done < maxCount) && matchesAt(d, len, i, pair.search, caseSensitive)) {
            out.append(pair.replacement);
            i += pair.search.size();
            ++done;
            continue;
        }
        if (maxCount >= 0 && done >= maxCount) {
            out.append(QStringView(text).mid(i));
            break;
        }
        const qsizetype n = charLen(text, i);
        out.append(QStringView(text).mid(i, n));
        i += n;
    }
    return out;
}

QStringEncoder& encoder() {
    thread_local QStringEncoder enc("GB18030", QStringConverter::Flag::Stateless);
    return enc;
}

QStringDecoder& decoder() {
    thread_local QStringDecoder dec("GB18030", QStringConverter::Flag::Stateless);
    return dec;
}

}  // namespace

QString MultiReplace(const QString& text, const QList<ReplacePair>& pairs, int maxCount, int startPos,
                     bool caseSensitive) {
    const qsizetype start = startPos <= 1 ? 0 : qsizetype(startPos) - 1;
    QString out = text;
    for (const ReplacePair& p : pairs) out = replaceOne(out, p, maxCount, start, caseSensitive);
    return out;
}

QStringList ExtractAllBetween(const QString& text, const QString& start, const QString& end,
                              const ExtractOptions& options) {
    QStringList items;
    // An empty start marker would be found again at the same place forever.
    if (start.isEmpty()) return items;
    const bool cs = !options.ignoreCase;
    qsizetype pos = options.startPos <= 1 ? 0 : qsizetype(options.startPos) - 1;
    while (pos <= text.size()) {
        const qsizetype s = findFrom(text, start, pos, cs);
        if (s < 0) break;
        pos = s + start.size();
        const qsizetype e = findFrom(text, end, pos, cs);
        if (e < 0) break;
        QString item = options.prefix;
        if (options.includeStart) item += start;
        item += QStringView(text).mid(pos, e - pos);
        item += options.suffix;
        if (options.includeEnd) item += end;
        if (options.maxLength <= 0 || gbByteLength(item) < options.maxLength) items << item;
    }
    return items;
}

QString DropLastChars(const QString& text, int n) {
    if (n <= 0) return text;
    if (n >= text.size()) return QString();
    qsizetype keep = text.size() - n;
    // Never leave half of a surrogate pair behind.
    if (text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate()) --keep;
    return text.left(keep);
}

QStringList splitTrimmedLines(const QString& text) {
    QStringList out;
    const QChar* d = text.constData();
    const qsizetype len = text.size();
    qsizetype i = 0;
    while (i <= len) {
        qsizetype j = i;
        while (j < len && d[j] != u'\n' && d[j] != u'\r') ++j;
        qsizetype a = i, b = j;
        while (a < b && (d[a] == u' ' || d[a] == u'\t')) ++a;
        while (b > a && (d[b - 1] == u' ' || d[b - 1] == u'\t')) --b;
        if (b > a) out << text.mid(a, b - a);
        if (j < len && d[j] == u'\r' && j + 1 < len && d[j + 1] == u'\n') ++j;
        i = j + 1;
    }
    return out;
}

int leadingNumber(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t')) ++i;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') break;
        value = value * 10 + (c - u'0');
        if (value > INT_MAX) return INT_MAX;
    }
    return int(value);
}

QByteArray toGb18030(const QString& s) {
    return encoder().encode(s);
}

QString fromGb18030(const QByteArray& b) {
    return decoder().decode(b);
}

int gbByteLength(const QString& s) {
    qsizetype ascii = 0;
    const QChar* d = s.constData();
    while (ascii < s.size() && d[ascii].unicode() < 0x80) ++ascii;
    if (ascii == s.size()) return int(ascii);
    const QByteArray rest = encoder().encode(QStringView(s).mid(ascii));
    return int(ascii + rest.size());
}

QString percentEncodeBytes(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}

QString percentEncode(const QString& text) {
    return percentEncodeBytes(text.toUtf8());
}

}  // namespace textkit
