// HTML to text. Prints figures; never fails on them.
//
//   bench_html [--rounds N] [--guard]
//   bench_html --write DIR    writes the pages of 1 and 2 (and 50 articles) into DIR, to time the
//                             conversion job on them as a whole (zelvor-cli run html2txt ...)
//
// 1. The parser's allocations on article pages and large pages, in interleaved rounds: the arena
//    the conversion uses, the registry of blocks it used before (every block kept in a hash set and
//    freed from it), and gumbo's own malloc/free with gumbo_destroy_output. Median times, the median
//    of the per-round ratios, and the memory taken once the tree is built.
// 2. The whole conversion (htmlToText) of the same pages.
// 3. With --guard: hostile pages (deep nesting, huge attribute counts, adoption-agency and
//    reformatting storms, table foster parenting, 16 MB inputs, the fuzz regressions) through the
//    converting child, each in a process of its own: wall time, the child's CPU time and peak
//    memory, and the line the user gets.
#include <gumbo.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unordered_set>
#include <vector>

#include "bench_common.h"
#include "text/html_parse.h"
#include "text/html_text.h"

namespace {

// ---- pages ----

const char* const kSentences[] = {
    "今天我们来聊一聊短视频的选题方法，",
    "很多新手在刚开始做内容的时候都会遇到同样的问题。",
    "标题决定了一半的点击率，封面决定了另一半，",
    "所以在发布之前一定要反复打磨。",
    "根据平台公布的数据，完播率和互动率是推荐的关键指标；",
    "与此同时，持续稳定的更新频率也非常重要。",
    "下面这张表总结了几种常见的内容形式及其特点。",
    "如果你有更好的经验，欢迎在评论区留言交流！",
};

// Takes the next draw from rng, so a page's text depends on its seed and on how many draws came
// before it.
QByteArray sentence(QRandomGenerator& rng) {
    return kSentences[rng.bounded(int(std::size(kSentences)))];
}

// A news or blog article as saved from a browser: head with metadata, styles and scripts, a
// navigation bar, the article's paragraphs with inline markup, figures, a table now and then, a
// side bar and a footer.
QByteArray articlePage(int paragraphs, quint32 seed) {
    // The seed drives the sentences, sentence counts, link numbers and table cells, so the same
    // arguments give the same page again. pageOfSize relies on this when it builds a page
    // repeatedly with fewer paragraphs.
    QRandomGenerator rng(seed);
    QByteArray h;
    h += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n<title>";
    h += sentence(rng) + "</title>\n";
    for (int i = 0; i < 12; ++i)
        h += "<meta name=\"m" + QByteArray::number(i) + "\" content=\"" + sentence(rng) + "\">\n";
    for (int i = 0; i < 5; ++i)
        h += "<link rel=\"stylesheet\" href=\"/static/css/s" + QByteArray::number(i) + ".css\">\n";
    h += "<style>";
    for (int i = 0; i < 60; ++i)
        h += ".c" + QByteArray::number(i) + "{margin:0 auto;padding:4px 8px;color:#333;font-size:14px}\n";
    h += "</style>\n<script>";
    // The script bodies hold a bare < and a '<p>' in a string. A parser has to read both as script
    // text until </script>, so these lines exercise that state and must add no paragraph to the
    // tree.
    for (int i = 0; i < 80; ++i)
        h += "window.track" + QByteArray::number(i) + "=function(e){if(e&&e.a<3){return e.b+'<p>'}};\n";
    h += "</script></head>\n<body class=\"article-page\"><header class=\"site-header\"><nav><ul>";
    for (int i = 0; i < 12; ++i)
        h += "<li class=\"nav-item\"><a class=\"nav-link\" href=\"/channel/" + QByteArray::number(i) + "\">栏目" +
             QByteArray::number(i) + "</a></li>";
    h += "</ul></nav></header>\n<div class=\"container\"><div class=\"main\"><article class=\"post\">\n";
    h += "<h1 class=\"title\">" + sentence(rng) +
         "</h1><div class=\"meta\"><span class=\"author\">作者</span>"
         "<span class=\"time\">2024-05-01 10:00</span></div>\n<div class=\"content\" id=\"content\">\n";
    for (int p = 0; p < paragraphs; ++p) {
        h += "<p style=\"text-indent:2em\">";
        // bounded(5) gives 0 to 4, so a paragraph has 3 to 7 sentences. The second is therefore
        // present each time and bold, while the link at s == 3 needs at least four: n = 3 ends at
        // s == 2 and has none.
        const int n = 3 + rng.bounded(5);
        for (int s = 0; s < n; ++s) {
            if (s == 1)
                h += "<strong>" + sentence(rng) + "</strong>";
            else if (s == 3)
                h += "<a href=\"https://www.example.com/a/" + QByteArray::number(rng.generate()) +
                     ".html\" target=\"_blank\">" + sentence(rng) + "</a>&nbsp;";
            else
                h += sentence(rng);
        }
        h += "</p>\n";
        // The remainders spread the extras at different distances. With 20 paragraphs, figures
        // follow p = 4, 9, 14 and 19, one table follows p = 11, and lists follow p = 8 and 17;
        // with none, only the frame remains.
        if (p % 5 == 4)
            h += "<figure class=\"img-box\"><img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" data-src=\"https://"
                 "img.example.com/" +
                 QByteArray::number(rng.generate()) +
                 ".jpg\" alt=\"配图\" width=\"640\" "
                 "height=\"360\"><figcaption>" +
                 sentence(rng) + "</figcaption></figure>\n";
        if (p % 12 == 11) {
            h += "<table class=\"data\"><tbody>";
            for (int r = 0; r < 5; ++r) {
                h += "<tr>";
                for (int c = 0; c < 4; ++c) h += "<td>" + QByteArray::number(rng.bounded(10000)) + "</td>";
                h += "</tr>";
            }
            h += "</tbody></table>\n";
        }
        if (p % 9 == 8) {
            h += "<ul class=\"points\">";
            for (int i = 0; i < 4; ++i) h += "<li>" + sentence(rng) + "</li>";
            h += "</ul>\n";
        }
    }
    h += "</div></article>\n<aside class=\"side\"><h3>相关阅读</h3><ol>";
    for (int i = 0; i < 10; ++i) h += "<li><a href=\"/a/" + QByteArray::number(i) + "\">" + sentence(rng) + "</a></li>";
    h += "</ol></aside></div></div>\n<footer class=\"footer\"><p>版权所有 &copy; 2024</p></footer>"
         "<script>window.track0&&window.track0({a:1,b:2});</script></body></html>\n";
    return h;
}

// A long forum thread as one page: dense markup, a few words per element.
QByteArray forumPage(qsizetype bytes, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray h =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>帖子</title></head><body><div id=\"thread\">";
    // The size is tested before a post is added, so the last post may start just below bytes -
    // 600. The 600 bytes held back have room for that post, under 400 bytes, and for the closing
    // tags, which keeps a large page below the size asked for.
    for (int i = 0; h.size() < bytes - 600; ++i) {
        h += "<div class=\"post\" id=\"p" + QByteArray::number(i) + "\"><div class=\"user\"><a href=\"/u/" +
             QByteArray::number(rng.bounded(100000)) + "\"><img class=\"avatar\" src=\"/a/" +
             QByteArray::number(i % 500) + ".png\"></a><span class=\"name\">用户" + QByteArray::number(i % 977) +
             "</span><em>" + QByteArray::number(i + 1) + "楼</em></div><div class=\"body\">" + sentence(rng) + "<br>" +
             sentence(rng) + "</div></div>\n";
    }
    return h + "</div></body></html>\n";
}

QByteArray pageOfSize(qsizetype bytes, quint32 seed) {
    QByteArray h = articlePage(0, seed);
    // One long article: the same frame with as many paragraphs as the size takes.
    int paragraphs = int(bytes / 620);
    // Builds the whole page, measures it, and takes 3 % of the paragraphs off until it fits. For 2
    // MB the first try is 2097152 / 620 = 3382 paragraphs and the next 3280. Truncation makes a
    // positive count shrink each time, but 0 stays 0, so bytes must be large enough for the frame
    // alone.
    for (;;) {
        h = articlePage(paragraphs, seed);
        if (h.size() <= bytes) break;
        paragraphs = int(paragraphs * 0.97);
    }
    return h;
}

struct Page {
    // Not owned: the text must outlive the Page. The pages built in main use string literals.
    const char* name;
    QByteArray utf8;
};

// ---- allocators ----

struct Registry {
    // Owns each block handed out and not yet released. Whatever the parser still holds at the end
    // goes with the destructor, so no walk over the tree is needed to free it.
    std::unordered_set<void*> blocks;
    ~Registry() {
        for (void* p : blocks) std::free(p);
    }
    // Static, with the registry passed as a plain pointer, because gumbo calls C function pointers
    // and hands back options.userdata as the first argument. A failed malloc returns null and is
    // not recorded.
    static void* allocate(void* r, size_t bytes) {
        void* p = std::malloc(bytes);
        if (p) static_cast<Registry*>(r)->blocks.insert(p);
        return p;
    }
    static void release(void* r, void* p) {
        // The block leaves the set before it is freed, so the destructor cannot free it a second
        // time. Null, or a pointer the set does not hold, is ignored.
        if (p && static_cast<Registry*>(r)->blocks.erase(p)) std::free(p);
    }
};

size_t heapInUse() {
    // glibc counts blocks it maps separately in hblkhd and not in uordblks. Large blocks are
    // obtained that way, so the sum is needed to see the memory of big pages.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Parses and frees; taken: the heap in use once the tree stands, beyond what was in use before.
using Parse = std::function<void(const QByteArray&, size_t* taken)>;

// The tree lives until the function returns. The heap is thus read while the tree still stands,
// and its destruction falls within the time msOf takes of the whole call.
void parseArena(const QByteArray& utf8, size_t* taken) {
    const size_t before = heapInUse();
    const HtmlTree tree(utf8, htmlLimits(utf8.size()).parserMemory);
    if (taken) *taken = heapInUse() - before;
}

void parseRegistry(const QByteArray& utf8, size_t* taken) {
    const size_t before = heapInUse();
    // Destroyed at the closing brace, after taken is set, which is where this way pays for its
    // freeing. The hash set's own nodes and buckets come from the same heap, so the figure
    // includes them as well as the tree.
    Registry registry;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Registry::allocate;
    options.deallocator = &Registry::release;
    options.userdata = &registry;
    // With a limit of 0 gumbo records no parse errors. Its default has no limit, and a page with
    // many errors would then add their cost to the figures of the tree.
    options.max_errors = 0;
    // The returned output is dropped on purpose: its blocks are in the registry and are freed from
    // there.
    gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (taken) *taken = heapInUse() - before;
}

void parseGumbo(const QByteArray& utf8, size_t* taken) {
    const size_t before = heapInUse();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (taken) *taken = heapInUse() - before;
    // Takes the same options as the parse, because the blocks must go back through the deallocator
    // that belongs to their allocator. The heap has to be read before this call, while the tree
    // exists.
    gumbo_destroy_output(&options, out);
}

double msOf(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

// Measures memory and time in separate passes: one untimed pass per way fills taken, then the
// timed rounds pass null for it. The median ratios come from pairs within a round, so they need
// not equal the quotient of the two median times printed beside them.
void allocators(const std::vector<Page>& pages, int rounds) {
    struct Way {
        const char* name;
        Parse parse;
    };
    // The order is fixed by the code below: t[0], times[0] and taken[0] are read as the arena, 1
    // as the registry and 2 as gumbo. A reordering would silently swap the columns and turn the
    // ratios round.
    const Way ways[] = {{"arena", parseArena}, {"registry", parseRegistry}, {"gumbo malloc/free", parseGumbo}};
    constexpr int kWays = int(std::size(ways));
    std::printf("\n1. parse and free, %d interleaved rounds (load %s)\n", rounds, qPrintable(loadText()));
    std::printf("%-26s %9s | %10s %10s %10s | %9s %9s | %9s %9s %9s\n", "page", "KB", "arena ms", "registry", "gumbo",
                "reg/arena", "gum/arena", "arena MB", "reg MB", "gumbo MB");
    for (const Page& page : pages) {
        std::vector<double> times[kWays], ratioRegistry, ratioGumbo;
        size_t taken[kWays] = {};
        for (int w = 0; w < kWays; ++w) ways[w].parse(page.utf8, &taken[w]);  // warm-up, and the memory
        for (int r = 0; r < rounds; ++r) {
            double t[kWays];
            for (int k = 0; k < kWays; ++k) {
                // Turns the order by one place each round: 0 1 2, then 1 2 0, then 2 0 1. Each way
                // takes its turn at going first, so none keeps the advantage or cost of what ran
                // before it. Results are stored under w, not under the position k.
                const int w = (r + k) % kWays;
                t[w] = msOf([&] { ways[w].parse(page.utf8, nullptr); });
            }
            for (int w = 0; w < kWays; ++w) times[w].push_back(t[w]);
            // Divides times of the same round, so load that slows the whole round largely cancels
            // out. Arena 10 ms and registry 14 ms give 1.40; above 1 the arena was faster.
            ratioRegistry.push_back(t[1] / t[0]);
            ratioGumbo.push_back(t[2] / t[0]);
        }
        std::printf("%-26s %9lld | %10.2f %10.2f %10.2f | %8.2fx %8.2fx | %9.1f %9.1f %9.1f\n", page.name,
                    static_cast<long long>(page.utf8.size() >> 10), median(times[0]), median(times[1]),
                    median(times[2]), median(ratioRegistry), median(ratioGumbo), taken[0] / 1048576.0,
                    taken[1] / 1048576.0, taken[2] / 1048576.0);
    }
}

void conversions(const std::vector<Page>& pages, int rounds) {
    std::printf("\n2. htmlToText (decode, parse in the arena, text), median of %d (load %s)\n", rounds,
                qPrintable(loadText()));
    std::printf("%-26s %9s | %10s %10s %12s\n", "page", "KB", "ms", "MB/s", "text chars");
    for (const Page& page : pages) {
        qsizetype chars = 0;
        // Each run overwrites chars with the length of its text; the last one is printed. It is a
        // count of UTF-16 units, while the MB/s figure is based on the UTF-8 input: 16 MB in 200
        // ms is 80 MB/s.
        const double ms = medianMs(rounds, [&] { chars = htmlToText(page.utf8).text.size(); });
        std::printf("%-26s %9lld | %10.2f %10.1f %12lld\n", page.name, static_cast<long long>(page.utf8.size() >> 10),
                    ms, page.utf8.size() / 1048576.0 / (ms / 1000), static_cast<long long>(chars));
    }
}

// ---- hostile pages through the child ----

QByteArray repeated(const char* piece, qsizetype times) {
    return QByteArray(piece).repeated(times);
}

// Puts the index in place of %1, so " a%1" gives " a0 a1 a2". The difference matters: HTML drops a
// repeated attribute name on a tag, and keeps at most three identical formatting elements for
// reopening. Without distinct names and ids, these pages would collapse to a few entries.
QByteArray numbered(const char* pattern, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i) out += QByteArray(pattern).replace("%1", QByteArray::number(i));
    return out;
}

// Fills to just under 16 MB (the largest page the job converts) with piece.
QByteArray sixteen(const char* head, const char* piece) {
    // Whole pieces only: the division drops the remainder, so the page never passes 16 MB and ends
    // on a complete piece. For "<div>" that is 16777216 / 5 = 3355443 pieces, or 16777215 bytes.
    // An empty piece would divide by zero.
    const qsizetype room = (16LL << 20) - qsizetype(std::strlen(head));
    return head + repeated(piece, room / qsizetype(std::strlen(piece)));
}

// Tags are mostly left open, so the parser's stack of open elements or its list of formatting
// elements keeps growing while later tags force it to search or rebuild them. Several shapes come
// in two sizes, which shows how cost grows with length. The 1,850,000 attributes, " a0" to "
// a1849999", take 15,538,890 bytes and so stay within 16 MB.
std::vector<std::pair<QString, QByteArray>> hostilePages() {
    return {
        {"deep: 100,000 <div>", repeated("<div>", 100000) + "x"},
        {"deep: 16 MB of <div>", sixteen("", "<div>")},
        {"deep: svg title, 80,000 <div>", "<svg><title>" + repeated("<div>", 80000)},
        {"attributes: 300,000 on one tag", "<p" + numbered(" a%1", 300000) + ">x"},
        {"attributes: 16 MB on one tag", "<p" + numbered(" a%1", 1850000) + ">x"},
        {"attributes: one tag cut, 1M", repeated("<a ", 1000000)},
        {"adoption: 20,000 <b><div>, </b>", repeated("<b><div>", 20000) + repeated("</b>", 20000)},
        {"adoption: 60,000 <b><div>, </b>", repeated("<b><div>", 60000) + repeated("</b>", 60000)},
        {"adoption: 100,000 nested <a>", repeated("<a>", 100000)},
        {"adoption: <b><div>, 9,990 <i>, </b>", "<b><div>" + repeated("<i>", 9990) + repeated("</b>", 100000)},
        {"reopen: <p>, 2,500 <b id>, <div>", "<p>" + numbered("<b id=%1>", 2500) + repeated("<div>x</div>", 2500)},
        {"reopen: 16 MB <p><b><div>", sixteen("", "<p><b><div>")},
        {"foster: <table>, 100,000 <b>x", "<table>" + repeated("<b>x", 100000)},
        {"foster: <table>, 400,000 <b>x", "<table>" + repeated("<b>x", 400000)},
        {"text behind 1,000 open", "<b>" + repeated("<div>", 1000) + "<b>" + QByteArray(4000000, 'x')},
        {"16 MB: paragraphs", sixteen("", "<p>一段文字，正常的文章内容。</p>\n")},
        {"16 MB: <br>", sixteen("x", "<br>")},
        {"16 MB: <i>a</i>", sixteen("", "<i>a</i>")},
    };
}

// One page in this process: htmlFileToText, then what its child took.
int runOne(const QString& path) {
    // Meant for a process that converts a single page. The wall time covers the whole call,
    // including the start of the child and the return of its text.
    QElapsedTimer t;
    t.start();
    const HtmlText page = htmlFileToText(path, nullptr);
    const double wall = double(t.nsecsElapsed()) / 1e6;
    rusage ru{};
    // Counts children that have ended and been waited for, so it must follow the conversion. It
    // adds up the CPU time of all such children and gives the largest peak among them; a second
    // page in this process would blur both.
    getrusage(RUSAGE_CHILDREN, &ru);
    // Adds user and system time, seconds first and microseconds after: 1.25 s and 0.90 s give 1 +
    // 1150000 / 1e6 = 2.15 s.
    const double cpu =
        double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    const QString verdict =
        page.refused.isEmpty() ? QStringLiteral("converted, %1 characters").arg(page.text.size()) : page.refused;
    // One line of four fields separated by tabs, which guard splits again; a change here needs the
    // same change there. Linux gives ru_maxrss in KB, hence the division to MB. A refused page is
    // a result like any other and also exits with 0.
    std::printf("%.0f\t%.2f\t%ld\t%s\n", wall, cpu, ru.ru_maxrss / 1024, qPrintable(verdict));
    return 0;
}

void guard(const QString& self) {
    // Removes its files when it goes out of scope, so it has to stay alive until the last process
    // has read its page.
    QTemporaryDir dir;
    std::vector<std::pair<QString, QString>> files;  // name, path
    int i = 0;
    // The returned list lives as long as this loop. Its large pages are thus out of memory before
    // the first process starts, and only names and paths are kept.
    for (const auto& [name, bytes] : hostilePages()) {
        const QString path = dir.filePath(QStringLiteral("%1.html").arg(i++));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        files.push_back({name, path});
    }
    // Read where they lie, not copied into the temporary folder, and sorted by name so that rows
    // keep their order between runs. A folder without files simply adds no rows.
    for (const QFileInfo& fi : QDir(QStringLiteral(ZELVOR_HTML_REGRESSIONS)).entryInfoList(QDir::Files, QDir::Name))
        files.push_back({QStringLiteral("fuzz: ") + fi.fileName(), fi.absoluteFilePath()});

    std::printf("\n3. hostile pages through the converting child, each once (load %s)\n", qPrintable(loadText()));
    std::printf("%-36s %8s | %9s %8s %8s | %s\n", "page", "KB", "wall ms", "cpu s", "peak MB", "result");
    for (const auto& [name, path] : files) {
        QProcess one;
        one.start(self, {QStringLiteral("--one"), path});
        // -1 waits without limit. The default of 30 seconds would give up on a slow page, the very
        // case this table is for.
        one.waitForFinished(-1);
        const QList<QByteArray> f = one.readAllStandardOutput().trimmed().split('\t');
        // A process that crashed or did not start leaves fewer than four fields. It gets a row of
        // its own and the remaining pages still run.
        if (f.size() < 4) {
            std::printf("%-36s did not report (exit %d)\n", qPrintable(name), one.exitCode());
            continue;
        }
        std::printf("%-36s %8lld | %9s %8s %8s | %s\n", qPrintable(name),
                    static_cast<long long>(QFileInfo(path).size() >> 10), f[0].constData(), f[1].constData(),
                    f[2].constData(), f[3].constData());
        // Shows each row as soon as it is measured, also when the output goes to a file or pipe,
        // where it would otherwise sit in the buffer.
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Comes before the pages are built: guard starts this program once per hostile page, and each
    // start would otherwise generate several large pages first.
    if (args.size() == 3 && args[1] == QLatin1String("--one")) return runOne(args[2]);
    const qsizetype at = args.indexOf(QStringLiteral("--rounds"));
    // Without a value the count is 7, and it is never below 5. "--rounds 3" gives 5, and so does a
    // word, which toInt turns into 0.
    const int rounds = std::max(5, at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : 7);

    // Built once and shared by both tables and by --write, so the files written hold the same
    // bytes as the pages timed here.
    const std::vector<Page> pages = {
        {"article, 20 paragraphs", articlePage(20, 1)},   {"article, 60 paragraphs", articlePage(60, 2)},
        {"article, 200 paragraphs", articlePage(200, 3)}, {"long article, 2 MB", pageOfSize(2 << 20, 4)},
        {"long article, 16 MB", pageOfSize(16 << 20, 5)}, {"forum thread, 16 MB", forumPage(16 << 20, 6)},
    };
    if (const qsizetype w = args.indexOf(QStringLiteral("--write")); w >= 0 && w + 1 < args.size()) {
        const QDir dir(args[w + 1]);
        // True only if the file opened and took all the bytes; leaving the lambda closes it.
        auto write = [&dir](const QString& name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // Creates DIR as well, as the parent of "articles", so it must run before the first page
        // is written. After the first failure, && skips all further writes and the exit code
        // becomes 1.
        bool ok = dir.mkpath(QStringLiteral("articles"));
        for (size_t i = 0; i < pages.size(); ++i) ok = ok && write(QStringLiteral("page%1.html").arg(i), pages[i].utf8);
        // Files 00 to 49, with 20 to 216 paragraphs in steps of 4. The seeds 100 to 149 are apart
        // from those of the six pages above, so the texts differ.
        for (int i = 0; i < 50; ++i)
            ok = ok && write(QStringLiteral("articles/%1.html").arg(i, 2, 10, QChar(u'0')),
                             articlePage(20 + i * 4, 100 + quint32(i)));
        return ok ? 0 : 1;
    }
    allocators(pages, rounds);
    conversions(pages, rounds);
    // Passes the path of this very program, which guard starts again with --one.
    if (args.contains(QStringLiteral("--guard"))) guard(QCoreApplication::applicationFilePath());
    return 0;
}
