#include "ui/pathdrop.h"

#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QSysInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <QUrl>

namespace ui {
namespace {
// A scheme of two letters or more: "C:\..." is a path, not an address.
bool looksLikeAddress(const QString& line) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(line).hasMatch();
}

// A file here: file:///path, or file://localhost/path and file://<this host>/path as some file
// managers write them.
bool isHere(const QUrl& url) {
    if (!url.isLocalFile()) return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

class PathDrop : public QObject {
   public:
    PathDrop(QWidget* box, Layout::Drop what) : QObject(box), box_(box), what_(what) {}

    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
                return take(static_cast<QDragMoveEvent*>(e), false);
            case QEvent::Drop:
                return take(static_cast<QDropEvent*>(e), true);
            default:
                return QObject::eventFilter(watched, e);
        }
    }

   private:
    bool readOnly() const {
        if (auto* line = qobject_cast<QLineEdit*>(box_)) return line->isReadOnly();
        if (auto* text = qobject_cast<QPlainTextEdit*>(box_)) return text->isReadOnly();
        return true;
    }

    // True when the event is ours (taken or refused); false leaves it to the box (plain text).
    bool take(QDropEvent* e, bool drop) {
        bool refused = false;
        const QStringList paths = e->mimeData() ? droppedPaths(*e->mimeData(), &refused) : QStringList();
        if (paths.isEmpty() && !refused) return false;
        // Never Move: the source would take that as leave to delete what it dragged.
        const Qt::DropAction action = e->possibleActions() & Qt::CopyAction   ? Qt::CopyAction
                                      : e->possibleActions() & Qt::LinkAction ? Qt::LinkAction
                                                                              : Qt::IgnoreAction;
        if (refused || readOnly() || !box_->isEnabled() || action == Qt::IgnoreAction) {
            e->ignore();
            return true;
        }
        e->setDropAction(action);
        e->accept();
        if (drop) put(paths);
        return true;
    }

    void put(const QStringList& paths) {
        if (auto* line = qobject_cast<QLineEdit*>(box_)) {
            QString path = paths.first();
            if (what_ == Layout::Drop::Folder && !QFileInfo(path).isDir()) path = QFileInfo(path).absolutePath();
            // As typed over the whole text: the box's Ctrl+Z brings back what it held.
            line->selectAll();
            line->insert(QDir::toNativeSeparators(path));
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(box_)) {
            QStringList lines;
            for (const QString& p : paths) lines << QDir::toNativeSeparators(p);
            QTextCursor at(text->document());
            at.movePosition(QTextCursor::End);
            const QString held = text->toPlainText();
            at.insertText((held.isEmpty() || held.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) +
                          lines.join(QLatin1Char('\n')));
            text->setTextCursor(at);
        }
        box_->setFocus(Qt::OtherFocusReason);
    }

    QWidget* box_;
    Layout::Drop what_;
};
}  // namespace

QStringList droppedPaths(const QMimeData& data, bool* refused) {
    *refused = false;
    QList<QUrl> urls;
    if (data.hasUrls()) {
        urls = data.urls();
    } else if (data.hasText()) {
        QStringList lines = data.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines) line = line.trimmed();
        lines.removeAll(QString());
        if (lines.isEmpty()) return {};
        for (const QString& line : lines) {
            if (!looksLikeAddress(line)) return {};
            urls << QUrl(line);
        }
    }
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isValid() || !isHere(url)) {
            *refused = true;
            return {};
        }
        // A host named here is this machine: the path is the address's (toLocalFile would make it UNC).
        const QString path = url.host().isEmpty() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
        if (!path.isEmpty()) paths << QDir::cleanPath(path);
    }
    return paths;
}

void takeDroppedPaths(QWidget* box, Layout::Drop what) {
    if (what == Layout::Drop::Nothing || !box) return;
    QWidget* target = box;
    // A multi-line box gets its drags on its viewport.
    if (auto* text = qobject_cast<QPlainTextEdit*>(box)) target = text->viewport();
    box->setAcceptDrops(true);
    target->setAcceptDrops(true);
    target->installEventFilter(new PathDrop(box, what));
}
}  // namespace ui
