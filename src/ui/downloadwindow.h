#pragma once

#include <QWidget>
#include <memory>

class DownloadSession;
class QProgressBar;

// The small always-on-top window of a download: status line, progress bar, percent and the
// "download again" button, all shown from the session's Form. Closing goes through the session's
// close rules; the window closes itself when the session has finished.
class DownloadWindow : public QWidget {
    Q_OBJECT
   public:
    explicit DownloadWindow(std::shared_ptr<DownloadSession> session, QWidget* parent = nullptr);
    ~DownloadWindow() override;

    // For WindowServices::showDownload, called on a job's worker: shows a window for session on owner's UI
    // thread (owner may be null) and returns once it has closed or the session has finished.
    static bool runFor(QWidget* owner, std::shared_ptr<DownloadSession> session);

   protected:
    void closeEvent(QCloseEvent* event) override;

   private:
    void applyExtra(const QString& name);

    std::shared_ptr<DownloadSession> session_;
    QProgressBar* bar_ = nullptr;
    bool finished_ = false;
};
