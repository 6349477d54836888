/*
 * Turns steps and notes into journal lines, judges which paths a journal may name, and opens,
 * locks, appends to and reads journal files on Windows and POSIX. The platform halves give the
 * same functions: openJournal() yields a descriptor, lockRange() and rangeHeld() work on single
 * bytes of it, and appendSynced() adds to its end. busy() joins opening and lock queries into one
 * answer, while readUndone() goes through readBounded(), so size and file type are checked before
 * the JSON is parsed. No state is kept between calls; what processes share is the file and its
 * locks.
 */
#include "journal/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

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

#include "files/files.h"
#include "textkit/json.h"

namespace journal::store {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

int pathsOf(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.paths;
    // A kind not in the table counts as having two paths, so appendStepLine() writes both.
    return 2;
}

void appendStepLine(QByteArray& out, const Step& s) {
    out += "{\"";
    out += kindName(s.kind).toLatin1();
    out += "\":[";
    textkit::appendJsonString(out, s.path);
    if (pathsOf(s.kind) > 1) {
        out += ',';
        textkit::appendJsonString(out, s.other);
    }
    out += "]}\n";
}

QByteArray noteLine(const char* key, int index, const QString& text) {
    QJsonArray a{index};
    if (!text.isEmpty()) a.append(text);
    return QJsonDocument(QJsonObject{{QLatin1String(key), a}}).toJson(QJsonDocument::Compact) + '\n';
}

bool inside(const QString& path, const QStringList& roots) {
    // Comparing with the cleaned form turns away dots and doubled separators: /a/b/../c cleans to
    // /a/c, differs and is refused, though it starts with /a/b/.
    if (path.isEmpty() || QDir::cleanPath(path) != path || !QDir::isAbsolutePath(path)) return false;
    // The added slash keeps siblings out: with root /a/b, /a/b/x passes, but /a/bc and /a/b itself
    // do not. Roots must therefore carry no trailing slash, which usableRoot() ensures.
    for (const QString& root : roots)
        if (path.startsWith(root + u'/')) return true;
    return false;
}

bool insideOrRoot(const QString& path, const QStringList& roots) {
    return roots.contains(path) || inside(path, roots);
}

// The replacement character marks a name that could not be decoded, so such a path would not lead
// back to the folder it came from.
bool usableRoot(const QString& root) {
    return !root.isEmpty() && QDir::isAbsolutePath(root) && QDir::cleanPath(root) == root && !QDir(root).isRoot() &&
           !root.contains(QChar::ReplacementCharacter);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

#ifdef Q_OS_WIN
HANDLE osHandle(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

int openJournal(const QString& path, bool write, QString* why, bool* notRegular) {
    const QFileInfo info(path);
    if (info.exists() && (info.isSymLink() || info.isJunction() || !info.isFile())) {
        *why = QStringLiteral("不是普通文件");
        if (notRegular) *notRegular = true;
        return -1;
    }
    int fd = -1;
    // Binary mode keeps line ends and byte offsets as they are on disk, and sharing is left open
    // so that others can read the journal while a run writes it. Nothing is created when the file
    // is missing.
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
    // The 64-bit offset goes in as two halves: kUndoLock, 2^40 + 1, becomes low 1 and high 256.
    ov.Offset = DWORD(at & 0xffffffff);
    ov.OffsetHigh = DWORD(at >> 32);
    if (::LockFileEx(osHandle(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
        return Lock::Taken;
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Lock::Held;
    if (why) *why = qt_error_string(int(error));
    return Lock::Failed;
}

// Tests by taking the lock and giving it back at once, so the byte is locked for a moment. Any
// outcome but Taken, a failed call included, counts as held.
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

Read readBounded(const QString& path, qint64 max, QByteArray* out, qint64 upTo) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || !info.isFile()) return Read::NotRegular;
    if (info.size() > max) return Read::TooLarge;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Read::Unreadable;
    if (upTo >= 0 && upTo <= max) {
        *out = f.read(upTo);
        return Read::Ok;
    }
    *out = f.read(max + 1);
    // The read asks for one byte more than max, so a file that grew after the size check is still
    // noticed.
    return out->size() > max ? Read::TooLarge : Read::Ok;
}
#else
void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

int openJournal(const QString& path, bool write, QString* why, bool* notRegular) {
    // Not following a link, and not waiting on a pipe someone named like a journal.
    const int fd =
        ::open(QFile::encodeName(path).constData(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // The type is checked on the open descriptor, so it holds for the very file that will be used,
    // even if the path is replaced meanwhile.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    // With O_NOFOLLOW, opening a link fails with ELOOP; errno is looked at before closeFd() can
    // change it.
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
    // Zeroing matters: open file description locks require l_pid to be 0.
    struct flock fl {};
    // A write lock needs a descriptor opened for writing, so the caller must have passed write to
    // openJournal().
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
    // The query takes no lock: it overwrites fl with a lock that stands in the way, or sets l_type
    // to F_UNLCK when there is none. A read-only descriptor is enough, as in busy().
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool appendAt(int fd, const QByteArray& bytes, bool sync) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return false;
    if (files::writeAll(fd, bytes.constData(), bytes.size()) && (!sync || ::fsync(fd) == 0)) return true;
    // Kept because the clean-up calls may overwrite errno, which should still tell why the append
    // failed.
    const int error = errno;
    // If 30 of 50 bytes reached a 100-byte file, it is cut back to 100. Truncating leaves the
    // position at 130, hence the seek.
    if (::ftruncate(fd, end) == 0) ::lseek(fd, end, SEEK_SET);
    errno = error;
    return false;
}

bool appendSynced(int fd, const QByteArray& bytes) {
    return appendAt(fd, bytes, true);
}

Read readBounded(const QString& path, qint64 max, QByteArray* out, qint64 upTo) {
    QString why;
    bool notRegular = false;
    const int fd = openJournal(path, false, &why, &notRegular);
    if (fd < 0) return notRegular ? Read::NotRegular : Read::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > max) {
        ::close(fd);
        return Read::TooLarge;
    }
    *out = QByteArray(qsizetype(upTo >= 0 ? std::min<qint64>(upTo, st.st_size) : st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    // One read may return fewer bytes than asked, and a signal may interrupt it, so the loop goes
    // on until the buffer is full or nothing more comes. The buffer starts uninitialized;
    // truncating to done drops the part never filled, as when the file shrank after fstat.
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

// The answer holds only for the moment it is given; a caller that goes on to act must take the
// lock itself. A journal that cannot be opened counts as not busy.
Busy busy(const QString& journal) {
    QString why;
    OpenJournal j;
    j.fd = openJournal(journal, false, &why);
    if (j.fd < 0) return Busy::No;
    if (rangeHeld(j.fd, kRunLock)) return Busy::Running;
    if (rangeHeld(j.fd, kUndoLock)) return Busy::Undoing;
    return Busy::No;
}

UndoneNote readUndone(const QString& journal) {
    UndoneNote n;
    QByteArray bytes;
    // The journal path must end in kSuffix, whose length is cut off unchecked: job.jsonl leads to
    // job.undone.
    if (readBounded(journal.chopped(kSuffix.size()) + kUndoneSuffix, kMaxUndoneBytes, &bytes) != Read::Ok) return n;
    // A note that cannot be read (an earlier build left it empty on a full disk) counts as none: undo
    // then looks at every step again, and one already back costs nothing.
    const QJsonValue failed = QJsonDocument::fromJson(bytes).object().value(QLatin1String("failed"));
    if (!failed.isArray()) return n;
    n.present = true;
    // An entry that is no whole number becomes -1, which is no list index. An empty array still
    // leaves present true, with nothing failed.
    for (const QJsonValue& v : failed.toArray()) n.failed.insert(v.toInt(-1));
    return n;
}

}  // namespace journal::store
