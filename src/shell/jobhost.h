#pragma once

#include <QString>

// What a running job may ask of whoever started it: a question, the clipboard. A window answers on its
// UI thread; zelvor-cli answers headless (prints the question, OK only with --yes; prints what the
// clipboard would hold). Called on the job's worker; each call blocks that worker until it is answered.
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
};
