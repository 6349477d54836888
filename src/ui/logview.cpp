/*
 * Copies a BoxLog into a text box in batches: a pending signal starts a 40 ms timer, and flush
 * then takes all that has gathered.
 */
#include "ui/logview.h"

#include <QScrollBar>
#include <QTextCursor>

LogView::LogView(BoxLog& log, QPlainTextEdit* box) : QObject(box), log_(log), box_(box) {
    box->setReadOnly(true);
    box->setUndoRedoEnabled(false);
    box->setPlainText(log.boxText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The box was just filled from the whole text, so what is pending is discarded rather than
    // appended again.
    log.takePending();
    timer_.setSingleShot(true);
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, &LogView::flush);
    connect(&log_, &BoxLog::pendingAvailable, this, [this] {
        // A running timer is not restarted, so a steady stream of lines cannot put off the flush.
        if (!timer_.isActive()) timer_.start();
    }, Qt::QueuedConnection);
}

void LogView::flush() {
    if (!box_) return;
    BoxLog::Pending p = log_.takePending();
    QString text = p.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (p.cleared) {
        box_->setPlainText(text);
    } else if (!text.isEmpty()) {
        // A separate cursor leaves the user's selection in the box alone.
        QTextCursor c(box_->document());
        c.movePosition(QTextCursor::End);
        c.insertText(text);
    }
    box_->verticalScrollBar()->setValue(box_->verticalScrollBar()->maximum());
}
