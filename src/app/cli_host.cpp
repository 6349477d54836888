#include "app/cli_host.h"

#include "shell/runlog.h"

bool CliHost::ask(const QString& title, const QString& text) {
    std::lock_guard lock(mutex_);
    // The question may quote outside text (an answer, a file name): escaped like a log line.
    print_(QStringLiteral("ask: ") + escapeControls(title) + QStringLiteral(": ") + escapeControls(text));
    print_(yes_ ? QStringLiteral("answer: OK (--yes)")
                : QStringLiteral("answer: Cancel (run with --yes to answer OK)"));
    return yes_;
}

bool CliHost::copyText(const QString& text) {
    std::lock_guard lock(mutex_);
    print_(QStringLiteral("clipboard: ") + escapeControls(text));
    return true;
}
