/*
 * Wraps the modal dialogs so that prepared answers can stand in for a person. The dialogs first
 * take the oldest entry from one shared queue and show a real box only when it is empty;
 * openFolder uses two separate statics instead. This state is process-wide and has no lock, and a
 * leftover answer goes to whichever dialog comes next.
 */
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QQueue>
#include <QUrl>

namespace {
QQueue<QString>& answers() {
    static QQueue<QString> q;
    return q;
}
QString& opened() {
    static QString s;
    return s;
}
bool& openFails() {
    static bool b = false;
    return b;
}
bool takeAnswer(QString* a) {
    if (answers().isEmpty()) return false;
    *a = answers().dequeue();
    return true;
}
}  // namespace

namespace Dialogs {
QString pickFolder(QWidget* parent, const QString& prompt) {
    QString a;
    if (!takeAnswer(&a)) a = QFileDialog::getExistingDirectory(parent, prompt);
    if (a.isEmpty()) return {};
    // Cleaned for typed and prepared paths alike: "/a/b/../c/" becomes "/a/c", while the root "/"
    // keeps its only character.
    a = QDir::cleanPath(a);
    while (a.size() > 1 && a.endsWith(QLatin1Char('/'))) a.chop(1);
    return a;
}

void information(QWidget* parent, const QString& title, const QString& text) {
    QString a;
    // The answer's text is ignored, but one entry is used up, so a message needs its own place in
    // the queue.
    if (takeAnswer(&a)) return;
    QMessageBox::information(parent, title, text);
}

bool question(QWidget* parent, const QString& title, const QString& text) {
    QString a;
    if (takeAnswer(&a)) return a == QLatin1String("yes");
    return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
}

bool openFolder(const QString& path) {
    // Recorded before the outcome is known, so lastOpened also tells of a folder that failed to
    // open.
    opened() = path;
    if (openFails()) return false;
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void askOkCancel(QWidget* parent, const QString& title, const QString& text, std::function<void(bool)> done) {
    QString a;
    if (takeAnswer(&a)) {
        // Here done runs before askOkCancel returns, with a real box only afterwards; callers must
        // cope with both orders.
        done(a == QLatin1String("ok") || a == QLatin1String("yes"));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [done](int result) { done(result == QMessageBox::Ok); });
    box->open();
}

void setNextAnswer(const QString& answer) { answers().enqueue(answer); }
void clearAnswers() { answers().clear(); }
QString lastOpened() { return opened(); }
void setOpenFolderFails(bool fails) { openFails() = fails; }
}  // namespace Dialogs
