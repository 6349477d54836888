#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "shell/job.h"
#include "shell/tool.h"

class DesktopNotifier;
class Form;
class JobRegistry;
class LogSink;
class QWidget;
class WindowHost;
struct AppContext;

// The push buttons of one window: the job of each button the registry has under the window's name,
// and its folder pickers. Every other button goes to the window's own handler.
class WindowButtons {
   public:
    WindowButtons(QWidget* window, Form& form, LogSink& log, AppContext& app, QList<FolderPick> pickers);
    ~WindowButtons();

    // Creates the jobs and connects every button of the form's table; host answers the jobs' questions
    // and gives them the window's services. other: called for a click on a button that has neither a
    // job nor a picker.
    void wire(const JobRegistry& registry, const QString& windowName, WindowHost* host,
              std::function<void(const QString&)> other);
    BackgroundJob* job(const QString& button) const { return jobs_.value(button).get(); }
    // What a click that starts a worker job goes through first; the gate calls start when the job
    // may begin (at once, or later, e.g. once the keyring has answered). Clicks on the same button
    // while it waits are ignored. Stopping, and jobs that run in the click handler, never wait.
    using StartGate = std::function<void(std::function<void()> start)>;
    void setStartGate(StartGate gate) { startGate_ = std::move(gate); }
    // The buttons whose job runs now.
    QStringList running() const;
    bool isPicker(const QString& button) const;
    // Stops every job and waits for its workers; a start still at the gate is dropped.
    void stopAll();
    // Asks every job to stop and returns at once; a start still at the gate is dropped, and no job
    // ending from now on is told on the desktop (the program is ending).
    void requestStopAll();
    // The job as a person knows it: its page's caption and its button's ("剪辑功能：开始转码").
    QString jobTitle(const QString& button) const;

    // A job that ran at least this long and ends while the window is not the active one is told on
    // the desktop (unless the notify_done setting is off) and the window asks for attention.
    static constexpr qint64 kNotifyAfterMs = 10'000;
    void setNotifyAfter(qint64 ms) { notifyAfterMs_ = ms; }
    // Where those notices go; none: the session bus.
    void setNotifier(DesktopNotifier* notifier) { notifier_ = notifier; }

   private:
    // A job's preview: its planning runs as a job of the preview button, and hands its result to the
    // dialog it was started for.
    struct Preview {
        QString startButton;
        struct Channel;
        std::shared_ptr<Channel> channel;
    };
    void click(const QString& name);
    void openPreview(const QString& previewButton);
    void planPreview(const QString& previewButton);
    void runPreview(const QString& previewButton);
    // The page and the group a button stands in ("文件改名：批量处理标题名前的数字").
    QString placeOf(const QString& button) const;
    void jobEnded(const JobEnd& end);  // any thread
    void tellEnd(const JobEnd& end);   // the window's thread

    QWidget* window_;
    Form& form_;
    LogSink& log_;
    AppContext& app_;
    QList<FolderPick> pickers_;
    std::function<void(const QString&)> other_;
    QHash<QString, std::shared_ptr<BackgroundJob>> jobs_;
    QHash<QString, Preview> previews_;  // by preview button
    StartGate startGate_;
    QSet<QString> atGate_;
    unsigned gateEpoch_ = 0;
    std::atomic<qint64> notifyAfterMs_{kNotifyAfterMs};
    std::atomic<bool> stoppingAll_{false};
    DesktopNotifier* notifier_ = nullptr;
};
