#include "rename/rename_record.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <nlohmann/json.hpp>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "files/files.h"
#include "shell/job.h"
#include "textkit/json.h"

namespace {
// A record this large is no record the program wrote for a folder of material.
constexpr qint64 kMaxRecordBytes = 64 * 1024 * 1024;

// JsonTable reads a key starting with "//" as a path of members; a plain member of that name is
// written with four slashes.
QString memberKey(const QString& name) {
    return name.startsWith(QLatin1String("//")) ? QStringLiteral("//") + name : name;
}

// What tells one version of a file from the next written in its place: device, inode, size and
// modification time. Empty where the system gives no such numbers (then every look reads the file).
#ifndef Q_OS_WIN
QByteArray describe(const struct stat& st) {
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':' +
           QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}
QByteArray versionOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? describe(st) : QByteArray();
}
QByteArray versionOf(int fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? describe(st) : QByteArray();
}
#else
QByteArray versionOf(const QString&) {
    return {};
}
QByteArray versionOf(int) {
    return {};
}
#endif

enum class Outcome { Restored, Waiting, Failed };

constexpr files::TemporaryNames kUndoTemporaries{".zelvor-undo-", 6, 6, true};

bool isUndoTemporary(const QString& path) {
    return kUndoTemporaries.matches(QFile::encodeName(files::fileName(path, true)));
}

// A free hidden name beside path for its file on the way round a swap; empty when none was found.
QString temporaryBeside(const QString& path) {
    QString ext = files::extension(path);
    // The name keeps a plain extension, so that covers follow it and undo knows it again.
    if (ext.size() < 2 || !kUndoTemporaries.matches(QByteArray(kUndoTemporaries.prefix) + "AAAAAA" + ext.toUtf8()))
        ext = QStringLiteral(".tmp");
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = QString::fromLatin1(kUndoTemporaries.prefix);
        for (int k = 0; k < 6; ++k) name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
        const QString candidate = QFileInfo(path).absolutePath() + QLatin1Char('/') + name + ext;
        if (!files::isTaken(candidate)) return candidate;
    }
    return {};
}
}  // namespace

QString RenameRecord::pathIn(const QString& folder) {
    return QDir::cleanPath(folder + QLatin1Char('/') + fileName());
}

bool RenameRecord::load(QString* problem) {
    entries_.clear();
    seen_.clear();
    const QFileInfo info(path_);
    if (!files::isTaken(path_)) return true;
    const auto fail = [&](const QString& why) {
        if (problem) *problem = why;
        return false;
    };
    if (!info.isFile()) return fail(QStringLiteral("改名记录不是文件"));
    if (info.size() > kMaxRecordBytes) return fail(QStringLiteral("改名记录超过64MB"));
    // Taken before reading: a write that comes between makes the next look read again.
    const QByteArray version = versionOf(path_);
    textkit::JsonTable table;
    if (!table.loadFile(path_)) return fail(QStringLiteral("改名记录无法读取"));
    // Member by member in one pass: the record is read before every rename of a run.
    const nlohmann::ordered_json& members = table.json();
    entries_.reserve(qsizetype(members.size()));
    for (auto it = members.begin(); it != members.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        entries_.append({key, it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>())
                                              : table.getText(memberKey(key))});
    }
    seen_ = version;
    return true;
}

void RenameRecord::reloadIfChanged() {
    if (!seen_.isEmpty() && versionOf(path_) == seen_) return;
    if (RenameRecord current(path_); files::isTaken(path_) && current.load()) {
        entries_ = current.entries_;
        seen_ = current.seen_;
    }
}

void RenameRecord::add(const QString& oldPath, const QString& newPath) {
    // The last entry that put a file at oldPath is the one of the file there now.
    for (qsizetype i = entries_.size() - 1; i >= 0; --i) {
        if (entries_[i].newPath != oldPath) continue;
        Entry e = entries_.takeAt(i);
        e.newPath = newPath;
        entries_.append(e);
        return;
    }
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].oldPath != oldPath) continue;
        if (files::isTaken(entries_[i].newPath)) return;
        entries_.removeAt(i);  // that file is back at its first name (or gone): its entry is spent
        break;
    }
    entries_.append({oldPath, newPath});
}

bool RenameRecord::save() const {
    seen_.clear();
    // Written member by member as JsonTable writes a table (members are distinct old paths): the record
    // is written before every rename of a run, so it costs its size, not its size squared.
    QByteArray bytes;
    if (entries_.isEmpty()) {
        bytes = "{}";
    } else {
        qsizetype size = 8;
        for (const Entry& e : entries_) size += 3 * (e.oldPath.size() + e.newPath.size()) + 12;
        bytes.reserve(size);
        bytes += '{';
        for (const Entry& e : entries_) {
            bytes += bytes.size() == 1 ? "\n    " : ",\n    ";
            textkit::appendJsonString(bytes, e.oldPath);
            bytes += ": ";
            textkit::appendJsonString(bytes, e.newPath);
        }
        bytes += "\n}";
    }
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) return false;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    const QByteArray version = versionOf(file.handle());
    if (!file.commit()) return false;
    seen_ = version;
    return true;
}

bool RenameRecord::writable() const {
    // Saving goes through QSaveFile: a folder in the record's place or a read-only folder refuse the open.
    QSaveFile probe(path_);
    if (!probe.open(QIODevice::WriteOnly)) return false;
    probe.cancelWriting();
    probe.commit();
    return true;
}

void RenameRecord::undo(const StopToken& stop, const std::function<void(const Restored&)>& report) {
    // A run only renames files inside its folder; a record naming other places is not ours to follow.
    const QString inside = QFileInfo(path_).absolutePath() + QLatin1Char('/');
    const auto ours = [&](const QString& p) { return p.startsWith(inside); };
    // Every change undo makes on disk goes through these, so that a test can end it between any two.
    bool ended = false;
    const auto step = [&] {
        if (!ended && beforeEachStep_ && !beforeEachStep_()) ended = true;
        return !ended;
    };
    const auto move = [&](const QString& from, const QString& to, QString* why = nullptr) {
        return step() && files::moveBack(from, to, why);
    };
    const auto back = [&](const QString& from, const QString& to) { return move(from, to); };
    const auto saved = [&] { return step() && save(); };

    // One entry as undo tries it: paths cleaned, the record's own texts kept to find and show it.
    struct Try {
        QString key;  // the entry's first name as the record holds it
        QString oldPath, newPath;
        int number = 0;  // in the order tried; 0 for a temporary of ours, which is never reported
    };
    QList<Try> tries;
    QHash<QString, int> waiting;  // first name -> the try waiting for it to be freed

    const auto entryOf = [&](const QString& key) -> Entry* {
        for (Entry& e : entries_)
            if (e.oldPath == key) return &e;
        return nullptr;
    };
    const auto takeWaiting = [&](const QString& place) {
        const auto it = waiting.constFind(place);
        if (it == waiting.cend()) return -1;
        const int n = *it;
        waiting.erase(it);
        return n;
    };
    const auto finish = [&](const Try& t, bool restored, const QString& why) {
        if (t.number > 0) report({t.number, t.key, restored, why});
    };

    // Before a file moves into place: an entry whose file has left it for its first name must no longer
    // send undo there, and its covers follow it first (a kill may have come between the two). A
    // temporary's entry goes (mandatory: it would take the next file there away again); any other entry
    // is saved as back at its first name (should that fail, a later undo only reports it waiting).
    const auto beforeFilling = [&](const QString& place, QString* why) {
        // A temporary is filled by the very file whose entry names it: that entry is not home.
        if (isUndoTemporary(place)) return true;
        const QList<Entry> before = entries_;
        bool changed = false, mandatory = false;
        for (qsizetype k = entries_.size() - 1; k >= 0; --k) {
            const QString first = QDir::cleanPath(entries_[k].oldPath);
            if (QDir::cleanPath(entries_[k].newPath) != place || first == place || !ours(first)) continue;
            if (!files::isTaken(first) || files::isTaken(place)) continue;  // that file is not back home
            moveCovers(place, first, back);
            changed = true;
            if (isUndoTemporary(first)) {
                entries_.removeAt(k);
                mandatory = true;
            } else {
                entries_[k].newPath = entries_[k].oldPath;
            }
        }
        if (!changed || saved() || !mandatory) return true;
        entries_ = before;
        *why = QStringLiteral("改名记录无法写入：") + QDir::toNativeSeparators(path_);
        return false;
    };

    // Moves one entry's file (and its covers) back. Waiting: its first name is held by another file while
    // the renamed one is still at its new name.
    const auto restore = [&](const Try& t, QString& why) {
        if (!ours(t.oldPath) || !ours(t.newPath)) {
            why = QStringLiteral("记录中的路径不在素材目录内");
            return Outcome::Failed;
        }
        if (t.oldPath == t.newPath) return Outcome::Restored;
        if (!files::isTaken(t.oldPath) && files::isTaken(t.newPath)) {
            if (!beforeFilling(t.oldPath, &why)) return Outcome::Failed;
            if (move(t.newPath, t.oldPath, &why)) {
                moveCovers(t.newPath, t.oldPath, back);
                return Outcome::Restored;
            }
        }
        const bool oldTaken = files::isTaken(t.oldPath), newTaken = files::isTaken(t.newPath);
        if (oldTaken && !newTaken) {
            // Back already (an earlier undo): covers that could not follow then get another chance.
            moveCovers(t.newPath, t.oldPath, back);
            return Outcome::Restored;
        }
        if (oldTaken) {
            why = QStringLiteral("原名已被其他文件占用");
            return Outcome::Waiting;
        }
        if (!newTaken)
            why = QStringLiteral("改名后的文件已不在：") + QDir::toNativeSeparators(t.newPath);
        else if (!QFileInfo(t.oldPath).absoluteDir().exists())
            why = QStringLiteral("原来的文件夹已不存在");
        return Outcome::Failed;
    };

    // Tries entry n; a success frees its new path, which may be what another entry waits for.
    const auto attempt = [&](int n) {
        while (n >= 0) {
            // As the record says now: undo may have saved the entry as home since it was read.
            Try& current = tries[n];
            if (const Entry* e = entryOf(current.key)) current.newPath = QDir::cleanPath(e->newPath);
            const Try t = current;
            QString why;
            const Outcome o = restore(t, why);
            if (o == Outcome::Waiting && !waiting.contains(t.oldPath)) {
                waiting.insert(t.oldPath, n);
                return;
            }
            const bool moved = o == Outcome::Restored && t.oldPath != t.newPath;
            if (moved) {
                // Home from a temporary: the entry says so, so that it never names the temporary again.
                if (isUndoTemporary(t.newPath))
                    if (Entry* e = entryOf(t.key)) {
                        e->newPath = e->oldPath;
                        saved();
                    }
            }
            finish(t, o == Outcome::Restored, why);
            n = moved ? takeWaiting(t.newPath) : -1;
        }
    };

    // Last rename first: a file renamed into a name another file had just left goes back before that one.
    // The entries as they were: undo itself changes the list.
    const QList<Entry> recorded = entries_;
    int number = 0;
    for (auto e = recorded.crbegin(); e != recorded.crend(); ++e) {
        if (stop.stopRequested()) return;
        tries.append({e->oldPath, QDir::cleanPath(e->oldPath), QDir::cleanPath(e->newPath),
                      isUndoTemporary(e->oldPath) ? 0 : ++number});
        attempt(int(tries.size()) - 1);
    }

    // Files that hold each other's first names, round and back (a swap over two runs), wait for each other
    // for ever: one of them steps aside to a temporary name, which frees the place the next one waits for.
    QHash<QString, int> holders;  // a new path -> the number of tries that name it
    for (const Try& t : std::as_const(tries)) ++holders[t.newPath];
    QList<int> waiters = waiting.values();
    std::sort(waiters.begin(), waiters.end());
    for (const int start : std::as_const(waiters)) {
        if (stop.stopRequested()) return;
        if (!waiting.contains(tries[start].oldPath) || waiting.value(tries[start].oldPath) != start) continue;
        // Follow whose file holds the first name each waits for; only a ring of recorded files that each
        // hold one place is taken round.
        QList<int> ring{start};
        bool closed = false;
        for (int cur = start; ring.size() <= waiting.size();) {
            int holder = -1;
            for (const int w : waiting)
                if (tries[w].newPath == tries[cur].oldPath) holder = w;
            if (holder < 0 || holders.value(tries[holder].newPath) != 1) break;
            if (holder == start) {
                closed = true;
                break;
            }
            if (ring.contains(holder)) break;
            ring.append(holder);
            cur = holder;
        }
        if (!closed) continue;

        const Try first = tries[start];
        const QString place = first.newPath;
        const QString temporary = temporaryBeside(place);
        Entry* e = entryOf(first.key);
        if (temporary.isEmpty() || !e) continue;
        // Saved before the move, so that a kill on the way leaves the record leading both ways: the
        // temporary's entry takes the file there if it has not gone yet, then on home.
        const QString before = e->newPath;
        e->newPath = temporary;
        entries_.append({temporary, place});
        QString why;
        if (!saved()) {
            why = QStringLiteral("改名记录无法写入：") + QDir::toNativeSeparators(path_);
        } else if (move(place, temporary, &why)) {
            moveCovers(place, temporary, back);
            tries[start].newPath = temporary;
            attempt(takeWaiting(place));
            continue;
        }
        // Nothing moved: the record goes back to what it was.
        if (Entry* again = entryOf(first.key)) again->newPath = before;
        entries_.removeIf([&](const Entry& x) { return x.oldPath == temporary; });
        saved();
        for (const int w : std::as_const(ring)) {
            waiting.remove(tries[w].oldPath);
            finish(tries[w], false, QStringLiteral("与其他文件互换了名字，无法借用临时名称换回：") + why);
        }
    }

    QList<int> left = waiting.values();
    std::sort(left.begin(), left.end());
    for (const int n : left) finish(tries[n], false, QStringLiteral("原名已被其他文件占用"));
}

void moveCovers(const QString& from, const QString& to,
                const std::function<bool(const QString&, const QString&)>& move) {
    const auto stem = [](const QString& path) -> QString {
        return QFileInfo(path).absolutePath() + QLatin1Char('/') + files::fileName(path);
    };
    const QString source = stem(from), target = stem(to);
    for (const QString& ext : {QStringLiteral(".jpg"), QStringLiteral(".png")}) {
        if (!move(source + ext, target + ext)) move(source + ext.toUpper(), target + ext.toUpper());
    }
}
