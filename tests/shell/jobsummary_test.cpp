// The one line that ends a run: how it ended, then what it did.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobsummary.h"
#include "support/log_lines.h"

namespace {
struct Bench {
    Form form{ControlTable{}};
    fx::LogLines log;
    StopToken stop;
    AppContext app;
    JobContext ctx{form, log, stop, app, {}};
};

TEST(JobSummary, TheLineSaysHowTheRunEndedAndWhatItDid) {
    struct Case {
        const char* what;
        std::function<void(JobSummary&, Bench&)> run;
        QString line;
        JobOutcome outcome;
    };
    const Case cases[] = {
        {"finished", [](JobSummary& s, Bench&) {
             s.done(3);
             s.failed(1);
         }, "转码完成：成功3个，失败1个",
         JobOutcome::Finished},
        {"skips only when there are some",
         [](JobSummary& s, Bench&) {
             s.done(2);
             s.skipped(4);
         },
         "转码完成：成功2个，失败0个，跳过4个", JobOutcome::Finished},
        {"every item failed", [](JobSummary& s, Bench&) { s.failed(3); }, "转码失败：成功0个，失败3个",
         JobOutcome::Failed},
        {"stopped, with what it left",
         [](JobSummary& s, Bench& r) {
             s.setTotal(10);
             s.done(2);
             s.skipped(1);
             r.stop.requestStop();
         },
         "转码已停止：成功2个，失败0个，跳过1个，未处理7个", JobOutcome::Stopped},
        {"stopped after the last item", [](JobSummary& s, Bench& r) {
             s.setTotal(2);
             s.done(2);
             r.stop.requestStop();
         },
         "转码已停止：成功2个，失败0个", JobOutcome::Stopped},
        {"could do nothing", [](JobSummary& s, Bench&) { s.fail(QStringLiteral("素材目录里没有文件：/m")); },
         "转码失败：素材目录里没有文件：/m", JobOutcome::Failed},
        {"failed midway",
         [](JobSummary& s, Bench&) {
             s.done(1);
             s.fail(QStringLiteral("操作记录无法写入"));
         },
         "转码失败：操作记录无法写入；成功1个，失败0个", JobOutcome::Failed},
        {"a note", [](JobSummary& s, Bench&) {
             s.failed(1);
             s.note(QStringLiteral("1个视频短于第5秒"));
         },
         "转码失败：成功0个，失败1个（1个视频短于第5秒）", JobOutcome::Failed},
        {"the run's own words and unit",
         [](JobSummary& s, Bench&) {
             s.words(QStringLiteral("恢复"), QStringLiteral("失败"), QString());
             s.done(2);
             s.skipped(5);  // a count without a word is left out
         },
         "转码完成：恢复2个，失败0个", JobOutcome::Finished},
        {"steps of a plan on top of what was counted",
         [](JobSummary& s, Bench& r) {
             s.failed(1);
             s.expectMore(4);
             s.done(1);
             r.stop.requestStop();
         },
         "转码已停止：成功1个，失败1个，未处理3个", JobOutcome::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench r;
        {
            JobSummary s(r.ctx, QStringLiteral("转码"));
            c.run(s, r);
            EXPECT_EQ(s.outcome(), c.outcome);
        }
        // Written once, as the job goes out of scope, and kept as the run's last word.
        EXPECT_EQ(r.log.lines, QStringList{c.line});
        EXPECT_EQ(r.ctx.endLine, c.line);
        EXPECT_EQ(r.ctx.endOutcome, c.outcome);
        EXPECT_EQ(r.ctx.summary, nullptr);
    }
}

TEST(JobSummary, OneLineWhateverWayTheJobLeaves) {
    // Finished by hand: the destructor adds nothing.
    Bench a;
    {
        JobSummary s(a.ctx, QStringLiteral("截图"), QStringLiteral("张"));
        EXPECT_EQ(a.ctx.summary, &s);
        s.done();
        s.finish();
        s.done();
    }
    EXPECT_EQ(a.log.lines, QStringList{QStringLiteral("截图完成：成功1张，失败0张")});

    // The job's own line stands for the summary, with the outcome of the counts.
    Bench b;
    {
        JobSummary s(b.ctx, QStringLiteral("改名"));
        s.failed(2);
        s.finishWith(QStringLiteral("共2个：成功0个，未改名0个，失败2个"));
    }
    EXPECT_EQ(b.log.lines, QStringList{QStringLiteral("共2个：成功0个，未改名0个，失败2个")});
    EXPECT_EQ(b.ctx.endOutcome, JobOutcome::Failed);

    // A refusal before any work said why already; its line is the run's last word.
    Bench c;
    {
        JobSummary s(c.ctx, QStringLiteral("改名"));
        c.ctx.refuse(QStringLiteral("请先设置要处理的素材目录"));
    }
    EXPECT_EQ(c.log.lines, QStringList{QStringLiteral("请先设置要处理的素材目录")});
    EXPECT_EQ(c.ctx.endLine, QStringLiteral("请先设置要处理的素材目录"));
    EXPECT_EQ(c.ctx.endOutcome, JobOutcome::Failed);
}

TEST(JobSummary, CountsFromSeveralThreadsAddUp) {
    Bench r;
    {
        JobSummary s(r.ctx, QStringLiteral("去水印"), QStringLiteral("张"));
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&s] {
                for (int i = 0; i < 1000; ++i) i % 2 ? s.done() : s.failed();
            });
        for (std::thread& w : workers) w.join();
    }
    EXPECT_EQ(r.log.lines, QStringList{QStringLiteral("去水印完成：成功2000张，失败2000张")});
}
}  // namespace
