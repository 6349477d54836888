#include "journal/reader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "files/trash.h"
#include "journal/store.h"

namespace journal {

using namespace store;

Contents read(const QString& path) {
    Contents c;
    c.info.path = path;
    c.info.id = QFileInfo(path).fileName().chopped(kSuffix.size());
    const auto damaged = [&](const QString& why) {
        c.problem = why;
        c.info.damaged = true;
        c.info.problem = why;
        c.info.job = QStringLiteral("?");
        return c;
    };
    QByteArray all;
    switch (readBounded(path, kMaxJournalBytes, &all)) {
        case Read::Ok:
            break;
        case Read::TooLarge:
            return damaged(QStringLiteral("操作记录%1已损坏（超过256MB），无法撤销").arg(c.info.id));
        case Read::NotRegular:
            return damaged(QStringLiteral("操作记录%1不是普通文件（链接或设备），不予使用").arg(c.info.id));
        case Read::Unreadable:
            return damaged(QStringLiteral("操作记录无法读取：") + native(path));
    }
    const qsizetype headerEnd = all.indexOf('\n');
    if (headerEnd < 0 || headerEnd > kMaxHeaderBytes)
        return damaged(QStringLiteral("操作记录%1已损坏（开头不完整），无法撤销").arg(c.info.id));
    qsizetype at = 0;
    int lineNo = 0;
    const auto refuse = [&](const QString& why) {
        c.problem =
            QStringLiteral("操作记录%1第%2行%3，这一行及其后的步骤不予撤销").arg(c.info.id).arg(lineNo).arg(why);
    };
    const QString keep = QFileInfo(path).absolutePath() + u'/' + c.info.id;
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
        if (lineNo == 1) {
            const QJsonObject o = doc.object();
            if (error.error != QJsonParseError::NoError || !doc.isObject() ||
                o.value(QLatin1String("journal")).toInt() != 1)
                return damaged(QStringLiteral("操作记录%1已损坏（开头无法读取），无法撤销").arg(c.info.id));
            c.info.job = o.value(QLatin1String("job")).toString();
            c.info.started = QDateTime::fromString(o.value(QLatin1String("started")).toString(), Qt::ISODateWithMs);
            c.info.settings = o.value(QLatin1String("settings")).toObject();
            for (const QJsonValue& v : o.value(QLatin1String("folders")).toArray()) c.info.folders << v.toString();
            if (c.info.folders.isEmpty() || !std::all_of(c.info.folders.cbegin(), c.info.folders.cend(), usableRoot)) {
                const QString job = c.info.job;
                damaged(QStringLiteral("操作记录%1的目录无法使用，不予撤销").arg(c.info.id));
                c.info.job = job;
                return c;
            }
            c.ok = true;
            continue;
        }
        if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().size() != 1) {
            refuse(QStringLiteral("无法解析"));
            break;
        }
        const QJsonObject o = doc.object();
        const QString key = o.begin().key();
        const QJsonArray a = o.begin().value().toArray();
        if (key == u"failed" || key == u"at" || key == u"via" || key == u"back") {
            const int index = a.at(0).toInt(-1);
            if (index < 0 || index >= c.steps.size()) {
                refuse(QStringLiteral("指向不存在的步骤"));
                break;
            }
            const Step& s = c.steps[index];
            const QString text = a.at(1).toString();
            if (key == u"failed") {
                c.failed.insert(index);
            } else if (key == u"at") {
                if ((s.kind != Kind::Trash && s.kind != Kind::Replace) || !files::trash::isTrashLocation(text)) {
                    refuse(QStringLiteral("的回收站位置无法使用"));
                    break;
                }
                c.steps[index].other = text;
                if (a.size() > 2) c.identities.insert(index, a.at(2).toString());
            } else if (key == u"via") {
                // A temporary name undo gave the file of a move, beside where the file belongs.
                if (s.kind != Kind::Move || !inside(text, c.info.folders) || folderOf(text) != folderOf(s.path) ||
                    !kSwapTemporaries.matches(QFileInfo(text).fileName().toUtf8())) {
                    refuse(QStringLiteral("的临时文件名无法使用"));
                    break;
                }
                c.parked[index] << text;
            } else {
                if (s.kind != Kind::Move || text.isEmpty()) {
                    refuse(QStringLiteral("无法解析"));
                    break;
                }
                c.takenBack.insert(index, text);
            }
            continue;
        }
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](const auto& k) { return key == QLatin1String(k.name); });
        if (kind == std::end(kKinds)) {
            refuse(QStringLiteral("是未知的步骤“%1”").arg(key.left(40)));
            break;
        }
        if (a.size() != kind->paths ||
            !std::all_of(a.begin(), a.end(), [](const QJsonValue& v) { return v.isString(); })) {
            refuse(QStringLiteral("无法解析"));
            break;
        }
        Step s{kind->kind, a.at(0).toString(), kind->paths > 1 ? a.at(1).toString() : QString()};
        // Originals a run keeps for undo lie in its own folder beside the journal.
        bool ok = s.kind == Kind::Mkdir ? insideOrRoot(s.path, c.info.folders) : inside(s.path, c.info.folders);
        if (s.kind == Kind::Move) ok = ok && (inside(s.other, c.info.folders) || inside(s.other, {keep}));
        if (s.kind == Kind::Trash) ok = ok && (s.other.isEmpty() || files::trash::isTrashLocation(s.other));
        if (s.kind == Kind::Replace)
            ok = ok && (s.other.isEmpty() || files::trash::isTrashLocation(s.other) || inside(s.other, {keep}));
        if (!ok) {
            refuse(QStringLiteral("的路径不在这次处理的目录内"));
            break;
        }
        c.steps << s;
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
    // Journals are files this program wrote: a link or anything else under such a name is none.
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    std::reverse(names.begin(), names.end());
    for (const QString& name : names) {
        Contents c = read(folder + u'/' + name);
        const Busy b = busy(c.info.path);
        c.info.running = b == Busy::Running;
        c.info.undoing = b == Busy::Undoing;
        runs << c.info;
    }
    return runs;
}

RunInfo findRun(const QString& folder, const QString& id) {
    // An id is a file name of the folder, nothing that could lead out of it.
    if (folder.isEmpty() || id.isEmpty() || id.contains(u'/') || id.contains(u'\\') || id.startsWith(u'.')) return {};
    const QString path = folder + u'/' + id + kSuffix;
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink()) return {};
    RunInfo run = read(path).info;
    const Busy b = busy(path);
    run.running = b == Busy::Running;
    run.undoing = b == Busy::Undoing;
    return run;
}

bool hasUndoLeft(const RunInfo& run) {
    return run.steps > 0 && (!run.undone || run.failedUndos > 0);
}

RunInfo lastUndoable(const QString& folder) {
    for (const RunInfo& r : listRuns(folder))
        if (hasUndoLeft(r)) return r;
    return {};
}

}  // namespace journal
