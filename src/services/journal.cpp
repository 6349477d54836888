#include "services/journal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <map>
#include <memory>

#include "services/files.h"
#include "services/trash.h"
#include "shell/appcontext.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace journal {

namespace {
// A journal this large is no journal a run wrote.
constexpr qint64 kMaxJournalBytes = 256 * 1024 * 1024;
// The header names the job, its folders and settings: a few hundred bytes in practice.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kMaxUndoneBytes = 16 * 1024 * 1024;
// Steps written ahead of the ones carried out. Each batch costs one sync to the disk, and a sync
// after many moves also waits for the file system to commit them: so the first batch holds the
// whole plan of an ordinary run (written before any move, its sync is cheap), and larger plans
// follow in batches that double up to the largest.
constexpr int kFirstBatchSteps = 16384;
constexpr int kLargestBatchSteps = 65536;
// Room set aside per step for its notes: the trash location (about as long as the path) and a failure.
constexpr qint64 kNoteRoomPerStep = 96;
// Folders a step's target may need, counted upwards; no real plan nests deeper.
constexpr int kMaxNewLevels = 64;
const QString kSuffix = QStringLiteral(".jsonl");
const QString kUndoneSuffix = QStringLiteral(".undone");
// Lock files of earlier builds, removed with their run.
const QString kLockSuffix = QStringLiteral(".lock");
const QString kAsideFolder = QStringLiteral("撤销时移走的文件");
// Names a file gets from undo while names that block each other are sorted out.
constexpr files::TemporaryNames kSwapTemporaries{".zelvor-swap-", 6, 6};

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

const struct {
    Kind kind;
    const char* name;
    int paths;
} kKinds[] = {{Kind::Move, "move", 2},
              {Kind::Replace, "replace", 2},
              {Kind::Trash, "trash", 2},
              {Kind::Delete, "delete", 1},
              {Kind::Mkdir, "mkdir", 1}};

int pathsOf(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.paths;
    return 2;
}

// A JSON string of text; written by hand, as building a document per step costs more than the step.
void appendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    // Works on UTF-8 bytes. The bytes of a multi-byte character are all 0x80 or more, so they
    // match no case and pass through unchanged.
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
    if (pathsOf(s.kind) > 1) {
        out += ',';
        appendJsonString(out, s.other);
    }
    out += "]}\n";
}

// Gives {"failed":[3]} without text and {"at":[3,"place"]} with it; index is the step's zero-based
// position in the journal.
QByteArray noteLine(const char* key, int index, const QString& text = {}) {
    QJsonArray a{index};
    if (!text.isEmpty()) a.append(text);
    return QJsonDocument(QJsonObject{{QLatin1String(key), a}}).toJson(QJsonDocument::Compact) + '\n';
}

// A path the journal may name: absolute, already clean, inside one of the run's folders.
bool inside(const QString& path, const QStringList& roots) {
    // A path such as /a/pics/../b starts with the root /a/pics but leads out of it, so one that
    // cleaning would change is refused before the prefix is compared.
    if (path.isEmpty() || QDir::cleanPath(path) != path || !QDir::isAbsolutePath(path)) return false;
    // The slash added to the root keeps /a/pics2/x from counting as inside /a/pics. The root
    // itself is not inside either; callers that accept it test for it separately.
    for (const QString& root : roots)
        if (path.startsWith(root + u'/')) return true;
    return false;
}

bool insideOrRoot(const QString& path, const QStringList& roots) {
    return roots.contains(path) || inside(path, roots);
}

// A run's folder: absolute, clean and no file system root, which no batch job walks.
bool usableRoot(const QString& root) {
    // The replacement character stands where a name could not be decoded, so a root holding it may
    // not name the real folder.
    return !root.isEmpty() && QDir::isAbsolutePath(root) && QDir::cleanPath(root) == root && !QDir(root).isRoot() &&
           !root.contains(QChar::ReplacementCharacter);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// ---- the journal file: bounded reads, locks, notes ----------------------------------------------
//
// Both locks are byte ranges far beyond the end of any journal, so they never stand in the way of
// reading it: the first is held by the run that writes the journal, the second by an undo of it.
// They need no free space and the system drops them when their holder ends (kill -9 included).
constexpr qint64 kRunLock = qint64(1) << 40;
constexpr qint64 kUndoLock = kRunLock + 1;

enum class Lock { Taken, Held, Failed };

enum class Read { Ok, NotRegular, TooLarge, Unreadable };

#ifdef Q_OS_WIN
HANDLE osHandle(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

int openJournal(const QString& path, bool write, QString* why, bool* notRegular = nullptr) {
    const QFileInfo info(path);
    if (info.exists() && (info.isSymLink() || info.isJunction() || !info.isFile())) {
        *why = QStringLiteral("不是普通文件");
        if (notRegular) *notRegular = true;
        return -1;
    }
    int fd = -1;
    if (::_wsopen_s(&fd, reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                    (write ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
        *why = qt_error_string(errno);
        return -1;
    }
    return fd;
}

void closeFd(int fd) {
    if (fd >= 0) ::_close(fd);
}

Lock lockRange(int fd, qint64 at, QString* why) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(at & 0xffffffff);
    ov.OffsetHigh = DWORD(at >> 32);
    if (::LockFileEx(osHandle(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
        return Lock::Taken;
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Lock::Held;
    if (why) *why = qt_error_string(int(error));
    return Lock::Failed;
}

bool rangeHeld(int fd, qint64 at) {
    if (lockRange(fd, at, nullptr) != Lock::Taken) return true;
    OVERLAPPED ov{};
    ov.Offset = DWORD(at & 0xffffffff);
    ov.OffsetHigh = DWORD(at >> 32);
    ::UnlockFileEx(osHandle(fd), 0, 1, 0, &ov);
    return false;
}

bool appendSynced(int fd, const QByteArray& bytes) {
    const qint64 end = ::_lseeki64(fd, 0, SEEK_END);
    if (end < 0) return false;
    if (::_write(fd, bytes.constData(), unsigned(bytes.size())) != bytes.size() || ::_commit(fd) != 0) {
        ::_chsize_s(fd, end);
        return false;
    }
    return true;
}

Read readBounded(const QString& path, qint64 max, QByteArray* out) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || !info.isFile()) return Read::NotRegular;
    if (info.size() > max) return Read::TooLarge;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Read::Unreadable;
    *out = f.read(max + 1);
    return out->size() > max ? Read::TooLarge : Read::Ok;
}
#else
void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

int openJournal(const QString& path, bool write, QString* why, bool* notRegular = nullptr) {
    // Not following a link, and not waiting on a pipe someone named like a journal.
    const int fd =
        ::open(QFile::encodeName(path).constData(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    const bool link = fd < 0 && errno == ELOOP;
    if (fd >= 0 || link) {
        closeFd(fd);
        *why = QStringLiteral("不是普通文件");
        if (notRegular) *notRegular = true;
    } else {
        *why = qt_error_string(errno);
    }
    return -1;
}

// Open file description locks: unlike the older record locks they also tell two descriptors of one
// process apart, and they go with the descriptor, not with whichever of its copies is closed first.
#ifndef F_OFD_SETLK
// A system without them: record locks, which still tell one process from another.
#define F_OFD_SETLK F_SETLK
#define F_OFD_GETLK F_GETLK
#endif
Lock lockRange(int fd, qint64 at, QString* why) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return Lock::Taken;
    if (errno == EAGAIN || errno == EACCES) return Lock::Held;
    if (why) *why = qt_error_string(errno);
    return Lock::Failed;
}

bool rangeHeld(int fd, qint64 at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool writeAllFd(int fd, const char* data, qsizetype size) {
    for (qsizetype done = 0; done < size;) {
        const ssize_t k = ::write(fd, data + done, size_t(size - done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        done += k;
    }
    return true;
}

// Appends whole lines or nothing: a write the disk cut short is taken back, so the next line never
// joins a broken one.
bool appendAt(int fd, const QByteArray& bytes, bool sync) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return false;
    if (writeAllFd(fd, bytes.constData(), bytes.size()) && (!sync || ::fsync(fd) == 0)) return true;
    const int error = errno;
    if (::ftruncate(fd, end) == 0) ::lseek(fd, end, SEEK_SET);
    errno = error;
    return false;
}

bool appendSynced(int fd, const QByteArray& bytes) {
    return appendAt(fd, bytes, true);
}

Read readBounded(const QString& path, qint64 max, QByteArray* out) {
    QString why;
    bool notRegular = false;
    const int fd = openJournal(path, false, &why, &notRegular);
    if (fd < 0) return notRegular ? Read::NotRegular : Read::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > max) {
        ::close(fd);
        return Read::TooLarge;
    }
    out->resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < out->size()) {
        const ssize_t k = ::read(fd, out->data() + done, size_t(out->size() - done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += k;
    }
    out->truncate(done);
    ::close(fd);
    return Read::Ok;
}
#endif

// A descriptor closed at the end of its scope.
struct OpenJournal {
    int fd = -1;
    OpenJournal() = default;
    ~OpenJournal() { closeFd(fd); }
    OpenJournal(const OpenJournal&) = delete;
    OpenJournal& operator=(const OpenJournal&) = delete;
};

enum class Busy { No, Running, Undoing };

Busy busy(const QString& journal) {
    QString why;
    OpenJournal j;
    j.fd = openJournal(journal, false, &why);
    if (j.fd < 0) return Busy::No;
    if (rangeHeld(j.fd, kRunLock)) return Busy::Running;
    if (rangeHeld(j.fd, kUndoLock)) return Busy::Undoing;
    return Busy::No;
}

// Takes the undo lock of a journal (open for writing, for the notes an undo adds); empty when taken,
// else the line that says why not.
QString lockForUndo(OpenJournal& j, const QString& path, const QString& id) {
    QString why;
    j.fd = openJournal(path, true, &why);
    if (j.fd < 0)
        return QStringLiteral("无法打开操作记录（") + why + QStringLiteral("），没有撤销任何文件：") + native(path);
    if (rangeHeld(j.fd, kRunLock)) return QStringLiteral("这次处理仍在运行中，不能撤销：") + id;
    switch (lockRange(j.fd, kUndoLock, &why)) {
        case Lock::Taken:
            return {};
        case Lock::Held:
            return QStringLiteral("另一个撤销正在恢复这次处理，请等它结束后再试：") + id;
        case Lock::Failed:
            break;
    }
    return QStringLiteral("无法锁定操作记录（") + why + QStringLiteral("），没有撤销任何文件：") + native(path);
}

// present tells a run that was undone without failures from one that was not undone at all; failed
// is empty in both cases.
struct UndoneNote {
    bool present = false;
    QSet<int> failed;
};

UndoneNote readUndone(const QString& journal) {
    UndoneNote n;
    QByteArray bytes;
    if (readBounded(journal.chopped(kSuffix.size()) + kUndoneSuffix, kMaxUndoneBytes, &bytes) != Read::Ok) return n;
    // A note that cannot be read (an earlier build left it empty on a full disk) counts as none: undo
    // then looks at every step again, and one already back costs nothing.
    const QJsonValue failed = QJsonDocument::fromJson(bytes).object().value(QLatin1String("failed"));
    if (!failed.isArray()) return n;
    n.present = true;
    for (const QJsonValue& v : failed.toArray()) n.failed.insert(v.toInt(-1));
    return n;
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
    for (const trash::Place& place : trash::placesFor(path)) {
        QDirIterator it(place.folder + QStringLiteral("/info"), {QStringLiteral("*.trashinfo")},
                        QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString note = it.next();
            const trash::Info info = trash::readInfo(place, note);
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

QString identityOf(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return {};
#else
    struct stat st;
    if (path.isEmpty() || path.contains(QChar(0)) || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QString::number(qulonglong(st.st_dev)) + u':' + QString::number(qulonglong(st.st_ino));
#endif
}

// Empty when there is no data root. Writer::open() reports that as a problem, while listing and
// pruning then find nothing.
QString journalFolder(const AppContext& app) {
    return app.dataRoot.isEmpty() ? QString() : app.dataPath(QStringLiteral("data/操作记录"));
}

// Answers as if the moves planned so far had been made: a planned target is taken, a planned
// source is free although the file is still on the disk, and any other path is looked up there.
bool PlannedNames::taken(const QString& path) const {
    if (taken_.contains(path)) return true;
    return !freed_.contains(path) && files::isTaken(path);
}

// Keeps a path out of both sets at once. After a to b and then c to a, taken_ holds a and b and
// freed_ holds c. Handling from before to means a move onto itself ends as taken.
void PlannedNames::move(const QString& from, const QString& to) {
    taken_.remove(from);
    freed_.insert(from);
    freed_.remove(to);
    taken_.insert(to);
}

Writer::Writer() = default;
Writer::~Writer() {
    // A Writer dropped early, for example after open() failed, still gives up its lock and removes
    // a journal without steps.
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
    QString why;
    if (lockRange(file->handle(), kRunLock, &why) != Lock::Taken) {
        file->close();
        file->remove();
        return fail(QStringLiteral("无法锁定：") + native(path_) + QStringLiteral("（") + why + QStringLiteral("）"));
    }
    QJsonArray folders;
    roots_.clear();
    for (const QString& r : roots) {
        folders.append(QDir::cleanPath(r));
        roots_ << QDir::cleanPath(r);
    }
    const QJsonObject header{{QLatin1String("journal"), 1},
                             {QLatin1String("id"), id},
                             {QLatin1String("job"), job},
                             {QLatin1String("started"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                             {QLatin1String("folders"), folders},
                             {QLatin1String("settings"), settings}};
    file_ = std::move(file);
    // Synced with the first batch of steps: nothing happens before that.
    if (!writeLine(QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n', false)) {
        file_->close();
        file_->remove();
        file_.reset();
        return fail(QStringLiteral("无法写入：") + native(path_));
    }
    return true;
}

bool Writer::writeLine(const QByteArray& bytes, bool sync) {
#ifdef Q_OS_WIN
    if (file_->write(bytes) != bytes.size() || !file_->flush()) return false;
    return !sync || ::_commit(file_->handle()) == 0;
#else
    // Straight to the descriptor: QFile would keep what a full disk refused and write it later,
    // wherever the file then ends.
    return appendAt(file_->handle(), bytes, sync);
#endif
}

bool Writer::append(const QList<Step>& steps) {
    if (!file_) return false;
    QByteArray bytes;
    for (const Step& s : steps) appendStepLine(bytes, s);
    qint64 room = 0;
    for (const Step& s : steps) room += kNoteRoomPerStep + 2 * s.path.size();
#ifdef Q_OS_LINUX
    // The disk space for these steps and for the notes that may follow them, taken now: a run that
    // fills the disk can then still say that a step did not happen. A disk that cannot set space
    // aside this way is written as it comes.
    const off_t end = ::lseek(file_->handle(), 0, SEEK_END);
    if (end >= 0 && ::fallocate(file_->handle(), FALLOC_FL_KEEP_SIZE, end, bytes.size() + noteRoom_ + room) == 0)
        reserved_ = true;
    else if (end < 0 || (errno != EOPNOTSUPP && errno != ENOSYS))
        return false;
#endif
    if (!writeLine(bytes, true)) return false;
    noteRoom_ += room;
    written_ += int(steps.size());
    return true;
}

// Notes help undo but are not needed for it (it asks the file system), so they are not synced one by one.
bool Writer::note(const QByteArray& line) {
    if (!file_) return false;
    if (!writeLine(line, false)) return false;
    noteRoom_ = std::max<qint64>(0, noteRoom_ - line.size());
    return true;
}

bool Writer::markFailed(int index) {
    return note(noteLine("failed", index));
}

bool Writer::noteLocation(int index, const QString& location, const QString& identity) {
    // The identity is a third member, which earlier builds read past.
    QJsonArray a{index, location};
    if (!identity.isEmpty()) a.append(identity);
    return note(QJsonDocument(QJsonObject{{QLatin1String("at"), a}}).toJson(QJsonDocument::Compact) + '\n');
}

void Writer::close() {
    if (file_) {
#ifdef Q_OS_LINUX
        // Gives back the room set aside beyond the end (a shrinking truncate frees every block past it).
        const off_t end = ::lseek(file_->handle(), 0, SEEK_END);
        if (reserved_ && end >= 0 && ::ftruncate(file_->handle(), end + 1) == 0) {
            [[maybe_unused]] const int back = ::ftruncate(file_->handle(), end);
        }
#endif
        file_->close();  // the run's lock goes with the descriptor
        if (written_ == 0) file_->remove();
        file_.reset();
    }
    reserved_ = false;
    noteRoom_ = 0;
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
    // Back where it was: nothing for undo to do. The room for this note was set aside with its step.
    if (!writer_.markFailed(index))
        ctx_.log.append(QStringLiteral("操作记录无法写入，撤销时这个文件可能被误报为失败：") + native(path));
    if (trash::isTrashLocation(kept)) QFile::remove(trash::infoFileOf(kept));
}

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
                if ((s.kind != Kind::Trash && s.kind != Kind::Replace) || !trash::isTrashLocation(text)) {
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
        if (s.kind == Kind::Trash) ok = ok && (s.other.isEmpty() || trash::isTrashLocation(s.other));
        if (s.kind == Kind::Replace)
            ok = ok && (s.other.isEmpty() || trash::isTrashLocation(s.other) || inside(s.other, {keep}));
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

namespace {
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
        if (t.step.kind == Kind::Trash && trash::isTrashLocation(t.source)) QFile::remove(trash::infoFileOf(t.source));
        holders_.remove(t.source);
        return Outcome::Restored;
    }

    // other holds the file as the run found it, path what the run wrote in its place (or a file since).
    Outcome replaceBack(Task& t) {
        const Step& s = t.step;
        if (t.source.isEmpty()) {
            // Not moved away at all (the run stopped first): the untouched file is still at path.
            if (s.other.isEmpty() && taken(s.path)) return Outcome::Nothing;
            // Given back by the run (a full disk may have kept it from saying so): the original itself is there.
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
            if (!QDir().mkpath(aside) || !files::moveBack(s.path, target, &t.why)) return Outcome::Failed;
        }
        if (!putBack(t.source, s.path, c_.info.folders, &t.why)) return Outcome::Failed;
        if (trash::isTrashLocation(t.source)) QFile::remove(trash::infoFileOf(t.source));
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

namespace {
// Sends what a run kept for undo under keptFolder to the trash, each noted with the place it came
// from. False (why says so) at the first that cannot go.
bool handOverKept(const QString& journal, const QString& keptFolder, int* count, QString* why) {
    const Contents c = read(journal);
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
            if (step >= 0 && step < c.steps.size()) from = c.steps[step].path;
        }
        if (!trash::moveToTrash(file, nullptr, why, from)) return false;
        ++*count;
    }
    return true;
}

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
    if (!log || said.contains(id)) return;
    said.insert(id);
    log->append(line);
}
}  // namespace

void pruneOld(const AppContext& app, LogSink* log) {
    prune(journalFolder(app), keepDays(app.services), keepRuns(app.services), QDateTime::currentDateTime(), log);
}

int prune(const QString& folder, int days, int runs, const QDateTime& now, LogSink* log) {
    if (folder.isEmpty()) return 0;
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    std::reverse(names.begin(), names.end());
    int removed = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = folder + u'/' + names[i];
        const QString id = names[i].chopped(kSuffix.size());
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
