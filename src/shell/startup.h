#pragma once

#include <QDate>
#include <QString>

struct AppContext;
class RunLog;

// Identity, run directory and data root (resolved once).
void initAppContext(AppContext& app, const QString& runDir);
// Creates the run-log folder, attaches today's file and writes the header entry (file only).
void prepareRunLog(const AppContext& app, RunLog& log, const QDate& today);
// The image counter file: its integer value, 0 when missing or not a number.
int readImageCounter(const QString& path);
