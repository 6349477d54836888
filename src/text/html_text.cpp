/*
 * Turns saved HTML pages into GB18030 text files, with their pictures numbered beside them when
 * wanted. html2txtJob() hands each page to one Converter, which gets the text from
 * htmlFileToText(), fetches the pictures and writes the text last. On Linux htmlFileToText() runs
 * a helper process whose entry point is htmlHelperMain(), and reads the result back as JSON from a
 * temporary file; elsewhere, or when no child starts, htmlToText() runs in this process.
 * htmlToText() chooses an encoding, parses the page and walks the tree, feeding a TextWriter. A
 * stopped conversion returns an empty HtmlText with no refusal, so a caller must look at its stop
 * token before using the result.
 */
#include "text/html_text.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include "files/files.h"
#include "files/material.h"
#include "net/download.h"
#include "net/http.h"
#include "platform/process.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobsummary.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "text/article.h"
#include "text/html_charset.h"
#include "text/html_parse.h"
#include "textkit/json.h"
#include "textkit/text.h"

using namespace htmltext;

namespace {

const QString kTag = QStringLiteral("【html转txt】");
// Exactly 16 MB is still accepted. convert() turns larger files down beforehand, because
// readPage() reads no further than this and the rest of the page would be missing from the text.
constexpr qint64 kMaxHtmlBytes = 16LL << 20;

QString overTimeText(int seconds) {
    return QStringLiteral("页面结构过于复杂，解析超时（超过%1秒）").arg(seconds);
}
QString overMemoryText(size_t bytes) {
    return QStringLiteral("页面结构过于复杂，解析所需内存超过%1 MB").arg(qulonglong(bytes >> 20));
}

// Where the encoding is declared: browsers look at the first 1024 bytes; pages saved by editors
// sometimes put a long comment or script first.
constexpr qsizetype kCharsetScanBytes = 64 << 10;

// Visits every node depth first without recursion (nesting depth is the page's to choose): enter(node)
// returns false to skip its children; leave(node) follows its last child.
template <typename Enter, typename Leave>
void walk(const GumboNode* root, Enter enter, Leave leave) {
    if (!root) return;
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    // The stack holds the path from the root to the current node, so its size follows the nesting
    // depth and not the number of nodes.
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
            // The node is copied out first, because pop_back() ends the life of the frame that top
            // refers to.
            const GumboNode* done = top.node;
            stack.pop_back();
            leave(done);
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children->data[top.next++]);
        // push_back() may move the frames and leave top dangling, so next was advanced on the line
        // before and top is not touched afterwards. A node refused by enter gets no frame and
        // therefore no leave call, so whatever enter counts up must be counted only when it
        // returns true.
        if (enter(child)) stack.push_back({child, 0});
    }
}

// Reads v.element, so the node must be an element. A missing attribute and an empty one both come
// back as an empty string.
QString attribute(const GumboNode* node, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? QString::fromUtf8(a->value) : QString();
}

// A declared label as a decoder name; empty when no decoder reads it.
QByteArray decoderName(const QString& label) {
    const QString l = label.trimmed().toLower();
    if (l.isEmpty()) return {};
    static const QStringList gb{QStringLiteral("gb2312"),     QStringLiteral("gbk"),     QStringLiteral("x-gbk"),
                                QStringLiteral("gb_2312-80"), QStringLiteral("gb_2312"), QStringLiteral("chinese"),
                                QStringLiteral("csgb2312"),   QStringLiteral("gb18030"), QStringLiteral("iso-ir-58")};
    // GB18030 extends GBK, which extends GB2312, so one decoder reads all these labels, including
    // pages that say gb2312 but use characters beyond it.
    if (gb.contains(l)) return QByteArrayLiteral("GB18030");
    // A page that could declare itself in ASCII is not UTF-16, whatever it says.
    if (l.startsWith(QStringLiteral("utf-16")) || l == QLatin1String("utf8") || l == QLatin1String("utf-8"))
        return QByteArrayLiteral("UTF-8");
    static const QStringList western{QStringLiteral("iso-8859-1"), QStringLiteral("latin1"),
                                     QStringLiteral("us-ascii"),   QStringLiteral("ascii"),
                                     QStringLiteral("l1"),         QStringLiteral("x-user-defined")};
    // Browsers read these labels as windows-1252 too: bytes 0x80 to 0x9F are then mostly curly
    // quotes and dashes, where ISO 8859-1 has control characters.
    if (western.contains(l)) return QByteArrayLiteral("windows-1252");
    const QByteArray name = l.toLatin1();
    // The decoder is built only to ask whether Qt knows the name; an unknown label gives an empty
    // result, so that the caller can go on to the next one.
    return QStringDecoder(name.constData()).isValid() ? name : QByteArray();
}

QByteArray declaredEncoding(const QByteArray& bytes) {
    // The first label that a decoder can read wins, so an unknown name in one declaration does not
    // hide a usable one after it. The qMin is needed because first() requires a count within the
    // view.
    for (const QString& label :
         htmlDeclaredCharsets(QByteArrayView(bytes).first(qMin(bytes.size(), kCharsetScanBytes))))
        if (QByteArray name = decoderName(label); !name.isEmpty()) return name;
    return {};
}

// Builds the text as a reader sees it: blanks collapsed, line breaks where blocks end.
class TextWriter {
   public:
    // Outside pre, a run of blanks becomes one pending separator and each run of other characters
    // is put as a word: "a \n b" gives "a b", also when the run is split between two text nodes.
    // Inside pre, blanks go straight to the output and only CR is dropped, so CR LF makes one line
    // break.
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
                // A pending tab from cell() is kept, so the blanks in the markup around a cell do
                // not turn it into a space.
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
        // Breaks are merged by taking the larger, not added up: a paragraph's end followed by the
        // next one's start stays at 2, one blank line. Nothing is written until more text or a br
        // comes.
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
        // With a block break pending, the cell is the first of its row (or follows a block) and
        // starts a line, so it gets no tab. For two cells a and b in a row the result is a, tab,
        // b.
        if (breaks_ == 0) sep_ = u'\t';
    }

    QString finish() const {
        QStringList kept;
        bool blank = true;  // no blank lines at the start
        // Keeps indents at the start of a line but cuts blanks at its end, including the
        // ideographic space U+3000. Runs of blank lines shrink to one and those at both ends go. A
        // page with no visible text gives an empty string, otherwise the text ends with CR LF.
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
        // A separator at the start of a line is dropped, so blanks between tags do not indent the
        // text.
        if (!sep_.isNull() && !lineEmpty_) out_ += sep_;
        sep_ = QChar();
        // A no-break space becomes a plain one only here, after the collapsing in text(), so two
        // of them in a row stay two spaces.
        for (const QChar c : s) out_ += c == QChar(0x00A0) ? QChar(u' ') : c;
        lineEmpty_ = false;
    }

    QString out_;
    int breaks_ = 0;
    QChar sep_;  // a blank or tab waiting for the next visible character on the same line
    bool lineEmpty_ = true;
};

// The whole subtree of such a tag is left out, pictures included. A copy of a picture inside
// noscript, common beside images that load late, therefore does not take a number of its own.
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
        // TD and TH also end up here: they stay on the line of their row and are set apart by
        // TextWriter::cell().
        default:
            return 0;
    }
}

bool keepsBlanks(GumboTag tag) {
    return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_PLAINTEXT;
}

}  // namespace

namespace {

QString imageAddress(const GumboNode* img) {
    // Pages that load pictures late often keep the real address in a data attribute and a
    // placeholder in src, so src is asked last. Blank values are passed over.
    for (const char* name : {"data-src", "data-original", "src"}) {
        const QString a = attribute(img, name).trimmed();
        if (!a.isEmpty()) return a;
    }
    return {};
}

}  // namespace

// A byte order mark outranks a declaration in the page, and the bytes are examined for a likely
// encoding only when neither gives a usable name.
QByteArray htmlEncoding(const QByteArray& bytes) {
    if (QByteArray bom = article::bomEncoding(bytes); !bom.isEmpty()) return bom;
    if (QByteArray declared = declaredEncoding(bytes); !declared.isEmpty()) return declared;
    return article::detectEncoding(bytes);
}

HtmlLimits htmlLimits(qint64 pageBytes) {
    const qint64 bytes = qMax<qint64>(pageBytes, 0);
    // A long article of 16 MB takes under a second here, the densest page of that size (nothing but
    // <br>) about two seconds and 50 bytes of tree per byte; the limits leave several times that.
    return {.cpuSeconds = int(4 + (bytes + (1 << 20) - 1) / (1 << 20)),
            .parserMemory = (size_t(256) << 20) + size_t(bytes) * 64};
}

HtmlText htmlToText(const QByteArray& bytes, const StopToken* stop, size_t parserMemory) {
    const QByteArray encoding = htmlEncoding(bytes);
    QString source;
    if (!article::bomEncoding(bytes).isEmpty()) {
        source = article::decode(bytes);  // reads the mark's encoding and drops the mark
    } else {
        QStringDecoder decoder(encoding.constData());
        source = decoder.isValid() ? decoder.decode(bytes) : article::decode(bytes);
    }
    const QByteArray utf8 = source.toUtf8();
    // Gives back the UTF-16 copy before the parse, which is where the memory use grows.
    source.clear();

    HtmlText result;
    // Zero means that the caller sets no limit. The default is then worked out from the UTF-8
    // size, which can differ from the size of the file.
    const size_t memory = parserMemory ? parserMemory : htmlLimits(utf8.size()).parserMemory;
    const HtmlTree tree(utf8, memory, stop);
    // The token is asked again because a stop may come after the parser's last look at it. The
    // empty result carries no refusal, so a stop is not reported as a bad page.
    if (tree.end() == ParserArena::End::Stopped || (stop && stop->stopRequested())) return {};
    if (tree.end() == ParserArena::End::OverLimit) {
        result.refused = overMemoryText(memory);
        return result;
    }

    TextWriter writer;
    // A depth and not a flag, as these elements can nest: leaving a listing inside a pre must not
    // end the pre.
    int preDepth = 0;
    size_t visited = 0;
    bool stopped = false;
    walk(
        tree.root(),
        [&](const GumboNode* n) {
            // Asks the token once in 4096 nodes to keep the walk cheap. After a stop, enter
            // refuses every further node, so the walk only runs out the siblings still on its
            // stack.
            if (++visited % 4096 == 0 && stop && stop->stopRequested()) stopped = true;
            if (stopped) return false;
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
            // The presence of the hidden attribute is enough, whatever its value.
            if (skipped(tag) || gumbo_get_attribute(&n->v.element.attributes, "hidden")) return false;
            if (tag == GUMBO_TAG_BR) {
                writer.lineBreak();
                return false;
            }
            if (tag == GUMBO_TAG_IMG) {
                // The place in this list later becomes the picture's file number. An address that
                // occurs twice is listed twice, and an img without an address takes no number.
                if (const QString a = imageAddress(n); !a.isEmpty()) result.images << a;
                return false;
            }
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) writer.cell();
            // The break is asked for on entering as well as on leaving, so that loose text before
            // a block does not run into it. The same goes for the text after it.
            if (const int kind = blockKind(tag)) writer.blockBreak(kind == 2);
            if (keepsBlanks(tag)) ++preDepth;
            return true;
        },
        [&](const GumboNode* n) {
            if (n->type != GUMBO_NODE_ELEMENT) return;
            const GumboTag tag = n->v.element.tag;
            if (const int kind = blockKind(tag)) writer.blockBreak(kind == 2);
            // Matches the increment in enter, which is reached only on the path that returns true.
            if (keepsBlanks(tag)) --preDepth;
        });
    if (stopped) return {};
    result.text = writer.finish();
    return result;
}

namespace {

constexpr int kChildOverTime = 3;  // the child's exit code when its processor time ran out
constexpr int kChildBadArguments = 2;
// The address space is a backstop only: the parser's bound is far lower, and the rest of the work
// takes a few times the page.
constexpr size_t kChildAddressSpace = size_t(4) << 30;

// Runs as a signal handler, where only async-signal-safe calls are allowed. _exit() is one; exit()
// would run destructors and flush buffers in the middle of interrupted work.
void onChildCpuLimit(int) {
    ::_exit(kChildOverTime);
}

QByteArray readPage(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(kMaxHtmlBytes) : QByteArray();
}

bool writeResult(const QString& path, const HtmlText& page) {
    nlohmann::json out = {{"text", page.text.toStdString()}, {"refused", page.refused.toStdString()}};
    auto& images = out["images"] = nlohmann::json::array();
    for (const QString& image : page.images) images.push_back(image.toStdString());
    QFile result(path);
    // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw and
    // end the child without a result.
    const QByteArray bytes =
        QByteArray::fromStdString(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // QFile buffers what it writes, so a full disk may show only at the flush. Without it the
    // child could report success for a truncated file.
    return result.open(QIODevice::WriteOnly | QIODevice::Truncate) && result.write(bytes) == bytes.size() &&
           result.flush();
}

}  // namespace

QString htmlHelperProgram() {
    const QString folder = platform::programFolder();
    // Without its own folder the program names no helper: a path from the root could be anyone's.
    if (folder.isEmpty()) return {};
    return QDir::cleanPath(folder + QStringLiteral("/" ZELVOR_HELPER_DIR "/zelvor-html"));
}

// Takes the page, the result file, the processor seconds and the parser's bytes, in the order in
// which htmlFileToText() passes them; the program name makes it five. Returns 0 when the result
// was written, also when that result is a refusal, 1 when it could not be written and 2 for bad
// arguments. The signal handler exits with 3.
int htmlHelperMain(int argc, char** argv) {
    if (argc != 5) return kChildBadArguments;
    char* end = nullptr;
    const long cpuSeconds = std::strtol(argv[3], &end, 10);
    if (*end || cpuSeconds <= 0) return kChildBadArguments;
    const unsigned long long memory = std::strtoull(argv[4], &end, 10);
    if (*end || memory == 0) return kChildBadArguments;
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the program that waits for it
#endif
    // A child ended by a limit would otherwise be able to leave a core file as large as its
    // memory.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // At the soft limit the kernel sends SIGXCPU, which onChildCpuLimit() turns into exit code 3.
    // The hard limit one second later kills the child if that did not end it.
    const rlimit cpu{rlim_t(cpuSeconds), rlim_t(cpuSeconds) + 1};
    // Installed before the limit is set, as the default action of SIGXCPU would kill the child
    // without the exit code that tells the parent why.
    std::signal(SIGXCPU, onChildCpuLimit);
    ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer reserves far more address space
    // For a parser bound of 1280 MB, bound plus 2 GB is less than 4 GB, so 4 GB applies. Only
    // above 2 GB does the second term take over, keeping room beyond the parser's own bound.
    const rlim_t space = std::max<rlim_t>(kChildAddressSpace, memory + kChildAddressSpace / 2);
    const rlimit addressSpace{space, space};
    ::setrlimit(RLIMIT_AS, &addressSpace);
#endif
    HtmlText page;
    try {
        page = htmlToText(readPage(QFile::decodeName(argv[1])), nullptr, size_t(memory));
    } catch (const std::bad_alloc&) {
        // Outside the parser's bound; what was taken is given back by now.
        page = {};
        page.refused = overMemoryText(size_t(memory));
    }
    return writeResult(QFile::decodeName(argv[2]), page) ? 0 : 1;
}

HtmlText htmlFileToText(const QString& path, const StopToken* stop, const HtmlLimits* given) {
    const HtmlLimits limits = given ? *given : htmlLimits(QFileInfo(path).size());
#ifdef Q_OS_LINUX
    // Opening creates the file and fixes its name; it is closed again so that the child can write
    // to it by that name. The object removes the file when it goes out of scope, on every return
    // below.
    QTemporaryFile result(QDir::tempPath() + QStringLiteral("/zelvor-html-XXXXXX"));
    if (result.open()) {
        result.close();
        // The processor-time limit ends a busy child; this ends one that is stalled (or starved).
        const qint64 wallLimitMs = qint64(limits.cpuSeconds) * 4000 + 10000;
        QElapsedTimer wall;
        wall.start();
        bool overTime = false;
        platform::ProgramWatch watch;
        watch.stopRequested = [&] {
            // Once set, overTime stays set. It is how the code after the run tells a child ended
            // for taking too long from one ended by the user, since both come back as stopped.
            overTime = overTime || wall.elapsed() > wallLimitMs;
            return overTime || (stop && stop->stopRequested());
        };
        watch.killAfterMs = 100;  // the child has nothing to finish
        const platform::ProgramResult run =
            platform::runArguments({htmlHelperProgram(), path, result.fileName(), QString::number(limits.cpuSeconds),
                          QString::number(qulonglong(limits.parserMemory))},
                         watch);
        if (run.started) {
            HtmlText page;
            // The user's stop: an empty page without a refusal, the same answer that htmlToText()
            // gives.
            if (run.stopped && !overTime) return page;
            if (overTime || run.exitCode == kChildOverTime) {
                page.refused = overTimeText(limits.cpuSeconds);
                return page;
            }
            nlohmann::ordered_json out;
            // The result file is read only after exit code 0, as a child that failed may have left
            // it empty or half written.
            if (run.exitCode != 0 || !result.open() ||
                textkit::json::parse(result.readAll(), out) != textkit::json::Read::Ok || !out.is_object()) {
                page.refused = QStringLiteral("页面无法解析（转换进程异常结束，代码%1）").arg(run.exitCode);
                return page;
            }
            // A key that is missing or not a string reads as empty, so the lookup does not throw.
            auto text = [&out](const char* key) {
                const auto it = out.find(key);
                return it != out.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
            };
            page.text = text("text");
            page.refused = text("refused");
            if (const auto images = out.find("images"); images != out.end() && images->is_array())
                for (const auto& image : *images)
                    if (image.is_string()) page.images << QString::fromStdString(image.get<std::string>());
            return page;
        }
    }
#endif
    // Reached off Linux, or when the temporary file or the child could not be started. The
    // parser's memory bound and the stop token apply here; the processor-time limit belongs to the
    // child.
    return htmlToText(readPage(path), stop, limits.parserMemory);
}

// Finds the file that a page's address names, and returns its canonical path only if it lies
// inside folder; otherwise the result is empty. For example "img\a%20b.png?v=1" is looked up as
// "img/a b.png".
QString localImageFile(const QString& address, const QString& folder) {
    QString a = address.trimmed();
    // The query and fragment are cut before percent-decoding, so that an encoded %3F or %23
    // remains part of the file name.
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
    // Percent-decoding can produce a null character from %00, which cannot be part of a file name.
    if (path.isEmpty() || path.contains(QChar(0))) return {};
    const QFileInfo file(QDir(folder).absoluteFilePath(path));
    // Resolves ".." and symbolic links, so the comparison below is made on the file's real place.
    // It is empty when the file does not exist.
    const QString canonical = file.canonicalFilePath();
    QString root = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || root.isEmpty() || !QFileInfo(canonical).isFile()) return {};
    // Without the slash, a folder "/a/page" would also match "/a/page2/x.png". The root folder
    // already ends with one.
    if (!root.endsWith(u'/')) root += u'/';
    return canonical.startsWith(root) ? canonical : QString();
}

namespace {

// "name:" before any "/", the name two or more characters long (a drive letter is part of a path).
bool hasScheme(const QString& a) {
    const qsizetype colon = a.indexOf(u':');
    if (colon < 2 || !a[0].isLetter()) return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = a[i];
        // The ASCII test is needed because isLetterOrNumber() also accepts Chinese characters; a
        // file name with such characters before a colon is not taken for a scheme.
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
        // The whole base name must be a number: "3.jpg" counts as 3, "a3.jpg" does not count.
        const int n = fi.completeBaseName().toInt(&ok);
        if (ok && n > 0 && kPictureSuffixes.contains(fi.suffix().toLower())) numbers.insert(n);
    }
    return numbers;
}

class Converter {
   public:
    explicit Converter(JobContext& ctx) : ctx_(ctx) {}

    // Counts each page once, as done, skipped or failed, except when the job is stopped: then it
    // returns without counting, and the text file is not written.
    void convert(const QString& path) {
        const QString shown = QDir::toNativeSeparators(path);
        ctx_.log.append(kTag + QStringLiteral("处理：") + shown);
        QFile file(path);
        if (file.size() > kMaxHtmlBytes) {
            ctx_.log.append(kTag + QStringLiteral("文件太大（超过16MB），没有转换：") + shown);
            count(&JobSummary::failed);
            return;
        }
        // Opened only to see whether it can be read and to log the reason if not. readPage()
        // answers an unreadable file with empty bytes, which would look like an empty page.
        if (!file.open(QIODevice::ReadOnly)) {
            ctx_.log.append(kTag + QStringLiteral("无法读取文件：") + shown + QStringLiteral("（") +
                            file.errorString() + QStringLiteral("）"));
            count(&JobSummary::failed);
            return;
        }
        file.close();

        const QFileInfo fi(path);
        // The base name of a file called ".html" is empty, so its full name is used instead.
        const QString name = fi.completeBaseName().isEmpty() ? fi.fileName() : fi.completeBaseName();
        const bool withImages = !ctx_.form.checked(kIgnoreImages);
        // With pictures, "/x/page.html" gives "/x/page/page.txt" with the pictures next to it;
        // without them it gives "/x/page.txt".
        const QString outFolder = withImages ? fi.absolutePath() + u'/' + name : fi.absolutePath();
        const QString target = outFolder + u'/' + name + QStringLiteral(".txt");
        // The text is written last, so its presence means the file was done completely.
        if (files::isTaken(target)) {
            ctx_.log.append(kTag + QStringLiteral("已有转换结果，没有覆盖：") + QDir::toNativeSeparators(target));
            count(&JobSummary::skipped);
            return;
        }
        const HtmlText page = htmlFileToText(path, &ctx_.stop);
        // Must come before the result is used: a stopped conversion looks just like a page without
        // text.
        if (ctx_.stopped()) return;
        if (!page.refused.isEmpty()) {
            ctx_.log.append(kTag + page.refused + QStringLiteral("，没有转换：") + shown);
            count(&JobSummary::failed);
            return;
        }
        if (withImages) {
            if (!QDir().mkpath(outFolder) || !QFileInfo(outFolder).isDir()) {
                ctx_.log.append(kTag + QStringLiteral("无法创建文件夹：") + QDir::toNativeSeparators(outFolder));
                count(&JobSummary::failed);
                return;
            }
            fetchImages(page.images, outFolder, fi.absolutePath());
            // Leaving before the text is written makes the next run take this page up again;
            // numberedPictures() then spares it the pictures already there.
            if (ctx_.stopped()) return;
        }
        if (!files::writeNewFile(target, textkit::toGb18030(page.text))) {
            ctx_.log.append(kTag + QStringLiteral("保存文本失败：") + QDir::toNativeSeparators(target));
            count(&JobSummary::failed);
            return;
        }
        count(&JobSummary::done);
    }

    int imagesFailed() const { return imagesFailed_; }

   private:
    // The member pointer selects the counter to add one to; without a summary nothing is counted.
    void count(void (JobSummary::*what)(int)) {
        if (ctx_.summary) (ctx_.summary->*what)(1);
    }

    void fetchImages(const QStringList& images, const QString& folder, const QString& htmlFolder) {
        // Partial files of a run that was killed; a running download writes its own every minute at least.
        net::removeStaleDownloadTemps(folder, QDateTime::currentDateTime().addSecs(-600));
        const QSet<int> present = numberedPictures(folder);
        QString why;
        net::DownloadOptions options = net::pictureDownload(ctx_.app.services, &ctx_.stop, &why);
        options.session = &session_;
        for (int i = 0; i < images.size(); ++i) {
            if (ctx_.stopped()) return;
            // The number follows the position in the page and not the count of successes, so a
            // failed picture leaves a gap and a later run can match files to addresses.
            const int n = i + 1;
            if (present.contains(n)) continue;
            const QString a = images[i];
            QString source;
            if (startsWith(a, "http://") || startsWith(a, "https://") || startsWith(a, "data:")) {
                source = a;
            } else if (a.startsWith(QStringLiteral("//"))) {
                // An address that starts with "//" takes over the scheme of its page; a saved file
                // has none to give, so https is used.
                source = QStringLiteral("https:") + a;
            } else if (hasScheme(a) && !startsWith(a, "file:")) {
                why = QStringLiteral("不支持这种图片地址");
            } else if (const QString local = localImageFile(a, htmlFolder); !local.isEmpty()) {
                // A local picture goes through the same download call as a file URL, so it ends up
                // in the folder under its number like the others.
                source = QUrl::fromLocalFile(local).toString();
            } else {
                why = QStringLiteral("图片不存在，或不在HTML文件所在的文件夹里");
            }
            if (!source.isEmpty() && !net::DownloadImage(source, folder, QString::number(n), options).isEmpty())
                continue;
            // A download cut short by a stop also comes back empty, and must not be counted or
            // logged as a failed picture.
            if (ctx_.stopped()) return;
            ++imagesFailed_;
            ctx_.log.append(kTag + QStringLiteral("图片%1下载失败：").arg(n) + net::shownAddress(a) +
                            (why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）")));
        }
    }

    JobContext& ctx_;
    int imagesFailed_ = 0;
    net::Session session_;  // pictures of one server come over one connection
};

}  // namespace

void html2txtJob(JobContext& ctx) {
    JobSummary summary(ctx, QStringLiteral("html转txt"));
    const QString folder = files::materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return;
    const QStringList pages = files::listMaterial(ctx, folder, QStringLiteral("*.htm*"), false);
    summary.setTotal(pages.size());
    if (pages.isEmpty()) summary.fail(QStringLiteral("目录里没有HTML文件（.htm、.html）：") + QDir::toNativeSeparators(folder));
    Converter converter(ctx);
    for (const QString& path : pages) {
        if (ctx.stopped()) break;
        converter.convert(path);
    }
    // Missing pictures are only noted in the summary; a page whose text was written still counts
    // as done.
    if (converter.imagesFailed() > 0) summary.note(QStringLiteral("%1张图片下载失败").arg(converter.imagesFailed()));
}
