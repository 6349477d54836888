#include "journal/undo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <map>
#include <memory>

#include "files/files.h"
#include "files/trash.h"
#include "journal/reader.h"
#include "journal/store.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace journal {

using namespace store;

namespace {
// Takes the undo lock of a journal (open for writing, for the notes an undo adds); empty when taken,
// else the line that says why not.
QString lockForUndo(OpenJournal& j, const QString& path, const QString& id) {
    QString why;
    j.fd = openJournal(path, true, &why);
    if (j.fd < 0)
        return QStringLiteral("无法打开操作记录（") + why + QStringLiteral("），没有撤销任何文件：") + native(path);
    if (rangeHeld(j.fd, kRunLock)) return stillRunningLine(id);
    switch (lockRange(j.fd, kUndoLock, &why)) {
        case Lock::Taken:
            return {};
        case Lock::Held:
            return otherUndoLine(id);
        case Lock::Failed:
            break;
    }
    return QStringLiteral("无法锁定操作记录（") + why + QStringLiteral("），没有撤销任何文件：") + native(path);
}

bool writeUndone(const QString& journal, const QList<int>& failed, QString* why) {
    QJsonArray a;
    for (int i : failed) a.append(i);
    QSaveFile f(journal.chopped(kSuffix.size()) + kUndoneSuffix);
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QLatin1String("undone"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                                  {QLatin1String("failed"), a}})
            .toJson(QJsonDocument::Compact);
    // Flushed before the commit: Qt 6.4 commits an empty file when the disk refused the buffered bytes.
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush() && f.commit()) return true;
    *why = f.errorString();
    f.cancelWriting();
    return false;
}

// Where a trash holds the file that was at path, for a run killed after the trash took it and before the
// place was noted: the newest entry for that path deleted since the run began; empty when none. The
// trashes and their notes are read as the trash writes them.
QString foundInTrash(const QString& path, const QDateTime& since) {
    const QString parent = QFileInfo(folderOf(path)).canonicalFilePath();
    const QString real = parent.isEmpty() ? path : QDir::cleanPath(parent + u'/' + QFileInfo(path).fileName());
    QString best;
    QDateTime bestWhen;
    for (const files::trash::Place& place : files::trash::placesFor(path)) {
        QDirIterator it(place.folder + QStringLiteral("/info"), {QStringLiteral("*.trashinfo")},
                        QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString note = it.next();
            const files::trash::Info info = files::trash::readInfo(place, note);
            if ((info.path != path && info.path != real) || !info.deleted.isValid() || info.deleted < since.addSecs(-1))
                continue;
            const QString file = place.folder + QStringLiteral("/files/") + it.fileName().chopped(10);
            if (files::isTaken(file) && (!bestWhen.isValid() || info.deleted > bestWhen)) {
                best = file;
                bestWhen = info.deleted;
            }
        }
    }
    return best;
}

// Moves a file back to where it was, making its folder again when that lies inside the run's folders.
bool putBack(const QString& from, const QString& to, const QStringList& roots, QString* why) {
    const QString folder = folderOf(to);
    if (!QFileInfo(folder).isDir() && insideOrRoot(folder, roots)) QDir().mkpath(folder);
    return files::moveBack(from, to, why);
}

// The runs after one in its journal folder, for the files they moved on from where it put them.
class LaterRuns {
   public:
    struct Hop {
        int run;
        int index;
    };

    LaterRuns(const QString& journal, const QString& id) : folder_(folderOf(journal)), id_(id) {}

    // Where the file is now that was at from when this run ended, by the moves of later runs still in
    // effect (empty when no later run moved it); hops get those moves, in order.
    QString follow(const QString& from, QList<Hop>* hops) {
        load();
        QString at = from;
        Hop last{-1, -1};
        for (int guard = 0; guard < steps_; ++guard) {
            const QList<Hop> list = byPath_.value(at);
            const auto next = std::find_if(list.cbegin(), list.cend(), [&](const Hop& h) {
                return (h.run > last.run || (h.run == last.run && h.index > last.index)) && inEffect(h);
            });
            if (next == list.cend()) break;
            *hops << *next;
            last = *next;
            at = runs_[next->run].c.steps[next->index].other;
        }
        return hops->isEmpty() ? QString() : at;
    }

    // Notes in each later run that this run's undo brought back the file of its moves, so its own undo
    // leaves them alone. False (why says so) when a note could not be written.
    bool noteTakenBack(const QList<Hop>& hops, QString* why) {
        for (const Hop& h : hops) {
            Run& r = runs_[h.run];
            if (r.c.takenBack.value(h.index) == id_) continue;
            // Held to the end of this undo, so no undo of that run runs at the same time.
            std::unique_ptr<OpenJournal>& j = open_[h.run];
            if (!j) {
                auto opened = std::make_unique<OpenJournal>();
                const QString refusal = lockForUndo(*opened, r.c.info.path, r.c.info.id);
                if (!refusal.isEmpty()) {
                    *why = QStringLiteral("之后的处理也移动过它，但它的操作记录无法使用：") + refusal;
                    return false;
                }
                j = std::move(opened);
            }
            if (!appendSynced(j->fd, noteLine("back", h.index, id_))) {
                *why = QStringLiteral("无法写入操作记录") + r.c.info.id + QStringLiteral("（") + qt_error_string() +
                       QStringLiteral("）");
                return false;
            }
            r.c.takenBack.insert(h.index, id_);
        }
        return true;
    }

   private:
    struct Run {
        Contents c;
        UndoneNote undone;
    };

    void load() {
        if (loaded_) return;
        loaded_ = true;
        const QStringList names =
            QDir(folder_).entryList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const QString& name : names) {
            if (name.chopped(kSuffix.size()) <= id_) continue;
            Run r{read(folder_ + u'/' + name), {}};
            if (!r.c.ok) continue;
            r.undone = readUndone(r.c.info.path);
            const int run = int(runs_.size());
            for (int k = 0; k < r.c.steps.size(); ++k)
                if (r.c.steps[k].kind == Kind::Move) byPath_[r.c.steps[k].path] << Hop{run, k};
            steps_ += int(r.c.steps.size());
            runs_ << std::move(r);
        }
    }

    // The move took place and nothing has taken it back yet, but this run's own undo.
    bool inEffect(const Hop& h) const {
        const Run& r = runs_[h.run];
        if (r.c.failed.contains(h.index)) return false;
        if (r.undone.present && !r.undone.failed.contains(h.index)) return false;
        return !r.c.takenBack.contains(h.index) || r.c.takenBack.value(h.index) == id_;
    }

    QString folder_;
    QString id_;
    bool loaded_ = false;
    int steps_ = 0;
    QList<Run> runs_;
    QHash<QString, QList<Hop>> byPath_;
    std::map<int, std::unique_ptr<OpenJournal>> open_;
};

enum class Outcome { Restored, Nothing, Failed, Lost, Deferred };

// One undo of one run.
class Undoer {
   public:
    Undoer(const Contents& c, const UndoneNote& before, int journalFd, LogSink& log, const StopToken& stop)
        : c_(c), before_(before), fd_(journalFd), log_(log), stop_(stop), later_(c.info.path, c.info.id) {}

    void run() {
        QList<int> folders;
        for (int i = int(c_.steps.size()) - 1; i >= 0; --i) {
            if (before_.present && !before_.failed.contains(i)) continue;
            if (c_.failed.contains(i)) continue;
            if (c_.takenBack.contains(i)) {
                ++nothing_;  // an undo of an earlier run brought this file back already
                continue;
            }
            if (c_.steps[i].kind == Kind::Mkdir)
                folders << i;
            else
                tasks_ << task(i);
        }
        for (int t = 0; t < tasks_.size(); ++t)
            if (!tasks_[t].source.isEmpty()) holders_.insert(tasks_[t].source, t);
        for (int t = 0; t < tasks_.size(); ++t) {
            if (stop_.stopRequested()) {
                fail(t, {});
                continue;
            }
            const Outcome o = attempt(t);
            if (o == Outcome::Deferred)
                deferred_ << t;
            else
                finish(t, o);
        }
        sortOutDeferred();
        removeFolders(folders);
        removeTemporaries();
    }

    int restored() const { return restored_; }
    int nothing() const { return nothing_; }
    int removedFolders() const { return removedFolders_; }
    int failedCount() const { return int(failed_.size()) + lost_; }
    const QList<int>& failed() const { return failed_; }

   private:
    struct Task {
        int index;
        Step step;
        QString source;  // where the file to bring back lies now; empty when nowhere
        QList<LaterRuns::Hop> hops;
        QString missing;  // why there is no source
        QString why;      // why it failed
        bool closed = false;
    };

    static bool taken(const QString& path) { return !path.isEmpty() && files::isTaken(path); }

    Task task(int i) {
        Task t{i, c_.steps[i], {}, {}, {}, {}};
        Step& s = t.step;
        switch (s.kind) {
            case Kind::Move: {
                QString onward;
                if (!taken(s.other)) onward = later_.follow(s.other, &t.hops);
                // A temporary name this undo gave it comes first, the latest one first.
                const QStringList parked = c_.parked.value(i);
                for (auto p = parked.crbegin(); p != parked.crend() && t.source.isEmpty(); ++p)
                    if (taken(*p)) t.source = *p;
                if (t.source.isEmpty() && taken(s.other)) t.source = s.other;
                if (t.source.isEmpty() && taken(onward)) t.source = onward;
                if (t.source.isEmpty()) {
                    t.hops.clear();
                    t.missing = onward.isEmpty() ? QStringLiteral("文件已不在：") + native(s.other)
                                                 : QStringLiteral("文件已不在：") + native(onward);
                }
                break;
            }
            case Kind::Trash:
            case Kind::Replace:
                // The trash took the file but the run was killed before it wrote down where.
                if (s.other.isEmpty() && !taken(s.path)) s.other = foundInTrash(s.path, c_.info.started);
                if (taken(s.other)) t.source = s.other;
                if (s.kind == Kind::Trash && t.source.isEmpty())
                    t.missing = s.other.isEmpty() ? QStringLiteral("不知道它在回收站中的位置")
                                                  : QStringLiteral("文件已不在：") + native(s.other);
                break;
            case Kind::Delete:
            case Kind::Mkdir:
                break;
        }
        return t;
    }

    Outcome attempt(int ti) {
        Task& t = tasks_[ti];
        const Step& s = t.step;
        switch (s.kind) {
            case Kind::Delete:
                t.why = QStringLiteral("已彻底删除，无法恢复");
                return Outcome::Lost;
            case Kind::Replace:
                return replaceBack(t);
            case Kind::Mkdir:
                return Outcome::Nothing;
            case Kind::Move:
            case Kind::Trash:
                break;
        }
        if (t.source.isEmpty() && s.kind == Kind::Move) {
            // An earlier step of this undo may have brought the file to where this one takes it from.
            t = task(t.index);
            if (!t.source.isEmpty()) holders_.insert(t.source, ti);
        }
        const bool back = taken(s.path);
        if (t.source.isEmpty()) {
            // Back already, or the step never happened; unless another file stands there while the one the
            // trash took is gone from it.
            const QString identity = c_.identities.value(t.index);
            if (back && (identity.isEmpty() || identityOf(s.path) == identity)) return Outcome::Nothing;
            t.why = t.missing;
            return Outcome::Failed;
        }
        if (!back) return bringBack(t);
        // The way back is held: by a file this undo moves on later (wait for it), or by another file.
        const int holder = holders_.value(s.path, -1);
        if (holder >= 0 && holder != ti && !tasks_[holder].closed) return Outcome::Deferred;
        t.why = QStringLiteral("原位置已被其他文件占用");
        return Outcome::Failed;
    }

    Outcome bringBack(Task& t) {
        if (!t.hops.isEmpty() && !later_.noteTakenBack(t.hops, &t.why)) return Outcome::Failed;
        if (!putBack(t.source, t.step.path, c_.info.folders, &t.why)) return Outcome::Failed;
        if (t.step.kind == Kind::Trash && files::trash::isTrashLocation(t.source))
            QFile::remove(files::trash::infoFileOf(t.source));
        holders_.remove(t.source);
        return Outcome::Restored;
    }

    // other holds the file as the run found it, path what the run wrote in its place (or a file since).
    Outcome replaceBack(Task& t) {
        const Step& s = t.step;
        if (t.source.isEmpty()) {
            // Not moved away at all (the run stopped first): the untouched file is still at path.
            if (s.other.isEmpty() && taken(s.path)) return Outcome::Nothing;
            // Given back by the run (a full disk may have kept it from saying so): the file it found is there.
            const QString identity = c_.identities.value(t.index);
            if (!identity.isEmpty() && identityOf(s.path) == identity) return Outcome::Nothing;
            t.why = s.other.isEmpty() ? QStringLiteral("不知道原件在回收站中的位置")
                                      : QStringLiteral("原件已不在：") + native(s.other);
            return Outcome::Failed;
        }
        // What stands there now goes to the trash, never lost, before the kept file comes back.
        if (taken(s.path) && !files::recycle(s.path, &t.why)) {
            const QString aside =
                c_.info.path.chopped(kSuffix.size()) + u'/' + kAsideFolder + u'/' + QString::number(t.index);
            const QString target = aside + u'/' + QFileInfo(s.path).fileName();
            if (!QDir().mkpath(aside) || !files::movePlanned(s.path, target, &t.why)) return Outcome::Failed;
        }
        if (!putBack(t.source, s.path, c_.info.folders, &t.why)) return Outcome::Failed;
        if (files::trash::isTrashLocation(t.source)) QFile::remove(files::trash::infoFileOf(t.source));
        return Outcome::Restored;
    }

    // Steps whose way back a file of another waiting step holds: each one whose way is free now goes;
    // when none is, names that block each other in a ring are freed by giving one file a temporary name.
    void sortOutDeferred() {
        while (!deferred_.isEmpty()) {
            if (stop_.stopRequested()) {
                for (int t : std::as_const(deferred_)) fail(t, {});
                deferred_.clear();
                return;
            }
            bool moved = false;
            for (qsizetype k = 0; k < deferred_.size();) {
                const int t = deferred_[k];
                if (taken(tasks_[t].step.path)) {
                    ++k;
                    continue;
                }
                deferred_.removeAt(k);
                finish(t, bringBack(tasks_[t]));
                moved = true;
            }
            if (moved) continue;
            int blocked = -1, holder = -1;
            for (int t : std::as_const(deferred_)) {
                const int h = holders_.value(tasks_[t].step.path, -1);
                if (h >= 0 && deferred_.contains(h)) {
                    blocked = t;
                    holder = h;
                    break;
                }
            }
            if (blocked < 0) {
                // What holds the ways back stays where it is.
                for (int t : std::as_const(deferred_)) {
                    tasks_[t].why = QStringLiteral("原位置已被其他文件占用");
                    finish(t, Outcome::Failed);
                }
                deferred_.clear();
                return;
            }
            QString why;
            if (!park(holder, &why)) {
                deferred_.removeAll(blocked);
                tasks_[blocked].why = QStringLiteral("原位置被另一个要恢复的文件占用，无法临时改名：") + why;
                finish(blocked, Outcome::Failed);
            }
        }
    }

    // Gives the file of a waiting step a temporary name beside where it belongs, noted (and synced)
    // first, so a kill in between leaves the journal knowing where it is.
    bool park(int ti, QString* why) {
        Task& t = tasks_[ti];
        if (!t.hops.isEmpty() && !later_.noteTakenBack(t.hops, why)) return false;
        const QString folder = folderOf(t.step.path);
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QString temp = folder + u'/' + QString::fromLatin1(kSwapTemporaries.prefix);
            for (int k = 0; k < kSwapTemporaries.maxRandom; ++k)
                temp += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))]);
            if (files::isTaken(temp)) continue;
            if (!appendSynced(fd_, noteLine("via", t.index, temp))) {
                *why = QStringLiteral("操作记录无法写入（") + qt_error_string() + QStringLiteral("）");
                return false;
            }
            if (!files::moveBack(t.source, temp, why)) {
                if (files::isTaken(temp)) continue;
                return false;
            }
            holders_.remove(t.source);
            t.source = temp;
            holders_.insert(temp, ti);
            return true;
        }
        *why = QStringLiteral("找不到可用的临时文件名");
        return false;
    }

    void finish(int t, Outcome o) {
        Task& task = tasks_[t];
        task.closed = true;
        switch (o) {
            case Outcome::Restored:
                ++restored_;
                return;
            case Outcome::Nothing:
                ++nothing_;
                return;
            case Outcome::Lost:
                log_.append(QStringLiteral("恢复失败：") + native(task.step.path) + QStringLiteral("，") + task.why);
                ++lost_;  // nothing a later undo could do
                return;
            case Outcome::Failed:
            case Outcome::Deferred:
                fail(t, task.why);
                return;
        }
    }

    // A step left for a later undo; why (logged) is empty when a stop cut it short.
    void fail(int t, const QString& why) {
        Task& task = tasks_[t];
        task.closed = true;
        if (!why.isEmpty())
            log_.append(QStringLiteral("恢复失败：") + native(task.step.path) + QStringLiteral("，") + why);
        failed_ << task.index;
    }

    // Folders the run made go once they are empty; one that still holds a file stays, and is tried
    // again by a later undo only while some file of the run is not back yet.
    void removeFolders(const QList<int>& folders) {
        for (int i : folders) {
            const QString& path = c_.steps[i].path;
            if (stop_.stopRequested()) {
                failed_ << i;
                continue;
            }
            if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink()) continue;
            if (QDir().rmdir(path)) {
                ++removedFolders_;
                continue;
            }
            if (!failed_.isEmpty())
                failed_ << i;
            else if (!QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                log_.append(QStringLiteral("这次处理建立的目录中还有其他文件，已保留：") + native(path));
            else
                log_.append(QStringLiteral("这次处理建立的目录无法删除：") + native(path));
        }
    }

    // What a run killed while it moved or wrote files left under a temporary name.
    void removeTemporaries() {
        QSet<QString> folders;
        for (const Step& s : c_.steps) {
            if (s.kind == Kind::Mkdir) continue;
            folders.insert(folderOf(s.path));
            if (s.kind == Kind::Move) folders.insert(folderOf(s.other));
        }
        for (const QString& f : std::as_const(folders))
            if (insideOrRoot(f, c_.info.folders)) files::removeStaleTemporaries(f, false);
    }

    const Contents& c_;
    const UndoneNote& before_;
    int fd_;
    LogSink& log_;
    const StopToken& stop_;
    LaterRuns later_;
    QList<Task> tasks_;
    QHash<QString, int> holders_;  // where a file to bring back lies -> its task
    QList<int> deferred_;
    QList<int> failed_;
    int restored_ = 0, nothing_ = 0, lost_ = 0, removedFolders_ = 0;
};
}  // namespace

QString stillRunningLine(const QString& what) {
    return QStringLiteral("这次处理仍在运行中，不能撤销：") + what;
}

QString otherUndoLine(const QString& what) {
    return QStringLiteral("另一个撤销正在恢复这次处理，请等它结束后再试：") + what;
}

bool undo(const RunInfo& run, LogSink& log, const StopToken& stop) {
    // Nothing is written before the first file moves back, so a full disk does not stand in the way.
    OpenJournal self;
    const QString refusal = lockForUndo(self, run.path, run.id);
    if (!refusal.isEmpty()) {
        log.append(refusal);
        return false;
    }
    const Contents c = read(run.path);
    if (!c.problem.isEmpty()) log.append(c.problem);
    if (!c.ok) return false;
    const UndoneNote before = readUndone(run.path);
    Undoer u(c, before, self.fd, log, stop);
    u.run();
    QString why;
    if (!writeUndone(run.path, u.failed(), &why))
        log.append(QStringLiteral("撤销状态无法保存（") + why + QStringLiteral("），下次撤销会再检查这些步骤：") +
                   native(run.path));
    QString summary = QStringLiteral("撤销完成：恢复%1个，失败%2个").arg(u.restored()).arg(u.failedCount());
    if (u.nothing() > 0) summary += QStringLiteral("，%1个无需恢复（当时没有执行或已在原位）").arg(u.nothing());
    if (u.removedFolders() > 0) summary += QStringLiteral("，删除了这次处理建立的%1个空目录").arg(u.removedFolders());
    log.append(summary);
    return true;
}

}  // namespace journal
