#include "journal/reader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "files/trash.h"
#include "journal/store.h"

namespace journal {

using namespace store;

namespace {

// ---- Lines read straight from their bytes ----
//
// A history of 200 runs of 2,000 steps would spend most of its time building a JSON document and
// path strings per step only to count them. The lines this program writes ({"move":["a","b"]},
// {"failed":[3]}, {"at":[3,"..."]}: no spaces, no escapes, UTF-8) are read from their bytes instead,
// with the same checks. That reading only ever takes a line: a line it does not take (any other
// spelling, an escape, a path it is not sure of, anything to refuse) is read as a JSON document
// below, which decides as it always has.

// A line of one member whose value is an array of an optional number, then strings: the views into
// the line, without their quotes.
struct PlainLine {
    QByteArrayView key;
    int index = -1;  // the number, when there is one
    QByteArrayView texts[3];
    bool clean[3] = {};  // each text a clean path (plainString)
    int count = 0;       // of texts
};

// What a byte of a string's text is to the reading below: nothing to look at, its end, the start of a
// path's part, the lead byte of a UTF-8 sequence of 2 to 4 bytes, or anything that sends the line
// to the JSON reading (an escape, a control character, a byte no UTF-8 text begins with).
enum ByteClass : uchar { kPlain, kQuote, kSlash, kLead2, kLead3, kLead4, kOther };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = c < 0x20 || c == '\\'   ? kOther
               : c == '"'              ? kQuote
               : c == '/'              ? kSlash
               : c < 0x80              ? kPlain
               : c >= 0xc2 && c < 0xe0 ? kLead2
               : c >= 0xe0 && c < 0xf0 ? kLead3
               : c >= 0xf0 && c < 0xf5 ? kLead4
                                       : kOther;
    return t;
}();

// The JSON string at line[*at] (its opening quote) when it holds no escape and no control character
// and is valid UTF-8 (RFC 3629: no overlong form, no surrogate, nothing past U+10FFFF). *at then lies
// past its closing quote; cleanPath tells whether it is a path that starts with a slash and that
// QDir::cleanPath leaves as it is: no empty, "." or ".." part and no slash at its end (cautious: a
// path it does not pass may still be clean). A text that begins with one of the known starts (each
// such a clean path and a slash) is looked at from there on.
bool plainString(QByteArrayView line, qsizetype* at, QByteArrayView* text, bool* cleanPath,
                 const QList<QByteArray>& known = {}) {
    const auto* const begin = reinterpret_cast<const uchar*>(line.data());
    const uchar* const end = begin + line.size();
    const uchar* p = begin + *at;
    if (p == end || *p != '"') return false;
    const uchar* const start = ++p;
    bool clean = p < end && *p == '/';
    for (const QByteArray& k : known)
        if (end - start > k.size() && std::memcmp(start, k.constData(), size_t(k.size())) == 0) {
            p = start + k.size() - 1;  // its slash: the part after it is looked at as any other
            break;
        }
    for (;;) {
        // What most names are made of: ASCII, and three-byte sequences (Chinese among them) whose lead
        // byte allows any continuation bytes.
        for (;;) {
            if (p == end) return false;
            if (kByteClasses[*p] == kPlain) {
                ++p;
            } else if (*p >= 0xe1 && *p != 0xed && *p < 0xf0 && end - p > 2 && (p[1] & 0xc0) == 0x80 &&
                       (p[2] & 0xc0) == 0x80) {
                p += 3;
            } else {
                break;
            }
        }
        const uchar c = *p;
        switch (kByteClasses[c]) {
            case kPlain:  // passed above
                ++p;
                break;
            case kQuote:
                *text = QByteArrayView(start, p - start);
                *at = p + 1 - begin;
                *cleanPath = clean;
                return true;
            case kSlash: {
                // The part after it: not empty, not "." and not "..". The line goes on past the text's
                // closing quote, so a quote stands for the end of the text.
                const auto partEnds = [&](const uchar* q) { return q >= end || *q == '/' || *q == '"'; };
                if (partEnds(p + 1) || (p[1] == '.' && (partEnds(p + 2) || (p[2] == '.' && partEnds(p + 3)))))
                    clean = false;
                ++p;
                break;
            }
            case kLead2:
            case kLead3:
            case kLead4: {
                const int more = kByteClasses[c] - kLead2 + 1;
                uchar low = 0x80, high = 0xbf;  // the second byte's range
                if (c == 0xe0) low = 0xa0;
                if (c == 0xed) high = 0x9f;
                if (c == 0xf0) low = 0x90;
                if (c == 0xf4) high = 0x8f;
                if (end - p <= more || p[1] < low || p[1] > high) return false;
                for (int k = 2; k <= more; ++k)
                    if ((p[k] & 0xc0) != 0x80) return false;
                p += more + 1;
                break;
            }
            case kOther:
                return false;
        }
    }
}

// {"key":[N,"a","b"]} exactly, the key in small letters, N (optional) a number of up to 9 digits
// written as JSON writes it, up to three strings (read as plainString reads them).
bool plainLine(QByteArrayView line, PlainLine* out, const QList<QByteArray>& known) {
    if (!line.startsWith("{\"")) return false;
    qsizetype at = 2;
    while (at < line.size() && line[at] >= 'a' && line[at] <= 'z') ++at;
    if (at == 2 || !line.sliced(at).startsWith("\":[")) return false;
    out->key = line.sliced(2, at - 2);
    at += 3;
    if (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        const qsizetype first = at;
        int n = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - first < 9)
            n = n * 10 + (line[at++] - '0');
        if ((line[first] == '0' && at - first > 1) || at == line.size() || (line[at] != ',' && line[at] != ']'))
            return false;
        out->index = n;
        if (line[at] == ',' && (++at == line.size() || line[at] != '"')) return false;
    }
    if (at < line.size() && line[at] == '"') {
        // Strings separated by commas; plainString refuses what is not one.
        for (;;) {
            if (out->count == 3 || !plainString(line, &at, &out->texts[out->count], &out->clean[out->count], known))
                return false;
            ++out->count;
            if (at == line.size() || line[at] != ',') break;
            ++at;
        }
    }
    return at + 2 == line.size() && line[at] == ']' && line[at + 1] == '}';
}

bool startsWith(QByteArrayView text, const QByteArray& start) {
    return text.size() >= start.size() && std::memcmp(text.data(), start.constData(), size_t(start.size())) == 0;
}

// The run's folders as the lines name them, for reading straight from the bytes.
struct PlainRoots {
    QList<QByteArray> roots;      // each folder
    QList<QByteArray> withSlash;  // each folder and "/"
    QByteArray keepWithSlash;     // the run's own folder beside its journal, and "/"
    QList<QByteArray> known;      // those of them the lines' paths begin with unescaped (plainString)
    bool usable = true;           // each is the same text read back from its bytes

    PlainRoots(const QStringList& folders, const QString& keep) {
        const auto add = [&](const QString& text) {
            QByteArray bytes = text.toUtf8();
            usable = usable && QString::fromUtf8(bytes) == text;
            return bytes;
        };
        for (const QString& f : folders) {
            roots << add(f);
            withSlash << roots.last() + '/';
        }
        keepWithSlash = add(keep) + '/';
        for (const QByteArray& start : withSlash + QList<QByteArray>{keepWithSlash}) {
            // Itself a plain string and a clean path (without its slash).
            const QByteArray quoted = '"' + start.chopped(1) + '"';
            qsizetype at = 0;
            QByteArrayView text;
            bool clean = false;
            if (plainString(quoted, &at, &text, &clean) && at == quoted.size() && clean) known << start;
        }
    }
    // A clean path inside one of the folders, or its own folder.
    bool inside(QByteArrayView path, bool clean) const {
        return clean && std::any_of(withSlash.cbegin(), withSlash.cend(),
                                    [&](const QByteArray& r) { return startsWith(path, r); });
    }
    bool insideOrRoot(QByteArrayView path, bool clean) const {
        return std::any_of(roots.cbegin(), roots.cend(), [&](const QByteArray& r) { return path == r; }) ||
               inside(path, clean);
    }
    bool insideKeep(QByteArrayView path, bool clean) const { return clean && startsWith(path, keepWithSlash); }
};

bool trashLocation(QByteArrayView text) {
    return files::trash::isTrashLocation(QString::fromUtf8(text));
}

const KindName* kindNamed(QByteArrayView name) {
    const auto k =
        std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindName& k) { return name == k.name; });
    return k == std::end(kKinds) ? nullptr : k;
}

// How far a journal is read.
enum class Depth {
    Header,  // its header and the undo note: no step is counted
    Count,   // every line checked, the steps counted
    Steps,   // and kept, with the notes about them
};

// The lines after a journal's header, one at a time: each step and note is checked as undo would use
// it; with Depth::Steps they are kept in the contents.
class Body {
   public:
    Body(Contents& c, Depth depth, const QString& keep)
        : c_(c), keepSteps_(depth == Depth::Steps), keep_(keep), plain_(c.info.folders, keep) {}

    // Takes one line (without its line break); returns why it is refused, empty when taken.
    QString take(QByteArrayView line) {
        if (plain_.usable && takePlain(line)) return {};
        return takeParsed(line);
    }
    int count() const { return int(kinds_.size()); }

   private:
    void addStep(const Step& s, QByteArrayView line) {
        kinds_ << s.kind;
        lines_ << line;
        if (keepSteps_) c_.steps << s;
    }

    bool takePlain(QByteArrayView line) {
        PlainLine p;
        if (!plainLine(line, &p, plain_.known)) return false;
        if (p.index >= 0) {
            if (p.index >= count()) return false;
            if (p.key == "failed" && p.count == 0) {
                if (keepSteps_) c_.failed.insert(p.index);
                return true;
            }
            const Kind kind = kinds_[p.index];
            if (p.key != "at" || p.count < 1 || p.count > 2 || (kind != Kind::Trash && kind != Kind::Replace) ||
                !trashLocation(p.texts[0]))
                return false;
            if (keepSteps_) {
                c_.steps[p.index].other = QString::fromUtf8(p.texts[0]);
                if (p.count == 2) c_.identities.insert(p.index, QString::fromUtf8(p.texts[1]));
            }
            return true;
        }
        const KindName* kind = kindNamed(p.key);
        if (!kind || p.count != kind->paths) return false;
        const QByteArrayView path = p.texts[0], other = p.texts[1];
        const bool clean = p.clean[0], otherClean = p.clean[1];
        bool ok = kind->kind == Kind::Mkdir ? plain_.insideOrRoot(path, clean) : plain_.inside(path, clean);
        if (kind->kind == Kind::Move)
            ok = ok && (plain_.inside(other, otherClean) || plain_.insideKeep(other, otherClean));
        if (kind->kind == Kind::Trash) ok = ok && (other.isEmpty() || trashLocation(other));
        if (kind->kind == Kind::Replace)
            ok = ok && (other.isEmpty() || plain_.insideKeep(other, otherClean) || trashLocation(other));
        if (!ok) return false;
        addStep({kind->kind, keepSteps_ ? QString::fromUtf8(path) : QString(),
                 keepSteps_ && kind->paths > 1 ? QString::fromUtf8(other) : QString()},
                line);
        return true;
    }

    // The path of a step taken before, also when steps are not kept.
    QString pathOf(int index) const {
        if (keepSteps_) return c_.steps[index].path;
        const QJsonDocument doc = QJsonDocument::fromJson(lines_[index].toByteArray());
        return doc.object().begin().value().toArray().at(0).toString();
    }

    QString takeParsed(QByteArrayView line) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().size() != 1)
            return QStringLiteral("无法解析");
        const QJsonObject o = doc.object();
        const QString key = o.begin().key();
        const QJsonArray a = o.begin().value().toArray();
        const QStringList& roots = c_.info.folders;
        if (key == u"failed" || key == u"at" || key == u"via" || key == u"back") {
            const int index = a.at(0).toInt(-1);
            if (index < 0 || index >= count()) return QStringLiteral("指向不存在的步骤");
            const Kind kind = kinds_[index];
            const QString text = a.at(1).toString();
            if (key == u"failed") {
                if (keepSteps_) c_.failed.insert(index);
            } else if (key == u"at") {
                if ((kind != Kind::Trash && kind != Kind::Replace) || !files::trash::isTrashLocation(text))
                    return QStringLiteral("的回收站位置无法使用");
                if (keepSteps_) {
                    c_.steps[index].other = text;
                    if (a.size() > 2) c_.identities.insert(index, a.at(2).toString());
                }
            } else if (key == u"via") {
                // A temporary name undo gave the file of a move, beside where the file belongs.
                if (kind != Kind::Move || !inside(text, roots) || folderOf(text) != folderOf(pathOf(index)) ||
                    !kSwapTemporaries.matches(QFileInfo(text).fileName().toUtf8()))
                    return QStringLiteral("的临时文件名无法使用");
                if (keepSteps_) c_.parked[index] << text;
            } else {
                if (kind != Kind::Move || text.isEmpty()) return QStringLiteral("无法解析");
                if (keepSteps_) c_.takenBack.insert(index, text);
            }
            return {};
        }
        const KindName* kind = kindNamed(key.toUtf8());
        if (!kind) return QStringLiteral("是未知的步骤“%1”").arg(key.left(40));
        if (a.size() != kind->paths ||
            !std::all_of(a.begin(), a.end(), [](const QJsonValue& v) { return v.isString(); }))
            return QStringLiteral("无法解析");
        const Step s{kind->kind, a.at(0).toString(), kind->paths > 1 ? a.at(1).toString() : QString()};
        // Originals a run keeps for undo lie in its own folder beside the journal.
        bool ok = s.kind == Kind::Mkdir ? insideOrRoot(s.path, roots) : inside(s.path, roots);
        if (s.kind == Kind::Move) ok = ok && (inside(s.other, roots) || inside(s.other, {keep_}));
        if (s.kind == Kind::Trash) ok = ok && (s.other.isEmpty() || files::trash::isTrashLocation(s.other));
        if (s.kind == Kind::Replace)
            ok = ok && (s.other.isEmpty() || files::trash::isTrashLocation(s.other) || inside(s.other, {keep_}));
        if (!ok) return QStringLiteral("的路径不在这次处理的目录内");
        addStep(s, line);
        return {};
    }

    Contents& c_;
    const bool keepSteps_;
    const QString keep_;
    const PlainRoots plain_;
    QList<Kind> kinds_;            // of the steps taken
    QList<QByteArrayView> lines_;  // their lines
};

// Reads a journal as deep as asked. Bounded as read() says.
Contents readJournal(const QString& path, Depth depth) {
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
    // The header alone lies within its bound, or the journal is damaged whatever follows.
    const qint64 upTo = depth == Depth::Header ? kMaxHeaderBytes + 1 : kMaxJournalBytes;
    switch (readBounded(path, kMaxJournalBytes, &all, upTo)) {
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
    QJsonParseError error;
    const QJsonDocument header = QJsonDocument::fromJson(all.first(headerEnd), &error);
    const QJsonObject o = header.object();
    if (error.error != QJsonParseError::NoError || !header.isObject() || o.value(QLatin1String("journal")).toInt() != 1)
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
    if (depth != Depth::Header) {
        Body body(c, depth, QFileInfo(path).absolutePath() + u'/' + c.info.id);
        int lineNo = 1;
        for (qsizetype at = headerEnd + 1; at < all.size();) {
            ++lineNo;
            const qsizetype end = all.indexOf('\n', at);
            const QString why =
                end < 0 ? QStringLiteral("不完整") : body.take(QByteArrayView(all.constData() + at, end - at));
            if (!why.isEmpty()) {
                c.problem = QStringLiteral("操作记录%1第%2行%3，这一行及其后的步骤不予撤销")
                                .arg(c.info.id)
                                .arg(lineNo)
                                .arg(why);
                break;
            }
            at = end + 1;
        }
        c.info.steps = body.count();
    }
    const UndoneNote note = readUndone(path);
    c.info.undone = note.present;
    c.info.failedUndos = int(note.failed.size());
    return c;
}

// The journals of folder, newest first. Journals are files this program wrote: a link or anything
// else under such a name is none.
QStringList journalNames(const QString& folder) {
    if (folder.isEmpty()) return {};
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    std::reverse(names.begin(), names.end());
    return names;
}

void noteBusy(RunInfo& run) {
    const Busy b = busy(run.path);
    run.running = b == Busy::Running;
    run.undoing = b == Busy::Undoing;
}

RunInfo readInfo(const QString& path) {
    RunInfo run = readJournal(path, Depth::Count).info;
    noteBusy(run);
    return run;
}
}  // namespace

Contents read(const QString& path) {
    return readJournal(path, Depth::Steps);
}

QList<RunInfo> listRuns(const QString& folder) {
    const QStringList names = journalNames(folder);
    // Each journal is read on its own: a few threads share them, the list keeps the folder's order.
    std::vector<RunInfo> runs(size_t(names.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i; (i = next++) < names.size();) runs[size_t(i)] = readInfo(folder + u'/' + names[i]);
    };
    const int threads = int(std::clamp<qsizetype>(names.size() / 16, 1, std::min(4, QThread::idealThreadCount())));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    return QList<RunInfo>(runs.begin(), runs.end());
}

RunInfo findRun(const QString& folder, const QString& id) {
    // An id is a file name of the folder, nothing that could lead out of it.
    if (folder.isEmpty() || id.isEmpty() || id.contains(u'/') || id.contains(u'\\') || id.startsWith(u'.')) return {};
    const QString path = folder + u'/' + id + kSuffix;
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink()) return {};
    return readInfo(path);
}

bool hasUndoLeft(const RunInfo& run) {
    return run.steps > 0 && (!run.undone || run.failedUndos > 0);
}

RunInfo lastUndoable(const QString& folder, const std::function<void(const RunInfo&)>& passedDamaged) {
    for (const QString& name : journalNames(folder)) {
        const QString path = folder + u'/' + name;
        // A run undone in full has nothing left, however many steps it has: its steps are not read.
        const UndoneNote note = readUndone(path);
        const bool allBack = note.present && note.failed.isEmpty();
        const RunInfo run = allBack ? readJournal(path, Depth::Header).info : readInfo(path);
        if (run.damaged && passedDamaged) passedDamaged(run);
        if (!allBack && hasUndoLeft(run)) return run;
    }
    return {};
}

}  // namespace journal
