/*
 * Turns the end of a job into a short notice and sends it over D-Bus. noticeFor picks the outcome
 * words from the end's flags and from the counts that countsOf finds in the report lines. notify
 * posts the call without waiting for its reply; a missing bus or an error in the reply ends in
 * fail, which reports once per notifier.
 */
#include "ui/desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QVariantMap>

#include "shell/job.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCallTimeoutMs = 5000;
constexpr qsizetype kBodyChars = 200;

// -1 tells a word that is not there from a counted 0: in "成功12个，失败1个" 失败 gives 1 and 共 gives -1.
int countOf(const QString& counts, const QString& word) {
    const QRegularExpressionMatch m = QRegularExpression(word + QStringLiteral("(\\d+)")).match(counts);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
}  // namespace

// Reads backwards and stops at the first line with a count, so figures of different lines are not
// mixed.
QString countsOf(const QStringList& lines) {
    static const QRegularExpression count(QStringLiteral("(成功|恢复|未改名|失败|共)(\\d+)(个|张|篇)"));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QStringList found;
        for (auto it = count.globalMatch(*line); it.hasNext();) found << it.next().captured(0);
        if (!found.isEmpty()) return found.join(QStringLiteral("，"));
    }
    return {};
}

JobNotice noticeFor(const QString& title, const JobEnd& end) {
    // The line that ended the run says it all; without one, the counts of its last lines.
    const QStringList lines = end.summary.isEmpty() ? end.lastLines : QStringList{end.summary};
    const QString counts = countsOf(lines);
    const int failed = countOf(counts, QStringLiteral("失败"));
    const int done = countOf(counts, QStringLiteral("成功"));
    // A line may count the total instead of the successes: "共5张，失败5张" has no 成功, but total 5 <=
    // failed 5 shows that nothing was made, while "共885张，失败2张" is a run done with failures.
    const int total = countOf(counts, QStringLiteral("共"));
    // Failures and nothing made: the run failed; failures beside successes: done, with failures.
    const bool nothingMade = done == 0 || (done < 0 && total >= 0 && total <= failed);
    // The order of the tests decides: a stop outranks any failure, and a failed run outranks one
    // with some failures.
    QString outcome = QStringLiteral("任务已完成：");
    if (end.stopped)
        outcome = QStringLiteral("任务已停止：");
    else if (end.refused || (!end.summary.isEmpty() && end.outcome == JobOutcome::Failed) ||
             (failed > 0 && nothingMade))
        outcome = QStringLiteral("任务失败：");
    else if (failed > 0)
        outcome = QStringLiteral("任务已完成（有失败）：");
    QString body = end.summary.isEmpty() ? counts : end.summary;
    if (body.isEmpty() && !end.lastLines.isEmpty()) body = end.lastLines.last();
    return {outcome + title, body.left(kBodyChars)};
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

// Made on first use and not deleted, so its destructor does not run among the static ones at exit.
DesktopNotifier& DesktopNotifier::session() {
    static DesktopNotifier* notifier = new DesktopNotifier(QDBusConnection::sessionBus());
    return *notifier;
}

void DesktopNotifier::notify(const QString& summary, const QString& body,
                             std::function<void(const QString&)> unavailable) {
    if (!bus_.isConnected()) {
        fail(QStringLiteral("没有桌面会话总线"), unavailable);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The launcher's entry, so the desktop groups the notice with the program and shows its icon.
    QVariantMap hints;
    if (const QString entry = QGuiApplication::desktopFileName(); !entry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), entry);
    // Notify is strict about argument types, hence the casts: id 0 asks for a new notice rather
    // than replacing one, and -1 leaves the display time to the desktop.
    call << QStringLiteral("Zelvor") << uint(0) << QStringLiteral("zelvor") << summary << body << QStringList() << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    // With this as context the reply is dropped once the notifier is gone; the watcher is its
    // child and goes too.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, unavailable] {
        watcher->deleteLater();
        if (watcher->isError()) fail(QStringLiteral("桌面没有通知服务"), unavailable);
    });
}

void DesktopNotifier::fail(const QString& why, const std::function<void(const QString&)>& unavailable) {
    if (told_) return;
    // Set before the callback and also when there is none, so the first failure uses up the only
    // report.
    told_ = true;
    if (unavailable) unavailable(QStringLiteral("无法发出桌面通知（%1）；同样的情况之后不再记录").arg(why));
}
