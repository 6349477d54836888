#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class StopToken;

// What parsing a page would cost the HTML parser, measured beforehand in one pass over the same
// UTF-8 text. The parser cannot be interrupted, and some pages make it work far beyond their size:
// deep nesting (each tag and character looks through the open elements), formatting tags left open
// (it reopens them in every block that follows) and tags with many attributes (each is compared with
// all before it). The measure follows the parser's rules and is close to its depth and work on real
// and broken pages alike; where it cannot be exact, the limits of htmlFileToText's child catch the rest.
struct HtmlCost {
    int depth = 0;       // deepest nesting the parser can reach
    int attributes = 0;  // most attributes on one tag
    qint64 work = 0;     // steps the parser takes beyond reading the text (a step is about a nanosecond)
    bool stopped = false;
};

constexpr int kHtmlMaxNesting = 10000;
constexpr int kHtmlMaxAttributes = 500;
constexpr qint64 kHtmlMaxWork = 2'000'000'000;  // a second or two of the parser's time

// The measuring ends early once a limit above is passed or stop is requested.
HtmlCost htmlCost(QByteArrayView utf8, const StopToken* stop = nullptr);

// Why a page of this cost is not parsed (a line goes on with "，没有转换：" and the path); empty when
// it is parsed.
QString htmlRefusal(const HtmlCost& cost);

// The labels of the <meta charset> and http-equiv Content-Type declarations in a page's bytes, in
// page order and as written (the bytes read as ASCII; comments, scripts and styles passed over).
QStringList htmlDeclaredCharsets(QByteArrayView bytes);
