#pragma once

#include <QString>
#include <functional>
#include <memory>

class Form;

// The logic behind a download window: its own worker fetches the file and writes form() (the
// window's labels, progress bar, button and caption); the window only shows it and forwards the
// user's actions. Every call is thread-safe.
class DownloadSession {
   public:
    virtual ~DownloadSession() = default;
    virtual Form& form() = 0;
    // f runs once when the worker has ended and the window should close (on the worker's thread,
    // or at once on the caller's when it has already ended).
    virtual void whenFinished(std::function<void()> f) = 0;
    virtual bool finished() const = 0;
    // The user closes the window: true when it may close now; otherwise the transfer is aborted
    // and the window closes when finished.
    virtual bool requestClose() = 0;
    // The "download again" button: one more attempt with the same request.
    virtual void retry() = 0;
};

// What only a window gives its jobs: a download window of its own, the file browser, and ending the
// program as closing the main window does. zelvor-cli has none of these: its jobs get no
// WindowServices and report in the log instead. Called on the job's worker (or, for a job run in the
// click handler, on the window's thread).
class WindowServices {
   public:
    virtual ~WindowServices() = default;
    // Shows the download window for session (already started) and returns once it has closed or the
    // session has finished. False at once when the window cannot show it (it is closing): the caller
    // then reports headless.
    virtual bool showDownload(std::shared_ptr<DownloadSession> session) = 0;
    // Shows a folder the job has filled in the system's file browser; returns at once.
    virtual void openFolder(const QString& path) = 0;
    // Ends the program as closing its main window does (settings saved, exit code 0). Returns at once;
    // a window that does not end the program does nothing.
    virtual void endProgram() = 0;
};
