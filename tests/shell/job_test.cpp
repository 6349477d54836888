#include "shell/job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <system_error>

#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/runlog.h"
#include "support/fixtures.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
const QString kButton = "按钮_测试";

struct Harness {
    Form form{ControlTable{{kButton, ControlKind::Button, "开始"}}};
    QuickLog log;
    AppContext app;
};

using fx::eventually;

// The button's job: a toggle with the start caption "开始", or a one-shot button.
JobSpec spec(bool toggle, JobFn run) {
    return JobSpec{.name = "t",
                   .window = "main",
                   .button = kButton,
                   .startCaption = "开始",
                   .toggle = toggle,
                   .run = std::move(run)};
}

// Starts real threads and counts the workers that have run to their very end (caption step included).
struct CountingStarter {
    std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
    std::thread operator()(std::function<void()> body) const {
        return std::thread([body = std::move(body), ended = ended] {
            body();
            ++*ended;
        });
    }
};
}  // namespace

TEST(StopToken, WaitEndsEarlyOnStop) {
    StopToken stop;
    EXPECT_TRUE(stop.wait(1, WaitUnit::Milliseconds));
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.requestStop();
    });
    EXPECT_FALSE(stop.wait(1, WaitUnit::Hours));  // returns as soon as stop is set
    t.join();
    EXPECT_FALSE(stop.wait(5, WaitUnit::Seconds));
    EXPECT_EQ(toMilliseconds(2, WaitUnit::Minutes), 120000);
}

TEST(BackgroundJob, ToggleStartsStopsAndResets) {
    Harness h;
    std::atomic<int> runs{0};
    std::atomic<bool> finishedByStop{false};
    JobSpec spec{.name = "t",
                 .window = "main",
                 .button = kButton,
                 .startCaption = "开始",
                 .toggle = true,
                 .run = [&](JobContext& ctx) {
                     ++runs;
                     if (!ctx.wait(1, WaitUnit::Hours)) finishedByStop = true;
                 }};
    BackgroundJob job(spec, h.form, h.log, h.app);

    job.click();
    EXPECT_EQ(h.form.text(kButton), "停止");
    EXPECT_TRUE(job.running());
    job.click();  // the stop half: caption back at once, the wait ends early
    EXPECT_EQ(h.form.text(kButton), "开始");
    ASSERT_TRUE(eventually([&] { return !job.running(); }));
    EXPECT_TRUE(finishedByStop);

    // A quick second start while nothing runs; a job that ends by itself resets its caption.
    spec.run = [&](JobContext&) { ++runs; };
    BackgroundJob quick(spec, h.form, h.log, h.app);
    quick.click();
    ASSERT_TRUE(eventually([&] { return h.form.text(kButton) == "开始"; }));
    EXPECT_EQ(runs, 2);
}

TEST(BackgroundJob, StoppedRunDoesNotResetANewerRun) {
    Harness h;
    std::atomic<bool> release{false};
    JobSpec spec{.name = "t",
                 .window = "main",
                 .button = kButton,
                 .startCaption = "开始",
                 .toggle = true,
                 .run = [&](JobContext& ctx) {
                     while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     ctx.wait(1, WaitUnit::Hours);
                 }};
    BackgroundJob job(spec, h.form, h.log, h.app);
    CountingStarter starter;
    job.setThreadStarter(starter);
    job.click();
    job.click();  // stop the first run (it is still busy)
    job.click();  // start a second
    release = true;
    ASSERT_TRUE(eventually([&] { return *starter.ended == 1; }));  // the first run is over
    EXPECT_EQ(h.form.text(kButton), "停止");
    job.click();
    EXPECT_EQ(h.form.text(kButton), "开始");
    job.join();
}

TEST(BackgroundJob, OneShotIsDisabledWhileItRuns) {
    Harness h;
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    JobSpec spec{
        .name = "o", .window = "main", .button = kButton, .startCaption = {}, .toggle = false, .run = [&](JobContext&) {
            ++runs;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }};
    BackgroundJob job(spec, h.form, h.log, h.app);
    job.click();
    EXPECT_FALSE(h.form.enabled(kButton));
    job.click();  // ignored while disabled
    release = true;
    ASSERT_TRUE(eventually([&] { return h.form.enabled(kButton); }));
    EXPECT_EQ(runs, 1);
}

TEST(BackgroundJob, StartLineAndStartLock) {
    Harness h;
    JobSpec spec{.name = "l",
                 .window = "main",
                 .button = kButton,
                 .startCaption = "开始",
                 .toggle = true,
                 .run = [](JobContext& ctx) { ctx.wait(1, WaitUnit::Hours); },
                 .startLockMs = 50,
                 .startLogLine = "开始"};
    BackgroundJob job(spec, h.form, h.log, h.app);
    job.click();
    EXPECT_TRUE(h.log.boxText().endsWith(" :开始\r\n"));
    EXPECT_FALSE(h.form.enabled(kButton));
    ASSERT_TRUE(eventually([&] { return h.form.enabled(kButton); }));
    // Destruction stops and joins the worker: no thread is left behind.
}

TEST(BackgroundJob, AFailedThreadStartLeavesNoJobAndSaysSo) {
    struct Case {
        bool toggle;
        QString captionAfter;
    };
    for (const Case& c : {Case{true, "停止"}, Case{false, "开始"}}) {
        SCOPED_TRACE(c.toggle ? "toggle" : "one-shot");
        Harness h;
        std::atomic<int> runs{0};
        JobSpec s = spec(c.toggle, [&](JobContext&) { ++runs; });
        s.startLockMs = 50;
        BackgroundJob job(s, h.form, h.log, h.app);
        job.setThreadStarter([](std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        EXPECT_NO_THROW(job.click());
        EXPECT_FALSE(job.running());
        EXPECT_EQ(h.form.text(kButton), c.captionAfter);
        EXPECT_TRUE(h.form.enabled(kButton));  // no start lock without a job
        const QStringList lines = h.log.boxText().split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains("任务无法启动")) << lines[0].toStdString();

        // The next click behaves as usual: a toggle returns to its start caption, then starts again.
        job.setThreadStarter({});
        if (c.toggle) {
            job.click();
            EXPECT_EQ(h.form.text(kButton), "开始");
        }
        job.click();
        ASSERT_TRUE(eventually([&] { return runs == 1 && !job.running(); }));
        EXPECT_EQ(h.form.text(kButton), "开始");
        ASSERT_TRUE(eventually([&] { return h.form.enabled(kButton); }));
    }
}

TEST(BackgroundJob, AnOlderRunEndingLeavesTheButtonToTheNewerRun) {
    for (const bool toggle : {true, false}) {
        SCOPED_TRACE(toggle ? "toggle" : "one-shot");
        Harness h;
        std::atomic<int> started{0};
        std::atomic<bool> release[2] = {false, false};
        BackgroundJob job(spec(toggle,
                               [&](JobContext& ctx) {
                                   const int me = started++;
                                   while (!release[me] && !ctx.stopped()) ctx.wait(2);
                               }),
                          h.form, h.log, h.app);
        CountingStarter starter;
        job.setThreadStarter(starter);
        // Two runs of one button, neither stopped (zelvor-cli and the windows start through start()).
        job.start();
        ASSERT_TRUE(eventually([&] { return started == 1; }));
        job.start();
        ASSERT_TRUE(eventually([&] { return started == 2; }));

        release[0] = true;  // the older run ends by itself while the newer one works
        ASSERT_TRUE(eventually([&] { return *starter.ended == 1; }));
        EXPECT_TRUE(job.running());
        if (toggle)
            EXPECT_EQ(h.form.text(kButton), "停止");
        else
            EXPECT_FALSE(h.form.enabled(kButton));

        release[1] = true;
        ASSERT_TRUE(eventually([&] { return *starter.ended == 2; }));
        EXPECT_EQ(h.form.text(kButton), "开始");
        EXPECT_TRUE(h.form.enabled(kButton));
    }
}

TEST(BackgroundJob, AStoppedRunNeverWritesItsButton) {
    // A stop that did not come from the button (the window closing) leaves the caption to whoever
    // stopped: the ending worker must not touch it. The next click returns the toggle to idle.
    Harness h;
    BackgroundJob job(spec(true, [](JobContext& ctx) { ctx.wait(1, WaitUnit::Hours); }), h.form, h.log, h.app);
    CountingStarter starter;
    job.setThreadStarter(starter);
    job.click();
    job.requestStop();
    ASSERT_TRUE(eventually([&] { return *starter.ended == 1; }));
    EXPECT_FALSE(job.running());
    EXPECT_EQ(h.form.text(kButton), "停止");
    job.click();
    EXPECT_EQ(h.form.text(kButton), "开始");
    EXPECT_FALSE(job.running());
}
