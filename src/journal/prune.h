#pragma once

#include <QDateTime>
#include <QString>

class LogSink;
class ServiceConfig;
struct AppContext;

// Journals do not pile up: old runs go, and what they kept for undo goes to the trash first.
namespace journal {

// Removes journals older than days and beyond the newest runs (with their undo notes). Files a run kept
// for undo (originals no trash could take, what an undo set aside) go to the trash first, each noted
// with the place it came from; when one cannot, the run is kept whole and log (when given) says where
// its files are. Returns how many runs were removed.
int prune(const QString& folder, int days, int runs, const QDateTime& now = QDateTime::currentDateTime(),
          LogSink* log = nullptr);
// prune over the journal folder of the data root with the user's journal_days and journal_runs.
void pruneOld(const AppContext& app, LogSink* log = nullptr);
// journal_days and journal_runs from the settings (their defaults when unset or not a positive number).
int keepDays(const ServiceConfig& config);
int keepRuns(const ServiceConfig& config);

}  // namespace journal
