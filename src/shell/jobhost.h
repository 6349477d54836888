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

// What a running job may ask of the window it belongs to. Called on the job's worker; each call
// blocks that worker until it is answered. A window marshals to its UI thread; zelvor-cli answers
// headless (prints the question, OK only with --yes).
class JobHost {
   public:
    virtual ~JobHost() = default;
    // An OK/Cancel message box owned by the job's window; true for OK.
    virtual bool ask(const QString& title, const QString& text) = 0;
    // Puts text on the clipboard of the job's window (zelvor-cli prints it); false when there is none.
    virtual bool copyText(const QString& text) {
        (void)text;
        return false;
    }
    // The text on the clipboard of the job's window, for jobs that run on the window's thread; false
    // when there is none (zelvor-cli) or when called from a worker.
    virtual bool pasteText(QString* text) {
        (void)text;
        return false;
    }
    // Shows the download window for session (already started) and returns once it has closed or the
    // session has finished. False at once when this host has no window: the caller reports headless.
    virtual bool showDownload(std::shared_ptr<DownloadSession> session) {
        (void)session;
        return false;
    }
    // Ends the program as closing its main window does (settings saved, exit code 0). Returns at
    // once; a host without a main window does nothing (the program ends with the job).
    virtual void endProgram() {}
    // Shows a folder the job has filled in the system's file browser; returns at once. A host
    // without a window (zelvor-cli) does nothing.
    virtual void openFolder(const QString& path) { (void)path; }
};
