#include "text/monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"

namespace {

const QString kWatched = monitor::kWatchedBox;
const QString kPrompt = monitor::kPromptBox;
const QString kSave = monitor::kSaveBox;

// Expected outputs are compared byte for byte in this encoding. GB18030 is not one of Qt's
// built-in encodings, so the Qt build has to supply a converter for it.
QByteArray gbk(const QString& s) {
    return QStringEncoder("GB18030").encode(s);
}

// Wraps the text in the JSON object the tests use as a good reply, for example {"data":"AI:x"}.
// The text has to be valid UTF-8, as dump() throws on anything else.
fx::HttpResponse answer(const std::string& data) {
    return {200, {{"Content-Type", "application/json; charset=utf-8"}}, nlohmann::json{{"data", data}}.dump()};
}

// Keeps the lines in memory so that a test can read them while a job on another thread appends.
// The mutex guards the list, but tests assign onLine without it, so the hook must be in place
// before the run starts.
class LineLog : public LogSink {
   public:
    void append(const QString& text) override {
        std::function<void(const QString&)> hook;
        {
            std::lock_guard lock(mutex_);
            lines_ << text;
            // The hook is copied under the lock and called after it is released. A hook that reads
            // the log back would otherwise deadlock, since the mutex is not recursive. It runs on
            // the thread that appended the line, so the run waits until it returns.
            hook = onLine;
        }
        if (hook) hook(text);
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const QString& part) const { return count(part) > 0; }
    // Counts the lines that contain the part, not its occurrences: a line holding it twice counts
    // once. It works on a copy of the list, so the lock is not held during the search.
    int count(const QString& part) const {
        const QStringList all = lines();
        return int(std::count_if(all.begin(), all.end(), [&](const QString& l) { return l.contains(part); }));
    }
    std::function<void(const QString&)> onLine;

   private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// A watched folder "in", a save folder "out" and a relay that answers "AI:" + the prompt.
struct Rig {
    // Has to stay the first member: the paths below are built from it, and being destroyed last it
    // keeps the folder on disk until the other members are gone.
    QTemporaryDir tmp;
    QString in = tmp.path() + QStringLiteral("/in");
    QString out = tmp.path() + QStringLiteral("/out");
    // Echoing the prompt makes each answer depend on the article, so an output file shows which
    // text was sent. Articles with equal text therefore get equal answers.
    fx::LoopbackServer relay{[](const fx::HttpRequest& r) { return answer("AI:" + r.query("u_t")); }};
    Form form{mainWindowControls()};
    LineLog log;
    StopToken stop;
    AppContext app;
    MonitorOptions options;

    Rig() {
        fx::clearServiceEnv();
        QDir().mkpath(in);
        form.setText(kWatched, in);
        form.setText(kSave, out);
        form.setText(kPrompt, QStringLiteral("改写：[文章内容]"));
        app.runDir = tmp.path();
        app.dataRoot = tmp.path() + QStringLiteral("/data");
        app.services.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
        app.services.setValue(settings::kServiceKey, QStringLiteral("k&1"));
        options.promptPauseMs = options.articlePauseMs = options.passPauseMs = options.settleMs = 0;
    }
    // True when the run refused to start.
    bool passes(int n) {
        options.maxPasses = n;
        JobContext ctx{form, log, stop, app, monitor::kStartButton};
        runMonitor(ctx, options);
        return ctx.refused;
    }
    QString article(const QString& rel, const QString& text) { return fx::writeFile(in + '/' + rel, text.toUtf8()); }
    static QString rewritten(const QString& text) { return QStringLiteral("AI:改写：") + text; }
};

TEST(Monitor, RewritesEachArticleOfTheTreeAndFilesTheOriginals) {
    Rig rig;
    rig.article(QStringLiteral("a.txt"), QStringLiteral("甲文章 & 50%"));
    rig.article(QStringLiteral("sub/b.txt"), QStringLiteral("乙文章"));
    rig.article(QStringLiteral("notes.md"), QStringLiteral("不是文章"));
    rig.passes(1);

    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "b.txt", "原稿/in/a.txt", "原稿/sub/b.txt"}));
    EXPECT_EQ(fx::readFile(rig.out + "/a.txt"), gbk(Rig::rewritten(QStringLiteral("甲文章 & 50%"))));
    EXPECT_EQ(fx::readFile(rig.out + "/b.txt"), gbk(Rig::rewritten(QStringLiteral("乙文章"))));
    EXPECT_EQ(fx::readFile(rig.out + "/原稿/in/a.txt"), QStringLiteral("甲文章 & 50%").toUtf8());
    EXPECT_EQ(fx::tree(rig.in), QStringList{"notes.md"});

    const auto requests = rig.relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path(), "/ai_z");
    EXPECT_EQ(requests[0].query("km"), "k&1");
    EXPECT_EQ(QString::fromStdString(requests[0].query("u_t")), QStringLiteral("改写：甲文章 & 50%"));
    EXPECT_EQ(
        rig.log.lines(),
        (QStringList{"开始执行第1任务", "--------",
                     "第1任务标题：a\r\n" + Rig::rewritten(QStringLiteral("甲文章 & 50%")), "开始执行第2任务",
                     "--------", "第2任务标题：b\r\n" + Rig::rewritten(QStringLiteral("乙文章")), "继续监控文章",
                     "监控改写完成：成功2篇，失败0篇"}));
}

TEST(Monitor, ALaterArticleOfTheSameNameGetsSixRandomLetters) {
    Rig rig;
    rig.article(QStringLiteral("a.txt"), QStringLiteral("第一篇"));
    rig.passes(1);
    // Coming from another subfolder, this original does not collide with the first one under 原稿;
    // only the output name does.
    rig.article(QStringLiteral("x/a.txt"), QStringLiteral("第二篇"));
    rig.passes(1);

    const QStringList outputs = QDir(rig.out).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_EQ(outputs[0], "a.txt");
    // The dot sorts before the underscore, so a.txt is the first entry and the suffixed name the
    // second.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^a_[a-z]{6}\\.txt$")).match(outputs[1]).hasMatch())
        << outputs[1].toStdString();
    EXPECT_EQ(fx::readFile(rig.out + "/a.txt"), gbk(Rig::rewritten(QStringLiteral("第一篇"))));
    EXPECT_EQ(fx::readFile(rig.out + '/' + outputs[1]), gbk(Rig::rewritten(QStringLiteral("第二篇"))));
    EXPECT_TRUE(fx::exists(rig.out + "/原稿/in/a.txt"));
    EXPECT_TRUE(fx::exists(rig.out + "/原稿/x/a.txt"));
}

TEST(Monitor, TheSameAnswerTwiceInAPassWaitsForTheNextPass) {
    Rig rig;
    rig.article(QStringLiteral("a.txt"), QStringLiteral("同一篇"));
    // Same text as a.txt, so the relay's answer is the same too. The second article is held back
    // without a title line and stays in the watched folder.
    rig.article(QStringLiteral("b.txt"), QStringLiteral("同一篇"));
    rig.passes(1);
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "原稿/in/a.txt"}));
    EXPECT_EQ(fx::tree(rig.in), QStringList{"b.txt"});
    EXPECT_FALSE(rig.log.has(QStringLiteral("第2任务标题")));

    // In the next run the answer is the first of its pass, so b.txt is saved and filed although
    // a.txt already holds the same text.
    rig.passes(1);
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "b.txt", "原稿/in/a.txt", "原稿/in/b.txt"}));
}

TEST(Monitor, AsterisksAreRemovedFromTheAnswer) {
    Rig rig;
    // The markers are stripped from both the saved file and the logged answer.
    rig.relay.setHandler([](const fx::HttpRequest&) { return answer("**标题**"); });
    rig.article(QStringLiteral("a.txt"), QStringLiteral("正文"));
    rig.passes(1);
    EXPECT_EQ(fx::readFile(rig.out + "/a.txt"), gbk(QStringLiteral("标题")));
    EXPECT_TRUE(rig.log.lines().contains(QStringLiteral("第1任务标题：a\r\n标题")));
}

TEST(Monitor, ArticlesInAnyCommonEncodingArriveWithTheSameCharacters) {
    Rig rig;
    // The three texts differ on purpose: equal ones would get equal answers, and the later
    // articles would be held back until another pass.
    const QString utf8 = QStringLiteral("床前明月光，疑是地上霜。");
    const QString gb = QStringLiteral("举头望明月，低头思故乡。");
    const QString utf16 = QStringLiteral("春眠不觉晓，处处闻啼鸟。");
    fx::writeFile(rig.in + "/u8.txt", utf8.toUtf8());
    fx::writeFile(rig.in + "/gb.txt", gbk(gb));
    // The encoder writes no byte order mark by default, so the little-endian mark FF FE is put in
    // front by hand.
    fx::writeFile(rig.in + "/u16.txt", QByteArray("\xFF\xFE") + QByteArray(QStringEncoder("UTF-16LE").encode(utf16)));
    rig.passes(1);

    EXPECT_EQ(fx::readFile(rig.out + "/u8.txt"), gbk(Rig::rewritten(utf8)));
    EXPECT_EQ(fx::readFile(rig.out + "/gb.txt"), gbk(Rig::rewritten(gb)));
    EXPECT_EQ(fx::readFile(rig.out + "/u16.txt"), gbk(Rig::rewritten(utf16)));
    EXPECT_EQ(fx::tree(rig.in), QStringList{});
}

// Both a.txt and a（1）.txt are taken, so the original is filed as a（2）.txt and the older files keep
// their contents. The second pass shows that the filed article causes no further request.
TEST(Monitor, ATakenNameInTheUsedFolderGetsANumber) {
    Rig rig;
    fx::writeFile(rig.out + "/原稿/in/a.txt", "old");
    fx::writeFile(rig.out + "/原稿/in/a（1）.txt", "old 1");
    rig.article(QStringLiteral("a.txt"), QStringLiteral("新文章"));
    rig.passes(2);

    EXPECT_EQ(fx::readFile(rig.out + "/原稿/in/a.txt"), "old");
    EXPECT_EQ(fx::readFile(rig.out + "/原稿/in/a（1）.txt"), "old 1");
    EXPECT_EQ(fx::readFile(rig.out + "/原稿/in/a（2）.txt"), QStringLiteral("新文章").toUtf8());
    EXPECT_EQ(fx::tree(rig.in), QStringList{});
    EXPECT_EQ(rig.relay.requestCount(), 1u);
}

TEST(Monitor, AnArticleThatCannotBeFiledIsNotRewrittenAgain) {
    Rig rig;
    // With a plain file at 原稿/in, that folder cannot be created, so the output is saved but the
    // move fails. The article then stays in the watched folder for all three passes, yet only the
    // first asks the relay.
    fx::writeFile(rig.out + "/原稿/in", "a file where the folder should be");
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    rig.passes(3);

    EXPECT_EQ(rig.relay.requestCount(), 1u);
    EXPECT_TRUE(fx::exists(rig.in + "/a.txt"));
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "原稿/in"}));
    EXPECT_TRUE(rig.log.has(QStringLiteral("原稿移动失败")));
}

TEST(Monitor, AnOutputThatCannotBeWrittenLeavesTheArticleInPlaceAndIsNotAskedForAgain) {
    Rig rig;
    // Fixed letters make the fallback name predictable, so the test can occupy both a.txt and
    // a_qwerty.txt and leave the output nowhere to go. The failure is logged once over three
    // passes, and neither existing file is overwritten.
    rig.options.suffixLetters = [] { return QStringLiteral("qwerty"); };
    fx::writeFile(rig.out + "/a.txt", "taken");
    fx::writeFile(rig.out + "/a_qwerty.txt", "taken too");
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    rig.passes(3);

    EXPECT_EQ(rig.log.count(QStringLiteral("保存改写结果失败")), 1);
    EXPECT_EQ(rig.log.count(QStringLiteral("开始执行第1任务")), 1);
    EXPECT_EQ(rig.relay.requestCount(), 1u);
    EXPECT_EQ(fx::tree(rig.in), QStringList{"a.txt"});
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "a_qwerty.txt"}));
    EXPECT_EQ(fx::readFile(rig.out + "/a_qwerty.txt"), "taken too");
}

TEST(Monitor, NamesPushedPastTheLimitLoseCharactersOfTheBaseName) {
    Rig rig;
    rig.options.suffixLetters = [] { return QStringLiteral("qwerty"); };
    const QString base(83, QChar(u'文'));  // 249 bytes: base + ".txt" is as long as a name may be, nearly
    // Both the output name and the filed name are taken, which forces a suffix onto each and
    // pushes them past the usual limit of 255 bytes: 249 + 11 = 260. Dropping one character still
    // gives 257; dropping two gives 254, hence the 81 below.
    fx::writeFile(rig.out + '/' + base + ".txt", "taken");
    fx::writeFile(rig.out + "/原稿/in/" + base + ".txt", "filed before");
    rig.article(base + ".txt", QStringLiteral("长名文章"));
    rig.passes(2);

    // "_qwerty.txt" and "（1）.txt" are 11 bytes each: 81 characters (243 bytes) of the base are left.
    const QString kept(81, QChar(u'文'));
    EXPECT_EQ(fx::readFile(rig.out + '/' + kept + "_qwerty.txt"), gbk(Rig::rewritten(QStringLiteral("长名文章"))));
    EXPECT_EQ(fx::readFile(rig.out + "/原稿/in/" + kept + "（1）.txt"), QStringLiteral("长名文章").toUtf8());
    EXPECT_EQ(fx::readFile(rig.out + '/' + base + ".txt"), "taken");
    EXPECT_EQ(fx::tree(rig.in), QStringList{});
    EXPECT_EQ(rig.relay.requestCount(), 1u);
}

TEST(Monitor, NamesThatAreNotUtf8AreSkippedWithOneLinePerRun) {
    Rig rig;
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    // "中文.txt" in GBK bytes, as a zip made on Windows unpacks it.
    const QByteArray raw = QFile::encodeName(rig.in) + "/sub/\xD6\xD0\xCE\xC4.txt";
    QDir().mkpath(rig.in + "/sub");
    const int fd = ::creat(raw.constData(), 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\xC4\xDA\xC8\xDD", 4), 4);
    ::close(fd);
    rig.passes(3);

    const QStringList reported = rig.log.lines().filter(QStringLiteral("不是UTF-8"));
    ASSERT_EQ(reported.size(), 1) << rig.log.lines().join('|').toStdString();
    EXPECT_TRUE(reported[0].endsWith(QDir::toNativeSeparators(rig.in + "/sub/\\xd6\\xd0\\xce\\xc4.txt")))
        << reported[0].toStdString();
    EXPECT_EQ(rig.log.count(QStringLiteral("开始执行")), 1);
    EXPECT_EQ(rig.relay.requestCount(), 1u);
    EXPECT_EQ(::access(raw.constData(), F_OK), 0);  // never touched
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "原稿/in/a.txt"}));
}

TEST(Monitor, ARunKilledBeforeFilingIsFinishedAtTheNextStartWithoutAskingAgain) {
    Rig rig;
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    // Returning false ends the run after the output is saved and before the original is moved,
    // which leaves the disk as a kill at that moment would.
    rig.options.beforeFiling = [] { return false; };
    rig.passes(1);
    ASSERT_EQ(fx::tree(rig.in), QStringList{"a.txt"});
    ASSERT_EQ(fx::readFile(rig.out + "/a.txt"), gbk(Rig::rewritten(QStringLiteral("文章"))));
    // What a copy across file systems cut short leaves, and a half-written output of our own.
    fx::writeFile(rig.out + "/原稿/in/.zelvor-move-Ab12Cd", QStringLiteral("文").toUtf8());
    fx::writeFile(rig.out + "/.zelvor-move-x1y2z3", "half an output");

    rig.options.beforeFiling = nullptr;
    // The new run has to recognise that a.txt was already answered and only finish the move. The
    // request count covers both runs, so 1 means nothing was asked again; the two cleaned files
    // are the leftovers planted above, one in each folder.
    rig.passes(2);
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "原稿/in/a.txt"}));
    EXPECT_EQ(fx::readFile(rig.out + "/原稿/in/a.txt"), QStringLiteral("文章").toUtf8());
    EXPECT_EQ(fx::tree(rig.in), QStringList{});
    EXPECT_EQ(rig.relay.requestCount(), 1u);
    EXPECT_TRUE(rig.log.has(QStringLiteral("上次监控在移动原稿时中断")));
    EXPECT_TRUE(rig.log.has(QStringLiteral("已清理上次中断留下的临时文件：2个")));
}

TEST(Monitor, AnArticleChangedSinceAKilledRunIsRewrittenAgain) {
    Rig rig;
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    rig.options.beforeFiling = [] { return false; };
    rig.passes(1);
    // Changing the text after the interrupted run means the saved output no longer belongs to the
    // article. It is asked for again, and the new answer goes beside the old a.txt under a
    // suffixed name, making two requests in all.
    rig.article(QStringLiteral("a.txt"), QStringLiteral("改过的文章"));

    rig.options.beforeFiling = nullptr;
    rig.options.suffixLetters = [] { return QStringLiteral("qwerty"); };
    rig.passes(1);
    EXPECT_EQ(fx::readFile(rig.out + "/a_qwerty.txt"), gbk(Rig::rewritten(QStringLiteral("改过的文章"))));
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "a_qwerty.txt", "原稿/in/a.txt"}));
    EXPECT_EQ(rig.relay.requestCount(), 2u);
}

TEST(Monitor, AnOutputAlreadySavedWithTheSameTextIsNotWrittenTwice) {
    Rig rig;
    // The file already holds exactly the bytes the run would write, so the taken name does not
    // lead to a suffixed copy and the original is still filed.
    fx::writeFile(rig.out + "/a.txt", gbk(Rig::rewritten(QStringLiteral("文章"))));
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    rig.passes(1);
    EXPECT_EQ(fx::tree(rig.out), (QStringList{"a.txt", "原稿/in/a.txt"}));
    EXPECT_EQ(fx::tree(rig.in), QStringList{});
}

// A failed answer is asked for again on the next pass; an article that cannot be sent at all is
// reported once and left alone (no task line) while it stays as it is.
TEST(Monitor, ArticlesWithoutAUsableAnswerStayInPlace) {
    struct Case {
        const char* name;
        fx::HttpResponse relay;
        QByteArray article;
        qint64 size;  // grown to this size (sparse) when not 0
        QString prompt;
        QString logged;
        size_t requests;  // over two passes
        int loggedLines;
        int taskLines;
    };
    const QByteArray text = QStringLiteral("正文").toUtf8();
    // The last three numbers are requests, matching log lines and task lines over two passes. A
    // bad answer gives 2, 2, 2 because each pass tries again; an article that cannot be sent gives
    // 0, 1, 1. A prompt without its placeholder gives 0, 1, 0, as no task is started. Three
    // asterisks count as an empty answer because nothing is left after they are stripped, and an
    // article as long as the URL limit leaves no room for the rest of the address.
    const Case cases[] = {
        {"empty answer", answer(""), text, 0, {}, "AI改写失败", 2, 2, 2},
        {"only asterisks", answer("***"), text, 0, {}, "AI改写失败", 2, 2, 2},
        {"error status", {500, {}, ""}, text, 0, {}, "AI改写失败", 2, 2, 2},
        {"not json", {200, {}, "busy"}, text, 0, {}, "AI改写失败", 2, 2, 2},
        {"empty article", answer("x"), "", 0, {}, "文章为空", 0, 1, 1},
        {"blank article", answer("x"), " \r\n\t", 0, {}, "文章为空", 0, 1, 1},
        {"too big", answer("x"), text, kMaxArticleBytes + 1, {}, "文章太大", 0, 1, 1},
        {"too long for the relay", answer("x"), QByteArray(kRelayMaxUrlBytes, 'a'), 0, {}, "文章太长", 0, 1, 1},
        {"prompt without the article", answer("x"), text, 0, "请改写文章", "提示词中没有[文章内容]", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.relay.setHandler([&](const fx::HttpRequest&) { return c.relay; });
        // An empty prompt in the table means that the rig's own prompt stays.
        if (!c.prompt.isEmpty()) rig.form.setText(kPrompt, c.prompt);
        fx::writeFile(rig.in + "/a.txt", c.article);
        // Growing the file by resize passes the size limit without writing that much data.
        if (c.size > 0) {
            ASSERT_TRUE(QFile::resize(rig.in + "/a.txt", c.size));
        }
        rig.passes(2);
        EXPECT_EQ(fx::tree(rig.in), QStringList{"a.txt"});
        EXPECT_FALSE(fx::exists(rig.out + "/a.txt"));
        EXPECT_EQ(rig.log.count(c.logged), c.loggedLines) << rig.log.lines().join('|').toStdString();
        EXPECT_EQ(rig.log.count(QStringLiteral("开始执行第1任务")), c.taskLines);
        EXPECT_EQ(rig.relay.requestCount(), c.requests);
    }
}

// A copy in progress grows between passes (keeping its old time); only the finished article is sent.
TEST(Monitor, AnArticleIsTakenOnlyOnceItStopsGrowing) {
    Rig rig;
    // The settling time spans many 40 ms pass pauses, so the run sees the file several times
    // before it may take it.
    rig.options.settleMs = 500;
    rig.options.passPauseMs = 40;
    const QString path = rig.article(QStringLiteral("a.txt"), QStringLiteral("第一段"));
    // Put back after each append, so the modification time never shows a change and only the size
    // gives the growth away.
    const QDateTime stamp = QFileInfo(path).lastModified();
    int grown = 0;
    // Acts at the end of a pass: the first three calls each append one piece, and later calls wait
    // until the article has left the watched folder before stopping the run. The relay must
    // therefore see the first text with all three pieces in a single request.
    rig.log.onLine = [&](const QString& line) {
        if (line != QStringLiteral("继续监控文章")) return;
        if (grown == 3 && !fx::exists(path)) rig.stop.requestStop();  // filed: done
        if (grown >= 3) return;
        ++grown;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QStringLiteral("，又一段").toUtf8());
        // Flushed before the time is set, because data still buffered would be written on close
        // and move the modification time again.
        f.flush();
        f.setFileTime(stamp, QFileDevice::FileModificationTime);
    };
    // If the stop never came, 500 passes with 40 ms pauses would end the run after about 20
    // seconds.
    rig.passes(500);  // a bound: the stop above ends the run as soon as the article is filed
    EXPECT_EQ(grown, 3);
    EXPECT_EQ(rig.relay.requestCount(), 1u);
    EXPECT_EQ(fx::readFile(rig.out + "/a.txt"), gbk(Rig::rewritten(QStringLiteral("第一段，又一段，又一段，又一段"))));
    EXPECT_EQ(fx::tree(rig.in), QStringList{});
}

TEST(Monitor, AnEmptyArticleIsTakenUpOnceItHasText) {
    Rig rig;
    fx::writeFile(rig.in + "/a.txt");
    // The first pass finds the file empty and reports it; the hook then gives it text, so a later
    // pass of the same run has to notice the change and take it up.
    rig.log.onLine = [&](const QString& line) {
        if (line == QStringLiteral("继续监控文章") && fx::readFile(rig.in + "/a.txt").isEmpty())
            rig.article(QStringLiteral("a.txt"), QStringLiteral("后来写的"));
    };
    rig.passes(3);
    EXPECT_EQ(fx::readFile(rig.out + "/a.txt"), gbk(Rig::rewritten(QStringLiteral("后来写的"))));
    EXPECT_EQ(rig.log.count(QStringLiteral("文章为空")), 1);
}

// Settings that cannot work end the run at once with one line; a box emptied while the monitor runs
// is reported on each pass while it waits for a usable value.
TEST(Monitor, UnusableFoldersRefuseTheStartAndNothingIsTouched) {
    struct Case {
        const char* name;
        QString watched;  // "in", "out" or a literal path
        QString save;
        QString logged;
    };
    const Case cases[] = {
        {"empty watched folder", "", "out", "未设置监控文件夹"},
        {"blank save folder", "in", "  ", "未设置保存文件夹"},
        {"root as watched folder", "/", "out", "根目录"},
        {"root reached through a relative save folder", "in", "../../../../../../../../../../../..", "根目录"},
        {"save folder is the watched folder", "in", "in", "不能与保存文件夹相同"},
        {"save folder is a file", "in", "file", "保存文件夹不是文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Turns the table's words into paths of this rig and passes other values, such as the root
        // or blanks, through unchanged. The word file also creates a plain file where the save
        // folder would be.
        const auto place = [&](const QString& v) {
            if (v == QLatin1String("file")) return fx::writeFile(rig.out, "a file, not a folder");
            return v == QLatin1String("in") ? rig.in : v == QLatin1String("out") ? rig.out : v;
        };
        rig.form.setText(kWatched, place(c.watched));
        rig.form.setText(kSave, place(c.save));
        rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
        // Relative paths would resolve here: an empty box must not reach this folder either.
        const QString cwd = rig.tmp.path() + QStringLiteral("/cwd");
        fx::writeFile(cwd + "/b.txt", "other text");
        const QString previous = QDir::currentPath();
        // The working directory belongs to the whole process, so it is restored right after the
        // run. The relative save folder in the table resolves from here and needs at least as many
        // upward steps as this folder is deep to reach the root.
        QDir::setCurrent(cwd);
        EXPECT_TRUE(rig.passes(2));
        QDir::setCurrent(previous);

        EXPECT_EQ(rig.log.lines().size(), 1);
        EXPECT_TRUE(rig.log.has(c.logged)) << rig.log.lines().join('|').toStdString();
        EXPECT_EQ(fx::tree(rig.in), QStringList{"a.txt"});
        EXPECT_EQ(fx::tree(cwd), QStringList{"b.txt"});
        EXPECT_EQ(rig.relay.requestCount(), 0u);
    }
}

TEST(Monitor, NoTextServiceRefusesTheStart) {
    Rig rig;
    rig.app.services.setValue(settings::kRelayUrl, QString());
    rig.app.services.setValue(settings::kServiceKey, QString());
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    EXPECT_TRUE(rig.passes(2));
    EXPECT_EQ(rig.log.lines().size(), 1);
    EXPECT_TRUE(rig.log.has(QStringLiteral("未配置AI文本服务")));
    EXPECT_EQ(fx::tree(rig.in), QStringList{"a.txt"});
}

TEST(Monitor, AFolderEmptiedWhileRunningIsReportedOncePerPass) {
    Rig rig;
    rig.log.onLine = [&](const QString& line) {
        // The box is emptied at the end of the first pass, after a valid start, so the run is not
        // refused. The second and third pass each report it, which gives the count of 2.
        if (line == QStringLiteral("继续监控文章")) rig.form.setText(kWatched, QString());
    };
    EXPECT_FALSE(rig.passes(3));
    EXPECT_EQ(rig.log.count(QStringLiteral("未设置监控文件夹")), 2);
}

TEST(Monitor, ASaveFolderInsideTheWatchedFolderIsNotTakenUpAgain) {
    Rig rig;
    // The saved a.txt and the filed original now lie inside the watched tree. Taking either as an
    // article would add requests and files over the three passes.
    rig.form.setText(kSave, rig.in + QStringLiteral("/out"));
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    rig.passes(3);
    EXPECT_EQ(fx::tree(rig.in), (QStringList{"out/a.txt", "out/原稿/in/a.txt"}));
    EXPECT_EQ(rig.relay.requestCount(), 1u);
}

TEST(Monitor, AStopDuringThePauseBeforeTheRequestEndsTheJobAtOnce) {
    Rig rig;
    rig.options.promptPauseMs = 60'000;  // far longer than the test may take
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    rig.log.onLine = [&](const QString& line) {
        if (line != QStringLiteral("开始执行第1任务")) return;
        std::lock_guard lock(m);
        started = true;
        cv.notify_all();
    };
    std::thread job([&] { rig.passes(0); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started; });
    }
    rig.stop.requestStop();
    job.join();

    EXPECT_EQ(rig.log.lines(), (QStringList{"开始执行第1任务", "监控改写已停止：成功0篇，失败0篇"}));
    EXPECT_EQ(rig.relay.requestCount(), 0u);
    EXPECT_EQ(fx::tree(rig.in), QStringList{"a.txt"});
    EXPECT_FALSE(fx::exists(rig.out + "/a.txt"));
}

TEST(Monitor, ServiceVariablesOfTheUserDoNotReachTheTests) {
    // As the README suggests exporting them; the rig's own relay must still be the one asked.
    qputenv("ZELVOR_RELAY_URL", "http://127.0.0.1:9");
    // Both variables are set before the rig is built because its constructor clears them; set
    // afterwards, they would still be present during the run.
    qputenv("ZELVOR_TEXT_PROVIDER", "openai");
    Rig rig;
    rig.article(QStringLiteral("a.txt"), QStringLiteral("文章"));
    rig.passes(1);
    EXPECT_EQ(rig.relay.requestCount(), 1u);
    EXPECT_EQ(fx::tree(rig.in), QStringList{});
}

}  // namespace
