#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

#include "shell/runlog.h"

namespace fx {
// A log that keeps its lines without time stamps; any thread may append.
struct LogLines : LogSink {
    void append(const QString& text) override {
        std::lock_guard lock(mutex);
        lines << text;
    }
    QStringList all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    QStringList lines;
};
}  // namespace fx
