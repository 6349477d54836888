// A run's bar as the Form holds it: the whole run, "第N/M个", the time left once it can be told,
// and how the run ended. The clock is the test's own, so nothing here waits or measures time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include "shell/appcontext.h"
#include "shell/control_rows.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobprogress.h"
#include "support/fixtures.h"
#include "support/log_lines.h"

namespace {
const QString kBar = QStringLiteral("进度条_测试");

struct Bench {
    Form form{ControlTable{rows::progress(kBar)}};
    fx::LogLines log;
    StopToken stop;
    AppContext app;
    JobContext ctx{form, log, stop, app, {}};
    qint64 now = 0;
    JobProgress::Clock clock() {
        return [this] { return now; };
    }
    int percent() const { return form.text(kBar).section(u'|', 0, 0).toInt(); }
    QString caption() const { return form.text(kBar).section(u'|', 1); }
};

// The minutes of "剩余约N分钟", or -1.
int minutesLeft(const QString& caption) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("剩余约(\\d+)分钟")).match(caption);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST(JobProgress, TheBarShowsTheWholeRunItemByItem) {
    Bench r;
    {
        JobProgress p(r.ctx, kBar, 30, r.clock());
        EXPECT_EQ(r.form.text(kBar), QStringLiteral("0|0%  第1/30个"));
        p.at(2, 0.5);  // two done, half of the third: 2.5 of 30
        EXPECT_EQ(r.form.text(kBar), QStringLiteral("8|8%  第3/30个"));
        p.part(0.98);  // the current file's own percent never stands for the run's
        EXPECT_EQ(r.percent(), 9);
        EXPECT_FALSE(r.caption().contains(QStringLiteral("98")));
        EXPECT_FALSE(r.caption().contains(QStringLiteral("%%")));
        p.at(29, 1);  // a run is 100 % only once it has finished
        EXPECT_EQ(r.percent(), 99);
        p.finish();
        EXPECT_EQ(r.form.text(kBar), QStringLiteral("100|完成：30/30个"));
        p.at(3);  // nothing moves a finished bar back
    }
    EXPECT_EQ(r.form.text(kBar), QStringLiteral("100|完成：30/30个"));
}

TEST(JobProgress, TheTimeLeftComesOnceThePaceCanBeJudged) {
    Bench r;
    JobProgress p(r.ctx, kBar, 100, r.clock());
    // A first item after half a second: no estimate from one quick item.
    r.now = 500;
    p.at(1);
    EXPECT_FALSE(r.caption().contains(QStringLiteral("剩余")));
    // Three items and more than a second: 1 s an item, 97 to go.
    r.now = 3000;
    p.at(3);
    EXPECT_EQ(r.caption(), QStringLiteral("3%  第4/100个  剩余约2分钟"));

    // A slow start with a single long item: told after some seconds, from its part.
    Bench slow;
    JobProgress one(slow.ctx, kBar, 1, slow.clock());
    slow.now = 4000;
    one.part(0.4);
    EXPECT_FALSE(slow.caption().contains(QStringLiteral("剩余")));
    slow.now = 6000;
    one.part(0.3);  // 6 s for 30 %: 14 s to go
    EXPECT_EQ(slow.caption(), QStringLiteral("30%  第1/1个  剩余约15秒"));
}

TEST(JobProgress, TheEstimateIsSteady) {
    Bench r;
    JobProgress p(r.ctx, kBar, 200, r.clock());
    // Ten seconds an item, every item: the minutes left only ever go down, one at a time.
    int last = -1;
    for (int i = 1; i <= 100; ++i) {
        r.now = i * 10000;
        p.at(i);
        const int m = minutesLeft(r.caption());
        ASSERT_GE(m, 0) << r.caption().toStdString();
        if (last >= 0) {
            EXPECT_LE(m, last);
            EXPECT_GE(m, last - 1);
        }
        last = m;
    }
    EXPECT_EQ(last, 17);  // 100 items of 10 s
    // One item that takes a minute moves the estimate a little, not to the pace of that item.
    r.now += 60000;
    p.at(101);
    EXPECT_LE(minutesLeft(r.caption()), 20) << r.caption().toStdString();
    EXPECT_GE(minutesLeft(r.caption()), 16) << r.caption().toStdString();
}

TEST(JobProgress, TheBarSaysHowTheRunEnded) {
    Bench stopped;
    {
        JobProgress p(stopped.ctx, kBar, 30, stopped.clock());
        p.at(12, 0.3);
        stopped.stop.requestStop();
    }
    EXPECT_EQ(stopped.form.text(kBar), QStringLiteral("41|已停止：完成12/30个"));

    Bench broken;
    {
        JobProgress p(broken.ctx, kBar, 4, broken.clock());
        p.at(1);
    }
    EXPECT_EQ(broken.form.text(kBar), QStringLiteral("25|已结束：完成1/4个"));

    Bench empty;
    { JobProgress p(empty.ctx, kBar, 0, empty.clock()); }
    EXPECT_EQ(empty.form.text(kBar), QStringLiteral("0|没有要处理的项目"));
}

TEST(JobProgress, TimeLeftWords) {
    const struct {
        qint64 ms;
        const char* words;
    } cases[] = {
        {0, "剩余不到10秒"},          {9000, "剩余不到10秒"},      {41000, "剩余约45秒"},
        {59000, "剩余约60秒"},         {61000, "剩余约2分钟"},       {3540000, "剩余约59分钟"},
        {3600000, "剩余约1小时"},      {4800000, "剩余约1小时20分钟"}, {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(JobProgress::timeLeftText(c.ms), QString::fromUtf8(c.words)) << c.ms;
}

// A worker may report thousands of times: the window hears of a bar a few times, and last of its
// latest value.
TEST(JobProgress, TheFormTellsTheWindowOfABarInBatches) {
    Form form(ControlTable{rows::progress(kBar)});
    int told = 0;
    QString lastTold;
    QObject::connect(&form, &Form::changed, [&](const QString& name) {
        ++told;
        lastTold = form.text(name);
    });
    for (int i = 1; i <= 1000; ++i) form.setText(kBar, QStringLiteral("%1|第%1/1000个").arg(i));
    EXPECT_EQ(told, 0);  // told on the Form's own thread, later
    EXPECT_TRUE(fx::eventually([&] { return lastTold == QStringLiteral("1000|第1000/1000个"); }, 5000));
    EXPECT_LT(told, 100);
}
}  // namespace
