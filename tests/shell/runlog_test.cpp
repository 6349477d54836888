#include <gtest/gtest.h>

#include <QRegularExpression>
#include <thread>

#include "shell/runlog.h"

namespace {
QStringList boxLines(const BoxLog& log) { return log.boxText().split("\r\n", Qt::SkipEmptyParts); }
}  // namespace

TEST(RunLog, LineFormsOfBothSinks) {
    RunLog main;
    main.append("开始");
    main.append("");
    // The box starts with "运行日志" and no line break: the first line follows on the same line.
    const QStringList m = boxLines(main);
    ASSERT_EQ(m.size(), 2);
    EXPECT_TRUE(QRegularExpression("^运行日志\\d\\d:\\d\\d:\\d\\d 开始$").match(m[0]).hasMatch()) << m[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d $").match(m[1]).hasMatch()) << m[1].toStdString();

    QuickLog quick;
    quick.append("开始");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d :开始\r\n$").match(quick.boxText()).hasMatch());
}

TEST(RunLog, EmptiesPastTheLimit) {
    struct Case {
        BoxLog* log;
        int limit;
    };
    RunLog main;
    QuickLog quick;
    for (Case c : {Case{&main, 800}, Case{&quick, 500}}) {
        for (int i = 1; i <= c.limit; ++i) c.log->append(QString::number(i));
        EXPECT_EQ(c.log->counter(), c.limit);
        EXPECT_EQ(boxLines(*c.log).size(), c.limit);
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

TEST(RunLog, MultiLineTextCountsOnce) {
    QuickLog log;
    log.append("a\r\nb");
    EXPECT_EQ(log.counter(), 1);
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
    std::thread t1([&] { for (int i = 0; i < 200; ++i) log.append(a); });
    std::thread t2([&] { for (int i = 0; i < 200; ++i) log.append(b); });
    t1.join();
    t2.join();
    const QStringList lines = boxLines(log);
    ASSERT_EQ(lines.size(), 400);
    for (const QString& l : lines) EXPECT_TRUE(l.endsWith(a) || l.endsWith(b)) << l.toStdString();
    EXPECT_EQ(seen.size(), 400u);
    // Listeners see the lines in box order.
    for (int i = 0; i < 400; ++i) EXPECT_EQ(seen[size_t(i)], lines[i]);
}
