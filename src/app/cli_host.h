#pragma once

#include <QString>
#include <functional>
#include <mutex>

#include "shell/jobhost.h"

// zelvor-cli's answer to a job's questions: there is no window, so the question is printed and
// answered at once, OK only when the user said --yes beforehand. Called from the job's worker.
class CliHost : public JobHost {
   public:
    using Print = std::function<void(const QString& line)>;
    CliHost(bool yes, Print print) : yes_(yes), print_(std::move(print)) {}

    bool ask(const QString& title, const QString& text) override;
    // No display to own a clipboard, and an X clipboard would go with the process: printed instead.
    bool copyText(const QString& text) override;

   private:
    const bool yes_;
    Print print_;
    std::mutex mutex_;  // one question and its answer stay together
};
