#include "ui/desktopnotifier.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <atomic>

#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "support/fixtures.h"
#include "ui/windowbuttons.h"

[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
// A session bus of the test's own: a dbus-daemon it starts and stops.
class PrivateBus {
   public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon_.waitForStarted(10000)) return;
        for (int i = 0; i < 100 && !daemon_.canReadLine(); ++i) daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    bool up() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

   private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The desktop's notification service as far as Notify goes.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
   public:
    struct Call {
        QString app, summary, body;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;

   public Q_SLOTS:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        (void)replaces, (void)icon, (void)actions;
        calls.push_back({app, summary, body, hints, timeout});
        return uint(calls.size());
    }
};

// A window with one page 剪辑功能 and two job buttons: a one-shot that logs the counts it is told,
// and a toggle that runs until stopped.
struct JobWindow {
    QWidget window;
    AppContext app;
    QuickLog log;
    Form form{ControlTable{{QStringLiteral("按钮_转码"), ControlKind::Button, QStringLiteral("开始转码")},
                           {QStringLiteral("按钮_监控"), ControlKind::Button, QStringLiteral("开始监控")}}};
    JobRegistry registry;
    std::unique_ptr<WindowButtons> buttons;
    std::atomic<int> nextCount{0};

    explicit JobWindow(DesktopNotifier* notifier) {
        auto* tabs = new QTabWidget(&window);
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        for (const char* name : {"按钮_转码", "按钮_监控"}) {
            auto* b = new QPushButton(page);
            b->setObjectName(QString::fromUtf8(name));
            layout->addWidget(b);
        }
        tabs->addTab(page, QStringLiteral("剪辑功能"));
        registry.add(JobSpec{.name = QStringLiteral("transcode"),
                             .window = QStringLiteral("test"),
                             .button = QStringLiteral("按钮_转码"),
                             .startCaption = QStringLiteral("开始转码"),
                             .toggle = false,
                             .run = [this](JobContext& ctx) {
                                 ctx.log.append(QStringLiteral("转码结束：成功%1个，失败0个").arg(nextCount.load()));
                             }});
        registry.add(JobSpec{.name = QStringLiteral("monitor"),
                             .window = QStringLiteral("test"),
                             .button = QStringLiteral("按钮_监控"),
                             .startCaption = QStringLiteral("开始监控"),
                             .run = [](JobContext& ctx) {
                                 ctx.log.append(QStringLiteral("监控中"));
                                 while (ctx.wait(20)) {
                                 }
                             }});
        buttons = std::make_unique<WindowButtons>(&window, form, log, app, QList<FolderPick>{});
        buttons->wire(registry, QStringLiteral("test"), nullptr, {});
        buttons->setNotifier(notifier);
        buttons->setNotifyAfter(0);
    }
    // One run of the one-shot job, whose last line counts n; returns once it has ended.
    void transcode(int n) {
        nextCount = n;
        BackgroundJob* job = buttons->job(QStringLiteral("按钮_转码"));
        job->click();
        EXPECT_TRUE(fx::eventually([&] { return !job->running(); }));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};
}  // namespace

TEST(JobNotice, OutcomeAndCountsOfAnEnd) {
    struct Case {
        QStringList lines;
        bool stopped, refused;
        QString summary, body;
        QString ended = {};  // the line the run ended with (JobEnd::summary); empty: none
        JobOutcome outcome = JobOutcome::Finished;
    };
    const QString t = QStringLiteral("剪辑功能：开始转码");
    const Case cases[] = {
        {{"转码中：a.mp4", "转码结束：成功12个，失败1个"},
         false,
         false,
         "任务已完成（有失败）：" + t,
         "成功12个，失败1个"},
        {{"转码结束：成功12个，失败0个", "已打开目录"}, false, false, "任务已完成：" + t, "成功12个，失败0个"},
        {{"转码结束：成功0个，失败3个"}, false, false, "任务失败：" + t, "成功0个，失败3个"},
        {{"下载结束：/a/，共885张，失败0张"}, false, false, "任务已完成：" + t, "共885张，失败0张"},
        {{"下载结束：/a/，共4张，失败4张"}, false, false, "任务失败：" + t, "共4张，失败4张"},
        // The AI rename's last two lines; the files it left as they were are told too.
        {{"改名结束，请检查是否改名成功", "共5个：成功3个，未改名1个，失败1个"},
         false,
         false,
         "任务已完成（有失败）：" + t,
         "共5个，成功3个，未改名1个，失败1个"},
        {{"改名结束，请检查是否改名成功", "共2个：成功0个，未改名2个，失败0个"},
         false,
         false,
         "任务已完成：" + t,
         "共2个，成功0个，未改名2个，失败0个"},
        {{"改名结束，请检查是否改名成功", "共3个：成功0个，未改名0个，失败3个"},
         false,
         false,
         "任务失败：" + t,
         "共3个，成功0个，未改名0个，失败3个"},
        {{"转码中：b.mp4"}, true, false, "任务已停止：" + t, "转码中：b.mp4"},
        {{"未设置文本服务地址"}, false, true, "任务失败：" + t, "未设置文本服务地址"},
        {{}, false, false, "任务已完成：" + t, ""},
        // The line the run ended with is the notice, whatever came after it (a pause line).
        {{"封面保存成功：/a/b.jpg", "稍等30秒后继续下一组图片生成"},
         false,
         false,
         "任务已完成：" + t,
         "封面制作完成：成功2个，失败0个",
         "封面制作完成：成功2个，失败0个"},
        {{"截图失败：成功0个，失败1个（1个视频短于第5秒，请把截图的秒数改小）"},
         false,
         false,
         "任务失败：" + t,
         "截图失败：成功0个，失败1个（1个视频短于第5秒，请把截图的秒数改小）",
         "截图失败：成功0个，失败1个（1个视频短于第5秒，请把截图的秒数改小）",
         JobOutcome::Failed},
        {{"去水印完成：成功9张，失败1张"},
         false,
         false,
         "任务已完成（有失败）：" + t,
         "去水印完成：成功9张，失败1张",
         "去水印完成：成功9张，失败1张"},
        {{"转码已停止：成功1个，失败0个，未处理3个"},
         true,
         false,
         "任务已停止：" + t,
         "转码已停止：成功1个，失败0个，未处理3个",
         "转码已停止：成功1个，失败0个，未处理3个",
         JobOutcome::Stopped},
        {{"素材目录不存在：/a"}, false, true, "任务失败：" + t, "素材目录不存在：/a", "素材目录不存在：/a",
         JobOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString() + " " + c.body.toStdString());
        const JobNotice n = noticeFor(
            t, JobEnd{QStringLiteral("按钮_转码"), 20000, c.stopped, c.refused, c.lines, c.ended, c.outcome});
        EXPECT_EQ(n.summary, c.summary);
        EXPECT_EQ(n.body, c.body);
    }
}

// Only a run that lasted long enough, ended behind another window, with the setting on, and not
// stopped by the window itself is told; it reaches the Notifications service on the session bus.
TEST(DesktopNotifier, ALongJobEndingBehindAnotherWindowIsToldOnTheSessionBus) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "dbus-daemon could not be started (package dbus-daemon)";
    QDBusConnection service = bus.connect(QStringLiteral("fake-notifications"));
    FakeNotifications fake;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
    DesktopNotifier notifier(bus.connect(QStringLiteral("program")));
    JobWindow w(&notifier);
    // As the program's start names its desktop file.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.zelvor.Zelvor"));

    w.transcode(1);  // told
    ASSERT_TRUE(fx::eventually([&] { return fake.calls.size() == 1; }));
    EXPECT_EQ(fake.calls[0].app, QStringLiteral("Zelvor"));
    EXPECT_EQ(fake.calls[0].hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("io.github.zelvor.Zelvor"));
    EXPECT_EQ(fake.calls[0].summary, QStringLiteral("任务已完成：剪辑功能：开始转码"));
    EXPECT_EQ(fake.calls[0].body, QStringLiteral("成功1个，失败0个"));
    EXPECT_EQ(fake.calls[0].timeout, -1);

    // The setting off, then back to its default (on).
    w.app.services.setValue(settings::kNotifyDone, QStringLiteral("0"));
    w.transcode(2);
    w.app.services.setValue(settings::kNotifyDone, QString());
    w.buttons->setNotifyAfter(60'000);
    w.transcode(3);  // too short
    w.buttons->setNotifyAfter(0);
    BackgroundJob* monitor = w.buttons->job(QStringLiteral("按钮_监控"));
    monitor->click();
    ASSERT_TRUE(fx::eventually([&] { return monitor->running(); }));
    w.buttons->stopAll();  // stopped by the window as it goes: not news
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    w.form.setText(QStringLiteral("按钮_监控"), QStringLiteral("开始监控"));  // as a window shown again has it
    w.window.show();
    w.window.activateWindow();
    if (fx::eventually([&] { return w.window.isActiveWindow(); }, 2000)) w.transcode(4);  // the user is looking
    w.window.hide();
    ASSERT_TRUE(fx::eventually([&] { return !w.window.isActiveWindow(); }));

    monitor->click();
    ASSERT_TRUE(fx::eventually([&] { return monitor->running(); }));
    monitor->click();  // the user stops it
    ASSERT_TRUE(fx::eventually([&] { return !monitor->running(); }));
    w.transcode(5);
    // The bus keeps one connection's calls in order: nothing came between the first and these two.
    ASSERT_TRUE(fx::eventually([&] { return fake.calls.size() >= 3; }));
    EXPECT_EQ(fake.calls.size(), 3);
    EXPECT_EQ(fake.calls[1].summary, QStringLiteral("任务已停止：剪辑功能：开始监控"));
    EXPECT_EQ(fake.calls[1].body, QStringLiteral("监控中"));
    EXPECT_EQ(fake.calls[2].body, QStringLiteral("成功5个，失败0个"));
    EXPECT_FALSE(w.log.boxText().contains(QStringLiteral("桌面通知")));
}

// Without a session bus, or without a service on it, nothing is shown and one line says so once.
TEST(DesktopNotifier, WithoutABusOrServiceOneLineSaysSoOnce) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    struct Case {
        const char* what;
        QDBusConnection connection;
        QString line;
    };
    const Case cases[] = {
        {"no bus",
         QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/zelvor-bus"), QStringLiteral("no-bus")),
         QStringLiteral("无法发出桌面通知（没有桌面会话总线）；同样的情况之后不再记录")},
        {"no service", bus.connect(QStringLiteral("no-service")),
         QStringLiteral("无法发出桌面通知（桌面没有通知服务）；同样的情况之后不再记录")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopNotifier notifier(c.connection);
        JobWindow w(&notifier);
        w.transcode(1);
        w.transcode(2);
        ASSERT_TRUE(fx::eventually([&] { return w.log.boxText().contains(c.line); }));
        w.transcode(3);
        // Answers on one connection come in order: once this one is back, so are the failures.
        c.connection.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        EXPECT_EQ(w.log.boxText().count(QStringLiteral("无法发出桌面通知")), 1) << w.log.boxText().toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

#include "notifier_test.moc"
