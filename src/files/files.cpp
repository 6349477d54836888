#include "files/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#ifdef Q_OS_WIN
#include <QSaveFile>
#endif
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "files/trash.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <QDirIterator>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {
namespace {

inline bool isSeparator(QChar c) {
#ifdef Q_OS_WIN
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

qsizetype lastSeparator(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isSeparator(path.at(i))) return i;
    return -1;
}

// ---- wildcard patterns ----------------------------------------------------------------------

struct Pattern {
    QString folded;        // case-folded pattern
    bool all = false;      // "*" or "*.*": every name
    bool dotStar = false;  // ends in ".*", which also takes a name without an extension
};

QString caseFold(QStringView s) {
    return s.toString().toCaseFolded();
}

// '*' any run, '?' one character; both texts already folded.
bool wildMatch(QStringView pat, QStringView name) {
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    auto charLen = [&](qsizetype i) {
        return (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) ? 2 : 1;
    };
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pat.size() && pat[p] == u'?') {
            ++p;
            n += charLen(n);
        } else if (p < pat.size() && pat[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            starN += charLen(starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == u'*') ++p;
    return p == pat.size();
}

bool patternMatches(const Pattern& pat, const QString& foldedName) {
    if (pat.all) return true;
    if (wildMatch(pat.folded, foldedName)) return true;
    return pat.dotStar && !foldedName.contains(u'.') && wildMatch(QStringView(pat.folded).chopped(2), foldedName);
}

std::vector<Pattern> parsePatterns(const QString& patterns) {
    std::vector<Pattern> out;
    for (const QString& part : patterns.split(u'|')) {
        const QString p = part.trimmed();
        if (p.isEmpty()) continue;
        Pattern pat;
        pat.folded = p.toCaseFolded();
        pat.all = p == u"*" || p == u"*.*";
        pat.dotStar = p.endsWith(u".*");
        out.push_back(pat);
    }
    return out;
}

// ---- reading one folder -------------------------------------------------------------------

struct Entry {
    QString name;
    QString folded;  // filled only when a pattern needs it
    bool isDir = false;
    bool notUtf8 = false;  // name shows replacement characters; as a path it would name another file
    QString shown;         // when notUtf8: the name with its stray bytes written out
};

#ifndef Q_OS_WIN
// The name as text, and whether that text leads back to the same bytes.
Entry decodedEntry(const char* raw, bool isDir) {
    Entry e{QFile::decodeName(raw), {}, isDir};
    for (const char* p = raw; *p; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            e.notUtf8 = QFile::encodeName(e.name) != QByteArrayView(raw);
            break;
        }
    }
    if (e.notUtf8) e.shown = escapedFileName(QByteArrayView(raw));
    return e;
}
#endif

// The length of the well-formed UTF-8 sequence at s[i] (no overlong form, no surrogate, nothing past
// U+10FFFF), or 0 when the byte there starts none.
qsizetype utf8SequenceAt(QByteArrayView s, qsizetype i) {
    const auto at = [&](qsizetype k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned b = at(i);
    const auto tail = [&](qsizetype k) { return (at(k) & 0xC0u) == 0x80u; };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned c = at(i + 1);
        if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F)) return 0;
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned c = at(i + 1);
        if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c > 0x8F)) return 0;
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

// Files (regular files, or links to them) and real subfolders, in case-insensitive name order.
// Links to folders are neither listed nor entered, so a link loop cannot run away.
bool readFolder(const QString& folder, std::vector<Entry>& files, std::vector<Entry>& dirs) {
#ifdef Q_OS_WIN
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!QFileInfo(folder).isDir()) return false;
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        Entry e{fi.fileName(), {}, fi.isDir()};
        if (e.isDir && fi.isSymLink()) continue;
        (e.isDir ? dirs : files).push_back(std::move(e));
    }
#else
    const QByteArray path = QFile::encodeName(folder);
    DIR* d = ::opendir(path.constData());
    if (!d) return false;
    const int dfd = ::dirfd(d);
    while (const dirent* de = ::readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        unsigned char type = de->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : 0;
        }
        if (type == DT_LNK) {
            struct stat st;
            if (::fstatat(dfd, n, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            type = DT_REG;
        }
        if (type == DT_DIR)
            dirs.push_back(decodedEntry(n, true));
        else if (type == DT_REG)
            files.push_back(decodedEntry(n, false));
    }
    ::closedir(d);
#endif
    auto byName = [](const Entry& a, const Entry& b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    };
    std::sort(files.begin(), files.end(), byName);
    std::sort(dirs.begin(), dirs.end(), byName);
    return true;
}

void listInto(const QString& folder, const std::vector<Pattern>& patterns, QStringList& list, bool withPath,
              bool subfolders, QStringList* notUtf8Names) {
    std::vector<Entry> fileEntries, dirEntries;
    if (!readFolder(folder, fileEntries, dirEntries)) return;
    QString prefix = folder;
    if (prefix.isEmpty() || !isSeparator(prefix.back())) prefix += u'/';

    bool needFolded = false;
    for (const Pattern& p : patterns) needFolded = needFolded || !p.all;
    if (needFolded)
        for (Entry& e : fileEntries) e.folded = caseFold(e.name);

    // A damaged name still shows its ASCII parts, so its extension tells whether the job wanted it.
    // It is reported once, however many patterns take it.
    std::vector<bool> reported(fileEntries.size(), false);
    for (const Pattern& p : patterns) {
        for (size_t k = 0; k < fileEntries.size(); ++k) {
            const Entry& e = fileEntries[k];
            if (!patternMatches(p, e.folded)) continue;
            if (!e.notUtf8) {
                list.append(withPath ? prefix + e.name : e.name);
            } else if (!reported[k]) {
                reported[k] = true;
                if (notUtf8Names) notUtf8Names->append(prefix + e.shown);
            }
        }
    }
    if (!subfolders) return;
    for (const Entry& d : dirEntries) {
        if (d.notUtf8) {
            if (notUtf8Names) notUtf8Names->append(prefix + d.shown + u'/');
            continue;
        }
        listInto(prefix + d.name, patterns, list, withPath, true, notUtf8Names);
    }
}

// ---- natural order ----------------------------------------------------------------------------

// A key whose plain byte order is the natural order: a digit run becomes '0' (so it sorts against
// other characters as a digit does), its count of significant digits, then those digits; everything
// else is case-folded. Code units are stored big-endian so memcmp orders them.
void appendNaturalKey(QStringView s, std::string& key) {
    auto put = [&key](char16_t c) {
        key.push_back(char(c >> 8));
        key.push_back(char(c & 0xFF));
    };
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = s[i].unicode();
        if (c >= u'0' && c <= u'9') {
            qsizetype j = i;
            while (j < n && s[j].unicode() >= u'0' && s[j].unicode() <= u'9') ++j;
            qsizetype k = i;
            while (k < j - 1 && s[k] == u'0') ++k;
            put(u'0');
            put(char16_t(std::min<qsizetype>(j - k, 0xFFFF)));
            for (qsizetype m = k; m < j; ++m) put(s[m].unicode());
            i = j;
        } else if (c < 0x80) {
            put((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c);
            ++i;
        } else {
            put(char16_t(QChar::toCaseFolded(c)));
            ++i;
        }
    }
}

#ifndef Q_OS_WIN
// ---- moves that never replace ---------------------------------------------------------------

// Puts `from` at `to` only if nothing is there, atomically. errno is left from the failing step.
bool renameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system cannot refuse a replace by itself: a hard link fails when the name is taken.
    if (::link(from, to) == 0) {
        if (::unlink(from) == 0) return true;
        const int err = errno;
        ::unlink(to);
        errno = err;
        return false;
    }
    if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return false;
    // No hard links either (FAT and the like): claim the name first, then rename over our own claim.
    const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    if (::rename(from, to) == 0) return true;
    const int err = errno;
    ::unlink(to);
    errno = err;
    return false;
}

bool copyData(int in, int out, off_t size) {
    off_t done = 0;
    while (done < size) {
        const ssize_t n = ::sendfile(out, in, nullptr, size_t(std::min<off_t>(size - done, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    if (done >= size) return true;
    // sendfile refused (or the file grew): finish with plain reads from where it stopped.
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        for (ssize_t w = 0; w < r;) {
            const ssize_t k = ::write(out, buf.data() + w, size_t(r - w));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            w += k;
        }
    }
}

// Hidden temporaries of our own: a prefix, a run of random characters and, for those another
// program writes, an extension. Whoever writes one holds it (holdTemporary) until it has its final
// name, so a lock we can take marks a leftover (removeStaleTemporaries).
struct TempName {
    QByteArray prefix;
    int randomLength;
    const char* alphabet;
    QByteArray suffix;
};
constexpr char kLettersAndDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kHeldRandom = 8;
constexpr char kLowerLetters[] = "abcdefghijklmnopqrstuvwxyz";

const TempName& moveTemp() {
    static const TempName name{kMoveTemporaries.prefix, kMoveTemporaries.maxRandom, kLettersAndDigits, {}};
    return name;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// Creates and locks a new temporary in dir; fd < 0 on failure.
int createTemporary(const QByteArray& dir, QByteArray& name, mode_t mode, const TempName& shape = moveTemp()) {
    const int letters = int(std::strlen(shape.alphabet));
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + '/' + shape.prefix;
        for (int i = 0; i < shape.randomLength; ++i)
            name += shape.alphabet[QRandomGenerator::global()->bounded(letters)];
        name += shape.suffix;
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST) return -1;
            continue;
        }
        holdTemporary(fd);
        // A clean-up could have taken it as a leftover before the lock was in place: then the name
        // is gone or names another file, and a new one is made.
        struct stat mine, named;
        if (::fstat(fd, &mine) == 0 && ::stat(name.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

// Across file systems: copy beside the target under a hidden temporary name, flush it, give it
// the target name without replacing, then remove the source. Any failure leaves the source alone.
bool moveAcross(const QByteArray& src, const QByteArray& dst) {
    struct stat st;
    if (::lstat(src.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    QByteArray tmp;
    const int out = createTemporary(folderOf(dst), tmp, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = copyData(in, out, st.st_size);
    ::close(in);
    if (ok) {
        ::fchmod(out, st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        ok = ::fsync(out) == 0;
    }
    // Still locked while it gets its name, so a clean-up running meanwhile leaves it alone.
    ok = ok && renameNoReplace(tmp.constData(), dst.constData());
    if (!ok) ::unlink(tmp.constData());
    ::close(out);
    if (!ok) return false;
    if (::unlink(src.constData()) != 0) {
        // The source cannot go, so this was no move: take the copy back.
        ::unlink(dst.constData());
        return false;
    }
    return true;
}
#endif

bool moveNoReplace(const QString& source, const QString& target) {
    if (source.isEmpty() || target.isEmpty() || source.contains(QChar(0)) || target.contains(QChar(0))) return false;
#ifdef Q_OS_WIN
    return ::MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(source).utf16()),
                         reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()),
                         MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
#else
    const QByteArray src = QFile::encodeName(source);
    const QByteArray dst = QFile::encodeName(target);
    if (renameNoReplace(src.constData(), dst.constData())) return true;
    if (errno == EXDEV) return moveAcross(src, dst);
    return false;
#endif
}

bool looksLikeFullPath(const QString& target) {
#ifdef Q_OS_WIN
    if (target.isEmpty()) return false;
    const QChar drive = target.at(0).toUpper();
    if (drive < u'A' || drive > u'Z') return false;
    return target.contains(u":\\") || target.contains(u":/");
#else
    return target.startsWith(u'/');
#endif
}

}  // namespace

#ifndef Q_OS_WIN
bool writeAll(int fd, const char* data, qsizetype size) {
    for (qsizetype done = 0; done < size;) {
        const ssize_t k = ::write(fd, data + done, size_t(size - done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        done += k;
    }
    return true;
}
#endif

int listFiles(const QString& folder, const QString& patterns, QStringList& list, bool withPath, bool subfolders,
              QStringList* notUtf8Names) {
    if (!subfolders) list.clear();
    if (folder.isEmpty()) return int(list.size());
    const std::vector<Pattern> pats = parsePatterns(patterns);
    if (pats.empty() && !subfolders) return int(list.size());
    listInto(folder, pats, list, withPath, subfolders, notUtf8Names);
    return int(list.size());
}

QStringList listFiles(const QString& folder, const QString& patterns, bool subfolders, QStringList* notUtf8Names) {
    QStringList list;
    listFiles(folder, patterns, list, true, subfolders, notUtf8Names);
    return list;
}

QString notUtf8Line(const QString& skipped) {
    if (skipped.endsWith(u'/'))
        return QStringLiteral("文件夹名不是UTF-8编码（可能来自Windows压缩包），已跳过这个文件夹：") +
               QDir::toNativeSeparators(skipped.chopped(1));
    return QStringLiteral("文件名不是UTF-8编码（可能来自Windows压缩包），已跳过这个文件：") +
           QDir::toNativeSeparators(skipped);
}

QString escapedFileName(QByteArrayView raw) {
    QString out;
    for (qsizetype i = 0; i < raw.size();) {
        const qsizetype n = utf8SequenceAt(raw, i);
        if (n > 0) {
            out += QString::fromUtf8(raw.sliced(i, n));
            i += n;
        } else {
            out += QStringLiteral("\\x%1").arg(int(static_cast<unsigned char>(raw[i])), 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return out;
}

int naturalCompare(const QString& a, const QString& b) {
    std::string ka, kb;
    appendNaturalKey(a, ka);
    appendNaturalKey(b, kb);
    int c = ka.compare(kb);
    if (c == 0) c = a.compare(b);  // "b" and "B" in the same order whatever order they came in
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void naturalSort(QStringList& list) {
    const qsizetype n = list.size();
    if (n < 2) return;
    // One buffer of keys, built once; the sort then compares plain code units.
    std::string keys;
    std::vector<std::size_t> offsets(size_t(n) + 1);
    for (qsizetype i = 0; i < n; ++i) {
        offsets[size_t(i)] = keys.size();
        appendNaturalKey(list.at(i), keys);
    }
    offsets[size_t(n)] = keys.size();
    auto key = [&](std::uint32_t i) { return std::string_view(keys.data() + offsets[i], offsets[i + 1] - offsets[i]); };
    std::vector<std::uint32_t> order(static_cast<size_t>(n));
    for (std::uint32_t i = 0; i < std::uint32_t(n); ++i) order[i] = i;
    // Equal keys fall back to the exact text, so the result never depends on the input order.
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const int c = key(x).compare(key(y));
        return c != 0 ? c < 0 : list.at(x) < list.at(y);
    });
    QStringList sorted;
    sorted.reserve(n);
    for (std::uint32_t i : order) sorted.append(list.at(i));
    list.swap(sorted);
}

QString fileName(const QString& path, bool withExtension) {
    const QString name = path.mid(lastSeparator(path) + 1);
    if (withExtension) return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString extension(const QString& path) {
    const QString name = fileName(path, true);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString parentFolder(const QString& path) {
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        QString p = path;
        while (p.size() > 1 && isSeparator(p.back())) p.chop(1);
        return p;
    }
    const qsizetype sep = lastSeparator(path);
    if (sep < 0) return QString();
    return sep == 0 ? path.left(1) : path.left(sep);
}

QString shownName(const QString& path) {
    return fileName(path, true);
}

bool isTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool hasInvalidNameChar(const QString& name) {
    for (const QChar c : name) {
        switch (c.unicode()) {
            case u'?':
            case u'/':
            case u'\\':
            case u'<':
            case u'>':
            case u'*':
            case u'|':
            case u':':
            case u'"':
                return true;
            default:
                break;
        }
    }
    return false;
}

namespace {
// Names Windows gives to devices: a file named so (with any extension) cannot be made or opened there.
bool isWindowsDeviceName(const QString& fullName) {
    QString base = fullName.section(u'.', 0, 0);
    while (base.endsWith(u' ')) base.chop(1);
    base = base.toUpper();
    static const QStringList kDevices = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                         QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (kDevices.contains(base)) return true;
    if (base.size() != 4 || !(base.startsWith(u"COM") || base.startsWith(u"LPT"))) return false;
    const char16_t n = base.at(3).unicode();
    return (n >= u'1' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
}

// Characters that reorder the text around them when it is shown.
bool isBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
}  // namespace

QString fileNameProblem(const QString& name, const QString& suffix) {
    const QString full = name + suffix;
    QString rest = name;
    rest.remove(QLatin1Char('.')).remove(QLatin1Char(' '));
    if (rest.isEmpty()) return QStringLiteral("名称为空");
    // The status the rename list has always shown for these nine.
    if (hasInvalidNameChar(full)) return QStringLiteral("名称无效");
    for (const QChar c : full) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QStringLiteral("名称含有控制字符");
        if (c == QChar::ReplacementCharacter) return QStringLiteral("名称含有乱码（不是有效的UTF-8文字）");
        if (isBidiControl(c.unicode())) return QStringLiteral("名称含有改变文字方向的控制字符");
    }
    if (isWindowsDeviceName(full)) return QStringLiteral("名称是Windows的设备名（如CON、NUL、COM1）");
    if (full.endsWith(u'.') || full.endsWith(u' ')) return QStringLiteral("名称以点或空格结尾");
    if (QFile::encodeName(full).size() > 255) return QStringLiteral("名称超过255字节");
    return {};
}

QString fileNameProblemText(const QString& name, const QString& suffix) {
    const QString problem = fileNameProblem(name, suffix);
    if (problem == QStringLiteral("名称无效")) return QStringLiteral("不能含有 \\ / : * ? \" < > |");
    return problem;
}

bool usableFileName(const QString& name, const QString& suffix) {
    return fileNameProblem(name, suffix).isEmpty();
}

bool guardedMove(const QString& source, const QString& target) {
    if (!looksLikeFullPath(target)) return false;
    const QString name = fileName(target, true);
    if (name.isEmpty() || name == u"." || name == u".." || hasInvalidNameChar(name)) return false;
    // Control characters cannot be typed into a name and would only come from a garbled answer.
    for (const QChar c : name)
        if (c.unicode() < 0x20) return false;
    return moveNoReplace(source, target);
}

namespace {
// A move whose target's name was checked or found on disk before: only the file system's limits.
bool moveWithinFileSystemLimits(const QString& source, const QString& target, QString* reason) {
    const auto fail = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    const QString name = fileName(target, true);
    if (!looksLikeFullPath(target) || name.isEmpty() || name == u"." || name == u".." || name.contains(QChar(0)))
        return fail(QStringLiteral("文件名无效"));
#ifdef Q_OS_WIN
    if (name.size() > 255) return fail(QStringLiteral("文件名过长"));
#else
    if (QFile::encodeName(name).size() > 255) return fail(QStringLiteral("文件名超过255字节"));
#endif
    if (moveNoReplace(source, target)) return true;
    return fail(qt_error_string());
}
}  // namespace

bool movePlanned(const QString& source, const QString& target, QString* reason) {
    return moveWithinFileSystemLimits(source, target, reason);
}

bool moveBack(const QString& source, const QString& target, QString* reason) {
    return moveWithinFileSystemLimits(source, target, reason);
}

bool plainMove(const QString& source, const QString& target) {
    return moveNoReplace(source, target);
}

bool recycle(const QString& path, QString* reason, QString* location) {
    return trash::moveToTrash(path, location, reason);
}

bool isRegularFile(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) return false;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && !info.isJunction();
#else
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

QString entryKey(const QString& path) {
    const QString name = fileName(path, true);
    if (name.isEmpty() || path.contains(QChar(0))) return {};
    const qsizetype sep = lastSeparator(path);
    const QString folder = sep < 0 ? QStringLiteral(".") : sep == 0 ? path.left(1) : path.left(sep);
#ifdef Q_OS_WIN
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QString() : (canonical + u'/' + name).toCaseFolded();
#else
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return {};
    return QString::number(st.st_dev) + u':' + QString::number(st.st_ino) + u'/' + name;
#endif
}

#ifdef Q_OS_WIN
bool replaceFile(const QString& path, const QByteArray& bytes, QString* reason) {
    const auto fail = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    if (!isRegularFile(path)) return fail(QStringLiteral("不是普通文件"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        return fail(file.errorString());
    }
    return true;
}

bool writeNewFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    const bool ok = f.write(bytes) == bytes.size() && f.flush();
    f.close();
    if (!ok || f.error() != QFileDevice::NoError) {
        f.remove();
        return false;
    }
    return true;
}

void holdTemporary(int) {
    // A file open for writing there cannot be deleted by anyone else.
}

int removeStaleTemporaries(const QString& folder, const TemporaryNames& names, bool subfolders,
                           const QDateTime& writtenBefore) {
    if (folder.isEmpty()) return 0;
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!names.matches(fi.fileName().toUtf8())) continue;
        if (writtenBefore.isValid() && fi.lastModified() >= writtenBefore) continue;
        if (QFile::remove(fi.filePath())) ++removed;  // refused while its writer has it open
    }
    return removed;
}

HeldTemporary::HeldTemporary(const QString& folder, const QString& prefix, const QString& suffix) {
    // No advisory locks here: the name is only reserved, and leftovers are not told apart.
    for (int attempt = 0; attempt < 100 && path_.isEmpty(); ++attempt) {
        QString name = folder + u'/' + prefix;
        for (int i = 0; i < 8; ++i) name += QChar(u'a' + QRandomGenerator::global()->bounded(26));
        name += suffix;
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            path_ = name;
        else if (!isTaken(name))
            return;
    }
}

HeldTemporary::~HeldTemporary() = default;

int removeUnheldTemporaries(const QString&, const QString&, bool) {
    return 0;
}
#else
bool writeNewFile(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    const QByteArray dst = QFile::encodeName(path);
    QByteArray tmp;
    const int fd = createTemporary(folderOf(dst), tmp, 0666);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0 &&
                    renameNoReplace(tmp.constData(), dst.constData());
    if (!ok) ::unlink(tmp.constData());
    ::close(fd);
    return ok;
}

void holdTemporary(int fd) {
    if (fd >= 0) ::flock(fd, LOCK_EX);
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* reason) {
    const auto fail = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    if (path.isEmpty() || path.contains(QChar(0))) return fail(QStringLiteral("文件名无效"));
    const QByteArray dst = QFile::encodeName(path);
    struct stat st;
    if (::lstat(dst.constData(), &st) != 0) return fail(qt_error_string(errno));
    if (!S_ISREG(st.st_mode)) return fail(QStringLiteral("不是普通文件"));
    if (::access(dst.constData(), W_OK) != 0)
        return fail(QStringLiteral("文件不可写（") + qt_error_string(errno) + u'）');
    QByteArray tmp;
    const int fd = createTemporary(folderOf(dst), tmp, 0600);
    if (fd < 0) return fail(qt_error_string(errno));
    bool ok = writeAll(fd, bytes.constData(), bytes.size());
    int err = errno;
    if (ok) {
        // Owner and permissions of the file it stands in for, as far as this user may give them.
        [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
        ok = ::fsync(fd) == 0;
        err = errno;
    }
    QString why;
    if (ok) {
        // Still the file that was read: a link put there meanwhile is not replaced either.
        struct stat now;
        ok = ::lstat(dst.constData(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev &&
             now.st_ino == st.st_ino;
        if (!ok) why = QStringLiteral("文件在处理期间被替换");
    }
    // Still locked while it takes the name, so a clean-up running meanwhile leaves it alone.
    if (ok && ::rename(tmp.constData(), dst.constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) ::unlink(tmp.constData());
    ::close(fd);
    if (!ok) return fail(why.isEmpty() ? qt_error_string(err) : why);
    return true;
}

namespace {
// writtenBefore: milliseconds since the epoch; a file written at or after it is kept.
// ours: whether a file name is one of the temporaries looked for.
int removeStaleIn(int dirFd, const std::function<bool(const QByteArray&)>& ours, bool subfolders,
                  qint64 writtenBefore, int depth) {
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* de = ::readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        // Only our names and (when walking down) folders are looked at closer: a folder of ten thousand
        // files costs a read of its names, not ten thousand calls.
        const bool named = ours(QByteArray::fromRawData(n, qsizetype(std::strlen(n))));
        if (!named && !(subfolders && (de->d_type == DT_DIR || de->d_type == DT_UNKNOWN))) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Bounded depth: a folder tree nested deeper than any real one is not walked further.
            if (!subfolders || depth >= 64) continue;
            const int sub = ::openat(::dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) removed += removeStaleIn(sub, ours, true, writtenBefore, depth + 1);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !named) continue;
        if (qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 >= writtenBefore) continue;
        const int fd = ::openat(::dirfd(d), n, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(::dirfd(d), n, 0) == 0) ++removed;
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

}  // namespace

int removeStaleTemporaries(const QString& folder, const TemporaryNames& names, bool subfolders,
                           const QDateTime& writtenBefore) {
    if (folder.isEmpty() || folder.contains(QChar(0))) return 0;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const qint64 before = writtenBefore.isValid() ? writtenBefore.toMSecsSinceEpoch()
                                                  : std::numeric_limits<qint64>::max();
    return fd < 0 ? 0 : removeStaleIn(fd, [&names](const QByteArray& n) { return names.matches(n); }, subfolders, before, 0);
}

HeldTemporary::HeldTemporary(const QString& folder, const QString& prefix, const QString& suffix) {
    if (folder.contains(QChar(0)) || prefix.contains(QChar(0)) || suffix.contains(QChar(0))) return;
    QByteArray name;
    fd_ = createTemporary(QFile::encodeName(folder), name, 0666,
                          {QFile::encodeName(prefix), kHeldRandom, kLowerLetters, QFile::encodeName(suffix)});
    if (fd_ >= 0) path_ = QFile::decodeName(name);
}

HeldTemporary::~HeldTemporary() {
    if (fd_ >= 0) ::close(fd_);
}

int removeUnheldTemporaries(const QString& folder, const QString& prefix, bool subfolders) {
    if (prefix.isEmpty() || folder.isEmpty() || folder.contains(QChar(0)) || prefix.contains(QChar(0))) return 0;
    const QByteArray p = QFile::encodeName(prefix);
    // Exactly what HeldTemporary makes: the prefix, eight small letters, then nothing or an extension.
    const auto held = [&p](const QByteArray& n) {
        const qsizetype fixed = p.size() + kHeldRandom;
        if (n.size() < fixed || !n.startsWith(p)) return false;
        for (qsizetype i = p.size(); i < fixed; ++i)
            if (n[i] < 'a' || n[i] > 'z') return false;
        return n.size() == fixed || n[fixed] == '.';
    };
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : removeStaleIn(fd, held, subfolders, std::numeric_limits<qint64>::max(), 0);
}
#endif

bool TemporaryNames::matches(const QByteArray& fileName) const {
    const QByteArray start(prefix);
    if (!fileName.startsWith(start)) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    qsizetype i = start.size();
    while (i < fileName.size() && alnum(fileName[i])) ++i;
    const qsizetype random = i - start.size();
    if (random < minRandom || random > maxRandom) return false;
    if (i == fileName.size()) return !withExtension;
    if (!withExtension || fileName[i] != '.' || i + 1 == fileName.size()) return false;
    for (++i; i < fileName.size(); ++i)
        if (!alnum(fileName[i])) return false;
    return true;
}

int removeStaleTemporaries(const QString& folder, bool subfolders) {
    return removeStaleTemporaries(folder, kMoveTemporaries, subfolders);
}

}  // namespace files
