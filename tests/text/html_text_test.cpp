#include "text/html_text.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <thread>

#include "app/main_controls.h"
#include "shell/job.h"
#include "support/loopback_server.h"
#include "support/tool_fixture.h"
#include "textkit/text.h"

namespace {
const QString kFolderBox = htmltext::kFolderBox;
const QString kIgnore = htmltext::kIgnoreImages;
const QString kDownload = htmltext::kDownloadImages;

QByteArray picture(const char* format, Qt::GlobalColor color = Qt::red) {
    return fx::pictureBytes(format, color);
}

QString gb(const QByteArray& bytes) {
    return textkit::fromGb18030(bytes);
}

struct TextCase {
    const char* name;
    const char* html;
    const char* text;  // lines joined by \n here; the file has \r\n
};

// The rows fix the rules of the layout. Blocks such as p, ul and pre are set off by one blank
// line, while div and li start a new line; a longer run of breaks shrinks to a single blank line,
// as the five br between b and c do. Table cells are joined by a tab. 20013 and x6587 are the code
// points of 中 and 文.
const TextCase kTextCases[] = {
    {"entities", "<p>a &amp; b &lt;c&gt; &#20013;&#x6587; &copy; &quot;q&quot;</p>", "a & b <c> 中文 © \"q\""},
    {"nested blocks", "<div>one<div>two<p>three</p><ul><li>x</li><li>y<div>z</div></li></ul></div>four</div>",
     "one\ntwo\n\nthree\n\nx\ny\nz\n\nfour"},
    {"scripts styles comments head",
     "<html><head><title>T</title><style>p{color:red}</style><script>var s='<p>no</p>';</script></head>"
     "<body><!-- hidden --><p>shown</p><script>document.write('x')</script><noscript>no</noscript></body>",
     "shown"},
    {"blanks collapse, pre keeps them", "<p>  a \n\t b  </p><pre>  x\n   y</pre>", "a b\n\n  x\n   y"},
    {"br and runs of blank lines", "a<br>b<br><br><br><br><br>c<p></p><p></p><p>d</p>", "a\nb\n\nc\n\nd"},
    {"trailing br in a block adds no line", "<div>a<br></div><div>b</div>", "a\nb"},
    {"non-breaking spaces stay as blanks", "<p>&nbsp;&nbsp;a&nbsp;&nbsp;b</p><p>&nbsp;</p><p>c</p>", "  a  b\n\nc"},
    {"table cells", "<table><tr><th>h1</th><th>h2</th></tr><tr><td>a</td><td>b</td></tr></table>", "h1\th2\na\tb"},
    {"inline tags join words", "<p>Hel<b>lo</b> <i>wor</i>ld</p>", "Hello world"},
    {"unclosed tags", "<p>one<p>two<div>three", "one\n\ntwo\n\nthree"},
    {"no text", "<html><body><img src=a.png></body></html>", ""},
};

}  // namespace

TEST(HtmlToText, TextAsAReaderSeesIt) {
    for (const TextCase& c : kTextCases) {
        const HtmlText page = htmlToText(QByteArray(c.html));
        QString expected = QString::fromUtf8(c.text);
        // Lines of a converted page end with \r\n, the last one too, but a page without text gives
        // an empty string: "a\nb" becomes "a\r\nb\r\n".
        if (!expected.isEmpty()) expected = expected.replace(u'\n', QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        EXPECT_EQ(page.text.toStdString(), expected.toStdString()) << c.name;
    }
}

// data-src wins over a src that holds inline data. Pictures inside noscript or script and an img
// without src are left out. Blanks around an address are trimmed, but %20 stays encoded.
TEST(HtmlToText, PicturesInPageOrder) {
    const HtmlText page = htmlToText(
        "<p><img src='a.png'>text<img data-src='https://x/b.jpg' src='data:image/gif;base64,R0lGOD'></p>"
        "<noscript><img src='dup.png'></noscript><div><img src=' c%20d.jpg '><img></div><script><img "
        "src=no.png></script>");
    EXPECT_EQ(page.images, (QStringList{"a.png", "https://x/b.jpg", "c%20d.jpg"}));
}

TEST(HtmlToText, EncodingFromMarkThenDeclarationThenContent) {
    const QByteArray gbkTitle = textkit::toGb18030(QStringLiteral("中文标题"));
    const QString page = QStringLiteral("<meta charset=utf-8><p>中文标题</p><p>这是一段用来识别编码的文字。</p>");
    auto utf16 = [](const QString& s, QStringConverter::Encoding e) { return QByteArray(QStringEncoder(e).encode(s)); };
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray encoding;
    } cases[] = {
        {"meta charset gbk", "<html><head><meta charset=\"gbk\"></head><body><p>" + gbkTitle + "</p>", "GB18030"},
        {"http-equiv gb2312",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"><p>" + gbkTitle + "</p>", "GB18030"},
        {"declared after a long comment",
         "<!--" + QByteArray(2000, 'x') + "--><meta charset='GBK'><p>" + gbkTitle + "</p>", "GB18030"},
        {"no declaration: detected", "<p>" + gbkTitle + "，这是一段用来识别编码的文字。</p>", "GB18030"},
        {"mark wins over declaration",
         "\xEF\xBB\xBF<meta charset=gbk><p>" + QStringLiteral("中文标题").toUtf8() + "</p>", "UTF-8"},
        {"utf-8 declared", "<meta charset=utf-8><p>" + QStringLiteral("中文标题").toUtf8() + "</p>", "UTF-8"},
        {"unknown label: detected", "<meta charset=nonsense-1><p>" + QStringLiteral("中文标题").toUtf8() + "</p>",
         "UTF-8"},
        // A page saved as UTF-16 is read as such, with a mark or without, whatever it declares.
        {"utf-16 with a mark", utf16(QChar(0xFEFF) + page, QStringConverter::Utf16LE), "UTF-16LE"},
        {"utf-16 without a mark", utf16(page, QStringConverter::Utf16BE), "UTF-16BE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(htmlEncoding(c.bytes), c.encoding) << c.name;
        EXPECT_TRUE(htmlToText(c.bytes).text.startsWith(QStringLiteral("中文标题"))) << c.name;
    }
}

QByteArray repeated(const char* piece, int times) {
    return QByteArray(piece).repeated(times);
}

// numbered("<b id=%1>", 2) gives "<b id=0><b id=1>". The differing ids matter: the HTML standard
// reopens at most three identical formatting elements, so equal tags would not pile up.
QByteArray numbered(const char* pattern, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i) out += QByteArray(pattern).replace("%1", QByteArray::number(i));
    return out;
}

// Pages that make the parser work far beyond their size end at a limit of the converting child,
// with the reason; pages that only look alike, and pages nested deeper than any real one, are
// converted.
TEST(HtmlFileToText, HostilePagesEndAtALimitWithTheReason) {
    QTemporaryDir dir;
    const HtmlLimits tight{.cpuSeconds = 1, .parserMemory = size_t(64) << 20};
    const QString overTime = QStringLiteral("页面结构过于复杂，解析超时（超过1秒）");
    const QString overMemory = QStringLiteral("页面结构过于复杂，解析所需内存超过64 MB");
    const struct {
        const char* name;
        QByteArray page;
        QString refused;  // empty: converted
        QString text;
    } cases[] = {
        {"a tag with 300,000 attributes: hours of the parser's time",
         "<p" + numbered(" a%1", 300000) + ">x",
         overTime,
         {}},
        {"each block reopens the formatting elements of a closed paragraph",
         "<p>" + numbered("<b id=%1>", 2500) + repeated("<div>x</div>", 2500),
         overMemory,
         {}},
        {"the same without the paragraph: they stay open",
         numbered("<b id=%1>", 2500) + repeated("<div>x</div>", 3),
         {},
         "x\r\nx\r\nx\r\n"},
        {"12,000 nested divs", repeated("<div>", 12000) + "deep", {}, "deep\r\n"},
        {"end tags of a formatting element behind a block",
         "<b><div>" + repeated("<i>", 9990) + "text" + repeated("</b>", 100000),
         {},
         "text\r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("%1.html").arg(n++));
        fx::writeFile(path, c.page);
        const HtmlText page = htmlFileToText(path, nullptr, &tight);
        EXPECT_EQ(page.refused, c.refused) << c.name;
        EXPECT_EQ(page.text, c.text) << c.name;
        EXPECT_TRUE(page.images.isEmpty()) << c.name;
    }
    // Converted here (no child), the memory bound holds as well, and a stop ends the parse.
    const QByteArray storm = "<p>" + numbered("<b id=%1>", 2500) + repeated("<div>x</div>", 2500);
    EXPECT_EQ(htmlToText(storm, nullptr, tight.parserMemory).refused, overMemory);
    StopToken stop;
    stop.requestStop();
    const HtmlText stopped = htmlToText(storm, &stop);
    EXPECT_TRUE(stopped.refused.isEmpty() && stopped.text.isEmpty());
}

// The conversion's child is zelvor-html, found beside the programs in the build as in the package: it
// takes a page and its limits and writes the outcome as JSON; anything else is refused with exit code 2.
TEST(HtmlFileToText, TheChildIsTheHelperProgramBesideThePrograms) {
    const QString helper = htmlHelperProgram();
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    EXPECT_EQ(QFileInfo(helper).dir().dirName(), QStringLiteral("zelvor"));
    QTemporaryDir dir;
    const QString page = fx::writeFile(dir.filePath("a.html"), "<p>一段</p><img src=x.png>");
    const QString result = dir.filePath("result.json");
    const struct {
        QStringList args;
        int code;
    } cases[] = {
        {{}, 2},
        {{page, result}, 2},
        {{page, result, "0", "1000000"}, 2},
        {{page, result, "2", "many"}, 2},
        {{"--zelvor-html-to-text", page, result, "2", "100000000"}, 2},
        {{page, result, "2", "100000000"}, 0},
    };
    for (const auto& c : cases) {
        int code = -1;
        fx::run(helper, c.args, &code);
        EXPECT_EQ(code, c.code) << c.args.join(' ').toStdString();
    }
    EXPECT_EQ(fx::readFile(result), R"({"images":["x.png"],"refused":"","text":"一段\r\n"})");
}

// The limits grow with the page. A page of nothing but line breaks makes the densest tree a page of
// its size can; at 4 MB the part of the memory bound that grows with the page is as large as its
// base, and the page still converts well inside both limits.
TEST(HtmlFileToText, DensePagesConvertWithinTheDefaultLimits) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dense.html"));
    fx::writeFile(path, "x" + repeated("<br>", 1 << 20));
    const HtmlText page = htmlFileToText(path, nullptr);
    EXPECT_EQ(page.refused, QString());
    EXPECT_EQ(page.text, QStringLiteral("x\r\n"));
    const HtmlLimits small = htmlLimits(100 << 10), large = htmlLimits(16 << 20);
    EXPECT_LT(small.cpuSeconds, large.cpuSeconds);
    EXPECT_LT(small.parserMemory, large.parserMemory);
}

class HtmlLocalPictures : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString at(const QString& rel) const { return tmp.path() + u'/' + rel; }
    QTemporaryDir tmp;
};

// The page's folder is page, and secret.png lies beside it. An address is judged by where it ends
// up: a link or a .. that stays inside is accepted, one that leads out gives an empty string.
// Expected paths are canonical because the temporary folder may itself be reached through a link.
TEST_F(HtmlLocalPictures, OnlyFilesInsideThePagesFolder) {
    fx::writeFile(at("page/img/a b.png"), "x");
    fx::writeFile(at("page/top.png"), "x");
    fx::writeFile(at("secret.png"), "x");
    ASSERT_TRUE(QFile::link(at("secret.png"), at("page/img/link.png")));
    ASSERT_TRUE(QFile::link(at("page/top.png"), at("page/img/inside-link.png")));
    const QString folder = at("page");
    const QString inside = QFileInfo(at("page/img/a b.png")).canonicalFilePath();
    // A query and fragment are dropped, %20 is decoded and a backslash counts as a slash.
    struct Case {
        const char* address;
        QString file;
    } cases[] = {
        {"img/a%20b.png", inside},
        {"./img/a b.png?v=2#x", inside},
        {"img\\a b.png", inside},
        {"img/../top.png", QFileInfo(at("page/top.png")).canonicalFilePath()},
        {"img/inside-link.png", QFileInfo(at("page/top.png")).canonicalFilePath()},
        {"../secret.png", {}},
        {"img/../../secret.png", {}},
        {"img/link.png", {}},  // a link that leads out of the folder
        {"missing.png", {}},
        {"img", {}},  // a folder
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(localImageFile(QString::fromUtf8(c.address), folder), c.file) << c.address;
    // Absolute paths and file: addresses are held to the folder too.
    EXPECT_EQ(localImageFile(at("secret.png"), folder), QString());
    EXPECT_EQ(localImageFile(QUrl::fromLocalFile(at("secret.png")).toString(), folder), QString());
    EXPECT_EQ(localImageFile(QUrl::fromLocalFile(at("page/top.png")).toString(), folder),
              QFileInfo(at("page/top.png")).canonicalFilePath());
}

class Html2Txt : public ToolTest {
   protected:
    Html2Txt() : ToolTest(controlsForWindow(QStringLiteral("quick"))) {}
    void SetUp() override {
        ToolTest::SetUp();
        form.setText(kFolderBox, at("pages"));
    }
    void mode(bool downloadImages) {
        form.setChecked(downloadImages ? kDownload : kIgnore, true);
        form.setChecked(downloadImages ? kIgnore : kDownload, false);
    }
    // Copied under the log's mutex, because the stop tests read it while the job writes from
    // another thread.
    QStringList lines() {
        std::lock_guard lock(log.mutex);
        return log.lines;
    }
};

TEST_F(Html2Txt, IgnoringPicturesWritesTextBesideEachHtmlFile) {
    mode(false);
    fx::writeFile(at("pages/a.htm"),
                  "<meta charset=gbk><h1>" + textkit::toGb18030(QStringLiteral("标题")) + "</h1><p>x<img src=1.png></p>");
    fx::writeFile(at("pages/b.HTML"), "<p>b</p>");
    fx::writeFile(at("pages/c.txt"), "not html");
    run(html2txtJob);
    EXPECT_EQ(lines(), (QStringList{"【html转txt】处理：" + QDir::toNativeSeparators(at("pages/a.htm")),
                                    "【html转txt】处理：" + QDir::toNativeSeparators(at("pages/b.HTML")),
                                    QStringLiteral("html转txt完成：成功2个，失败0个")}));
    EXPECT_EQ(gb(fx::readFile(at("pages/a.txt"))), QStringLiteral("标题\r\n\r\nx\r\n"));
    EXPECT_EQ(fx::readFile(at("pages/b.txt")), QByteArray("b\r\n"));
    EXPECT_EQ(fx::tree(at("pages")), (QStringList{"a.htm", "a.txt", "b.HTML", "b.txt", "c.txt"}));

    // A second run finds the texts and keeps them.
    fx::writeFile(at("pages/b.txt"), "edited");
    log.lines.clear();
    run(html2txtJob);
    EXPECT_EQ(fx::readFile(at("pages/b.txt")), QByteArray("edited"));
    EXPECT_TRUE(
        lines().contains("【html转txt】已有转换结果，没有覆盖：" + QDir::toNativeSeparators(at("pages/b.txt"))));
    EXPECT_EQ(lines().last(), QStringLiteral("html转txt完成：成功0个，失败0个，跳过2个"));
}

// A page that passes a limit gets a line with the reason and the file, and no text; the job goes
// on with the next page.
TEST_F(Html2Txt, APageThatPassesALimitIsLeftAloneWithTheReason) {
    mode(false);
    const QByteArray storm = "<p>" + numbered("<b id=%1>", 2500) + repeated("<div>x</div>", 2500);
    fx::writeFile(at("pages/a-storm.html"), storm);
    fx::writeFile(at("pages/b-deep.html"), repeated("<span>", 200000) + "deep");
    run(html2txtJob);
    const QString limit = QString::number(htmlLimits(storm.size()).parserMemory >> 20);
    EXPECT_EQ(lines(), (QStringList{"【html转txt】处理：" + QDir::toNativeSeparators(at("pages/a-storm.html")),
                                    "【html转txt】页面结构过于复杂，解析所需内存超过" + limit + " MB，没有转换：" +
                                        QDir::toNativeSeparators(at("pages/a-storm.html")),
                                    "【html转txt】处理：" + QDir::toNativeSeparators(at("pages/b-deep.html")),
                                    QStringLiteral("html转txt完成：成功1个，失败1个")}));
    EXPECT_FALSE(fx::exists(at("pages/a-storm.txt")));
    EXPECT_EQ(fx::readFile(at("pages/b-deep.txt")), QByteArray("deep\r\n"));
}

// A stop while a large page is being converted ends the job without its text.
TEST_F(Html2Txt, AStopDuringAConversionWritesNoText) {
    mode(false);
    fx::writeFile(at("pages/big.html"), repeated("<p>一段文字</p>\n", 600000));  // 12 MB
    std::atomic<bool> done{false};
    std::thread worker([&] {
        run(html2txtJob);
        done = true;
    });
    ASSERT_TRUE(fx::eventually([&] { return !lines().isEmpty(); }, 10000));
    stop.requestStop();
    EXPECT_TRUE(fx::eventually([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_EQ(lines(), (QStringList{"【html转txt】处理：" + QDir::toNativeSeparators(at("pages/big.html")),
                                    QStringLiteral("html转txt已停止：成功0个，失败0个，未处理1个")}));
    EXPECT_FALSE(fx::exists(at("pages/big.txt")));
}

TEST_F(Html2Txt, AMissingOrEmptyFolderSaysWhyInOneLine) {
    QDir().mkpath(at("empty"));
    fx::writeFile(at("empty/notes.txt"), "x");
    const struct {
        QString folder, line;
    } cases[] = {
        {QString(), QStringLiteral("请先设置要处理的素材目录")},
        {at("none"), QStringLiteral("素材目录不存在：") + QDir::toNativeSeparators(at("none"))},
        {at("empty"), QStringLiteral("html转txt失败：目录里没有HTML文件（.htm、.html）：") +
                          QDir::toNativeSeparators(at("empty"))},
    };
    for (const auto& c : cases) {
        form.setText(kFolderBox, c.folder);
        log.lines.clear();
        run(html2txtJob);
        EXPECT_EQ(lines(), QStringList{c.line});
    }
    EXPECT_EQ(fx::tree(at("empty")), QStringList{"notes.txt"});
}

TEST_F(Html2Txt, DownloadingPicturesFillsAFolderNamedAfterThePage) {
    mode(true);
    fx::LoopbackServer server([](const fx::HttpRequest& r) {
        if (r.path() == "/p.jpg")
            return fx::HttpResponse{200, {{"Content-Type", "image/jpeg"}}, picture("JPG").toStdString()};
        if (r.path() == "/named.jpg")  // a PNG whatever its name says
            return fx::HttpResponse{200, {}, picture("PNG").toStdString()};
        if (r.path() == "/cut.png") return fx::HttpResponse{200, {}, picture("PNG").left(30).toStdString()};
        return fx::HttpResponse{404, {}, "missing"};
    });
    server.setKeepAlive(true);
    const std::string base = server.url();
    fx::writeFile(at("pages/files/local.bmp"), picture("BMP"));
    fx::writeFile(at("outside.png"), picture("PNG"));
    const QByteArray dataPng = "data:image/png;base64," + picture("PNG", Qt::blue).toBase64();
    const QByteArray web = QByteArray::fromStdString(base);
    // 2 answers 404, 4 lies outside the page's folder, 7 is cut short, 8 is no picture address.
    const QList<QByteArray> sources{web + "/p.jpg", web + "/gone.jpg",  "files/local.bmp", "../outside.png",
                                    dataPng,        web + "/named.jpg", web + "/cut.png",  "javascript:alert(1)"};
    QByteArray html = "<html><body><p>Intro &amp; more</p>";
    for (const QByteArray& source : sources) html += "<img src='" + source + "'>";
    html += "<p>End</p></body></html>";
    fx::writeFile(at("pages/文章.html"), html);
    run(html2txtJob);

    const QString out = at("pages/文章");
    EXPECT_EQ(fx::tree(out), (QStringList{"1.jpg", "3.bmp", "5.png", "6.png", "文章.txt"}));
    EXPECT_EQ(fx::readFile(out + "/文章.txt"), QByteArray("Intro & more\r\n\r\nEnd\r\n"));
    EXPECT_EQ(fx::readFile(out + "/3.bmp"), picture("BMP"));
    EXPECT_EQ(fx::readFile(out + "/5.png"), picture("PNG", Qt::blue));
    EXPECT_TRUE(fx::exists(at("pages/文章.html")));  // the page is kept
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 6) << log.shown();
    EXPECT_EQ(l.last(), QStringLiteral("html转txt完成：成功1个，失败0个（4张图片下载失败）"));
    EXPECT_EQ(l[0], "【html转txt】处理：" + QDir::toNativeSeparators(at("pages/文章.html")));
    EXPECT_TRUE(l[1].startsWith("【html转txt】图片2下载失败：" + QString::fromStdString(base) + "/gone.jpg（"));
    EXPECT_TRUE(l[1].contains("404"));
    EXPECT_EQ(l[2],
              QStringLiteral("【html转txt】图片4下载失败：../outside.png（图片不存在，或不在HTML文件所在的文件夹里）"));
    EXPECT_TRUE(l[3].startsWith("【html转txt】图片7下载失败：")) << l[3].toStdString();
    EXPECT_TRUE(l[4].startsWith("【html转txt】图片8下载失败：javascript:alert(1)（"));
    EXPECT_EQ(server.connectionCount(), 1u);  // one kept connection, also past the missing picture

    // A run stopped midway left pictures 1 to 3: the next run fetches only what is missing.
    QFile::remove(out + "/文章.txt");
    QFile::remove(out + "/5.png");
    server.clear();
    log.lines.clear();
    run(html2txtJob);
    EXPECT_EQ(fx::tree(out), (QStringList{"1.jpg", "3.bmp", "5.png", "6.png", "文章.txt"}));
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path());
    EXPECT_EQ(paths, (std::vector<std::string>{"/gone.jpg", "/cut.png"}));
}

TEST_F(Html2Txt, StopEndsAHeldDownloadAndWritesNoText) {
    mode(true);
    fx::LoopbackServer server([](const fx::HttpRequest&) {
        fx::HttpResponse r{200, {}, picture("JPG").toStdString()};
        r.holdAfter = 10;  // the picture never completes
        return r;
    });
    fx::writeFile(at("pages/p.htm"), "<p>t</p><img src='" + QByteArray::fromStdString(server.url()) + "/a.jpg'>");
    std::atomic<bool> done{false};
    std::thread worker([&] {
        run(html2txtJob);
        done = true;
    });
    // The server records a request before it answers, so a count of 1 means the download is under
    // way.
    ASSERT_TRUE(fx::eventually([&] { return server.requestCount() == 1; }, 10000));
    stop.requestStop();
    // The server goes on holding the connection, so an end within five seconds has to come from
    // the stop.
    EXPECT_TRUE(fx::eventually([&] { return done.load(); }, 5000));
    worker.join();
    // Neither the text nor the part of the picture that came is left behind.
    EXPECT_EQ(fx::tree(at("pages/p")), QStringList());
}
