#pragma once

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include "shell/runlog.h"

// Shows a BoxLog in a read-only text box, applying its pending lines at most every 40 ms.
class LogView : public QObject {
    Q_OBJECT
public:
    LogView(BoxLog& log, QPlainTextEdit* box);
    void flush();

private:
    BoxLog& log_;
    QPointer<QPlainTextEdit> box_;
    QTimer timer_;
};
