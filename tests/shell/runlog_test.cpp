#include "shell/runlog.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>

#include "support/fixtures.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
QStringList boxLines(const BoxLog& log) {
    return log.boxText().split("\r\n", Qt::SkipEmptyParts);
}
}  // namespace

TEST(RunLog, LineFormsOfBothSinks) {
    RunLog main;
    main.append("开始");
    main.append("");
    // The box starts with the caption "运行日志"; the first line starts on a line of its own.
    const QStringList m = boxLines(main);
    ASSERT_EQ(m.size(), 3);
    EXPECT_EQ(m[0], "运行日志");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d 开始$").match(m[1]).hasMatch()) << m[1].toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d $").match(m[2]).hasMatch()) << m[2].toStdString();
    // The widget takes the same text in batches.
    EXPECT_EQ("运行日志" + main.takePending().text, main.boxText());

    QuickLog quick;
    quick.append("开始");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d :开始\r\n$").match(quick.boxText()).hasMatch());

    // Text kept from an earlier run whose last line has no break (edited by hand) stays apart too.
    quick.restoreText("上次\r\n手改");
    quick.append("再来");
    const QStringList q = boxLines(quick);
    ASSERT_EQ(q.size(), 3);
    EXPECT_EQ(q[1], "手改");
    EXPECT_TRUE(q[2].endsWith(" :再来")) << q[2].toStdString();
}

TEST(RunLog, EmptiesPastTheLimit) {
    struct Case {
        BoxLog* log;
        int limit;
        int captionLines;  // the main box starts with its caption
    };
    RunLog main;
    QuickLog quick;
    for (Case c : {Case{&main, 800, 1}, Case{&quick, 500, 0}}) {
        for (int i = 1; i <= c.limit; ++i) c.log->append(QString::number(i));
        EXPECT_EQ(c.log->counter(), c.limit);
        EXPECT_EQ(boxLines(*c.log).size(), c.limit + c.captionLines);
        c.log->append("next");  // empties the box and shows this line alone
        const QStringList lines = boxLines(*c.log);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].endsWith("next"));
        EXPECT_EQ(c.log->counter(), 0);
        BoxLog::Pending p = c.log->takePending();
        EXPECT_TRUE(p.cleared);
        EXPECT_EQ(p.text, c.log->boxText());
        // The next emptying comes limit + 1 appends later.
        for (int i = 0; i < c.limit; ++i) c.log->append("x");
        EXPECT_EQ(boxLines(*c.log).size(), c.limit + 1);
    }
}

// A text's line breaks (CR LF or LF) show as lines in the box and the daily file, its further lines
// set in, and it stays one entry for the counter; listeners (zelvor-cli) get one line with the breaks
// written out, so that a script reads one line per entry.
TEST(RunLog, LineBreaksShowAsLinesAndCountOnce) {
    struct Case {
        QString text;
        QStringList shown;  // after the time stamp: the lines the box and the file show
        QString heard;      // after the time stamp: what a listener gets
    };
    const Case cases[] = {
        {"a\r\nb", {"a", "    b"}, "a\\r\\nb"},
        {"标题\n正文第一段\n\n正文第二段",
         {"标题", "    正文第一段", "", "    正文第二段"},
         "标题\\n正文第一段\\n\\n正文第二段"},
        {"结尾换行\r\n\r\n", {"结尾换行"}, "结尾换行\\r\\n\\r\\n"},
        {"回车\r覆盖\t\x1b[2J",
         {"回车\\r覆盖\\t\\x1b[2J"},
         "回车\\r覆盖\\t\\x1b[2J"},  // other controls stay written out
        {"", {""}, ""},
    };
    QTemporaryDir dir;
    RunLog log;
    ASSERT_TRUE(log.attachFile(dir.path() + "/log.txt"));
    QStringList heard;
    log.addListener([&](const QString& line) { heard << line; });
    QString expectedFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard.toStdString());
        const QString before = log.boxText();
        heard.clear();
        log.append(c.text);
        const QString added = log.boxText().mid(before.size());
        const QRegularExpression stamp("^(\r\n)?\\d\\d:\\d\\d:\\d\\d ");
        const QRegularExpressionMatch m = stamp.match(added);
        ASSERT_TRUE(m.hasMatch()) << added.toStdString();
        EXPECT_EQ(added.mid(m.capturedLength()), c.shown.join("\r\n") + "\r\n");
        ASSERT_EQ(heard.size(), 1);
        EXPECT_EQ(heard[0].mid(9), c.heard);
        expectedFile += c.shown.join('\n') + '\n';
    }
    EXPECT_EQ(log.counter(), int(std::size(cases)));
    log.closeFile();
    QString file = QString::fromUtf8(fx::readFile(dir.path() + "/log.txt"));
    file.remove(QRegularExpression("(?m)^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[信息\\] "));
    EXPECT_EQ(file, expectedFile);

    // A box kept from an earlier run counts its entries, not its lines.
    QuickLog quick;
    quick.restoreText("12:00:00 :一\r\n    二\r\n\r\n    三\r\n12:00:01 :四\r\n");
    EXPECT_EQ(quick.counter(), 2);
}

TEST(RunLog, ControlCharactersAreWrittenOut) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"普通 text \\ path", "普通 text \\ path"},  // nothing to do; backslashes stay as they are
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {QString(QChar(0)) + "\x01\x1f\x7f", "\\x00\\x01\\x1f\\x7f"},
        {QString(QChar(0x85)) + QChar(0x9b) + QChar(0x9f) + QChar(0xa0), "\\x85\\x9b\\x9f" + QString(QChar(0xa0))},
        {QString(QChar(0x2028)) + QChar(0x2029), "\\u2028\\u2029"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeControls(c.in), c.out) << c.out.toStdString();
}

TEST(RunLog, AnAnswerCannotForgeAnEntryOrDriveATerminal) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/log.txt";
    RunLog log;
    ASSERT_TRUE(log.attachFile(path));
    QStringList heard;
    log.addListener([&](const QString& line) { heard << line; });
    const QString forged = "好\n[2026-01-01 00:00:00] [信息] 伪造的记录";
    const QString terminal = "\x1b]0;pwned\x07\x1b[2J\u009b2J";
    log.append(forged);
    log.append(terminal);
    log.closeFile();

    // The forged entry is a further line of the real one, set in: no line of the file or the box starts
    // like an entry but the program's own.
    const QStringList file = QString::fromUtf8(fx::readFile(path)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(file.size(), 3) << file.join('|').toStdString();
    EXPECT_TRUE(file[0].endsWith("] [信息] 好")) << file[0].toStdString();
    EXPECT_EQ(file[1], "    [2026-01-01 00:00:00] [信息] 伪造的记录");
    EXPECT_TRUE(file[2].endsWith("] [信息] \\x1b]0;pwned\\x07\\x1b[2J\\x9b2J")) << file[2].toStdString();
    const QStringList box = boxLines(log);
    ASSERT_EQ(box.size(), 4);  // the caption, then the two entries, the first on two lines
    EXPECT_EQ(box[2], "    [2026-01-01 00:00:00] [信息] 伪造的记录");
    EXPECT_EQ(box[3], heard[1]);
    ASSERT_EQ(heard.size(), 2);
    EXPECT_TRUE(heard[0].endsWith(" 好\\n[2026-01-01 00:00:00] [信息] 伪造的记录")) << heard[0].toStdString();
    for (const QString& line : box + heard)
        for (const QChar ch : line) EXPECT_FALSE(ch.unicode() < 0x20 || (ch.unicode() >= 0x7f && ch.unicode() <= 0x9f));
}

TEST(RunLog, TwoThreadsNeverInterleave) {
    QuickLog log;  // 500 limit: stay under it so every line remains in the box
    std::vector<QString> seen;
    std::mutex m;
    log.addListener([&](const QString& line) {
        std::lock_guard lock(m);
        seen.push_back(line);
    });
    const QString a(200, 'a'), b(200, 'b');
    std::thread t1([&] {
        for (int i = 0; i < 200; ++i) log.append(a);
    });
    std::thread t2([&] {
        for (int i = 0; i < 200; ++i) log.append(b);
    });
    t1.join();
    t2.join();
    const QStringList lines = boxLines(log);
    ASSERT_EQ(lines.size(), 400);
    for (const QString& l : lines) EXPECT_TRUE(l.endsWith(a) || l.endsWith(b)) << l.toStdString();
    EXPECT_EQ(seen.size(), 400u);
    // Listeners see the lines in box order.
    for (int i = 0; i < 400; ++i) EXPECT_EQ(seen[size_t(i)], lines[i]);
}
