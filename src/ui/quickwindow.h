#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QWidget>
#include <map>
#include <memory>

#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "shell/tool.h"
#include "ui/windowhost.h"

struct AppContext;
class JobRegistry;
class FormBinding;
namespace platform {
class GlobalHotkeys;
}
class LogView;
class QTimer;
class SecretStore;
class WindowButtons;

// The quick tools window: one page per registered quick tool over one Form, the quick log below them, and a state
// file that brings the input controls back at the next opening. Closed while its jobs run, it only
// hides: they run to their end, and the window goes once they are done (or the program ends).
class QuickWindow : public QWidget {
    Q_OBJECT
   public:
    // What the window asks for on a screen with room for it.
    static constexpr QSize kDefaultSize{1196, 720};
    static inline const QString kCaption =
        QStringLiteral("快捷工具 当前版本v 2026.3.19更新     如有功能需求，请联系客服增加");

    // form: the window's values, built from its control table by the caller; jobs: where the window
    // finds the job of each of its buttons; log and secrets outlive the window.
    QuickWindow(AppContext& app, QuickLog& log, std::unique_ptr<Form> form, const JobRegistry& jobs,
                SecretStore& secrets, QWidget* parent = nullptr);
    ~QuickWindow() override;

    Form& form() { return *form_; }
    FormBinding& binding() { return *binding_; }
    BackgroundJob* job(const QString& button) const;
    QString stateFile() const { return stateFile_; }
    // Stops every job of this window and waits for its workers.
    void stopAllJobs();
    // The buttons whose jobs run now, and by their job names the running jobs of entered pages.
    QStringList runningJobs() const;
    // The program ends: every job still running is stopped with one line in runLog, then the window
    // saves its state and closes.
    void quit(LogSink& runLog);
    // The program ends: every job is asked to stop (and every open question answered Cancel);
    // returns at once.
    void requestStopAll();
    // The program ends without waiting for jobs that did not stop: the state is saved and the window
    // hides; its jobs' threads are left to the end of the process.
    void leaveRunning();
    // What a job is called in a log line: its page and its button (or its name, for a page's job).
    QString jobTitle(const QString& button) const;

   Q_SIGNALS:
    // Closed while jobs run: the window hid and they go on (their titles: page and button).
    void hiddenWhileRunning(const QStringList& jobs);

   public Q_SLOTS:
    void onPageChanged(int index);

   protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

   private:
    void wireButtons(QList<FolderPick> pickers);
    // Buttons the window serves itself (no job): a tool's hotkey registration.
    void onButton(const QString& name);
    void restoreState();
    void saveState();
    void shutDown();
    // The secrets from the store, each into its box while the box still shows what it got before.
    void takeSecrets();
    QStringList secretBoxes() const;
    void registerHotkeys(const GlobalKeys& keys);
    void onHotkey(int id);

    AppContext& app_;
    QuickLog& log_;
    std::unique_ptr<Form> form_;
    const JobRegistry& registry_;
    SecretStore& store_;
    QList<SecretBox> secrets_;  // boxes of its tools kept in the keyring, never in the state file
    FormBinding* binding_ = nullptr;
    LogView* logView_ = nullptr;
    std::unique_ptr<WindowButtons> buttons_;
    // Grabbed at the first press of the register button; released when the window closes.
    std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
    QString stateFile_;
    bool restored_ = false;
    bool saved_ = false;
    bool stateRefused_ = false;  // the file is there but was not read: a save would destroy it
    bool refusalNoted_ = false;
    QList<ChangeHook> hooks_;  // of the tools on its pages
    QList<GlobalKeys> keys_;   // of the tools on its pages that hold system-wide keys
    QSet<QString> leftOutNoted_;  // boxes already said to be too large for the state file
    bool quitting_ = false;
    QTimer* closeWhenIdle_ = nullptr;  // while hidden with jobs running
    QHash<QString, QString> shown_;    // what each secret box got from the store, or last gave to it

    // Answers the jobs' questions, downloads, clipboard copies and folders to show.
    WindowHost host_{this, &log_};
    // Each page's job started when the page is entered (ToolModule::enterJob), by page index; last,
    // so they end before the rest goes.
    QMap<int, QString> enterJobNames_;
    std::map<int, std::unique_ptr<BackgroundJob>> enterJobs_;
};
