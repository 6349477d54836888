/*
 * Gives the UI its folder picker, message boxes and folder opening. Each picker or box first takes
 * a queued answer and shows a real dialog only when the queue is empty. Function-local statics
 * hold the queue and what was last asked, picked and opened; they have no lock, so the calls
 * belong on the UI thread. openFolder uses no answers: it starts xdg-open where there is one and
 * reports a failure through its callback, possibly long after it returned.
 */
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QQueue>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

namespace {
QQueue<QString>& answers() {
    static QQueue<QString> q;
    return q;
}
QString& opened() {
    static QString s;
    return s;
}
// Picked in this run, for the next picker whose box names no folder there is.
QString& lastPicked() {
    static QString s;
    return s;
}
QString& asked() {
    static QString s;
    return s;
}
QString& pickerStart() {
    static QString s;
    return s;
}
bool& openFails() {
    static bool b = false;
    return b;
}
// Answers are taken in the order they were queued, one per dialog. information uses one up as
// well, so a test has to queue one for it too, or the next question's answer is lost to it. On
// false, *a is left alone.
bool takeAnswer(QString* a) {
    if (answers().isEmpty()) return false;
    *a = answers().dequeue();
    return true;
}

const QString kNoBrowser = QStringLiteral("没有文件管理器响应");

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// A file manager that xdg-open runs in the foreground keeps it running while it is open: an end past
// this is the user closing it, not a failure to open.
constexpr qint64 kOpenerWaitMs = 10000;
constexpr qsizetype kOpenerErrorBytes = 2048;

// What xdg-open's exit status means (its manual page).
QString openerStatus(int code) {
    switch (code) {
        case 1:
            return QStringLiteral("命令行有误");
        case 2:
            return QStringLiteral("目录不存在");
        case 3:
            return QStringLiteral("找不到所需的程序");
        case 4:
            return QStringLiteral("打开失败");
        default:
            return QStringLiteral("出错");
    }
}

// Runs program with the folder as its one argument (never through a shell) and tells failed when it
// cannot start or ends with an error in time. The process is owner's child and goes with it.
void runOpener(QObject* owner, const QString& program, const QString& folder,
               std::function<void(const QString&)> failed) {
    auto* p = new QProcess(owner);
    p->setProgram(program);
    p->setArguments({folder});
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->setReadChannel(QProcess::StandardError);
    // Shared with the handlers, which run after this function has returned.
    auto words = std::make_shared<QByteArray>();  // the tail of what it said on stderr, bounded
    auto clock = std::make_shared<QElapsedTimer>();
    const QString name = QFileInfo(program).fileName();
    QObject::connect(p, &QProcess::readyReadStandardError, p, [p, words] {
        *words += p->readAllStandardError();
        // The end is kept because only the last line is quoted: after 3000 bytes the last 2048
        // remain.
        if (words->size() > kOpenerErrorBytes) *words = words->right(kOpenerErrorBytes);
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [p, name, failed](QProcess::ProcessError e) {
        // Only a program that never started lacks a finished signal, so it is reported and deleted
        // here. A crash raises errorOccurred too, but finished follows and reports it; answering
        // both would call failed twice.
        if (e != QProcess::FailedToStart) return;
        failed(name + QStringLiteral(" 无法启动：") + p->errorString());
        p->deleteLater();
    });
    QObject::connect(p, &QProcess::finished, p, [p, name, words, clock, failed](int code, QProcess::ExitStatus how) {
        // Deletion waits for the event loop, so p can still be read below, and the early return
        // needs no cleanup of its own.
        p->deleteLater();
        *words += p->readAllStandardError();
        // Exit status 3 after 2 s is reported; the same status after 11 s is taken as the user
        // closing the file manager.
        if (clock->elapsed() > kOpenerWaitMs || (how == QProcess::NormalExit && code == 0)) return;
        QString why = how == QProcess::CrashExit
                          ? name + QStringLiteral(" 异常结束")
                          : QStringLiteral("%1 退出码 %2，%3").arg(name).arg(code).arg(openerStatus(code));
        const QStringList said = QString::fromLocal8Bit(*words).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Only the last non-empty line of stderr is quoted, its white space collapsed and cut to
        // 200 characters.
        if (!said.isEmpty()) why += QStringLiteral("：") + said.last().simplified().left(200);
        failed(why);
    });
    // The clock runs before the process starts and all handlers are connected by now, so even an
    // immediate failure is seen and timed.
    clock->start();
    p->start();
}
#endif
}  // namespace

namespace Dialogs {
QString startFolder(const QString& current) {
    QString path = current.trimmed();
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(path);
        path = url.isLocalFile() ? url.toLocalFile() : QString();
    }
    path = QDir::fromNativeSeparators(path);
    if (!path.isEmpty() && QDir::isAbsolutePath(path)) {
        const QFileInfo named(path);
        // An existing /home/u/a.mp4 opens /home/u. A path with nothing there falls through to the
        // last pick; its parent is not tried.
        if (named.isDir()) return QDir::cleanPath(named.absoluteFilePath());
        if (named.isFile() && named.absoluteDir().exists()) return QDir::cleanPath(named.absolutePath());
    }
    // Looked up again each time, as the folder may have been removed since it was picked.
    if (!lastPicked().isEmpty() && QFileInfo(lastPicked()).isDir()) return lastPicked();
    return QDir::homePath();
}

QString pickFolder(QWidget* parent, const QString& prompt, const QString& current) {
    pickerStart() = startFolder(current);
    QString a;
    if (!takeAnswer(&a)) a = QFileDialog::getExistingDirectory(parent, prompt, pickerStart());
    // An empty queued answer acts as a cancel. Either way the folder last picked stays as it was.
    if (a.isEmpty()) return {};
    a = QDir::cleanPath(a);
    while (a.size() > 1 && a.endsWith(QLatin1Char('/'))) a.chop(1);
    // Stored in its final form, since startFolder hands it back unchanged. The trimming before it
    // stops at one character, so the root stays "/".
    lastPicked() = a;
    return a;
}

void information(QWidget* parent, const QString& title, const QString& text) {
    QString a;
    if (takeAnswer(&a)) return;
    QMessageBox::information(parent, title, text);
}

bool question(QWidget* parent, const QString& title, const QString& text) {
    // Noted before the queue is looked at, so lastQuestion knows the text whether a test or a
    // person answers.
    asked() = text;
    QString a;
    if (takeAnswer(&a)) return a == QLatin1String("yes");
    return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
}

bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& yes, const QString& no) {
    asked() = text;
    QString a;
    if (takeAnswer(&a)) return a == QLatin1String("yes") || a == QLatin1String("ok");
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QPushButton* yesButton = box.addButton(yes, QMessageBox::AcceptRole);
    QPushButton* noButton = box.addButton(no, QMessageBox::RejectRole);
    box.setDefaultButton(noButton);
    box.setEscapeButton(noButton);
    box.exec();
    // The buttons are custom ones, so the answer is told by which was clicked and not by a
    // standard button code.
    return box.clickedButton() == yesButton;
}

void openFolder([[maybe_unused]] QObject* owner, const QString& path, std::function<void(const QString&)> failed) {
    // Noted first, so lastOpened is right on every way out, including the forced failure and the
    // offscreen one.
    opened() = path;
    if (openFails()) {
        failed(kNoBrowser);
        return;
    }
    // Offscreen, nothing is started and failed is not called.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) return;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Run here rather than through QDesktopServices, which starts it detached and so never learns
    // that it failed. An absolute path: the argument can never read as an option.
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) {
        runOpener(owner, xdgOpen, QFileInfo(path).absoluteFilePath(), std::move(failed));
        return;
    }
#endif
    // Reached where xdg-open is not installed or the platform does not use it. Here failed is
    // called before openFolder returns, while runOpener can call it later.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) failed(kNoBrowser);
}

// done can run in two ways: with a queued answer before this function returns, otherwise later
// from the event loop. Callers must not rely on either order.
void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void(bool)> done) {
    asked() = text;
    QString a;
    if (takeAnswer(&a)) {
        done(a == QLatin1String("ok") || a == QLatin1String("yes"));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks only the parent's window and those above it; other windows of the program stay
    // usable.
    box->setWindowModality(Qt::WindowModal);
    // finished also comes on Esc and close, with a result other than Yes, so done gets false for
    // them.
    QObject::connect(box, &QMessageBox::finished, box, [done](int result) { done(result == QMessageBox::Yes); });
    box->open();
}

void setNextAnswer(const QString& answer) { answers().enqueue(answer); }
// The last opened path, the last picker start and the forced failure switch are not reset here.
void clearAnswers() {
    answers().clear();
    asked().clear();
    lastPicked().clear();
}
QString lastOpened() { return opened(); }
QString lastPickerStart() { return pickerStart(); }
QString lastQuestion() { return asked(); }
void setOpenFolderFails(bool fails) { openFails() = fails; }
}  // namespace Dialogs
