#pragma once

#include <QDate>
#include <QString>

struct AppContext;
class RunLog;

// Identity, run directory and data root (resolved once, made absolute against the working folder of
// the start, so a relative ZELVOR_DATA_ROOT does not follow later changes of the working folder).
void initAppContext(AppContext& app, const QString& runDir);
// Creates the run-log folder, attaches today's file and writes the header entry (file only).
void prepareRunLog(const AppContext& app, RunLog& log, const QDate& today);
// The image counter file: its integer value (64-bit), 0 when missing, negative or not a number.
qint64 readImageCounter(const QString& path);
