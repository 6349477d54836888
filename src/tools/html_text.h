#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class JobRegistry;
struct JobContext;

// The readable text of a web page and the addresses of its pictures, taken with a real HTML parser.
struct HtmlText {
    QString text;        // lines joined by "\r\n", ending with one; empty when the page holds no text
    QStringList images;  // every <img> address in page order (data-src before src), as written
};

// The encoding of an HTML file's bytes: a byte-order mark, else the page's own <meta charset> or
// http-equiv Content-Type, else the article detector's guess. GBK and GB2312 are read as GB18030.
// A name QStringDecoder accepts.
QByteArray htmlEncoding(const QByteArray& bytes);

// Scripts, styles, comments and the head are dropped; block elements and <br> end lines, paragraphs
// and headings stand apart by one blank line; blanks are collapsed outside <pre>; entities decoded;
// runs of blank lines become one; non-breaking spaces become blanks.
HtmlText htmlToText(const QByteArray& bytes);

// How deep the page's elements nest at most, counted from its tags without parsing (tags without
// content or with an optional end are left out): an estimate in one pass over the bytes.
int htmlNestingEstimate(const QByteArray& bytes);

// The file a relative picture address of a page in folder names: resolved against folder and
// followed through links; empty unless it is a file inside folder. "?query" and "#part" dropped,
// %XX decoded, "\" read as "/". Absolute and file: addresses are held to folder too.
QString localImageFile(const QString& address, const QString& folder);

// The text-conversion page: every *.htm* file of 编辑框_html目录 to GB18030 text, its pictures
// fetched into a folder of its name when 单选框_html转txt下载图片 is chosen.
void html2txtJob(JobContext& ctx);

void registerTextTools(JobRegistry& r);
