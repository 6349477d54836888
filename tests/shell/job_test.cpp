#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>

#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace {
const QString kButton = "按钮_测试";

struct Harness {
    Form form{ControlTable{{kButton, ControlKind::Button, "开始"}}};
    QuickLog log;
    AppContext app;
};

bool eventually(const std::function<bool()>& cond) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        if (cond()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}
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
    JobSpec spec{.name = "t", .window = "main", .button = kButton, .startCaption = "开始", .toggle = true,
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
    JobSpec spec{.name = "t", .window = "main", .button = kButton, .startCaption = "开始", .toggle = true,
                 .run = [&](JobContext& ctx) {
                     while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     ctx.wait(1, WaitUnit::Hours);
                 }};
    BackgroundJob job(spec, h.form, h.log, h.app);
    job.click();
    job.click();  // stop the first run (it is still busy)
    job.click();  // start a second
    release = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(h.form.text(kButton), "停止");
    job.click();
    EXPECT_EQ(h.form.text(kButton), "开始");
    job.join();
}

TEST(BackgroundJob, OneShotIsDisabledWhileItRuns) {
    Harness h;
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    JobSpec spec{.name = "o", .window = "main", .button = kButton, .startCaption = {}, .toggle = false,
                 .run = [&](JobContext&) {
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
    JobSpec spec{.name = "l", .window = "main", .button = kButton, .startCaption = "开始", .toggle = true,
                 .run = [](JobContext& ctx) { ctx.wait(1, WaitUnit::Hours); }, .startLockMs = 50,
                 .startLogLine = "开始"};
    BackgroundJob job(spec, h.form, h.log, h.app);
    job.click();
    EXPECT_TRUE(h.log.boxText().endsWith(" :开始\r\n"));
    EXPECT_FALSE(h.form.enabled(kButton));
    ASSERT_TRUE(eventually([&] { return h.form.enabled(kButton); }));
    // Destruction stops and joins the worker: no thread is left behind.
}
