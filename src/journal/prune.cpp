/*
 * Deletes expired journals together with their undo notes, lock files and kept folders. prune
 * walks the journals newest first, passes over busy ones and hands a run's kept files to the trash
 * before deleting its journal, because only the journal tells where each file came from. A run
 * whose files cannot all go stays, and a later prune tries again.
 */
#include "journal/prune.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

#include "files/trash.h"
#include "journal/reader.h"
#include "journal/store.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"

namespace journal {

using namespace store;

namespace {
// Sends what a run kept for undo under keptFolder to the trash, each noted with the place it came
// from. False (why says so) at the first that cannot go.
bool handOverKept(const QString& journal, const QString& keptFolder, int* count, QString* why) {
    const Contents c = read(journal);
    // Kept file to original path: a step moving /a/x.jpg to x.jpg under keptFolder gives that file
    // /a/x.jpg as its origin. A file no step names goes to the trash with an empty origin.
    QHash<QString, QString> cameFrom;
    for (const Step& s : c.steps)
        if ((s.kind == Kind::Move || s.kind == Kind::Replace) && s.other.startsWith(keptFolder + u'/'))
            cameFrom.insert(s.other, s.path);
    const QString aside = keptFolder + u'/' + kAsideFolder + u'/';
    QDirIterator it(keptFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QString from = cameFrom.value(file);
        if (from.isEmpty() && file.startsWith(aside)) {
            // What undo found in a file's place: it stood where that step's file goes.
            const int step = file.mid(aside.size()).section(u'/', 0, 0).toInt();
            // The folder below aside is a step's index: 3/x.jpg takes the path of steps[3]. The
            // bound matters because reading stops at a damaged line, which can leave fewer steps
            // than the run took.
            if (step >= 0 && step < c.steps.size()) from = c.steps[step].path;
        }
        if (!files::trash::moveToTrash(file, nullptr, why, from)) return false;
        ++*count;
    }
    return true;
}

// Empty folders do not count, but a link does, even one to a folder.
bool holdsFiles(const QString& folder) {
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isDir() || it.fileInfo().isSymLink()) return true;
    }
    return false;
}

// Says once per run and process that a run's kept files stay.
void sayKept(LogSink* log, const QString& id, const QString& line) {
    static std::mutex mutex;
    static QSet<QString> said;
    std::lock_guard lock(mutex);
    // Without a log the id is not marked as said, so a later call with one still reports it.
    if (!log || said.contains(id)) return;
    said.insert(id);
    log->append(line);
}
}  // namespace

void pruneOld(const AppContext& app, LogSink* log) {
    prune(journalFolder(app), keepDays(app.services), keepRuns(app.services), QDateTime::currentDateTime(), log);
}

int prune(const QString& folder, int days, int runs, const QDateTime& now, LogSink* log) {
    // QDir takes an empty path for the current directory, which must not be searched for journals.
    if (folder.isEmpty()) return 0;
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    std::reverse(names.begin(), names.end());
    int removed = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = folder + u'/' + names[i];
        const QString id = names[i].chopped(kSuffix.size());
        // Either limit is enough: with runs 200, the journal at index 200 is old whatever its age,
        // and a newer one is old once days have passed since its start. Busy and retained runs
        // still use up an index.
        bool old = i >= runs;
        if (!old) {
            const QDateTime started = QDateTime::fromString(id.left(15), QStringLiteral("yyyyMMdd-HHmmss"));
            const QDateTime when = started.isValid() ? started : QFileInfo(path).lastModified();
            old = when.addDays(days) < now;
        }
        if (!old || busy(path) != Busy::No) continue;
        const QString kept = folder + u'/' + id;
        if (QFileInfo(kept).isDir() && !QFileInfo(kept).isSymLink() && holdsFiles(kept)) {
            int handed = 0;
            QString why;
            const bool all = handOverKept(path, kept, &handed, &why);
            // Checked again because handOverKept lists files only: a link to a folder is left
            // behind and keeps the run.
            if (!all || holdsFiles(kept)) {
                sayKept(log, id,
                        QStringLiteral("操作记录%1已过期，但它保存的原文件无法放入回收站（%2），没有删除，仍在：")
                                .arg(id, why) +
                            native(kept));
                continue;
            }
            if (log)
                log->append(QStringLiteral("操作记录%1已过期，它保存的%2个原文件已放入回收站，可在回收站中还原")
                                .arg(id)
                                .arg(handed));
        }
        // The journal goes before its undo note, since a journal without the note would count as a
        // run not yet undone.
        QFile::remove(path);
        QFile::remove(folder + u'/' + id + kUndoneSuffix);
        QFile::remove(path + kLockSuffix);
        QDir(kept).removeRecursively();
        ++removed;
    }
    return removed;
}

int keepDays(const ServiceConfig& config) {
    return config.number(settings::kJournalDays);
}

int keepRuns(const ServiceConfig& config) {
    return config.number(settings::kJournalRuns);
}

}  // namespace journal
