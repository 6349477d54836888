#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

class StopToken;
struct JobContext;

// The text-conversion page.
namespace htmltext {
inline const QString kTabs = QStringLiteral("高级选择夹2");
inline const QString kFolderBox = QStringLiteral("编辑框_html目录");
inline const QString kPickButton = QStringLiteral("按钮_选择_html目录");
inline const QString kIgnoreImages = QStringLiteral("单选框_html转txt忽略图片");
inline const QString kDownloadImages = QStringLiteral("单选框_html转txt下载图片");
inline const QString kStartButton = QStringLiteral("按钮_开始html转txt");
}  // namespace htmltext

// The readable text of a web page and the addresses of its pictures, taken with a real HTML parser.
struct HtmlText {
    QString text;        // lines joined by "\r\n", ending with one; empty when the page holds no text
    QStringList images;  // every <img> address in page order (data-src before src), as written
    QString refused;     // why the page was not converted (it passed a limit); text and images are empty then
};

// What converting one page may take. On real pages the parser's time and memory grow with the
// page's size; crafted ones (deep nesting, a tag with a huge number of attributes, formatting
// elements reopened in every block) make it work far beyond that. The limits grow with the size,
// and a page that passes one is given up with the reason.
struct HtmlLimits {
    int cpuSeconds = 0;       // the converting child's processor time
    size_t parserMemory = 0;  // the parser's tree
};
HtmlLimits htmlLimits(qint64 pageBytes);

// The encoding of an HTML file's bytes: a byte-order mark, else the page's own <meta charset> or
// http-equiv Content-Type, else the article detector's guess. GBK and GB2312 are read as GB18030.
// A name QStringDecoder accepts.
QByteArray htmlEncoding(const QByteArray& bytes);

// Scripts, styles, comments and the head are dropped; block elements and <br> end lines, paragraphs
// and headings stand apart by one blank line; blanks are collapsed outside <pre>; entities decoded;
// runs of blank lines become one; non-breaking spaces become blanks. The parser's tree is held to
// parserMemory (0: htmlLimits of the page); a page that needs more is refused as soon as it passes
// the bound. A stop ends the parse and the reading of the tree early, with an empty result. Nothing
// here bounds the time: htmlFileToText does.
HtmlText htmlToText(const QByteArray& bytes, const StopToken* stop = nullptr, size_t parserMemory = 0);

// htmlToText for an HTML file (at most 16 MB), done by a child process, the program zelvor-html
// (htmlHelperProgram), within limits (null: htmlLimits of the file's size): the child is ended when
// its processor time passes the limit (and after a multiple of it in wall time), or at once on a
// stop; the parser's memory bound holds in it. A page that passes a limit is refused with the reason.
// Where no child can be started, the file is converted here, bounded in memory only.
HtmlText htmlFileToText(const QString& path, const StopToken* stop, const HtmlLimits* limits = nullptr);

// zelvor-html, the converting child: lib/zelvor/zelvor-html beside the programs' bin/ folder, installed
// and in a build alike (build/lib/zelvor beside build/src, build/tests, build/bench); empty when the
// running program's folder is unknown.
QString htmlHelperProgram();
// The main of zelvor-html: PAGE RESULT CPU-SECONDS PARSER-MEMORY-BYTES. Converts PAGE with its processor
// time and the parser's memory held to the limits and writes the outcome to RESULT as JSON; exit code 0,
// 3 when the processor time ran out, 2 for other arguments.
int htmlHelperMain(int argc, char** argv);

// The file a relative picture address of a page in folder names: resolved against folder and
// followed through links; empty unless it is a file inside folder. "?query" and "#part" dropped,
// %XX decoded, "\" read as "/". Absolute and file: addresses are held to folder too.
QString localImageFile(const QString& address, const QString& folder);

// The text-conversion job: every *.htm* file of the folder box to GB18030 text, its pictures
// fetched into a folder of its name unless the ignore-pictures choice is taken.
void html2txtJob(JobContext& ctx);
