#include "journal/plan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "files/files.h"
#include "files/trash.h"
#include "journal/prune.h"
#include "journal/store.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace journal {

using namespace store;

namespace {
// Steps written ahead of the ones carried out. Each batch costs one sync to the disk, and a sync
// after many moves also waits for the file system to commit them: so the first batch holds the
// whole plan of an ordinary run (written before any move, its sync is cheap), and larger plans
// follow in batches that double up to the largest.
constexpr int kFirstBatchSteps = 16384;
constexpr int kLargestBatchSteps = 65536;
// Folders a step's target may need, counted upwards; no real plan nests deeper.
constexpr int kMaxNewLevels = 64;

// The folders (outermost first) that must be made inside roots before the step of action can be taken
// and that no earlier step makes. known holds the folders found or to be made so far.
QStringList foldersToMake(const Action& a, const QStringList& roots, QSet<QString>& known) {
    if (!a.hasStep) return {};
    if (a.step.kind == Kind::Mkdir) {
        known.insert(a.step.path);
        return {};
    }
    if (!a.makeFolder) return {};
    QStringList levels;
    QString f = folderOf(a.step.other);
    for (int depth = 0; depth < kMaxNewLevels && insideOrRoot(f, roots) && !known.contains(f); ++depth) {
        known.insert(f);
        if (files::isTaken(f)) break;
        levels.prepend(f);
        f = folderOf(f);
    }
    return levels;
}
}  // namespace

bool PlannedNames::taken(const QString& path) const {
    if (taken_.contains(path)) return true;
    return !freed_.contains(path) && files::isTaken(path);
}

void PlannedNames::move(const QString& from, const QString& to) {
    taken_.remove(from);
    freed_.insert(from);
    freed_.remove(to);
    taken_.insert(to);
}

namespace {
// Each item of the plan in order, after the folders the run makes for it: f(step, its action, or null
// for a folder made on the way).
template <typename F>
void forEachItem(const Plan& plan, const QStringList& roots, F f) {
    QSet<QString> known;
    for (const Action& a : plan) {
        for (const QString& folder : foldersToMake(a, roots, known)) f(Step{Kind::Mkdir, folder, {}}, nullptr);
        if (a.isItem()) f(a.step, &a);
    }
}

QString whatOf(const Step& step) {
    switch (step.kind) {
        case Kind::Move:
            return folderOf(step.path) == folderOf(step.other) ? QStringLiteral("改名") : QStringLiteral("移动");
        case Kind::Replace:
            return QStringLiteral("替换");
        case Kind::Trash:
            return QStringLiteral("放入回收站");
        case Kind::Delete:
            return QStringLiteral("删除");
        case Kind::Mkdir:
            return QStringLiteral("新建文件夹");
    }
    return {};
}
}  // namespace

QStringList dryRunLines(const Plan& plan, const QStringList& roots) {
    QStringList out;
    forEachItem(plan, roots, [&](const Step& step, const Action* a) {
        if (!a || a->hasStep) out << dryRunLine(step);
    });
    return out;
}

QList<PreviewRow> previewRows(const Plan& plan, const QStringList& roots) {
    QList<PreviewRow> rows;
    rows.reserve(plan.size());
    // The words are shared, not made again for every row of a large plan.
    QHash<int, QString> words;
    forEachItem(plan, roots, [&](const Step& step, const Action* a) {
        PreviewRow r;
        if (a && !a->what.isEmpty()) {
            r.what = a->what;
        } else {
            const int key = int(step.kind) * 2 + (step.kind == Kind::Move && whatOf(step) == u"改名" ? 1 : 0);
            auto w = words.find(key);
            if (w == words.end()) w = words.insert(key, whatOf(step));
            r.what = *w;
        }
        r.from = a && !a->shownFrom.isEmpty() ? a->shownFrom : step.path;
        if (a && !a->shownTo.isEmpty())
            r.to = a->shownTo;
        else if (step.kind == Kind::Move)
            r.to = step.other;
        if (a) r.status = a->skip;
        rows << r;
    });
    return rows;
}

QString recheckedLine(int skipped) {
    if (skipped <= 0) return {};
    return QStringLiteral("预览之后有%1个文件已改动、已不在或目标已被占用，这些步骤已跳过，没有覆盖任何文件")
        .arg(skipped);
}

Action skipped(const Step& step, const QString& status, const QString& line) {
    return Action{.step = step, .hasStep = false, .line = line, .skip = status};
}

Sighting::Seen Sighting::look(const QString& path) {
    Seen s;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return s;
    s.there = true;
    s.size = info.size();
    s.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1'000'000;
#else
    struct stat st;
    if (path.isEmpty() || path.contains(QChar(0)) || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return s;
    s.there = true;
    s.size = st.st_size;
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.device = st.st_dev;
    s.inode = st.st_ino;
#endif
    return s;
}

Sighting Sighting::of(const Plan& plan, const StopToken* stop) {
    Sighting s;
    s.seen_.resize(plan.size());
    s.looked_.resize(plan.size());
    QHash<QString, Seen> planned;  // what the plan's earlier steps leave at a path
    QSet<QString> rewritten;       // paths an earlier item writes anew: the run's own, not checked
    for (qsizetype i = 0; i < plan.size(); ++i) {
        if (stop && stop->stopRequested()) break;
        const Action& a = plan[i];
        if (!(a.hasStep || !a.what.isEmpty()) || a.step.kind == Kind::Mkdir) continue;
        const Step& step = a.step;
        if (rewritten.contains(step.path)) continue;
        if (step.kind == Kind::Replace) rewritten.insert(step.path);
        const auto known = planned.constFind(step.path);
        const Seen seen = known != planned.constEnd() ? *known : look(step.path);
        s.seen_[i] = seen;
        s.looked_[i] = true;
        s.byPath_.insert(step.path, i);
        if (!a.hasStep) continue;
        if (step.kind == Kind::Move) {
            planned.insert(step.path, Seen{});
            planned.insert(step.other, seen);
        } else if (step.kind == Kind::Trash || step.kind == Kind::Delete) {
            planned.insert(step.path, Seen{});
        }
    }
    return s;
}

QString Sighting::recheck(qsizetype index, const Step& step) const {
    if (index < 0 || index >= looked_.size() || !looked_[index] || step.kind == Kind::Mkdir) return {};
    const Seen& then = seen_[index];
    const Seen now = look(step.path);
    if (then.there && !now.there) return QStringLiteral("预览后文件已不在，跳过：") + native(step.path);
    // A file where the preview saw none (a cover to be made) is someone else's now.
    if (!then.there && now.there && step.kind != Kind::Move)
        return QStringLiteral("预览后目标已被占用，跳过：") + native(step.path);
    if (!(now == then)) return QStringLiteral("预览后文件有改动，跳过：") + native(step.path);
    if (step.kind == Kind::Move && files::isTaken(step.other))
        return QStringLiteral("预览后目标已被占用，跳过：") + native(step.other);
    return {};
}

std::function<QStringList(JobContext&)> dryRunOf(Planned (*plan)(JobContext&)) {
    return [plan](JobContext& ctx) {
        const Planned p = plan(ctx);
        QStringList roots;
        for (const QString& f : p.folders) roots << QDir::cleanPath(f);
        return dryRunLines(p.plan, roots);
    };
}

namespace {
// Makes the folder a step moves into: the levels the journal holds as made by this run one by one,
// any other missing level as it comes. False (logged) when one cannot be made.
bool makeFolderFor(JobContext& ctx, Writer* writer, const QString& folder, const QHash<QString, int>& madeAt) {
    if (QFileInfo(folder).isDir()) return true;
    QStringList missing;
    for (QString f = folder; !f.isEmpty() && !files::isTaken(f) && missing.size() < kMaxNewLevels; f = folderOf(f)) {
        missing.prepend(f);
        if (f == folderOf(f)) break;
    }
    for (const QString& level : std::as_const(missing)) {
        if (QDir().mkdir(level)) continue;
        if (QFileInfo(level).isDir()) {
            // Made by someone else meanwhile: not the run's to remove.
            if (writer && madeAt.contains(level)) writer->markFailed(madeAt.value(level));
            continue;
        }
        ctx.log.append(QStringLiteral("无法创建目录：") + native(level));
        return false;
    }
    return true;
}
}  // namespace

bool executeWith(JobContext& ctx, Writer* writer, const Plan& plan, int pauseMs, const Sighting* seen) {
    int rechecked = 0;  // steps a run from a preview skipped: their file or target changed since
    const auto ended = [&](bool whole) {
        if (rechecked > 0) ctx.log.append(recheckedLine(rechecked));
        return whole;
    };
    qsizetype journalled = 0;  // actions up to here have their steps in the journal
    int nextIndex = 0;         // the journal index of the next step written
    int batchSteps = kFirstBatchSteps;
    const QStringList roots = writer ? writer->roots() : QStringList();
    QSet<QString> planned;                // folders found, or made by the steps written so far
    QHash<QString, int> madeAt;           // folder -> its mkdir step
    QList<int> indexOf(plan.size(), -1);  // action -> its step in the journal
    QString madeFolder;                   // the folder last found or made, so a run into one folder asks once
    // The items of the run's summary: its steps (a folder made for them is none) and the items it leaves.
    const auto counted = [](const Action& a) { return a.hasStep && a.step.kind != Kind::Mkdir; };
    const auto left = [](const Action& a) {
        return !a.hasStep && !a.skip.isEmpty() && a.leftAs != Action::LeftAs::Uncounted;
    };
    if (ctx.summary)
        ctx.summary->expectMore(std::count_if(plan.cbegin(), plan.cend(), [&](const Action& a) {
            return counted(a) || left(a);
        }));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        if (ctx.stopped()) return ended(false);
        const Action& a = plan[i];
        if (a.first) a.first(ctx);
        if (ctx.summary && left(a)) {
            if (a.leftAs == Action::LeftAs::Failed)
                ctx.summary->failed();
            else
                ctx.summary->skipped();
        }
        if (a.hasStep && i >= journalled) {
            QList<Step> batch;
            qsizetype j = i;
            for (int taken = 0; j < plan.size() && taken < batchSteps; ++j) {
                if (!plan[j].hasStep) continue;
                // A folder the run makes is journalled just before the first step that needs it.
                for (const QString& f : foldersToMake(plan[j], roots, planned)) {
                    madeAt.insert(f, nextIndex + int(batch.size()));
                    batch << Step{Kind::Mkdir, f, {}};
                }
                indexOf[j] = nextIndex + int(batch.size());
                batch << plan[j].step;
                ++taken;
            }
            journalled = j;
            batchSteps = qMin(batchSteps * 2, kLargestBatchSteps);
            if (writer && !writer->append(batch)) {
                ctx.log.append(QStringLiteral("操作记录无法写入，处理已停止：") + native(writer->path()));
                if (ctx.summary) ctx.summary->fail(QStringLiteral("操作记录无法写入"));
                return ended(false);
            }
            nextIndex += int(batch.size());
        }
        const QString changed = a.hasStep && seen ? seen->recheck(i, a.step) : QString();
        if (!changed.isEmpty()) {
            // Never applied blind: the step stays in the journal as one that did not happen.
            if (writer) writer->markFailed(indexOf[i]);
            ctx.log.append(changed);
            ++rechecked;
            if (ctx.summary && counted(a)) ctx.summary->skipped();
        } else if (a.hasStep) {
            const Step& s = a.step;
            const int index = indexOf[i];
            QString reason;
            bool done = false;
            if (a.makeFolder) {
                const QString folder = folderOf(s.other);
                if (folder != madeFolder && !makeFolderFor(ctx, writer, folder, madeAt)) {
                    if (writer) writer->markFailed(index);
                    if (ctx.summary) ctx.summary->fail(QStringLiteral("无法创建目录：") + native(folder));
                    return ended(false);
                }
                madeFolder = folder;
            }
            switch (s.kind) {
                case Kind::Move:
                    done = files::movePlanned(s.path, s.other, &reason);
                    break;
                case Kind::Trash: {
                    QString location;
                    done = files::recycle(s.path, &reason, &location);
                    if (done && writer) writer->noteLocation(index, location, identityOf(location));
                    break;
                }
                case Kind::Delete:
                    done = QFile::remove(s.path);
                    if (!done) reason = QStringLiteral("删除失败");
                    break;
                case Kind::Mkdir:
                    done = QDir().mkdir(s.path);
                    if (!done && QFileInfo(s.path).isDir()) {
                        // There already: the run did not make it.
                        if (writer) writer->markFailed(index);
                        done = true;
                        break;
                    }
                    if (!done) reason = QStringLiteral("无法创建目录");
                    break;
                case Kind::Replace:
                    reason = QStringLiteral("不支持的步骤");
                    break;
            }
            if (done) {
                if (!a.doneLine.isEmpty()) ctx.log.append(a.doneLine);
            } else {
                if (writer) writer->markFailed(index);
                if (a.failLine) ctx.log.append(a.failLine(reason));
            }
            if (ctx.summary && counted(a)) {
                if (done)
                    ctx.summary->done();
                else
                    ctx.summary->failed();
            }
        }
        if (!a.line.isEmpty()) ctx.log.append(a.line);
        if (pauseMs > 0 && !ctx.wait(pauseMs)) return ended(false);
    }
    return ended(true);
}

bool execute(JobContext& ctx, const QString& job, const QStringList& roots, const QJsonObject& settings,
             const Plan& plan, int pauseMs, const Sighting* seen) {
    const bool anyStep = std::any_of(plan.cbegin(), plan.cend(), [](const Action& a) { return a.hasStep; });
    if (!anyStep) return executeWith(ctx, nullptr, plan, pauseMs, seen);
    const QString folder = journalFolder(ctx.app);
    pruneOld(ctx.app, &ctx.log);
    Writer writer;
    QString problem;
    if (!writer.open(folder, job, roots, settings, &problem)) {
        ctx.log.append(QStringLiteral("无法写入操作记录，没有处理任何文件：") + problem);
        if (ctx.summary) ctx.summary->fail(QStringLiteral("无法写入操作记录，没有处理任何文件"));
        return false;
    }
    const bool whole = executeWith(ctx, &writer, plan, pauseMs, seen);
    writer.close();
    return whole;
}

bool execute(JobContext& ctx, const QString& job, const Planned& planned, int pauseMs, const Sighting* seen) {
    return planned.ready && execute(ctx, job, planned.folders, planned.settings, planned.plan, pauseMs, seen);
}

Action lineOnly(const QString& line) {
    return Action{.hasStep = false, .line = line};
}

Action summaryNote(const QString& note) {
    return Action{.hasStep = false, .first = [note](JobContext& c) {
                      if (c.summary) c.summary->note(note);
                  }};
}

Action summaryFailure(const QString& why) {
    return Action{.hasStep = false, .first = [why](JobContext& c) {
                      if (c.summary) c.summary->fail(why);
                  }};
}

Discarder::Discarder(JobContext& ctx, QString job, QStringList roots, QJsonObject settings, bool replaced)
    : ctx_(ctx), job_(std::move(job)), roots_(std::move(roots)), settings_(std::move(settings)), replaced_(replaced) {}

bool Discarder::discard(const QString& path, QString* reason) {
    std::lock_guard lock(mutex_);
    const auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        else
            ctx_.log.append(why + QStringLiteral("：") + native(path));
        return false;
    };
    const QString folder = journalFolder(ctx_.app);
    if (!opened_) {
        pruneOld(ctx_.app, &ctx_.log);
        QString problem;
        if (!writer_.open(folder, job_, roots_, settings_, &problem))
            return fail(QStringLiteral("无法写入操作记录（") + problem + QStringLiteral("），原文件未动"));
        opened_ = true;
    }
    const Kind kind = replaced_ ? Kind::Replace : Kind::Trash;
    const int index = writer_.written();
    if (!writer_.append({{kind, path, {}}})) return fail(QStringLiteral("操作记录无法写入，原文件未动"));
    QString location, why;
    if (files::recycle(path, &why, &location)) {
        writer_.noteLocation(index, location, identityOf(location));
        kept_.insert(path, {location, index});
        return true;
    }
    writer_.markFailed(index);
    // No trash on that disk: the run's own folder beside its journal keeps the file.
    const QString id = QFileInfo(writer_.path()).fileName().chopped(kSuffix.size());
    const QString keep = folder + u'/' + id + u'/' + QString::number(index) + u'/' + QFileInfo(path).fileName();
    if (!noTrashSaid_) {
        ctx_.log.append(QStringLiteral("回收站无法使用（") + why + QStringLiteral("），原文件保存在：") +
                        native(folder + u'/' + id));
        noTrashSaid_ = true;
    }
    const int keptIndex = writer_.written();
    if (!QDir().mkpath(QFileInfo(keep).absolutePath()) ||
        !writer_.append({{replaced_ ? Kind::Replace : Kind::Move, path, keep}}))
        return fail(QStringLiteral("原文件无法保存，未动"));
    if (!files::movePlanned(path, keep, &why)) {
        writer_.markFailed(keptIndex);
        return fail(QStringLiteral("原文件无法保存（") + why + QStringLiteral("），未动"));
    }
    kept_.insert(path, {keep, keptIndex});
    return true;
}

void Discarder::giveBack(const QString& path) {
    std::lock_guard lock(mutex_);
    const auto [kept, index] = kept_.take(path);
    if (kept.isEmpty() || !files::moveBack(kept, path)) return;
    // Back where it was: nothing for undo to do. The room for this note was set aside with its step.
    if (!writer_.markFailed(index))
        ctx_.log.append(QStringLiteral("操作记录无法写入，撤销时这个文件可能被误报为失败：") + native(path));
    if (files::trash::isTrashLocation(kept)) QFile::remove(files::trash::infoFileOf(kept));
}

}  // namespace journal
