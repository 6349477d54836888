#include "files/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files::trash {
namespace {
// An extension longer than this is no extension but part of the name (a.<200 bytes>).
constexpr qsizetype kMaxExtensionBytes = 32;
// A trash note is a few lines; anything larger is not one.
constexpr qint64 kMaxInfoBytes = 64 * 1024;

bool unreserved(uchar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

QByteArray encodePath(const QByteArray& path) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(path.size() * 3);
    for (const char ch : path) {
        const uchar c = uchar(ch);
        if (unreserved(c) || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

QByteArray decodePath(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

QByteArray trashName(const QByteArray& name, int n) {
    const QByteArray counter = n > 1 ? ' ' + QByteArray::number(n) : QByteArray();
    if (counter.isEmpty() && name.size() <= kMaxNameBytes) return name;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray ext = dot > 0 && name.size() - dot <= kMaxExtensionBytes ? name.mid(dot) : QByteArray();
    QByteArray stem = name.left(name.size() - ext.size());
    const qsizetype room = kMaxNameBytes - ext.size() - counter.size();
    if (stem.size() > room) {
        // Back to the start of the character the cut would split.
        qsizetype cut = room;
        while (cut > 0 && (uchar(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.truncate(cut);
    }
    return stem + counter + ext;
}

QString infoFileOf(const QString& location) {
    const qsizetype slash = location.lastIndexOf(u'/');
    const QString files = location.left(slash);
    if (slash < 0 || !files.endsWith(QStringLiteral("/files"))) return {};
    return files.chopped(5) + QStringLiteral("info/") + location.mid(slash + 1) + QStringLiteral(".trashinfo");
}

#ifdef Q_OS_WIN
bool moveToTrash(const QString& path, QString* location, QString* reason, const QString&) {
    // The recycle bin keeps its own names, so there is no location to give.
    if (location) location->clear();
    if (path.isEmpty() || path.contains(QChar(0)) || !QFileInfo::exists(path)) {
        if (reason) *reason = QStringLiteral("文件不存在");
        return false;
    }
    std::wstring from = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    from.push_back(L'\0');  // the list ends with an empty name
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    if (::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted) return true;
    if (reason) *reason = QStringLiteral("无法放入回收站");
    return false;
}

QList<Place> placesFor(const QString&) {
    return {};
}

Info readInfo(const Place&, const QString&) {
    return {};
}

bool isTrashLocation(const QString&) {
    return false;
}
#else
namespace {
// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

QString errorText(int error) {
    return qt_error_string(error);
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder == "/" ? QByteArray('/' + name) : QByteArray(folder + '/' + name);
}

QByteArray canonical(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return {};
    QByteArray out(real);
    ::free(real);
    return out;
}

QString dataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
    // HOME itself, not QDir::homePath(), which would fall back to the root folder.
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) return {};
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

// The nearest folder on the way up from path that exists (path itself when it does), as the file
// system names it (links resolved); empty when none can be read.
QByteArray nearestExisting(QByteArray path) {
    for (int depth = 0; depth < 256; ++depth) {
        struct stat st;
        const bool found = ::stat(path.constData(), &st) == 0;
        if (found && S_ISDIR(st.st_mode)) return canonical(path);
        // A file on the way (where a folder should be) is passed like a missing folder.
        if ((!found && errno != ENOENT && errno != ENOTDIR) || path == "/") return {};
        path = parentOf(path);
    }
    return {};
}

// The mount point of the disk holding folder (canonical): the highest folder above it on the same disk.
QByteArray topdirOf(QByteArray folder, dev_t dev) {
    while (folder != "/") {
        const QByteArray up = parentOf(folder);
        struct stat st;
        if (::stat(up.constData(), &st) != 0 || st.st_dev != dev) break;
        folder = up;
    }
    return folder;
}

// A folder this user owns, made (0700) when missing and create is set; a link is never taken for one
// unless links is set. False with why when it is not such a folder.
bool ownFolder(const QByteArray& path, bool create, bool links, QString* why) {
    struct stat st;
    const auto look = [&] { return (links ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) == 0; };
    if (!look()) {
        if (errno != ENOENT || !create) {
            *why = QFile::decodeName(path) + QStringLiteral("：") + errorText(errno);
            return false;
        }
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            *why = QStringLiteral("无法创建回收站目录：") + QFile::decodeName(path) + QStringLiteral("（") +
                   errorText(errno) + QStringLiteral("）");
            return false;
        }
        if (!look()) {
            *why = errorText(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = QFile::decodeName(path) + QStringLiteral("不是文件夹");
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *why = QFile::decodeName(path) + QStringLiteral("不属于当前用户");
        return false;
    }
    return true;
}

// $topdir/.Trash as a shared trash must be: a real folder (not a link) with the sticky bit.
bool sharedTrashUsable(const QByteArray& top) {
    struct stat st;
    const QByteArray shared = joined(top, ".Trash");
    return ::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

QByteArray uidText() {
    return QByteArray::number(qulonglong(::getuid()));
}

bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t k = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        done += k;
    }
    return true;
}

enum class Outcome { Done, OtherDisk, Failed };

// Puts src into the trash folder: its note first, made with O_EXCL (which claims the name), then the
// rename. Nothing is synced: the caller's journal already holds the intent, and what is written
// survives the end of this process as it is.
Outcome putInto(const QByteArray& trash, const QByteArray& src, const QByteArray& name, const QByteArray& note,
                QString* location, QString* why) {
    const QByteArray filesPath = trash + "/files", infoPath = trash + "/info";
    if (!ownFolder(filesPath, true, false, why) || !ownFolder(infoPath, true, false, why)) return Outcome::Failed;
    const Fd files(::open(filesPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd info(::open(infoPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (files.fd < 0 || info.fd < 0) {
        *why = errorText(errno);
        return Outcome::Failed;
    }
    for (int n = 1; n <= kMaxTries; ++n) {
        const QByteArray trashed = trashName(name, n);
        const QByteArray noteName = trashed + ".trashinfo";
        const int fd =
            ::openat(info.fd, noteName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *why = errorText(errno);
            return Outcome::Failed;
        }
        const bool written = writeAll(fd, note);
        int err = errno;
        if (::close(fd) != 0 && written) {
            err = errno;
            ::unlinkat(info.fd, noteName.constData(), 0);
            *why = errorText(err);
            return Outcome::Failed;
        }
        if (!written) {
            ::unlinkat(info.fd, noteName.constData(), 0);
            *why = errorText(err);
            return Outcome::Failed;
        }
        if (::renameat2(AT_FDCWD, src.constData(), files.fd, trashed.constData(), RENAME_NOREPLACE) == 0) {
            if (location) *location = QFile::decodeName(filesPath + '/' + trashed);
            return Outcome::Done;
        }
        err = errno;
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            // A file system that cannot refuse a replace itself; inside a trash of our own nobody else
            // takes the name meanwhile.
            struct stat st;
            if (::fstatat(files.fd, trashed.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                if (::renameat(AT_FDCWD, src.constData(), files.fd, trashed.constData()) == 0) {
                    if (location) *location = QFile::decodeName(filesPath + '/' + trashed);
                    return Outcome::Done;
                }
                err = errno;
            } else {
                err = EEXIST;
            }
        }
        ::unlinkat(info.fd, noteName.constData(), 0);
        if (err == EEXIST || err == ENOTEMPTY) continue;  // a file without its note holds that name
        if (err == EXDEV) return Outcome::OtherDisk;
        *why = errorText(err);
        return Outcome::Failed;
    }
    *why = QStringLiteral("回收站中同名的文件超过%1个").arg(kMaxTries);
    return Outcome::Failed;
}

QByteArray noteText(const QByteArray& recorded, const QByteArray& date) {
    return "[Trash Info]\nPath=" + encodePath(recorded) + "\nDeletionDate=" + date + '\n';
}

// path relative to top when it lies below it; else empty.
QByteArray below(const QByteArray& path, const QByteArray& top) {
    if (top == "/") return path.size() > 1 && path.startsWith('/') ? path.mid(1) : QByteArray();
    return path.startsWith(QByteArray(top + '/')) ? path.mid(top.size() + 1) : QByteArray();
}
}  // namespace

bool moveToTrash(const QString& path, QString* location, QString* reason, const QString& restoreTo) {
    const auto fail = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    if (path.isEmpty() || path.contains(QChar(0)) || restoreTo.contains(QChar(0)))
        return fail(QStringLiteral("文件名无效"));
    const QString absolute =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    const QByteArray src = QFile::encodeName(absolute);
    const QByteArray name = src.mid(src.lastIndexOf('/') + 1);
    if (name.isEmpty() || name == "." || name == "..") return fail(QStringLiteral("文件名无效"));
    struct stat st;
    if (::lstat(src.constData(), &st) != 0)
        return fail(errno == ENOENT ? QStringLiteral("文件不存在") : errorText(errno));
    const QByteArray parent = canonical(parentOf(src));
    if (parent.isEmpty()) return fail(errorText(errno));
    const QByteArray date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    const QByteArray recorded = restoreTo.isEmpty() ? src : QFile::encodeName(QDir::cleanPath(restoreTo));

    QString why;
    const QString data = dataHome();
    if (!data.isEmpty()) {
        const QByteArray home = QFile::encodeName(data + QStringLiteral("/Trash"));
        const QByteArray existing = nearestExisting(home);
        struct stat homeSt;
        if (!existing.isEmpty() && ::stat(existing.constData(), &homeSt) == 0 && homeSt.st_dev == st.st_dev) {
            // The home trash may itself be a link (to a folder of this user's on the same disk).
            if (!QDir().mkpath(data)) return fail(QStringLiteral("无法创建回收站目录：") + data);
            if (!ownFolder(home, true, true, &why)) return fail(why);
            switch (putInto(home, src, name, noteText(recorded, date), location, &why)) {
                case Outcome::Done:
                    return true;
                case Outcome::Failed:
                    return fail(QStringLiteral("无法放入回收站：") + why);
                case Outcome::OtherDisk:
                    break;  // a folder mounted a second time: the trash of that mount takes it
            }
        }
    }

    // The disk's own trash; its notes name the file relative to the disk's top folder.
    const QByteArray top = topdirOf(parent, st.st_dev);
    const QByteArray at = joined(parent, name);
    QByteArray relative = below(at, top);
    if (!restoreTo.isEmpty()) {
        const QByteArray hinted = below(recorded, top);
        relative = hinted.isEmpty() ? recorded : hinted;
    }
    if (relative.isEmpty()) return fail(QStringLiteral("无法放入回收站：找不到文件所在磁盘的顶层目录"));
    const QByteArray note = noteText(relative, date);
    if (sharedTrashUsable(top)) {
        const QByteArray mine = joined(top, ".Trash") + '/' + uidText();
        QString sharedWhy;
        if (ownFolder(mine, true, false, &sharedWhy) &&
            putInto(mine, src, name, note, location, &sharedWhy) == Outcome::Done)
            return true;
    }
    const QByteArray own = joined(top, ".Trash-" + uidText());
    if (!ownFolder(own, true, false, &why)) return fail(QStringLiteral("这个磁盘上没有可用的回收站：") + why);
    switch (putInto(own, src, name, note, location, &why)) {
        case Outcome::Done:
            return true;
        case Outcome::OtherDisk:
            return fail(QStringLiteral("这个磁盘上没有可用的回收站：") + QFile::decodeName(own));
        case Outcome::Failed:
            break;
    }
    return fail(QStringLiteral("无法放入回收站：") + why);
}

QList<Place> placesFor(const QString& path) {
    QList<Place> places;
    const QString data = dataHome();
    if (!data.isEmpty() && QFileInfo(data + QStringLiteral("/Trash")).isDir())
        places.append({data + QStringLiteral("/Trash"), data});
    if (path.isEmpty() || path.contains(QChar(0))) return places;
    const QByteArray folder = nearestExisting(parentOf(QFile::encodeName(QDir::cleanPath(path))));
    struct stat st;
    if (folder.isEmpty() || ::stat(folder.constData(), &st) != 0) return places;
    const QByteArray top = topdirOf(folder, st.st_dev);
    const QString topText = QFile::decodeName(top);
    QString why;
    QStringList candidates;
    if (sharedTrashUsable(top)) {
        const QByteArray mine = joined(top, ".Trash") + '/' + uidText();
        if (ownFolder(mine, false, false, &why)) candidates << QFile::decodeName(mine);
    }
    const QByteArray own = joined(top, ".Trash-" + uidText());
    if (ownFolder(own, false, false, &why)) candidates << QFile::decodeName(own);
    for (const QString& c : candidates) {
        bool known = false;
        for (const Place& p : places)
            known = known || QFileInfo(p.folder).canonicalFilePath() == QFileInfo(c).canonicalFilePath();
        if (!known) places.append({c, topText});
    }
    return places;
}

Info readInfo(const Place& place, const QString& infoFile) {
    Info info;
    const Fd fd(::open(QFile::encodeName(infoFile).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxInfoBytes) return info;
    QByteArray text(qsizetype(st.st_size), '\0');
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t k = ::read(fd.fd, text.data() + done, size_t(text.size() - done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += k;
    }
    text.truncate(done);
    bool inGroup = false;
    QByteArray recorded;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Trash Info]";
        } else if (inGroup && line.startsWith("Path=")) {
            recorded = decodePath(line.mid(5));
        } else if (inGroup && line.startsWith("DeletionDate=")) {
            info.deleted = QDateTime::fromString(QString::fromLatin1(line.mid(13)), Qt::ISODate);
        }
    }
    if (recorded.isEmpty() || recorded.contains('\0')) return info;
    const QString was = QFile::decodeName(recorded);
    info.path = QDir::cleanPath(was.startsWith(u'/') ? was : place.base + u'/' + was);
    return info;
}

bool isTrashLocation(const QString& location) {
    if (location.isEmpty() || QDir::cleanPath(location) != location || !location.startsWith(u'/')) return false;
    const QStringList parts = location.split(u'/');
    const qsizetype n = parts.size();
    if (n < 4 || parts[n - 2] != u"files" || parts[n - 1].isEmpty()) return false;
    const QString trash = parts[n - 3];
    const QString uid = QString::fromLatin1(uidText());
    return trash == u"Trash" || trash == QStringLiteral(".Trash-") + uid ||
           (trash == uid && n >= 5 && parts[n - 4] == u".Trash");
}
#endif

}  // namespace files::trash
