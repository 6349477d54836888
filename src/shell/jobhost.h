#pragma once

#include <QString>

// What a running job may ask of the window it belongs to. Called on the job's worker; each call
// blocks that worker until it is answered. A window marshals to its UI thread; zelvor-cli answers
// headless (prints the question, OK only with --yes).
class JobHost {
   public:
    virtual ~JobHost() = default;
    // An OK/Cancel message box owned by the job's window; true for OK.
    virtual bool ask(const QString& title, const QString& text) = 0;
};
