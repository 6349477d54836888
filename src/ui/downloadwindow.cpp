/*
 * Shows a DownloadSession in a small window and lets a job wait for it. A FormBinding fills the
 * named widgets from the session's Form, and applyExtra adds the window title and the bar's value.
 * Closing asks the session first; the end of the session closes the window through a queued call.
 * runFor opens the window on the owner's thread and waits for its end or the session's.
 */
#include "ui/downloadwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <condition_variable>
#include <mutex>

#include "components/componentdownload.h"
#include "shell/windowservices.h"
#include "ui/formbinding.h"

using namespace componentdownload;

DownloadWindow::DownloadWindow(std::shared_ptr<DownloadSession> session, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), session_(std::move(session)) {
    Form& form = session_->form();
    setFixedSize(525, 137);

    auto* status = new QLabel(this);
    status->setObjectName(kStatus);
    status->setWordWrap(true);  // a refusal says why in one or two lines
    bar_ = new QProgressBar(this);
    bar_->setObjectName(kBar);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    auto* percent = new QLabel(this);
    percent->setObjectName(kPercent);
    auto* retry = new QPushButton(this);
    retry->setObjectName(kRetry);

    auto* row = new QHBoxLayout;
    row->addWidget(bar_, 1);
    row->addWidget(percent);
    row->addWidget(retry);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status);
    layout->addLayout(row);

    // The binding looks its widgets up by object name while it is constructed, so they must all
    // exist and be named by now. It is a child of the window and goes with it.
    new FormBinding(form, this);
    connect(&form, &Form::changed, this, &DownloadWindow::applyExtra, Qt::QueuedConnection);
    // The signal tells only of later changes, so the values the Form already holds are fetched
    // once here.
    applyExtra(kCaption);
    applyExtra(kBar);
    connect(retry, &QPushButton::clicked, this, [this] { session_->retry(); });

    QPointer<DownloadWindow> self(this);
    // The queued call moves the closing onto the application's thread. self is tested there, not
    // here, because the window may go before the call is run. finished_ is set before close, so
    // closeEvent accepts without asking the session again.
    session_->whenFinished([self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (!self) return;
                self->finished_ = true;
                self->close();
            },
            Qt::QueuedConnection);
    });
}

DownloadWindow::~DownloadWindow() {
    // However the window goes, the transfer goes with it.
    if (!session_->finished()) session_->requestClose();
}

void DownloadWindow::applyExtra(const QString& name) {
    if (name == kCaption) setWindowTitle(session_->form().text(kCaption));
    if (name == kBar) bar_->setValue(session_->form().text(kBar).toInt());
}

void DownloadWindow::closeEvent(QCloseEvent* event) {
    if (finished_ || session_->requestClose())
        event->accept();
    else
        event->ignore();  // the session aborts the transfer and finishes within a pass
}

bool DownloadWindow::runFor(QWidget* owner, std::shared_ptr<DownloadSession> session) {
    if (!qApp) return false;
    struct Gone {
        std::mutex mutex;
        std::condition_variable cv;
        bool gone = false;
    };
    // Shared, because the window can outlive this call: when the session finishes first, runFor
    // returns while the window is still to be destroyed and its handler still writes here.
    auto gone = std::make_shared<Gone>();
    auto open = [owner, session, gone] {
        auto* w = new DownloadWindow(session, owner);
        w->setAttribute(Qt::WA_DeleteOnClose);
        if (owner) w->setWindowModality(Qt::WindowModal);  // the job's window waits for it
        QObject::connect(w, &QObject::destroyed, [gone] {
            std::lock_guard lock(gone->mutex);
            gone->gone = true;
            gone->cv.notify_all();
        });
        w->show();
        w->raise();
        w->activateWindow();
    };
    QObject* context = owner ? static_cast<QObject*>(owner) : qApp;
    // Blocking the UI thread would freeze the very window being waited for, so a nested event loop
    // runs instead and looks every 20 ms whether the wait is over.
    if (QThread::currentThread() == context->thread()) {
        open();
        QEventLoop loop;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            std::lock_guard lock(gone->mutex);
            if (gone->gone || session->finished()) loop.quit();
        });
        timer.start(20);
        loop.exec();
        return true;
    }
    // Posted to the owner: when the owner is gone first, the event is dropped with it.
    QMetaObject::invokeMethod(context, open, Qt::QueuedConnection);
    // The lock is released during each wait, so the destroyed handler can set the flag. Only that
    // handler notifies; the end of the session is noticed by waking every 50 ms.
    std::unique_lock lock(gone->mutex);
    while (!gone->gone && !session->finished()) gone->cv.wait_for(lock, std::chrono::milliseconds(50));
    return true;
}
