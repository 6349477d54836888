#include "services/journal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>
#include <QUrl>

#include "services/files.h"
#include "shell/appcontext.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace journal {

namespace {
// A journal this large is no journal a run wrote.
constexpr qint64 kMaxJournalBytes = 256 * 1024 * 1024;
// Steps written ahead of the ones carried out. Each batch costs one sync to the disk, and a sync
// after many moves also waits for the file system to commit them: so the first batch holds the
// whole plan of an ordinary run (written before any move, its sync is cheap), and larger plans
// follow in batches that double up to the largest.
constexpr int kFirstBatchSteps = 16384;
constexpr int kLargestBatchSteps = 65536;
const QString kSuffix = QStringLiteral(".jsonl");
const QString kUndoneSuffix = QStringLiteral(".undone");
const QString kLockSuffix = QStringLiteral(".lock");

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

const struct {
    Kind kind;
    const char* name;
    int paths;
} kKinds[] = {{Kind::Move, "move", 2}, {Kind::Replace, "replace", 2}, {Kind::Trash, "trash", 2}, {Kind::Delete, "delete", 1}};

// A JSON string of text; written by hand, as building a document per step costs more than the step.
void appendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (uchar(c) < 0x20) {
                    out += "\\u00";
                    out += "0123456789abcdef"[uchar(c) >> 4];
                    out += "0123456789abcdef"[uchar(c) & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void appendStepLine(QByteArray& out, const Step& s) {
    out += "{\"";
    out += kindName(s.kind).toLatin1();
    out += "\":[";
    appendJsonString(out, s.path);
    if (s.kind != Kind::Delete) {
        out += ',';
        appendJsonString(out, s.other);
    }
    out += "]}\n";
}

QByteArray noteLine(const char* key, int index, const QString& text = {}) {
    QJsonArray a{index};
    if (!text.isEmpty()) a.append(text);
    return QJsonDocument(QJsonObject{{QLatin1String(key), a}}).toJson(QJsonDocument::Compact) + '\n';
}

bool writeAll(QFile& f, const QByteArray& bytes) {
    if (f.write(bytes) != bytes.size() || !f.flush()) return false;
#ifdef Q_OS_UNIX
    return ::fsync(f.handle()) == 0;
#else
    return true;
#endif
}

// A path the journal may name: absolute, already clean, inside one of the run's folders.
bool inside(const QString& path, const QStringList& roots) {
    if (path.isEmpty() || QDir::cleanPath(path) != path || !QDir::isAbsolutePath(path)) return false;
    for (const QString& root : roots)
        if (path.startsWith(root + u'/')) return true;
    return false;
}

// A run's folder: absolute, clean and no file system root, which no batch job walks.
bool usableRoot(const QString& root) {
    return !root.isEmpty() && QDir::isAbsolutePath(root) && QDir::cleanPath(root) == root && !QDir(root).isRoot() &&
           !root.contains(QChar::ReplacementCharacter);
}

// A file in a trash of the freedesktop layout: .../Trash/files/NAME or .../.Trash-UID/files/NAME.
bool inTrash(const QString& path) {
    if (path.isEmpty() || QDir::cleanPath(path) != path || !QDir::isAbsolutePath(path)) return false;
    const QStringList parts = path.split(u'/');
    if (parts.size() < 4 || parts[parts.size() - 2] != u"files") return false;
    const QString trash = parts[parts.size() - 3];
    return trash == u"Trash" || trash.startsWith(QLatin1String(".Trash"));
}

struct UndoneNote {
    bool present = false;
    QSet<int> failed;
};

UndoneNote readUndone(const QString& journal) {
    UndoneNote n;
    QFile f(journal.chopped(kSuffix.size()) + kUndoneSuffix);
    if (!f.open(QIODevice::ReadOnly)) return n;
    n.present = true;
    const QJsonObject o = QJsonDocument::fromJson(f.read(16 * 1024 * 1024)).object();
    for (const QJsonValue& v : o.value(QLatin1String("failed")).toArray()) n.failed.insert(v.toInt(-1));
    return n;
}

bool writeUndone(const QString& journal, const QList<int>& failed) {
    QJsonArray a;
    for (int i : failed) a.append(i);
    QSaveFile f(journal.chopped(kSuffix.size()) + kUndoneSuffix);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(QJsonObject{{QLatin1String("undone"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                                      {QLatin1String("failed"), a}})
                .toJson(QJsonDocument::Compact));
    return f.commit();
}

// True while the run that writes the journal holds its lock (a killed run's lock is stale and taken over).
bool isRunning(const QString& journal) {
    QLockFile lock(journal + kLockSuffix);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) return true;
    lock.unlock();
    return false;
}

// Where the trash keeps the note of a file it holds.
QString trashInfoOf(const QString& location) {
    const QFileInfo f(location);
    return f.dir().absolutePath().chopped(5) + QStringLiteral("info/") + f.fileName() + QStringLiteral(".trashinfo");
}

// Where a trash holds the file that was at path, for a run killed after the trash took it and before the
// place was noted: the newest entry for that path deleted since the run began; empty when none.
QString foundInTrash(const QString& path, const QDateTime& since) {
    // The home trash where QFile::moveToTrash puts it.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString top = QStorageInfo(QFileInfo(path).absolutePath()).rootPath();
    if (!top.endsWith(u'/')) top += u'/';
    const QString uid = QString::number(::getuid());
    const QStringList trashes{dataHome + QStringLiteral("/Trash"), top + QStringLiteral(".Trash-") + uid,
                              top + QStringLiteral(".Trash/") + uid};
    QString best;
    QDateTime bestWhen;
    for (const QString& trash : trashes) {
        QDirIterator it(trash + QStringLiteral("/info"), {QStringLiteral("*.trashinfo")}, QDir::Files);
        while (it.hasNext()) {
            QFile info(it.next());
            if (info.size() > 64 * 1024 || !info.open(QIODevice::ReadOnly)) continue;
            QString was;
            QDateTime when;
            for (const QByteArray& line : info.readAll().split('\n')) {
                if (line.startsWith("Path="))
                    was = QUrl::fromPercentEncoding(line.mid(5).trimmed());
                else if (line.startsWith("DeletionDate="))
                    when = QDateTime::fromString(QString::fromLatin1(line.mid(13).trimmed()), Qt::ISODate);
            }
            if (!was.isEmpty() && !was.startsWith(u'/')) was = top + was;  // a disk's own trash may say it relative
            if (QDir::cleanPath(was) != path || !when.isValid() || when < since.addSecs(-1)) continue;
            const QString file = trash + QStringLiteral("/files/") + QFileInfo(info.fileName()).completeBaseName();
            if (files::isTaken(file) && (!bestWhen.isValid() || when > bestWhen)) {
                best = file;
                bestWhen = when;
            }
        }
    }
    return best;
}

// Moves a file back to where it was, making its folder again when that lies inside the run's folders.
bool putBack(const QString& from, const QString& to, const QStringList& roots, QString* why) {
    const QString folder = QFileInfo(to).absolutePath();
    if (!QFileInfo(folder).isDir() && (roots.contains(folder) || inside(folder, roots))) QDir().mkpath(folder);
    return files::moveBack(from, to, why);
}

// Undoes one step; false with why when it cannot.
// aside: a folder of the run's own for what a step's way back finds in its place, when the trash
// cannot take it.
bool undoStep(Step s, const QStringList& roots, const QString& aside, const QDateTime& started, QString* why) {
    // The trash took the file but the run was killed before it wrote down where.
    if ((s.kind == Kind::Trash || s.kind == Kind::Replace) && s.other.isEmpty() && !files::isTaken(s.path))
        s.other = foundInTrash(s.path, started);
    switch (s.kind) {
        case Kind::Delete:
            *why = QStringLiteral("已彻底删除，无法恢复");
            return false;
        case Kind::Move:
        case Kind::Trash: {
            // path is where the file was, other where the step put it.
            const bool back = files::isTaken(s.path), away = !s.other.isEmpty() && files::isTaken(s.other);
            if (back && !away) return true;  // back already, or the step never happened
            if (back) {
                *why = QStringLiteral("原位置已被其他文件占用");
                return false;
            }
            if (!away) {
                *why = s.other.isEmpty() ? QStringLiteral("不知道它在回收站中的位置")
                                         : QStringLiteral("文件已不在：") + native(s.other);
                return false;
            }
            if (!putBack(s.other, s.path, roots, why)) return false;
            if (s.kind == Kind::Trash) QFile::remove(trashInfoOf(s.other));
            return true;
        }
        case Kind::Replace: {
            // other holds the file as the run found it, path what the run wrote in its place (or a file since).
            if (s.other.isEmpty() || !files::isTaken(s.other)) {
                // Not moved away at all (the run stopped first): the untouched file is still at path.
                if (s.other.isEmpty() && files::isTaken(s.path)) return true;
                *why = s.other.isEmpty() ? QStringLiteral("不知道原件在回收站中的位置")
                                         : QStringLiteral("原件已不在：") + native(s.other);
                return false;
            }
            // What stands there now goes to the trash, never lost, before the kept file comes back.
            if (files::isTaken(s.path) && !files::recycle(s.path, why)) {
                const QString target = aside + u'/' + QFileInfo(s.path).fileName();
                if (!QDir().mkpath(aside) || !files::moveBack(s.path, target, why)) return false;
            }
            if (!putBack(s.other, s.path, roots, why)) return false;
            if (inTrash(s.other)) QFile::remove(trashInfoOf(s.other));
            return true;
        }
    }
    return false;
}
}  // namespace

QString kindName(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return QString::fromLatin1(k.name);
    return {};
}

QString dryRunLine(const Step& step) {
    // A name may hold a tab or a line break; written out, the line stays one line of three fields.
    QString line = kindName(step.kind) + u'\t' + escapeControls(step.path);
    if (step.kind == Kind::Move) line += u'\t' + escapeControls(step.other);
    return line;
}

QString journalFolder(const AppContext& app) {
    return app.dataRoot.isEmpty() ? QString() : app.dataPath(QStringLiteral("data/操作记录"));
}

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

struct Writer::Lock {
    explicit Lock(const QString& path) : file(path) { file.setStaleLockTime(0); }
    QLockFile file;
};

Writer::Writer() = default;
Writer::~Writer() {
    close();
}

bool Writer::open(const QString& folder, const QString& job, const QStringList& roots, const QJsonObject& settings,
                  QString* problem) {
    const auto fail = [&](const QString& why) {
        *problem = why;
        return false;
    };
    if (folder.isEmpty()) return fail(QStringLiteral("没有数据目录"));
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("无法创建目录：") + native(folder));
    auto file = std::make_unique<QFile>();
    QString id;
    for (int attempt = 0; attempt < 50; ++attempt) {
        id = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        file->setFileName(folder + u'/' + id + kSuffix);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) break;
        if (!QFileInfo::exists(file->fileName())) return fail(QStringLiteral("无法写入：") + native(file->fileName()));
        QThread::msleep(2);
    }
    if (!file->isOpen()) return fail(QStringLiteral("无法写入：") + native(folder));
    path_ = file->fileName();
    lock_ = std::make_unique<Lock>(path_ + kLockSuffix);
    if (!lock_->file.tryLock(0)) {
        file->remove();
        return fail(QStringLiteral("无法锁定：") + native(path_ + kLockSuffix));
    }
    QJsonArray folders;
    for (const QString& r : roots) folders.append(QDir::cleanPath(r));
    const QJsonObject header{{QLatin1String("journal"), 1},
                             {QLatin1String("id"), id},
                             {QLatin1String("job"), job},
                             {QLatin1String("started"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                             {QLatin1String("folders"), folders},
                             {QLatin1String("settings"), settings}};
    // Synced with the first batch of steps: nothing happens before that.
    const QByteArray line = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
    if (file->write(line) != line.size() || !file->flush()) {
        file->remove();
        return fail(QStringLiteral("无法写入：") + native(path_));
    }
    file_ = std::move(file);
    return true;
}

bool Writer::append(const QList<Step>& steps) {
    if (!file_) return false;
    QByteArray bytes;
    for (const Step& s : steps) appendStepLine(bytes, s);
    if (!writeAll(*file_, bytes)) return false;
    written_ += int(steps.size());
    return true;
}

// Notes help undo but are not needed for it (it asks the file system), so they are not synced one by one.
void Writer::markFailed(int index) {
    if (!file_) return;
    file_->write(noteLine("failed", index));
    file_->flush();
}

void Writer::noteLocation(int index, const QString& location) {
    if (!file_) return;
    file_->write(noteLine("at", index, location));
    file_->flush();
}

void Writer::close() {
    if (file_) {
        file_->close();
        if (written_ == 0) file_->remove();
        file_.reset();
    }
    if (lock_) lock_->file.unlock();
    lock_.reset();
}

QStringList dryRunLines(const Plan& plan) {
    QStringList out;
    for (const Action& a : plan)
        if (a.hasStep) out << dryRunLine(a.step);
    return out;
}

std::function<QStringList(JobContext&)> dryRunOf(Planned (*plan)(JobContext&)) {
    return [plan](JobContext& ctx) { return dryRunLines(plan(ctx).plan); };
}

bool executeWith(JobContext& ctx, Writer* writer, const Plan& plan, int pauseMs) {
    qsizetype journalled = 0;  // actions up to here have their steps in the journal
    int stepNo = 0;
    int batchSteps = kFirstBatchSteps;
    QString madeFolder;  // the folder last found or made, so a run into one folder asks once
    for (qsizetype i = 0; i < plan.size(); ++i) {
        if (ctx.stopped()) return false;
        const Action& a = plan[i];
        if (a.first) a.first(ctx);
        if (a.hasStep && writer && i >= journalled) {
            QList<Step> batch;
            qsizetype j = i;
            for (; j < plan.size() && batch.size() < batchSteps; ++j)
                if (plan[j].hasStep) batch << plan[j].step;
            journalled = j;
            batchSteps = qMin(batchSteps * 2, kLargestBatchSteps);
            if (!writer->append(batch)) {
                ctx.log.append(QStringLiteral("操作记录无法写入，处理已停止：") + native(writer->path()));
                return false;
            }
        }
        if (a.hasStep) {
            const Step& s = a.step;
            QString reason;
            bool done = false;
            if (a.makeFolder) {
                const QString folder = QFileInfo(s.other).absolutePath();
                if (folder != madeFolder && !QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
                    ctx.log.append(QStringLiteral("无法创建目录：") + native(folder));
                    if (writer) writer->markFailed(stepNo);
                    return false;
                }
                madeFolder = folder;
            }
            switch (s.kind) {
                case Kind::Move:
                    done = files::moveBack(s.path, s.other, &reason);
                    break;
                case Kind::Trash: {
                    QString location;
                    done = QFile::moveToTrash(s.path, &location);
                    if (done && writer) writer->noteLocation(stepNo, location);
                    if (!done) reason = QStringLiteral("无法放入回收站");
                    break;
                }
                case Kind::Delete:
                    done = QFile::remove(s.path);
                    if (!done) reason = QStringLiteral("删除失败");
                    break;
                case Kind::Replace:
                    reason = QStringLiteral("不支持的步骤");
                    break;
            }
            if (done) {
                if (!a.doneLine.isEmpty()) ctx.log.append(a.doneLine);
            } else {
                if (writer) writer->markFailed(stepNo);
                if (a.failLine) ctx.log.append(a.failLine(reason));
            }
            ++stepNo;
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
    pruneOld(ctx.app);
    Writer writer;
    QString problem;
    if (!writer.open(folder, job, roots, settings, &problem)) {
        ctx.log.append(QStringLiteral("无法写入操作记录，没有处理任何文件：") + problem);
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
        pruneOld(ctx_.app);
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
        writer_.noteLocation(index, location);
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
    if (!files::moveBack(path, keep, &why)) {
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
    writer_.markFailed(index);  // back where it was: nothing for undo to do
    if (inTrash(kept)) QFile::remove(trashInfoOf(kept));
}

Contents read(const QString& path) {
    Contents c;
    c.info.path = path;
    c.info.id = QFileInfo(path).fileName().chopped(kSuffix.size());
    QFile f(path);
    if (QFileInfo(path).size() > kMaxJournalBytes) {
        c.problem = QStringLiteral("操作记录超过256MB，无法使用：") + native(path);
        return c;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        c.problem = QStringLiteral("操作记录无法读取：") + native(path);
        return c;
    }
    const QByteArray all = f.read(kMaxJournalBytes + 1);
    qsizetype at = 0;
    int lineNo = 0;
    const auto refuse = [&](const QString& why) {
        c.problem = QStringLiteral("操作记录%1第%2行%3，这一行及其后的步骤不予撤销").arg(c.info.id).arg(lineNo).arg(why);
    };
    while (at < all.size()) {
        ++lineNo;
        const qsizetype end = all.indexOf('\n', at);
        if (end < 0) {
            refuse(QStringLiteral("不完整"));
            break;
        }
        const QByteArray line = all.mid(at, end - at);
        at = end + 1;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            if (lineNo == 1) break;
            refuse(QStringLiteral("无法解析"));
            break;
        }
        const QJsonObject o = doc.object();
        if (lineNo == 1) {
            if (o.value(QLatin1String("journal")).toInt() != 1) break;
            c.info.job = o.value(QLatin1String("job")).toString();
            c.info.started = QDateTime::fromString(o.value(QLatin1String("started")).toString(), Qt::ISODateWithMs);
            c.info.settings = o.value(QLatin1String("settings")).toObject();
            for (const QJsonValue& v : o.value(QLatin1String("folders")).toArray()) c.info.folders << v.toString();
            if (c.info.folders.isEmpty() || !std::all_of(c.info.folders.cbegin(), c.info.folders.cend(), usableRoot)) {
                c.problem = QStringLiteral("操作记录%1的目录无法使用，不予撤销").arg(c.info.id);
                return c;
            }
            c.ok = true;
            continue;
        }
        if (o.size() != 1) {
            refuse(QStringLiteral("无法解析"));
            break;
        }
        const QString key = o.begin().key();
        const QJsonArray a = o.begin().value().toArray();
        if (key == u"failed" || key == u"at") {
            const int index = a.at(0).toInt(-1);
            if (index < 0 || index >= c.steps.size()) {
                refuse(QStringLiteral("指向不存在的步骤"));
                break;
            }
            if (key == u"failed") {
                c.failed.insert(index);
                continue;
            }
            const QString location = a.at(1).toString();
            if ((c.steps[index].kind != Kind::Trash && c.steps[index].kind != Kind::Replace) || !inTrash(location)) {
                refuse(QStringLiteral("的回收站位置无法使用"));
                break;
            }
            c.steps[index].other = location;
            continue;
        }
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](const auto& k) { return key == QLatin1String(k.name); });
        if (kind == std::end(kKinds)) {
            refuse(QStringLiteral("是未知的步骤“%1”").arg(key.left(40)));
            break;
        }
        if (a.size() != kind->paths || !std::all_of(a.begin(), a.end(), [](const QJsonValue& v) { return v.isString(); })) {
            refuse(QStringLiteral("无法解析"));
            break;
        }
        Step s{kind->kind, a.at(0).toString(), kind->paths > 1 ? a.at(1).toString() : QString()};
        // Originals a run keeps for undo lie in its own folder beside the journal.
        const QString keep = QFileInfo(path).absolutePath() + u'/' + c.info.id;
        bool ok = inside(s.path, c.info.folders);
        if (s.kind == Kind::Move) ok = ok && (inside(s.other, c.info.folders) || inside(s.other, {keep}));
        if (s.kind == Kind::Trash) ok = ok && (s.other.isEmpty() || inTrash(s.other));
        if (s.kind == Kind::Replace) ok = ok && (s.other.isEmpty() || inTrash(s.other) || inside(s.other, {keep}));
        if (!ok) {
            refuse(QStringLiteral("的路径不在这次处理的目录内"));
            break;
        }
        c.steps << s;
    }
    if (!c.ok) {
        c.problem = QStringLiteral("操作记录%1的开头无法读取，不予撤销").arg(c.info.id);
        c.steps.clear();
        return c;
    }
    c.info.steps = int(c.steps.size());
    const UndoneNote note = readUndone(path);
    c.info.undone = note.present;
    c.info.failedUndos = int(note.failed.size());
    return c;
}

QList<RunInfo> listRuns(const QString& folder) {
    QList<RunInfo> runs;
    if (folder.isEmpty()) return runs;
    QStringList names = QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name);
    std::reverse(names.begin(), names.end());
    for (const QString& name : names) {
        Contents c = read(folder + u'/' + name);
        if (!c.ok) {
            c.info.job = QStringLiteral("?");
        }
        c.info.running = isRunning(c.info.path);
        runs << c.info;
    }
    return runs;
}

RunInfo findRun(const QString& folder, const QString& id) {
    // An id is a file name of the folder, nothing that could lead out of it.
    if (folder.isEmpty() || id.isEmpty() || id.contains(u'/') || id.contains(u'\\') || id.startsWith(u'.')) return {};
    const QString path = folder + u'/' + id + kSuffix;
    if (!QFileInfo(path).isFile()) return {};
    RunInfo info = read(path).info;
    info.running = isRunning(path);
    return info;
}

RunInfo lastUndoable(const QString& folder) {
    for (const RunInfo& r : listRuns(folder))
        if (r.steps > 0 && (!r.undone || r.failedUndos > 0)) return r;
    return {};
}

bool undo(const RunInfo& run, LogSink& log, const StopToken& stop) {
    QLockFile lock(run.path + kLockSuffix);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        log.append(QStringLiteral("这次处理仍在运行中，不能撤销：") + run.id);
        return false;
    }
    const Contents c = read(run.path);
    if (!c.problem.isEmpty()) log.append(c.problem);
    if (!c.ok) return false;
    const UndoneNote before = readUndone(run.path);
    QList<int> failed;
    int restored = 0, lost = 0;
    for (int i = int(c.steps.size()) - 1; i >= 0; --i) {
        if (before.present && !before.failed.contains(i)) continue;
        if (c.failed.contains(i)) continue;
        if (stop.stopRequested()) {
            failed.prepend(i);
            continue;
        }
        const Step& s = c.steps[i];
        QString why;
        const QString aside = QFileInfo(run.path).absolutePath() + u'/' + c.info.id + QStringLiteral("/撤销时移走的文件/") +
                              QString::number(i);
        if (undoStep(s, c.info.folders, aside, c.info.started, &why)) {
            ++restored;
            continue;
        }
        log.append(QStringLiteral("恢复失败：") + native(s.path) + QStringLiteral("，") + why);
        if (s.kind == Kind::Delete)
            ++lost;  // nothing a later undo could do
        else
            failed.prepend(i);
    }
    // What a run killed while moving across file systems left under a temporary name.
    QSet<QString> folders;
    for (const Step& s : c.steps)
        if (s.kind == Kind::Move) folders.insert(QFileInfo(s.other).absolutePath());
    for (const QString& f : folders)
        if (inside(f, c.info.folders) || c.info.folders.contains(f)) files::removeStaleTemporaries(f, false);
    if (!writeUndone(run.path, failed)) log.append(QStringLiteral("撤销状态无法保存：") + native(run.path));
    log.append(QStringLiteral("撤销完成：恢复%1个，失败%2个").arg(restored).arg(failed.size() + lost));
    return true;
}

void pruneOld(const AppContext& app) {
    prune(journalFolder(app), keepDays(app.services), keepRuns(app.services));
}

int prune(const QString& folder, int days, int runs, const QDateTime& now) {
    if (folder.isEmpty()) return 0;
    QStringList names = QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name);
    std::reverse(names.begin(), names.end());
    int removed = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = folder + u'/' + names[i];
        const QString id = names[i].chopped(kSuffix.size());
        bool old = i >= runs;
        if (!old) {
            const QDateTime started =
                QDateTime::fromString(id.left(15), QStringLiteral("yyyyMMdd-HHmmss"));
            const QDateTime when = started.isValid() ? started : QFileInfo(path).lastModified();
            old = when.addDays(days) < now;
        }
        if (!old || isRunning(path)) continue;
        QFile::remove(path);
        QFile::remove(folder + u'/' + id + kUndoneSuffix);
        QFile::remove(path + kLockSuffix);
        QDir(folder + u'/' + id).removeRecursively();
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
