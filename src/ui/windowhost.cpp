#include "ui/windowhost.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

#include "shell/runlog.h"
#include "ui/dialogs.h"
#include "ui/downloadwindow.h"

WindowHost::WindowHost(QWidget* window, LogSink* log, std::function<void()> endProgram)
    : window_(window), log_(log), endProgram_(std::move(endProgram)) {}

bool WindowHost::closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

bool WindowHost::showDownload(std::shared_ptr<DownloadSession> session) {
    if (closing()) return false;
    return DownloadWindow::runFor(window_, std::move(session));
}

bool WindowHost::copyText(const QString& text) {
    if (QThread::currentThread() != window_->thread()) {
        QMetaObject::invokeMethod(
            window_, [text] { QGuiApplication::clipboard()->setText(text); }, Qt::QueuedConnection);
        return true;
    }
    QGuiApplication::clipboard()->setText(text);
    return true;
}

bool WindowHost::pasteText(QString* text) {
    // The clipboard belongs to the window's thread; a worker would have to wait for it.
    if (QThread::currentThread() != window_->thread()) return false;
    *text = QGuiApplication::clipboard()->text();
    return true;
}

void WindowHost::openFolder(const QString& path) {
    if (closing()) return;
    // A job run in the click handler is on the window's thread already: shown at once, as a click does.
    if (QThread::currentThread() == window_->thread()) {
        openFolderNow(path);
        return;
    }
    QMetaObject::invokeMethod(
        window_, [this, path] { openFolderNow(path); }, Qt::QueuedConnection);
}

void WindowHost::openFolderNow(const QString& path) {
    // Without a file manager, or with one that fails, the click would otherwise do nothing at all.
    // xdg-open goes with the window; the log outlives it (both logs belong to the main window or beyond).
    LogSink* log = log_;
    Dialogs::openFolder(window_, path, [log, path](const QString& why) {
        if (log) log->append(QStringLiteral("无法打开目录（%1）：").arg(why) + QDir::toNativeSeparators(path));
    });
}

void WindowHost::endProgram() {
    if (!endProgram_ || closing()) return;
    // Posted to the window: when it is gone first, the call is dropped with it.
    QMetaObject::invokeMethod(window_, endProgram_, Qt::QueuedConnection);
}

bool WindowHost::ask(const QString& title, const QString& text) {
    if (QThread::currentThread() == window_->thread()) return false;
    auto q = std::make_shared<Question>(Question{title, text});
    {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        questions_.push_back(q);
    }
    QMetaObject::invokeMethod(
        window_, [this, q] { show(q); }, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&q] { return q->done; });
    return q->ok;
}

void WindowHost::show(const std::shared_ptr<Question>& q) {
    {
        std::lock_guard lock(mutex_);
        if (q->done) return;
    }
    Dialogs::askYesNo(window_, q->title, q->text, [this, q](bool ok) { answer(q, ok); });
}

void WindowHost::answer(const std::shared_ptr<Question>& q, bool ok) {
    {
        std::lock_guard lock(mutex_);
        if (q->done) return;
        q->done = true;
        q->ok = ok;
        std::erase(questions_, q);
    }
    cv_.notify_all();
}

void WindowHost::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (auto& q : questions_) q->done = true;
        questions_.clear();
    }
    cv_.notify_all();
}
