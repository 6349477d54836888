#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "shell/tool.h"
#include "ui/windowhost.h"

struct AppContext;
class JobRegistry;
class FormBinding;
class LogView;
class QPushButton;
class QuickWindow;
class SecretStore;
class WindowButtons;

// The main window: four working pages, the embedded log bar, and the job buttons.
class MainWindow : public QWidget {
    Q_OBJECT
   public:
    // What the window asks for on a screen with room for it.
    static constexpr QSize kDefaultSize{1280, 720};
    // form: the window's values, built from its control table by the caller; jobs: where the window
    // finds the job of each of its buttons (outlives the window).
    MainWindow(AppContext& app, RunLog& log, std::unique_ptr<Form> form, const JobRegistry& jobs,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    Form& form() { return *form_; }
    FormBinding& binding() { return *binding_; }
    QWidget* logBar() const { return logBar_; }
    // Stops every job of this window and waits for its workers.
    void stopAllJobs();

    // Closing the window ends the program. While jobs of either window run, it asks first, naming
    // them; on yes (or without asking: closeWithoutAsking) every job is stopped, with one line each
    // in the run log, and the close waits for them up to quitWait ms. Those still running then are
    // said in the log and named by leftRunning(): the program ends without waiting for them.
    static constexpr int kQuitWaitMs = 10'000;
    void setQuitWait(int ms) { quitWaitMs_ = ms; }
    void closeWithoutAsking();
    QStringList leftRunning() const { return leftRunning_; }
    // Shows the window in front of the others with the focus (a second start of the program asked for
    // it); a dialog of its own that is open stays in front of it.
    void bringToFront();
    BackgroundJob* job(const QString& button) const;

    // Settings of the window (edit, radio and check boxes) and the service settings, from and to the
    // settings file. A failed save is logged and answers false; a file that was there but could not be
    // read (too large, unreadable) is logged once and never saved over.
    void loadSettings();
    // Loads the settings once (the program does so before the first show, so that the window opens
    // where it was last; first activation does otherwise) and asks the keyring for the secrets, which
    // arrive when it answers.
    void ensureSettingsLoaded();
    bool saveSettings();
    QString settingsFile() const;

    // Where the service secrets are kept (the system keychain unless replaced, e.g. by a test). A
    // keyring that has not answered yet is asked again when 服务设置 opens and when a job starts.
    void setSecretStore(std::unique_ptr<SecretStore> store);
    // Opens "服务设置"; saving it stores the settings file and the secrets.
    void openServicesDialog();

    // How the quick tools window gets its Form; enables 按钮_便捷功能.
    void setQuickWindowForms(std::function<std::unique_ptr<Form>()> make);
    // Opens the quick tools window, or brings the open (or hidden, its jobs still running) one to the front.
    void openQuickWindow();
    QuickWindow* quickWindow() const;

   Q_SIGNALS:
    // The window is closing for good: the program ends once its jobs have.
    void ending();

   protected:
    void changeEvent(QEvent* e) override;
    // Notes where the quick tools window and 服务设置 were when they close.
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

   private:
    QWidget* buildLogBar();
    void wireButtons(QList<FolderPick> pickers);
    // Buttons without a job or a folder picker.
    void onButton(const QString& name);
    // A running job of either window, as the quit question and the log name it.
    struct RunningJob {
        QString id;  // its button (or a quick page's job name)
        bool quick = false;
        QString title;
    };
    QList<RunningJob> runningJobs() const;
    bool stillRunning(const RunningJob& job) const;
    // Stops them all, waits up to quitWaitMs_ for them, and logs one line for each.
    void stopForQuit(const QList<RunningJob>& jobs);

    AppContext& app_;
    RunLog& log_;
    std::unique_ptr<Form> form_;
    const JobRegistry& registry_;
    QWidget* logBar_ = nullptr;
    FormBinding* binding_ = nullptr;
    LogView* logView_ = nullptr;
    // Answers the jobs' questions; ending the program closes this window (settings saved). Only the
    // update asks for that, as its last step: the question names the other jobs.
    WindowHost host_{this, &log_, [this] {
                         endAskedByUpdate_ = true;
                         close();
                     }};
    bool askBeforeQuit_ = true;
    bool endAskedByUpdate_ = false;
    bool ending_ = false;
    bool waitingForJobs_ = false;
    int quitWaitMs_ = kQuitWaitMs;
    QStringList leftRunning_;
    std::unique_ptr<WindowButtons> buttons_;
    QList<ChangeHook> hooks_;  // of the tools on its pages
    // Where each window was last ("x,y,width,height" by window name), kept in the settings file.
    QHash<QString, QString> places_;
    bool settingsLoaded_ = false;
    bool settingsRefused_ = false;  // the file is there but was not read: saving would destroy it
    std::unique_ptr<SecretStore> secrets_;
    // The quick tools log lives with the program: its lines outlast each opening of the window.
    QuickLog quickLog_;
    std::function<std::unique_ptr<Form>()> makeQuickForm_;
    QPointer<QuickWindow> quick_;
};
