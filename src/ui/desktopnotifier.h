#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

struct JobEnd;

// What the desktop is told when a job ends: the outcome with the job's name, and its counts.
struct JobNotice {
    QString summary;  // "任务已完成：剪辑功能：开始转码"
    QString body;     // the line that ended the run ("转码完成：成功12个，失败1个"), else the counts of its last lines
};
// title: the job as the window names it.
JobNotice noticeFor(const QString& title, const JobEnd& end);
// The counts of the latest line that has any ("成功12个，失败1个", "共885张，失败0张"); empty when none.
QString countsOf(const QStringList& lines);

// Desktop notifications through the freedesktop Notifications service on a D-Bus connection, with the
// hint desktop-entry naming the application's desktop file (QGuiApplication::desktopFileName). Calls
// never wait for the bus; without a bus or a service, the first failure is reported and later ones
// are dropped quietly.
class DesktopNotifier : public QObject {
    Q_OBJECT
   public:
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);
    // The user's session bus.
    static DesktopNotifier& session();

    // unavailable gets one line the first time no notification could be delivered.
    void notify(const QString& summary, const QString& body, std::function<void(const QString&)> unavailable);

   private:
    void fail(const QString& why, const std::function<void(const QString&)>& unavailable);

    QDBusConnection bus_;
    bool told_ = false;
};
