#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/jobhost.h"
#include "shell/windowservices.h"

class LogSink;
class QWidget;

// A window's answer to its jobs: questions as 是/否 boxes owned by the window and the download
// window over it, both shown on the window's thread while the asking worker waits; the clipboard and
// the file browser, reached from the window's thread.
class WindowHost : public JobHost, public WindowServices {
   public:
    // log: the window's log, told when no file browser shows a folder (none, or one that failed);
    // endProgram: what ending the program means for this window (none: nothing happens).
    explicit WindowHost(QWidget* window, LogSink* log = nullptr, std::function<void()> endProgram = {});

    // Called on a worker; blocks it until answered. Cancel once the window is closing, and on the
    // window's own thread.
    bool ask(const QString& title, const QString& text) override;
    bool showDownload(std::shared_ptr<DownloadSession> session) override;
    bool copyText(const QString& text) override;
    bool pasteText(QString* text) override;
    void openFolder(const QString& path) override;
    void endProgram() override;

    // The window is closing: every open question is answered Cancel, every later one at once, and no
    // download window opens any more.
    void close();
    bool closing() const;

   private:
    struct Question {
        QString title;
        QString text;
        bool done = false;
        bool ok = false;
    };
    void show(const std::shared_ptr<Question>& q);
    void openFolderNow(const QString& path);
    void answer(const std::shared_ptr<Question>& q, bool ok);

    QWidget* window_;
    LogSink* log_;
    std::function<void()> endProgram_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::vector<std::shared_ptr<Question>> questions_;
};
