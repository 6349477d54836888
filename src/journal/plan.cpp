#include "journal/plan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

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

QStringList dryRunLines(const Plan& plan, const QStringList& roots) {
    QStringList out;
    QSet<QString> known;
    for (const Action& a : plan) {
        for (const QString& f : foldersToMake(a, roots, known)) out << dryRunLine({Kind::Mkdir, f, {}});
        if (a.hasStep) out << dryRunLine(a.step);
    }
    return out;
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

bool executeWith(JobContext& ctx, Writer* writer, const Plan& plan, int pauseMs) {
    qsizetype journalled = 0;  // actions up to here have their steps in the journal
    int nextIndex = 0;         // the journal index of the next step written
    int batchSteps = kFirstBatchSteps;
    const QStringList roots = writer ? writer->roots() : QStringList();
    QSet<QString> planned;                // folders found, or made by the steps written so far
    QHash<QString, int> madeAt;           // folder -> its mkdir step
    QList<int> indexOf(plan.size(), -1);  // action -> its step in the journal
    QString madeFolder;                   // the folder last found or made, so a run into one folder asks once
    const auto counted = [](const Action& a) { return a.hasStep && a.step.kind != Kind::Mkdir; };
    if (ctx.summary) ctx.summary->expectMore(std::count_if(plan.cbegin(), plan.cend(), counted));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        if (ctx.stopped()) return false;
        const Action& a = plan[i];
        if (a.first) a.first(ctx);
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
                return false;
            }
            nextIndex += int(batch.size());
        }
        if (a.hasStep) {
            const Step& s = a.step;
            const int index = indexOf[i];
            QString reason;
            bool done = false;
            if (a.makeFolder) {
                const QString folder = folderOf(s.other);
                if (folder != madeFolder && !makeFolderFor(ctx, writer, folder, madeAt)) {
                    if (writer) writer->markFailed(index);
                    if (ctx.summary) ctx.summary->fail(QStringLiteral("无法创建目录：") + native(folder));
                    return false;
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
        if (pauseMs > 0 && !ctx.wait(pauseMs)) return false;
    }
    return true;
}

bool execute(JobContext& ctx, const QString& job, const QStringList& roots, const QJsonObject& settings,
             const Plan& plan, int pauseMs) {
    const bool anyStep = std::any_of(plan.cbegin(), plan.cend(), [](const Action& a) { return a.hasStep; });
    if (!anyStep) return executeWith(ctx, nullptr, plan, pauseMs);
    const QString folder = journalFolder(ctx.app);
    pruneOld(ctx.app, &ctx.log);
    Writer writer;
    QString problem;
    if (!writer.open(folder, job, roots, settings, &problem)) {
        ctx.log.append(QStringLiteral("无法写入操作记录，没有处理任何文件：") + problem);
        if (ctx.summary) ctx.summary->fail(QStringLiteral("无法写入操作记录，没有处理任何文件"));
        return false;
    }
    const bool whole = executeWith(ctx, &writer, plan, pauseMs);
    writer.close();
    return whole;
}

bool execute(JobContext& ctx, const QString& job, const Planned& planned, int pauseMs) {
    return planned.ready && execute(ctx, job, planned.folders, planned.settings, planned.plan, pauseMs);
}

Action lineOnly(const QString& line) {
    return Action{.hasStep = false, .line = line};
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
