#include "text/html_charset.h"

#include <QString>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isAlpha(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// The start tags of a page as the HTML tokenizer reads them: comments, doctypes and other "<!" and
// "<?" markup passed over, attribute values quoted or not (a ">" inside quotes ends nothing), a tag
// cut off by the end of the page dropped. Text that is no markup, such as "a < b", stays text.
class TagReader {
   public:
    enum class Kind { Start, Other, Done };  // Other: an end tag or a tag the page ends inside
    struct Attribute {
        QByteArrayView name;  // as written
        QByteArrayView value;
    };

    explicit TagReader(QByteArrayView page) : p_(page.data()), n_(page.size()) {}

    Kind next();
    const std::string& name() const { return name_; }                         // lower case
    const std::vector<Attribute>& attributes() const { return attributes_; }  // the first few

    // After a start tag whose content the tokenizer takes as plain text (a script, a style): passes
    // over that text and the end tag that closes it, or over the rest of the page.
    void skipRawText();

   private:
    static constexpr size_t kKeptAttributes = 32;

    qsizetype find(char c, qsizetype from) const {
        if (from >= n_) return -1;
        const void* hit = std::memchr(p_ + from, c, size_t(n_ - from));
        return hit ? static_cast<const char*>(hit) - p_ : -1;
    }
    qsizetype afterBogusComment(qsizetype from) const {
        const qsizetype gt = find('>', from);
        return gt < 0 ? n_ : gt + 1;
    }
    qsizetype afterComment(qsizetype at) const;
    bool readTag(qsizetype at);

    const char* p_;
    qsizetype n_;
    qsizetype i_ = 0;
    std::string name_;
    std::vector<Attribute> attributes_;
};

TagReader::Kind TagReader::next() {
    while (i_ < n_) {
        const qsizetype at = find('<', i_);
        if (at < 0) break;
        const char c1 = at + 1 < n_ ? p_[at + 1] : '\0';
        const char c2 = at + 2 < n_ ? p_[at + 2] : '\0';
        if (c1 == '!' || c1 == '?') {
            const bool comment = c1 == '!' && c2 == '-' && at + 3 < n_ && p_[at + 3] == '-';
            i_ = comment ? afterComment(at) : afterBogusComment(at + 2);
            continue;
        }
        if (c1 == '/' && at + 2 < n_) {
            if (isAlpha(c2)) {
                readTag(at + 2);
                return Kind::Other;
            }
            i_ = c2 == '>' ? at + 3 : afterBogusComment(at + 2);  // "</>" is dropped
            continue;
        }
        if (isAlpha(c1)) return readTag(at + 1) ? Kind::Start : Kind::Other;
        i_ = at + 1;  // a "<" that opens nothing
    }
    i_ = n_;
    return Kind::Done;
}

// "<!-->" and "<!--->" are whole; otherwise the comment ends at "-->" or "--!>".
qsizetype TagReader::afterComment(qsizetype at) const {
    qsizetype j = at + 4;
    if (j < n_ && p_[j] == '>') return j + 1;
    if (j + 1 < n_ && p_[j] == '-' && p_[j + 1] == '>') return j + 2;
    const std::string_view page(p_, size_t(n_));
    for (;;) {
        const size_t k = page.find("--", size_t(j));
        if (k == std::string_view::npos) return n_;
        const qsizetype end = qsizetype(k);
        if (end + 2 < n_ && p_[end + 2] == '>') return end + 3;
        if (end + 3 < n_ && p_[end + 2] == '!' && p_[end + 3] == '>') return end + 4;
        j = end + 1;
    }
}

// Reads a tag from the first letter of its name to its ">"; false (and the page read to its end)
// when the page ends inside it.
bool TagReader::readTag(qsizetype at) {
    name_.clear();
    attributes_.clear();
    qsizetype i = at;
    while (i < n_ && !isSpace(p_[i]) && p_[i] != '/' && p_[i] != '>') name_.push_back(lower(p_[i++]));
    for (;;) {
        while (i < n_ && isSpace(p_[i])) ++i;
        if (i >= n_) break;
        if (p_[i] == '>') {
            i_ = i + 1;
            return true;
        }
        if (p_[i] == '/') {
            ++i;
            continue;
        }
        const qsizetype nameAt = i++;  // the first character is part of the name whatever it is
        while (i < n_ && !isSpace(p_[i]) && p_[i] != '/' && p_[i] != '>' && p_[i] != '=') ++i;
        const QByteArrayView attributeName(p_ + nameAt, i - nameAt);
        QByteArrayView value;
        while (i < n_ && isSpace(p_[i])) ++i;
        if (i < n_ && p_[i] == '=') {
            ++i;
            while (i < n_ && isSpace(p_[i])) ++i;
            if (i >= n_) break;
            if (p_[i] == '"' || p_[i] == '\'') {
                const qsizetype close = find(p_[i], i + 1);
                if (close < 0) break;
                value = QByteArrayView(p_ + i + 1, close - i - 1);
                i = close + 1;
            } else if (p_[i] != '>') {
                const qsizetype valueAt = i;
                while (i < n_ && !isSpace(p_[i]) && p_[i] != '>') ++i;
                value = QByteArrayView(p_ + valueAt, i - valueAt);
            }
        }
        if (attributes_.size() < kKeptAttributes) attributes_.push_back({attributeName, value});
    }
    i_ = n_;
    return false;
}

void TagReader::skipRawText() {
    const std::string end = name_;
    for (qsizetype j = i_;;) {
        const qsizetype lt = find('<', j);
        if (lt < 0) break;
        j = lt + 1;
        const qsizetype at = lt + 2;
        const qsizetype after = at + qsizetype(end.size());
        if (lt + 1 >= n_ || p_[lt + 1] != '/' || after >= n_) continue;
        bool same = true;
        for (size_t k = 0; k < end.size() && same; ++k) same = lower(p_[at + qsizetype(k)]) == end[k];
        if (!same || !(isSpace(p_[after]) || p_[after] == '/' || p_[after] == '>')) continue;
        readTag(at);
        return;
    }
    i_ = n_;
}

// The value after "charset=" in a Content-Type, as the HTML standard extracts it from a meta element.
QString charsetFromContent(const QString& content) {
    qsizetype at = 0;
    for (;;) {
        at = content.indexOf(QStringLiteral("charset"), at, Qt::CaseInsensitive);
        if (at < 0) return {};
        at += 7;
        while (at < content.size() && content[at].isSpace()) ++at;
        if (at < content.size() && content[at] == u'=') break;
    }
    ++at;
    while (at < content.size() && content[at].isSpace()) ++at;
    if (at >= content.size()) return {};
    const QChar quote = content[at];
    if (quote == u'"' || quote == u'\'') {
        const qsizetype end = content.indexOf(quote, at + 1);
        return end < 0 ? QString() : content.mid(at + 1, end - at - 1);
    }
    qsizetype end = at;
    while (end < content.size() && !content[end].isSpace() && content[end] != u';') ++end;
    return content.mid(at, end - at);
}

}  // namespace

QStringList htmlDeclaredCharsets(QByteArrayView bytes) {
    QStringList labels;
    TagReader reader(bytes);
    for (;;) {
        const TagReader::Kind kind = reader.next();
        if (kind == TagReader::Kind::Done) break;
        if (kind != TagReader::Kind::Start) continue;
        const std::string& name = reader.name();
        if (name == "meta") {
            QString charset, httpEquiv, content;
            for (const TagReader::Attribute& a : reader.attributes()) {
                const QByteArray n = a.name.toByteArray().toLower();
                const QString v = QString::fromLatin1(a.value);
                if (n == "charset" && charset.isNull())
                    charset = v;
                else if (n == "http-equiv" && httpEquiv.isNull())
                    httpEquiv = v;
                else if (n == "content" && content.isNull())
                    content = v;
            }
            if (charset.isNull() &&
                httpEquiv.trimmed().compare(QStringLiteral("content-type"), Qt::CaseInsensitive) == 0)
                charset = charsetFromContent(content);
            if (!charset.isEmpty()) labels << charset;
        } else if (name == "plaintext") {
            break;
        } else if (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
                   name == "iframe" || name == "noembed" || name == "noframes") {
            reader.skipRawText();
        }
    }
    return labels;
}
