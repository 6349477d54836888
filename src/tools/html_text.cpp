#include "tools/html_text.h"

#include <gumbo.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <cctype>
#include <unordered_set>
#include <vector>

#include "features/article_text.h"
#include "services/download.h"
#include "services/files.h"
#include "services/http.h"
#include "services/text.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "tools/quick_tool.h"

namespace {

const QString kFolderBox = QStringLiteral("编辑框_html目录");
const QString kIgnoreImages = QStringLiteral("单选框_html转txt忽略图片");
const QString kTag = QStringLiteral("【html转txt】");
constexpr qint64 kMaxHtmlBytes = 16LL << 20;
constexpr int kMaxNesting = 10000;
// Where the encoding is declared: browsers look at the first 1024 bytes; pages saved by editors
// sometimes put a long comment or script first.
constexpr qsizetype kCharsetScanBytes = 64 << 10;

// The parse tree freed in one sweep: gumbo's own destroy recurses once per nesting level, which a
// page of a few hundred thousand nested tags would turn into a stack overflow.
class GumboTree {
   public:
    explicit GumboTree(const QByteArray& utf8) {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &GumboTree::allocate;
        options.deallocator = &GumboTree::release;
        options.userdata = &blocks_;
        options.max_errors = 0;  // errors are not used; keeping them costs memory on broken pages
        output_ = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    }
    ~GumboTree() {
        for (void* p : blocks_) std::free(p);
    }
    GumboTree(const GumboTree&) = delete;
    GumboTree& operator=(const GumboTree&) = delete;
    const GumboNode* root() const { return output_ ? output_->root : nullptr; }

   private:
    static void* allocate(void* userdata, size_t size) {
        void* p = std::malloc(size);
        if (p) static_cast<std::unordered_set<void*>*>(userdata)->insert(p);
        return p;
    }
    static void release(void* userdata, void* p) {
        if (p && static_cast<std::unordered_set<void*>*>(userdata)->erase(p)) std::free(p);
    }
    std::unordered_set<void*> blocks_;
    GumboOutput* output_ = nullptr;
};

// Visits every node depth first without recursion (nesting depth is the page's to choose): enter(node)
// returns false to skip its children; leave(node) follows its last child.
template <typename Enter, typename Leave>
void walk(const GumboNode* root, Enter enter, Leave leave) {
    if (!root) return;
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack;
    if (enter(root)) stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector* children = nullptr;
        if (top.node->type == GUMBO_NODE_ELEMENT || top.node->type == GUMBO_NODE_TEMPLATE)
            children = &top.node->v.element.children;
        else if (top.node->type == GUMBO_NODE_DOCUMENT)
            children = &top.node->v.document.children;
        if (!children || top.next >= children->length) {
            const GumboNode* done = top.node;
            stack.pop_back();
            leave(done);
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children->data[top.next++]);
        if (enter(child)) stack.push_back({child, 0});
    }
}

QString attribute(const GumboNode* node, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? QString::fromUtf8(a->value) : QString();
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

// A declared label as a decoder name; empty when no decoder reads it.
QByteArray decoderName(const QString& label) {
    const QString l = label.trimmed().toLower();
    if (l.isEmpty()) return {};
    static const QStringList gb{QStringLiteral("gb2312"),     QStringLiteral("gbk"),     QStringLiteral("x-gbk"),
                                QStringLiteral("gb_2312-80"), QStringLiteral("gb_2312"), QStringLiteral("chinese"),
                                QStringLiteral("csgb2312"),   QStringLiteral("gb18030"), QStringLiteral("iso-ir-58")};
    if (gb.contains(l)) return QByteArrayLiteral("GB18030");
    // A page that could declare itself in ASCII is not UTF-16, whatever it says.
    if (l.startsWith(QStringLiteral("utf-16")) || l == QLatin1String("utf8") || l == QLatin1String("utf-8"))
        return QByteArrayLiteral("UTF-8");
    static const QStringList western{QStringLiteral("iso-8859-1"), QStringLiteral("latin1"),
                                     QStringLiteral("us-ascii"),   QStringLiteral("ascii"),
                                     QStringLiteral("l1"),         QStringLiteral("x-user-defined")};
    if (western.contains(l)) return QByteArrayLiteral("windows-1252");
    const QByteArray name = l.toLatin1();
    return QStringDecoder(name.constData()).isValid() ? name : QByteArray();
}

QByteArray declaredEncoding(const QByteArray& bytes) {
    const GumboTree tree(bytes.left(kCharsetScanBytes));
    QByteArray found;
    walk(
        tree.root(),
        [&found](const GumboNode* n) {
            if (!found.isEmpty()) return false;
            if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) return false;
            if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_META) {
                QString label = attribute(n, "charset");
                if (label.isEmpty() &&
                    attribute(n, "http-equiv").trimmed().compare(QStringLiteral("content-type"), Qt::CaseInsensitive) ==
                        0)
                    label = charsetFromContent(attribute(n, "content"));
                found = decoderName(label);
            }
            return true;
        },
        [](const GumboNode*) {});
    return found;
}

// Builds the text as a reader sees it: blanks collapsed, line breaks where blocks end.
class TextWriter {
   public:
    void text(QStringView s, bool pre) {
        qsizetype i = 0;
        while (i < s.size()) {
            const QChar c = s[i];
            if (pre) {
                if (c == u'\n') {
                    lineBreak();
                } else if (c != u'\r') {
                    put(s.mid(i, 1));
                }
                ++i;
            } else if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f') {
                if (sep_.isNull()) sep_ = u' ';
                ++i;
            } else {
                qsizetype end = i;
                while (end < s.size() && !QStringView(u" \t\n\r\f").contains(s[end])) ++end;
                put(s.mid(i, end - i));
                i = end;
            }
        }
    }
    // Ends the line at the end of a block; paragraph: one blank line after it.
    void blockBreak(bool paragraph) {
        breaks_ = qMax(breaks_, paragraph ? 2 : 1);
        sep_ = QChar();
    }
    // <br>: a new line even after an empty one.
    void lineBreak() {
        flushBreaks();
        out_ += u'\n';
        lineEmpty_ = true;
        sep_ = QChar();
    }
    // Table cells side by side: a tab between them.
    void cell() {
        if (breaks_ == 0) sep_ = u'\t';
    }

    QString finish() const {
        QStringList kept;
        bool blank = true;  // no blank lines at the start
        for (QString line : out_.split(u'\n')) {
            while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t' || line.back() == QChar(0x3000)))
                line.chop(1);
            if (line.trimmed().isEmpty()) {
                if (!blank) kept << QString();
                blank = true;
                continue;
            }
            kept << line;
            blank = false;
        }
        while (!kept.isEmpty() && kept.back().isEmpty()) kept.removeLast();
        return kept.isEmpty() ? QString() : kept.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    }

   private:
    void flushBreaks() {
        // A line already ended by <br> needs one break less.
        for (int n = breaks_ - (lineEmpty_ ? 1 : 0); n > 0; --n) out_ += u'\n';
        if (breaks_ > 0) lineEmpty_ = true;
        breaks_ = 0;
    }
    void put(QStringView s) {
        flushBreaks();
        if (!sep_.isNull() && !lineEmpty_) out_ += sep_;
        sep_ = QChar();
        for (const QChar c : s) out_ += c == QChar(0x00A0) ? QChar(u' ') : c;
        lineEmpty_ = false;
    }

    QString out_;
    int breaks_ = 0;
    QChar sep_;  // a blank or tab waiting for the next visible character on the same line
    bool lineEmpty_ = true;
};

bool skipped(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_MATH:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_VIDEO:
        case GUMBO_TAG_AUDIO:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_BUTTON:
            return true;
        default:
            return false;
    }
}

// 0: inline; 1: a block (its own lines); 2: a block set apart by a blank line.
int blockKind(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_FIGURE:
            return 2;
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_LEGEND:
            return 1;
        default:
            return 0;
    }
}

bool keepsBlanks(GumboTag tag) {
    return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_PLAINTEXT;
}

// Tags that never hold others or whose end the parser supplies itself: they add no nesting.
bool flatTag(const QByteArray& name) {
    static const QList<QByteArray> kFlat{"area", "base", "br",    "col",    "embed", "hr",     "img",   "input",
                                         "link", "meta", "param", "source", "track", "wbr",    "p",     "li",
                                         "dt",   "dd",   "tr",    "td",     "th",    "option", "thead", "tbody"};
    return kFlat.contains(name);
}

}  // namespace

int htmlNestingEstimate(const QByteArray& bytes) {
    // The parser's own rules in outline, so a page cannot hide its depth from the estimate: "/>" does
    // not close an HTML element, an end tag goes no further down than a special element (a block
    // end tag no further than a table or object), an end tag with nothing to close is ignored, and
    // scripts and styles are text to their end tag.
    static const QSet<QByteArray> kSpecial{
        "address", "applet",   "article",  "aside",    "blockquote", "body",    "button",    "caption",    "center",
        "col",     "colgroup", "details",  "dir",      "div",        "dl",      "fieldset",  "figcaption", "figure",
        "footer",  "form",     "frameset", "h1",       "h2",         "h3",      "h4",        "h5",         "h6",
        "head",    "header",   "hgroup",   "html",     "iframe",     "listing", "main",      "marquee",    "menu",
        "nav",     "noembed",  "noframes", "noscript", "object",     "ol",      "plaintext", "pre",        "script",
        "search",  "section",  "select",   "style",    "summary",    "table",   "template",  "textarea",   "tfoot",
        "title",   "ul",       "xmp"};
    static const QSet<QByteArray> kScopeEnd{"applet", "caption", "html", "marquee", "object", "table", "template"};
    static const QSet<QByteArray> kRawText{"script", "style",   "textarea", "title",    "xmp",
                                           "iframe", "noembed", "noframes", "plaintext"};
    // Tags are counted in the page's own encoding: UTF-16 markup is no ASCII, byte by byte.
    QByteArray lower = bytes;
    if (bytes.contains('\0')) {
        const QByteArray encoding = htmlEncoding(bytes);
        if (encoding.startsWith("UTF-16") || encoding.startsWith("UTF-32"))
            lower = QString(QStringDecoder(encoding.constData()).decode(bytes)).toUtf8();
    }
    lower = std::move(lower).toLower();
    std::vector<QByteArray> open;
    QHash<QByteArray, int> counts;
    int deepest = 0;
    auto pop = [&] {
        --counts[open.back()];
        open.pop_back();
    };
    const qsizetype n = lower.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (lower[i] != '<' || i + 1 >= n) continue;
        if (lower.mid(i, 4) == "<!--") {
            // "<!-->" and "<!--->" are whole (empty) comments.
            if (lower.mid(i + 4, 1) == ">" || lower.mid(i + 4, 2) == "->") continue;
            // Ends at "-->" or "--!>", whichever comes first.
            qsizetype end = lower.indexOf("--", i + 4);
            while (end >= 0 && !(lower.mid(end + 2, 1) == ">" || lower.mid(end + 2, 2) == "!>"))
                end = lower.indexOf("--", end + 1);
            if (end < 0) break;
            i = lower.indexOf('>', end);
            continue;
        }
        const bool closing = lower[i + 1] == '/';
        const qsizetype at = i + (closing ? 2 : 1);
        qsizetype end = at;
        while (end < n && std::isalnum(static_cast<unsigned char>(lower[end]))) ++end;
        if (end == at || !std::isalpha(static_cast<unsigned char>(lower[at]))) continue;
        const QByteArray name = lower.mid(at, end - at);
        i = end - 1;
        if (flatTag(name)) continue;
        if (closing) {
            if (counts.value(name) == 0) continue;
            const bool block = kSpecial.contains(name);
            qsizetype k = qsizetype(open.size()) - 1;
            while (k >= 0 && open[size_t(k)] != name) {
                const QByteArray& below = open[size_t(k)];
                if (block ? kScopeEnd.contains(below) : kSpecial.contains(below)) break;
                --k;
            }
            if (k >= 0 && open[size_t(k)] == name)
                while (qsizetype(open.size()) > k) pop();
            continue;
        }
        const bool foreign = counts.value("svg") > 0 || counts.value("math") > 0;
        const qsizetype close = lower.indexOf('>', end);
        if (foreign && close > 0 && lower[close - 1] == '/') continue;  // <path/> inside svg
        if (kRawText.contains(name) && close > 0) {
            const qsizetype rawEnd = lower.indexOf(QByteArray(QByteArray("</") + name), close);
            if (rawEnd < 0) break;
            i = rawEnd + 1;
            continue;
        }
        open.push_back(name);
        ++counts[name];
        deepest = qMax(deepest, int(open.size()));
    }
    return deepest;
}

namespace {

QString imageAddress(const GumboNode* img) {
    for (const char* name : {"data-src", "data-original", "src"}) {
        const QString a = attribute(img, name).trimmed();
        if (!a.isEmpty()) return a;
    }
    return {};
}

}  // namespace

QByteArray htmlEncoding(const QByteArray& bytes) {
    if (QByteArray bom = article::bomEncoding(bytes); !bom.isEmpty()) return bom;
    if (QByteArray declared = declaredEncoding(bytes); !declared.isEmpty()) return declared;
    return article::detectEncoding(bytes);
}

HtmlText htmlToText(const QByteArray& bytes) {
    const QByteArray encoding = htmlEncoding(bytes);
    QString source;
    if (!article::bomEncoding(bytes).isEmpty()) {
        source = article::decode(bytes);  // reads the mark's encoding and drops the mark
    } else {
        QStringDecoder decoder(encoding.constData());
        source = decoder.isValid() ? decoder.decode(bytes) : article::decode(bytes);
    }
    const GumboTree tree(source.toUtf8());

    HtmlText result;
    TextWriter writer;
    int preDepth = 0;
    walk(
        tree.root(),
        [&](const GumboNode* n) {
            switch (n->type) {
                case GUMBO_NODE_DOCUMENT:
                    return true;
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_WHITESPACE:
                case GUMBO_NODE_CDATA:
                    writer.text(QString::fromUtf8(n->v.text.text), preDepth > 0);
                    return false;
                case GUMBO_NODE_COMMENT:
                case GUMBO_NODE_TEMPLATE:
                    return false;
                case GUMBO_NODE_ELEMENT:
                    break;
            }
            const GumboTag tag = n->v.element.tag;
            if (skipped(tag) || gumbo_get_attribute(&n->v.element.attributes, "hidden")) return false;
            if (tag == GUMBO_TAG_BR) {
                writer.lineBreak();
                return false;
            }
            if (tag == GUMBO_TAG_IMG) {
                if (const QString a = imageAddress(n); !a.isEmpty()) result.images << a;
                return false;
            }
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) writer.cell();
            if (const int kind = blockKind(tag)) writer.blockBreak(kind == 2);
            if (keepsBlanks(tag)) ++preDepth;
            return true;
        },
        [&](const GumboNode* n) {
            if (n->type != GUMBO_NODE_ELEMENT) return;
            const GumboTag tag = n->v.element.tag;
            if (const int kind = blockKind(tag)) writer.blockBreak(kind == 2);
            if (keepsBlanks(tag)) --preDepth;
        });
    result.text = writer.finish();
    return result;
}

QString localImageFile(const QString& address, const QString& folder) {
    QString a = address.trimmed();
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] == u'?' || a[i] == u'#') {
            a.truncate(i);
            break;
        }
    QString path;
    if (a.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        path = QUrl(a).toLocalFile();
    } else {
        a.replace(u'\\', u'/');
        path = QUrl::fromPercentEncoding(a.toUtf8());
    }
    if (path.isEmpty() || path.contains(QChar(0))) return {};
    const QFileInfo file(QDir(folder).absoluteFilePath(path));
    const QString canonical = file.canonicalFilePath();
    QString root = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || root.isEmpty() || !QFileInfo(canonical).isFile()) return {};
    if (!root.endsWith(u'/')) root += u'/';
    return canonical.startsWith(root) ? canonical : QString();
}

namespace {

// An address as a log line shows it: one line, a data: address without its payload, long ones cut.
QString shownAddress(const QString& address) {
    QString a = address.simplified();
    if (a.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = a.indexOf(u',');
        if (comma >= 0) a = a.left(comma + 1) + QStringLiteral("…");
    }
    if (a.size() > 160) a = a.left(160) + QStringLiteral("…");
    return a;
}

// "name:" before any "/", the name two or more characters long (a drive letter is part of a path).
bool hasScheme(const QString& a) {
    const qsizetype colon = a.indexOf(u':');
    if (colon < 2 || !a[0].isLetter()) return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = a[i];
        if (c.unicode() >= 128 || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.')) return false;
    }
    return true;
}

bool startsWith(const QString& a, const char* prefix) {
    return a.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// The numbers that already have a picture in folder (an earlier run that was stopped).
QSet<int> numberedPictures(const QString& folder) {
    // What DownloadImage names pictures by.
    static const QStringList kPictureSuffixes{QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("gif"),
                                              QStringLiteral("webp"), QStringLiteral("bmp")};
    QSet<int> numbers;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files)) {
        bool ok = false;
        const int n = fi.completeBaseName().toInt(&ok);
        if (ok && n > 0 && kPictureSuffixes.contains(fi.suffix().toLower())) numbers.insert(n);
    }
    return numbers;
}

class Converter {
   public:
    explicit Converter(JobContext& ctx) : ctx_(ctx) {}

    void convert(const QString& path) {
        const QString shown = QDir::toNativeSeparators(path);
        ctx_.log.append(kTag + QStringLiteral("处理：") + shown);
        QFile file(path);
        if (file.size() > kMaxHtmlBytes) {
            ctx_.log.append(kTag + QStringLiteral("文件太大（超过16MB），没有转换：") + shown);
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            ctx_.log.append(kTag + QStringLiteral("无法读取文件：") + shown + QStringLiteral("（") +
                            file.errorString() + QStringLiteral("）"));
            return;
        }
        const QByteArray bytes = file.read(kMaxHtmlBytes);
        file.close();

        const QFileInfo fi(path);
        const QString name = fi.completeBaseName().isEmpty() ? fi.fileName() : fi.completeBaseName();
        const bool withImages = !ctx_.form.checked(kIgnoreImages);
        const QString outFolder = withImages ? fi.absolutePath() + u'/' + name : fi.absolutePath();
        const QString target = outFolder + u'/' + name + QStringLiteral(".txt");
        // The text is written last, so its presence means the file was done completely.
        if (files::isTaken(target)) {
            ctx_.log.append(kTag + QStringLiteral("已有转换结果，没有覆盖：") + QDir::toNativeSeparators(target));
            return;
        }
        // The parser slows down with the square of the nesting depth; no real page comes near this.
        if (htmlNestingEstimate(bytes) > kMaxNesting) {
            ctx_.log.append(kTag + QStringLiteral("标签嵌套过深（超过%1层），没有转换：").arg(kMaxNesting) + shown);
            return;
        }
        const HtmlText page = htmlToText(bytes);
        if (withImages) {
            if (!QDir().mkpath(outFolder) || !QFileInfo(outFolder).isDir()) {
                ctx_.log.append(kTag + QStringLiteral("无法创建文件夹：") + QDir::toNativeSeparators(outFolder));
                return;
            }
            fetchImages(page.images, outFolder, fi.absolutePath());
            if (ctx_.stopped()) return;
        }
        if (!files::writeNewFile(target, text::toGb18030(page.text)))
            ctx_.log.append(kTag + QStringLiteral("保存文本失败：") + QDir::toNativeSeparators(target));
    }

   private:
    void fetchImages(const QStringList& images, const QString& folder, const QString& htmlFolder) {
        // Partial files of a run that was killed; a running download writes its own every minute at least.
        removeStaleDownloadTemps(folder, QDateTime::currentDateTime().addSecs(-600));
        const QSet<int> present = numberedPictures(folder);
        QString why;
        DownloadOptions options = pictureDownload(ctx_.app.services, &ctx_.stop, &why);
        options.session = &session_;
        for (int i = 0; i < images.size(); ++i) {
            if (ctx_.stopped()) return;
            const int n = i + 1;
            if (present.contains(n)) continue;
            const QString a = images[i];
            QString source;
            if (startsWith(a, "http://") || startsWith(a, "https://") || startsWith(a, "data:")) {
                source = a;
            } else if (a.startsWith(QStringLiteral("//"))) {
                source = QStringLiteral("https:") + a;
            } else if (hasScheme(a) && !startsWith(a, "file:")) {
                why = QStringLiteral("不支持这种图片地址");
            } else if (const QString local = localImageFile(a, htmlFolder); !local.isEmpty()) {
                source = QUrl::fromLocalFile(local).toString();
            } else {
                why = QStringLiteral("图片不存在，或不在HTML文件所在的文件夹里");
            }
            if (!source.isEmpty() && !DownloadImage(source, folder, QString::number(n), options).isEmpty()) continue;
            if (ctx_.stopped()) return;
            ctx_.log.append(kTag + QStringLiteral("图片%1下载失败：").arg(n) + shownAddress(a) +
                            (why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）")));
        }
    }

    JobContext& ctx_;
    http::Session session_;  // pictures of one server come over one connection
};

}  // namespace

void html2txtJob(JobContext& ctx) {
    // An empty box or a missing folder lists nothing: the job ends without a line.
    const QString typed = ctx.form.text(kFolderBox).trimmed();
    if (typed.isEmpty()) return;
    const QString folder = QDir::cleanPath(QFileInfo(typed).absoluteFilePath());
    if (!QFileInfo(folder).isDir()) return;
    Converter converter(ctx);
    for (const QString& path : listMaterial(ctx, folder, QStringLiteral("*.htm*"), false)) {
        if (ctx.stopped()) return;
        converter.convert(path);
    }
}

void registerTextTools(JobRegistry& r) {
    addQuickToggle(r, "html2txt", "按钮_开始html转txt", "开始处理", html2txtJob,
                   "把目录里的HTML文件转成GB18030文本（可把页面里的图片下载到同名文件夹）");
}
