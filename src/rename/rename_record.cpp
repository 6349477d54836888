#include "rename/rename_record.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <algorithm>

#include "services/files.h"
#include "services/json.h"
#include "shell/job.h"

namespace {
// A record this large is no record the program wrote for a folder of material.
constexpr qint64 kMaxRecordBytes = 64 * 1024 * 1024;

// JsonTable reads a key starting with "//" as a path of members; a plain member of that name is
// written with four slashes.
QString memberKey(const QString& name) {
    return name.startsWith(QLatin1String("//")) ? QStringLiteral("//") + name : name;
}

enum class Outcome { Restored, Waiting, Failed };

// Moves one entry's file (and its covers) back. Waiting: its first name is held by another file while the
// renamed one is still at its new name.
Outcome restore(const RenameRecord::Entry& e, QString& why) {
    if (e.oldPath == e.newPath) return Outcome::Restored;
    const auto back = [](const QString& from, const QString& to) { return files::moveBack(from, to); };
    if (files::moveBack(e.newPath, e.oldPath, &why)) {
        moveCovers(e.newPath, e.oldPath, back);
        return Outcome::Restored;
    }
    const bool oldTaken = files::isTaken(e.oldPath), newTaken = files::isTaken(e.newPath);
    if (oldTaken && !newTaken) {
        // Back already (an earlier undo): covers that could not follow then get another chance.
        moveCovers(e.newPath, e.oldPath, back);
        return Outcome::Restored;
    }
    if (oldTaken) {
        why = QStringLiteral("原名已被其他文件占用");
        return Outcome::Waiting;
    }
    if (!newTaken)
        why = QStringLiteral("改名后的文件已不在：") + QDir::toNativeSeparators(e.newPath);
    else if (!QFileInfo(e.oldPath).absoluteDir().exists())
        why = QStringLiteral("原来的文件夹已不存在");
    return Outcome::Failed;
}
}  // namespace

QString RenameRecord::pathIn(const QString& folder) {
    return QDir::cleanPath(folder + QLatin1Char('/') + fileName());
}

bool RenameRecord::load(QString* problem) {
    entries_.clear();
    const QFileInfo info(path_);
    if (!files::isTaken(path_)) return true;
    const auto fail = [&](const QString& why) {
        if (problem) *problem = why;
        return false;
    };
    if (!info.isFile()) return fail(QStringLiteral("改名记录不是文件"));
    if (info.size() > kMaxRecordBytes) return fail(QStringLiteral("改名记录超过64MB"));
    JsonTable table;
    if (!table.loadFile(path_)) return fail(QStringLiteral("改名记录无法读取"));
    for (const QString& key : table.keys()) entries_.append({key, table.getText(memberKey(key))});
    return true;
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
    JsonTable table;
    for (const Entry& e : entries_) table.setText(memberKey(e.oldPath), e.newPath);
    return table.saveFile(path_);
}

bool RenameRecord::writable() const {
    // Saving goes through QSaveFile: a folder in the record's place or a read-only folder refuse the open.
    QSaveFile probe(path_);
    if (!probe.open(QIODevice::WriteOnly)) return false;
    probe.cancelWriting();
    probe.commit();
    return true;
}

void RenameRecord::undo(const StopToken& stop, const std::function<void(const Restored&)>& report) const {
    // A run only renames files inside its folder; a record naming other places is not ours to follow.
    const QString inside = QFileInfo(path_).absolutePath() + QLatin1Char('/');
    const auto ours = [&](const QString& p) { return p.startsWith(inside); };
    QHash<QString, int> waiting;  // first name -> number of the entry waiting for it to be freed
    QList<Entry> tried;           // by number - 1, paths cleaned
    QStringList shown;            // by number - 1: the first name as the record holds it

    // Tries entry number n; a success frees its new path, which may be what another entry waits for.
    const auto attempt = [&](int n) {
        while (n > 0) {
            const Entry& e = tried[n - 1];
            QString why;
            Outcome o = Outcome::Failed;
            if (!ours(e.oldPath) || !ours(e.newPath))
                why = QStringLiteral("记录中的路径不在素材目录内");
            else if (e.oldPath.contains(QChar::ReplacementCharacter) || e.newPath.contains(QChar::ReplacementCharacter))
                why = QStringLiteral("文件名不是有效的UTF-8编码");  // a damaged name would move the wrong file
            else
                o = restore(e, why);
            if (o == Outcome::Waiting && !waiting.contains(e.oldPath)) {
                waiting.insert(e.oldPath, n);
                return;
            }
            report({n, shown[n - 1], o == Outcome::Restored, why});
            n = o == Outcome::Restored && e.newPath != e.oldPath ? waiting.take(e.newPath) : 0;
        }
    };

    // Last rename first: a file renamed into a name another file had just left goes back before that one.
    for (auto it = entries_.crbegin(); it != entries_.crend(); ++it) {
        if (stop.stopRequested()) return;
        tried.append({QDir::cleanPath(it->oldPath), QDir::cleanPath(it->newPath)});
        shown.append(it->oldPath);
        attempt(int(tried.size()));
    }
    QList<int> left = waiting.values();
    std::sort(left.begin(), left.end());
    for (const int n : left) report({n, shown[n - 1], false, QStringLiteral("原名已被其他文件占用")});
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
